#pragma once
// Browsing for DNS-SD services on the local link (mDNS).
//
//   DnsSdQuerier browser;
//   co_await browser.browse("_http._tcp", 5s, [](const MdnsService &s) { ... });
//
// DnsSdQuerier is our own small querier over one UDP socket: it sends one-shot
// multicast questions (PTR for the service type, then SRV and A for what the answers
// leave open) from an ephemeral port, so responders answer it directly (unicast), and
// parses PTR, SRV, TXT and A records. Each service is reported once, when its port and
// at least one IPv4 address are known. It needs no system daemon and no platform
// library, and behaves the same on every desktop platform.
#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace ondrel {

class TimerSource;

/// A resolved service: instance name, service type ("_http._tcp"), port, host addresses.
struct MdnsService {
    QString name;
    QString type;
    int port = 0;
    QStringList hosts;
    bool operator==(const MdnsService &) const = default;
};

using MdnsServiceCallback = std::function<void(const MdnsService &)>;

/// A browse for one service type for a fixed window.
class MdnsBrowser {
public:
    virtual ~MdnsBrowser() = default;
    /// Reports each resolved service of `serviceType` through `onResolved` while the
    /// window lasts; completes when it is over. Throws when the browse cannot start.
    virtual QCoro::Task<> browse(QString serviceType, std::chrono::milliseconds window,
                                 MdnsServiceCallback onResolved) = 0;
};

struct DnsSdQuerierOptions {
    QHostAddress group{QStringLiteral("224.0.0.251")};
    quint16 port = 5353;
    /// When the PTR question is asked again within the window.
    QList<std::chrono::milliseconds> repeats{std::chrono::milliseconds(1000), std::chrono::milliseconds(2500)};
    /// What the browse's window is timed on, so that the app's end ends it (the
    /// container's timers in the app); null: the event loop's timers. Not owned.
    TimerSource *timers = nullptr;
};

class DnsSdQuerier final : public MdnsBrowser {
public:
    explicit DnsSdQuerier(DnsSdQuerierOptions options = {});
    QCoro::Task<> browse(QString serviceType, std::chrono::milliseconds window, MdnsServiceCallback onResolved) override;

private:
    DnsSdQuerierOptions m_options;
};

/// DNS message helpers (exposed for tests).
namespace dnssd {
enum RecordType : quint16 { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33 };
QByteArray buildQuery(const QStringList &names, quint16 type);
struct Record {
    QStringList name; ///< labels
    quint16 type = 0;
    QStringList target; ///< PTR and SRV targets
    quint16 port = 0;   ///< SRV
    QHostAddress address; ///< A
};
/// The answer, authority and additional records of a message; empty for a malformed one.
QList<Record> parseRecords(const QByteArray &message);
} // namespace dnssd

} // namespace ondrel
