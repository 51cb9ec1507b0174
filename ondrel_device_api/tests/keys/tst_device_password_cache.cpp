/*
 * Drives DevicePasswordCache over an in-memory credential store, waiting for each coroutine to
 * finish before the next call. Tests act through the cache and then look behind it: at the store's
 * raw entries, at its access count, or at the log lines that a failure leaves. The store's failure
 * switches stand in for a credential store that goes away or breaks off part way. Store and cache
 * are new for every test, whereas the log buffer is shared by the whole run.
 */
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/device_password_cache.h"

#include <QCoroTask>
#include <QTest>

using namespace ondrel;

class TestDevicePasswordCache : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryCredentialStore> store;
    std::unique_ptr<DevicePasswordCache> cache;

    // The buffer still holds lines of earlier tests, so a test notes its size first and passes it
    // here: with 7 lines noted, the result starts at index 7.
    QStringList bufferSince(qsizetype from) const { return LogBuffer::instance().lines().mid(from); }

private slots:
    void initTestCase() { AppLogger::init(nullptr, nullptr); }

    // Qt Test calls this before each test function. The cache remembers fingerprints, so one kept
    // from an earlier test could answer without asking the new store.
    void init()
    {
        store = std::make_shared<MemoryCredentialStore>();
        cache = std::make_unique<DevicePasswordCache>(store);
    }

    void writeReadRemoveUsesSerialExactly()
    {
        QCoro::waitFor(cache->write(QStringLiteral("SN 42"), QStringLiteral("k1")));
        // The entry name is the prefix plus the serial as given, space and case included. That is
        // why "sn 42" finds nothing below.
        QCOMPARE(store->entries().value(0).first, QStringLiteral("device_pw_SN 42"));
        QCOMPARE(QCoro::waitFor(cache->read(QStringLiteral("SN 42"))), std::optional<QString>(QStringLiteral("k1")));
        QCOMPARE(QCoro::waitFor(cache->read(QStringLiteral("sn 42"))), std::nullopt);
        QCoro::waitFor(cache->write(QStringLiteral("SN 42"), QStringLiteral("k2")));
        QCOMPARE(QCoro::waitFor(cache->read(QStringLiteral("SN 42"))), std::optional<QString>(QStringLiteral("k2")));
        QCoro::waitFor(cache->remove(QStringLiteral("SN 42")));
        QCOMPARE(QCoro::waitFor(cache->read(QStringLiteral("SN 42"))), std::nullopt);
    }

    void emptyArgumentsDoNotTouchTheStore()
    {
        QCoro::waitFor(cache->write(QStringLiteral("1"), QStringLiteral("old")));
        // Counted after the seeding write, so that only the four calls with an empty argument are
        // measured.
        const int before = store->accessCount();
        QCOMPARE(QCoro::waitFor(cache->read(QString())), std::nullopt);
        // An empty key is ignored and does not act as a removal: "old" is still there at the end.
        QCoro::waitFor(cache->write(QStringLiteral("1"), QString()));
        QCoro::waitFor(cache->write(QString(), QStringLiteral("x")));
        QCoro::waitFor(cache->remove(QString()));
        QCOMPARE(store->accessCount(), before);
        QCOMPARE(QCoro::waitFor(cache->read(QStringLiteral("1"))), std::optional<QString>(QStringLiteral("old")));
    }

    void countAndClearAllSkipForeignEntries()
    {
        // Written straight to the store, under a name without the cache's prefixes.
        QCoro::waitFor(store->write(QStringLiteral("other_token"), QStringLiteral("t")));
        QCOMPARE(QCoro::waitFor(cache->clearAll()), 0);
        QCoro::waitFor(cache->write(QStringLiteral("1"), QStringLiteral("a")));
        QCoro::waitFor(cache->write(QStringLiteral("2"), QStringLiteral("b")));
        // Serial 2 now has two entries, but count() and clearAll() answer in keys: three entries
        // of the cache make 2. The single entry left at the end shows that the fingerprint went as
        // well.
        QCoro::waitFor(cache->writeFingerprint(QStringLiteral("2"), QStringLiteral("ab:cd")));
        QCOMPARE(QCoro::waitFor(cache->count()), 2);
        QCOMPARE(QCoro::waitFor(cache->clearAll()), 2);
        QCOMPARE(QCoro::waitFor(cache->count()), 0);
        QCOMPARE(store->entries().size(), 1);
        QCOMPARE(store->entries().value(0).first, QStringLiteral("other_token"));
    }

    void removingAKeyForgetsItsFingerprint()
    {
        QCoro::waitFor(cache->write(QStringLiteral("7"), QStringLiteral("a")));
        QCoro::waitFor(cache->writeFingerprint(QStringLiteral("7"), QStringLiteral("ff00")));
        QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("7"))), std::optional<QString>(QStringLiteral("ff00")));
        QCOMPARE(QCoro::waitFor(cache->count()), 1);
        QCoro::waitFor(cache->remove(QStringLiteral("7")));
        QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("7"))), std::nullopt);
        QVERIFY(store->entries().isEmpty());
    }

    void fingerprintsAreReadOncePerRun()
    {
        // Entries left by an earlier run.
        QCoro::waitFor(store->write(DevicePasswordCache::fingerprintEntry(QStringLiteral("9")), QStringLiteral("aa11")));
        // Taken after the seeding write. The 40 reads that follow may add only 2 accesses, so a
        // missing fingerprint has to be remembered just like a found one.
        const int before = store->accessCount();
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("9"))), std::optional<QString>(QStringLiteral("aa11")));
            QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("none"))), std::nullopt);
        }
        QCOMPARE(store->accessCount() - before, 2); // one read per serial, "none" included

        // A new pin is kept and stored; the next read does not ask the store.
        QCoro::waitFor(cache->writeFingerprint(QStringLiteral("none"), QStringLiteral("bb22")));
        const int afterWrite = store->accessCount();
        QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("none"))), std::optional<QString>(QStringLiteral("bb22")));
        QCOMPARE(store->accessCount(), afterWrite);
        // Asks the store directly, because the cache would answer from memory even if the pin had
        // never been stored.
        QCOMPARE(QCoro::waitFor(store->read(DevicePasswordCache::fingerprintEntry(QStringLiteral("none")))),
                 std::optional<QString>(QStringLiteral("bb22")));

        // Clearing the key forgets the pin; so does clearing all keys.
        QCoro::waitFor(cache->remove(QStringLiteral("9")));
        QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("9"))), std::nullopt);
        // Serial "none" has a fingerprint but never had a key, and clearAll() must still drop it.
        QCoro::waitFor(cache->clearAll());
        QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("none"))), std::nullopt);

        // A failing store is asked again next time (nothing is kept from a failure).
        QCoro::waitFor(store->write(DevicePasswordCache::fingerprintEntry(QStringLiteral("5")), QStringLiteral("cc33")));
        store->setFailing(true);
        // Serial 5 has not been read before, so this read does reach the failing store. Were the
        // empty answer remembered as it was for "none", the read after recovery would miss cc33.
        QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("5"))), std::nullopt);
        store->setFailing(false);
        QCOMPARE(QCoro::waitFor(cache->readFingerprint(QStringLiteral("5"))), std::optional<QString>(QStringLiteral("cc33")));
    }

    void storeFailuresAnswerEmptyAndWarnWithoutTheKey()
    {
        QCoro::waitFor(cache->write(QStringLiteral("9"), QStringLiteral("secret-key")));
        store->setFailing(true);
        const qsizetype from = LogBuffer::instance().lines().size();
        QCOMPARE(QCoro::waitFor(cache->read(QStringLiteral("9"))), std::nullopt);
        QCoro::waitFor(cache->write(QStringLiteral("9"), QStringLiteral("new-secret")));
        QCoro::waitFor(cache->remove(QStringLiteral("9")));
        QCOMPARE(QCoro::waitFor(cache->count()), 0);
        QCOMPARE(QCoro::waitFor(cache->clearAll()), 0);
        const QStringList lines = bufferSince(from);
        // One warning per call, in the order of the calls above. Only line endings are compared,
        // which leaves room for a prefix.
        const QStringList expected{
            QStringLiteral("WARN Password cache read failed for 9: credential store not available"),
            QStringLiteral("WARN Password cache write failed for 9: credential store not available"),
            QStringLiteral("WARN Password cache delete failed for 9: credential store not available"),
            QStringLiteral("WARN Password cache count failed: credential store not available"),
            QStringLiteral("WARN Password cache clear failed: credential store not available"),
        };
        // Checked first, as a failed QCOMPARE leaves the test before lines[i] could run past the
        // end.
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(lines[i].endsWith(expected[i]), qPrintable(lines[i]));
        // "secret" is part of both the stored key and the one whose write failed, so one search
        // covers both.
        for (const QString &l : lines)
            QVERIFY(!l.contains(QStringLiteral("secret")));
    }

    void clearAllFailingPartWayKeepsDeletionsAndAnswersZero()
    {
        for (const char *serial : {"1", "2", "3"})
            QCoro::waitFor(cache->write(QString::fromLatin1(serial), QStringLiteral("k")));
        // One removal succeeds and the next fails: key 1 is gone, 2 and 3 stay. clearAll() then
        // answers 0, not 1, and does not put key 1 back.
        store->failRemovalsAfter(1);
        QCOMPARE(QCoro::waitFor(cache->clearAll()), 0);
        store->failRemovalsAfter(-1);
        QCOMPARE(QCoro::waitFor(cache->count()), 2);
        QCOMPARE(QCoro::waitFor(cache->read(QStringLiteral("1"))), std::nullopt);
    }
};

// Needs no GUI, but does create the QCoreApplication whose event loop QCoro::waitFor relies on
// when a task suspends.
QTEST_GUILESS_MAIN(TestDevicePasswordCache)
#include "tst_device_password_cache.moc"
