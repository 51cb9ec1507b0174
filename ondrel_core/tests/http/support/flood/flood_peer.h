#pragma once
// A peer that answers every request with a stream as fast as the connection takes it,
// from a thread of its own, as a host on a fast network would: the client, not the
// peer, sets the pace. Over TLS it can put every few bytes, down to every byte, in a
// record of its own (23 bytes on the wire for one), the costliest answer to read.
//
//   FloodPeer peer(QHostAddress(testHost(3)), true, [](const QByteArray &target) {
//       return FloodAnswer{.filler = "HTTP/1.1 100 Continue\r\n\r\n", .fillerBytes = 64 << 20};
//   });
//   QVERIFY(peer.listen());
//   client ... peer.origin() ...;                 // "https://<address>:<port>"
//   peer.sent();                                   // bytes on the wire so far
//
// The peer reads a request's head, asks `answers` for what to send (on its own thread),
// sends the head, then the filler again and again; after fillerBytes of it, it closes
// the connection. TLS uses TestCertificate::a(). It binds loopback addresses only: run
// the program in a private network namespace.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

namespace ondrel::testing {

struct FloodAnswer {
    /// Sent first, at once.
    QByteArray head;
    /// Then sent again and again ...
    QByteArray filler;
    /// ... this many bytes of it in all; less than 0: until the client closes.
    qint64 fillerBytes = -1;
    /// TLS: bytes of the filler per record; 0: records as large as TLS allows.
    int recordBytes = 0;
};

class FloodPeer {
public:
    /// Called on the peer's thread with the request target ("/path?query").
    using Answers = std::function<FloodAnswer(const QByteArray &target)>;

    FloodPeer(QHostAddress address, bool tls, Answers answers);
    ~FloodPeer();
    FloodPeer(const FloodPeer &) = delete;
    FloodPeer &operator=(const FloodPeer &) = delete;

    /// Binds the address; port 0 picks a free one.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    QString origin() const;
    /// Bytes written to the connections so far (for TLS: encrypted, as on the wire).
    qint64 sent() const { return m_sent.load(); }

private:
    class Server;
    QHostAddress m_address;
    bool m_tls;
    QThread m_thread;
    Server *m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
};

} // namespace ondrel::testing
