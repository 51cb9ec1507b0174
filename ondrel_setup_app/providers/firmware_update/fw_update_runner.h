#pragma once
// The firmware update of one device part. The device downloads and flashes the firmware
// itself; the runner tells it which step to take through set-up keys and follows its
// progress in "/data.jsn", every 4 s, until the step's deadline. A request that meets a
// changed certificate of the device asks about it (askForAccess): after
// Trust and the key the run goes on, after Cancel it fails with why. A change the user
// declined where another caller asked is not asked about again: the run fails with why.
// A run whose key may not be sent (withdrawn: a new certificate trusted without the key;
// refused: the key changed on the device) sends nothing with it: its first request (the
// user's Update) asks for the key, also where the device answers it 401/403; later on
// (also after Trust with the key prompt declined where the run met the change) it goes on
// with a key given meanwhile anywhere, its readings and set-up writes waiting for one up to
// the step's deadline, and fails for want of the key when none came. A run that failed for
// want of the key goes back to idle once a key the device takes is given: nothing the key
// answered stays on the page.
//
// A run belongs to the device (its serial number), whatever key a page holds: every page of
// the device shows the same run, and no second run starts while one is busy.
//
//   FwUpdateRunner *runner = container.notifier(fwUpdateRunnerProvider(device));
//   runner->start(part, device);    // not awaited; ignored while a run is busy
//   Watch<FwUpdateProgress> w = container.watch(fwUpdateRunnerProvider(device), [..] { redraw(); });
//   runner->reset();                // after a success or failure line was closed
//
// One runner per device lives for the whole run of the app: leaving the screen never
// stops an update, and opening it again shows the same progress. While any device's
// update is busy the platform wake lock is held (counted over all devices).
//
// Tests drive the deadlines on a scaled clock: give the container a TimerSource that
// runs faster and override fwUpdateTimingProvider with a Clock that runs as fast.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/fw_parts.h"
#include "ondrel_core/platform/wake_lock.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/json.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

namespace ondrel {

class DeviceRepository;
struct DeviceCertificateMismatch;

/// The key of a device's runner: the device, told apart from others by its serial number
/// alone (its key, its address may change while a run goes on).
struct FwRunnerKey {
    FwRunnerKey(DevDevice d) : device(std::move(d)) {} // NOLINT: every device names its runner
    DevDevice device;
    friend bool operator==(const FwRunnerKey &a, const FwRunnerKey &b)
    {
        return a.device.sn() == b.device.sn() && (!a.device.sn().isEmpty() || a.device == b.device);
    }
    QString toString() const { return device.sn(); }
};
size_t qHash(const FwRunnerKey &key, size_t seed = 0) noexcept;

enum class FwUpdateStage { idle, checking, downloading, installing, rebooting, verifying, success, failure };

/// "idle", "checking", ...
QString fwUpdateStageName(FwUpdateStage stage);
/// idle, success and failure; the other stages are busy.
bool isRestingStage(FwUpdateStage stage);

/// The published state of a device's firmware update.
struct FwUpdateProgress {
    FwUpdateStage stage = FwUpdateStage::idle;
    /// The part being updated; none in the initial idle value.
    std::optional<FwPartStatus> part;
    /// Progress in percent, when known.
    std::optional<int> percent;
    /// Text form of the failure (stage failure only).
    std::optional<QString> error;
    /// The controller download has shown the same percent for the stall time.
    bool stalled = false;

    bool isBusy() const { return !isRestingStage(stage); }
    QString toString() const;
    friend bool operator==(const FwUpdateProgress &, const FwUpdateProgress &) = default;
};

/// Pauses and deadlines of a run, and the clock the deadlines are measured on.
struct FwUpdateTiming {
    std::chrono::milliseconds pollInterval{4000};
    std::chrono::milliseconds checkDeadline{120'000};
    std::chrono::milliseconds downloadDeadline{1'200'000};
    std::chrono::milliseconds versionDeadline{600'000};
    std::chrono::milliseconds stallAfter{180'000};
    Clock *clock = &Clock::system();
};

/// Tells when the download shows the same percent for too long.
class FwStallWatch {
public:
    FwStallWatch(std::chrono::milliseconds stallAfter, Clock &clock) : m_stallAfter(stallAfter), m_clock(&clock) {}
    /// Without a percent: false, nothing noted. A new percent is noted with the time
    /// (false); the same percent as before answers true once the stall time has passed.
    bool note(std::optional<int> percent);

private:
    std::chrono::milliseconds m_stallAfter;
    Clock *m_clock;
    std::optional<int> m_lastPercent;
    qint64 m_sinceMs = 0;
};

/// The percent of a reading: files left against the most seen in this phase when the
/// reading has "upd_files_left" (and that or the most is above 0), else
/// "upd_percentage", else none. Raises `maxFilesLeft`. Throws JsonTypeError for a
/// value that is not a number.
std::optional<int> fwPercentFrom(const Json &reading, qint64 &maxFilesLeft);

class FwUpdateRunner : public Notifier<FwUpdateProgress> {
    Q_OBJECT
public:
    explicit FwUpdateRunner(DevDevice device) : m_device(std::move(device)) {}
    ~FwUpdateRunner() override;

    const DevDevice &device() const { return m_device; }

    /// Runs the update of one part to its end (success or failure), with the key of `with`
    /// (none: the device the runner was made for); does nothing while a run is busy. Never
    /// fails; callers do not wait for it.
    QCoro::Task<> start(FwPartStatus part, std::optional<DevDevice> with = std::nullopt);
    /// Back to idle after a success or failure; ignored while a run is busy.
    void reset();

protected:
    FwUpdateProgress build() override;

private:
    struct Run;
    QCoro::Task<> run(FwPartStatus part, DevDevice device);
    /// After a failure for want of the key: back to idle once a key that may be sent is
    /// stored for the device.
    QCoro::Task<> dropKeyFailureOnceKeyed();
    QCoro::Task<> checkFwVersion(Run &run);
    QCoro::Task<> updateController(Run &run);
    QCoro::Task<> awaitVersion(Run &run);
    QCoro::Task<> updateOneShot(Run &run);
    /// Writes the set-up key. Where the run's key is lacking later in the run, waits for a
    /// key given elsewhere until `keyDeadline` (the run's clock, ms).
    QCoro::Task<> trigger(Run &run, QString key, qint64 keyDeadline);
    QCoro::Task<std::optional<Json>> tryData(Run &run);
    /// A request met a changed certificate (`met`) or the run's withdrawn key (none): asks
    /// about it (or for the key); true when the run has a key to go on with.
    QCoro::Task<bool> trustedAfterChange(Run &run, std::optional<DeviceCertificateMismatch> met);
    /// The change was trusted, the key prompt declined (none given since).
    bool trustedWithoutKey(const Run &run) const;
    /// At a deadline: fails for want of the key when the last reading lacked it.
    void failForWantOfKey(Run &run);
    QCoro::Task<> pause(Run &run);
    void publish(Run &run, FwUpdateStage stage, std::optional<int> percent = std::nullopt,
                 std::optional<QString> error = std::nullopt, bool stalled = false);
    void holdWakeLock(bool hold);

    DevDevice m_device;
    /// The last run failed for want of the key.
    bool m_failedForWantOfKey = false;
    qint64 m_maxFilesLeft = 0;
    std::shared_ptr<WakeLockHolds> m_wakeHolds;
    bool m_holdsWake = false;
};

/// Keep-alive: the platform's wake lock (tests override it with a counting fake).
extern const Provider<std::shared_ptr<WakeLock>> screenWakeLockProvider;
/// Keep-alive: the holds of every device's runner on the wake lock.
extern const Provider<std::shared_ptr<WakeLockHolds>> fwUpdateWakeHoldsProvider;
/// Keep-alive: pauses, deadlines and clock of the runs.
extern const Provider<FwUpdateTiming> fwUpdateTimingProvider;
/// Keep-alive family per device (its serial number): the runner of that device.
extern const NotifierFamily<FwUpdateRunner, FwRunnerKey> fwUpdateRunnerProvider;

} // namespace ondrel
