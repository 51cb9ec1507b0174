// HttpClient against real servers on 127.0.139.N (run inside a private network namespace).
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/http/http_connection_group.h"
#include "ondrel_core/http/http_send_once.h"
#include "ondrel_core/tests/http/support/flood/flood_peer.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/tests/support/network_threads.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

// AddressSanitizer keeps freed memory aside for a while, so there the resident set
// follows what was allocated in all rather than what is held.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ONDREL_HEAP_QUARANTINE 1
#endif
#endif

// Ends a failing wait that should not hang; which time limit fired is told by the failure
// type, never by how long a busy machine took to notice it.
constexpr qint64 kHangGuardMs = 60000;

/// A transport of the test's own, ended with it (declare it before the clients on it).
struct OwnTransport {
    // The reference comes from create() and goes back through release() in the destructor, so the
    // object owns the transport for one scope. Locals are destroyed in reverse order: a client
    // declared after this object is gone before its transport is released, while a client declared
    // before it would be left pointing at a released one.
    HttpTransport &transport = HttpTransport::create();
    // Has to be spelled out: declaring a copy constructor, even a deleted one, suppresses the
    // implicit default constructor.
    OwnTransport() = default;
    // A copy would hold the same transport and release it a second time.
    OwnTransport(const OwnTransport &) = delete;
    ~OwnTransport() { HttpTransport::release(transport); }
};

/// The client's options for `origin`. The time-outs a case does not test are far above
/// what a loaded machine takes (sanitizers, a full suite beside busy loops): such a case
/// must not end by one of them.
HttpClientOptions optionsFor(const QString &origin,
                             std::chrono::milliseconds connect = std::chrono::milliseconds(kHangGuardMs),
                             std::chrono::milliseconds receive = std::chrono::milliseconds(kHangGuardMs))
{
    // An empty `origin` gives an empty base URL; a case that does so must put absolute URLs into
    // its requests, as manyConcurrentRequests() does.
    HttpClientOptions o;
    o.baseUrl = QUrl(origin);
    o.connectTimeout = connect;
    o.receiveTimeout = receive;
    return o;
}

// Blocks the test function until the task ends, and lets the request's exception through to the
// caller. The socket servers defined here live in this same thread, so they can answer only while
// the event loop turns during that wait.
HttpResponse run(HttpClient &client, HttpRequest request)
{
    return waitForTask(client.send(std::move(request)));
}

/// Runs a request that must fail; hands back the failure.
HttpException runFailing(HttpClient &client, HttpRequest request)
{
    // Hands the failure back by value, so that a case can look at it after the task and its stored
    // exception are gone. An exception of another type passes through and fails the case.
    try {
        waitForTask(client.send(std::move(request)));
    } catch (const HttpException &e) {
        return e;
    }
    // QVERIFY cannot be used in a function that returns a value, since it returns without one.
    // qFatal() does not come back, so no return statement is needed after it, but it ends the
    // whole test program and not just the current case.
    qFatal("request did not fail");
}

/// Answers every request with a body that never ends: no length (or the given head and
/// start of the body), then blocks of 64 KB as fast as the peer takes them, up to `cap`
/// bytes (so that a client without a limit still ends, having kept it all).
class EndlessServer : public QTcpServer {
public:
    // The cap counts the blocks sent over all connections of this server together, not per
    // connection, and leaves out the head. It is tested before a block is written, so a cap that
    // is no multiple of 64 KB is overshot by less than one block.
    explicit EndlessServer(qint64 cap, QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                                         "Connection: close\r\n\r\n")
        : m_cap(cap), m_head(std::move(head))
    {
    }
    // Counts bytes handed to the sockets, which includes what still waits in their write buffers.
    // It is therefore an upper bound for what the peer has taken, which suits the cases that check
    // that it stays small.
    qint64 sent() const { return m_sent; }

protected:
    // Overriding this takes the connection before QTcpServer queues it as pending, so
    // nextPendingConnection() plays no part here. The socket is a child of the server and goes
    // with it if the connection is still open at the end of a case.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request may arrive in several pieces, each with its own readyRead. The flag is
            // kept on the socket, so the first piece starts the answer and later ones cannot send
            // the head again in the middle of the body.
            if (socket->property("answering").toBool())
                return;
            socket->readAll();
            socket->setProperty("answering", true);
            socket->write(m_head);
            more(socket);
        });
        // Refills the write buffer as the system takes bytes from it. This ties the sending speed
        // to the reading speed of the peer: once the peer stops reading, the signal stops and so
        // does the growth of m_sent.
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { more(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Runs once after the head and again after each bytesWritten. It tops the socket's buffer up
    // to four blocks (262144 bytes) and returns, since writing the whole cap in one go would put
    // hundreds of megabytes into this process and spoil the memory measurements of the cases.
    void more(QTcpSocket *socket)
    {
        static const QByteArray block(64 * 1024, 'z');
        while (socket->bytesToWrite() < 4 * block.size() && m_sent < m_cap) {
            socket->write(block);
            m_sent += block.size();
        }
        // Closes once the cap is reached and the buffer has drained. The default head announces no
        // length, so for the client this close is the end of the body and makes the answer
        // complete.
        if (m_sent >= m_cap && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    }
    qint64 m_cap;
    QByteArray m_head;
    qint64 m_sent = 0;
};

/// Answers every request with the given bytes as they are, then closes the connection.
class RawAnswerServer : public QTcpServer {
public:
    explicit RawAnswerServer(QByteArray answer) : m_answer(std::move(answer)) {}

protected:
    // Built like the handler of EndlessServer, with one write in place of the refilling. The
    // answer starts at the first bytes of a request, without waiting for the request to be
    // complete.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (socket->property("answered").toBool())
                return;
            socket->readAll();
            socket->setProperty("answered", true);
            socket->write(m_answer);
            // With data still unwritten, disconnectFromHost() keeps the socket in its closing
            // state until the data has gone out, so the peer gets the whole answer before the
            // close.
            socket->disconnectFromHost();
        });
        // The socket is deleted through the event loop because it is still emitting this signal
        // when the slot runs.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray m_answer;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a case itself: it fills the table for the slot of the same name without the suffix, which
// then runs once per row and fetches its columns by name. A failing QVERIFY or QCOMPARE returns
// from the function it stands in, so clean-up has to hang on destructors or scope guards.
class TstHttpClient : public QObject {
    Q_OBJECT

private slots:
    void decodesBodyByContentType_data();
    void decodesBodyByContentType();
    void jsonKeepsMemberOrder();
    void answerAsTextOnRequest();
    void malformedJsonFailsWithAnswer();
    void percentEncodesQueryAndForm_data();
    void percentEncodesQueryAndForm();
    void sendsJsonAndPlainTextBodies();
    void headRequestAndHeaders();
    void resolvesAgainstBaseUrl();
    void statusRules_data();
    void statusRules();
    void redirects_data();
    void redirects();
    void sameOriginRefusesOtherHost();
    void receiveTimeoutWhenPeerStaysSilent_data();
    void receiveTimeoutWhenPeerStaysSilent();
    void receiveTimeoutRestartsWithEveryChunk();
    void connectTimeoutOnFullBacklog();
    void connectTimeoutWhenTlsHandshakeStalls();
    void sendTimeoutWhenPeerStopsReading();
    void manyConcurrentRequests();
    void connectionFailures_data();
    void connectionFailures();
    void cancellation();
    void closingTheClient();
    void endingTheAppEndsEveryRequestAndThread();
    void endingTheAppSaysWhatItAbandoned();
    void systemVerificationRejectsSelfSigned();
    void certificatePolicyDecidesBeforeAnythingIsSent();
    void changedCertificateIsCheckedOnReconnect();
    void connectionGroupsNeverShareConnections();
    void policyNeedsOwnTransport();
    void downloadToFileWithProgress();
    void failedDownloadLeavesNoFile();
    void errorTextsNeverHoldTheQuery_data();
    void errorTextsNeverHoldTheQuery();
    void bodyLimits_data();
    void bodyLimits();
    void endlessStreamFailsWithBoundedMemory();
    void deadlineEndsATricklingAnswer();
    void answersKeepOnlyTheirOwnBytes_data();
    void answersKeepOnlyTheirOwnBytes();
    void sendOnceWritesTheRequestOnce_data();
    void sendOnceWritesTheRequestOnce();
    void sendOnceConnectionFailures();
    void sendOnceBoundsAnAnswerWithoutLength();
    void sendOnceRefusesAHostileChunkSize();
    void sendOnceReadsOddAnswersSafely_data();
    void sendOnceReadsOddAnswersSafely();
    void sendOnceEndsEndlessInterimAnswers_data();
    void sendOnceEndsEndlessInterimAnswers();
    void sendOnceTakesAFastPeerInBoundedPieces();
};

// The column `json` is what isJson() must say for the content type. The rows cover parameters
// after the type, the +json suffix and upper case; application/jsonp guards against a match by
// mere prefix.
void TstHttpClient::decodesBodyByContentType_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("json");
    QTest::newRow("application/json") << QByteArray("application/json") << true;
    QTest::newRow("with charset") << QByteArray("application/json; charset=utf-8") << true;
    QTest::newRow("text/json") << QByteArray("text/json") << true;
    QTest::newRow("+json") << QByteArray("application/problem+json") << true;
    QTest::newRow("upper case") << QByteArray("Application/JSON") << true;
    QTest::newRow("text/plain") << QByteArray("text/plain") << false;
    QTest::newRow("text/html") << QByteArray("text/html") << false;
    QTest::newRow("jsonp is not json") << QByteArray("application/jsonp") << false;
}

void TstHttpClient::decodesBodyByContentType()
{
    QFETCH(QByteArray, contentType);
    QFETCH(bool, json);
    TestHttpServer server;
    // The body is the same valid JSON in each row, so that the content type alone can decide
    // whether it is decoded. An answer not taken for JSON must still be readable as text,
    // character for character.
    server.route("GET", "/x", [&](const TestHttpRequest &) {
        return TestHttpResponse::bytes(200, R"({"a":1})", contentType);
    });
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin()));
    const HttpResponse r = run(client, HttpRequest::get("/x"));
    QCOMPARE(r.status(), 200);
    QCOMPARE(r.isJson(), json);
    if (json)
        QCOMPARE(r.json().at("a").get<int>(), 1);
    else
        QCOMPARE(r.text(), QStringLiteral(R"({"a":1})"));
}

void TstHttpClient::jsonKeepsMemberOrder()
{
    TestHttpServer server;
    server.route("GET", "/x", [](const TestHttpRequest &) {
        // The members are out of alphabetical order on both levels (z before a, y before b), so a
        // container that sorts its keys would show up in the dump.
        return TestHttpResponse::bytes(200, R"({"z":1,"a":2,"m":{"y":1,"b":2}})", "application/json");
    });
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin()));
    const HttpResponse r = run(client, HttpRequest::get("/x"));
    QCOMPARE(dumpJson(r.json()), QByteArray(R"({"z":1,"a":2,"m":{"y":1,"b":2}})"));
}

void TstHttpClient::answerAsTextOnRequest()
{
    TestHttpServer server;
    server.route("GET", "/x", [](const TestHttpRequest &) {
        // Malformed UTF-8 is tolerated.
        return TestHttpResponse::bytes(200, QByteArray(R"({"k":"v"})") + "\xff", "application/json");
    });
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin()));
    // The wish of the request goes before the content type: the same application/json answer is
    // decoded in run after run of this client according to the response type asked for.
    const HttpResponse r = run(client, HttpRequest::get("/x").withResponseType(HttpResponseType::Text));
    QVERIFY(!r.isJson());
    // Just the beginning is compared, since what the decoder makes of the stray byte 0xff is not
    // part of the rule. The Bytes answer below does pin that byte, as it must come through
    // unchanged.
    QVERIFY(r.text().startsWith(QStringLiteral(R"({"k":"v"})")));
    // The kind of body was settled when the answer was decoded; asking a text answer for JSON is a
    // StateError, not a late attempt to parse it.
    QVERIFY_THROWS_EXCEPTION(StateError, r.json());
    const HttpResponse b = run(client, HttpRequest::get("/x").withResponseType(HttpResponseType::Bytes));
    QCOMPARE(b.bodyKind(), HttpResponse::BodyKind::Bytes);
    QCOMPARE(b.rawBody(), QByteArray(R"({"k":"v"})") + "\xff");
}

void TstHttpClient::malformedJsonFailsWithAnswer()
{
    TestHttpServer server;
    server.route("GET", "/x", [](const TestHttpRequest &) {
        return TestHttpResponse::bytes(200, "{not json", "application/json");
    });
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin()));
    const HttpException e = runFailing(client, HttpRequest::get("/x"));
    // The status 200 was accepted, so this is no BadResponse: the exchange worked and the decoding
    // failed. The answer stays attached with its body as text, so that a caller can show what the
    // peer really sent, and the inner error says Decode.
    QCOMPARE(e.type(), HttpFailureType::Unknown);
    QVERIFY(e.response());
    QCOMPARE(e.response()->status(), 200);
    QCOMPARE(e.response()->text(), QStringLiteral("{not json"));
    QVERIFY(e.innerError());
    QCOMPARE(e.innerError()->kind, HttpInnerError::Kind::Decode);
}

// Values that change their meaning when encoding is left out or done twice: a plus read as a
// blank, separators that would start a new pair, a percent sign, characters of several UTF-8
// bytes. The empty row is a null QString, which Qt compares as equal to an empty one.
void TstHttpClient::percentEncodesQueryAndForm_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plus") << QStringLiteral("a+b");
    QTest::newRow("amp and equals") << QStringLiteral("x&y=z");
    QTest::newRow("spaces") << QStringLiteral(" lead and trail ");
    QTest::newRow("non-ascii") << QStringLiteral("Grüße ✓ 日本");
    QTest::newRow("percent and hash") << QStringLiteral("100%#?/;");
    QTest::newRow("empty") << QString();
}

void TstHttpClient::percentEncodesQueryAndForm()
{
    QFETCH(QString, value);
    TestHttpServer server;
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin()));
    // The name needs encoding as much as the value. With the characters allowed on the wire below,
    // it has to go out as k%2Be%20y%26%3D; left raw, its & and = would split one pair into two.
    const QString key = QStringLiteral("k+e y&=");

    // No route is registered, so the server refuses the path; accepting any status keeps that from
    // failing the case, which looks at what was sent and not at the answer. The second pair "n"
    // shows that the first value did not swallow its separator.
    run(client, HttpRequest::get("/q").withQuery({{key, value}, {QStringLiteral("n"), QStringLiteral("1")}})
                    .withAcceptStatus(httpStatus::any()));
    run(client, HttpRequest::post("/f", HttpBody::form({{key, value}, {QStringLiteral("n"), QStringLiteral("1")}}))
                    .withAcceptStatus(httpStatus::any()));
    QCOMPARE(server.requests().size(), 2);
    const TestHttpRequest &get = server.requests()[0];
    const TestHttpRequest &post = server.requests()[1];

    // One expected list serves both, as query and form must follow the same encoding. Decoding
    // alone is not enough, since a lenient decoder would also accept a raw blank; the loop over
    // the raw bytes closes that gap.
    const QList<QPair<QString, QString>> expected{{key, value}, {QStringLiteral("n"), QStringLiteral("1")}};
    QCOMPARE(get.queryItems(), expected);
    QCOMPARE(post.formItems(), expected);
    QCOMPARE(post.header("content-type").value_or(""), QByteArray("application/x-www-form-urlencoded"));
    // On the wire nothing but unreserved characters stays unencoded: no raw "+" or
    // blank that a server could read as a blank.
    for (const QByteArray &wire : {get.rawQuery, post.body}) {
        for (char ch : wire)
            QVERIFY2(QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%&=").contains(ch),
                     wire.constData());
    }
}

void TstHttpClient::sendsJsonAndPlainTextBodies()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin()));
    // The JSON body keeps its member order (b before a) and its plus sign: form encoding must not
    // touch it.
    run(client, HttpRequest::post("/j", HttpBody::json(Json{{"b", 1}, {"a", "x+y"}})).withAcceptStatus(httpStatus::any()));
    // Text that looks like JSON must go out under the type the caller gave. The comparison with
    // toUtf8() pins the encoding, in which "ä" takes two bytes, and the header check pins the type
    // without an added charset.
    run(client, HttpRequest::post("/t", HttpBody::text(QStringLiteral("{\"ssid\":\"ä\"}"), "text/plain"))
                    .withAcceptStatus(httpStatus::any()));
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests()[0].body, QByteArray(R"({"b":1,"a":"x+y"})"));
    QCOMPARE(server.requests()[0].header("content-type").value_or(""), QByteArray("application/json"));
    QCOMPARE(server.requests()[1].body, QStringLiteral("{\"ssid\":\"ä\"}").toUtf8());
    QCOMPARE(server.requests()[1].header("content-type").value_or(""), QByteArray("text/plain"));
}

void TstHttpClient::headRequestAndHeaders()
{
    TestHttpServer server;
    server.route("HEAD", "/h", [](const TestHttpRequest &) {
        return TestHttpResponse::text(200, QString()).withHeader("ETag", "\"v1\"");
    });
    QVERIFY(server.listen());
    HttpClientOptions o = optionsFor(server.origin());
    // Headers of the client's options and of the single request are merged into one request. Names
    // are looked up in another case than they were set in, on both the request and the answer
    // side, because header names do not depend on case.
    o.headers = {{"X-Client", "one"}};
    HttpClient client(o);
    const HttpResponse r = run(client, HttpRequest::head("/h").withHeader("If-None-Match", "\"v0\""));
    QCOMPARE(r.status(), 200);
    QCOMPARE(r.header("etag").value_or(""), QByteArray("\"v1\""));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].method, QByteArray("HEAD"));
    QCOMPARE(server.requests()[0].header("x-client").value_or(""), QByteArray("one"));
    QCOMPARE(server.requests()[0].header("if-none-match").value_or(""), QByteArray("\"v0\""));
}

void TstHttpClient::resolvesAgainstBaseUrl()
{
    HttpClientOptions o;
    // No server is needed, as resolveUrl() is called without sending. Names under .invalid are
    // reserved and never resolve, so a request sent by mistake would reach nobody.
    o.baseUrl = QUrl(QStringLiteral("https://backend.invalid/base/"));
    HttpClient client(o);
    // A leading slash does not replace the path of the base, as QUrl::resolved() would do:
    // /api/v1/time lands below /base/ and not at the root of the host.
    QCOMPARE(client.resolveUrl(HttpRequest::get("/api/v1/time")).toString(),
             QStringLiteral("https://backend.invalid/base/api/v1/time"));
    // Compared in the fully encoded form, because the default form of toString() shows an encoded
    // blank as a plain blank and would hide the difference.
    QCOMPARE(client.resolveUrl(HttpRequest::get("docs/a b.xml")).toString(QUrl::FullyEncoded),
             QStringLiteral("https://backend.invalid/base/docs/a%20b.xml"));
    // An absolute URL wins over the base. Its own query stays, the added pair is appended with &,
    // and the plus becomes %2B.
    QCOMPARE(client.resolveUrl(HttpRequest::get("http://127.0.139.5/x?a=1").withQuery({{"b", "+"}}))
                 .toString(QUrl::FullyEncoded),
             QStringLiteral("http://127.0.139.5/x?a=1&b=%2B"));
}

// The rows sit at the edges of the rules: 499 and 500 around the limit of below(500), and 304,
// which the default refuses although it is no error status, but which oneOf() can let in.
void TstHttpClient::statusRules_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("rule"); // 0 default, 1 below 500, 2 one of 200/304/401
    QTest::addColumn<bool>("accepted");
    QTest::newRow("200 default") << 200 << 0 << true;
    QTest::newRow("204 default") << 204 << 0 << true;
    QTest::newRow("304 default") << 304 << 0 << false;
    QTest::newRow("404 default") << 404 << 0 << false;
    QTest::newRow("500 default") << 500 << 0 << false;
    QTest::newRow("401 below 500") << 401 << 1 << true;
    QTest::newRow("499 below 500") << 499 << 1 << true;
    QTest::newRow("500 below 500") << 500 << 1 << false;
    QTest::newRow("304 one of") << 304 << 2 << true;
    QTest::newRow("401 one of") << 401 << 2 << true;
    QTest::newRow("201 one of") << 201 << 2 << false;
    // Qt reports these as protocol errors; they are answers all the same.
    QTest::newRow("400 default") << 400 << 0 << false;
    QTest::newRow("400 below 500") << 400 << 1 << true;
    QTest::newRow("416 below 500") << 416 << 1 << true;
    QTest::newRow("399 below 500") << 399 << 1 << true;
}

void TstHttpClient::statusRules()
{
    QFETCH(int, status);
    QFETCH(int, rule);
    QFETCH(bool, accepted);
    TestHttpServer server;
    server.route("GET", "/s", [&](const TestHttpRequest &) {
        return TestHttpResponse::json(status, Json{{"status", status}});
    });
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin()));
    // The request is built once and narrowed by rule; withAcceptStatus() returns a new request,
    // hence the assignments. Rule 0 leaves the client's default in place.
    HttpRequest req = HttpRequest::get("/s");
    if (rule == 1)
        req = req.withAcceptStatus(httpStatus::below(500));
    if (rule == 2)
        req = req.withAcceptStatus(httpStatus::oneOf({200, 304, 401}));
    if (accepted) {
        QCOMPARE(run(client, req).status(), status);
        return;
    }
    const HttpException e = runFailing(client, req);
    QCOMPARE(e.type(), HttpFailureType::BadResponse);
    QCOMPARE(e.status(), std::optional<int>(status));
    // The exchange itself worked, so there must be no inner error: callers can tell a refused
    // status from a broken connection by that. A 304 carries no body in HTTP, which is why the
    // body check leaves it out.
    QVERIFY(!e.innerError());
    // The body of a refused answer is read too.
    if (status != 304)
        QCOMPARE(e.response()->json().at("status").get<int>(), status);
    QVERIFY(e.message().contains(QString::number(status)));
}

void TstHttpClient::redirects_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("ok");
    // Five hops are the most that are followed. With six, /r0 to /r5 are requested, the answer of
    // /r5 is one redirect too many, and /r6 is not asked for.
    QTest::newRow("limited 1") << int(HttpRedirectPolicy::Limited) << 1 << true;
    QTest::newRow("limited 5") << int(HttpRedirectPolicy::Limited) << 5 << true;
    QTest::newRow("limited 6") << int(HttpRedirectPolicy::Limited) << 6 << false;
    QTest::newRow("same origin 5") << int(HttpRedirectPolicy::SameOrigin) << 5 << true;
    QTest::newRow("none") << int(HttpRedirectPolicy::None) << 1 << false;
}

void TstHttpClient::redirects()
{
    QFETCH(int, policy);
    QFETCH(int, hops);
    QFETCH(bool, ok);
    TestHttpServer server;
    for (int i = 0; i < hops; ++i) {
        // Cycles through the five redirect statuses, so the rows with five hops meet each of them
        // once. The values are captured by copy because the loop variables are gone by the time a
        // request comes.
        const int status = QList<int>{301, 302, 303, 307, 308}[i % 5];
        server.route("*", "/r" + QByteArray::number(i), [i, status](const TestHttpRequest &) {
            return TestHttpResponse::redirect(status, QStringLiteral("/r%1").arg(i + 1));
        });
    }
    // The last route echoes the method, so that the check for "end GET" would notice a redirect
    // that turned the request into something else.
    server.route("*", "/r" + QByteArray::number(hops), [](const TestHttpRequest &r) {
        return TestHttpResponse::text(200, QStringLiteral("end ") + QString::fromLatin1(r.method));
    });
    QVERIFY(server.listen());
    HttpClientOptions o = optionsFor(server.origin());
    o.redirectPolicy = HttpRedirectPolicy(policy);
    HttpClient client(o);
    if (ok) {
        const HttpResponse r = run(client, HttpRequest::get("/r0"));
        QCOMPARE(r.text(), QStringLiteral("end GET"));
        QCOMPARE(r.url().path(), QStringLiteral("/r%1").arg(hops));
        QCOMPARE(server.requests().size(), hops + 1);
    } else {
        const HttpException e = runFailing(client, HttpRequest::get("/r0"));
        QCOMPARE(e.type(), HttpFailureType::BadResponse);
        QVERIFY(e.response());
        // A redirect that is not followed is handed back as an ordinary refused answer with its
        // Location, so a caller can still see where it pointed. The server saw 1 request under the
        // policy None and 6 under Limited with six hops.
        QVERIFY(e.response()->status() >= 300 && e.response()->status() < 400);
        QVERIFY(e.response()->header("location"));
        QCOMPARE(server.requests().size(), policy == int(HttpRedirectPolicy::None) ? 1 : 6);
    }
}

void TstHttpClient::sameOriginRefusesOtherHost()
{
    // The same port number would not be enough to make this the same origin: the address differs,
    // and so the target counts as another host.
    TestHttpServer other(QHostAddress(QStringLiteral("127.0.139.2")));
    QVERIFY(other.listen());
    TestHttpServer server;
    server.route("*", "/go", [&](const TestHttpRequest &) {
        return TestHttpResponse::redirect(302, other.url(QStringLiteral("/steal")).toString());
    });
    QVERIFY(server.listen());

    HttpClientOptions o = optionsFor(server.origin());
    o.redirectPolicy = HttpRedirectPolicy::SameOrigin;
    HttpClient device(o);
    const HttpException e = runFailing(device, HttpRequest::get("/go"));
    QCOMPARE(e.type(), HttpFailureType::BadResponse);
    QCOMPARE(e.status(), std::optional<int>(302));
    QVERIFY(other.requests().isEmpty());
    // Stronger than having no request: a client that connected and then thought better of it would
    // already have shown itself to the other host.
    QCOMPARE(other.connectionCount(), 0);

    // A POST is not sent on to a redirect target (except 303, as a GET).
    const HttpException p = runFailing(device, HttpRequest::post("/go", HttpBody::form({{"pw", "k"}})));
    QCOMPARE(p.type(), HttpFailureType::BadResponse);
    QCOMPARE(p.status(), std::optional<int>(302));
    QVERIFY(other.requests().isEmpty());

    // A client with the ordinary policy follows it.
    o.redirectPolicy = HttpRedirectPolicy::Limited;
    HttpClient backend(o);
    // The other server has no route /steal, so its 404 is the proof that the redirect was followed
    // to it. The options were copied into the first client, so changing `o` here does not loosen
    // that one.
    QCOMPARE(run(backend, HttpRequest::get("/go").withAcceptStatus(httpStatus::any())).status(), 404);
    QCOMPARE(other.requests().size(), 1);
}

// Four ways of being silent, at different points of the exchange: no answer at all, an answer
// after the limit, a peer that does not even read the request, and a body that stops halfway. They
// must all end in the same failure type.
void TstHttpClient::receiveTimeoutWhenPeerStaysSilent_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("route hangs") << QStringLiteral("hang");
    QTest::newRow("answer too late") << QStringLiteral("delay");
    QTest::newRow("never reads") << QStringLiteral("silent");
    QTest::newRow("stops mid-body") << QStringLiteral("drip");
}

void TstHttpClient::receiveTimeoutWhenPeerStaysSilent()
{
    QFETCH(QString, mode);
    TestHttpServer server;
    server.route("*", "/x", [&](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::text(200, QString(200, QLatin1Char('x')));
        if (mode == QLatin1String("hang"))
            r.hang = true;
        // The delays of 1500 ms are five times the receive limit of 300 ms, so even a slow machine
        // sees the limit pass first. In "drip" the 200 bytes are split into two pieces of 100,
        // with the pause between them.
        if (mode == QLatin1String("delay"))
            r.delayMs = 1500;
        if (mode == QLatin1String("drip")) {
            r.chunkSize = 100;
            r.chunkDelayMs = 1500;
        }
        return r;
    });
    server.setSilent(mode == QLatin1String("silent"));
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin(), 2000ms, 300ms));
    QElapsedTimer t;
    t.start();
    const HttpException e = runFailing(client, HttpRequest::post("/x", HttpBody::form({{"a", "b"}})));
    QCOMPARE(e.type(), HttpFailureType::ReceiveTimeout);
    QVERIFY2(t.elapsed() < kHangGuardMs, qPrintable(QString::number(t.elapsed())));
    // Holds for "drip" too, where the head and half of the body did arrive: a partial answer is
    // not handed out.
    QVERIFY(!e.response());
}

void TstHttpClient::receiveTimeoutRestartsWithEveryChunk()
{
    TestHttpServer server;
    server.route("GET", "/slow", [](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::text(200, QString(1000, QLatin1Char('y')));
        // Ten pieces of 100 bytes. The whole answer takes longer than the limit of 600 ms on
        // purpose: a timer started once with the request, and not set back by arriving data, would
        // cut it off and fail the case.
        r.chunkSize = 100;
        r.chunkDelayMs = 100; // 1 s in all, never 600 ms silent
        return r;
    });
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin(), 2000ms, 600ms));
    QCOMPARE(run(client, HttpRequest::get("/slow")).text().size(), 1000);
}

void TstHttpClient::connectTimeoutOnFullBacklog()
{
    // The kernel drops the SYN of a connection that does not fit the accept queue,
    // so the TCP connect never completes: a connect time-out on loopback.
    FullBacklogListener listener(QHostAddress(QStringLiteral("127.0.139.3")));
    // Whether the queue can be filled depends on the kernel. Without it the connection would
    // simply succeed, so the case is skipped and not counted as failed.
    if (!listener.isReady())
        QSKIP("could not fill the accept queue");
    // The receive limit is far longer than the connect limit, so the two cannot be mixed up; the
    // failure type then tells which one fired.
    HttpClient client(optionsFor(listener.origin(), 300ms, 5000ms));
    QElapsedTimer t;
    t.start();
    const HttpException e = runFailing(client, HttpRequest::get("/x"));
    QCOMPARE(e.type(), HttpFailureType::ConnectionTimeout);
    QVERIFY2(t.elapsed() < kHangGuardMs, qPrintable(QString::number(t.elapsed())));
}

void TstHttpClient::connectTimeoutWhenTlsHandshakeStalls()
{
    // TCP is accepted but TLS never starts: no connection stands, so this is a
    // connect time-out even though the receive time-out is shorter.
    TestHttpServer server(QHostAddress(QStringLiteral("127.0.139.2")), TestCertificate::a());
    server.setStallHandshake(true);
    QVERIFY(server.listen());
    OwnTransport own;
    HttpClientOptions o = optionsFor(server.origin(), 400ms, 100ms);
    // A client with a certificate policy must not use the shared transport, see
    // policyNeedsOwnTransport(). The policy accepts whatever comes, so that a refused certificate
    // cannot be the reason for the failure.
    o.transport = &own.transport;
    o.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
    HttpClient client(o);
    const HttpException e = runFailing(client, HttpRequest::get("/x"));
    QCOMPARE(e.type(), HttpFailureType::ConnectionTimeout);
    // One connection was accepted, so the time passed in the handshake and not in connecting over
    // TCP.
    QCOMPARE(server.connectionCount(), 1);
}

void TstHttpClient::sendTimeoutWhenPeerStopsReading()
{
    TestHttpServer server;
    server.setSilent(true); // accepts, never reads: the socket buffers fill up
    QVERIFY(server.listen());
    HttpClientOptions o = optionsFor(server.origin(), 2000ms, 5000ms);
    o.sendTimeout = 300ms;
    HttpClient client(o);
    QElapsedTimer t;
    t.start();
    // 64 << 20 is 67,108,864 bytes, far more than the socket buffers of both ends take in. The
    // upload therefore has to stall, and the send limit of 300 ms passes long before the receive
    // limit of 5000 ms.
    const HttpException e = runFailing(client, HttpRequest::post("/up", HttpBody::bytes(QByteArray(64 << 20, 'u'),
                                                                                       "application/octet-stream")));
    QCOMPARE(e.type(), HttpFailureType::SendTimeout);
    QVERIFY2(t.elapsed() < kHangGuardMs, qPrintable(QString::number(t.elapsed())));
}

void TstHttpClient::manyConcurrentRequests()
{
    // Several hosts at once, as the device search does: answers, a silent peer and a
    // closed port, all running side by side on one client.
    QList<std::shared_ptr<TestHttpServer>> servers;
    // Host i answers after 20 * i ms, host 3 hangs and host 4 is closed further down. The answer
    // names its host, so that a mix-up between parallel requests shows. The servers are held
    // through shared_ptr because a QTcpServer cannot be copied into the list.
    for (int i = 1; i <= 4; ++i) {
        auto s = std::make_shared<TestHttpServer>(QHostAddress(QStringLiteral("127.0.139.%1").arg(i)));
        s->route("GET", "/ondrel_dev.jsn", [i](const TestHttpRequest &) {
            TestHttpResponse r = TestHttpResponse::json(200, Json{{"host", i}});
            r.delayMs = 20 * i;
            if (i == 3)
                r.hang = true;
            return r;
        });
        QVERIFY(s->listen());
        servers.append(s);
    }
    // The origin has to be taken while the server still listens, since it contains the port.
    const QString closedOrigin = servers[3]->origin();
    servers[3]->close();
    HttpClient client(optionsFor(QString(), 2000ms, 800ms));
    std::vector<QCoro::Task<HttpResponse>> tasks;
    QList<int> hosts;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 4; ++i) {
            const QString origin = i == 3 ? closedOrigin : servers[i]->origin();
            // QCoro tasks start running when they are created, not when they are awaited, so after
            // the two loops 24 requests (6 rounds of 4 hosts) are under way. The base URL of the
            // client is empty, hence the absolute URLs.
            tasks.push_back(client.send(HttpRequest::get(origin + QStringLiteral("/ondrel_dev.jsn"))));
            hosts.append(i + 1);
        }
    }
    // Waiting for the tasks one after the other costs no more than the slowest, as the rest go on
    // meanwhile. `hosts` runs in step with `tasks` and says which host each result must come from.
    for (size_t k = 0; k < tasks.size(); ++k) {
        try {
            const HttpResponse r = waitForTask(std::move(tasks[k]));
            QCOMPARE(r.json().at("host").get<int>(), hosts[k]);
            // An answer may come from hosts 1 and 2 alone; in the handler below, host 3 must have
            // run into the receive time-out and host 4 must have been refused.
            QVERIFY(hosts[k] <= 2);
        } catch (const HttpException &e) {
            QCOMPARE(e.type(), hosts[k] == 3 ? HttpFailureType::ReceiveTimeout : HttpFailureType::ConnectionError);
        }
    }
}

// ConnectionError is kept for a connection that was not made. Once one stood and broke, the type
// is Unknown, and callers have to look at the inner error to learn that the network was at fault.
void TstHttpClient::connectionFailures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("type");
    QTest::newRow("refused") << QStringLiteral("refused") << int(HttpFailureType::ConnectionError);
    QTest::newRow("closed before header") << QStringLiteral("close0") << int(HttpFailureType::Unknown);
    QTest::newRow("closed mid-body") << QStringLiteral("close60") << int(HttpFailureType::Unknown);
    QTest::newRow("https, accepted, closed mid-body") << QStringLiteral("tls-close60") << int(HttpFailureType::Unknown);
}

void TstHttpClient::connectionFailures()
{
    QFETCH(QString, mode);
    QFETCH(int, type);
    const bool tls = mode.startsWith(QLatin1String("tls"));
    auto server = tls ? std::make_unique<TestHttpServer>(QHostAddress(QStringLiteral("127.0.139.1")), TestCertificate::a())
                      : std::make_unique<TestHttpServer>();
    server->route("GET", "/x", [&](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::text(200, QString(500, QLatin1Char('z')));
        r.closeAfterBytes = mode == QLatin1String("close0") ? 0 : 60;
        return r;
    });
    QVERIFY(server->listen());
    // Read before the server is closed for the "refused" row, which needs a port that was free to
    // listen on a moment ago and has no listener now.
    const QString origin = server->origin();
    if (mode == QLatin1String("refused"))
        server->close();
    OwnTransport own;
    HttpClientOptions o = optionsFor(origin);
    if (tls) {
        o.transport = &own.transport;
        o.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
    }
    HttpClient client(o);
    const HttpException e = runFailing(client, HttpRequest::get("/x"));
    QCOMPARE(int(e.type()), type);
    QVERIFY(e.innerError());
    // The common mark of these rows, whichever type they have: the failure came from the socket or
    // the protocol and not from decoding or from a rule about the status. The text must say
    // something, and what arrived of a broken answer is not passed on.
    QVERIFY(e.innerError()->isSocketOrProtocolError());
    QVERIFY(!e.innerError()->text.isEmpty());
    QVERIFY(!e.response());
}

void TstHttpClient::cancellation()
{
    TestHttpServer server;
    server.route("GET", "/hang", [](const TestHttpRequest &) {
        TestHttpResponse r;
        r.hang = true;
        return r;
    });
    QVERIFY(server.listen());
    HttpClient client(optionsFor(server.origin(), 5000ms, 5000ms));

    HttpCancelToken token;
    // The lambda holds its own copy of the token, and the request another. Cancelling one copy
    // must reach the others, so they share their state. `mutable` is there because cancel()
    // changes the captured copy.
    QTimer::singleShot(100, [token]() mutable { token.cancel(); });
    QElapsedTimer t;
    t.start();
    HttpException e = runFailing(client, HttpRequest::get("/hang").withCancelToken(token));
    QCOMPARE(e.type(), HttpFailureType::Cancel);
    QVERIFY2(t.elapsed() < kHangGuardMs, qPrintable(QString::number(t.elapsed())));

    // A token cancelled before the start: nothing is sent.
    const qsizetype before = server.requests().size();
    // The token stays cancelled once it has been, so using it again makes a request that is over
    // before it begins.
    e = runFailing(client, HttpRequest::get("/hang").withCancelToken(token));
    QCOMPARE(e.type(), HttpFailureType::Cancel);
    // Gives a request that was sent by mistake the time to arrive; without the wait the count
    // would be compared too early to prove anything.
    QTest::qWait(50);
    QCOMPARE(server.requests().size(), before);
}

void TstHttpClient::closingTheClient()
{
    TestHttpServer server;
    server.route("GET", "/hang", [](const TestHttpRequest &) {
        TestHttpResponse r;
        r.hang = true;
        return r;
    });
    QVERIFY(server.listen());
    auto client = std::make_unique<HttpClient>(optionsFor(server.origin(), 5000ms, 5000ms));
    QCoro::Task<HttpResponse> a = client->send(HttpRequest::get("/hang"));
    QCoro::Task<HttpResponse> b = client->send(HttpRequest::get("/hang"));
    // The timer fires while the first task is being waited for, and one close() has to end both
    // requests. Tasks can be moved but not copied, which is why the loop goes over pointers to
    // them.
    QTimer::singleShot(100, [&] { client->close(); });
    for (auto *task : {&a, &b}) {
        try {
            waitForTask(std::move(*task));
            QFAIL("not cancelled");
        } catch (const HttpException &e) {
            QCOMPARE(e.type(), HttpFailureType::Cancel);
        }
    }
    QVERIFY(client->isClosed());
    // A request to a closed client fails as Unknown with a message that says so, not as Cancel: it
    // was not interrupted but refused from the start.
    const HttpException late = runFailing(*client, HttpRequest::get("/hang"));
    QCOMPARE(late.type(), HttpFailureType::Unknown);
    QVERIFY(late.message().contains(QStringLiteral("closed")));

    // Destroying a client while a request runs cancels it; the request ends cleanly.
    auto other = std::make_unique<HttpClient>(optionsFor(server.origin(), 5000ms, 5000ms));
    QCoro::Task<HttpResponse> c = other->send(HttpRequest::get("/hang"));
    // The client is destroyed while the coroutine of its own request is still suspended. The task
    // must survive that and end with an HttpException; a hang or a crash here would mean that the
    // request still leaned on the client.
    QTimer::singleShot(50, [&] { other.reset(); });
    QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(std::move(c)));
}

namespace {

/// Runs `task` to its end and keeps how it ended (-1 while it runs, else the failure
/// type, or 0 for an answer).
QCoro::Task<> recordEnd(QCoro::Task<HttpResponse> task, std::shared_ptr<int> end)
{
    // Task and result cell are parameters by value, so both live in the coroutine's frame for as
    // long as it runs. Exceptions are turned into numbers here and do not leave the coroutine; -2
    // marks one of an unexpected type, which no comparison in the case accepts.
    try {
        (void)co_await std::move(task);
        *end = 0;
    } catch (const HttpException &e) {
        *end = int(e.type());
    } catch (...) {
        *end = -2;
    }
}

} // namespace

void TstHttpClient::endingTheAppEndsEveryRequestAndThread()
{
    // Waiting when the app ends: a pooled request on the shared transport, one whose TLS
    // handshake the peer holds open (the network thread is in the middle of it), and a
    // request on a connection of its own.
    TestHttpServer server(QHostAddress(QStringLiteral("127.0.139.4")));
    server.route("GET", "/hang", [](const TestHttpRequest &) {
        TestHttpResponse r;
        r.hang = true;
        return r;
    });
    server.route("GET", "/ok", [](const TestHttpRequest &) { return TestHttpResponse::text(200, QStringLiteral("ok")); });
    QVERIFY(server.listen());
    TestHttpServer held(QHostAddress(QStringLiteral("127.0.139.5")), TestCertificate::a());
    held.setStallHandshake(true);
    QVERIFY(held.listen());
    OwnTransport own;
    // Limits of 30 s keep the waiting requests from ending by a time-out before endAll() is
    // called, which would give another type than Cancel.
    HttpClient plain(optionsFor(server.origin(), 30000ms, 30000ms));
    HttpClientOptions tls = optionsFor(held.origin(), 30000ms, 30000ms);
    tls.transport = &own.transport;
    tls.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
    HttpClient device(tls);

    std::vector<std::shared_ptr<int>> ends;
    std::vector<QCoro::Task<>> runs;
    // Starts a flow and keeps both halves: the task in `runs`, and in `ends` the cell that is read
    // after the end. The cell begins with -1, so a flow that was not finished fails the comparison
    // with Cancel.
    const auto start = [&](QCoro::Task<HttpResponse> task) {
        ends.push_back(std::make_shared<int>(-1));
        runs.push_back(recordEnd(std::move(task), ends.back()));
    };
    start(plain.send(HttpRequest::get("/hang")));
    start(device.send(HttpRequest::get("/x")));
    start(sendOnce(plain, HttpRequest::get("/hang")));
    // Both /hang requests, the pooled one and that of sendOnce(), must have arrived, and the TLS
    // connection must stand, before the end is called. Otherwise the case would end requests that
    // had not begun.
    QTRY_COMPARE(server.requests().size(), 2);
    QTRY_COMPARE(held.connectionCount(), 1);
    QVERIFY(testing::networkThreadCount() >= 1);

    // As the app's end calls it: from outside any event loop, with the flows' other waits
    // (the run's timers), one of which lets a flow run on into a new request.
    int waitRounds = 0;
    // The callback stands for the waits outside the transport and returns how many it ended; a
    // round in which it returns 0 can be the last. The first call starts another request, as a
    // flow woken by the end might do, and returns 1. So there must be a second call, which finds
    // nothing more.
    HttpTransport::endAll([&] {
        if (++waitRounds > 1)
            return 0;
        start(plain.send(HttpRequest::get("/ok")));
        return 1;
    });
    QCOMPARE(waitRounds, 2); // the rounds went on after a wait was ended
    // Covers four flows, as the request for /ok was added from within endAll(). That route would
    // have answered at once, so Cancel here, together with the unchanged count of 2 requests
    // below, shows that it was ended without being sent.
    for (const std::shared_ptr<int> &end : ends)
        QCOMPARE(*end, int(HttpFailureType::Cancel));
    QCOMPARE(server.requests().size(), 2); // nothing new went out
    // Stopped: what is left of a stopped thread is its system thread's last steps.
    QTRY_COMPARE(testing::networkThreadCount(), 0);

    // The transports serve again afterwards (a later window of the same process).
    QCOMPARE(run(plain, HttpRequest::get("/ok")).status(), 200);
}

void TstHttpClient::endingTheAppSaysWhatItAbandoned()
{
    // A flow that starts a new wait whenever one is ended keeps the end's rounds going:
    // they run out, and the end says so in the log rather than stopping silently.
    QStringList warnings;
    // The console is quiet for this case only; afterwards the logger is as the program
    // had it (not initialised, its console standard output), whichever way the case ends.
    AppLogger::setConsoleSink([](const QString &) {});
    // Declared after `warnings` and therefore run before that list is destroyed, also when a
    // QVERIFY returns early. The logger is program-wide state, and leaving it changed would affect
    // the cases that follow.
    const auto restore = qScopeGuard([] {
        AppLogger::resetForTests();
        AppLogger::setConsoleSink({});
    });
    // The callback refers to the local list. It is replaced by init({}, {}) as soon as endAll()
    // has returned, so no later log line can reach the list while it is being checked.
    AppLogger::init({}, [&warnings](LogLevel level, const QStringList &lines) {
        if (level == LogLevel::Warning)
            warnings << lines;
    });
    int waitRounds = 0;
    // Returning 1 in each round claims that there was still something to end, so the rounds can
    // stop by their own limit alone. That makes 64 calls and a single warning that counts requests
    // and waits separately.
    HttpTransport::endAll([&] {
        ++waitRounds;
        return 1;
    });
    AppLogger::init({}, {});
    QCOMPARE(waitRounds, 64);
    const QStringList said = warnings.filter(QStringLiteral("The app's end gave up after 64 rounds"));
    QVERIFY2(said.size() == 1, qPrintable(warnings.join(QLatin1Char('\n'))));
    QVERIFY2(said.first().contains(QStringLiteral("0 request(s) left, 1 wait(s) still ending in the last round")),
             qPrintable(said.first()));

    // An end that settles says nothing.
    warnings.clear();
    AppLogger::init({}, [&warnings](LogLevel level, const QStringList &lines) {
        if (level == LogLevel::Warning)
            warnings << lines;
    });
    // The counterpart: with 0 from the first call the end settles at once, and a warning would be
    // a false alarm.
    HttpTransport::endAll([] { return 0; });
    AppLogger::init({}, {});
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void TstHttpClient::systemVerificationRejectsSelfSigned()
{
    TestHttpServer server(QHostAddress(QStringLiteral("127.0.139.1")), TestCertificate::a());
    QVERIFY(server.listen());
    // Without a certificate policy the system's authorities decide, and a self-signed certificate
    // has none of them behind it. The client runs on the default transport here.
    HttpClient client(optionsFor(server.origin()));
    const HttpException e = runFailing(client, HttpRequest::post("/x", HttpBody::form({{"pw", "secret"}})));
    QCOMPARE(e.type(), HttpFailureType::BadCertificate);
    QVERIFY(e.innerError());
    QCOMPARE(e.innerError()->kind, HttpInnerError::Kind::Tls);
    // The TLS errors themselves must be attached, as the failure type alone does not say what was
    // wrong with the certificate. The empty request list shows that the form was not sent.
    QVERIFY(!e.innerError()->sslErrors.isEmpty());
    QVERIFY(server.requests().isEmpty());
}

void TstHttpClient::certificatePolicyDecidesBeforeAnythingIsSent()
{
    const TestCertificate cert = TestCertificate::a();
    TestHttpServer server(QHostAddress(QStringLiteral("127.0.139.2")), cert);
    server.route("POST", "/data.jsn", [](const TestHttpRequest &r) {
        return TestHttpResponse::json(200, Json{{"pw", toStd(r.formValue("pw").value_or(QString()))}});
    });
    QVERIFY(server.listen());

    QList<HttpCertificateCheck> seen;
    // The policy holds this variable by reference, so assigning another value later changes its
    // verdict without building new options. The policy also records each call in `seen`, which
    // gives the number of handshakes that were checked.
    QString pinned = cert.sha256();
    OwnTransport own;
    HttpClientOptions o = optionsFor(server.origin());
    o.transport = &own.transport;
    o.redirectPolicy = HttpRedirectPolicy::SameOrigin;
    o.certificatePolicy = [&](const HttpCertificateCheck &c) {
        seen.append(c);
        return c.leafSha256 == pinned;
    };
    {
        HttpClient client(o);
        // The plus in the value makes the echo a test of the form encoding as well: decoded
        // carelessly, it would come back as a blank.
        const HttpResponse r = run(client, HttpRequest::post("/data.jsn", HttpBody::form({{"pw", "k+1"}})));
        QCOMPARE(QString::fromStdString(r.json().at("pw").get<std::string>()), QStringLiteral("k+1"));
        QCOMPARE(r.peerCertificateSha256(), cert.sha256());
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].host, QStringLiteral("127.0.139.2"));
        QCOMPARE(seen[0].port, int(server.serverPort()));
        QCOMPARE(seen[0].chain.value(0), cert.certificate);
        // SHA-256 has 32 bytes, which makes 64 characters in hexadecimal. The policy compares this
        // text with the pinned one, so both have to be written in the same way.
        QCOMPARE(seen[0].leafSha256.size(), 64);
    }
    // Another transport (a fresh connection) whose policy refuses: the handshake is
    // ended before the request line, headers or body leave.
    pinned = QStringLiteral("0").repeated(64);
    OwnTransport fresh;
    o.transport = &fresh.transport;
    // The counters already hold the first client's request, so they are compared with their values
    // from before. As the byte count must stay the same across a refused handshake, the
    // handshake's own traffic is evidently not part of it.
    const qint64 bytesBefore = server.bytesReceived();
    const qsizetype requestsBefore = server.requests().size();
    HttpClient refusing(o);
    const HttpException e = runFailing(refusing, HttpRequest::post("/data.jsn", HttpBody::form({{"pw", "k+1"}})));
    QCOMPARE(e.type(), HttpFailureType::BadCertificate);
    QCOMPARE(server.requests().size(), requestsBefore);
    QCOMPARE(server.bytesReceived(), bytesBefore);
    // The second entry shows that the policy was really asked for the new connection; the failure
    // did not come from an earlier verdict.
    QCOMPARE(seen.size(), 2);
}

void TstHttpClient::changedCertificateIsCheckedOnReconnect()
{
    const TestCertificate a = TestCertificate::a();
    TestHttpServer server(QHostAddress(QStringLiteral("127.0.139.1")), a);
    QVERIFY(server.listen());
    int checks = 0;
    OwnTransport own;
    HttpClientOptions o = optionsFor(server.origin());
    o.transport = &own.transport;
    // The policy runs once per connection and not per request, so `checks` counts handshakes. It
    // accepts the first certificate alone and must refuse the second.
    o.certificatePolicy = [&](const HttpCertificateCheck &c) {
        ++checks;
        return c.leafSha256 == a.sha256();
    };
    HttpClient client(o);
    QCOMPARE(run(client, HttpRequest::get("/x").withAcceptStatus(httpStatus::any())).status(), 404);
    QCOMPARE(run(client, HttpRequest::get("/x").withAcceptStatus(httpStatus::any())).status(), 404);
    QCOMPARE(checks, 1); // the pooled connection was reused

    // The device now presents another certificate on a new connection.
    server.setCertificate(TestCertificate::b());
    server.dropConnections();
    // Lets the client notice that its pooled connection is closed. If the next request went out
    // before that, it could run into the dead connection and fail for another reason.
    QTest::qWait(100);
    const qsizetype before = server.requests().size();
    const HttpException e = runFailing(client, HttpRequest::get("/x"));
    QCOMPARE(e.type(), HttpFailureType::BadCertificate);
    QCOMPARE(checks, 2);
    QCOMPARE(server.requests().size(), before);
}

void TstHttpClient::connectionGroupsNeverShareConnections()
{
    const TestCertificate a = TestCertificate::a();
    TestHttpServer server(QHostAddress(QStringLiteral("127.0.139.2")), a);
    server.route("GET", "/x", [](const TestHttpRequest &) { return TestHttpResponse::text(200, QStringLiteral("x")); });
    QVERIFY(server.listen());
    int checks = 0;
    OwnTransport own;
    HttpClientOptions o = optionsFor(server.origin());
    o.transport = &own.transport;
    o.certificatePolicy = [&](const HttpCertificateCheck &c) {
        ++checks;
        return c.leafSha256 == a.sha256();
    };
    HttpClient client(o);
    // The QCOMPARE returns from the lambda alone: after a failure in it the case runs on, but Qt
    // Test has already marked it as failed.
    const auto get = [&](const QString &group) {
        QCOMPARE(run(client, withConnectionGroup(HttpRequest::get("/x"), group)).text(), QStringLiteral("x"));
    };
    // Gives the server's connection for the request with that index, counted from 0 in order of
    // arrival. In this case 0, 1 and 4 belong to the first group, 2 to the second group and 3 to
    // no group.
    const auto connectionOf = [&](int request) { return server.requests().value(request).connection; };
    get(QStringLiteral("first.group"));
    get(QStringLiteral("first.group"));
    // Two requests of one group share a connection, so the policy was asked once. From here on the
    // count goes to 2 for the second group, to 3 without a group, stays at 3 when the first group
    // comes back, and reaches 4 with the third.
    QCOMPARE(checks, 1);
    QCOMPARE(connectionOf(1), connectionOf(0));
    // Another group, and no group: connections of their own, each checked.
    get(QStringLiteral("second.group"));
    QCOMPARE(checks, 2);
    QVERIFY(connectionOf(2) != connectionOf(0));
    QCOMPARE(run(client, HttpRequest::get("/x")).text(), QStringLiteral("x"));
    QCOMPARE(checks, 3);
    QVERIFY(connectionOf(3) != connectionOf(0) && connectionOf(3) != connectionOf(2));
    // The first group goes on on its own connection.
    get(QStringLiteral("first.group"));
    QCOMPARE(checks, 3);
    QCOMPARE(connectionOf(4), connectionOf(0));
    // A new group sees the certificate the server shows now.
    server.setCertificate(TestCertificate::b());
    // The first group's connection was accepted under the old certificate and may still stand, yet
    // the new group must not borrow it. It makes its own handshake, meets the exchanged
    // certificate and is refused, and so the server still counts 5 requests.
    const HttpException e = runFailing(client, withConnectionGroup(HttpRequest::get("/x"), QStringLiteral("third.group")));
    QCOMPARE(e.type(), HttpFailureType::BadCertificate);
    QCOMPARE(checks, 4);
    QCOMPARE(server.requests().size(), 5);
    // A group without a certificate policy is a mistake of the caller.
    HttpClient plain(optionsFor(server.origin()));
    // Groups exist to have connections checked separately; without a policy there is nothing to
    // check, and the call is refused with an ArgumentError and not quietly sent without its group.
    QVERIFY_THROWS_EXCEPTION(ArgumentError,
                             waitForTask(plain.send(withConnectionGroup(HttpRequest::get("/x"), QStringLiteral("g")))));
    // The group never leaves the process.
    for (const TestHttpRequest &r : server.requests())
        QVERIFY(!r.header(kConnectionGroupHeader));
}

void TstHttpClient::policyNeedsOwnTransport()
{
    HttpClientOptions o;
    o.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
    // Pooled connections were checked by whoever opened them, so a client with its own policy on
    // the shared transport could be given one that its policy did not see. The constructor refuses
    // this. The braces are needed, as HttpClient(o) as a statement would declare a variable named
    // o.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, HttpClient{o});
    HttpClient plain;
    // The same rule for a policy set on a single request. The task is not awaited here, so the
    // exception has to come out of send() itself; one stored in the task would go unnoticed.
    QVERIFY_THROWS_EXCEPTION(ArgumentError,
        plain.send(HttpRequest::get("https://127.0.139.1/").withCertificatePolicy(o.certificatePolicy)));
}

void TstHttpClient::downloadToFileWithProgress()
{
    QByteArray payload;
    // 7 is odd, so i * 7 runs through all 256 byte values before it repeats. The file comparison
    // thus covers zero bytes and line ends too, which a text mode would alter. The 65536 bytes go
    // out in 8 pieces of 8192.
    for (int i = 0; i < 64 * 1024; ++i)
        payload += char(i * 7);
    TestHttpServer server;
    server.route("GET", "/fw.bin", [&](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::bytes(200, payload);
        r.chunkSize = 8 * 1024;
        r.chunkDelayMs = 20;
        return r;
    });
    server.route("GET", "/moved", [](const TestHttpRequest &) {
        // The redirect has a content type of its own, so that taking over something from this
        // first answer, instead of from the one it leads to, would have a chance to show.
        return TestHttpResponse::redirect(302, QStringLiteral("/fw.bin")).withHeader("Content-Type", "text/plain");
    });
    QVERIFY(server.listen());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    HttpClient client(optionsFor(server.origin()));
    QList<QPair<qint64, qint64>> progress;
    const HttpResponse r = waitForTask(client.download(HttpRequest::get("/moved"), path,
        [&](qint64 got, qint64 total) { progress.append({got, total}); }));
    QCOMPARE(r.status(), 200);
    // The body went to the file and is not kept in memory as well.
    QVERIFY(r.rawBody().isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), payload);
    // At least two reports, which must not go backwards: progress that began with the redirect's
    // answer and then started again would break this. The last one has to name the full size both
    // as received and as total.
    QVERIFY(progress.size() >= 2);
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress[i].first >= progress[i - 1].first);
    QCOMPARE(progress.last().first, qint64(payload.size()));
    QCOMPARE(progress.last().second, qint64(payload.size()));
}

void TstHttpClient::failedDownloadLeavesNoFile()
{
    TestHttpServer server;
    server.route("GET", "/cut", [](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::bytes(200, QByteArray(10000, 'a'));
        r.closeAfterBytes = 3000;
        return r;
    });
    QVERIFY(server.listen());
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    const QString existing = dir.filePath(QStringLiteral("old.bin"));
    {
        // The block closes the file, so "old" is on the disk before the download to the same path
        // begins.
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    HttpClient client(optionsFor(server.origin()));
    bool called = false;
    try {
        waitForTask(client.download(HttpRequest::get("/nothing"), missing, [&](qint64, qint64) { called = true; }));
        QFAIL("no failure");
    } catch (const HttpException &e) {
        // The text of the refused answer is kept with the exception and not written to the target.
        // The progress callback stays silent too, since none of the wanted file was received.
        QCOMPARE(e.type(), HttpFailureType::BadResponse);
        QCOMPARE(e.response()->text(), QStringLiteral("not found"));
    }
    QVERIFY(!called);
    QVERIFY(!QFile::exists(missing));
    // The connection closes after 3000 of 10000 bytes. The earlier file must survive such a broken
    // download, so the target may be replaced only once the new content is complete.
    QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(client.download(HttpRequest::get("/cut"), existing)));
    QFile f(existing);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old"));
    // Looks at the whole directory and not just at the two names, so that a partial file left
    // under another name would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.bin")});
}

void TstHttpClient::errorTextsNeverHoldTheQuery_data()
{
    QTest::addColumn<QString>("mode");
    // One row for each way of failing, since the texts come from different places: status,
    // time-outs, socket errors, redirects, cancelling, TLS and decoding.
    for (const char *m : {"status", "receive", "refused", "closed", "connect", "redirect", "cancel", "tls", "json"})
        QTest::newRow(m) << QString::fromLatin1(m);
}

void TstHttpClient::errorTextsNeverHoldTheQuery()
{
    QFETCH(QString, mode);
    // Holds a blank, a plus and a letter outside ASCII, so its raw and its percent-encoded form
    // differ. The checks below therefore search for parts made of plain letters and digits, which
    // look the same in both forms.
    const QString secret = QStringLiteral("S3cr3t pass+wörd");
    std::unique_ptr<TestHttpServer> server = mode == QLatin1String("tls")
        ? std::make_unique<TestHttpServer>(QHostAddress(QStringLiteral("127.0.139.1")), TestCertificate::a())
        : std::make_unique<TestHttpServer>();
    server->setFallback([&](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::text(500, QStringLiteral("oops"));
        if (mode == QLatin1String("receive"))
            r.hang = true;
        if (mode == QLatin1String("closed"))
            r.closeAfterBytes = 0;
        // The value also comes back from the server inside the Location header. The policy
        // SameOrigin refuses the target, and the failure must not quote the address it was to go
        // to.
        if (mode == QLatin1String("redirect"))
            r = TestHttpResponse::redirect(302, QStringLiteral("http://127.0.139.9:1/next?pw=") + secret);
        if (mode == QLatin1String("json"))
            r = TestHttpResponse::bytes(200, "{bad", "application/json");
        return r;
    });
    QVERIFY(server->listen());
    std::unique_ptr<FullBacklogListener> backlog;
    QString origin = server->origin();
    if (mode == QLatin1String("refused"))
        server->close();
    // For a connect time-out the origin has to be that of a listener with a full queue. The
    // pointer is declared outside this block, as the listener must live until the request has
    // failed.
    if (mode == QLatin1String("connect")) {
        backlog = std::make_unique<FullBacklogListener>(QHostAddress(QStringLiteral("127.0.139.4")));
        if (!backlog->isReady())
            QSKIP("could not fill the accept queue");
        origin = backlog->origin();
    }
    HttpClientOptions o = optionsFor(QStringLiteral("http://user:S3cr3t@") + origin.mid(7), 300ms, 300ms);
    if (mode == QLatin1String("tls"))
        o.baseUrl = QUrl(origin);
    o.redirectPolicy = HttpRedirectPolicy::SameOrigin;
    HttpClient client(o);
    HttpCancelToken token;
    if (mode == QLatin1String("cancel"))
        token.cancel();
    const HttpException e = runFailing(client, HttpRequest::get("/setup.jsn")
                                                   .withQuery({{QStringLiteral("ssid"), QStringLiteral("home")},
                                                               {QStringLiteral("pw"), secret}})
                                                   .withCancelToken(token));
    // Collects every place in which a failure shows text or an address, the optional ones if they
    // are there. New text added to HttpException belongs into this list.
    QStringList texts{e.message(), e.toString(), QString::fromUtf8(e.what()), e.url().toString(),
                      describeFailure(e)};
    if (e.innerError())
        texts << e.innerError()->text;
    if (e.response())
        texts << e.response()->url().toString();
    for (const QString &t : std::as_const(texts)) {
        QVERIFY2(!t.contains(QStringLiteral("S3cr3t")) && !t.contains(QStringLiteral("S3cr3t"), Qt::CaseInsensitive)
                     && !t.contains(QStringLiteral("pass")) && !t.contains(QStringLiteral("ssid")),
                 qPrintable(t));
    }
    // Leaving out the query must not make the message useless: the path still has to be there, so
    // that a log says which request failed.
    QVERIFY2(e.message().contains(QStringLiteral("/setup.jsn")), qPrintable(e.message()));
}

void TstHttpClient::bodyLimits_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("download");
    QTest::addColumn<bool>("fits");
    // Limits below: 100,000 bytes in memory, 150,000 to a file.
    QTest::newRow("announced length over the limit") << QByteArray("/big") << false << false;
    // The limit is inclusive: 100,000 bytes against a limit of 100,000 still fit.
    QTest::newRow("announced length at the limit") << QByteArray("/exact") << false << true;
    QTest::newRow("sent in chunks over the limit") << QByteArray("/stream") << false << false;
    // The limit goes before the status: the body is read for a refused answer as well, and when it
    // is too large the failure is the one about the size, not a BadResponse.
    QTest::newRow("failed status with a large body") << QByteArray("/error") << false << false;
    // 120,000 bytes are too many in memory but fit the 150,000 of a download, which shows that the
    // two limits are kept apart.
    QTest::newRow("download under its own limit") << QByteArray("/big") << true << true;
    QTest::newRow("download over its own limit") << QByteArray("/huge") << true << false;
    // Beyond the network stack's read buffer (1 MB): what is taken must be handed back
    // to it, or the answer stalls.
    QTest::newRow("several megabytes in memory") << QByteArray("/megabytes") << false << true;
    QTest::newRow("several megabytes to a file") << QByteArray("/megabytes") << true << true;
}

void TstHttpClient::bodyLimits()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, download);
    QFETCH(bool, fits);
    TestHttpServer server;
    server.route("GET", "/big", [](const TestHttpRequest &) { return TestHttpResponse::bytes(200, QByteArray(120000, 'b')); });
    server.route("GET", "/exact", [](const TestHttpRequest &) { return TestHttpResponse::bytes(200, QByteArray(100000, 'e')); });
    server.route("GET", "/huge", [](const TestHttpRequest &) { return TestHttpResponse::bytes(200, QByteArray(400000, 'h')); });
    server.route("GET", "/error", [](const TestHttpRequest &) { return TestHttpResponse::bytes(500, QByteArray(120000, 'x')); });
    server.route("GET", "/megabytes", [](const TestHttpRequest &) {
        // 16 bytes repeated 250,000 times are 4,000,000 bytes, several times the read buffer and
        // below the raised limits of 8,000,000. The recurring pattern would show a piece that was
        // lost or taken twice.
        return TestHttpResponse::bytes(200, QByteArray("0123456789abcdef").repeated(250000));
    });
    server.route("GET", "/stream", [](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::bytes(200, QByteArray(300000, 's')).withHeader("Content-Length", "300000");
        r.chunkSize = 10000;
        r.chunkDelayMs = 5;
        return r;
    });
    QVERIFY(server.listen());
    HttpClientOptions o = optionsFor(server.origin());
    o.maxBodyBytes = 100000;
    o.maxDownloadBytes = 150000;
    const bool large = path == "/megabytes";
    if (large) {
        o.maxBodyBytes = 8'000'000;
        o.maxDownloadBytes = 8'000'000;
    }
    HttpClient client(o);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.bin"));
    try {
        if (download) {
            waitForTask(client.download(HttpRequest::get(QString::fromLatin1(path)), file));
            if (large)
                QCOMPARE(QFileInfo(file).size(), 4'000'000);
        } else {
            const HttpResponse r = run(client, HttpRequest::get(QString::fromLatin1(path)));
            QVERIFY(r.rawBody().size() <= o.maxBodyBytes);
            if (large)
                QCOMPARE(r.rawBody(), QByteArray("0123456789abcdef").repeated(250000));
        }
        // Reached when no exception came, so the row must be one that fits; the handler checks the
        // opposite. Either way the row's expectation is tested once.
        QVERIFY2(fits, "the request should have failed");
    } catch (const HttpException &e) {
        QVERIFY2(!fits, qPrintable(e.toString()));
        QCOMPARE(e.type(), HttpFailureType::Unknown);
        QVERIFY2(e.message().contains(QLatin1String("larger than")), qPrintable(e.message()));
        // No answer is attached, not even a shortened one, and a refused download must not leave a
        // file. For the rows kept in memory no file was ever asked for, so that last check holds
        // by itself.
        QVERIFY(!e.response());
        QVERIFY(!QFile::exists(file));
    }
    // The client goes on working after a refused answer.
    QCOMPARE(run(client, HttpRequest::get("/exact")).rawBody().size(), 100000);
}

void TstHttpClient::endlessStreamFailsWithBoundedMemory()
{
    // Without a limit the client would keep all 400 MB (the peer's cap) before ending.
    EndlessServer server(400ll * 1024 * 1024);
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.139.1"))));
    HttpClientOptions o = optionsFor(QStringLiteral("http://127.0.139.1:%1").arg(server.serverPort()));
    o.maxBodyBytes = 1024 * 1024;
    HttpClient client(o);
    const qint64 before = residentBytes();
    QElapsedTimer t;
    t.start();
    const HttpException e = runFailing(client, HttpRequest::get("/endless"));
    QCOMPARE(e.type(), HttpFailureType::Unknown);
    QVERIFY2(e.message().contains(QLatin1String("larger than 1048576 bytes")), qPrintable(e.message()));
    QVERIFY2(t.elapsed() < kHangGuardMs, qPrintable(QString::number(t.elapsed())));
    const qint64 grown = residentBytes() - before;
    // A bound with much room: the limit is 1 MB, the peer could send 400, and 64 allows for
    // allocator and socket buffers while still catching a client that collects the answer.
    QVERIFY2(grown < 64ll * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
    // Shows that the client closes the connection when it gives up. One that merely stopped
    // storing and read on would let the peer come to its cap.
    QVERIFY2(server.sent() < 64ll * 1024 * 1024, qPrintable(QString::number(server.sent())));
}

void TstHttpClient::deadlineEndsATricklingAnswer()
{
    // One byte every 2 s: never silent for the 3 s receive time-out.
    TestHttpServer server;
    server.route("GET", "/drip", [](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::text(200, QString(100, QLatin1Char('d')));
        r.chunkSize = 1;
        r.chunkDelayMs = 2000;
        return r;
    });
    server.route("GET", "/quick", [](const TestHttpRequest &) { return TestHttpResponse::text(200, QStringLiteral("ok")); });
    QVERIFY(server.listen());
    HttpClientOptions o = optionsFor(server.origin(), 1000ms, 3000ms);
    // At this pace the 100 bytes would take more than three minutes, and each byte sets the
    // receive limit back. Only the deadline, which counts from the start whatever arrives, can end
    // the request.
    o.deadline = 4500ms;
    HttpClient client(o);
    QElapsedTimer t;
    t.start();
    const HttpException e = runFailing(client, HttpRequest::get("/drip"));
    const qint64 took = t.elapsed();
    // A passed deadline shares the type of the receive time-out; the message is what tells them
    // apart.
    QCOMPARE(e.type(), HttpFailureType::ReceiveTimeout);
    QVERIFY2(e.message().contains(QLatin1String("no complete answer within 4500 ms")), qPrintable(e.message()));
    // Here the clock does matter, as the point is when the request ended: about at 4500 ms, with a
    // little tolerance below for timers and some below and above for a busy machine.
    QVERIFY2(took >= 4400 && took < 6500, qPrintable(QString::number(took)));
    // A request's own deadline wins; other requests are not touched.
    const HttpException own = runFailing(client, HttpRequest::get("/drip").withDeadline(1500ms));
    QCOMPARE(own.type(), HttpFailureType::ReceiveTimeout);
    QCOMPARE(run(client, HttpRequest::get("/quick")).text(), QStringLiteral("ok"));
}

void TstHttpClient::answersKeepOnlyTheirOwnBytes_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("chunkSize");
    QTest::newRow("plain, in one piece") << false << 0;
    QTest::newRow("TLS, in one piece") << true << 0;
    QTest::newRow("plain, in small pieces") << false << 700;
}

void TstHttpClient::answersKeepOnlyTheirOwnBytes()
{
    // A screen keeps the last answer of every device it polls; an answer of a few
    // kilobytes must not hold a read buffer's worth of memory (nor may taking and giving
    // back such a block make every poll grow and shrink the heap).
    QFETCH(bool, tls);
    QFETCH(int, chunkSize);
    // 6 + 600 * 5 + 3 = 3009 bytes, with 601 numbers in the array. Cut into pieces of 700 it
    // arrives in five parts.
    const QByteArray document = "{\"p\":[" + QByteArray("1234,").repeated(600) + "0]}";
    auto server = tls ? std::make_unique<TestHttpServer>(QHostAddress(QStringLiteral("127.0.139.2")), TestCertificate::a())
                      : std::make_unique<TestHttpServer>(QHostAddress(QStringLiteral("127.0.139.2")));
    server->route("POST", "/data.jsn", [&](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::bytes(200, document, "application/json");
        if (chunkSize > 0) {
            r.chunkSize = chunkSize;
            r.chunkDelayMs = 2;
        }
        return r;
    });
    QVERIFY(server->listen());
    OwnTransport own;
    HttpClientOptions o = optionsFor(server->origin());
    // Far above the size of the answer, so that a buffer reserved by the limit and not by the
    // length would stand out in the capacity check.
    o.maxBodyBytes = 1024 * 1024;
    if (tls) {
        o.transport = &own.transport;
        o.certificatePolicy = [](const HttpCertificateCheck &c) { return c.leafSha256 == TestCertificate::a().sha256(); };
    }
    HttpClient client(o);
    // The five answers are kept together and checked after the last one came, so a later answer
    // that wrote into the buffer of an earlier one would be seen as well.
    std::vector<HttpResponse> kept;
    for (int i = 0; i < 5; ++i)
        kept.push_back(run(client, HttpRequest::post("/data.jsn", HttpBody::form({{"pw", "k"}}))));
    for (const HttpResponse &r : kept) {
        QCOMPARE(r.rawBody(), document);
        QCOMPARE(r.json().at("p").size(), 601u);
        // capacity() is what the byte array really holds, not what it uses. For 3009 bytes up to
        // 7042 are allowed: room for growth by doubling, but not for a whole read buffer.
        QVERIFY2(r.rawBody().capacity() <= 2 * document.size() + 1024,
                 qPrintable(QStringLiteral("%1 bytes held for %2").arg(r.rawBody().capacity()).arg(document.size())));
    }
}

// sendOnce: the request reaches the peer once on a connection of its own, whatever the
// peer does with it; answers and failures come as from send().
void TstHttpClient::sendOnceWritesTheRequestOnce_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("type"); // HttpFailureType of the failure; -1: answered
    QTest::addColumn<bool>("withAnswer"); // the failure carries the answer
    // Each kind of peer is tried over http and over https, since the request is read and written
    // through different sockets there but must have the same outcome.
    for (const bool tls : {false, true}) {
        // Returns a pointer because a plain `auto` return type would drop the reference of
        // newRow() and try to copy the row. The callers dereference it to fill in the columns.
        const auto row = [tls](const char *name) {
            return &QTest::newRow(qPrintable(QString::fromLatin1(name) + (tls ? " (https)" : " (http)")));
        };
        *row("answered") << tls << "answer" << -1 << false;
        *row("answered in chunks") << tls << "chunked" << -1 << false;
        *row("head without body") << tls << "head" << -1 << false;
        *row("dropped before the answer") << tls << "drop" << int(HttpFailureType::Unknown) << false;
        *row("cut in the body") << tls << "cut" << int(HttpFailureType::Unknown) << false;
        *row("announced body over the limit") << tls << "large" << int(HttpFailureType::Unknown) << false;
        *row("chunks over the limit") << tls << "largeChunks" << int(HttpFailureType::Unknown) << false;
        *row("silent") << tls << "hang" << int(HttpFailureType::ReceiveTimeout) << false;
        *row("status refused") << tls << "500" << int(HttpFailureType::BadResponse) << true;
        *row("JSON that does not parse") << tls << "badJson" << int(HttpFailureType::Unknown) << true;
        *row("malformed header") << tls << "garbage" << int(HttpFailureType::Unknown) << false;
    }
}

void TstHttpClient::sendOnceWritesTheRequestOnce()
{
    QFETCH(bool, tls);
    QFETCH(QString, peer);
    QFETCH(int, type);
    QFETCH(bool, withAnswer);
    const QHostAddress address(tls ? QStringLiteral("127.0.139.2") : QStringLiteral("127.0.139.1"));
    auto server = tls ? std::make_unique<TestHttpServer>(address, TestCertificate::a())
                      : std::make_unique<TestHttpServer>(address);
    server->route("*", "/setup.jsn", [&](const TestHttpRequest &) {
        TestHttpResponse r = TestHttpResponse::json(200, Json{{"ok", true}});
        if (peer == QLatin1String("chunked")) {
            // A chunked body written out by hand. Size 7 takes {"ok":t, size 4 takes rue}, whose
            // extension ";x=1" has to be skipped, and size 0 ends it. Joined, they give
            // {"ok":true}, with a chunk border in the middle of a word.
            r = TestHttpResponse::bytes(200, "7\r\n{\"ok\":t\r\n4;x=1\r\nrue}\r\n0\r\n\r\n", "application/json")
                    .withHeader("Transfer-Encoding", "chunked");
        } else if (peer == QLatin1String("drop")) {
            r.closeAfterBytes = 0;
        } else if (peer == QLatin1String("cut")) {
            r = TestHttpResponse::text(200, QString(500, QLatin1Char('z')));
            // The connection breaks off although more was announced, so the request has plainly
            // arrived and been acted on. This is where a client that repeats failed requests would
            // send it again.
            r.closeAfterBytes = 120;
        } else if (peer == QLatin1String("large")) {
            r = TestHttpResponse::bytes(200, QByteArray(5000, 'z'));
        } else if (peer == QLatin1String("largeChunks")) {
            // Chunk sizes are hexadecimal: 200 means 512 bytes. The first chunk fits the limit of
            // 1000, and the second would bring the body to 1024, so the limit has to add up over
            // the chunks as no total is announced.
            QByteArray body;
            for (int i = 0; i < 10; ++i)
                body += "200\r\n" + QByteArray(0x200, 'z') + "\r\n";
            r = TestHttpResponse::bytes(200, body + "0\r\n\r\n").withHeader("Transfer-Encoding", "chunked");
        } else if (peer == QLatin1String("hang")) {
            r.hang = true;
        } else if (peer == QLatin1String("500")) {
            r = TestHttpResponse::text(500, QStringLiteral("busy"));
        } else if (peer == QLatin1String("badJson")) {
            r = TestHttpResponse::bytes(200, "{\"ok\":tr", "application/json");
        } else if (peer == QLatin1String("garbage")) {
            // The line break inside the reason phrase puts an extra line after the status line,
            // one that is no header for lack of a colon.
            r.reason = "OK\r\na header line without a colon";
        }
        return r;
    });
    QVERIFY(server->listen());
    OwnTransport own;
    // The silent peer's row ends by the receive time-out; the others must not.
    HttpClientOptions o = peer == QLatin1String("hang") ? optionsFor(server->origin(), 2000ms, 300ms)
                                                         : optionsFor(server->origin());
    o.maxBodyBytes = 1000;
    // Held by shared_ptr and captured by copy, so that the counter stays valid for any copy of the
    // policy, however long the client or the transport keeps it.
    std::shared_ptr<int> checks = std::make_shared<int>(0);
    if (tls) {
        o.transport = &own.transport;
        o.certificatePolicy = [checks](const HttpCertificateCheck &c) {
            ++*checks;
            return c.leafSha256 == TestCertificate::a().sha256();
        };
    }
    const HttpClient client(o);
    // Over http the parameter travels in the query, over https in a form, so both ways of passing
    // it are covered. The checks further down look for it in the matching place.
    HttpRequest request = HttpRequest::get("/setup.jsn").withQuery({{"reboot_device", "1"}});
    if (tls)
        request = HttpRequest::post("/setup.jsn", HttpBody::form({{"reboot_device", "1"}, {"pw", "k"}}));
    if (peer == QLatin1String("head"))
        request.method = HttpMethod::Head;

    // Answer and failure are both caught first and judged later, because the count of connections
    // and requests has to be checked in either case.
    std::optional<HttpResponse> answer;
    std::optional<HttpException> failure;
    try {
        answer = waitForTask(sendOnce(client, request));
    } catch (const HttpException &e) {
        failure = e;
    }
    // Whatever happened, one connection and one request.
    QTest::qWait(50);
    QCOMPARE(server->connectionCount(), 1);
    QCOMPARE(server->requests().size(), 1);
    const TestHttpRequest &seen = server->requests().first();
    // The connection is not meant to be used again, and the request tells the peer so.
    QCOMPARE(seen.header("Connection"), std::optional<QByteArray>("close"));
    if (tls) {
        QCOMPARE(*checks, 1);
        QCOMPARE(seen.formValue("reboot_device"), std::optional<QString>("1"));
        QCOMPARE(seen.header("Content-Type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
    } else {
        QCOMPARE(seen.target, QByteArray("/setup.jsn?reboot_device=1"));
    }

    if (type < 0) {
        QVERIFY2(answer, failure ? qPrintable(failure->toString()) : "");
        QCOMPARE(answer->status(), 200);
        if (peer == QLatin1String("head")) {
            QVERIFY(answer->rawBody().isEmpty());
        } else {
            QVERIFY(answer->isJson());
            QCOMPARE(answer->json().at("ok").get<bool>(), true);
        }
        // Without TLS there is no certificate, and the fingerprint is empty.
        QCOMPARE(answer->peerCertificateSha256(), tls ? TestCertificate::a().sha256() : QString());
        return;
    }
    QVERIFY2(failure, "answered");
    QCOMPARE(int(failure->type()), type);
    // An answer is attached where one was received completely: for the refused status and for the
    // JSON that could not be parsed, but not where it was cut, too large or malformed.
    QCOMPARE(bool(failure->response()), withAnswer);
    if (peer == QLatin1String("drop") || peer == QLatin1String("cut")) {
        QVERIFY(failure->innerError() && failure->innerError()->isSocketOrProtocolError());
    } else if (peer.startsWith(QLatin1String("large"))) {
        // The same text whether the size was announced or added up from chunks, so the limit reads
        // alike to the caller on both ways.
        QCOMPARE(failure->innerError()->text, QStringLiteral("answer larger than 1000 bytes"));
    } else if (peer == QLatin1String("garbage")) {
        QCOMPARE(failure->innerError()->kind, HttpInnerError::Kind::Protocol);
    } else if (peer == QLatin1String("500")) {
        QCOMPARE(failure->status(), std::optional<int>(500));
    } else if (peer == QLatin1String("badJson")) {
        QCOMPARE(failure->innerError()->kind, HttpInnerError::Kind::Decode);
        QCOMPARE(failure->response()->status(), 200);
    }
    QVERIFY(!failure->message().contains(QStringLiteral("reboot_device")));
}

void TstHttpClient::sendOnceConnectionFailures()
{
    // A closed port: the connection is refused, nothing was sent.
    TestHttpServer closed(QHostAddress(QStringLiteral("127.0.139.1")));
    QVERIFY(closed.listen());
    // Taken while the server listens, as in the other cases with a closed port.
    const QString origin = closed.origin();
    closed.close();
    const HttpClient plain(optionsFor(origin));
    try {
        waitForTask(sendOnce(plain, HttpRequest::get("/x")));
        QFAIL("answered");
    } catch (const HttpException &e) {
        QCOMPARE(e.type(), HttpFailureType::ConnectionError);
        // The code is Qt's network error although the connection is the call's own, so code that
        // tells failures apart by it works the same for send() and sendOnce().
        QCOMPARE(e.innerError()->code, QNetworkReply::ConnectionRefusedError);
    }

    // A certificate the policy refuses: the handshake ends before anything is sent.
    TestHttpServer server(QHostAddress(QStringLiteral("127.0.139.2")), TestCertificate::b());
    server.route("*", "/x", [](const TestHttpRequest &) { return TestHttpResponse::text(200, QStringLiteral("ok")); });
    QVERIFY(server.listen());
    OwnTransport own;
    HttpClientOptions o = optionsFor(server.origin());
    o.transport = &own.transport;
    o.certificatePolicy = [](const HttpCertificateCheck &c) { return c.leafSha256 == TestCertificate::a().sha256(); };
    const HttpClient pinned(o);
    try {
        waitForTask(sendOnce(pinned, HttpRequest::post("/x", HttpBody::form({{"pw", "secret"}}))));
        QFAIL("answered");
    } catch (const HttpException &e) {
        QCOMPARE(e.type(), HttpFailureType::BadCertificate);
    }
    QTest::qWait(50);
    QVERIFY(server.requests().isEmpty());
    QCOMPARE(server.bytesReceived(), 0);

    // A cancelled token: nothing is sent.
    server.setCertificate(TestCertificate::a());
    HttpCancelToken token;
    token.cancel();
    try {
        waitForTask(sendOnce(pinned, HttpRequest::get("/x").withCancelToken(token)));
        QFAIL("answered");
    } catch (const HttpException &e) {
        QCOMPARE(e.type(), HttpFailureType::Cancel);
    }
    // The one connection is that of the refused handshake above; the cancelled call did not even
    // connect.
    QCOMPARE(server.connectionCount(), 1);
}

void TstHttpClient::sendOnceBoundsAnAnswerWithoutLength()
{
    // An answer without a length ends with the connection; one that does not end fails
    // at the body limit.
    EndlessServer server(8 << 20);
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.139.1"))));
    HttpClientOptions o = optionsFor(QStringLiteral("http://127.0.139.1:%1").arg(server.serverPort()));
    o.maxBodyBytes = 256 * 1024;
    const HttpClient client(o);
    try {
        waitForTask(sendOnce(client, HttpRequest::get("/x")));
        QFAIL("answered");
    } catch (const HttpException &e) {
        QCOMPARE(e.type(), HttpFailureType::Unknown);
        QCOMPARE(e.innerError()->text, QStringLiteral("answer larger than 262144 bytes"));
    }
    // The client left long before the cap of 8 MB was reached, so it closed the connection at its
    // limit and did not read on.
    QVERIFY(server.sent() < (8 << 20));

    // Two blocks make exactly 131072 bytes, below the limit of 262144. Here the close by the
    // server is the regular end of the body, and the answer must be complete.
    EndlessServer small(128 * 1024); // whole blocks of 64 KB
    QVERIFY(small.listen(QHostAddress(QStringLiteral("127.0.139.1"))));
    o.baseUrl = QUrl(QStringLiteral("http://127.0.139.1:%1").arg(small.serverPort()));
    const HttpClient whole(o);
    const HttpResponse r = waitForTask(sendOnce(whole, HttpRequest::get("/x")));
    QCOMPARE(r.rawBody().size(), 128 * 1024);
}

void TstHttpClient::sendOnceRefusesAHostileChunkSize()
{
    // A device answers its restart with one chunk, then announces a chunk of 2^63 - 1
    // bytes and sends without end (here: up to 256 MB). The body limit holds at the
    // size line; nothing of what follows is kept.
    EndlessServer server(256ll * 1024 * 1024,
                         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nA\r\n7fffffffffffffff\r\n");
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.139.1"))));
    HttpClientOptions o = optionsFor(QStringLiteral("http://127.0.139.1:%1").arg(server.serverPort()));
    o.maxBodyBytes = 1024 * 1024;
    const HttpClient client(o);
    // The most memory held on the way, sampled as the answer comes.
    const qint64 before = residentBytes();
    qint64 peak = before;
    // The timer runs in the event loop that turns during the wait, every 2 ms. A block held and
    // freed between two samples would be missed; the last reading after the end covers what is
    // still held then.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&peak] { peak = qMax(peak, residentBytes()); });
    sampler.start(2);
    std::optional<HttpException> failure;
    try {
        waitForTask(sendOnce(client, HttpRequest::get("/setup.jsn").withQuery({{"reboot_device", "1"}})));
    } catch (const HttpException &e) {
        failure = e;
    }
    sampler.stop();
    const qint64 grown = qMax(peak, residentBytes()) - before;
    // Printed before the checks, so that the figures are in the log even when one of them fails.
    qInfo("resident memory grew by at most %lld bytes; the peer sent %lld bytes", grown, server.sent());
    QVERIFY2(failure, "answered");
    QCOMPARE(failure->type(), HttpFailureType::Unknown);
    QVERIFY2(failure->innerError() && failure->innerError()->text == QStringLiteral("answer larger than 1048576 bytes"),
             qPrintable(failure->toString()));
    QVERIFY2(grown < 32ll * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
    QVERIFY2(server.sent() < 32ll * 1024 * 1024, qPrintable(QString::number(server.sent())));
}

void TstHttpClient::sendOnceReadsOddAnswersSafely_data()
{
    QTest::addColumn<QByteArray>("answer"); // sent as it is, then the connection closes
    QTest::addColumn<QByteArray>("body");   // of the answer
    QTest::addColumn<QString>("error");     // the protocol error instead of an answer
    // The head lacks its closing empty line, so that each row can add headers of its own before
    // ending it.
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    QTest::newRow("lines ended by a bare LF") << QByteArray("HTTP/1.1 200 OK\nContent-Type: text/plain\n"
                                                            "Transfer-Encoding: chunked\n\n2\nok\n0\n\n")
                                              << QByteArray("ok") << "";
    // With two lengths it is unclear where the body ends, so neither is chosen and the answer is
    // refused, even though 5 would match the bytes that follow.
    QTest::newRow("two different lengths") << ok + "Content-Length: 2\r\nContent-Length: 5\r\n\r\nhello"
                                           << QByteArray() << "conflicting Content-Length values";
    // The second line begins with a blank and so continues the value of X-A. Read as a header, it
    // would cut the body to "ab"; as no length was given, the body lasts to the close and is
    // "abcdef".
    QTest::newRow("a folded line is no header of its own")
        << ok + "X-A: a\r\n Content-Length: 2\r\n\r\nabcdef" << QByteArray("abcdef") << "";
    // Chunked comes last, so the end of the body could be found, but what is inside would still be
    // compressed. The answer is refused and not handed out in that form.
    QTest::newRow("gzip, then chunked") << ok + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nzz\r\n0\r\n\r\n"
                                        << QByteArray() << "transfer coding that is not read here (gzip, chunked)";
    QTest::newRow("chunked, then gzip") << ok + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\nzz\r\n0\r\n\r\n"
                                        << QByteArray() << "transfer coding that is not read here (chunked, gzip)";
    // Transfer-Encoding goes before Content-Length, so the length 2 does not count. Since the
    // coding is not chunked, the close ends the body and all four bytes belong to it.
    QTest::newRow("a final coding other than chunked lasts to the close")
        << ok + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nabcd" << QByteArray("abcd") << "";
}

void TstHttpClient::sendOnceReadsOddAnswersSafely()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    RawAnswerServer server(answer);
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.139.1"))));
    const HttpClient client(optionsFor(QStringLiteral("http://127.0.139.1:%1").arg(server.serverPort())));
    try {
        const HttpResponse r = waitForTask(sendOnce(client, HttpRequest::get("/x")));
        // An answer where an error was expected fails here with its text; the handler does the
        // same for the opposite case. The expected error may be a part of the full text, as the
        // check uses contains().
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("answered ") + r.text()));
        QCOMPARE(r.rawBody(), body);
    } catch (const HttpException &e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.toString()));
        QCOMPARE(e.type(), HttpFailureType::Unknown);
        QVERIFY(e.innerError());
        QCOMPARE(e.innerError()->kind, HttpInnerError::Kind::Protocol);
        QVERIFY2(e.innerError()->text.contains(error), qPrintable(e.innerError()->text));
    }
}

void TstHttpClient::sendOnceEndsEndlessInterimAnswers_data()
{
    QTest::addColumn<bool>("tls");
    // Small records reach the client in many tiny steps, so the count of interim answers must also
    // hold when a status line is pieced together byte by byte.
    QTest::addColumn<int>("recordBytes"); // TLS: bytes per record (0: large records)
    QTest::newRow("plain") << false << 0;
    QTest::newRow("TLS") << true << 0;
    QTest::newRow("TLS, a record per byte") << true << 1;
}

void TstHttpClient::sendOnceEndsEndlessInterimAnswers()
{
    // A device answers its restart with "100 Continue" again and again, as fast as it is
    // read (here up to 32 MB, so that a client that reads them all still ends). Without a
    // deadline (the client's default) nothing else would end the call: the next status
    // line after 16 interim answers does.
    QFETCH(bool, tls);
    QFETCH(int, recordBytes);
    constexpr qint64 kCap = 32ll * 1024 * 1024;
    // An empty head and a filler of one interim answer of 25 bytes: the stream never gets to a
    // final status. Sixteen of them are 400 bytes, so the limit is met almost at once.
    FloodPeer peer(QHostAddress(QStringLiteral("127.0.139.3")), tls, [recordBytes](const QByteArray &) {
        return FloodAnswer{
            .head = {}, .filler = "HTTP/1.1 100 Continue\r\n\r\n", .fillerBytes = kCap, .recordBytes = recordBytes};
    });
    QVERIFY(peer.listen());
    OwnTransport own;
    HttpClientOptions o = optionsFor(peer.origin());
    // Set, but of no help here: interim answers have no body, so none of these bytes count towards
    // it.
    o.maxBodyBytes = 1024 * 1024;
    if (tls) {
        o.transport = &own.transport;
        o.certificatePolicy = [](const HttpCertificateCheck &c) { return c.leafSha256 == TestCertificate::a().sha256(); };
    }
    const HttpClient client(o);
    std::optional<HttpException> failure;
    try {
        waitForTask(sendOnce(client, HttpRequest::post("/setup.jsn", HttpBody::form({{"reboot_device", "1"}}))));
    } catch (const HttpException &e) {
        failure = e;
    }
    QVERIFY2(failure, "answered");
    QCOMPARE(failure->type(), HttpFailureType::Unknown);
    QVERIFY2(failure->innerError() && failure->innerError()->text == QStringLiteral("more than 16 interim answers"),
             qPrintable(failure->toString()));
    QCOMPARE(failure->innerError()->kind, HttpInnerError::Kind::Protocol);
    // Ended at once: what the peer got to send is what the connection buffers took.
    QVERIFY2(peer.sent() < kCap / 2, qPrintable(QString::number(peer.sent())));
}

void TstHttpClient::sendOnceTakesAFastPeerInBoundedPieces()
{
    // A device floods its answer faster than it can be read, every byte in a TLS record
    // of its own; the answer's chunks carry long extensions, so that the stream is long
    // (2 million records) while the body stays small. The connection is read a bounded
    // piece at a time, so what is not read yet waits in the network: the process holds
    // little until the body limit ends the answer. (The peak is read from the kernel: it
    // also counts what is held and let go within one turn of the event loop.)
    const QByteArray chunk = "1;" + QByteArray(1000, 'e') + "\r\nX\r\n";
    FloodPeer peer(QHostAddress(QStringLiteral("127.0.139.3")), true, [chunk](const QByteArray &) {
        return FloodAnswer{.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                           .filler = chunk,
                           .fillerBytes = -1,
                           .recordBytes = 1};
    });
    QVERIFY(peer.listen());
    OwnTransport own;
    HttpClientOptions o = optionsFor(peer.origin());
    o.maxBodyBytes = 2000;
    o.transport = &own.transport;
    o.certificatePolicy = [](const HttpCertificateCheck &c) { return c.leafSha256 == TestCertificate::a().sha256(); };
    const HttpClient client(o);
    // The kernel's peak covers the whole life of the process and would still show the large bodies
    // of earlier cases; it has to be set back before it says something about this one.
    if (!resetPeakResident())
        QSKIP("the peak resident memory cannot be measured here");
    const qint64 before = residentBytes();
    std::optional<HttpException> failure;
    try {
        waitForTask(sendOnce(client, HttpRequest::post("/data.jsn", HttpBody::form({{"pw", "k"}}))));
    } catch (const HttpException &e) {
        failure = e;
    }
    // The peak is compared with the ordinary resident size from just before the request, so what
    // the process held already is not counted.
    const qint64 grown = peakResidentBytes() - before;
    qInfo("the peak resident memory grew by %lld bytes; the peer sent %lld bytes", grown, peer.sent());
    QVERIFY2(failure, "answered");
    QVERIFY2(failure->innerError() && failure->innerError()->text == QStringLiteral("answer larger than 2000 bytes"),
             qPrintable(failure->toString()));
#ifndef ONDREL_HEAP_QUARANTINE
    // Left out where freed memory is kept aside, since the figure would then follow the millions
    // of small allocations and not what is held at one time. The other checks of the case still
    // apply there.
    QVERIFY2(grown < 6ll * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
#endif
}

// Makes a main() with a QCoreApplication, which the sockets and timers need for their event loop,
// but without a GUI. The .moc file has to be included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstHttpClient)
#include "tst_http_client.moc"
