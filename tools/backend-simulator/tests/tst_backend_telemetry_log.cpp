// The simulated back-end's record of telemetry documents with their HMAC check.
// Run inside a private network namespace (ctest under scripts/run-tests.sh does).
#include "tools/backend-simulator/core/backend_sim.h"

#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/api/telemetry_api.h"
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

/// Compares two JSON values and prints both when they differ.
#define COMPARE_JSON(actual, expected)                                                             \
    do {                                                                                           \
        const ::ondrel::Json a_ = (actual);                                                        \
        const ::ondrel::Json e_ = (expected);                                                      \
        QVERIFY2(a_ == e_, (::ondrel::dumpJson(a_) + " != " + ::ondrel::dumpJson(e_)).constData()); \
    } while (false)

using namespace ondrel;
using namespace ondrel::sim;

namespace {
// The simulator and the first client share this key, so the first upload verifies; the second
// client is given another one.
const QByteArray kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
}

class TstBackendTelemetryLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AppLogger::init({}, {}); }

    void recordsEveryDocumentWithItsSignatureCheck()
    {
        // Declared before the simulator that writes into it, so the folder is removed only after
        // the simulator is gone.
        QTemporaryDir store;
        BackendSimConfig cfg;
        cfg.hmacKey = kKey;
        cfg.storeDir = store.path();
        BackendSimulator sim(cfg);
        if (!sim.listenHttp(QHostAddress(QStringLiteral("127.0.129.2")), 0))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");

        // Both clients are given a pointer to it, so it has to outlive them.
        FakeSleeper sleeper;
        OndrelCloudClientOptions o;
        o.baseUrl = sim.httpUrl();
        o.hmacKey = kKey;
        o.sleeper = &sleeper;
        TelemetryApi signedApi(std::make_shared<OndrelCloudClient>(o));
        const Json document{{"pageStack", Json::array({"languageSelection"})}, {"outcome", "success"}};
        waitForTask(signedApi.uploadProvisionConfig(document));

        // Signed under another key: refused (after the client's own retries), recorded each time.
        o.hmacKey = QByteArray(64, 'f');
        // Address and sleeper stay as before; only the key differs, so the signature is the one
        // reason left for a refusal.
        TelemetryApi wrongKey(std::make_shared<OndrelCloudClient>(o));
        QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(wrongKey.uploadProvisionConfig(Json{{"outcome", "x"}})));

        // Not signed and not JSON.
        HttpClient plain;
        // Any status is accepted here so that the 401 comes back as a response to compare instead
        // of an exception.
        const auto r = waitForTask(plain.send(HttpRequest::post(sim.httpUrl().toString() + "/api/v1/telemetry",
                                                                HttpBody::text("not json"))
                                                  .withAcceptStatus(httpStatus::any())));
        QCOMPARE(r.status(), 401);

        const auto &log = sim.telemetryLog();
        // One accepted upload, at least one attempt under the wrong key and the unsigned post; the
        // number of retries is left open.
        QVERIFY(log.size() >= 3);
        QVERIFY(log.first().signatureValid);
        QCOMPARE(log.first().status, 200);
        COMPARE_JSON(log.first().document, document);
        QCOMPARE(log.first().body, dumpJson(document)); // member order as sent
        // Entries between the first and the last come from the wrong key: with five entries the
        // loop checks 1, 2 and 3. The size check above makes sure it runs at least once.
        for (qsizetype i = 1; i + 1 < log.size(); ++i) {
            QVERIFY(!log[i].signatureValid);
            QCOMPARE(log[i].status, 401);
            COMPARE_JSON(log[i].document, (Json{{"outcome", "x"}}));
        }
        QVERIFY(!log.last().signatureValid);
        // A body that does not parse leaves a null document, while its raw bytes are still kept.
        QVERIFY(log.last().document.is_null());
        QCOMPARE(log.last().body, QByteArray("not json"));
        QCOMPARE(sim.telemetry().size(), 1); // only the accepted document is kept as such

        QFile jsonl(store.filePath(QStringLiteral("telemetry-log.jsonl")));
        QVERIFY(jsonl.open(QIODevice::ReadOnly));
        // The file holds one JSON object per line; trimming drops the final newline, which would
        // otherwise split off an empty extra line.
        const QList<QByteArray> lines = jsonl.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), log.size());
        COMPARE_JSON(parseJson(lines.first())["signatureValid"], Json(true));
        COMPARE_JSON(parseJson(lines.first())["document"], document);
    }
};

QTEST_GUILESS_MAIN(TstBackendTelemetryLog)
#include "tst_backend_telemetry_log.moc"
