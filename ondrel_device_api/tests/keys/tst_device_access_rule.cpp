// The device access rule on its own: a key's standing, the question about a certificate,
// and Trust keeping the pin in place while a key is held.
#include "ondrel_device_api/keys/device_access.h"
#include "ondrel_device_api/keys/device_password_cache.h"

#include "ondrel_core/utils/wait_for.h"

#include <QSignalSpy>
#include <QTest>

using namespace ondrel;

namespace {

/// A store that tells, at every operation, whether the fingerprint entry of `serial` is
/// there: what a keyed call made at that moment would be pinned to.
class WatchedStore final : public CredentialStore {
public:
    explicit WatchedStore(QString serial) : m_entry(DevicePasswordCache::fingerprintEntry(serial)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await m_inner.read(key); }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await m_inner.write(key, value);
        co_await note();
    }
    QCoro::Task<> remove(QString key) override
    {
        co_await m_inner.remove(key);
        co_await note();
    }
    QCoro::Task<QStringList> keys() override { co_return co_await m_inner.keys(); }
    /// The fingerprint entry was missing after some operation.
    bool pinWasAbsent = false;

private:
    QCoro::Task<> note()
    {
        if (!co_await m_inner.read(m_entry))
            pinWasAbsent = true;
    }
    QString m_entry;
    MemoryCredentialStore m_inner;
};

const QString kSerial = QStringLiteral("4242424242");

} // namespace

class TestDeviceAccessRule : public QObject {
    Q_OBJECT

private slots:
    // What each event leaves of a key's standing, in order: a row is a sequence of
    // events on one device, then the standing of the keys asked about.
    void keyStanding_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("key");
        QTest::addColumn<KeyStanding>("expected");
        QTest::newRow("nothing happened") << QStringList{} << QStringLiteral("a") << KeyStanding::usable;
        QTest::newRow("no key held") << QStringList{} << QStringLiteral("") << KeyStanding::none;
        QTest::newRow("refused") << QStringList{"refused a"} << QStringLiteral("a") << KeyStanding::refused;
        QTest::newRow("another key refused") << QStringList{"refused b"} << QStringLiteral("a") << KeyStanding::usable;
        QTest::newRow("refused, then accepted") << QStringList{"refused a", "accepted a"} << QStringLiteral("a") << KeyStanding::usable;
        QTest::newRow("refused, then stored (typed again)") << QStringList{"refused a", "stored a"} << QStringLiteral("a")
                                                            << KeyStanding::usable;
        QTest::newRow("withdrawn") << QStringList{"withdrawn"} << QStringLiteral("a") << KeyStanding::withdrawn;
        QTest::newRow("withdrawn, another stored") << QStringList{"withdrawn", "stored b"} << QStringLiteral("a")
                                                   << KeyStanding::withdrawn;
        QTest::newRow("withdrawn, stored since") << QStringList{"withdrawn", "stored b"} << QStringLiteral("b") << KeyStanding::usable;
        QTest::newRow("withdrawn, stored since, removed") << QStringList{"withdrawn", "stored b", "removed"} << QStringLiteral("b")
                                                          << KeyStanding::withdrawn;
        QTest::newRow("withdrawn, stored since, refused") << QStringList{"withdrawn", "stored b", "refused b"} << QStringLiteral("b")
                                                          << KeyStanding::refused;
        QTest::newRow("accepted does not undo a withdrawal") << QStringList{"withdrawn", "accepted a"} << QStringLiteral("a")
                                                             << KeyStanding::withdrawn;
        // "send" notes the moment a request goes out; "@N" answers the Nth such request.
        QTest::newRow("accepted by a request sent before the refusal")
            << QStringList{"send", "refused a", "accepted a @1"} << QStringLiteral("a") << KeyStanding::refused;
        QTest::newRow("accepted by a request sent after the refusal")
            << QStringList{"send", "refused a @1", "send", "accepted a @2"} << QStringLiteral("a") << KeyStanding::usable;
        QTest::newRow("refused by a request sent before the key was typed again")
            << QStringList{"refused a", "send", "stored a", "refused a @1"} << QStringLiteral("a") << KeyStanding::usable;
        QTest::newRow("another key's change leaves the answer standing")
            << QStringList{"send", "refused b", "refused a @1"} << QStringLiteral("a") << KeyStanding::refused;
    }

    void keyStanding()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, key);
        QFETCH(KeyStanding, expected);
        DeviceAccess access(kSerial);
        QList<quint64> sent;
        for (const QString &e : events) {
            const QStringList w = e.split(QLatin1Char(' '));
            const std::optional<quint64> sentAt =
                w.size() > 2 ? std::optional(sent.at(w[2].mid(1).toInt() - 1)) : std::nullopt;
            if (w[0] == QLatin1String("send"))
                sent << access.moment();
            else if (w[0] == QLatin1String("refused"))
                access.keyRefused(w[1], sentAt);
            else if (w[0] == QLatin1String("accepted"))
                access.keyAccepted(w[1], sentAt);
            else if (w[0] == QLatin1String("stored"))
                access.keyStored(w[1]);
            else if (w[0] == QLatin1String("withdrawn"))
                access.withdrawKeys();
            else if (w[0] == QLatin1String("removed"))
                access.keyRemoved();
        }
        QCOMPARE(access.standingOf(key.isEmpty() ? std::nullopt : std::optional(key)), expected);
    }

    // A question stands from the report of a certificate other than the pin until the pin
    // is met again; Cancel is remembered for that change only.
    void questionStandsWhileAnotherCertificateIsPresented()
    {
        DeviceAccessBook book;
        QSignalSpy told(&book, &DeviceAccessBook::changed);
        const CertificateChange b{kSerial, QStringLiteral("192.0.2.9"), QStringLiteral("b"), QStringLiteral("a")};
        book.report(b);
        QVERIFY(book.hasChanged(kSerial));
        QVERIFY(book.of(kSerial).certificateInQuestion());
        book.report(b); // the same change met again is not told again
        QCOMPARE(told.size(), 1);
        book.of(kSerial).setDeclined(true);
        QVERIFY(book.of(kSerial).isDeclined());
        const CertificateChange c{kSerial, QStringLiteral("192.0.2.9"), QStringLiteral("c"), QStringLiteral("a")};
        book.report(c); // another change: not answered yet
        QVERIFY(!book.of(kSerial).isDeclined());
        book.of(kSerial).metPin();
        QVERIFY(!book.hasChanged(kSerial));
        QVERIFY(!book.of(kSerial).certificateInQuestion());
        // Asking holds the question open for the callers that join it.
        book.of(kSerial).setAsking(true);
        QVERIFY(book.isAsking(kSerial));
        QVERIFY(book.of(kSerial).certificateInQuestion());
        book.of(kSerial).setAsking(false);
        QVERIFY(!book.isAsking(QStringLiteral("another")));
    }

    // Trust withdraws every key given out and replaces the pin without ever removing it,
    // however the store's operations interleave.
    void trustKeepsThePin()
    {
        auto store = std::make_shared<WatchedStore>(kSerial);
        DevicePasswordCache cache(store);
        waitForTask(cache.write(kSerial, QStringLiteral("old")));
        waitForTask(cache.writeFingerprint(kSerial, QStringLiteral("a")));
        store->pinWasAbsent = false;
        cache.access().report({kSerial, QStringLiteral("192.0.2.9"), QStringLiteral("b"), QStringLiteral("a")});
        waitForTask(trustPresentedCertificate(cache, kSerial, QStringLiteral("b2")));
        QVERIFY2(!store->pinWasAbsent, "the pin was absent while the key was held");
        QCOMPARE(waitForTask(cache.readFingerprint(kSerial)), std::optional<QString>(QStringLiteral("b2")));
        QCOMPARE(waitForTask(cache.read(kSerial)), std::nullopt);
        QVERIFY(!cache.access().hasChanged(kSerial));
        QCOMPARE(cache.access().of(kSerial).standingOf(QStringLiteral("old")), KeyStanding::withdrawn);
        waitForTask(cache.write(kSerial, QStringLiteral("new")));
        QCOMPARE(cache.access().of(kSerial).standingOf(QStringLiteral("new")), KeyStanding::usable);
        // A wrong key's removal keeps the pin as well.
        waitForTask(cache.removeKey(kSerial));
        QVERIFY(!store->pinWasAbsent);
    }
};

QTEST_GUILESS_MAIN(TestDeviceAccessRule)
#include "tst_device_access_rule.moc"
