/*
 * Takes a device's hotspot from network join to an authenticated device, as a chain of coroutines
 * that report through ApConnectState. run and continueAfterManualJoin start a flow inside guarded;
 * the first asks for a key if needed and joins, the second binds to the Wi-Fi in use, and both
 * then meet in probeAndOpen, which probes the addresses and passes a device on to open. Each flow
 * takes a new m_generation, and current lets the steps up to and including the probe stop once a
 * newer flow has begun. The entered key stays in m_key, shared between runs until retry clears it.
 */
#include "ondrel_setup_app/providers/ap_connect/ap_connect_notifier.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/scanner/lan_utils.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"

namespace ondrel {

QString toString(ApConnectStage stage)
{
    switch (stage) {
    case ApConnectStage::unsupported:
        return QStringLiteral("_Stage.unsupported");
    case ApConnectStage::connecting:
        return QStringLiteral("_Stage.connecting");
    case ApConnectStage::probing:
        return QStringLiteral("_Stage.probing");
    case ApConnectStage::authenticating:
        return QStringLiteral("_Stage.authenticating");
    case ApConnectStage::error:
        return QStringLiteral("_Stage.error");
    }
    return {};
}

QCoro::Task<bool> apPickerSupported() { co_return true; }

const Provider<std::shared_ptr<ApConnectEnvironment>> apConnectEnvironmentProvider{
    QStringLiteral("apConnectEnvironmentProvider"), Lifetime::KeepAlive, [](Ref &) {
        auto env = std::make_shared<ApConnectEnvironment>();
        env->pickerSupported = apPickerSupported;
        return env;
    }};

const NotifierFamily<ApConnectNotifier, DeviceApKind> apConnectProvider{
    QStringLiteral("apConnectProvider"), Lifetime::AutoDispose,
    [](const DeviceApKind &kind) { return std::make_unique<ApConnectNotifier>(kind); }};

// The token is tested first because && then skips self when the entry is gone and the notifier may
// no longer exist.
bool ApConnectNotifier::current(const BuildToken &token, const ApConnectNotifier *self, int generation)
{
    return token.isCurrent() && self->m_generation == generation;
}

// The change is applied to a copy, so several fields set in one call reach setState together, for
// example the error stage with its failure.
void ApConnectNotifier::update(const std::function<void(ApConnectState &)> &change)
{
    ApConnectState next = state();
    change(next);
    setState(std::move(next));
}

void ApConnectNotifier::fail(ApConnectFailure failure)
{
    update([failure](ApConnectState &s) {
        s.stage = ApConnectStage::error;
        s.failure = failure;
    });
}

QCoro::Task<> ApConnectNotifier::retry(ApKeyPrompt prompt)
{
    // With m_key empty, runImpl asks for the key again for a secured kind; keyEntered is cleared
    // with it so that the state matches.
    m_key.reset();
    update([](ApConnectState &s) { s.keyEntered = false; });
    co_await run(std::move(prompt));
}

QCoro::Task<> ApConnectNotifier::run(ApKeyPrompt prompt) { return guarded(runImpl(std::move(prompt))); }

QCoro::Task<> ApConnectNotifier::continueAfterManualJoin() { return guarded(continueImpl()); }

QCoro::Task<> ApConnectNotifier::guarded(QCoro::Task<> flow)
{
    const BuildToken token = ref().token();
    // The flow has started already (it runs up to its first wait at once): its run is
    // the current generation now.
    const int g = m_generation;
    std::optional<QString> failure;
    try {
        co_await std::move(flow);
    } catch (const std::exception &e) {
        failure = describeFailure(e);
    }
    if (!failure)
        co_return;
    AppLogger::warn(QStringLiteral("Access-point connection failed: %1").arg(*failure));
    // A failure from an older run is logged but must not put the error stage over a newer run.
    if (current(token, this, g))
        fail(ApConnectFailure::notReached);
}

QCoro::Task<> ApConnectNotifier::runImpl(ApKeyPrompt prompt)
{
    const BuildToken token = ref().token();
    const std::shared_ptr<ApConnectEnvironment> env = ref().read(apConnectEnvironmentProvider);
    // Raising the generation retires a flow still waiting: if run 1 is in its join when run 2
    // starts, run 1 wakes with g = 1 against m_generation = 2 and returns.
    const int g = ++m_generation;
    update([g](ApConnectState &s) {
        s.runGeneration = g;
        s.stage = ApConnectStage::connecting;
        s.failure = ApConnectFailure::none;
    });

    // An environment without a pickerSupported function counts as supported.
    const bool supported = env->pickerSupported ? co_await env->pickerSupported() : true;
    if (!current(token, this, g))
        co_return;
    if (!supported) {
        update([](ApConnectState &s) { s.stage = ApConnectStage::unsupported; });
        co_return;
    }

    // A key from an earlier run is reused, so showing the network list again does not prompt a
    // second time.
    if (m_kind.secured() && !m_key) {
        const std::shared_ptr<DeviceAuthPrompts> prompts = ref().read(deviceAuthPromptsProvider);
        const std::optional<QString> key =
            co_await promptForDeviceKey(prompts, prompt.verifyLabel, prompt.description, prompt.whereToFind);
        if (!current(token, this, g))
            co_return;
        // The stage stays at connecting here; closeRequested alone tells the page that the dialog
        // was cancelled.
        if (!key) {
            update([](ApConnectState &s) { s.closeRequested = true; });
            co_return;
        }
        m_key = key;
        update([](ApConnectState &s) { s.keyEntered = true; });
    }

    // join reports no result: a time-out or a failed outcome still leads to the probe, whose
    // answer decides whether the device was reached.
    co_await join(token);
    if (!current(token, this, g))
        co_return;
    update([](ApConnectState &s) { s.stage = ApConnectStage::probing; });
    co_await probeAndOpen(token, g);
}

QCoro::Task<> ApConnectNotifier::continueImpl()
{
    const BuildToken token = ref().token();
    const int g = ++m_generation;
    update([g](ApConnectState &s) {
        s.runGeneration = g;
        s.stage = ApConnectStage::probing;
        s.failure = ApConnectFailure::none;
    });
    // The user chose the network outside this flow, so no join has preceded; the process is bound
    // to that Wi-Fi before probing.
    co_await bindToCurrentWifi();
    if (!current(token, this, g))
        co_return;
    co_await probeAndOpen(token, g);
}

QCoro::Task<> ApConnectNotifier::probeAndOpen(BuildToken token, int g)
{
    const std::optional<DevDevice> device = co_await probe(token, g);
    if (!current(token, this, g))
        co_return;
    // A superseded probe also returns nullopt, but the check above has filtered it out, so here no
    // address answered.
    if (!device) {
        fail(ApConnectFailure::notReached);
        co_return;
    }
    co_await open(token, *device);
}

QCoro::Task<> ApConnectNotifier::join(BuildToken token)
{
    const QString prefix = m_kind.ssidPrefix();
    const std::optional<QString> key = m_key;
    const std::shared_ptr<ApConnectEnvironment> env = ref().read(apConnectEnvironmentProvider);
    const std::shared_ptr<WifiJoiner> joiner = ref().read(wifiJoinerProvider);
    TimerSource &timers = ref().container().timers();
    update([](ApConnectState &s) { s.joinDetail.reset(); });

    co_await unbindProcessFromWifi();
    WifiJoinRequest request;
    request.ssid = prefix;
    request.match = WifiSsidMatch::prefix;
    // The presence of a key selects the security, so an open kind, which is not asked for one,
    // joins without it.
    request.security = key ? WifiJoinSecurity::wpa2Psk : WifiJoinSecurity::open;
    request.key = key.value_or(QString());
    const WifiJoinOutcome outcome = co_await joinWithin(joiner, request, timers, env->joinLimit);

    const QString quoted = QStringLiteral("\"%1*\"").arg(prefix);
    std::optional<QString> detail;
    switch (outcome.kind) {
    case WifiJoinOutcome::Kind::answered:
        break;
    case WifiJoinOutcome::Kind::timedOut:
        detail = outcome.detail;
        AppLogger::warn(QStringLiteral("Prefix connect for %1: %2").arg(quoted, outcome.detail));
        break;
    case WifiJoinOutcome::Kind::failed:
        detail = outcome.detail;
        AppLogger::warn(QStringLiteral("Prefix connect %1 for %2: %3\n%4")
                            .arg(outcome.platformError ? QStringLiteral("failed") : QStringLiteral("threw"), quoted,
                                 outcome.detail, AppLogger::currentStackTrace()));
        break;
    }
    // A time-out that did not join comes here as well. An answer without a join leaves detail
    // empty, so this warning is its record and joinDetail stays unset.
    if (outcome.kind != WifiJoinOutcome::Kind::failed && !outcome.joined())
        AppLogger::warn(QStringLiteral("Wifi plugin reported failure for %1 — probing anyway (verdict unreliable "
                                       "without wifi-info entitlement)")
                            .arg(quoted));
    if (detail && token.isCurrent())
        update([&detail](ApConnectState &s) { s.joinDetail = detail; });
}

QCoro::Task<std::optional<DevDevice>> ApConnectNotifier::probe(BuildToken token, int g)
{
    const std::shared_ptr<ApConnectEnvironment> env = ref().read(apConnectEnvironmentProvider);
    DeviceScannerOptions options = env->scannerOptions;
    // Values set in the environment win; the container's services fill just the gaps. options is a
    // copy, so the shared environment stays unchanged.
    if (!options.certificateStore)
        options.certificateStore = ref().read(devicePasswordCacheProvider).get();
    if (!options.access)
        options.access = ref().read(deviceAccessProvider).get();
    TimerSource &timers = ref().container().timers();
    const QString kindName = m_kind.name();
    const QStringList addresses = m_kind.apAddresses();
    // One scanner for this probe alone; it goes with this frame in every case.
    DeviceScanner scanner(nullptr, options);
    for (int round = 0; round < env->rounds; ++round) {
        for (const QString &ip : addresses) {
            const std::optional<DevDevice> device = co_await scanner.probeIp(ip);
            if (device) {
                AppLogger::info(QStringLiteral("Found %1 on its AP at %2").arg(kindName, ip));
                co_return device;
            }
            if (!current(token, this, g))
                co_return std::nullopt;
        }
        // The pause follows the last round too: with 8 rounds of 1500 ms the pauses alone take 12
        // seconds before the probe gives up.
        co_await timers.sleep(env->roundPause);
        if (!current(token, this, g))
            co_return std::nullopt;
    }
    AppLogger::warn(QStringLiteral("No device answered on the %1 AP (tried %2)")
                        .arg(kindName, addresses.join(QStringLiteral(", "))));
    co_return std::nullopt;
}

QCoro::Task<std::optional<DevDevice>> ApConnectNotifier::authenticate(BuildToken token, DevDevice device)
{
    const std::optional<QString> key = m_key;
    const DeviceAuthServices services = DeviceAuthServices::of(ref().container());
    if (key && device.isHttps()) {
        // Ends as true, false, or empty when the check threw. The last two fall through to
        // ensureDeviceAuthenticated, so a wrong key or a failed check is not final.
        std::optional<bool> accepted;
        try {
            accepted = co_await services.repository->verifyPassword(device, *key);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Credential verification failed: %1").arg(describeFailure(e)));
        }
        if (accepted == true) {
            // Written after the device accepted the key, so a rejected one does not reach the
            // cache from here.
            co_await services.cache->write(device.sn(), *key);
            co_return device.withPassword(*key);
        }
    }
    if (!token.isCurrent())
        co_return std::nullopt;
    co_return co_await ensureDeviceAuthenticated(services, device, [token] { return token.isCurrent(); });
}

QCoro::Task<> ApConnectNotifier::open(BuildToken token, DevDevice device)
{
    if (!token.isCurrent())
        co_return;
    update([](ApConnectState &s) { s.stage = ApConnectStage::authenticating; });
    const std::optional<DevDevice> authenticated = co_await authenticate(token, device);
    if (!token.isCurrent())
        co_return;
    if (!authenticated) {
        fail(ApConnectFailure::notAuthenticated);
        co_return;
    }
    ref().read(hapticsProvider)->impact(HapticImpact::medium);
    // The page opens the device once openedDevice is set, so the entry path has to be in place
    // before that update.
    ref().read(provisionEntryPathProvider)->value = QStringLiteral("deviceHotspot");
    update([&authenticated](ApConnectState &s) { s.openedDevice = authenticated; });
}

} // namespace ondrel
