#pragma once
// Live power per (address, product), read at once and every 5 s while watched.
//
//   auto w = container.watch(livePowerProvider({ip, product}), [this] { redraw(); });
//   w.value().when([](double watts) {...}, [](const AsyncError &e) {...}, [] {...});
//   container.notifier(livePowerProvider({ip, product}))->retest();   // loading, then again
//
// Background polls replace the state only with a newer value (a failed poll is logged
// and the state stays); the first read and retest() publish a failure as the error
// state. The entry's timer stops and its reader closes when the last watcher leaves.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_device_discovery/periphery/live_power_reader.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ondrel {

/// The key of a livePowerProvider entry.
struct LivePowerKey {
    QString address;
    Product product;
    bool operator==(const LivePowerKey &) const = default;
    QString toString() const { return address + QStringLiteral(", ") + product.name(); }
};
size_t qHash(const LivePowerKey &key, size_t seed = 0);

/// A read that gave nothing; the text is the reason or "live power not available".
class LivePowerUnavailable : public Exception {
public:
    explicit LivePowerUnavailable(std::optional<QString> reason);
    const std::optional<QString> &reason() const { return m_reason; }

private:
    std::optional<QString> m_reason;
};

/// Keep-alive: how the entries' readers are built and how often they poll; tests
/// override it.
struct LivePowerSettings {
    LivePowerReaderOptions reader{};
    std::chrono::milliseconds pollInterval{5000};
};
extern const Provider<LivePowerSettings> livePowerSettingsProvider;

class LivePowerNotifier : public AsyncNotifier<double> {
public:
    explicit LivePowerNotifier(LivePowerKey key);
    ~LivePowerNotifier() override;

    /// Reads again at once, showing loading meanwhile; a failure becomes the error state.
    /// While a read is under way it starts none: that read's answer stands.
    QCoro::Task<> retest();
    const LivePowerKey &key() const { return m_key; }
    /// The entry's reader (every read of the entry goes through it).
    const std::shared_ptr<LivePowerReader> &reader() const { return m_reader; }

protected:
    QCoro::Task<double> build() override;

private:
    void startEntry();
    QCoro::Task<> poll();

    const LivePowerKey m_key;
    std::shared_ptr<LivePowerReader> m_reader;
    TimerHandle m_timer;
};

/// Auto-dispose family named "livePowerProvider".
extern const NotifierFamily<LivePowerNotifier, LivePowerKey> livePowerProvider;

/// One read through `reader`: the watts, or LivePowerUnavailable with its reason.
QCoro::Task<double> fetchLivePower(std::shared_ptr<LivePowerReader> reader, LivePowerKey key);

} // namespace ondrel
