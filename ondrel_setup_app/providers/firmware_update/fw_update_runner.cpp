#include "ondrel_setup_app/providers/firmware_update/fw_update_runner.h"

#include "ondrel_capabilities/device_type.h"
#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QPointer>
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_device_api/repository/device_certificate_changed_exception.h"
#include "ondrel_device_api/repository/device_repository.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"

namespace ondrel {

namespace {

/// A failure of the run itself; its text form is "Exception: " and the message.
class FwUpdateFailure : public Exception {
public:
    using Exception::Exception;
};

/// The runner's entry went away or was rebuilt: the run ends without a word.
struct RunAbandoned {};

std::optional<QString> valueText(const Json &reading, const QString &key)
{
    const auto it = reading.find(toStd(key));
    if (it == reading.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return fromStd(it->get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(*it));
}

/// Both texts have digits and these are equal.
bool sameDigits(const std::optional<QString> &a, const QString &b)
{
    if (!a)
        return false;
    const std::optional<qint64> x = fwVersionDigits(*a);
    const std::optional<qint64> y = fwVersionDigits(b);
    return x && y && *x == *y;
}

std::optional<int> optState(const Json &reading, const QString &key)
{
    const std::optional<qint64> v = json::optInt(reading, toStd(key).c_str());
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

/// The device refused the run's key (401/403) at a set-up write.
class FwKeyRefused : public FwUpdateFailure {
public:
    using FwUpdateFailure::FwUpdateFailure;
};

QString failureText(const std::exception &e)
{
    if (auto *own = dynamic_cast<const FwUpdateFailure *>(&e))
        return QStringLiteral("Exception: ") + own->message();
    if (auto *http = dynamic_cast<const HttpException *>(&e))
        return http->toString();
    return describeFailure(e);
}

} // namespace

QString fwUpdateStageName(FwUpdateStage stage)
{
    static const char *const names[] = {"idle",      "checking",  "downloading", "installing",
                                        "rebooting", "verifying", "success",     "failure"};
    return QString::fromLatin1(names[int(stage)]);
}

bool isRestingStage(FwUpdateStage stage)
{
    return stage == FwUpdateStage::idle || stage == FwUpdateStage::success || stage == FwUpdateStage::failure;
}

QString FwUpdateProgress::toString() const
{
    return QStringLiteral("FwUpdateProgress(stage: %1, part: %2, percent: %3, error: %4, stalled: %5)")
        .arg(fwUpdateStageName(stage), part ? part->toString() : QStringLiteral("null"),
             percent ? QString::number(*percent) : QStringLiteral("null"), error.value_or(QStringLiteral("null")),
             stalled ? QStringLiteral("true") : QStringLiteral("false"));
}

bool FwStallWatch::note(std::optional<int> percent)
{
    if (!percent)
        return false;
    const qint64 now = m_clock->nowMs();
    if (!m_lastPercent || *m_lastPercent != *percent) {
        m_lastPercent = percent;
        m_sinceMs = now;
        return false;
    }
    return now - m_sinceMs >= m_stallAfter.count();
}

std::optional<int> fwPercentFrom(const Json &reading, qint64 &maxFilesLeft)
{
    const std::optional<qint64> left = json::optInt(reading, "upd_files_left");
    if (left && (*left > 0 || maxFilesLeft > 0)) {
        if (*left > maxFilesLeft)
            maxFilesLeft = *left;
        return int((maxFilesLeft - *left) * 100 / maxFilesLeft);
    }
    const std::optional<qint64> percent = json::optInt(reading, "upd_percentage");
    return percent ? std::optional<int>(int(*percent)) : std::nullopt;
}

// ---------------------------------------------------------------- the runner

size_t qHash(const FwRunnerKey &key, size_t seed) noexcept
{
    return key.device.sn().isEmpty() ? qHash(key.device, seed) : qHash(key.device.sn(), seed);
}

struct FwUpdateRunner::Run {
    BuildToken token;
    FwPartStatus part;
    std::shared_ptr<DeviceRepository> repository;
    FwUpdateTiming timing;
    TimerSource *timers;
    /// The device the requests go to (with the key given after a changed certificate).
    DevDevice device;
    /// Where a changed certificate is asked about; none: a changed certificate fails the run.
    std::optional<DeviceAuthServices> auth;
    /// No request of the run has been answered yet: what its first request meets, it meets
    /// in what the user just did (started the update).
    bool firstContact = true;
    /// The last reading failed for want of a key (withdrawn, none given since): the run's
    /// failure when a deadline passes so.
    std::exception_ptr keyMissing;
    Clock &clock() const { return *timing.clock; }
    qint64 deadlineIn(std::chrono::milliseconds d) const { return clock().nowMs() + d.count(); }
    bool before(qint64 deadline) const { return clock().nowMs() < deadline; }
};

FwUpdateRunner::~FwUpdateRunner()
{
    holdWakeLock(false);
}

FwUpdateProgress FwUpdateRunner::build()
{
    m_wakeHolds = ref().read(fwUpdateWakeHoldsProvider);
    m_failedForWantOfKey = false;
    try {
        // A key given anywhere answers a failure for want of it.
        const std::shared_ptr<DeviceAccessBook> book = ref().read(deviceAccessProvider);
        // (Also when a question ends: the key given in it is stored before it closes.)
        const auto keyed = [this](const QString &serial) {
            if (serial == m_device.sn() && m_failedForWantOfKey) {
                [[maybe_unused]] QCoro::Task<> started = dropKeyFailureOnceKeyed();
            }
        };
        QObject::connect(book.get(), &DeviceAccessBook::changed, this, keyed);
        QObject::connect(book.get(), &DeviceAccessBook::askingChanged, this, keyed);
    } catch (const StateError &) {
        // A container without the device services: no key to wait for.
    }
    // A run of an earlier build can no longer publish: its hold goes with it.
    ref().onDispose([this] { holdWakeLock(false); });
    return FwUpdateProgress{};
}

void FwUpdateRunner::holdWakeLock(bool hold)
{
    if (hold == m_holdsWake || !m_wakeHolds)
        return;
    m_holdsWake = hold;
    if (hold)
        m_wakeHolds->acquire();
    else
        m_wakeHolds->release();
}

void FwUpdateRunner::reset()
{
    if (hasState() && state().isBusy())
        return;
    m_failedForWantOfKey = false;
    setState(FwUpdateProgress{});
}

QCoro::Task<> FwUpdateRunner::dropKeyFailureOnceKeyed()
{
    QPointer<FwUpdateRunner> self(this);
    const BuildToken token = ref().token();
    const std::shared_ptr<DevicePasswordCache> cache = ref().read(devicePasswordCacheProvider);
    const QString serial = m_device.sn();
    const std::optional<QString> stored = co_await cache->read(serial);
    if (!self || !token.isCurrent() || !m_failedForWantOfKey || !hasState() ||
        state().stage != FwUpdateStage::failure)
        co_return;
    const DeviceAccess &access = cache->access().of(serial);
    if (access.certificateInQuestion() || access.standingOf(stored) != KeyStanding::usable)
        co_return;
    reset();
}

void FwUpdateRunner::publish(Run &run, FwUpdateStage stage, std::optional<int> percent, std::optional<QString> error,
                             bool stalled)
{
    if (!run.token.isCurrent())
        throw RunAbandoned{};
    setState(FwUpdateProgress{stage, run.part, percent, std::move(error), stalled});
    holdWakeLock(!isRestingStage(stage));
}

QCoro::Task<> FwUpdateRunner::start(FwPartStatus part, std::optional<DevDevice> with)
{
    if (!hasState() || state().isBusy())
        co_return;
    DevDevice device = with && with->sn() == m_device.sn() ? *with : m_device;
    co_await run(std::move(part), std::move(device));
}

QCoro::Task<> FwUpdateRunner::run(FwPartStatus part, DevDevice device)
{
    m_failedForWantOfKey = false;
    Run run{ref().token(), part, nullptr, {}, &ref().container().timers(), std::move(device), std::nullopt};
    const QString kind = valueName(part.spec().kind());
    try {
        try {
            run.auth = DeviceAuthServices::of(ref().container());
        } catch (const StateError &e) {
            AppLogger::warn(QStringLiteral("Firmware update: changed certificates cannot be asked about: ") +
                            e.message());
        }
        run.repository = ref().read(deviceRepositoryProvider);
        run.timing = ref().read(fwUpdateTimingProvider);
        m_maxFilesLeft = 0;
        publish(run, FwUpdateStage::checking);
        co_await checkFwVersion(run);
        if (part.spec().setupKey())
            co_await updateOneShot(run);
        else
            co_await updateController(run);
        publish(run, FwUpdateStage::success);
        // The part list (and the device screen's firmware row) show the new version, also
        // where they read with the key the run went on with.
        ref().container().invalidate(fwUpdateStatusProvider(m_device));
        if (run.device != m_device)
            ref().container().invalidate(fwUpdateStatusProvider(run.device));
    } catch (const RunAbandoned &) {
        co_return;
    } catch (const std::exception &e) {
        if (!run.token.isCurrent())
            co_return;
        m_failedForWantOfKey =
            dynamic_cast<const FwKeyRefused *>(&e) || dynamic_cast<const DeviceAuthRequiredException *>(&e);
        const QString text = failureText(e);
        AppLogger::warn(QStringLiteral("Firmware update (") + kind + QStringLiteral(") failed: ") + text);
        try {
            publish(run, FwUpdateStage::failure, std::nullopt, text);
        } catch (const RunAbandoned &) {
            co_return;
        }
        if (m_failedForWantOfKey) {
            // A key may have been given while the run failed.
            [[maybe_unused]] QCoro::Task<> started = dropKeyFailureOnceKeyed();
        }
    } catch (...) {
        if (!run.token.isCurrent())
            co_return;
        AppLogger::error(QStringLiteral("Firmware update (") + kind + QStringLiteral(") failed unexpectedly"));
        try {
            publish(run, FwUpdateStage::failure, std::nullopt, QStringLiteral("Unknown error"));
        } catch (const RunAbandoned &) {
        }
    }
}

QCoro::Task<> FwUpdateRunner::pause(Run &run)
{
    co_await run.timers->sleep(run.timing.pollInterval);
    if (!run.token.isCurrent())
        throw RunAbandoned{};
}

QCoro::Task<bool> FwUpdateRunner::trustedAfterChange(Run &run, std::optional<DeviceCertificateMismatch> met)
{
    if (!run.auth)
        co_return false;
    // Met by the update the user just started, the change is asked about even where the user
    // declined it before, and a withdrawn key is asked for; met later in the run, it is met
    // in the background: a change the user declined elsewhere is not asked about again, and
    // only a key given meanwhile elsewhere is taken up.
    const ChangeMetIn metIn = run.firstContact ? ChangeMetIn::userAct : ChangeMetIn::background;
    const std::optional<DevDevice> device = co_await askForAccess(*run.auth, run.device, met, {}, metIn);
    if (!run.token.isCurrent())
        throw RunAbandoned{};
    if (!device)
        co_return false;
    run.device = *device;
    co_return true;
}

bool FwUpdateRunner::trustedWithoutKey(const Run &run) const
{
    if (!run.auth || !run.auth->access)
        return false;
    const DeviceAccess &access = run.auth->access->of(run.device.sn());
    return !access.change() && access.standingOf(run.device.password()) != KeyStanding::usable;
}

void FwUpdateRunner::failForWantOfKey(Run &run)
{
    if (run.keyMissing)
        std::rethrow_exception(run.keyMissing);
}

QCoro::Task<std::optional<Json>> FwUpdateRunner::tryData(Run &run)
{
    std::optional<Json> reading;
    bool keyTakenUp = false;
    for (;;) {
        std::exception_ptr changed;
        std::optional<DeviceCertificateMismatch> met;
        std::exception_ptr keyNeeded;
        try {
            const HttpResponse response = co_await run.repository->readData(run.device);
            if (response.isJson() && response.json().is_object())
                reading = response.json();
        } catch (const DeviceCertificateChangedException &e) {
            // A device that restarted with another certificate: asked about where it is met.
            changed = std::current_exception();
            met = e.mismatch();
        } catch (const DeviceAuthRequiredException &) {
            // The run's key was withdrawn (a new certificate trusted without the key): nothing
            // was sent.
            keyNeeded = std::current_exception();
        } catch (...) {
            // A device that restarts answers nothing for a while: no reading.
        }
        if (!run.token.isCurrent())
            throw RunAbandoned{};
        run.keyMissing = nullptr;
        if (keyNeeded) {
            // The device goes on with its step meanwhile: the run reads again with a key given
            // since (where the user was asked, e.g. the page beneath), and until one is given
            // it reads nothing, up to the step's deadline.
            if (!keyTakenUp && co_await trustedAfterChange(run, std::nullopt)) {
                keyTakenUp = true; // read again with it, once
                continue;
            }
            run.keyMissing = keyNeeded;
            break;
        }
        if (!met)
            break;
        if (!co_await trustedAfterChange(run, *met)) {
            if (!trustedWithoutKey(run))
                std::rethrow_exception(changed); // not trusted: the run ends with why
            // Trusted with the key prompt declined: as a key withdrawn while the run waits.
            run.keyMissing = std::make_exception_ptr(DeviceAuthRequiredException(run.device));
            break;
        }
    }
    co_return reading;
}

QCoro::Task<> FwUpdateRunner::trigger(Run &run, QString key, qint64 keyDeadline)
{
    // Sent again after an answer (the key given then) or, lacking the key, after a pause.
    for (;;) {
        std::optional<int> refusedStatus;
        std::exception_ptr changed;
        std::optional<DeviceCertificateMismatch> met;
        std::exception_ptr keyNeeded;
        try {
            const HttpResponse response = co_await run.repository->sendSetup(run.device, {{key, QStringLiteral("1")}});
            refusedStatus = response.status() == 200 ? std::nullopt : std::optional<int>(response.status());
        } catch (const DeviceCertificateChangedException &e) {
            // Nothing was sent: asked about first, then sent again with the key given then.
            changed = std::current_exception();
            met = e.mismatch();
        } catch (const DeviceAuthRequiredException &) {
            // The run's key was withdrawn (a new certificate trusted without the key): nothing
            // was sent. Asked for at the user's Update, else taken up where given meanwhile;
            // then sent with it.
            keyNeeded = std::current_exception();
        } catch (const HttpException &e) {
            if (e.type() == HttpFailureType::ConnectionTimeout)
                throw;
            const std::optional<int> status = e.status();
            // A missing or wrong device key is no dropped request: waiting out the
            // deadline would only end in a misleading message. At the user's Update the
            // key is asked for (the device's key changed); later in the run a key given
            // meanwhile elsewhere is taken up.
            if (status && (*status == 401 || *status == 403)) {
                refusedStatus = status;
                keyNeeded = std::current_exception();
            } else {
                if (!run.token.isCurrent())
                    throw RunAbandoned{};
                AppLogger::info(key + QStringLiteral(" request dropped (") + e.typeName() +
                                QStringLiteral(") — continuing"));
            }
        }
        if (!run.token.isCurrent())
            throw RunAbandoned{};
        if (met || keyNeeded) {
            if (!co_await trustedAfterChange(run, met)) {
                if (met && !trustedWithoutKey(run))
                    std::rethrow_exception(changed); // not trusted: the run ends with why
                // The key is lacking (withdrawn, refused, or the key prompt declined after
                // Trust). Where the user just started the update, the answer stands; later in
                // the run the step waits for a key given elsewhere meanwhile, up to its deadline.
                const std::exception_ptr lacking =
                    refusedStatus ? std::make_exception_ptr(FwKeyRefused(key + QStringLiteral(" returned status ") +
                                                                         QString::number(*refusedStatus)))
                    : keyNeeded   ? keyNeeded
                                  : std::make_exception_ptr(DeviceAuthRequiredException(run.device));
                if (run.firstContact || !run.before(keyDeadline))
                    std::rethrow_exception(lacking);
                co_await pause(run);
            }
            continue;
        }
        run.firstContact = false;
        if (refusedStatus)
            throw FwUpdateFailure(key + QStringLiteral(" returned status ") + QString::number(*refusedStatus));
        co_return;
    }
}

QCoro::Task<> FwUpdateRunner::checkFwVersion(Run &run)
{
    const FwPartSpec &spec = run.part.spec();
    co_await trigger(run, QStringLiteral("check_fwupd"), run.deadlineIn(run.timing.checkDeadline));
    const qint64 deadline = run.deadlineIn(run.timing.checkDeadline);
    bool offerConfirmed = false;
    while (run.before(deadline)) {
        const std::optional<Json> reading = co_await tryData(run);
        if (reading) {
            if (sameDigits(valueText(*reading, spec.dataKey() + QStringLiteral("latest")), run.part.offeredVersion()))
                offerConfirmed = true;
            if (offerConfirmed) {
                if (!spec.setupKey())
                    co_return;
                const std::optional<int> partState = optState(*reading, spec.updStateField());
                const int controllerState = optState(*reading, QStringLiteral("upd_state")).value_or(0);
                if ((!partState || *partState == 1) && controllerState <= 1)
                    co_return;
            }
        }
        co_await pause(run);
    }
    failForWantOfKey(run);
    if (offerConfirmed)
        throw FwUpdateFailure(QStringLiteral("device does not offer this part update (") + spec.updStateField()
                              + QStringLiteral(" != 1)"));
    throw FwUpdateFailure(QStringLiteral("device did not confirm the offered firmware version"));
}

QCoro::Task<> FwUpdateRunner::updateController(Run &run)
{
    const QString &dataKey = run.part.spec().dataKey();
    publish(run, FwUpdateStage::downloading);
    co_await trigger(run, QStringLiteral("firmware_download"), run.deadlineIn(run.timing.downloadDeadline));
    const qint64 deadline = run.deadlineIn(run.timing.downloadDeadline);
    FwStallWatch watch(run.timing.stallAfter, run.clock());
    for (;;) {
        if (!run.before(deadline)) {
            failForWantOfKey(run);
            throw FwUpdateFailure(QStringLiteral("firmware download timed out"));
        }
        co_await pause(run);
        const std::optional<Json> reading = co_await tryData(run);
        if (!reading)
            continue;
        const std::optional<int> percent = fwPercentFrom(*reading, m_maxFilesLeft);
        const std::optional<int> updState = optState(*reading, QStringLiteral("upd_state"));
        if (updState == 5)
            throw FwUpdateFailure(QStringLiteral("firmware download interrupted"));
        if (updState == 10)
            break;
        if (updState == 0 && sameDigits(valueText(*reading, dataKey), run.part.offeredVersion())) {
            publish(run, FwUpdateStage::success); // the firmware was already in place
            co_return;
        }
        publish(run, FwUpdateStage::downloading, percent, std::nullopt, watch.note(percent));
    }
    publish(run, FwUpdateStage::installing);
    co_await trigger(run, QStringLiteral("firmware_update"), run.deadlineIn(run.timing.versionDeadline));
    publish(run, FwUpdateStage::rebooting);
    co_await awaitVersion(run);
}

QCoro::Task<> FwUpdateRunner::awaitVersion(Run &run)
{
    const QString &dataKey = run.part.spec().dataKey();
    m_maxFilesLeft = 0;
    const qint64 deadline = run.deadlineIn(run.timing.versionDeadline);
    while (run.before(deadline)) {
        co_await pause(run);
        const std::optional<Json> reading = co_await tryData(run);
        if (!reading) {
            if (!run.keyMissing) // else the device is not heard for want of the key
                publish(run, FwUpdateStage::rebooting);
            continue;
        }
        if (sameDigits(valueText(*reading, dataKey), run.part.offeredVersion()))
            co_return;
        publish(run, FwUpdateStage::verifying, fwPercentFrom(*reading, m_maxFilesLeft));
    }
    failForWantOfKey(run);
    throw FwUpdateFailure(QStringLiteral("device did not report the new version in time"));
}

QCoro::Task<> FwUpdateRunner::updateOneShot(Run &run)
{
    const FwPartSpec &spec = run.part.spec();
    publish(run, FwUpdateStage::installing);
    co_await trigger(run, *spec.setupKey(), run.deadlineIn(run.timing.versionDeadline));
    const qint64 deadline = run.deadlineIn(run.timing.versionDeadline);
    while (run.before(deadline)) {
        co_await pause(run);
        const std::optional<Json> reading = co_await tryData(run);
        if (!reading) {
            if (!run.keyMissing) // else the device is not heard for want of the key
                publish(run, FwUpdateStage::rebooting);
            continue;
        }
        const std::optional<int> partState = optState(*reading, spec.updStateField());
        if (partState == 5)
            throw FwUpdateFailure(QStringLiteral("part firmware download interrupted"));
        if (partState == 99)
            throw FwUpdateFailure(QStringLiteral("part firmware flash write failed"));
        if (sameDigits(valueText(*reading, spec.dataKey()), run.part.offeredVersion()))
            co_return;
        FwUpdateStage stage = FwUpdateStage::verifying;
        if (partState == 1 || partState == 2 || partState == 10)
            stage = FwUpdateStage::installing;
        else if (partState == 3)
            stage = FwUpdateStage::downloading;
        publish(run, stage);
    }
    failForWantOfKey(run);
    throw FwUpdateFailure(QStringLiteral("device did not report the new version in time"));
}

// ---------------------------------------------------------------- providers

const Provider<std::shared_ptr<WakeLock>> screenWakeLockProvider{
    QStringLiteral("screenWakeLockProvider"), Lifetime::KeepAlive, [](Ref &) { return createPlatformWakeLock(); }};

const Provider<std::shared_ptr<WakeLockHolds>> fwUpdateWakeHoldsProvider{
    QStringLiteral("fwUpdateWakeHoldsProvider"), Lifetime::KeepAlive,
    [](Ref &ref) { return std::make_shared<WakeLockHolds>(ref.read(screenWakeLockProvider)); }};

const Provider<FwUpdateTiming> fwUpdateTimingProvider{QStringLiteral("fwUpdateTimingProvider"), Lifetime::KeepAlive,
                                                      [](Ref &) { return FwUpdateTiming{}; }};

const NotifierFamily<FwUpdateRunner, FwRunnerKey> fwUpdateRunnerProvider{
    QStringLiteral("fwUpdateRunnerProvider"), Lifetime::KeepAlive,
    [](const FwRunnerKey &key) { return std::make_unique<FwUpdateRunner>(key.device); }};

} // namespace ondrel
