/*
 * Checks how a settings store persists, bounds, logs and recovers its values, using Qt Test.
 * Before a test function or data row runs, the fixture builds a store over a new preferences file.
 * Tests then drive the asynchronous setters to completion, read back through the store, and in
 * places look at the raw stored text beneath it. Persistence is proved by rebuilding both objects
 * over the same file. Log checks depend on a process-wide buffer, so a start index taken during
 * setup separates one test's messages from those before it.
 */
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/api/settings_store.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

using namespace ondrel;

class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString file;
    // Kept beside the store so that tests can read the exact stored text, or plant a broken one,
    // without going through the store's own encoding.
    std::shared_ptr<QSettingsPreferencesStore> prefs;
    std::unique_ptr<SettingsStore> store;
    // Index into the shared log buffer, not a count of this test's messages. It stays right as
    // long as the buffer drops nothing from its front during a test.
    qsizetype logFrom = 0;

    /// Log messages (without time stamp) since the test began.
    QStringList logged() const
    {
        QStringList result;
        // The first 13 characters of a buffered line are the time stamp with its separator; what
        // remains starts at the level, as in "INFO Known ...".
        for (const QString &l : LogBuffer::instance().lines().mid(logFrom))
            result << l.mid(13);
        return result;
    }

    // Blocks until the write has finished, so the next statement in a test sees its result. The
    // subnet is converted to a QString before the call starts, which lets callers pass a pointer
    // that lives just for the statement.
    void remember(const char *subnet, const QStringList &ips)
    {
        QCoro::waitFor(store->rememberDeviceIps(QString::fromLatin1(subnet), ips));
    }

    static QStringList ipRange(int from, int count)
    {
        QStringList ips;
        for (int i = 0; i < count; ++i)
            ips << QStringLiteral("10.0.0.%1").arg(from + i);
        return ips;
    }

    /// A new store over the same file: what a restart would read.
    void reopen()
    {
        // Both pointers are released before the new preferences object is created, so the fixture
        // doesn't hold the old one open on the same file while the new one reads it.
        store.reset();
        prefs.reset();
        prefs = std::make_shared<QSettingsPreferencesStore>(file);
        store = std::make_unique<SettingsStore>(prefs);
    }

private slots:
    void initTestCase() { AppLogger::init(nullptr, nullptr); }

    // Qt Test calls this again for each data row, so rows don't see each other's stored values.
    // The counter gives prefs-1.ini, prefs-2.ini and so on within one temporary directory.
    void init()
    {
        static int n = 0;
        file = dir.filePath(QStringLiteral("prefs-%1.ini").arg(++n));
        reopen();
        // Taken after the store is built, so anything logged by that first construction is left
        // out. Messages from a later reopen() within a test do count.
        logFrom = LogBuffer::instance().lines().size();
    }

    void freshInstallationDefaults()
    {
        QCOMPARE(store->telemetryEnabled(), true);
        QVERIFY(store->knownDeviceIps(QStringLiteral("192.168.1")).isEmpty());
        QCOMPARE(store->lastProvision(), std::nullopt);
        QCOMPARE(store->goodProvisions(), 0);
        QCOMPARE(store->lastStoreReviewRequest(), std::nullopt);
        QCOMPARE(store->feedbackPromptShown(), false);
        QCOMPARE(store->provisioningWizardVisited(), false);
        // Reading absent keys must be silent: a missing value is normal and is not reported like a
        // corrupt one.
        QVERIFY(logged().isEmpty());
    }

    void simplePreferencesSurviveARestart()
    {
        QCoro::waitFor(store->setTelemetryEnabled(false));
        QCoro::waitFor(store->recordGoodProvision());
        QCoro::waitFor(store->recordGoodProvision());
        QCoro::waitFor(store->markFeedbackPromptShown());
        QCoro::waitFor(store->markProvisioningWizardVisited());
        // The 250 ms part makes the comparison after the restart fail if the time is stored in
        // whole seconds.
        const QDateTime when(QDate(2026, 5, 1), QTime(10, 30, 15, 250));
        QCoro::waitFor(store->markStoreReviewRequested(when));
        const ProvisionSummary summary{QStringLiteral("brenvo"), QStringLiteral("2001234"), QStringLiteral("1.2.0+45"),
                                       QStringLiteral("2026-05-01T10:30:15.250")};
        QCoro::waitFor(store->saveLastProvision(summary));
        reopen();
        QCOMPARE(store->telemetryEnabled(), false);
        QCOMPARE(store->goodProvisions(), 2);
        QCOMPARE(store->feedbackPromptShown(), true);
        QCOMPARE(store->provisioningWizardVisited(), true);
        QCOMPARE(store->lastStoreReviewRequest(), std::optional<QDateTime>(when));
        QCOMPARE(store->lastProvision(), std::optional<ProvisionSummary>(summary));
        // Compares the text itself, which fixes the member order and the compact form. QJsonObject
        // sorts its keys, so writing one out directly would put appVersion first and fail here.
        QCOMPARE(prefs->getString(SettingsStore::kLastProvision),
                 std::optional<QString>(QStringLiteral(
                     R"({"deviceType":"brenvo","serial":"2001234","appVersion":"1.2.0+45","timestamp":"2026-05-01T10:30:15.250"})")));
    }

    void storeReviewTimeDropsTheFractionTowardsThePast_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("1.9999 s") << qint64(1999900) << qint64(1999);
        // -1500 / 1000 is -1 in C++ integer division, which rounds towards zero; the expected -2
        // needs rounding down. The next row, exactly -2 ms, catches code that subtracts one from
        // every negative value.
        QTest::newRow("before 1970") << qint64(-1500) << qint64(-2);
        QTest::newRow("whole") << qint64(-2000) << qint64(-2);
    }
    void storeReviewTimeDropsTheFractionTowardsThePast()
    {
        QFETCH(qint64, micros);
        QFETCH(qint64, stored);
        QCoro::waitFor(store->markStoreReviewRequestedAtMicros(micros));
        QCOMPARE(prefs->getInt(SettingsStore::kLastStoreReviewMs), std::optional<qint64>(stored));
    }

    void rememberingKeepsTheFirstSixteen()
    {
        remember("10.0.0", ipRange(1, 20));
        QCOMPARE(store->knownDeviceIps(QStringLiteral("10.0.0")), ipRange(1, 16));
        QVERIFY(logged().contains(QStringLiteral("DEBUG Known device IPs: 10.0.0 has 20 devices, remembering the first 16")));
    }

    void subnetsAreEvictedOldestFirstAndKeepTheirOrderAcrossRestarts()
    {
        // Fills the store to its limit of five subnets, oldest first: 1, 2, 3, 4, 5.
        for (int i = 1; i <= 5; ++i)
            remember(qPrintable(QStringLiteral("10.0.%1").arg(i)), {QStringLiteral("10.0.%1.7").arg(i)});
        // Remembering a known subnet again moves it to the end: 2, 3, 4, 5, 1. The sixth subnet
        // then pushes out 10.0.2, not 10.0.1, leaving 3, 4, 5, 1, 6.
        remember("10.0.1", {QStringLiteral("10.0.1.8"), QStringLiteral("10.0.1.7")}); // now the newest
        remember("10.0.6", {QStringLiteral("10.0.6.1")});
        reopen();
        QStringList order;
        for (const auto &[subnet, ips] : store->knownIpsBySubnet())
            order << subnet;
        QCOMPARE(order, (QStringList{QStringLiteral("10.0.3"), QStringLiteral("10.0.4"), QStringLiteral("10.0.5"),
                                     QStringLiteral("10.0.1"), QStringLiteral("10.0.6")}));
        QCOMPARE(store->knownDeviceIps(QStringLiteral("10.0.1")), (QStringList{QStringLiteral("10.0.1.8"), QStringLiteral("10.0.1.7")}));
        QVERIFY(logged().contains(QStringLiteral("INFO Known device IPs: forgetting subnet 10.0.2 (1 IP(s)), only 5 subnets are kept")));
    }

    void changesAreLogged()
    {
        remember("10.0.0", {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")});
        // Same addresses in another order count as unchanged, yet the message lists them in the
        // new order.
        remember("10.0.0", {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1")});
        remember("10.0.0", {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")});
        remember("10.0.0", {});
        // Forgetting a subnet that was never stored logs nothing. Five calls therefore give four
        // messages, and comparing the whole list makes an extra one fail the test.
        remember("10.9.9", {});
        QCOMPARE(logged(), (QStringList{
            QStringLiteral("INFO Known device IPs for 10.0.0: 2 cached (10.0.0.1, 10.0.0.2) | added 10.0.0.1, 10.0.0.2"),
            QStringLiteral("DEBUG Known device IPs: 10.0.0 unchanged (10.0.0.2, 10.0.0.1)"),
            QStringLiteral("INFO Known device IPs for 10.0.0: 2 cached (10.0.0.2, 10.0.0.3) | added 10.0.0.3 | removed 10.0.0.1"),
            QString::fromUtf8("INFO Known device IPs: nothing answered on 10.0.0 \u2014 forgetting 10.0.0.2, 10.0.0.3"),
        }));
        QVERIFY(store->knownIpsBySubnet().isEmpty());
        // Forgetting the last subnet leaves an empty object under the key instead of removing the
        // key.
        QCOMPARE(prefs->getString(SettingsStore::kKnownDeviceIps), std::optional<QString>(QStringLiteral("{}")));
    }

    void corruptStoredTextsReadAsAbsent_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("ips not json") << SettingsStore::kKnownDeviceIps << "{not json";
        QTest::newRow("ips not an object") << SettingsStore::kKnownDeviceIps << "[1,2]";
        QTest::newRow("ips member not an array") << SettingsStore::kKnownDeviceIps << R"({"10.0.0":"10.0.0.1"})";
        // A number is not converted to text here, unlike in a summary, where a timestamp of 7
        // reads as "7".
        QTest::newRow("ips entry not a text") << SettingsStore::kKnownDeviceIps << R"({"10.0.0":[5]})";
        QTest::newRow("summary not json") << SettingsStore::kLastProvision << "{\"serial\":";
        QTest::newRow("summary not an object") << SettingsStore::kLastProvision << "42";
    }
    void corruptStoredTextsReadAsAbsent()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        // Written beneath a store that already exists, so the warning expected below appears only
        // if the store looks at the stored text after its construction.
        QCoro::waitFor(prefs->setString(key, text));
        if (key == SettingsStore::kKnownDeviceIps) {
            QVERIFY(store->knownDeviceIps(QStringLiteral("10.0.0")).isEmpty());
            // value(0) gives an empty string when nothing was logged, so a missing warning fails
            // the check instead of reading past the end of the list.
            QVERIFY(logged().value(0).startsWith(QStringLiteral("WARN Failed to decode knownDeviceIps: ")));
            // A corrupt text must not block later writes: the new entry replaces it completely.
            remember("10.0.0", {QStringLiteral("10.0.0.9")});
            QCOMPARE(prefs->getString(key), std::optional<QString>(QStringLiteral(R"({"10.0.0":["10.0.0.9"]})")));
        } else {
            QCOMPARE(store->lastProvision(), std::nullopt);
            QVERIFY(logged().value(0).startsWith(QStringLiteral("WARN Failed to decode lastProvision: ")));
        }
    }

    void summaryWithMissingMembersReadsEmptyTexts()
    {
        // Covers three cases at once: serial is missing, appVersion is null and timestamp is a
        // number. None of them makes the whole summary unreadable.
        QCoro::waitFor(prefs->setString(SettingsStore::kLastProvision, QStringLiteral(R"({"deviceType":"kestro","appVersion":null,"timestamp":7})")));
        const auto summary = store->lastProvision();
        QVERIFY(summary);
        QCOMPARE(summary->deviceType, QStringLiteral("kestro"));
        // QString compares null and empty as equal, so this accepts either.
        QCOMPARE(summary->serial, QString());
        QCOMPARE(summary->appVersion, QString());
        QCOMPARE(summary->timestamp, QStringLiteral("7"));
    }

    void writeFailuresReachTheCaller()
    {
        auto memory = std::make_shared<MemoryPreferencesStore>();
        SettingsStore failing(memory);
        // Switched on after the store is built, so the failure hits the write made by
        // rememberDeviceIps().
        memory->setFailSaves(true);
        // QCoro::waitFor does not pass exceptions on: catch inside a coroutine.
        auto attempt = [](SettingsStore *s, QString subnet, QStringList ips) -> QCoro::Task<QString> {
            try {
                co_await s->rememberDeviceIps(subnet, ips);
            } catch (const IoException &e) {
                co_return e.message();
            }
            // An empty result means that no exception arrived, which the comparison below rejects.
            co_return QString();
        };
        QCOMPARE(QCoro::waitFor(attempt(&failing, QStringLiteral("10.0.0"), {QStringLiteral("10.0.0.1")})), QStringLiteral("Cannot save preferences"));
        // The value is taken all the same.
        QCOMPARE(failing.knownDeviceIps(QStringLiteral("10.0.0")), QStringList{QStringLiteral("10.0.0.1")});
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the blocking waits need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
