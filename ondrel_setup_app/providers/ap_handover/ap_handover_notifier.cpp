/*
 * Moves the wizard from the device's hotspot to the home network as a chain of coroutines. The
 * public calls take a new generation and run their flow under guarded(), so exceptions end in the
 * log. The full sequence goes through runImpl, ensureOnLan and rediscover; resumeScan enters at
 * the LAN wait, and a typed address skips straight to a probe. Flows share the stage, the run held
 * by newProvisionProvider and the flags m_running and m_joinedOnce. After a wait, a flow must test
 * its BuildToken before touching state, and stage changes go through set() or adopt().
 */
#include "ondrel_setup_app/providers/ap_handover/ap_handover_notifier.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/wifi/wifi_joiner.h"
#include "ondrel_device_discovery/scanner/lan_utils.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/new_provision/upload_config.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"

namespace ondrel {

namespace {

QString quoted(const QString &text) { return QStringLiteral("\"%1\"").arg(text); }

// For log text only: an absent subnet prints as "no LAN".
QString orNoLan(const std::optional<QString> &subnet) { return subnet.value_or(QStringLiteral("no LAN")); }

// The environment's field holds a function returning Task<>, so this wrapper awaits the platform
// call and passes on no result.
QCoro::Task<> platformUnbind() { co_await unbindProcessFromWifi(); }

} // namespace

QString toString(HandoverStage stage)
{
    // Indexed by the enum's numeric value, so the order must match HandoverStage exactly; a stage
    // added there needs its name at the same position here.
    static const char *const names[] = {"pushing",  "rebooting", "rejoining", "ethernetManual",
                                        "scanning", "success",   "notFound",  "failed"};
    return QStringLiteral("HandoverStage.") + QLatin1String(names[int(stage)]);
}

// Finished stages have fixed answers; for the others the stage is mapped to the index of the
// active row, and rows before it are done, rows after it pending. Example: rejoining gives active
// = 2, so tasks 0 and 1 are done, 2 is active and 3 is pending.
TaskStatus handoverTaskStatus(HandoverStage stage, int task)
{
    switch (stage) {
    case HandoverStage::success:
        return TaskStatus::done;
    case HandoverStage::notFound:
        // Only the last row, the search, shows the error: tasks 0 to 2 are done, task 3 is error.
        return task < 3 ? TaskStatus::done : TaskStatus::error;
    case HandoverStage::failed:
        // The failed stage puts the error on the first row and leaves tasks 1 to 3 pending, since
        // nothing after the push has been tried.
        return task == 0 ? TaskStatus::error : TaskStatus::pending;
    case HandoverStage::pushing:
    case HandoverStage::rebooting:
    case HandoverStage::rejoining:
    case HandoverStage::ethernetManual:
    case HandoverStage::scanning:
        break;
    }
    // Stays 0 for pushing, the one remaining stage without a branch below.
    int active = 0;
    if (stage == HandoverStage::rebooting)
        active = 1;
    else if (stage == HandoverStage::rejoining || stage == HandoverStage::ethernetManual)
        active = 2;
    else if (stage == HandoverStage::scanning)
        active = 3;
    if (task < active)
        return TaskStatus::done;
    return task == active ? TaskStatus::active : TaskStatus::pending;
}

// The waiting loops compare against this value to tell the device's hotspot from a real LAN: an
// address in 11.11.11.* does not count as being home.
QString apHandoverSubnet() { return parseSubnet(QStringLiteral("11.11.11.2")).value_or(QString()); }

const Provider<std::shared_ptr<ApHandoverEnvironment>> apHandoverEnvironmentProvider{
    QStringLiteral("apHandoverEnvironmentProvider"), Lifetime::KeepAlive, [](Ref &) {
        auto env = std::make_shared<ApHandoverEnvironment>();
        env->localAddress = [] { return getLocalIpAddress(); };
        env->bindToCurrentWifi = bindToCurrentWifi;
        env->unbindProcessFromWifi = platformUnbind;
        return env;
    }};

const NotifierProvider<ApHandoverNotifier> apHandoverProvider{QStringLiteral("apHandoverProvider"),
                                                              Lifetime::AutoDispose};

ApHandoverState ApHandoverNotifier::build()
{
    ApHandoverState s;
    // Back on the page after a completed hand-over: nothing runs again.
    if (ref().read(newProvisionProvider).networkHandoverComplete())
        s.stage = HandoverStage::success;
    return s;
}

// Makes the caller's flow the current one. The first flow gets 1, and from then on a flow still
// holding a lower number is ignored by set(). The number is also published in the state, so a new
// start changes the state even when the stage stays the same.
int ApHandoverNotifier::nextGeneration()
{
    const int g = ++m_generation;
    ApHandoverState next = state();
    next.generation = g;
    setState(next);
    return g;
}

// Drops the change silently when it no longer applies, so flows can call it after a wait without
// checking first. Example: start() runs as generation 1 and resumeScan() takes 2; a later notFound
// from generation 1 is ignored. Leaving out ipError clears an earlier address error.
void ApHandoverNotifier::set(const BuildToken &token, int generation, HandoverStage stage,
                             HandoverIpError ipError)
{
    if (!token.isCurrent() || generation != m_generation || state().stage == HandoverStage::success)
        return;
    ApHandoverState next = state();
    next.stage = stage;
    next.ipError = ipError;
    setState(next);
}

// Returns a copy of the run, or nothing once the entry is gone, because the ref must not be read
// then. Callers can keep the copy across waits while the provider's own state moves on.
std::optional<NewProvisionState> ApHandoverNotifier::runState()
{
    if (!ref().mounted())
        return std::nullopt;
    return ref().read(newProvisionProvider);
}

// Asks for the address anew on each call, since it changes while the computer switches networks.
// No address function, no address and an unparsable address all come out as none.
std::optional<QString> ApHandoverNotifier::currentSubnet()
{
    const std::shared_ptr<ApHandoverEnvironment> env = ref().read(apHandoverEnvironmentProvider);
    const std::optional<QString> ip = env->localAddress ? env->localAddress() : std::nullopt;
    return ip ? parseSubnet(*ip) : std::nullopt;
}

// Works on a copy, so the shared environment stays as configured. Each of the two fields is filled
// in on its own, which lets a test replace just one of them.
DeviceScannerOptions ApHandoverNotifier::scannerOptions()
{
    DeviceScannerOptions options = ref().read(apHandoverEnvironmentProvider)->scannerOptions;
    if (!options.certificateStore)
        options.certificateStore = ref().read(devicePasswordCacheProvider).get();
    if (!options.access)
        options.access = ref().read(deviceAccessProvider).get();
    return options;
}

// The flow and its label are taken by value because they must live in this coroutine's frame until
// the flow ends. QCoro tasks start at once, so the flow has already run to its first suspension
// when it is awaited here.
QCoro::Task<> ApHandoverNotifier::guarded(QCoro::Task<> flow, QString what)
{
    try {
        co_await std::move(flow);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("%1 failed: %2").arg(what, describeFailure(e)));
    } catch (...) {
        // Catches what does not derive from std::exception, so that nothing escapes to the page's
        // call.
        AppLogger::warn(QStringLiteral("%1 failed").arg(what));
    }
}

// ------------------------------------------------------------------ the sequence

QCoro::Task<> ApHandoverNotifier::start()
{
    // m_running stays set after the sequence has ended and only retry() clears it, so repeated
    // calls start nothing. The empty lambda coroutine supplies an already finished task, as this
    // method is not a coroutine itself.
    if (state().stage == HandoverStage::success || m_running)
        return []() -> QCoro::Task<> { co_return; }();
    return guarded(runImpl(nextGeneration()), QStringLiteral("Network hand-over"));
}

QCoro::Task<> ApHandoverNotifier::retry()
{
    if (state().stage == HandoverStage::success)
        return []() -> QCoro::Task<> { co_return; }();
    // Both flags must be cleared before runImpl starts: with m_running set it would return at
    // once, and with m_joinedOnce set the new run could not join the Wi-Fi again. An older
    // sequence still waiting is not stopped, but its generation is outdated.
    m_running = false;
    m_joinedOnce = false;
    return guarded(runImpl(nextGeneration()), QStringLiteral("Network hand-over"));
}

QCoro::Task<> ApHandoverNotifier::runImpl(int g)
{
    if (m_running)
        co_return;
    m_running = true;
    // Taken before the first wait and compared after each one; a token fetched later would not
    // show that the entry has been replaced meanwhile.
    const BuildToken token = ref().token();
    const std::shared_ptr<ApHandoverEnvironment> env = ref().read(apHandoverEnvironmentProvider);
    TimerSource &timers = ref().container().timers();

    const std::optional<NewProvisionState> run = runState();
    // Without a device, a network configuration and a chosen mode there is nothing to push or look
    // for, so the flow ends as failed.
    if (!run || !run->device() || !run->networkConfig() || !run->networkConfig()->mode) {
        set(token, g, HandoverStage::failed);
        co_return;
    }
    // Copies, because the run can be changed or reset while this flow is suspended.
    const DevDevice device = *run->device();
    const NetworkConfig network = *run->networkConfig();

    set(token, g, HandoverStage::pushing);
    // Settings the upload has already delivered are not sent twice; the flow then goes straight to
    // releasing the binding.
    if (!run->uploadCompleted()) {
        std::optional<QString> failure;
        try {
            co_await applyNetworkConfig(device, network, ref().read(deviceRepositoryProvider));
        } catch (const std::exception &e) {
            failure = describeFailure(e);
        }
        if (failure) {
            AppLogger::warn(QStringLiteral("Applying network config failed: %1\n%2")
                                .arg(*failure, AppLogger::currentStackTrace()));
            set(token, g, HandoverStage::failed);
            // Returning here leaves the Wi-Fi binding untouched, so the hotspot is not given up
            // before a retry.
            co_return;
        }
        if (!token.isCurrent())
            co_return;
    }
    // Only after the push, which still has to reach the device over its hotspot.
    if (env->unbindProcessFromWifi)
        co_await env->unbindProcessFromWifi();
    if (!token.isCurrent())
        co_return;

    set(token, g, HandoverStage::rebooting);
    // A fixed wait, 12 s by default, with no probing for an earlier return of the device.
    co_await timers.sleep(env->restartWait);
    if (!token.isCurrent())
        co_return;
    // No else branch is needed: when this yields false, ensureOnLan has already set the closing
    // stage, or the entry is gone.
    const bool onLan = co_await ensureOnLan(token, g, network.mode);
    if (onLan && token.isCurrent())
        co_await rediscover(token, g, device.sn());
}

// Waits passively first and joins the Wi-Fi itself only when that fails, so a computer that
// returns home on its own is left alone. In Ethernet mode the join declines at once and the stage
// becomes ethernetManual, which asks the user to act; in Wi-Fi mode a failed join gives notFound.
QCoro::Task<bool> ApHandoverNotifier::ensureOnLan(BuildToken token, int g, std::optional<NetworkMode> mode)
{
    set(token, g, HandoverStage::rejoining);
    if (co_await waitForLan(token))
        co_return true;
    // A false from waitForLan means either that the checks ran out or that the entry is gone; only
    // the first may lead to a join.
    if (!token.isCurrent())
        co_return false;
    if (co_await forceJoinPushedNetwork(token, g))
        co_return true;
    if (token.isCurrent())
        set(token, g, mode == NetworkMode::ethernet ? HandoverStage::ethernetManual : HandoverStage::notFound);
    co_return false;
}

// Polls until the computer has an address outside the hotspot's subnet. With the defaults that is
// 12 checks with 2 s after each, so it gives up after about 24 s. Having no address counts as not
// there yet.
QCoro::Task<bool> ApHandoverNotifier::waitForLan(BuildToken token)
{
    const std::shared_ptr<ApHandoverEnvironment> env = ref().read(apHandoverEnvironmentProvider);
    TimerSource &timers = ref().container().timers();
    const QString apSubnet = apHandoverSubnet();
    for (int check = 0; check < env->subnetChecks; ++check) {
        if (!token.isCurrent())
            co_return false;
        const std::optional<QString> subnet = currentSubnet();
        if (subnet && *subnet != apSubnet)
            co_return true;
        co_await timers.sleep(env->checkPause);
    }
    co_return false;
}

// Joins the pushed Wi-Fi at most once until retry() clears the flag, and returns true only if the
// computer's subnet really changed. Callers rely on that limit to end their own repetition.
QCoro::Task<bool> ApHandoverNotifier::forceJoinPushedNetwork(BuildToken token, int g)
{
    if (m_joinedOnce) {
        AppLogger::info(QStringLiteral("Already named the network once — not asking again"));
        co_return false;
    }
    const std::optional<NewProvisionState> run = runState();
    const NetworkConfig network = run && run->networkConfig() ? *run->networkConfig() : NetworkConfig{};
    // Tested before m_joinedOnce is set, so an attempt that lacks credentials does not use up the
    // single join.
    if (network.mode != NetworkMode::wifi || network.wifiSsid.isEmpty()) {
        AppLogger::info(QStringLiteral("No pushed Wi-Fi credentials to join with (mode=%1, ssid=%2)")
                            .arg(network.mode ? enumToString(*network.mode) : QStringLiteral("null"),
                                 quoted(network.wifiSsid)));
        co_return false;
    }
    // Set before the first suspension, so an overlapping flow that arrives during the join does
    // not start a second one.
    m_joinedOnce = true;
    set(token, g, HandoverStage::rejoining);
    // Must be read before the join, as it is the reference point for deciding afterwards whether
    // the computer moved.
    const std::optional<QString> remembered = currentSubnet();
    AppLogger::info(QStringLiteral("Joining %1 explicitly (phone is on %2, pwdLen=%3)")
                        .arg(quoted(network.wifiSsid), orNoLan(remembered))
                        .arg(network.wifiPassword.toUcs4().size())); // characters, not UTF-16 units

    const std::shared_ptr<ApHandoverEnvironment> env = ref().read(apHandoverEnvironmentProvider);
    WifiJoinRequest request;
    request.ssid = network.wifiSsid;
    request.match = WifiSsidMatch::exact;
    // An empty password means an open network; any other is joined as WPA2 with a pre-shared key.
    request.security = network.wifiPassword.isEmpty() ? WifiJoinSecurity::open : WifiJoinSecurity::wpa2Psk;
    request.key = network.wifiPassword;
    // The user's home network: a network the computer has saved keeps its saved settings.
    request.keepSavedNetwork = true;
    const WifiJoinOutcome outcome = co_await joinWithin(ref().read(wifiJoinerProvider), request,
                                                        ref().container().timers(), env->joinLimit);
    // Stays empty when the join failed or timed out, which the log shows as "null", distinct from
    // an answered "false".
    std::optional<bool> result;
    if (outcome.kind == WifiJoinOutcome::Kind::failed)
        AppLogger::warn(QStringLiteral("Rejoin connect threw: %1").arg(outcome.detail));
    else if (outcome.kind == WifiJoinOutcome::Kind::timedOut)
        AppLogger::warn(QStringLiteral("Rejoin connect: %1").arg(outcome.detail));
    else
        result = outcome.answer;
    if (!token.isCurrent())
        co_return false;
    AppLogger::info(QStringLiteral("Explicit join reported %1")
                        .arg(result ? (*result ? QStringLiteral("true") : QStringLiteral("false"))
                                    : QStringLiteral("null")));

    // The subnet decides, not the reported answer: even after a "false" or a time-out the computer
    // may have switched, and after a "true" it may not have an address yet.
    const bool moved = co_await waitForSubnetChange(token, remembered);
    if (moved)
        AppLogger::info(QStringLiteral("Phone moved to %1 after the explicit join").arg(orNoLan(currentSubnet())));
    else
        AppLogger::info(QStringLiteral("Phone never left %1 — the join did not take").arg(orNoLan(remembered)));
    co_return moved;
}

// Stricter than waitForLan, because a different LAN is required. Starting from 192.168.1, that
// same subnet is not a move but 192.168.5 is. If there was no subnet before, any one outside the
// hotspot's counts.
QCoro::Task<bool> ApHandoverNotifier::waitForSubnetChange(BuildToken token, std::optional<QString> remembered)
{
    const std::shared_ptr<ApHandoverEnvironment> env = ref().read(apHandoverEnvironmentProvider);
    TimerSource &timers = ref().container().timers();
    const QString apSubnet = apHandoverSubnet();
    for (int check = 0; check < env->subnetChecks; ++check) {
        if (!token.isCurrent())
            co_return false;
        const std::optional<QString> subnet = currentSubnet();
        if (subnet && *subnet != apSubnet && subnet != remembered)
            co_return true;
        co_await timers.sleep(env->checkPause);
    }
    co_return false;
}

// ------------------------------------------------------------------ finding the device

QCoro::Task<> ApHandoverNotifier::rediscover(BuildToken token, int g, QString serial)
{
    set(token, g, HandoverStage::scanning);
    const std::shared_ptr<ApHandoverEnvironment> env = ref().read(apHandoverEnvironmentProvider);
    // Done before the address is read, so that the address and the scan belong to the network just
    // bound. The result is not used; the address below shows whether there is a LAN.
    if (env->bindToCurrentWifi)
        co_await env->bindToCurrentWifi();
    if (!token.isCurrent())
        co_return;
    // Does not use currentSubnet(), because the last octet of the same address is needed as well.
    const std::optional<QString> ip = env->localAddress ? env->localAddress() : std::nullopt;
    const std::optional<QString> subnet = ip ? parseSubnet(*ip) : std::nullopt;

    if (!subnet) {
        AppLogger::info(QStringLiteral("No LAN address to scan from — naming the network"));
        if (co_await forceJoinPushedNetwork(token, g)) {
            co_await rediscover(token, g, serial);
            co_return;
        }
        set(token, g, HandoverStage::notFound);
        co_return;
    }

    bool ok = false;
    const int octet = ip->section(QLatin1Char('.'), 3, 3).section(QLatin1Char('/'), 0, 0).toInt(&ok);
    const std::optional<DevDevice> found = co_await search(*subnet, ok ? std::optional<int>(octet) : std::nullopt,
                                                           serial);
    if (!token.isCurrent())
        co_return;
    if (found) {
        adopt(token, *found);
        co_return;
    }
    // The computer may be on another LAN than the one the device was told to join, for example a
    // second router, so a missing device is a reason to switch and look again.
    if (co_await forceJoinPushedNetwork(token, g)) {
        co_await rediscover(token, g, serial);
        co_return;
    }
    set(token, g, HandoverStage::notFound);
}

// Runs one scan that ends on the first device with the wanted serial number, on the time limit or
// when the subnet is exhausted. It does not test the BuildToken, so the caller has to.
QCoro::Task<std::optional<DevDevice>> ApHandoverNotifier::search(QString subnet, std::optional<int> ownOctet,
                                                                 QString serial)
{
    const std::shared_ptr<ApHandoverEnvironment> env = ref().read(apHandoverEnvironmentProvider);
    TimerSource &timers = ref().container().timers();
    struct Search {
        DeviceScanner scanner;
        std::optional<DevDevice> taken;
        explicit Search(DeviceScannerOptions options) : scanner(nullptr, std::move(options)) {}
    };
    // Shared with the callbacks: the scan may report after this frame has gone on.
    const auto s = std::make_shared<Search>(scannerOptions());
    // The callbacks hold weak pointers, so neither a pending timer nor a late report keeps the
    // scanner alive; they do nothing once it is gone.
    const std::weak_ptr<Search> weak = s;
    // For the log only and cut to whole seconds: 12000 ms gives 12, 1500 ms would give 1.
    const qint64 limitSeconds = std::chrono::duration_cast<std::chrono::seconds>(env->searchLimit).count();
    TimerHandle limit = timers.singleShot(env->searchLimit, [weak, serial, subnet, limitSeconds] {
        const std::shared_ptr<Search> search = weak.lock();
        if (!search || search->taken)
            return;
        AppLogger::info(QStringLiteral("Device %1 not on %2.* within %3s — giving up on this subnet")
                            .arg(serial, subnet)
                            .arg(limitSeconds));
        search->scanner.abort();
    });
    try {
        co_await s->scanner.scanSubnet(subnet, ownOctet, [weak, serial](const DevDevice &device) {
            const std::shared_ptr<Search> search = weak.lock();
            // Other devices are passed over and the scan goes on; once one is taken, later reports
            // cannot replace it.
            if (!search || search->taken || device.sn() != serial)
                return;
            search->taken = device;
            search->scanner.abort();
        });
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Rediscovery scan failed: %1").arg(describeFailure(e)));
    }
    // Reached after a normal end and after a caught exception alike, so the timer never fires on a
    // disposed scanner. A device taken before an exception is still returned.
    limit.cancel();
    s->scanner.dispose();
    co_return s->taken;
}

// Unlike set(), this does not compare generations: a device found by a superseded flow is as good
// as one found by the latest.
void ApHandoverNotifier::adopt(const BuildToken &token, const DevDevice &device)
{
    if (!token.isCurrent() || state().stage == HandoverStage::success)
        return;
    // The run gets its device before the stage changes, so a page reacting to success already
    // finds it there.
    ref().notifier(newProvisionProvider)->setReconnectedDevice(device);
    ApHandoverState next = state();
    next.stage = HandoverStage::success;
    next.ipError = HandoverIpError::none;
    setState(next);
}

// Leaves m_running and m_joinedOnce alone: it can run beside a waiting sequence, and it may join
// the Wi-Fi only if no earlier flow has.
QCoro::Task<> ApHandoverNotifier::resumeScan()
{
    if (state().stage == HandoverStage::success)
        return []() -> QCoro::Task<> { co_return; }();
    return guarded(resumeImpl(nextGeneration()), QStringLiteral("Resuming the device search"));
}

QCoro::Task<> ApHandoverNotifier::resumeImpl(int g)
{
    const BuildToken token = ref().token();
    const std::optional<NewProvisionState> run = runState();
    // An empty serial number is refused because search() compares for equality and would accept
    // any device that reports none.
    if (!run || !run->device() || run->device()->sn().isEmpty()) {
        set(token, g, HandoverStage::failed);
        co_return;
    }
    const QString serial = run->device()->sn();
    // No stage is set before this wait, so the page keeps what it showed, such as ethernetManual,
    // until the LAN is there.
    if (co_await waitForLan(token)) {
        if (token.isCurrent())
            co_await rediscover(token, g, serial);
        co_return;
    }
    if (token.isCurrent())
        set(token, g, HandoverStage::notFound, state().ipError);
}

QCoro::Task<> ApHandoverNotifier::connectManualIp(QString text)
{
    if (state().stage == HandoverStage::success)
        return []() -> QCoro::Task<> { co_return; }();
    const QString ip = text.trimmed();
    // Blank input only sets the error: no generation is taken, so a flow in progress carries on
    // and the stage stays as it is.
    if (ip.isEmpty()) {
        ApHandoverState next = state();
        next.ipError = HandoverIpError::required;
        setState(next);
        return []() -> QCoro::Task<> { co_return; }();
    }
    return guarded(connectImpl(nextGeneration(), ip), QStringLiteral("Connecting to the typed address"));
}

// Probes the one address without a time limit of its own. An exception and a probe without an
// answer end the same way, as notFound with the unreachable error.
QCoro::Task<> ApHandoverNotifier::connectImpl(int g, QString ip)
{
    const BuildToken token = ref().token();
    set(token, g, HandoverStage::scanning);
    std::optional<DevDevice> device;
    {
        DeviceScanner scanner(nullptr, scannerOptions());
        try {
            device = co_await scanner.probeIp(ip);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Manual IP probe failed: %1").arg(describeFailure(e)));
        }
        scanner.dispose();
    }
    if (!token.isCurrent())
        co_return;
    if (!device) {
        set(token, g, HandoverStage::notFound, HandoverIpError::unreachable);
        co_return;
    }
    adopt(token, *device);
}

void ApHandoverNotifier::backToHome()
{
    try {
        const std::optional<NewProvisionState> run = runState();
        if (run && run->isApMode()) {
            const std::shared_ptr<ApHandoverEnvironment> env = ref().read(apHandoverEnvironmentProvider);
            // Started without being awaited, as this method is no coroutine; a QCoro task runs on
            // after its handle is dropped. The reset below therefore does not wait for the
            // release, and an exception inside that task does not reach the catch here.
            if (env->unbindProcessFromWifi)
                (void)env->unbindProcessFromWifi();
        }
        if (ref().mounted())
            ref().notifier(newProvisionProvider)->reset();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Leaving the hand-over failed: %1").arg(describeFailure(e)));
    }
}

} // namespace ondrel
