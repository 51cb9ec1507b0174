/*
 * Turns one camera detection into an opened device, a request for a typed address, or an error.
 * onDetect wraps handleDetection, which sorts the text into a key, URL or Wi-Fi code; a key goes
 * down keyPath, the others through proceed to directPath or accessPointPath. Paths that find a
 * device end in open, which authenticates it and publishes openedDevice. The steps share
 * QrScanState, changed through update, so later steps read there what earlier ones stored. The
 * BuildToken taken in onDetect is passed down and checked after waits, because the auto-dispose
 * provider's build may have ended meanwhile.
 */
#include "ondrel_setup_app/providers/qr_scan/qr_scan_notifier.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/scanner/lan_utils.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"

namespace ondrel {

namespace {

const QString kApProbeAddress = QStringLiteral("11.11.11.2");

// Keeps an absent answer apart from a plain false in the log, since a join can end without a
// verdict.
QString answerText(const std::optional<bool> &answer)
{
    if (!answer)
        return QStringLiteral("null");
    return *answer ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString toString(QrScanStage stage)
{
    // Indexed by the enum's value, so the order must match QrScanStage: probing is 4 and names[4]
    // is "probing". A new stage needs its name at the same position.
    static const char *const names[] = {"scanning", "notRecognized", "connectingWifi", "locating",
                                        "probing",  "authenticating", "error"};
    return QStringLiteral("QrScanStage.") + QLatin1String(names[int(stage)]);
}

const Provider<std::shared_ptr<QrScanEnvironment>> qrScanEnvironmentProvider{
    QStringLiteral("qrScanEnvironmentProvider"), Lifetime::KeepAlive, [](Ref &) {
        // createDetectionSource stays empty here, so it has to be tested before it is called. The
        // scanner options stay at their defaults; probeLoop fills in the certificate store and
        // access book.
        auto env = std::make_shared<QrScanEnvironment>();
        env->localIpAddress = [] { return getLocalIpAddress(); };
        return env;
    }};

const NotifierProvider<QrScanNotifier> qrScanProvider{QStringLiteral("qrScanProvider"), Lifetime::AutoDispose};

// Edits a copy and hands it over with a single setState, so fields changed together are published
// together.
void QrScanNotifier::update(const std::function<void(QrScanState &)> &change)
{
    QrScanState next = state();
    change(next);
    setState(std::move(next));
}

// The held code and the stopped camera stay as they are; handleDetection ignores detections in the
// error stage until scanAgain is called.
void QrScanNotifier::fail(QrScanError error, const QString &address)
{
    update([&](QrScanState &s) {
        s.stage = QrScanStage::error;
        s.error = error;
        s.errorAddress = address;
    });
    ref().read(hapticsProvider)->impact(HapticImpact::heavy);
}

// Clearing wifi, targetAddress and proceeding matters as much as the stage: handleDetection
// refuses new codes while one of them is set.
void QrScanNotifier::scanAgain()
{
    update([](QrScanState &s) {
        s.stage = QrScanStage::scanning;
        s.wifi.reset();
        s.targetAddress.reset();
        s.token.reset();
        s.error = QrScanError::none;
        s.errorAddress.clear();
        s.proceeding = false;
        s.cameraRunning = true;
    });
}

// An exception from a path leads back to scanning, not to the error stage, which is kept for the
// outcomes reported through fail.
QCoro::Task<> QrScanNotifier::onDetect(QStringList codes)
{
    const BuildToken token = ref().token();
    std::optional<QString> failure;
    try {
        co_await handleDetection(token, std::move(codes));
    } catch (const std::exception &e) {
        failure = describeFailure(e);
    }
    if (!failure)
        co_return;
    AppLogger::warn(QStringLiteral("QR onboarding failed: %1").arg(*failure));
    // The warning is logged in either case, but only the build that took the detection may have
    // its state reset.
    if (token.isCurrent())
        scanAgain();
}

QCoro::Task<> QrScanNotifier::handleDetection(BuildToken token, QStringList codes)
{
    // The stage alone is not enough to keep out repeated detections: keyPath sets proceeding while
    // the stage is still scanning, until the key has been written.
    const QrScanState s = state();
    if (codes.isEmpty() || s.stage != QrScanStage::scanning || s.proceeding || s.wifi || s.targetAddress)
        co_return;
    const QString text = codes.first();
    // Only the first code of a detection is used. The formats are tried in the order Wi-Fi, URL,
    // key, each only if the earlier ones gave nothing, so at most one of the three is set.
    const std::optional<WifiQr> wifi = WifiQr::tryParse(text);
    const std::optional<DeviceUrlQr> url = wifi ? std::nullopt : DeviceUrlQr::tryParse(text);
    const std::optional<DeviceKeyQr> key = (wifi || url) ? std::nullopt : DeviceKeyQr::tryParse(text);
    if (key) {
        co_await keyPath(token, *key);
        co_return;
    }
    if (url) {
        AppLogger::info(QStringLiteral("Scanned a URL QR pointing at %1").arg(url->host));
        update([&url](QrScanState &st) {
            st.targetAddress = url->host;
            st.token = url->token;
        });
    } else if (wifi) {
        AppLogger::info(QStringLiteral("Scanned a Wi-Fi QR for \"%1\" — joining its AP").arg(wifi->ssid));
        update([&wifi](QrScanState &st) { st.wifi = wifi; });
    } else {
        // Leaving the scanning stage mutes further detections for notRecognizedFor (2 s by
        // default) while the camera keeps running.
        update([](QrScanState &st) { st.stage = QrScanStage::notRecognized; });
        const std::shared_ptr<QrScanEnvironment> env = ref().read(qrScanEnvironmentProvider);
        co_await ref().container().timers().sleep(env->notRecognizedFor);
        // The stage is compared again because scanAgain may have run during the sleep and a new
        // code may already be in progress.
        if (token.isCurrent() && state().stage == QrScanStage::notRecognized)
            update([](QrScanState &st) { st.stage = QrScanStage::scanning; });
        co_return;
    }
    // Reached only with a URL or Wi-Fi code; keyPath gives its own haptic tap.
    ref().read(hapticsProvider)->impact(HapticImpact::light);
    co_await proceed(token);
}

// Lets a held code start only once: proceeding is set before the first wait, so a second call
// returns at the check.
QCoro::Task<> QrScanNotifier::proceed(BuildToken token)
{
    const QrScanState s = state();
    if (s.proceeding || (!s.wifi && !s.targetAddress))
        co_return;
    update([](QrScanState &st) {
        st.proceeding = true;
        st.cameraRunning = false;
    });
    if (s.wifi)
        co_await accessPointPath(token);
    else
        co_await directPath(token);
}

// Probes the address from the URL, unless it is the hotspot's and this phone is on another
// network, where probing could not reach the device.
QCoro::Task<> QrScanNotifier::directPath(BuildToken token)
{
    const std::shared_ptr<QrScanEnvironment> env = ref().read(qrScanEnvironmentProvider);
    const QString target = *state().targetAddress;
    const std::optional<QString> ip = env->localIpAddress ? env->localIpAddress() : std::nullopt;
    const std::optional<QString> subnet = ip ? parseSubnet(*ip) : std::nullopt;
    if (!token.isCurrent())
        co_return;
    if (!isApModeIp(target) || subnet == QStringLiteral("11.11.11")) {
        update([](QrScanState &st) { st.stage = QrScanStage::probing; });
        // Eight failed attempts with the default 1.5 s pause add up to 12 s of waiting, besides
        // the probes themselves.
        const std::optional<DevDevice> device = co_await probeLoop(token, target, 8);
        if (!token.isCurrent())
            co_return;
        if (device)
            co_await open(token, *device);
        else
            fail(QrScanError::deviceNotFound, target);
        co_return;
    }
    AppLogger::warn(QStringLiteral("URL QR points at the AP address %1 but the phone is on %2 — it carries no Wi-Fi "
                                   "credentials to join with")
                        .arg(target, subnet.value_or(QStringLiteral("no LAN"))));
    fail(QrScanError::joinApFirst, target);
}

// Makes up to two rounds of joining and probing, four attempts each, and stops at the first device
// found. The second round joins again, because a failed probe can mean that traffic is not yet
// bound to the hotspot.
QCoro::Task<> QrScanNotifier::accessPointPath(BuildToken token)
{
    std::optional<DevDevice> device;
    for (int pass = 1; pass <= 2 && !device; ++pass) {
        if (pass == 2)
            AppLogger::info(QStringLiteral("Probe failed — reconnecting wifi to refresh the network bind (round %1)").arg(pass));
        update([](QrScanState &st) { st.stage = QrScanStage::connectingWifi; });
        co_await joinCodeNetwork(*state().wifi);
        if (!token.isCurrent())
            co_return;
        update([](QrScanState &st) {
            st.stage = QrScanStage::probing;
            st.targetAddress = kApProbeAddress;
        });
        device = co_await probeLoop(token, kApProbeAddress, 4);
        if (!token.isCurrent())
            co_return;
    }
    if (device)
        co_await open(token, *device);
    else
        fail(QrScanError::deviceNotFound, kApProbeAddress);
}

// Returns no result on purpose: a failed, refused or unanswered join is only logged, and the
// caller's probe decides whether the device can be reached.
QCoro::Task<> QrScanNotifier::joinCodeNetwork(WifiQr code)
{
    const std::shared_ptr<QrScanEnvironment> env = ref().read(qrScanEnvironmentProvider);
    const std::shared_ptr<WifiJoiner> joiner = ref().read(wifiJoinerProvider);
    TimerSource &timers = ref().container().timers();
    AppLogger::info(QStringLiteral("Joining device AP \"%1\" from the QR code").arg(code.ssid));
    WifiJoinRequest request;
    request.ssid = code.ssid;
    request.match = WifiSsidMatch::exact;
    request.hidden = code.hidden;
    request.save = true;
    // Without a password, or for an open network, security and key keep the request's defaults.
    // Each protected type other than WEP is requested as WPA2-PSK.
    if (code.password && code.security != WifiSecurity::none) {
        request.security = code.security == WifiSecurity::wep ? WifiJoinSecurity::wep : WifiJoinSecurity::wpa2Psk;
        request.key = *code.password;
    }
    const WifiJoinOutcome outcome = co_await joinWithin(joiner, request, timers, env->joinLimit);
    if (outcome.kind == WifiJoinOutcome::Kind::failed) {
        AppLogger::warn(QStringLiteral("Wifi connect threw for \"%1\" — probing anyway: %2\n%3")
                            .arg(code.ssid, outcome.detail, AppLogger::currentStackTrace()));
        co_return;
    }
    AppLogger::info(QStringLiteral("Join of \"%1\" reported %2").arg(code.ssid, answerText(outcome.answer)));
    if (!outcome.joined())
        AppLogger::warn(QStringLiteral("Wifi plugin reported failure for \"%1\" — probing anyway (verdict unreliable "
                                       "without wifi-info entitlement)")
                            .arg(code.ssid));
}

// Writes *scanning on every call, so keyPath's waiting loop notices when the scan ends; the
// pointer must not be null. Dummy entries are skipped, so a demo serial such as 4242424242 never
// counts as a found device.
std::optional<DevDevice> QrScanNotifier::deviceInScanList(const QString &serial, bool *scanning)
{
    const std::optional<ScanState> scan = ref().container().peek(networkScannerProvider);
    *scanning = scan && scan->isScanning();
    if (!scan)
        return std::nullopt;
    for (const DevDevice &d : scan->devices())
        if (d.sn() == serial && !d.isDummy())
            return d;
    return std::nullopt;
}

QCoro::Task<> QrScanNotifier::keyPath(BuildToken token, DeviceKeyQr code)
{
    // Set before the first wait, so that the camera's next detection of the same code is turned
    // away.
    update([](QrScanState &st) {
        st.proceeding = true;
        st.cameraRunning = false;
    });
    ref().read(hapticsProvider)->impact(HapticImpact::light);
    const std::shared_ptr<QrScanEnvironment> env = ref().read(qrScanEnvironmentProvider);
    TimerSource &timers = ref().container().timers();
    // The key is kept before the device has been seen.
    co_await ref().read(devicePasswordCacheProvider)->write(code.serial, code.deviceKey);
    if (!token.isCurrent())
        co_return;
    update([](QrScanState &st) { st.stage = QrScanStage::locating; });
    bool scanning = false;
    std::optional<DevDevice> device = deviceInScanList(code.serial, &scanning);
    // Waits only while a scan is running, for at most 12 looks of 500 ms, or 6 s by default. With
    // no scan under way the loop is skipped at once.
    for (int look = 0; look < 12 && !device && scanning; ++look) {
        co_await timers.sleep(env->locatePause);
        if (!token.isCurrent())
            co_return;
        device = deviceInScanList(code.serial, &scanning);
    }
    if (!device)
        device = deviceInScanList(code.serial, &scanning);
    if (device) {
        AppLogger::info(QStringLiteral("Device key QR: found %1 at %2").arg(code.serial, device->ipAddress()));
        co_await open(token, *device);
        co_return;
    }
    AppLogger::info(QStringLiteral("Device key QR: %1 not on the subnet scan — asking for its IP address").arg(code.serial));
    // Not an error: the page reacts to this serial by going to the typed-address set-up.
    update([&code](QrScanState &st) { st.manualSetupSerial = code.serial; });
}

// Returns the first device that answers, or nothing when the attempts run out or the build ends. A
// device found after the build has ended is still returned, so callers check the token themselves.
QCoro::Task<std::optional<DevDevice>> QrScanNotifier::probeLoop(BuildToken token, QString address, int attempts)
{
    const std::shared_ptr<QrScanEnvironment> env = ref().read(qrScanEnvironmentProvider);
    TimerSource &timers = ref().container().timers();
    DeviceScannerOptions options = env->scannerOptions;
    // Services already set in the environment's options win; only missing ones are filled in, on a
    // local copy, so the shared environment is not changed.
    if (!options.certificateStore)
        options.certificateStore = ref().read(devicePasswordCacheProvider).get();
    if (!options.access)
        options.access = ref().read(deviceAccessProvider).get();
    DeviceScanner scanner(nullptr, options);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::optional<DevDevice> device = co_await scanner.probeIp(address);
        if (device)
            co_return device;
        if (!token.isCurrent())
            co_return std::nullopt;
        // The pause also follows the last failed attempt, so the number of pauses equals the
        // number of attempts.
        co_await timers.sleep(env->probePause);
        if (!token.isCurrent())
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

// Tries the credentials the code brought before falling back to ensureDeviceAuthenticated: first
// the Wi-Fi password, then the key exchanged for the URL's token. An empty result means that no
// authentication came about or the build ended.
QCoro::Task<std::optional<DevDevice>> QrScanNotifier::authenticate(BuildToken token, DevDevice device)
{
    if (!device.isHttps())
        co_return device;
    const DeviceAuthServices services = DeviceAuthServices::of(ref().container());
    // A snapshot, so the credentials used below stay the same across the waits.
    const QrScanState s = state();
    // A key is taken when the device accepts it; a failing check counts as a refusal.
    auto accepts = [services, device](QString key) -> QCoro::Task<bool> {
        try {
            co_return co_await services.repository->verifyPassword(device, key);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Credential verification failed: %1").arg(describeFailure(e)));
        }
        co_return false;
    };
    if (s.wifi && s.wifi->password) {
        const QString key = *s.wifi->password;
        if (co_await accepts(key)) {
            // Cached only after the device has accepted it, unlike the key in keyPath, which is
            // stored before the device is found.
            co_await services.cache->write(device.sn(), key);
            co_return device.withPassword(key);
        }
        if (!token.isCurrent())
            co_return std::nullopt;
    }
    if (s.token) {
        std::optional<QString> key;
        try {
            key = co_await services.repository->fetchDevKeyFromToken(device.ipAddress(), *s.token);
        } catch (const std::exception &e) {
            // A failed exchange leaves key empty, and the flow goes on to the general
            // authentication below.
            AppLogger::warn(QStringLiteral("Token exchange failed: %1").arg(describeFailure(e)));
        }
        if (key && co_await accepts(*key)) {
            co_await services.cache->write(device.sn(), *key);
            co_return device.withPassword(*key);
        }
    }
    if (!token.isCurrent())
        co_return std::nullopt;
    co_return co_await ensureDeviceAuthenticated(services, device, [token] { return token.isCurrent(); });
}

QCoro::Task<> QrScanNotifier::open(BuildToken token, DevDevice device)
{
    update([](QrScanState &st) { st.stage = QrScanStage::authenticating; });
    const std::optional<DevDevice> authenticated = co_await authenticate(token, device);
    if (!token.isCurrent())
        co_return;
    // Without authentication the page goes back to scanning instead of showing an error.
    if (!authenticated) {
        scanAgain();
        co_return;
    }
    ref().read(hapticsProvider)->impact(HapticImpact::medium);
    // Set before openedDevice is published, because the page navigates on that change and the
    // entry path must be in place by then.
    ref().read(provisionEntryPathProvider)->value = QStringLiteral("qr");
    update([&authenticated](QrScanState &st) { st.openedDevice = authenticated; });
}

} // namespace ondrel
