// The Wi-Fi joiner's plain parts: the Windows profile document (escaping, security
// kinds), request descriptions without the key, the time limit raced on fake timers,
// and the scripted joiner the flows' tests use.
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/wifi/scripted_wifi_joiner.h"
#include "ondrel_core/wifi/wlan_profile.h"

#include <QXmlStreamReader>
#include <QtTest>

using namespace ondrel;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ondrel::WlanProfileSpec)
Q_DECLARE_METATYPE(ondrel::ScriptedWifiJoiner::Reaction)

namespace {

/// The text of every element, by its path of local names ("WLANProfile/name").
QMap<QString, QString> elementsOf(const QString &xml, QString *error)
{
    QMap<QString, QString> out;
    QXmlStreamReader r(xml);
    QStringList path;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            path << r.name().toString();
        } else if (r.isCharacters() && !r.isWhitespace()) {
            out[path.join(u'/')] += r.text().toString();
        } else if (r.isEndElement()) {
            path.removeLast();
        }
    }
    if (r.hasError())
        *error = r.errorString();
    return out;
}

const QString kSec = QStringLiteral("WLANProfile/MSM/security/");

/// Runs a task started by `start`, keeping its result.
template <class T>
struct Started {
    std::optional<T> result;
};

QCoro::Task<> collect(QCoro::Task<WifiJoinOutcome> task, std::shared_ptr<Started<WifiJoinOutcome>> into)
{
    into->result = co_await std::move(task);
}

/// One join's answer as text: "true", "false", "none" or "error <code>".
QCoro::Task<> describeJoin(ScriptedWifiJoiner &joiner, QStringList *into)
{
    try {
        const std::optional<bool> a = co_await joiner.join(WifiJoinRequest{});
        *into << (a ? (*a ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("none"));
    } catch (const WifiJoinError &e) {
        *into << QStringLiteral("error ") + e.code();
    }
}

} // namespace

class TestWifiJoiner : public QObject {
    Q_OBJECT
private slots:
    void profileDocument_data()
    {
        QTest::addColumn<WlanProfileSpec>("spec");
        QTest::addColumn<QString>("authentication");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("keyType");
        QTest::addColumn<QString>("nonBroadcast");
        QTest::addColumn<QString>("mode");

        QTest::newRow("open") << WlanProfileSpec{.ssid = QStringLiteral("ondrelMeter_12AB")} << "open" << "none" << ""
                              << "false" << "manual";
        QTest::newRow("wpa2 pass phrase")
            << WlanProfileSpec{.ssid = QStringLiteral("DRAVIK-IOT-77"), .security = WifiJoinSecurity::wpa2Psk,
                               .key = QStringLiteral("a&b<c>d\"e'f")}
            << "WPA2PSK" << "AES" << "passPhrase" << "false" << "manual";
        QTest::newRow("wpa2 raw key (64 hex digits)")
            << WlanProfileSpec{.ssid = QStringLiteral("Home"), .security = WifiJoinSecurity::wpa2Psk,
                               .key = QString(64, u'a'), .autoConnect = true}
            << "WPA2PSK" << "AES" << "networkKey" << "false" << "auto";
        QTest::newRow("wpa2, 63 hex digits is a pass phrase")
            << WlanProfileSpec{.ssid = QStringLiteral("Home"), .security = WifiJoinSecurity::wpa2Psk,
                               .key = QString(63, u'a')}
            << "WPA2PSK" << "AES" << "passPhrase" << "false" << "manual";
        QTest::newRow("wep, hidden")
            << WlanProfileSpec{.ssid = QStringLiteral("Old & <Hidden>"), .security = WifiJoinSecurity::wep,
                               .key = QStringLiteral("12345"), .hidden = true}
            << "open" << "WEP" << "networkKey" << "true" << "manual";
    }

    void profileDocument()
    {
        QFETCH(WlanProfileSpec, spec);
        QString error;
        const QString xml = wlanProfileXml(spec);
        const QMap<QString, QString> e = elementsOf(xml, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error + QLatin1Char('\n') + xml));
        QCOMPARE(e.value(QStringLiteral("WLANProfile/name")), spec.ssid);
        QCOMPARE(e.value(QStringLiteral("WLANProfile/SSIDConfig/SSID/name")), spec.ssid);
        QCOMPARE(e.value(QStringLiteral("WLANProfile/SSIDConfig/SSID/hex")),
                 QString::fromLatin1(spec.ssid.toUtf8().toHex().toUpper()));
        QTEST(e.value(QStringLiteral("WLANProfile/SSIDConfig/nonBroadcast")), "nonBroadcast");
        QCOMPARE(e.value(QStringLiteral("WLANProfile/connectionType")), QStringLiteral("ESS"));
        QTEST(e.value(QStringLiteral("WLANProfile/connectionMode")), "mode");
        QTEST(e.value(kSec + QStringLiteral("authEncryption/authentication")), "authentication");
        QTEST(e.value(kSec + QStringLiteral("authEncryption/encryption")), "encryption");
        QCOMPARE(e.value(kSec + QStringLiteral("authEncryption/useOneX")), QStringLiteral("false"));
        QTEST(e.value(kSec + QStringLiteral("sharedKey/keyType")), "keyType");
        // The key survives escaping exactly; an open network carries none.
        QCOMPARE(e.value(kSec + QStringLiteral("sharedKey/keyMaterial")),
                 spec.security == WifiJoinSecurity::open ? QString() : spec.key);
        QVERIFY(xml.startsWith(QStringLiteral("<?xml")));
        QVERIFY(xml.contains(QStringLiteral("xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\"")));
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "abc" << "abc";
        QTest::newRow("markup") << "<a href=\"x\">&'</a>" << "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;";
        QTest::newRow("an entity is escaped again") << "&amp;" << "&amp;amp;";
        QTest::newRow("control characters left out") << QStringLiteral("a\u0001b\u001Fc") << "abc";
        QTest::newRow("tab and line breaks kept") << "a\tb\nc" << "a\tb\nc";
        QTest::newRow("beyond the basic plane") << QStringLiteral("Wi\U0001F4F6Fi") << QStringLiteral("Wi\U0001F4F6Fi");
    }

    void escaping()
    {
        QFETCH(QString, text);
        QTEST(xmlEscaped(text), "escaped");
    }

    void describeNeverShowsTheKey()
    {
        const WifiJoinRequest prefix{.ssid = QStringLiteral("DRAVIK-IOT-"),
                                     .match = WifiSsidMatch::prefix,
                                     .security = WifiJoinSecurity::wpa2Psk,
                                     .key = QStringLiteral("s3cret-key")};
        QCOMPARE(prefix.describe(), QStringLiteral("\"DRAVIK-IOT-*\" (wpa2-psk, pwdLen=10)"));
        QVERIFY(!prefix.describe().contains(QStringLiteral("s3cret")));
        const WifiJoinRequest open{.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix};
        QCOMPARE(open.describe(), QStringLiteral("\"ondrelMeter_*\" (open)"));
        const WifiJoinRequest wep{.ssid = QStringLiteral("Lab"), .security = WifiJoinSecurity::wep,
                                  .key = QStringLiteral("12345"), .hidden = true};
        QCOMPARE(wep.describe(), QStringLiteral("\"Lab\" (wep, pwdLen=5, hidden)"));
    }

    void errorDetail_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::newRow("both") << "1168" << "Element not found." << "1168: Element not found.";
        QTest::newRow("code only") << "1168" << "" << "1168";
        QTest::newRow("message only") << "" << "No Wi-Fi device" << "No Wi-Fi device";
    }

    void errorDetail()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        const WifiJoinError e(code, message);
        QTEST(e.detail(), "detail");
        QTEST(e.message(), "detail");
    }

    // The limit races a timer of the given source: whichever finishes first decides.
    void joinWithinLimit_data()
    {
        QTest::addColumn<ScriptedWifiJoiner::Reaction>("reaction");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("answer"); // -1 none, 0 false, 1 true
        using R = ScriptedWifiJoiner::Reaction;
        QTest::newRow("true") << R(std::optional<bool>(true)) << int(WifiJoinOutcome::Kind::answered) << "" << 1;
        QTest::newRow("false") << R(std::optional<bool>(false)) << int(WifiJoinOutcome::Kind::answered) << "" << 0;
        QTest::newRow("nothing") << R(std::optional<bool>()) << int(WifiJoinOutcome::Kind::answered) << "" << -1;
        QTest::newRow("platform error")
            << R(ScriptedWifiJoiner::Fail{QStringLiteral("E42"), QStringLiteral("radio off")})
            << int(WifiJoinOutcome::Kind::failed) << "E42: radio off" << -1;
        QTest::newRow("never answers") << R(ScriptedWifiJoiner::Hang{}) << int(WifiJoinOutcome::Kind::timedOut)
                                       << "join timed out after 90s" << -1;
    }

    void joinWithinLimit()
    {
        QFETCH(ScriptedWifiJoiner::Reaction, reaction);
        FakeTimerSource timers;
        auto joiner = std::make_shared<ScriptedWifiJoiner>();
        joiner->answerNext({reaction});
        auto out = std::make_shared<Started<WifiJoinOutcome>>();
        const WifiJoinRequest request{.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix};
        collect(joinWithin(joiner, request, timers, 90s), out);

        if (std::holds_alternative<ScriptedWifiJoiner::Hang>(reaction)) {
            timers.advance(89999ms);
            QVERIFY(!out->result); // not a millisecond early
            timers.advance(1ms);
        }
        QVERIFY(out->result);
        QTEST(int(out->result->kind), "kind");
        QTEST(out->result->detail, "detail");
        QFETCH(int, answer);
        QCOMPARE(out->result->answer, answer < 0 ? std::optional<bool>() : std::optional<bool>(answer == 1));
        QCOMPARE(out->result->joined(), answer == 1);
        QCOMPARE(timers.activeTimers(), 0); // an answer cancels the limit's timer
        QCOMPARE(joiner->requests(), QList<WifiJoinRequest>{request});
        joiner->release(std::nullopt); // ends a join that never answered, so its frames go
    }

    void lateAnswerIsIgnored()
    {
        FakeTimerSource timers;
        auto joiner = std::make_shared<ScriptedWifiJoiner>();
        joiner->neverAnswer();
        auto out = std::make_shared<Started<WifiJoinOutcome>>();
        collect(joinWithin(joiner, WifiJoinRequest{.ssid = QStringLiteral("x")}, timers, 5s), out);
        timers.advance(5s);
        QVERIFY(out->result);
        QCOMPARE(out->result->kind, WifiJoinOutcome::Kind::timedOut);
        QCOMPARE(out->result->detail, QStringLiteral("join timed out after 5s"));
        QCOMPARE(joiner->pendingCount(), 1);
        joiner->release(true); // the join finishes after the limit: nothing changes
        QCOMPARE(out->result->kind, WifiJoinOutcome::Kind::timedOut);
        QCOMPARE(joiner->pendingCount(), 0);
    }

    void otherErrorsCountAsFailed()
    {
        class Throwing final : public WifiJoiner {
        public:
            QCoro::Task<std::optional<bool>> join(WifiJoinRequest) override
            {
                throw IoException(QStringLiteral("socket closed"));
                co_return true;
            }
        };
        FakeTimerSource timers;
        auto out = std::make_shared<Started<WifiJoinOutcome>>();
        collect(joinWithin(std::make_shared<Throwing>(), WifiJoinRequest{}, timers, 90s), out);
        QVERIFY(out->result);
        QCOMPARE(out->result->kind, WifiJoinOutcome::Kind::failed);
        QCOMPARE(out->result->detail, QStringLiteral("socket closed"));
        QVERIFY(!out->result->platformError);
        QVERIFY(out->result->error);
    }

    void scriptedJoinerTakesReactionsInTurn()
    {
        ScriptedWifiJoiner joiner;
        joiner.answerWith(false);
        joiner.answerNext({std::optional<bool>(true), ScriptedWifiJoiner::Fail{QStringLiteral("c"), QString()}});
        QStringList seen;
        for (int i = 0; i < 3; ++i)
            describeJoin(joiner, &seen);
        QCOMPARE(seen, (QStringList{QStringLiteral("true"), QStringLiteral("error c"), QStringLiteral("false")}));
    }
};

QTEST_GUILESS_MAIN(TestWifiJoiner)
#include "tst_wifi_joiner.moc"
