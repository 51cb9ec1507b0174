/*
 * Keeps the choices of the device setup wizard in one NewProvisionState value: setters derive a
 * changed copy of the current state and hand it to setState. A run begins with startProvision,
 * nextStep and previousStep grow and shrink the page stack, and the periphery setters act only
 * while the matching kind of periphery is chosen. Choosing a manual vendor starts a documentation
 * scan in the background; its result lands only if the run and the vendor are still the same, and
 * awaitDocScan lets a caller wait for it up to a limit. uploadProvisionConfig works on a snapshot
 * of the state and then sends a report of the outcome, so both finish even if the wizard has been
 * left.
 */
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include "ondrel_setup_app/providers/new_provision/provision_upload_ops.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/docs/manual_map_provider.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSet>
#include <coroutine>

namespace ondrel {

// ------------------------------------------------------------------ upload functions

// The application's upload and report; tests put their own in place.
const Provider<ProvisionUploadOps> provisionUploadOpsProvider{
    QStringLiteral("provisionUploadOpsProvider"), Lifetime::KeepAlive,
    [](Ref &ref) { return applicationUploadOps(ref.container().timers().sleeper()); }};

// AutoDispose means the notifier can go away while one of its coroutines is suspended. Code after
// a co_await must therefore use locals only, or check the build token first.
const NotifierProvider<NewProvisionNotifier> newProvisionProvider{QStringLiteral("newProvisionProvider"),
                                                                  Lifetime::AutoDispose};

// ------------------------------------------------------------------ helpers

QString makeProvisionId(qint64 msSinceEpoch, quint32 random)
{
    // Both parts are written in base 36 to keep the id short: 1000 ms with random 35 gives
    // "rs-000z".
    const QString time = QString::number(msSinceEpoch, 36);
    // The modulus keeps the tail within four digits, because 2^20 - 1 is "mh33" in base 36.
    // Smaller numbers are padded with zeros, so the tail has a fixed width.
    const QString tail = QString::number(random % (1u << 20), 36).rightJustified(4, QLatin1Char('0'));
    return time + QLatin1Char('-') + tail;
}

// The documentation step is offered only if the map names at least one of the two read modes and
// has a topic that fits one of them. A map with topics but without such a mode gives false. The
// product split is worked out separately and can be true even when the step is not available.
DocScanResult docScanResultFor(const DitaMap &map)
{
    static const QSet<QString> readModes{QStringLiteral("modbus-tcp-read"), QStringLiteral("modbus-rtu")};
    QSet<QString> relevant;
    for (const QString &mode : map.commModes)
        if (readModes.contains(mode))
            relevant.insert(mode);
    bool available = false;
    if (!relevant.isEmpty()) {
        for (const DitaMapTopic &topic : map.topics) {
            const bool sharesMode = std::any_of(topic.commModes.cbegin(), topic.commModes.cend(),
                                                [&](const QString &m) { return relevant.contains(m); });
            // A topic that lists no modes counts as fitting every mode, so a single untagged topic
            // is enough once the map itself has a relevant mode.
            if (topic.commModes.isEmpty() || sharesMode) {
                available = true;
                break;
            }
        }
    }
    return DocScanResult{.docStepAvailable = available, .docsProductSplit = !map.vendorProductTokens().isEmpty()};
}

// Rethrows the stored exception to pick the text by its type. The first matching handler wins, so
// the HttpException handler has to stay ahead of the more general ones. The pointer must not be
// null, since rethrowing a null exception_ptr is undefined.
QString provisionErrorText(const std::exception_ptr &error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const HttpException &e) {
        text = e.toString();
    } catch (const Exception &e) {
        text = e.message();
    } catch (const ProgrammingError &e) {
        text = e.message();
    } catch (const std::exception &e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    // Redaction comes after the whole chain so that the text of every branch passes through it,
    // whichever exception type supplied it.
    return redactUrlsInText(text);
}

// Prefers the bare message of an HttpException over its full toString() form. An empty message, or
// another exception type, falls out of the try block and gets the general text of
// provisionErrorText; the empty catch-all is there for exactly that.
QString provisionFailureMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpException &e) {
        if (!e.message().isEmpty())
            return redactUrlsInText(e.message());
    } catch (...) {
    }
    return provisionErrorText(error);
}

namespace {

/// The setup flag of the device's status entry as held now; never creates the entry.
std::optional<bool> heldSetupFlag(const ProviderContainer &container, const std::optional<DevDevice> &device)
{
    // An empty result means "not known" and is kept apart from false. It is returned for a missing
    // device, for an entry that does not exist and for an entry without a value.
    if (!device)
        return std::nullopt;
    const auto status = container.peek(deviceStatusProvider(*device));
    if (!status || !status->valueOrNull())
        return std::nullopt;
    return status->valueOrNull()->setupComplete();
}

} // namespace

/// The last pre-scan started: whether it has completed, and who waits for it.
struct NewProvisionNotifier::PendingDocScan {
    bool done = false;
    std::vector<std::function<void()>> waiters;

    // Takes effect once. The done flag is set and the list moved out before any callback runs,
    // because a callback resumes a coroutine that may look at this entry again. The moved list
    // also keeps the waiters' shared data alive until the loop ends.
    void finish()
    {
        if (done)
            return;
        done = true;
        auto callbacks = std::move(waiters);
        for (auto &callback : callbacks)
            callback();
    }
};

// ------------------------------------------------------------------ notifier

NewProvisionNotifier::NewProvisionNotifier() = default;
NewProvisionNotifier::~NewProvisionNotifier() = default;

NewProvisionState NewProvisionNotifier::build() { return NewProvisionState(); }

// Opens a new run with a fresh id and restarts the attempt count, so attempt numbers in reports
// are counted per run. The id also lets a late documentation scan recognise that its run is over.
void NewProvisionNotifier::startProvision(const DevDevice &device, DeviceType deviceType)
{
    m_attempts = 0;
    const auto entryPath = ref().read(provisionEntryPathProvider);
    // The bound equals the modulus in makeProvisionId, so the random number enters the tail
    // unchanged.
    const QString provisionId = makeProvisionId(QDateTime::currentMSecsSinceEpoch(),
                                                QRandomGenerator::global()->bounded(1u << 20));
    setState(NewProvisionState::startRun(device, deviceType, entryPath ? entryPath->value : QStringLiteral("unknown"),
                                         provisionId));
}

void NewProvisionNotifier::reset()
{
    m_attempts = 0;
    setState(NewProvisionState());
}

// Two conditions have to hold: the current page allows going on, and nextProvisionStep finds a
// following page for the present choices. Otherwise the state stays untouched and listeners see no
// change.
void NewProvisionNotifier::nextStep()
{
    const NewProvisionState &s = state();
    if (!s.canAdvance())
        return;
    const auto next = nextProvisionStep(s);
    if (!next)
        return;
    setState(s.withPageStack(s.pageStack() + QList<ProvisionStep>{*next}));
}

// The first page is never removed, so a stack of depth 1 makes this a no-op.
void NewProvisionNotifier::previousStep()
{
    const NewProvisionState &s = state();
    if (s.depth() < 2)
        return;
    QList<ProvisionStep> pages = s.pageStack();
    const ProvisionStep popped = pages.takeLast();
    // The page just left decides, through clearPeripheryOnPop, what remains of the periphery
    // choice. The upload mark is taken back because settings can change again after going back,
    // and an earlier upload would no longer match them.
    setState(s.withPageStack(std::move(pages))
                 .withPeripheryConfig(clearPeripheryOnPop(s.peripheryConfig(), popped))
                 .withUploadCompleted(false));
}

bool NewProvisionNotifier::docScanPending() const { return m_pendingScan && !m_pendingScan->done; }

// Returns when the scan has completed or when kDocScanWaitLimit has passed, without telling which.
// A caller that needs to know can ask docScanPending afterwards.
QCoro::Task<> NewProvisionNotifier::awaitDocScan()
{
    // The local copy ties the wait to the scan that was current at the call. Choosing another
    // vendor replaces m_pendingScan but does not end or redirect this wait.
    std::shared_ptr<PendingDocScan> scan = m_pendingScan;
    if (!scan || scan->done)
        co_return;
    TimerSource &timers = ref().container().timers();

    // Shared by the two ways out; whichever comes first resumes, the other does nothing.
    struct Race {
        std::coroutine_handle<> handle;
        bool resumed = false;
        TimerHandle timer;
    };
    struct Awaiter {
        std::shared_ptr<PendingDocScan> scan;
        TimerSource *timers;
        bool await_ready() const noexcept { return scan->done; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            auto race = std::make_shared<Race>();
            race->handle = handle;
            std::weak_ptr<Race> weak = race;
            auto resume = [weak] {
                const auto r = weak.lock();
                // Resuming a coroutine handle twice is undefined, so the later of the two ways out
                // must stop here. After a timeout the scan's list still holds its callback, which
                // then finds resumed set when the scan completes.
                if (!r || r->resumed)
                    return;
                r->resumed = true;
                r->timer.cancel();
                const auto h = r->handle;
                h.resume();
            };
            // The scan's list keeps the race alive until the scan completes; the timer's
            // callback holds only a weak reference.
            scan->waiters.push_back([race, resume] { resume(); });
            race->timer = timers->singleShot(kDocScanWaitLimit, resume);
        }
        void await_resume() const noexcept {}
    };
    co_await Awaiter{scan, &timers};
}

QCoro::Task<> NewProvisionNotifier::scanVendorDocs(Vendor vendor)
{
    // Without a manual there is nothing to load, so both flags become false at once instead of
    // staying unknown.
    if (!vendor.manual || vendor.manual->isEmpty()) {
        setState(state().withDocStepAvailable(false).withDocsProductSplit(false));
        co_return;
    }
    // Everything the scan needs after its wait is taken now; after the wait the token
    // tells whether this notifier may still be touched.
    const BuildToken token = ref().token();
    ProviderContainer &container = ref().container();
    const std::optional<QString> runId = state().provisionId();
    const std::optional<DeviceType> type = state().deviceType();
    // The key includes the documentation language and, if one is chosen, the device type, so a map
    // loaded for another language or type is not taken for this one.
    const ManualMapKey key{*vendor.manual, docLanguageCode(),
                           type ? std::optional<QString>(valueName(*type)) : std::nullopt};

    std::optional<DocScanResult> result;
    std::exception_ptr failure;
    const auto cached = container.peek(manualMapProvider(key));
    // A value that is being reloaded or that carries an error is not used, even if it is present;
    // such an entry goes through the future below. With a usable value this coroutine runs to its
    // end without suspending.
    if (cached && cached->hasValue() && !cached->isLoading() && !cached->hasError()) {
        // Already loaded (the documentation page or an earlier scan): answer at once, so
        // that the flags are known before the user can press Next.
        result = docScanResultFor(cached->value());
    } else {
        try {
            const DitaMap map = co_await container.future(manualMapProvider(key));
            result = docScanResultFor(map);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Logged before the token check, so a failure leaves a trace even if the wizard has been
    // closed. The log call touches no member.
    if (failure)
        AppLogger::warn(QStringLiteral("Vendor doc pre-scan failed: ") + provisionErrorText(failure));
    if (!token.isCurrent())
        co_return;
    // A failed scan also lands, with a default DocScanResult, and passes the same run and vendor
    // checks as a successful one.
    landDocScan(vendor.name, runId, result.value_or(DocScanResult{}));
}

// Guards against late answers. If vendor A is chosen and then vendor B, the result for A arrives
// with a name that no longer matches and is dropped, so it cannot overwrite the flags of B. The
// same happens once the choice is no longer a manual one.
void NewProvisionNotifier::landDocScan(const QString &vendorName, const std::optional<QString> &runId,
                                       DocScanResult result)
{
    const NewProvisionState &s = state();
    if (s.provisionId() != runId)
        return; // another run started meanwhile
    const ManualPeripheryConfig *manual = s.peripheryConfig() ? s.peripheryConfig()->asManual() : nullptr;
    if (!manual || manual->vendor.name != vendorName)
        return; // another choice meanwhile
    setState(s.withDocStepAvailable(result.docStepAvailable).withDocsProductSplit(result.docsProductSplit));
}

void NewProvisionNotifier::markDocStepUnavailable()
{
    const NewProvisionState &s = state();
    // An unset flag does not compare equal to false, so an unknown state is still written. Only a
    // repeated call is skipped.
    if (s.docStepAvailable() == false)
        return;
    setState(s.withDocStepAvailable(false).withDocsProductSplit(false));
}

void NewProvisionNotifier::setExternalDocsAcknowledged(bool value)
{
    setState(state().withExternalDocsAcknowledged(value));
}

void NewProvisionNotifier::setAuthenticatedDevice(const DevDevice &device) { setState(state().withDevice(device)); }

void NewProvisionNotifier::markUploadComplete() { setState(state().withUploadCompleted(true)); }

QCoro::Task<> NewProvisionNotifier::uploadProvisionConfig()
{
    // Only locals are used after the wait: the wizard may be left (and this notifier
    // dropped) while the upload runs, and the upload and its report still finish.
    const int attempt = ++m_attempts;
    const NewProvisionState snapshot = state();
    ProviderContainer &container = ref().container();
    const ProvisionUploadOps ops = container.read(provisionUploadOpsProvider);
    const std::shared_ptr<DeviceRepository> repository = container.read(deviceRepositoryProvider);
    const std::shared_ptr<TelemetryApi> telemetry = container.read(telemetryApiProvider);
    const std::shared_ptr<SettingsStore> settings = container.read(settingsStoreProvider);
    // Read before the upload, because the report needs the setup flag as it was beforehand.
    const std::optional<bool> setupBefore = heldSetupFlag(container, snapshot.device());

    std::exception_ptr failure;
    try {
        co_await ops.uploadConfig(snapshot, repository);
    } catch (const DeviceAuthRequiredException &) {
        // Leaves before the report is built. The caller then either repeats the upload with a key
        // or calls reportUploadFailure, which keeps one try from being reported twice.
        throw; // the upload page asks for the key; reported only when none comes
    } catch (...) {
        failure = std::current_exception();
    }

    // Uses the snapshot and not the current state, so the report describes what was uploaded even
    // if a choice changed during the wait.
    ProvisionReportRequest report{.state = snapshot,
                                  .telemetryApi = telemetry,
                                  .settingsStore = settings,
                                  .attempt = attempt,
                                  .outcome = failure ? QStringLiteral("upload_failed") : QStringLiteral("success"),
                                  .preSetupCompleted = setupBefore,
                                  .error = std::nullopt,
                                  .failure = std::nullopt};
    if (failure) {
        report.error = provisionErrorText(failure);
        report.failure = DeviceFailure::from(failure);
    }
    // Not awaited: the upload's result never waits for its report.
    [[maybe_unused]] QCoro::Task<> started = ops.reportProvision(std::move(report));
    // Thrown again only after the report has been started, so that the caller sees the failure and
    // the report still goes out.
    if (failure)
        std::rethrow_exception(failure);
}

// Closes a try that uploadProvisionConfig left unreported because the device asked for a key. It
// uses m_attempts without raising it, so the report carries the number of that try. Unlike after
// an upload, the report is awaited here.
QCoro::Task<> NewProvisionNotifier::reportUploadFailure()
{
    ProviderContainer &container = ref().container();
    const ProvisionUploadOps ops = container.read(provisionUploadOpsProvider);
    const NewProvisionState snapshot = state();
    ProvisionReportRequest report{.state = snapshot,
                                  .telemetryApi = container.read(telemetryApiProvider),
                                  .settingsStore = container.read(settingsStoreProvider),
                                  .attempt = m_attempts,
                                  .outcome = QStringLiteral("upload_failed"),
                                  .preSetupCompleted = heldSetupFlag(container, snapshot.device()),
                                  .error = QStringLiteral("Devicekey required but not provided"),
                                  .failure = DeviceFailure{.kind = DeviceFailureKind::authRequired,
                                                           .statusCode = std::nullopt,
                                                           .osError = std::nullopt}};
    co_await ops.reportProvision(std::move(report));
}

// ------------------------------------------------------------------ mode choices

void NewProvisionNotifier::updateMode(const std::function<void(ModeConfig &)> &change)
{
    // A setter may run before a mode has been selected; it then starts from a default ModeConfig.
    const NewProvisionState &s = state();
    ModeConfig mode = s.modeConfig().value_or(ModeConfig{});
    change(mode);
    setState(s.withModeConfig(mode));
}

void NewProvisionNotifier::selectLanguage(DeviceLanguage language)
{
    setState(state().withLanguageConfig(LanguageConfig{language}));
}

void NewProvisionNotifier::selectCompatibilityMode(CompatibilityMode mode)
{
    setState(state().withCompatibilityModeConfig(CompatibilityModeConfig{mode}));
}

// Fills only those values of the chosen mode that are still empty, so numbers already entered
// survive switching between modes. For mode3 on a brenvo9s an empty tolerance becomes 150 and an
// empty relay load 9000, while a tolerance of 80 stays 80.
void NewProvisionNotifier::selectMode(MainMode mode)
{
    const bool brenvo9s = state().deviceType() == DeviceType::brenvo9s;
    updateMode([&](ModeConfig &m) {
        m.selectedMode = mode;
        const auto fill = [](std::optional<qint64> &field, qint64 value) {
            if (!field)
                field = value;
        };
        switch (mode) {
        case MainMode::mode1:
            fill(m.auxRelayMinPower, 1);
            break;
        case MainMode::mode3:
            fill(m.controlTolerance, brenvo9s ? 150 : 50);
            fill(m.m3RelayLoad, brenvo9s ? 9000 : 3000);
            break;
        case MainMode::mode4:
            fill(m.schaltLev, 500);
            fill(m.schaltMde, 1);
            fill(m.schaltT1, 15);
            fill(m.schaltT2, 30);
            fill(m.schaltT3, 30);
            break;
        default:
            break;
        }
    });
}

void NewProvisionNotifier::setAuxRelayEnabled(bool enabled)
{
    updateMode([&](ModeConfig &m) { m.auxRelayEnabled = enabled; });
}
// An empty value clears the field; selecting mode1 again would then put the default of 1 back.
void NewProvisionNotifier::setAuxRelayMinPower(std::optional<qint64> watts)
{
    updateMode([&](ModeConfig &m) { m.auxRelayMinPower = watts; });
}
void NewProvisionNotifier::setControlTolerance(std::optional<qint64> watts)
{
    updateMode([&](ModeConfig &m) { m.controlTolerance = watts; });
}
void NewProvisionNotifier::setM3RelayMode(std::optional<qint64> mode)
{
    updateMode([&](ModeConfig &m) { m.m3RelayMode = mode; });
}
void NewProvisionNotifier::setM3RelayLoad(std::optional<qint64> watts)
{
    updateMode([&](ModeConfig &m) { m.m3RelayLoad = watts; });
}
void NewProvisionNotifier::setM3RelayMeterId(std::optional<qint64> serial)
{
    updateMode([&](ModeConfig &m) { m.m3RelayMeterId = serial; });
}
void NewProvisionNotifier::setSchaltLev(std::optional<qint64> watts)
{
    updateMode([&](ModeConfig &m) { m.schaltLev = watts; });
}
void NewProvisionNotifier::setSchaltRegulateOnRelay(bool regulate)
{
    // Stored as a number: true becomes 1, which is also what selectMode fills in for mode4.
    updateMode([&](ModeConfig &m) { m.schaltMde = regulate ? 1 : 0; });
}
void NewProvisionNotifier::setSchaltT1(std::optional<qint64> minutes)
{
    updateMode([&](ModeConfig &m) { m.schaltT1 = minutes; });
}
void NewProvisionNotifier::setSchaltT2(std::optional<qint64> minutes)
{
    updateMode([&](ModeConfig &m) { m.schaltT2 = minutes; });
}
void NewProvisionNotifier::setSchaltT3(std::optional<qint64> minutes)
{
    updateMode([&](ModeConfig &m) { m.schaltT3 = minutes; });
}

// ------------------------------------------------------------------ network choices

void NewProvisionNotifier::updateNetwork(const std::function<void(NetworkConfig &)> &change)
{
    const NewProvisionState &s = state();
    NetworkConfig network = s.networkConfig().value_or(NetworkConfig{});
    change(network);
    setState(s.withNetworkConfig(network));
}

void NewProvisionNotifier::setNetworkMode(NetworkMode mode)
{
    // Only the mode changes. Wi-Fi credentials entered earlier stay in the configuration and are
    // there again if the user switches back.
    updateNetwork([&](NetworkConfig &n) { n.mode = mode; });
}

void NewProvisionNotifier::setWifiCredentials(const QString &ssid, const QString &password)
{
    updateNetwork([&](NetworkConfig &n) {
        n.wifiSsid = ssid;
        n.wifiPassword = password;
    });
}

void NewProvisionNotifier::setReconnectedDevice(const DevDevice &device)
{
    const NewProvisionState &s = state();
    // The previous key belongs to the previous device: another device (a typed address
    // may reach any of them) gets none, and the upload asks for its own.
    const bool sameDevice = s.device() && s.device()->sn() == device.sn();
    const std::optional<QString> previousKey = sameDevice ? s.device()->password() : std::nullopt;
    // withPassword also replaces a key that the passed device carries itself, and with an empty
    // one if the serial numbers differ.
    setState(s.withDevice(device.withPassword(previousKey)).withNetworkHandoverComplete(true));
}

// ------------------------------------------------------------------ periphery choices

void NewProvisionNotifier::updateManual(const std::function<void(ManualPeripheryConfig &)> &change)
{
    // Does nothing unless a manual periphery is currently chosen, so the result of a connection
    // test that arrives after a change to another kind is ignored. The change works on a copy,
    // because current points into the state that setState replaces.
    const NewProvisionState &s = state();
    const ManualPeripheryConfig *current = s.peripheryConfig() ? s.peripheryConfig()->asManual() : nullptr;
    if (!current)
        return;
    ManualPeripheryConfig manual = *current;
    change(manual);
    setState(s.withPeripheryConfig(PeripheryConfig(std::move(manual))));
}

void NewProvisionNotifier::updateAdvanced(const std::function<void(AdvancedModbusConfig &)> &change)
{
    // The counterpart of updateManual for the hand-entered description: without one, the change is
    // not called and no state is set.
    const NewProvisionState &s = state();
    const AdvancedPeripheryConfig *current = s.peripheryConfig() ? s.peripheryConfig()->asAdvanced() : nullptr;
    if (!current)
        return;
    AdvancedModbusConfig config = current->config;
    change(config);
    setState(s.withPeripheryConfig(PeripheryConfig(AdvancedPeripheryConfig{std::move(config)})));
}

void NewProvisionNotifier::selectPeriphery(const NetworkDevice &device)
{
    setState(state().withPeripheryConfig(PeripheryConfig(AutoPeripheryConfig{device})));
}

void NewProvisionNotifier::selectManualVendor(const Vendor &vendor)
{
    // The new vendor must be in the state before the scan starts. A cached manual map is answered
    // within the call below, and landDocScan would drop that answer if the state still named the
    // previous vendor. The unset flags mean "not known yet" until the result lands.
    setState(state()
                 .withPeripheryConfig(PeripheryConfig::manualVendor(vendor))
                 .withPeripheryVendor(vendor)
                 .withDocStepAvailable(std::nullopt)
                 .withDocsProductSplit(std::nullopt)
                 .withExternalDocsAcknowledged(false));

    auto scan = std::make_shared<PendingDocScan>();
    m_pendingScan = scan;
    // The scan runs on its own; the pending entry learns when it has completed (also
    // when this notifier is gone by then).
    const auto track = [](QCoro::Task<> task, std::shared_ptr<PendingDocScan> pending) -> QCoro::Task<> {
        // The task and the entry are parameters because the coroutine frame keeps its own
        // parameters, while captures would end with the lambda object. All exceptions are
        // swallowed here so that finish is reached in any case; otherwise waiters would be
        // released only by their timer.
        try {
            co_await std::move(task);
        } catch (...) {
        }
        pending->finish();
    };
    // QCoro tasks start at once and continue after their Task object is dropped, so nothing has to
    // hold this one. With a cached map the scan is already marked done when this method returns.
    [[maybe_unused]] QCoro::Task<> started = track(scanVendorDocs(vendor), scan);
}

void NewProvisionNotifier::selectManualProduct(const Product &product)
{
    updateManual([&](ManualPeripheryConfig &m) { m.product = product; });
}

void NewProvisionNotifier::selectAdvancedPeripherySetup()
{
    setState(state().withPeripheryConfig(PeripheryConfig(AdvancedPeripheryConfig{AdvancedModbusConfig{}})));
}

// Differs from updateAdvanced in that it makes the description the current choice even if another
// kind of periphery was held before. The probe flags are taken over as they are in config.
void NewProvisionNotifier::updateAdvancedConfig(const AdvancedModbusConfig &config)
{
    setState(state().withPeripheryConfig(PeripheryConfig(AdvancedPeripheryConfig{config})));
}

void NewProvisionNotifier::setManualIp(const QString &ip)
{
    // Builds a new probe holding nothing but the address, because an earlier reading, error or
    // forced mark belongs to the previous address.
    updateManual([&](ManualPeripheryConfig &m) { m.probe = IpProbe{.ip = ip}; });
}

void NewProvisionNotifier::setManualIpForced(bool forced)
{
    updateManual([&](ManualPeripheryConfig &m) { m.probe.forced = forced; });
}

void NewProvisionNotifier::setManualModbusOverrides(qint64 port, qint64 unitId)
{
    const NewProvisionState &s = state();
    const ManualPeripheryConfig *manual = s.peripheryConfig() ? s.peripheryConfig()->asManual() : nullptr;
    // The change below dereferences the product and its Modbus TCP form without further checks and
    // relies on this guard.
    if (!manual || !manual->product || !manual->product->asModbusTcp())
        return;
    updateManual([&](ManualPeripheryConfig &m) {
        ModbusConfig config = m.product->asModbusTcp()->modbusConfig;
        config.port = int(port);
        config.unitId = int(unitId);
        m.product = m.product->withModbusConfig(config);
        // An earlier test used the old port and unit id, so its outcome is discarded and only the
        // address is kept.
        m.probe = IpProbe{.ip = m.probe.ip};
    });
}

void NewProvisionNotifier::setManualRtuUnitId(qint64 unitId)
{
    const NewProvisionState &s = state();
    const ManualPeripheryConfig *manual = s.peripheryConfig() ? s.peripheryConfig()->asManual() : nullptr;
    // As with the TCP overrides, this guard is what makes the dereferences in the change valid.
    if (!manual || !manual->product || !manual->product->asModbusRtu())
        return;
    updateManual([&](ManualPeripheryConfig &m) {
        ModbusRtuConfig config = m.product->asModbusRtu()->modbusRtuConfig;
        config.unitId = int(unitId);
        m.product = m.product->withModbusRtuConfig(config);
    });
}

void NewProvisionNotifier::markManualIpVerified(double watts)
{
    updateManual([&](ManualPeripheryConfig &m) {
        // A reading makes going on by force pointless, so the forced mark is cleared along with
        // any old error.
        m.probe = IpProbe{.ip = m.probe.ip, .verified = true, .forced = false, .readValue = watts, .error = std::nullopt};
    });
}

// Also clears the forced mark: after each failed test recorded here, the user has to decide again
// whether to go on.
void NewProvisionNotifier::markManualIpUnverified(std::optional<QString> error)
{
    updateManual([&](ManualPeripheryConfig &m) {
        m.probe = IpProbe{.ip = m.probe.ip, .verified = false, .forced = false, .readValue = std::nullopt, .error = error};
    });
}

void NewProvisionNotifier::markAdvancedProbeVerified()
{
    updateAdvanced([](AdvancedModbusConfig &c) {
        c.probeVerified = true;
        c.probeForced = false;
    });
}

void NewProvisionNotifier::markAdvancedProbeUnverified()
{
    updateAdvanced([](AdvancedModbusConfig &c) {
        c.probeVerified = false;
        c.probeForced = false;
    });
}

void NewProvisionNotifier::setAdvancedProbeForced(bool forced)
{
    updateAdvanced([&](AdvancedModbusConfig &c) { c.probeForced = forced; });
}

// Records a test result like the two mark methods but leaves the forced mark as it was. Success
// depends on a value being present, not on its size, so a reading of 0.0 W counts as verified. An
// error passed together with a value is dropped.
void NewProvisionNotifier::setManualIpOutcome(std::optional<double> watts, std::optional<QString> error)
{
    updateManual([&](ManualPeripheryConfig &m) {
        m.probe = IpProbe{.ip = m.probe.ip, .verified = watts.has_value(), .forced = m.probe.forced,
                          .readValue = watts, .error = watts ? std::nullopt : std::move(error)};
    });
}

void NewProvisionNotifier::setAdvancedProbeVerified(bool verified)
{
    // Keeps probeForced, whereas markAdvancedProbeVerified and markAdvancedProbeUnverified clear
    // it.
    updateAdvanced([&](AdvancedModbusConfig &c) { c.probeVerified = verified; });
}

// ------------------------------------------------------------------ cloud

void NewProvisionNotifier::setCloudEnabled(bool enabled) { setState(state().withCloudConfig(CloudConfig{enabled})); }

} // namespace ondrel
