#pragma once
// Where the own-device scan remembers, per subnet, the addresses at which devices
// answered, so that the next scan of that subnet asks them first.
//
//   class PrefsStore : public KnownDeviceIpStore { ... };      // over the preferences
//   auto store = std::make_shared<MemoryKnownDeviceIpStore>();  // tests, tools
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

namespace ondrel {

class KnownDeviceIpStore {
public:
    virtual ~KnownDeviceIpStore() = default;
    /// The addresses remembered for the subnet ("192.168.1"), newest scan's order;
    /// empty when none. May throw ondrel::Exception.
    virtual QStringList ipsFor(const QString &subnet) = 0;
    /// Replaces what is remembered for the subnet (an empty list forgets it); completes
    /// when stored. May fail with ondrel::Exception.
    virtual QCoro::Task<> remember(QString subnet, QStringList ips) = 0;
};

/// Remembers in memory only (the benchmark and tests).
class MemoryKnownDeviceIpStore final : public KnownDeviceIpStore {
public:
    QStringList ipsFor(const QString &subnet) override { return m_ips.value(subnet); }
    QCoro::Task<> remember(QString subnet, QStringList ips) override
    {
        ++m_rememberCalls;
        if (ips.isEmpty())
            m_ips.remove(subnet);
        else
            m_ips.insert(subnet, ips);
        co_return;
    }
    bool contains(const QString &subnet) const { return m_ips.contains(subnet); }
    int rememberCalls() const { return m_rememberCalls; }

private:
    QHash<QString, QStringList> m_ips;
    int m_rememberCalls = 0;
};

} // namespace ondrel
