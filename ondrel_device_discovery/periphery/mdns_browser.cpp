/*
 * Builds and parses DNS messages by hand and uses them to find services over one UDP socket.
 * DnsSdQuerier::browse creates a Browse object per call, which sends a PTR question and then
 * reacts to whatever arrives. Each burst of datagrams goes through parseRecords into the maps that
 * take fills, and settle then reads those maps to report finished services or ask for the piece
 * still missing. The maps share lower-cased dotted names as keys, so records may arrive in any
 * order and in separate datagrams. The window timer ends the wait, and destroying the Browse ends
 * the work.
 */
#include "ondrel_device_discovery/periphery/mdns_browser.h"

#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_device_discovery/periphery/completion.h"

#include <QHash>
#include <QNetworkDatagram>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>
#include <QtEndian>

namespace ondrel {

namespace dnssd {

static void appendName(QByteArray &out, const QStringList &labels)
{
    for (const QString &label : labels) {
        // A label is limited to 63 bytes because the top two bits of the length byte are reserved:
        // both set marks a compression pointer, as nameAt checks.
        const QByteArray l = label.toUtf8().left(63);
        out.append(char(l.size()));
        out.append(l);
    }
    // The zero-length root label ends the name; without it a reader would take the type field for
    // another label.
    out.append(char(0));
}

static void appendU16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

// Writes a 12-byte header, then one question per name. For _http._tcp.local and PTR that is 12
// bytes of header, 18 of name (05 _http 04 _tcp 05 local 00), then 00 0c and 00 01, 34 bytes in
// all.
QByteArray buildQuery(const QStringList &names, quint16 type)
{
    QByteArray out;
    appendU16(out, 0);                    // id
    appendU16(out, 0);                    // flags: standard query
    appendU16(out, quint16(names.size())); // questions
    appendU16(out, 0);
    appendU16(out, 0);
    appendU16(out, 0);
    for (const QString &name : names) {
        appendName(out, name.split(QLatin1Char('.'), Qt::SkipEmptyParts));
        appendU16(out, type);
        appendU16(out, 1); // IN
    }
    return out;
}

namespace {
// A cursor over a message with a sticky error flag: a failed read clears ok and later code checks
// it, so several fields can be read before one test. It holds a reference, so the message must
// outlive it.
struct Reader {
    const QByteArray &m;
    int pos = 0;
    bool ok = true;

    quint16 u16()
    {
        if (pos + 2 > m.size()) {
            ok = false;
            return 0;
        }
        const quint16 v = quint16((quint8(m[pos]) << 8) | quint8(m[pos + 1]));
        pos += 2;
        return v;
    }
    quint32 u32()
    {
        // The high half is read in its own statement because the operands of | have no fixed
        // evaluation order, and each u16 call moves pos.
        const quint32 hi = u16();
        return (hi << 16) | u16();
    }
    // Reads a possibly compressed name starting at `at`; returns the position after it.
    QStringList nameAt(int at, int &after)
    {
        QStringList labels;
        int p = at;
        int jumps = 0;
        // Stays -1 until the name's end in the original stream is known, which is its zero byte or
        // its first pointer, whichever comes first.
        after = -1;
        while (ok) {
            if (p >= m.size()) {
                ok = false;
                break;
            }
            const quint8 len = quint8(m[p]);
            if (len == 0) {
                if (after < 0)
                    after = p + 1;
                break;
            }
            if ((len & 0xc0) == 0xc0) {
                // The jump limit stops a pointer that leads back to itself or to an earlier
                // pointer from looping forever.
                if (p + 1 >= m.size() || ++jumps > 32) {
                    ok = false;
                    break;
                }
                if (after < 0)
                    after = p + 2;
                // The low 14 bits are an offset from the start of the message: c0 0c gives 12, the
                // first byte after the header. Only p follows it; after already points behind the
                // two pointer bytes, where the record goes on.
                p = ((len & 0x3f) << 8) | quint8(m[p + 1]);
                continue;
            }
            // Top bits 01 or 10 are neither a plain label nor a pointer, so they make the message
            // malformed, as does a label running past the end.
            if ((len & 0xc0) != 0 || p + 1 + len > m.size()) {
                ok = false;
                break;
            }
            labels << QString::fromUtf8(m.mid(p + 1, len));
            p += 1 + len;
        }
        return labels;
    }
    QStringList name()
    {
        int after = 0;
        QStringList labels = nameAt(pos, after);
        if (ok)
            pos = after;
        return labels;
    }
};
} // namespace

QList<Record> parseRecords(const QByteArray &message)
{
    // The four counts come from the message and are not trusted for size: both loops stop at the
    // first failed read, so a large count with little data ends quickly.
    Reader r{message};
    r.u16(); // id
    r.u16(); // flags
    const int qd = r.u16();
    const int an = r.u16();
    const int ns = r.u16();
    const int ar = r.u16();
    for (int i = 0; i < qd && r.ok; ++i) {
        r.name();
        r.u16();
        r.u16();
    }
    QList<Record> out;
    for (int i = 0; i < an + ns + ar && r.ok; ++i) {
        Record rec;
        rec.name = r.name();
        rec.type = r.u16();
        r.u16(); // class (with the cache-flush bit)
        r.u32(); // ttl
        const int len = r.u16();
        // Checked before the record data is looked at, so the fixed reads below stay inside the
        // message. One bad record discards those already parsed too.
        if (!r.ok || r.pos + len > message.size())
            return {};
        const int start = r.pos;
        if (rec.type == PTR) {
            int after = 0;
            rec.target = r.nameAt(start, after);
        } else if (rec.type == SRV && len >= 7) {
            r.u16(); // priority
            r.u16(); // weight
            rec.port = r.u16();
            int after = 0;
            rec.target = r.nameAt(r.pos, after);
        } else if (rec.type == A && len == 4) {
            rec.address = QHostAddress(qFromBigEndian<quint32>(message.constData() + start));
        }
        if (!r.ok)
            return {};
        // Moves on by the declared length, not by what was read, which skips types not decoded
        // here and keeps the next record aligned when the target was compressed.
        r.pos = start + len;
        out << rec;
    }
    return r.ok ? out : QList<Record>{};
}

} // namespace dnssd

namespace {

// DNS names compare without regard to case, so every map and set in Browse is keyed this way while
// the original labels are kept for questions and display.
QString key(const QStringList &labels)
{
    return labels.join(QLatin1Char('.')).toLower();
}

// One browse: the socket, what the answers told so far, and the questions still open.
class Browse : public QObject {
public:
    // m_typeName is built from m_type, not from the parameter, which has been moved from by then;
    // this relies on m_type being declared first.
    Browse(const DnsSdQuerierOptions &options, QString type, MdnsServiceCallback onResolved)
        : m_options(options), m_type(std::move(type)), m_typeName(m_type + QStringLiteral(".local")),
          m_onResolved(std::move(onResolved))
    {
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] { readAll(); });
    }

    void start(std::chrono::milliseconds window, std::shared_ptr<Completion<bool>> done)
    {
        // Port 0 lets the system choose a free port.
        if (!m_socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
            throw IoException(QStringLiteral("mDNS socket: ") + m_socket.errorString());
        m_socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        m_socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 255);
        ask({m_typeName}, dnssd::PTR);
        for (const auto delay : m_options.repeats) {
            // A repeat at or after the window's end would be pointless: with a 2 s window and the
            // default repeats, only the one at 1000 ms is scheduled. Passing this as context drops
            // pending repeats when the Browse is destroyed.
            if (delay < window)
                QTimer::singleShot(delay, this, [this] { ask({m_typeName}, dnssd::PTR); });
        }
        done->completeAfter(m_options.timers ? *m_options.timers : TimerSource::system(), window, true);
    }

private:
    void ask(const QStringList &names, quint16 type)
    {
        m_socket.writeDatagram(dnssd::buildQuery(names, type), m_options.group, m_options.port);
    }

    void readAll()
    {
        // Drains the socket, since readyRead is not emitted again while a datagram is left unread.
        // Settling only afterwards avoids asking for something that a later datagram in the same
        // burst already answers.
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = m_socket.receiveDatagram();
            take(dnssd::parseRecords(d.data()));
        }
        settle();
    }

    void take(const QList<dnssd::Record> &records)
    {
        const QString typeKey = m_typeName.toLower();
        for (const dnssd::Record &r : records) {
            // PTR records for other service types are ignored, but SRV and A records are stored
            // whatever their name, because they can arrive before the PTR that makes them
            // relevant.
            if (r.type == dnssd::PTR && key(r.name) == typeKey && !r.target.isEmpty()) {
                const QString k = key(r.target);
                if (!m_instances.contains(k)) {
                    m_instances.insert(k, r.target);
                    m_order << k;
                }
            } else if (r.type == dnssd::SRV) {
                m_srv.insert(key(r.name), {r.target, r.port});
            } else if (r.type == dnssd::A && !r.address.isNull()) {
                QStringList &list = m_addresses[key(r.name)];
                const QString a = r.address.toString();
                if (!list.contains(a))
                    list << a;
            }
        }
    }

    // Moves each known instance one step on: without SRV it asks for SRV, with SRV but no address
    // it asks for the host's A record, and with both it reports. Names missing in the same pass
    // share one query per type.
    void settle()
    {
        QStringList srvQuestions;
        QStringList aQuestions;
        for (const QString &k : m_order) {
            if (m_reported.contains(k))
                continue;
            if (!m_srv.contains(k)) {
                // m_asked holds both instance and host keys, so an SRV or A question goes out once
                // per name, and two services on one host cause a single A question.
                if (!m_asked.contains(k)) {
                    m_asked.insert(k);
                    srvQuestions << m_instances.value(k).join(QLatin1Char('.'));
                }
                continue;
            }
            const auto &[target, port] = m_srv.value(k);
            const QString hostKey = key(target);
            const QStringList hosts = m_addresses.value(hostKey);
            if (hosts.isEmpty()) {
                if (!m_asked.contains(hostKey)) {
                    m_asked.insert(hostKey);
                    aQuestions << target.join(QLatin1Char('.'));
                }
                continue;
            }
            // Marked before the callback so that later datagrams do not report it again; addresses
            // that arrive afterwards are stored but no longer passed on.
            m_reported.insert(k);
            // The first label is the instance name: Printer in Printer._http._tcp.local.
            const QStringList labels = m_instances.value(k);
            m_onResolved(MdnsService{labels.value(0), m_type, int(port), hosts});
        }
        if (!srvQuestions.isEmpty())
            ask(srvQuestions, dnssd::SRV);
        if (!aQuestions.isEmpty())
            ask(aQuestions, dnssd::A);
    }

    DnsSdQuerierOptions m_options;
    QString m_type;
    QString m_typeName;
    MdnsServiceCallback m_onResolved;
    QUdpSocket m_socket;
    QHash<QString, QStringList> m_instances;
    // Instance keys in order of discovery, because QHash iterates in no defined order; this also
    // fixes the order of questions and reports.
    QStringList m_order;
    QHash<QString, std::pair<QStringList, quint16>> m_srv;
    QHash<QString, QStringList> m_addresses;
    QSet<QString> m_asked;
    QSet<QString> m_reported;
};

} // namespace

DnsSdQuerier::DnsSdQuerier(DnsSdQuerierOptions options) : m_options(std::move(options)) {}

static std::unique_ptr<Browse> startBrowse(const DnsSdQuerierOptions &options, const QString &type,
                                           std::chrono::milliseconds window, MdnsServiceCallback onResolved,
                                           std::shared_ptr<Completion<bool>> done)
{
    // If start throws, the unique_ptr destroys the half-started Browse on the way out.
    auto browse = std::make_unique<Browse>(options, type, std::move(onResolved));
    browse->start(window, std::move(done));
    return browse;
}

QCoro::Task<> DnsSdQuerier::browse(QString serviceType, std::chrono::milliseconds window,
                                   MdnsServiceCallback onResolved)
{
    auto done = std::make_shared<Completion<bool>>();
    // Held in the coroutine's frame while the window runs. When the wait ends it is destroyed,
    // which closes the socket and stops further callbacks.
    std::unique_ptr<Browse> browse = startBrowse(m_options, serviceType, window, std::move(onResolved), done);
    co_await *done;
}

} // namespace ondrel
