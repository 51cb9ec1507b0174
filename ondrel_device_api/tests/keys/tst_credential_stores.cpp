// The stores behind the key cache: the in-memory fallback when the computer's credential
// store is missing, and the entry index of the keychain store.
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/keys/fallback_credential_store.h"
#include "ondrel_device_api/keys/keychain_credential_store.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ondrel;

namespace {

template <class T>
T run(QCoro::Task<T> task)
{
    return waitForTask(std::move(task));
}

/// Runs the task and answers the message of the ondrel::Exception it failed with, or none.
std::optional<QString> failureOf(QCoro::Task<> task)
{
    try {
        waitForTask(std::move(task));
    } catch (const Exception &e) {
        return e.message();
    }
    return std::nullopt;
}

} // namespace

class TestCredentialStores : public QObject {
    Q_OBJECT

    QStringList m_logs;

    int logCount(const QString &needle) const
    {
        int n = 0;
        for (const QString &l : m_logs)
            n += l.contains(needle) ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) { m_logs << lines; });
    }

    void init() { m_logs.clear(); }

    // --- no credential store ------------------------------------------------------------

    void missingStoreKeepsKeysInMemoryAndWarnsOnce()
    {
        auto broken = std::make_shared<MemoryCredentialStore>();
        broken->setFailing(true);
        auto store = std::make_shared<FallbackCredentialStore>(broken);
        DevicePasswordCache cache(store);

        run(cache.write(QStringLiteral("42"), QStringLiteral("typed-key")));
        run(cache.writeFingerprint(QStringLiteral("42"), QStringLiteral("ab12")));
        run(cache.write(QStringLiteral("43"), QStringLiteral("other-key")));
        QCOMPARE(run(cache.read(QStringLiteral("42"))), std::optional<QString>(QStringLiteral("typed-key")));
        QCOMPARE(run(cache.readFingerprint(QStringLiteral("42"))), std::optional<QString>(QStringLiteral("ab12")));
        QCOMPARE(run(cache.count()), 2);
        run(cache.remove(QStringLiteral("43")));
        QCOMPARE(run(cache.read(QStringLiteral("43"))), std::nullopt);
        QCOMPARE(run(cache.clearAll()), 1);
        QCOMPARE(run(cache.readFingerprint(QStringLiteral("42"))), std::nullopt);

        QVERIFY(store->isInMemory());
        QCOMPARE(logCount(QStringLiteral("will not be remembered")), 1);
        QCOMPARE(logCount(QStringLiteral("Password cache")), 0);
        QCOMPARE(broken->accessCount(), 1); // given up after the first failure
        for (const QString &line : m_logs)
            QVERIFY2(!line.contains(QStringLiteral("typed-key")), qPrintable(line));
    }

    void workingStoreIsUsedUntilItFails()
    {
        auto primary = std::make_shared<MemoryCredentialStore>();
        auto store = std::make_shared<FallbackCredentialStore>(primary);
        run(store->write(QStringLiteral("device_pw_1"), QStringLiteral("k1")));
        QCOMPARE(primary->entries().size(), 1);
        QCOMPARE(run(store->keys()), QStringList{QStringLiteral("device_pw_1")});
        QVERIFY(!store->isInMemory());
        QCOMPARE(logCount(QStringLiteral("will not be remembered")), 0);

        // The store goes away (locked, service stopped): the failed call is answered from
        // memory, and so is everything after it.
        primary->setFailing(true);
        QCOMPARE(run(store->read(QStringLiteral("device_pw_1"))), std::nullopt);
        run(store->write(QStringLiteral("device_pw_2"), QStringLiteral("k2")));
        QCOMPARE(run(store->read(QStringLiteral("device_pw_2"))), std::optional<QString>(QStringLiteral("k2")));
        QCOMPARE(run(store->keys()), QStringList{QStringLiteral("device_pw_2")});
        primary->setFailing(false);
        QCOMPARE(primary->entries().size(), 1);
        QCOMPARE(logCount(QStringLiteral("will not be remembered")), 1);
    }

    // --- the keychain store's entry index ------------------------------------------------

    void indexListsWhatWasWritten()
    {
        QTemporaryDir dir;
        auto secrets = std::make_shared<MemoryCredentialStore>();
        const QString indexFile = dir.filePath(QStringLiteral("index.ini"));
        {
            KeychainCredentialStore store(secrets, indexFile);
            run(store.write(QStringLiteral("device_pw_1"), QStringLiteral("a")));
            run(store.write(QStringLiteral("device_fp_1"), QStringLiteral("ff")));
            run(store.write(QStringLiteral("device_pw_1"), QStringLiteral("b")));
            QCOMPARE(run(store.keys()), (QStringList{"device_pw_1", "device_fp_1"}));
            run(store.remove(QStringLiteral("device_fp_1")));
            run(store.remove(QStringLiteral("never-written")));
        }
        // The index is on disk: a new store (the next run) sees the same names.
        KeychainCredentialStore again(secrets, indexFile);
        QCOMPARE(run(again.keys()), QStringList{QStringLiteral("device_pw_1")});
        QCOMPARE(run(again.read(QStringLiteral("device_pw_1"))), std::optional<QString>(QStringLiteral("b")));
    }

    void unsavedIndexFailsTheWriteAndTakesTheSecretBack()
    {
        QTemporaryDir dir;
        // The index's folder is a plain file: nothing can be saved there.
        const QString blocker = dir.filePath(QStringLiteral("blocked"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        auto secrets = std::make_shared<MemoryCredentialStore>();
        KeychainCredentialStore store(secrets, blocker + QStringLiteral("/index.ini"));

        const std::optional<QString> failure = failureOf(store.write(QStringLiteral("device_pw_9"), QStringLiteral("k")));
        QVERIFY(failure);
        QVERIFY2(failure->contains(QStringLiteral("could not be saved")), qPrintable(*failure));
        QVERIFY(secrets->entries().isEmpty());
        QVERIFY(run(store.keys()).isEmpty());

        DevicePasswordCache cache(std::make_shared<KeychainCredentialStore>(secrets, blocker + QStringLiteral("/i.ini")));
        run(cache.write(QStringLiteral("9"), QStringLiteral("k")));
        QCOMPARE(logCount(QStringLiteral("Password cache write failed for 9")), 1);
        QCOMPARE(run(cache.read(QStringLiteral("9"))), std::nullopt);
    }

    void clearAllFailsWhenTheIndexCannotBeSaved()
    {
        QTemporaryDir dir;
        const QString indexFile = dir.filePath(QStringLiteral("index.ini"));
        auto secrets = std::make_shared<MemoryCredentialStore>();
        auto store = std::make_shared<KeychainCredentialStore>(secrets, indexFile);
        // As in the app: behind the fallback, which must not hide this failure.
        auto fallback = std::make_shared<FallbackCredentialStore>(store);
        DevicePasswordCache cache(fallback);
        run(cache.write(QStringLiteral("1"), QStringLiteral("k1")));
        QCOMPARE(run(cache.count()), 1);

        // The index file can no longer be replaced.
        QVERIFY(QFile::remove(indexFile));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("index.ini")));

        QCOMPARE(run(cache.clearAll()), 0); // not "1 cleared"
        QCOMPARE(logCount(QStringLiteral("Password cache clear failed")), 1);
        // The index in memory still names the entry, as the file does: it is not lost
        // from view.
        QCOMPARE(run(store->keys()), QStringList{QStringLiteral("device_pw_1")});
        QVERIFY(!fallback->isInMemory());
        QCOMPARE(run(cache.count()), 1);
    }
};

QTEST_GUILESS_MAIN(TestCredentialStores)
#include "tst_credential_stores.moc"
