/*
 * Turns a provisioning run's state into one ordered parameter list, writes it through the
 * repository and then, unless the firmware repaints by itself, sends a restart request.
 * uploadConfig is the main entry: it settles the dummy device first, binds to the Wi-Fi for an
 * access-point address, and splits off the Wi-Fi meter, which gets a JSON POST instead of the
 * list. Request failures are held in a std::exception_ptr and examined after the try block, with
 * the secret forms collected beforehand so that texts can be stripped of them. applyNetworkConfig
 * shares networkParameters with the full upload, but sends those keys alone.
 */
#include "ondrel_setup_app/providers/new_provision/upload_config.h"

#include "ondrel_setup_app/providers/new_provision/peripheral_params.h"

#include "ondrel_core/models/device/device_enums.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/redact.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_device_api/repository/setup_secrets.h"
#include "ondrel_device_discovery/scanner/lan_utils.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

namespace {

// Counts the first try as well, so there are at most two back-off pauses.
constexpr int kMeterAttempts = 3;

QString num(qint64 v)
{
    return QString::number(v);
}

bool has(const QList<Capability> &caps, Capability c)
{
    return caps.contains(c);
}

// Used for log lines and exception details only; the repository is handed the device itself, not
// this address.
QString setupUrl(const DevDevice &device)
{
    return (device.isHttps() ? QStringLiteral("https://") : QStringLiteral("http://")) + device.ipAddress()
        + QStringLiteral("/setup.jsn");
}

// Fills in the method of the exception for a refused restart, in step with the POST/GET wording of
// uploadConfig's log lines.
HttpMethod setupMethod(const DevDevice &device)
{
    return device.isHttps() ? HttpMethod::Post : HttpMethod::Get;
}

/// The message, or the inner error's text when there is no message.
QString messageOrInner(const HttpException &e)
{
    if (!e.message().isEmpty())
        return e.message();
    return e.innerError() ? e.innerError()->text : QString();
}

/// The inner error's text, or the message when there is no inner error.
QString innerOrMessage(const HttpException &e)
{
    return e.innerError() && !e.innerError()->text.isEmpty() ? e.innerError()->text : e.message();
}

// Adds the extra keys of the selected mode. The switch looks at that mode alone, so values still
// stored for another mode are not sent, and each key also needs its capability.
void appendModeOptions(DeviceParams &p, const ModeConfig &mode, const QList<Capability> &caps)
{
    if (!mode.selectedMode)
        return;
    switch (*mode.selectedMode) {
    case MainMode::mode1:
        if (has(caps, Capability::supportsAuxRelayMode1)) {
            // The flag goes out as 0 too, so that switching the relay off reaches the device. The
            // minimum power follows only an enabled relay, and has a capability of its own.
            p.append({QStringLiteral("mm1relaux"), num(mode.auxRelayEnabled ? 1 : 0)});
            if (mode.auxRelayEnabled && mode.auxRelayMinPower
                && has(caps, Capability::supportsAuxRelayMinPowerMode1))
                p.append({QStringLiteral("mm1relauxpmin"), num(*mode.auxRelayMinPower)});
        }
        break;
    case MainMode::mode3:
        if (mode.controlTolerance && has(caps, Capability::supportsMode3ControlTolerance))
            p.append({QStringLiteral("pidtargetdevmax"), num(*mode.controlTolerance)});
        if (mode.m3RelayMode && has(caps, Capability::supportsMode3RelayPowerSource)) {
            p.append({QStringLiteral("relaymode"), num(*mode.m3RelayMode)});
            // Relay mode 0 goes with a load and 1 with a meter id. With mode 1, load 500 and meter
            // id 7 the result is relaymode=1 and relaymeterid=7; the load is dropped. Any other
            // mode is sent without a companion key.
            if (*mode.m3RelayMode == 0 && mode.m3RelayLoad)
                p.append({QStringLiteral("relayload"), num(*mode.m3RelayLoad)});
            if (*mode.m3RelayMode == 1 && mode.m3RelayMeterId)
                p.append({QStringLiteral("relaymeterid"), num(*mode.m3RelayMeterId)});
        }
        break;
    case MainMode::mode4:
        if (has(caps, Capability::supportsMode4SwitchingFunction)) {
            // Every value is optional by itself and the table fixes the order: with only schaltLev
            // 2 and schaltT1 30 set, schalt_lev=2 and schalt_t1=30 are sent.
            const std::pair<const char *, std::optional<qint64>> keys[] = {
                {"schalt_lev", mode.schaltLev}, {"schalt_mde", mode.schaltMde}, {"schalt_t1", mode.schaltT1},
                {"schalt_t2", mode.schaltT2},   {"schalt_t3", mode.schaltT3}};
            for (const auto &[key, value] : keys)
                if (value)
                    p.append({QString::fromLatin1(key), num(*value)});
        }
        break;
    default:
        break;
    }
}

// Gives an empty list when no mode is chosen. The full upload then just carries no network keys,
// while applyNetworkConfig rejects that case before calling.
DeviceParams networkParameters(const NetworkConfig &network)
{
    DeviceParams p;
    if (!network.mode)
        return p;
    p.append({QStringLiteral("eth_mode"), num(enumIndex(*network.mode))});
    if (*network.mode == NetworkMode::wifi) {
        // An empty name or password is left out rather than sent blank, each independently of the
        // other.
        if (!network.wifiSsid.isEmpty())
            p.append({QStringLiteral("wifi_ssid"), network.wifiSsid});
        if (!network.wifiPassword.isEmpty())
            p.append({QStringLiteral("wifi_pwd"), network.wifiPassword});
    }
    return p;
}

/// The restart request that follows a written configuration. A device restarts as it
/// takes the request, so a lost answer counts as done; an answer it sends with an
/// error status does not.
QCoro::Task<> sendDeferredReboot(std::shared_ptr<DeviceRepository> repository, DevDevice device)
{
    const QString address = device.ipAddress();
    AppLogger::info(QStringLiteral("Sending deferred reboot to %1").arg(address));
    const DeviceParams params{{QStringLiteral("reboot_device"), QStringLiteral("1")}};
    const QStringList secrets = setupSecretForms(params, device.password());
    // The outcome is carried out of the try block so that the exception thrown below for a bad
    // status does not land in this catch (...).
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    try {
        response.emplace(co_await repository->sendSetupOnce(device, params));
    } catch (...) {
        failure = std::current_exception();
    }
    if (response) {
        if (response->status() == 200) {
            AppLogger::info(QStringLiteral("Reboot acknowledged (200)"));
            co_return;
        }
        // A status other than 200 that came back as a normal response. It is thrown as BadResponse
        // with the response attached, the same shape as a refusal reported by the client itself.
        throw HttpException(HttpFailureType::BadResponse,
                            QStringLiteral("Reboot returned status %1").arg(response->status()), setupMethod(device),
                            QUrl(setupUrl(device)), response);
    }
    // Without a response the handler above must have run, so failure is set and may be rethrown.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpException &e) {
        // No connection came about, so the device cannot have taken the request; unlike a lost
        // answer, this one is a failure for the caller.
        if (e.type() == HttpFailureType::ConnectionTimeout) {
            AppLogger::warn(QStringLiteral("Deferred reboot failed for %1: connectionTimeout — %2")
                                .arg(address, withoutSecrets(messageOrInner(e), secrets)));
            rethrowWithoutSecrets(failure, secrets);
        }
        // Has to be tested before the plain e.response() check below, which would count the
        // refusal as a restart.
        if (e.response() && e.type() == HttpFailureType::BadResponse) {
            // The device answered with an error status, and refused: it did not restart.
            const int status = e.response()->status();
            AppLogger::warn(QStringLiteral("Device %1 refused the reboot request (status %2)").arg(address).arg(status));
            throw HttpException(HttpFailureType::BadResponse, QStringLiteral("Reboot returned status %1").arg(status),
                                e.method(), e.url(), e.response());
        }
        if (e.response()) {
            // A success status whose body could not be read: cut off, or no JSON, as the
            // device went down while answering.
            AppLogger::info(QStringLiteral("Reboot answered %1 with an unreadable body (%2) — device rebooted, "
                                           "treating as success")
                                .arg(e.response()->status())
                                .arg(e.typeName()));
            co_return;
        }
        AppLogger::info(QStringLiteral("Reboot request dropped (%1) — device rebooted, treating as success")
                            .arg(e.typeName()));
        co_return;
    } catch (...) {
        // Anything but an HttpException says nothing about a restart, so it goes to the caller.
        // Throws made inside the handler above do not pass through here, since both handlers
        // belong to the same try.
        rethrowWithoutSecrets(failure, secrets);
    }
}

/// One JSON POST of the meter's Wi-Fi settings, at most three attempts; only transient
/// failures are tried again.
QCoro::Task<HttpResponse> postMeterConfig(QString url, QString ssid, QString password, UploadConfigOptions options)
{
    const QStringList secrets = setupSecretForms({{QStringLiteral("wifi_pwd"), password}});
    // A device client: the device connections and certificate handling, its own time-outs.
    const std::unique_ptr<HttpClient> client =
        DeviceHttpClient::createClient(options.meterConnectTimeout, options.meterReceiveTimeout);
    // The loop has no end condition of its own: it is left by returning a response or by
    // rethrowing the failure.
    for (int attempt = 1;; ++attempt) {
        Json body = Json::object();
        body["ssid"] = toStd(ssid);
        body["pwd"] = toStd(password);
        body["dhcp"] = true;
        // C++ does not allow co_await inside a catch handler, so the handler only records the
        // failure and the decision, and the pause is awaited after it.
        std::exception_ptr failure;
        bool retry = false;
        try {
            // A returned response ends the loop whatever its status; uploadWifiMeterConfig checks
            // for 200.
            co_return co_await client->send(HttpRequest::post(url, HttpBody::json(body)));
        } catch (const HttpException &e) {
            failure = std::current_exception();
            // On the third attempt even a transient error takes the other branch and ends the
            // upload.
            if (attempt < kMeterAttempts && isTransientHttpError(e)) {
                retry = true;
                AppLogger::warn(QStringLiteral("WiFi Meter POST to %1 failed (%2: %3) — retrying with backoff")
                                    .arg(url, e.typeName(), withoutSecrets(innerOrMessage(e), secrets)));
            } else {
                AppLogger::warn(QStringLiteral("WiFi Meter POST to %1 gave up after %2 attempts: %3 — %4")
                                    .arg(url)
                                    .arg(attempt)
                                    .arg(e.typeName(), withoutSecrets(messageOrInner(e), secrets)));
            }
        }
        if (!retry)
            rethrowWithoutSecrets(failure, secrets);
        // With a random value from 0 to 1 the factor lies between 0.75 and 1.25, which keeps
        // several clients from retrying in step. The pause after attempt 1 is 3000 to 5000 ms and
        // after attempt 2 it is 6000 to 10000 ms, so the 10 s cap would start to cut only if more
        // attempts were allowed.
        const double spread = 0.75 + 0.5 * options.random->nextDouble();
        const double ms = std::min(10000.0, 2000.0 * std::pow(2.0, attempt) * spread);
        co_await options.sleeper->sleep(std::chrono::milliseconds(qint64(std::llround(ms))));
    }
}

// The meter's path needs an SSID and fails before any request without one; an empty password is
// passed on as it is, and the network mode is not looked at.
QCoro::Task<> uploadWifiMeterConfig(NewProvisionState state, DevDevice device, UploadConfigOptions options)
{
    const QString ssid = state.networkConfig() ? state.networkConfig()->wifiSsid : QString();
    const QString password = state.networkConfig() ? state.networkConfig()->wifiPassword : QString();
    if (ssid.isEmpty())
        throw Exception(QStringLiteral("No parameters to send"));
    const QString url = (device.isHttps() ? QStringLiteral("https://") : QStringLiteral("http://"))
        + device.ipAddress() + QStringLiteral("/api/setwifiadv");
    AppLogger::info(QStringLiteral("Uploading WiFi Meter config (setwifiadv): %1 ssid=%2 pwdLen=%3")
                        .arg(url, ssid)
                        .arg(password.size()));
    const HttpResponse response = co_await postMeterConfig(url, ssid, password, options);
    // Such an answer is not tried again, because postMeterConfig repeats only on exceptions.
    if (response.status() != 200)
        throw Exception(QStringLiteral("Device returned status %1").arg(response.status()));
    AppLogger::info(QStringLiteral("Uploaded WiFi Meter config (setwifiadv) successfully"));
}

} // namespace

// Borrows the masking of LoggedAddress with an empty address, so that this list and the logged
// request hide the same keys.
DeviceParams maskedForLog(const DeviceParams &parameters)
{
    return LoggedAddress::masked(QString(), parameters).maskedParams();
}

// Builds the list without sending anything. The order is fixed, with fsetup first and cloudmode
// last; these two are present even when the run has no other setting, and the groups between them
// appear only when the state holds them.
DeviceParams setupParameters(const NewProvisionState &state, const QList<Capability> &capabilities)
{
    DeviceParams p;
    p.append({QStringLiteral("fsetup"), QStringLiteral("0")});
    if (state.languageConfig() && state.languageConfig()->selectedLanguage)
        p.append({QStringLiteral("language"), num(enumIndex(*state.languageConfig()->selectedLanguage))});
    // mainmode is the enumeration index plus one, while language and eth_mode use the bare index:
    // index 2 is sent as 3. Reordering these enumerations would change what the device receives.
    if (state.modeConfig() && state.modeConfig()->selectedMode)
        p.append({QStringLiteral("mainmode"), num(enumIndex(*state.modeConfig()->selectedMode) + 1)});
    if (state.modeConfig())
        appendModeOptions(p, *state.modeConfig(), capabilities);
    // An unset device type compares unequal, so compmode is then left out.
    if (state.deviceType() == DeviceType::actyrmel2)
        p.append({QStringLiteral("compmode"),
                  num(compatibilityModeCode(state.compatibilityModeConfig().selectedMode))});
    // Once the handover is marked complete, this write leaves the device's network settings alone.
    if (state.networkConfig() && !state.networkHandoverComplete())
        p += networkParameters(*state.networkConfig());
    const std::optional<PeripheralParams> periphery =
        peripheralParams(state.peripheryConfig(), has(capabilities, Capability::supportsMagnitudeSignRegisters));
    // The periphery keys come as a group: without a value neither ctrl nor iip nor the individual
    // parameters are sent.
    if (periphery) {
        p.append({QStringLiteral("ctrl"), num(periphery->ctrl)});
        p.append({QStringLiteral("iip"), periphery->iip});
        p += periphery->params;
    }
    // Sent in both cases, so that a disabled cloud reaches the device as 0 instead of leaving its
    // old setting.
    p.append({QStringLiteral("cloudmode"), num(state.cloudConfig().enabled ? 1 : 0)});
    return p;
}

// The arguments are taken by value so that the coroutine frame keeps them across its waits. The
// sleeper and random source in the options are plain pointers and must outlive the upload.
QCoro::Task<> uploadConfig(NewProvisionState state, std::shared_ptr<DeviceRepository> repository,
                           UploadConfigOptions options)
{
    if (!state.device())
        throw Exception(QStringLiteral("No device set"));
    const DevDevice device = *state.device();
    const QString address = device.ipAddress();
    // Comes before the binding and every request, so a dummy device causes no network traffic
    // here.
    if (device.isDummy()) {
        AppLogger::info(QStringLiteral("Dummy device — skipping config upload, faking success"));
        co_await options.sleeper->sleep(options.dummyDelay);
        co_return;
    }
    // The binding has to finish before the first request, which might otherwise leave through
    // another network. A function given in the options replaces the platform's.
    if (isApModeIp(address)) {
        if (options.bindToCurrentWifi)
            co_await options.bindToCurrentWifi();
        else
            co_await bindToCurrentWifi();
    }
    const QList<Capability> capabilities = resolveCapabilities(device.fwversion(), device.sn());
    // The type chosen in the run wins over the one the device carries. If neither is set, the
    // comparison below is false and the device is handled as a controller.
    const std::optional<DeviceType> type = state.deviceType() ? state.deviceType() : device.deviceType();
    if (type == DeviceType::wifimeter) {
        co_await uploadWifiMeterConfig(state, device, options);
        co_return;
    }

    const DeviceParams params = setupParameters(state, capabilities);
    const bool https = device.isHttps();
    AppLogger::info(QStringLiteral("Uploading config to %1 (%2), %3 param(s)")
                        .arg(address, https ? QStringLiteral("POST https") : QStringLiteral("GET http"))
                        .arg(params.size()));
    // The query as the device gets it, the password shown by its length only.
    AppLogger::debug(QStringLiteral("setup.jsn request → %1 ").arg(https ? QStringLiteral("POST") : QStringLiteral("GET")),
                     LoggedAddress::masked(setupUrl(device), params));

    // Covers the values being sent as well as the device password, since a failure text could
    // quote either.
    const QStringList secrets = setupSecretForms(params, device.password());
    std::optional<DeviceWriteResult> written;
    std::exception_ptr failure;
    try {
        written.emplace(co_await repository->writeConfig(device, params));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only a BadResponse with an answer gets a new text; its throw leaves the function,
        // because the catch (...) beside it does not catch what a sibling handler throws. All
        // other failures are dropped by the handlers here and go on to rethrowWithoutSecrets,
        // which works from the stored pointer.
        try {
            std::rethrow_exception(failure);
        } catch (const HttpException &e) {
            // The device answered the write with an error status: say so in the words
            // of any other status, keeping the answer for the failure's classification.
            if (e.type() == HttpFailureType::BadResponse && e.response()) {
                const int refused = e.response()->status();
                AppLogger::warn(QStringLiteral("Device %1 returned status %2").arg(address).arg(refused));
                throw HttpException(HttpFailureType::BadResponse, QStringLiteral("Device returned status %1").arg(refused),
                                    e.method(), e.url(), e.response());
            }
        } catch (...) {
        }
        rethrowWithoutSecrets(failure, secrets);
    }
    // Reached only after a successful write, as the failure branch ends by throwing, so written
    // holds a value.
    const int status = written->response.status();
    if (status != 200) {
        AppLogger::warn(QStringLiteral("Device %1 returned status %2").arg(address).arg(status));
        throw Exception(QStringLiteral("Device returned status %1").arg(status));
    }
    AppLogger::info(QStringLiteral("Uploaded setup.jsn successfully"));
    // The restart goes to the device returned by the write, so that any change made to it there
    // carries over. A refused or timed-out restart fails the whole upload, although the
    // configuration has already been written.
    if (!has(capabilities, Capability::brenvoFsetupAutorepaint))
        co_await sendDeferredReboot(repository, written->device);
    AppLogger::info(QStringLiteral("Provision model: ") + QString::fromUtf8(dumpJson(state.toJson())));
}

QCoro::Task<> applyNetworkConfig(DevDevice device, NetworkConfig networkConfig,
                                 std::shared_ptr<DeviceRepository> repository)
{
    // Without this check networkParameters would return an empty list and a request without
    // settings would go out.
    if (!networkConfig.mode)
        throw ArgumentError(QStringLiteral("No network mode selected"));
    const DeviceParams params = networkParameters(networkConfig);
    AppLogger::info(QStringLiteral("Applying network config to %1 (eth_mode=%2) — device will reboot onto the network")
                        .arg(device.ipAddress())
                        .arg(enumIndex(*networkConfig.mode)));
    const QStringList secrets = setupSecretForms(params, device.password());
    std::exception_ptr failure;
    try {
        // The device acts on the push (it leaves its access point), so the request is
        // written once and never sent again on a fresh connection.
        co_await repository->sendSetupOnce(device, params);
    } catch (...) {
        failure = std::current_exception();
    }
    // A lost answer is reported here like any other failure; unlike sendDeferredReboot, this
    // function does not count it as done.
    if (failure)
        rethrowWithoutSecrets(failure, secrets);
}

} // namespace ondrel
