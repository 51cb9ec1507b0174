/*
 * Checks how DeviceFailure::from sorts exceptions into failure kinds, and how the result reads as
 * text and JSON. A data table feeds hand-built exceptions through the classifier, where the
 * failure type, the inner error's kind and code, and its text can each decide the outcome. A last
 * test lets a real HttpClient fail against small loopback servers, so that the exceptions the
 * client really throws are classified too. The helpers in the unnamed namespace build those
 * exceptions and turn a failed request into a comparable value.
 */
#include "ondrel_core/http/http_client.h"
#include "ondrel_device_api/failure/device_failure.h"
#include "ondrel_device_api/failure/timeout_exception.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace ondrel;

// Lets a DeviceFailure travel through the test table as a column and be read back with QFETCH.
Q_DECLARE_METATYPE(DeviceFailure)

namespace QTest {
// QCOMPARE calls this to print both values on a mismatch. Qt Test frees the result with delete[],
// hence a copy made by qstrdup and not a pointer into a temporary.
template <>
char *toString(const ondrel::DeviceFailure &f)
{
    return qstrdup(qPrintable(f.toString()));
}
template <>
char *toString(const ondrel::DeviceFailureKind &k)
{
    return qstrdup(qPrintable(ondrel::enumToString(k)));
}
} // namespace QTest

namespace {
using Kind = DeviceFailureKind;

HttpInnerError inner(HttpInnerError::Kind kind, QNetworkReply::NetworkError code, QString text)
{
    HttpInnerError e;
    e.kind = kind;
    e.code = code;
    e.text = std::move(text);
    return e;
}

HttpException httpError(HttpFailureType type, std::optional<HttpInnerError> in = std::nullopt,
                        std::optional<int> status = std::nullopt)
{
    std::optional<HttpResponse> response;
    // Without a status the exception carries no response at all, as when a request fails before an
    // answer arrives.
    if (status)
        response = HttpResponse(*status, "X", {}, {}, HttpResponseType::Auto, QUrl(QStringLiteral("http://10.0.0.5/setup.jsn")));
    return HttpException(type, QStringLiteral("failed"), HttpMethod::Get, QUrl(QStringLiteral("http://10.0.0.5/setup.jsn")),
                         response, in);
}

DeviceFailure kindOnly(Kind k) { return DeviceFailure{k, std::nullopt, std::nullopt}; }

// Runs a request and hands back its failure (QCoro::waitFor does not pass exceptions on).
QCoro::Task<DeviceFailure> failureOf(HttpClient *client, QString url)
{
    // The classification happens inside the handler, while the exception still exists; what leaves
    // the coroutine is a plain value. `client` is held as a pointer and must live until the task
    // has finished.
    try {
        co_await client->get(url);
    } catch (const std::exception &e) {
        co_return DeviceFailure::from(e);
    }
    // Reached when the request unexpectedly succeeds. Kind other with status -1 equals none of the
    // results expected from real connections, so the comparison fails and shows this value.
    co_return DeviceFailure{Kind::other, -1, std::nullopt};
}
} // namespace

class TestDeviceFailure : public QObject {
    Q_OBJECT
private slots:
    void classifiesHttpLayerErrors_data()
    {
        using IK = HttpInnerError::Kind;
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<DeviceFailure>("expected");
        // `error` is taken by its concrete type, so make_shared copies the whole object. The
        // pointer to std::exception then still leads to an HttpException or TimeoutException,
        // which a copy into the base class would have cut off.
        auto add = [](const char *name, auto error, DeviceFailure expected) {
            QTest::newRow(name) << std::shared_ptr<std::exception>(std::make_shared<decltype(error)>(error)) << expected;
        };
        add("403 answer", httpError(HttpFailureType::BadResponse, std::nullopt, 403), DeviceFailure{Kind::authRequired, 403, {}});
        add("401 answer", httpError(HttpFailureType::BadResponse, std::nullopt, 401), DeviceFailure{Kind::authRequired, 401, {}});
        add("404 answer", httpError(HttpFailureType::BadResponse, std::nullopt, 404), DeviceFailure{Kind::badStatus, 404, {}});
        add("500 answer", httpError(HttpFailureType::BadResponse, std::nullopt, 500), DeviceFailure{Kind::badStatus, 500, {}});
        add("auth required", DeviceAuthRequiredException(DevDevice()), kindOnly(Kind::authRequired));
        add("connect time-out", httpError(HttpFailureType::ConnectionTimeout), kindOnly(Kind::connectTimeout));
        add("send time-out", httpError(HttpFailureType::SendTimeout), kindOnly(Kind::responseTimeout));
        add("receive time-out", httpError(HttpFailureType::ReceiveTimeout), kindOnly(Kind::responseTimeout));
        add("awaited time-out", TimeoutException(QStringLiteral("no answer")), kindOnly(Kind::responseTimeout));
        // This row and the next two separate the ways a handshake fails. Here the BadCertificate
        // type settles it, although the text is general; next, a ConnectionError counts as a
        // certificate problem because its text mentions x509; without such a hint it is
        // tlsHandshakeFailed.
        add("rejected certificate", httpError(HttpFailureType::BadCertificate,
                                              inner(IK::Tls, QNetworkReply::SslHandshakeFailedError, "SSL handshake failed")),
            kindOnly(Kind::tlsCertInvalid));
        add("tls x509 text", httpError(HttpFailureType::ConnectionError,
                                       inner(IK::Tls, QNetworkReply::SslHandshakeFailedError, "error in x509 parsing")),
            kindOnly(Kind::tlsCertInvalid));
        add("tls other", httpError(HttpFailureType::ConnectionError,
                                   inner(IK::Tls, QNetworkReply::SslHandshakeFailedError, "SSL handshake failed: wrong version number")),
            kindOnly(Kind::tlsHandshakeFailed));
        // The inner kind is Tls, yet the code says that the peer hung up, so the expected result
        // is a closed connection and not a handshake failure.
        add("reset after accepted certificate", httpError(HttpFailureType::Unknown,
                                                          inner(IK::Tls, QNetworkReply::RemoteHostClosedError, "Remote host closed connection")),
            kindOnly(Kind::connectionClosed));
        add("refused", httpError(HttpFailureType::ConnectionError,
                                 inner(IK::Socket, QNetworkReply::ConnectionRefusedError, "Connection refused")),
            kindOnly(Kind::connectionRefused));
        // UnknownNetworkError says nothing about the cause, so the text has to decide, whatever
        // its letter case. The "no route text" and "reset text" rows rest on the text in the same
        // way.
        add("refused text any case", httpError(HttpFailureType::ConnectionError,
                                               inner(IK::Socket, QNetworkReply::UnknownNetworkError, "CONNECTION REFUSED by peer")),
            kindOnly(Kind::connectionRefused));
        add("remote closed", httpError(HttpFailureType::Unknown,
                                       inner(IK::Socket, QNetworkReply::RemoteHostClosedError, "Remote host closed connection")),
            kindOnly(Kind::connectionClosed));
        add("host not found", httpError(HttpFailureType::ConnectionError,
                                        inner(IK::Socket, QNetworkReply::HostNotFoundError, "Host x not found")),
            kindOnly(Kind::hostUnreachable));
        add("no route text", httpError(HttpFailureType::ConnectionError,
                                       inner(IK::Socket, QNetworkReply::UnknownNetworkError, "No route to host")),
            kindOnly(Kind::hostUnreachable));
        add("reset text", httpError(HttpFailureType::Unknown,
                                    inner(IK::Socket, QNetworkReply::UnknownNetworkError, "Connection reset by peer")),
            kindOnly(Kind::connectionClosed));
        // Neither code nor text points to a known cause, which leaves the general socketError.
        add("other socket error", httpError(HttpFailureType::ConnectionError,
                                            inner(IK::Socket, QNetworkReply::UnknownNetworkError, "Network access is disabled")),
            kindOnly(Kind::socketError));
        add("protocol error", httpError(HttpFailureType::Unknown,
                                        inner(IK::Protocol, QNetworkReply::ProtocolFailure, "Protocol failure")),
            kindOnly(Kind::connectionClosed));
        add("bad json body", httpError(HttpFailureType::Unknown, inner(IK::Decode, QNetworkReply::NoError, "bad json")),
            kindOnly(Kind::other));
        add("cancelled", httpError(HttpFailureType::Cancel), kindOnly(Kind::other));
        add("own exception", Exception(QStringLiteral("Device returned status 500")), kindOnly(Kind::other));
        add("programming error", StateError(QStringLiteral("bad state")), kindOnly(Kind::other));
    }
    void classifiesHttpLayerErrors()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(DeviceFailure, expected);
        // The argument's static type is std::exception, so the classifier has to find the real
        // type at run time.
        QCOMPARE(DeviceFailure::from(*error), expected);
    }

    void jsonAndTextForms()
    {
        const DeviceFailure bad{Kind::badStatus, 500, std::nullopt};
        // A missing status or system error is left out of both forms and not written as null. The
        // system error is labelled "errno" in the text but "osError" in the JSON.
        QCOMPARE(bad.toString(), QStringLiteral("DeviceFailure(badStatus, status: 500)"));
        QCOMPARE(dumpJson(bad.toJson()), QByteArray(R"({"kind":"badStatus","statusCode":500})"));
        const DeviceFailure refused{Kind::connectionRefused, std::nullopt, 111};
        QCOMPARE(refused.toString(), QStringLiteral("DeviceFailure(connectionRefused, errno: 111)"));
        QCOMPARE(dumpJson(refused.toJson()), QByteArray(R"({"kind":"connectionRefused","osError":111})"));
        // The 404 stands in the message alone. No status is read out of message text, so the kind
        // stays other and the JSON has no statusCode.
        const DeviceFailure other = DeviceFailure::from(Exception(QStringLiteral("Device returned status 404")));
        QCOMPARE(dumpJson(other.toJson()), QByteArray(R"({"kind":"other"})"));
        QCOMPARE(enumToString(Kind::tlsHandshakeFailed), QStringLiteral("DeviceFailureKind.tlsHandshakeFailed"));
        QCOMPARE(DeviceFailure::from(std::exception_ptr()), kindOnly(Kind::other));
        // A thrown int is no std::exception; like the null pointer above, it has to give a result
        // and not escape.
        QCOMPARE(DeviceFailure::from(std::make_exception_ptr(42)), kindOnly(Kind::other));
    }

    // The real client against real sockets on the loopback network.
    void realConnectionFailures()
    {
        HttpClientOptions options;
        options.connectTimeout = std::chrono::milliseconds(3000);
        options.receiveTimeout = std::chrono::milliseconds(3000);
        HttpClient client(options);

        // Nobody listens: refused.
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The number is read before close(), after which
        // serverPort() returns 0. Linux accepts the whole 127.x.x.x range as loopback; where an
        // address is not configured, listen() fails and QVERIFY ends the test here.
        QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.134.2")), 0));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        QCOMPARE(QCoro::waitFor(failureOf(&client, QStringLiteral("http://127.0.134.2:%1/data.jsn").arg(closedPort))),
                 kindOnly(Kind::connectionRefused));

        // Accepts and hangs up: closed.
        QTcpServer hangUp;
        QVERIFY(hangUp.listen(QHostAddress(QStringLiteral("127.0.134.3")), 0));
        connect(&hangUp, &QTcpServer::newConnection, &hangUp, [&hangUp] {
            // One newConnection signal can stand for several waiting sockets, hence the loop.
            // Waiting for the first bytes lets the request arrive before the hang-up, and the
            // one-second limit stays below the client's three-second time-outs.
            while (QTcpSocket *s = hangUp.nextPendingConnection()) {
                s->waitForReadyRead(1000);
                s->close();
                s->deleteLater();
            }
        });
        // waitFor runs an event loop while the request is pending, and that loop also delivers the
        // server's signals on this same thread.
        QCOMPARE(QCoro::waitFor(failureOf(&client, QStringLiteral("http://127.0.134.3:%1/data.jsn").arg(hangUp.serverPort()))),
                 kindOnly(Kind::connectionClosed));

        // Answers 403: authRequired with the status.
        QTcpServer forbidden;
        QVERIFY(forbidden.listen(QHostAddress(QStringLiteral("127.0.134.4")), 0));
        connect(&forbidden, &QTcpServer::newConnection, &forbidden, [&forbidden] {
            while (QTcpSocket *s = forbidden.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    // A zero Content-Length makes the answer complete without a body.
                    // disconnectFromHost() sends what is still buffered before it closes, whereas
                    // abort() would drop it.
                    s->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
            }
        });
        // The parentheses around the expected value are needed: the preprocessor would otherwise
        // split the braces at their commas into extra macro arguments.
        QCOMPARE(QCoro::waitFor(failureOf(&client, QStringLiteral("http://127.0.134.4:%1/setup.jsn").arg(forbidden.serverPort()))),
                 (DeviceFailure{Kind::authRequired, 403, std::nullopt}));

        // Speaks plain HTTP where TLS is expected: the handshake fails.
        QCOMPARE(QCoro::waitFor(failureOf(&client, QStringLiteral("https://127.0.134.4:%1/setup.jsn").arg(forbidden.serverPort()))).kind,
                 Kind::tlsHandshakeFailed);
    }
};

// Creates a QCoreApplication, whose event handling the sockets need, without requiring a display.
// The .moc include below belongs to the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(TestDeviceFailure)
#include "tst_device_failure.moc"
