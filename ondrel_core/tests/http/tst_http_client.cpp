// HttpClient against real servers on 127.0.0.N (run inside a private network namespace).
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/tests/http/support/wait_for_task.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

HttpClientOptions optionsFor(const QString &origin, std::chrono::milliseconds connect = 2000ms,
                             std::chrono::milliseconds receive = 2000ms)
{
    HttpClientOptions o;
    o.baseUrl = QUrl(origin);
    o.connectTimeout = connect;
    o.receiveTimeout = receive;
    return o;
}

HttpResponse run(HttpClient &client, HttpRequest request)
{
    return waitForTask(client.send(std::move(request)));
}

/// Runs a request that must fail; hands back the failure.
HttpException runFailing(HttpClient &client, HttpRequest request)
{
    try {
        waitForTask(client.send(std::move(request)));
    } catch (const HttpException &e) {
        return e;
    }
    qFatal("request did not fail");
}

} // namespace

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
};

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
    const HttpResponse r = run(client, HttpRequest::get("/x").withResponseType(HttpResponseType::Text));
    QVERIFY(!r.isJson());
    QVERIFY(r.text().startsWith(QStringLiteral(R"({"k":"v"})")));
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
    QCOMPARE(e.type(), HttpFailureType::Unknown);
    QVERIFY(e.response());
    QCOMPARE(e.response()->status(), 200);
    QCOMPARE(e.response()->text(), QStringLiteral("{not json"));
    QVERIFY(e.innerError());
    QCOMPARE(e.innerError()->kind, HttpInnerError::Kind::Decode);
}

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
    const QString key = QStringLiteral("k+e y&=");

    run(client, HttpRequest::get("/q").withQuery({{key, value}, {QStringLiteral("n"), QStringLiteral("1")}})
                    .withAcceptStatus(httpStatus::any()));
    run(client, HttpRequest::post("/f", HttpBody::form({{key, value}, {QStringLiteral("n"), QStringLiteral("1")}}))
                    .withAcceptStatus(httpStatus::any()));
    QCOMPARE(server.requests().size(), 2);
    const TestHttpRequest &get = server.requests()[0];
    const TestHttpRequest &post = server.requests()[1];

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
    run(client, HttpRequest::post("/j", HttpBody::json(Json{{"b", 1}, {"a", "x+y"}})).withAcceptStatus(httpStatus::any()));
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

QTEST_GUILESS_MAIN(TstHttpClient)
#include "tst_http_client.moc"
