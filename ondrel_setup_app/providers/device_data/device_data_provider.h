#pragma once
// The live data of one device: a poll of its "/data.jsn" every 5 s, shared by every
// view of the same device, and the status derived from it.
//
//   // A view watches the status (or the raw reading state):
//   m_status = container.watch(deviceStatusProvider(device), [this] { update(); });
//   m_status.value().when([](const DeviceStatus &s) {...}, [](const AsyncError &e) {...}, [] {...});
//
//   // Pull-to-refresh (a failure reaches the caller), and the status card's Retry:
//   co_await container.notifier(deviceDataProvider(device))->manualRefresh();
//   container.invalidate(deviceDataProvider(device));
//
//   // Another view of the same data (e.g. the energy flow):
//   AsyncValue<Flow> v = deviceView<Flow>(ref.watch(deviceDataProvider(d)), &Flow::fromJson);
//
// The poll tolerates single failures: a device turns offline at the second failed poll
// in a row and online again at the second good one (or at once with a good manual
// refresh or a good first read of a rebuild). While nobody watches, ticks do nothing;
// 120 s after the last watcher left the entry is dropped unless a watcher came back.
// While the user is asked about the device's changed certificate (the registry's
// isAsking), ticks do nothing either.
// Entries are keyed by the whole DevDevice value.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/device_status.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_device_api/repository/device_repository.h"
#include "ondrel_setup_app/providers/device_data/device_reading.h"

#include <chrono>
#include <functional>
#include <memory>

namespace ondrel {

/// The intervals of the data poll; tests override deviceDataTimingProvider.
struct DeviceDataTiming {
    std::chrono::milliseconds pollInterval{5000};
    std::chrono::milliseconds releaseDelay{120000};
};

/// Keep-alive: the poll's intervals (the defaults above unless overridden).
extern const Provider<DeviceDataTiming> deviceDataTimingProvider;

/// The retry rule of a failing first read: 400 ms while fewer than 2 retries were made,
/// none from then on (three attempts in all).
std::optional<std::chrono::milliseconds> retryFirstRead(int retryCount, const AsyncError &error);

/// The poller behind one deviceDataProvider entry.
class DeviceDataNotifier : public AsyncNotifier<DeviceReading> {
public:
    explicit DeviceDataNotifier(DevDevice device);
    ~DeviceDataNotifier() override;

    /// Reads "/data.jsn" at once; completes when the new reading is in place. A failure
    /// is raised to the caller and leaves state, counters and flags as they were. On
    /// success the device is online with the new data.
    QCoro::Task<> manualRefresh();

    const DevDevice &device() const { return m_device; }
    /// Failed polls in a row.
    int failures() const { return m_failures; }
    /// Successful polls in a row.
    int successes() const { return m_successes; }
    bool isOffline() const { return m_offline; }
    /// No watcher: ticks do nothing.
    bool isPaused() const { return m_paused; }

protected:
    QCoro::Task<DeviceReading> build() override;

private:
    QCoro::Task<> poll(DevDevice device);
    void applyPollSuccess(Json data);
    void applyPollFailure(const AsyncError &failure);

    const DevDevice m_device;
    int m_failures = 0;
    int m_successes = 0;
    bool m_offline = false;
    bool m_paused = false;
    TimerHandle m_pollTimer;
    TimerHandle m_releaseTimer;
    KeepAliveLink m_link;
};

/// Auto-dispose family of pollers, one per device value.
extern const NotifierFamily<DeviceDataNotifier, DevDevice> deviceDataProvider;

/// One reading of "/data.jsn" through the repository: the decoded JSON object. Any
/// other body fails with FormatException "data.jsn did not return a JSON object";
/// failures of the repository pass unchanged.
QCoro::Task<Json> readDeviceDataDocument(std::shared_ptr<DeviceRepository> repository, DevDevice device);

/// A view of a device's reading state: parse(data) for a reading without error; the
/// reading's failure for an offline reading; the state's failure for an error without a
/// reading; loading otherwise. A parse failure makes only the view an error. A failure
/// from a reading kept while the entry reads again is marked as reloading.
template <class V>
AsyncValue<V> deviceView(const AsyncValue<DeviceReading> &state, const std::function<V(const Json &)> &parse)
{
    return state.when(
        [&](const DeviceReading &reading) -> AsyncValue<V> {
            // A reading kept while the entry reads again: its failure stays, marked as
            // reloading.
            auto failed = [&state](AsyncError error) {
                AsyncValue<V> v = AsyncValue<V>::fromError(std::move(error));
                return state.isLoading() ? v.asReloadingError() : v;
            };
            if (reading.error())
                return failed(*reading.error());
            try {
                return AsyncValue<V>::fromData(parse(reading.data()));
            } catch (...) {
                return failed(AsyncError::fromCurrentException());
            }
        },
        [](const AsyncError &error) { return AsyncValue<V>::fromError(error); },
        [] { return AsyncValue<V>::loading(); });
}

/// Auto-dispose family: deviceView of the device's reading state with DeviceStatus::fromJson.
extern const ProviderFamily<AsyncValue<DeviceStatus>, DevDevice> deviceStatusProvider;

} // namespace ondrel
