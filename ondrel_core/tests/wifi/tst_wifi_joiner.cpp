// The Wi-Fi joiner's plain parts: the Windows profile document (escaping, security
// kinds), request descriptions without the key, the time limit raced on fake timers,
// and the scripted joiner the flows' tests use.
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/wifi/scripted_wifi_joiner.h"
#include "ondrel_core/wifi/wlan_join_plan.h"
#include "ondrel_core/wifi/wlan_profile.h"

#include <QXmlStreamReader>
#include <QtTest>

using namespace ondrel;
using namespace std::chrono_literals;

// QtTest stores table columns as metatypes, so the types used with addColumn and QFETCH below are
// declared here. The macro specialises a Qt template and has to stand at global scope, outside the
// anonymous namespace.
Q_DECLARE_METATYPE(ondrel::WlanProfileSpec)
Q_DECLARE_METATYPE(ondrel::WifiJoinRequest)
using SeenLists = QList<QList<ondrel::WlanSeenNetwork>>;
// The outer list has one entry per wireless interface and the inner one the networks that
// interface sees. A position in the outer list is therefore what the interfaceIndex column of
// joinPlan_data() refers to.
Q_DECLARE_METATYPE(SeenLists)
Q_DECLARE_METATYPE(ondrel::ScriptedWifiJoiner::Reaction)

namespace {

/// The text of every element, by its path of local names ("WLANProfile/name").
QMap<QString, QString> elementsOf(const QString &xml, QString *error)
{
    // A path that occurs twice gets its texts joined, and an element without text gets no entry.
    // With value() an empty element and a missing one both read as an empty string.
    QMap<QString, QString> out;
    QXmlStreamReader r(xml);
    QStringList path;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            // name() leaves out any namespace prefix, so the paths stay the same whatever
            // namespace the document declares.
            path << r.name().toString();
        } else if (r.isCharacters() && !r.isWhitespace()) {
            // The reader may hand over one element's text in several pieces, hence the append.
            // Text of nothing but white space is skipped, which drops indentation but would also
            // drop a key or name made only of spaces.
            out[path.join(u'/')] += r.text().toString();
        } else if (r.isEndElement()) {
            path.removeLast();
        }
    }
    // Only a failure writes to the error text, so the caller has to pass in an empty string and
    // can then take an empty one to mean well-formed XML.
    if (r.hasError())
        *error = r.errorString();
    return out;
}

// Ends in a slash, so callers append the rest of the path directly.
const QString kSec = QStringLiteral("WLANProfile/MSM/security/");

/// Runs a task started by `start`, keeping its result.
template <class T>
struct Started {
    // Stays empty until the task has finished, which lets a test tell "still running" from any
    // outcome.
    std::optional<T> result;
};

// Both parameters are taken by value so that they live in the coroutine frame. The tests discard
// the returned task, and a join that is still suspended can then write its result even after the
// caller's own pointer has gone.
QCoro::Task<> collect(QCoro::Task<WifiJoinOutcome> task, std::shared_ptr<Started<WifiJoinOutcome>> into)
{
    into->result = co_await std::move(task);
}

/// One join's answer as text: "true", "false", "none" or "error <code>".
QCoro::Task<> describeJoin(ScriptedWifiJoiner &joiner, QStringList *into)
{
    // The joiner and the list are not owned here, so both must outlive the coroutine. Only
    // WifiJoinError becomes text; any other exception leaves through the task.
    try {
        const std::optional<bool> a = co_await joiner.join(WifiJoinRequest{});
        *into << (a ? (*a ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("none"));
    } catch (const WifiJoinError &e) {
        *into << QStringLiteral("error ") + e.code();
    }
}

} // namespace

// QtTest runs each private slot as a test and, where a slot of the same name ending in _data
// exists, calls that first and repeats the test for every row it adds. Column names are looked up
// as strings at run time, so renaming one means changing its QFETCH and QTEST uses too.
class TestWifiJoiner : public QObject {
    Q_OBJECT
private slots:
    void profileDocument_data()
    {
        // The spec is the input and the other columns are the expected element texts. An empty
        // keyType stands for a document without a sharedKey element.
        QTest::addColumn<WlanProfileSpec>("spec");
        QTest::addColumn<QString>("authentication");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("keyType");
        QTest::addColumn<QString>("nonBroadcast");
        QTest::addColumn<QString>("mode");

        // Only the name is set, so this row also pins the defaults: an open network, visible,
        // joined manually.
        QTest::newRow("open") << WlanProfileSpec{.ssid = QStringLiteral("ondrelMeter_12AB")} << "open" << "none" << ""
                              << "false" << "manual";
        // The key holds all five characters that XML escapes, so a missed one shows up as a parse
        // error or a changed key.
        QTest::newRow("wpa2 pass phrase")
            << WlanProfileSpec{.ssid = QStringLiteral("DRAVIK-IOT-77"), .security = wlanSecurityFor(WifiJoinSecurity::wpa2Psk),
                               .key = QStringLiteral("a&b<c>d\"e'f")}
            << "WPA2PSK" << "AES" << "passPhrase" << "false" << "manual";
        // With WPA2, 64 hex digits are the raw key itself and the type changes to networkKey. The
        // next row has one digit fewer and must stay a pass phrase, which fixes the boundary from
        // both sides.
        QTest::newRow("wpa2 raw key (64 hex digits)")
            << WlanProfileSpec{.ssid = QStringLiteral("Home"), .security = wlanSecurityFor(WifiJoinSecurity::wpa2Psk),
                               .key = QString(64, u'a'), .autoConnect = true}
            << "WPA2PSK" << "AES" << "networkKey" << "false" << "auto";
        QTest::newRow("wpa2, 63 hex digits is a pass phrase")
            << WlanProfileSpec{.ssid = QStringLiteral("Home"), .security = wlanSecurityFor(WifiJoinSecurity::wpa2Psk),
                               .key = QString(63, u'a')}
            << "WPA2PSK" << "AES" << "passPhrase" << "false" << "manual";
        // WEP is expressed as open authentication with a WEP cipher, and its key is a networkKey
        // even at five characters, unlike the WPA kinds where the length decides.
        QTest::newRow("wep, hidden")
            << WlanProfileSpec{.ssid = QStringLiteral("Old & <Hidden>"), .security = wlanSecurityFor(WifiJoinSecurity::wep),
                               .key = QStringLiteral("12345"), .hidden = true}
            << "open" << "WEP" << "networkKey" << "true" << "manual";
        // The key contains a closing tag. Left unescaped it would end the keyMaterial element
        // early and break the document.
        QTest::newRow("wpa3 sae")
            << WlanProfileSpec{.ssid = QStringLiteral("Home 6E"), .security = {WlanAuth::wpa3Sae, WlanCipher::aes},
                               .key = QStringLiteral("correct horse </keyMaterial> staple"), .autoConnect = true}
            << "WPA3SAE" << "AES" << "passPhrase" << "false" << "auto";
        // The 64-digit rule belongs to WPA2 here: the same length with SAE must keep the type
        // passPhrase.
        QTest::newRow("wpa3 sae, 64 hex digits stay a pass phrase")
            << WlanProfileSpec{.ssid = QStringLiteral("Home"), .security = {WlanAuth::wpa3Sae, WlanCipher::aes},
                               .key = QString(64, u'b')}
            << "WPA3SAE" << "AES" << "passPhrase" << "false" << "manual";
        QTest::newRow("wpa2 with tkip")
            << WlanProfileSpec{.ssid = QStringLiteral("Caf\u00E9 & Bar"), .security = {WlanAuth::wpa2Psk, WlanCipher::tkip},
                               .key = QStringLiteral("k\U0001F511y<&>")}
            << "WPA2PSK" << "TKIP" << "passPhrase" << "false" << "manual";
        QTest::newRow("wpa with tkip")
            << WlanProfileSpec{.ssid = QStringLiteral("Old \"router\""), .security = {WlanAuth::wpaPsk, WlanCipher::tkip},
                               .key = QStringLiteral("pass'phrase")}
            << "WPAPSK" << "TKIP" << "passPhrase" << "false" << "manual";
        // A key in the spec must not reach the document when the security kind needs none;
        // profileDocument() expects both the key text and the sharedKey element to be absent.
        QTest::newRow("open ignores a key")
            << WlanProfileSpec{.ssid = QStringLiteral("<Guest>\U0001F4F6"), .key = QStringLiteral("unused")}
            << "open" << "none" << "" << "false" << "manual";
        QTest::newRow("shared wep")
            << WlanProfileSpec{.ssid = QStringLiteral("Lab"), .security = {WlanAuth::shared, WlanCipher::wep},
                               .key = QStringLiteral("0123456789")}
            << "shared" << "WEP" << "networkKey" << "false" << "manual";
    }

    void profileDocument()
    {
        QFETCH(WlanProfileSpec, spec);
        QString error;
        const QString xml = wlanProfileXml(spec);
        const QMap<QString, QString> e = elementsOf(xml, &error);
        // Checked first, because after a parse error the map holds only what was read up to that
        // point and the comparisons below would fail with misleading messages. The document is
        // printed along with the error.
        QVERIFY2(error.isEmpty(), qPrintable(error + QLatin1Char('\n') + xml));
        QCOMPARE(e.value(QStringLiteral("WLANProfile/name")), spec.ssid);
        QCOMPARE(e.value(QStringLiteral("WLANProfile/SSIDConfig/SSID/name")), spec.ssid);
        // The hex form is taken from the UTF-8 bytes, not the UTF-16 units: "Café" begins
        // 436166C3A9, with two bytes for the last letter.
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
                 spec.security.needsKey() ? spec.key : QString());
        // Looks at the raw text, since an empty sharedKey element would leave no trace in the map.
        QCOMPARE(xml.contains(QStringLiteral("<sharedKey>")), spec.security.needsKey());
        QVERIFY(xml.startsWith(QStringLiteral("<?xml")));
        // The namespace is not visible through the local names in the map either, so it is
        // searched for in the text.
        QVERIFY(xml.contains(QStringLiteral("xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\"")));
    }

    // Which interface, which network, and the saved profile or a new one with the
    // security the scan reports.
    void joinPlan_data()
    {
        QTest::addColumn<WifiJoinRequest>("request");
        QTest::addColumn<SeenLists>("interfaces");
        QTest::addColumn<QString>("error");       // the WifiJoinError code; empty: a plan
        QTest::addColumn<int>("interfaceIndex");
        QTest::addColumn<QString>("profileName");
        QTest::addColumn<QString>("security");    // "saved" or the new profile's auth/encryption

        // This request keeps a saved network, so a saved profile wins over a new one. It asks for
        // WPA2, which lets the rows below show that a new profile follows the scan instead of the
        // request.
        const WifiJoinRequest home{.ssid = QStringLiteral("Home"), .security = WifiJoinSecurity::wpa2Psk,
                                   .key = QStringLiteral("home-key"), .keepSavedNetwork = true};
        WifiJoinRequest openHome = home;
        openHome.security = WifiJoinSecurity::open;
        openHome.key.clear();
        // Does not ask to keep a saved network, so the saved profile in its row is passed over.
        // That row's scan reports TKIP while AES is expected, because here the request's own
        // security is used.
        const WifiJoinRequest dravik{.ssid = QStringLiteral("DRAVIK-IOT-"), .match = WifiSsidMatch::prefix,
                                     .security = WifiJoinSecurity::wpa2Psk, .key = QStringLiteral("dev-key-123")};
        const WlanSecurity wpa2Aes{WlanAuth::wpa2Psk, WlanCipher::aes};
        const WlanSecurity wpa2Tkip{WlanAuth::wpa2Psk, WlanCipher::tkip};
        const WlanSecurity wpaTkip{WlanAuth::wpaPsk, WlanCipher::tkip};
        const WlanSecurity sae{WlanAuth::wpa3Sae, WlanCipher::aes};
        const WlanSecurity open{};
        // An empty profile means nothing is saved for the network. An empty security stands for a
        // sign-in the planner has no profile kind for, as in the enterprise row.
        const auto seen = [](const QString &ssid, std::optional<WlanSecurity> security, const QString &profile = {}) {
            return WlanSeenNetwork{ssid, profile, security};
        };

        // The same name is seen twice and only the second entry has a profile, so the search may
        // not stop at the first match. The profile's name differs from the network's to show which
        // of the two is returned.
        QTest::newRow("saved profile is used as it stands")
            << home << SeenLists{{seen("Home", sae), seen("Home", sae, "Home (saved by the user)")}} << "" << 0
            << "Home (saved by the user)" << "saved";
        // The first interface sees the network too, but the one that has it saved is chosen,
        // giving index 1.
        QTest::newRow("saved on the second interface")
            << home << SeenLists{{seen("Home", wpa2Aes)}, {seen("Other", wpa2Aes), seen("Home", wpa2Aes, "Home")}}
            << "" << 1 << "Home" << "saved";
        QTest::newRow("wpa3 as scanned") << home << SeenLists{{seen("Home", sae)}} << "" << 0 << "Home" << "WPA3SAE/AES";
        QTest::newRow("wpa2 with tkip as scanned")
            << home << SeenLists{{seen("Home", wpa2Tkip)}} << "" << 0 << "Home" << "WPA2PSK/TKIP";
        QTest::newRow("wpa with tkip as scanned")
            << home << SeenLists{{seen("Home", wpaTkip)}} << "" << 0 << "Home" << "WPAPSK/TKIP";
        QTest::newRow("wpa2 with aes as scanned")
            << home << SeenLists{{seen("Home", wpa2Aes)}} << "" << 0 << "Home" << "WPA2PSK/AES";
        // The request carries a key and asks for WPA2, yet the scan says open, so the new profile
        // has neither.
        QTest::newRow("open as scanned, the key is not used")
            << home << SeenLists{{seen("Home", open)}} << "" << 0 << "Home" << "open/none";
        QTest::newRow("open network without a key") << openHome << SeenLists{{seen("Home", open)}} << "" << 0 << "Home"
                                                     << "open/none";
        QTest::newRow("the interface that sees it, not the first")
            << home << SeenLists{{seen("Neighbour", wpa2Aes)}, {}, {seen("Home", sae)}} << "" << 2 << "Home"
            << "WPA3SAE/AES";
        // The saved "Home2" comes first and begins with the wanted name. An exact request must
        // skip it and build a new profile for "Home".
        QTest::newRow("another network's saved profile is no match")
            << home << SeenLists{{seen("Home2", wpa2Aes, "Home2"), seen("Home", wpa2Tkip)}} << "" << 0 << "Home"
            << "WPA2PSK/TKIP";
        // In the error rows the last three columns are fillers: joinPlan() returns after comparing
        // the code.
        QTest::newRow("secured, no key, nothing saved")
            << openHome << SeenLists{{seen("Home", wpa2Aes)}} << "key-required" << 0 << "" << "";
        QTest::newRow("enterprise sign-in")
            << home << SeenLists{{seen("Home", std::nullopt)}} << "unsupported-security" << 0 << "" << "";
        QTest::newRow("not in range") << home << SeenLists{{seen("Neighbour", wpa2Aes)}, {}} << "not-found" << 0 << ""
                                      << "";
        // An empty outer list means there is no interface at all. That differs from the row above,
        // where interfaces exist but none sees the network and the code is not-found.
        QTest::newRow("no wireless interface") << home << SeenLists{} << "no-wifi-device" << 0 << "" << "";
        // A device's hotspot: its profile follows the request and replaces any saved one.
        QTest::newRow("hotspot by prefix on the interface that sees it")
            << dravik
            << SeenLists{{seen("Home", wpa2Aes, "Home")}, {seen("DRAVIK-IOT-07", wpa2Tkip, "DRAVIK-IOT-07")}} << ""
            << 1 << "DRAVIK-IOT-07" << "WPA2PSK/AES";
        // The profile is named after the full network name that was seen, not after the prefix in
        // the request.
        QTest::newRow("open hotspot")
            << WifiJoinRequest{.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix}
            << SeenLists{{seen("ondrelMeter_4711", open)}} << "" << 0 << "ondrelMeter_4711" << "open/none";
        // The unknown security would give unsupported-security if a new profile were needed. A
        // saved one is used as it stands, so its security does not matter.
        QTest::newRow("hidden home network with a saved profile")
            << WifiJoinRequest{.ssid = QStringLiteral("Attic"), .security = WifiJoinSecurity::wpa2Psk,
                               .key = QStringLiteral("k"), .hidden = true, .keepSavedNetwork = true}
            << SeenLists{{}, {seen("Attic", std::nullopt, "Attic")}} << "" << 1 << "Attic" << "saved";
        // A hidden network may be missing from the scan, so this is a plan and not a not-found
        // error. With nothing seen, the first interface is taken and the security comes from the
        // request.
        QTest::newRow("hidden network without one")
            << WifiJoinRequest{.ssid = QStringLiteral("Attic"), .security = WifiJoinSecurity::wpa2Psk,
                               .key = QStringLiteral("k"), .hidden = true, .keepSavedNetwork = true}
            << SeenLists{{}, {}} << "" << 0 << "Attic" << "WPA2PSK/AES";
    }

    void joinPlan()
    {
        QFETCH(WifiJoinRequest, request);
        QFETCH(SeenLists, interfaces);
        QFETCH(QString, error);
        QFETCH(QString, security);
        // Exactly one of the two gets set: a plan on success, or the error's code. An empty code
        // therefore matches the empty error column of the rows that expect a plan.
        std::optional<WlanJoinPlan> plan;
        QString code;
        try {
            plan = planWlanJoin(request, interfaces);
        } catch (const WifiJoinError &e) {
            code = e.code();
            // Every string contains the empty string, so requests without a key need the second
            // condition to pass.
            QVERIFY2(!e.message().contains(request.key) || request.key.isEmpty(), qPrintable(e.message()));
        }
        QCOMPARE(code, error);
        if (!plan)
            return;
        QTEST(plan->interfaceIndex, "interfaceIndex");
        QTEST(plan->profileName, "profileName");
        // The search is case-sensitive. The hidden rows use the key "k", which "new profile
        // WPA2PSK/AES" does not contain in lower case; a reworded description with that letter
        // would fail here without showing any key.
        QVERIFY(!plan->description.contains(request.key) || request.key.isEmpty());
        if (security == QStringLiteral("saved")) {
            QVERIFY(plan->usesSavedProfile());
            // A saved profile is referred to by name only, so there must be no document that could
            // overwrite it.
            QVERIFY(plan->profileXml.isEmpty());
            return;
        }
        QVERIFY(!plan->usesSavedProfile());
        QString xmlError;
        const QMap<QString, QString> e = elementsOf(plan->profileXml, &xmlError);
        QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
        QCOMPARE(e.value(QStringLiteral("WLANProfile/name")), plan->profileName);
        // Compared with the plan's network name rather than the request's, which may be only a
        // prefix.
        QCOMPARE(e.value(QStringLiteral("WLANProfile/SSIDConfig/SSID/name")), plan->ssid);
        QCOMPARE(e.value(kSec + QStringLiteral("authEncryption/authentication")) + QLatin1Char('/') +
                     e.value(kSec + QStringLiteral("authEncryption/encryption")),
                 security);
        // Taken from the expected security, not from the request: "open/none" must come without
        // key material even when the request has a key.
        const bool keyed = !security.endsWith(QStringLiteral("/none"));
        QCOMPARE(e.value(kSec + QStringLiteral("sharedKey/keyMaterial")), keyed ? request.key : QString());
        QCOMPARE(e.value(QStringLiteral("WLANProfile/SSIDConfig/nonBroadcast")),
                 request.hidden ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(plan->description, QStringLiteral("new profile ") + security);
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "abc" << "abc";
        QTest::newRow("markup") << "<a href=\"x\">&'</a>" << "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;";
        // The ampersand of an existing entity is escaped like any other, so text must pass through
        // the function only once.
        QTest::newRow("an entity is escaped again") << "&amp;" << "&amp;amp;";
        // XML 1.0 does not allow these characters even as references, so they are removed; left
        // in, they would make the whole profile unreadable.
        QTest::newRow("control characters left out") << QStringLiteral("a\u0001b\u001Fc") << "abc";
        QTest::newRow("tab and line breaks kept") << "a\tb\nc" << "a\tb\nc";
        // The symbol takes two UTF-16 units, and a filter that works unit by unit must let both
        // halves through.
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
        // The asterisk marks a prefix match and only the key's length, 10 here, is shown.
        QCOMPARE(prefix.describe(), QStringLiteral("\"DRAVIK-IOT-*\" (wpa2-psk, pwdLen=10)"));
        QVERIFY(!prefix.describe().contains(QStringLiteral("s3cret")));
        const WifiJoinRequest open{.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix};
        QCOMPARE(open.describe(), QStringLiteral("\"ondrelMeter_*\" (open)"));
        const WifiJoinRequest wep{.ssid = QStringLiteral("Lab"), .security = WifiJoinSecurity::wep,
                                  .key = QStringLiteral("12345"), .hidden = true};
        QCOMPARE(wep.describe(), QStringLiteral("\"Lab\" (wep, pwdLen=5, hidden)"));
        // The length counts characters: one beyond the basic plane is one, not two.
        const WifiJoinRequest emoji{.ssid = QStringLiteral("Home"), .security = WifiJoinSecurity::wpa2Psk,
                                    .key = QStringLiteral("\U0001F511\U0001F511key")};
        // Two symbols and three letters make 5, where QString::size() would give 7.
        QCOMPARE(emoji.describe(), QStringLiteral("\"Home\" (wpa2-psk, pwdLen=5)"));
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
        // message() has the code in front as well, so whoever reads only the message still sees
        // it.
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
        // The value is spelled out as an optional bool so that the variant picks that alternative.
        QTest::newRow("true") << R(std::optional<bool>(true)) << int(WifiJoinOutcome::Kind::answered) << "" << 1;
        QTest::newRow("false") << R(std::optional<bool>(false)) << int(WifiJoinOutcome::Kind::answered) << "" << 0;
        QTest::newRow("nothing") << R(std::optional<bool>()) << int(WifiJoinOutcome::Kind::answered) << "" << -1;
        QTest::newRow("platform error")
            << R(ScriptedWifiJoiner::Fail{QStringLiteral("E42"), QStringLiteral("radio off")})
            << int(WifiJoinOutcome::Kind::failed) << "E42: radio off" << -1;
        // The 90s in the text is the limit that joinWithinLimit() passes, so the two have to
        // change together.
        QTest::newRow("never answers") << R(ScriptedWifiJoiner::Hang{}) << int(WifiJoinOutcome::Kind::timedOut)
                                       << "join timed out after 90s" << -1;
    }

    void joinWithinLimit()
    {
        QFETCH(ScriptedWifiJoiner::Reaction, reaction);
        FakeTimerSource timers;
        auto joiner = std::make_shared<ScriptedWifiJoiner>();
        // Has to come before the join starts, since the joiner picks its reaction at that point.
        joiner->answerNext({reaction});
        auto out = std::make_shared<Started<WifiJoinOutcome>>();
        const WifiJoinRequest request{.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix};
        // The task starts running at once and no event loop is spun in this test. With any
        // reaction but Hang the result is there when this line returns.
        collect(joinWithin(joiner, request, timers, 90s), out);

        if (std::holds_alternative<ScriptedWifiJoiner::Hang>(reaction)) {
            // 89999 ms leaves the 90 s limit one millisecond short; the next step reaches it
            // exactly.
            timers.advance(89999ms);
            QVERIFY(!out->result); // not a millisecond early
            timers.advance(1ms);
        }
        QVERIFY(out->result);
        QTEST(int(out->result->kind), "kind");
        QTEST(out->result->detail, "detail");
        QFETCH(int, answer);
        QCOMPARE(out->result->answer, answer < 0 ? std::optional<bool>() : std::optional<bool>(answer == 1));
        // Only a true answer counts as joined; false, no answer, an error and the time limit do
        // not.
        QCOMPARE(out->result->joined(), answer == 1);
        QCOMPARE(timers.activeTimers(), 0); // an answer cancels the limit's timer
        // One call only, with the request passed on unchanged: a failed or timed-out join is not
        // tried again.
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
        // Reaching the limit ends the wait but not the join itself, which is still pending in the
        // joiner.
        QCOMPARE(joiner->pendingCount(), 1);
        joiner->release(true); // the join finishes after the limit: nothing changes
        QCOMPARE(out->result->kind, WifiJoinOutcome::Kind::timedOut);
        QCOMPARE(joiner->pendingCount(), 0);
    }

    void otherErrorsCountAsFailed()
    {
        // A joiner that fails with something other than WifiJoinError, to reach the general error
        // path of joinWithin().
        class Throwing final : public WifiJoiner {
        public:
            QCoro::Task<std::optional<bool>> join(WifiJoinRequest) override
            {
                throw IoException(QStringLiteral("socket closed"));
                // Not reached, but its co_return is what makes join() a coroutine. The exception
                // is then kept in the task and rethrown where it is awaited, instead of escaping
                // from the call itself.
                co_return true;
            }
        };
        FakeTimerSource timers;
        auto out = std::make_shared<Started<WifiJoinOutcome>>();
        collect(joinWithin(std::make_shared<Throwing>(), WifiJoinRequest{}, timers, 90s), out);
        QVERIFY(out->result);
        QCOMPARE(out->result->kind, WifiJoinOutcome::Kind::failed);
        QCOMPARE(out->result->detail, QStringLiteral("socket closed"));
        // platformError is left for WifiJoinError alone; other exceptions are kept in error, with
        // their message as the detail.
        QVERIFY(!out->result->platformError);
        QVERIFY(out->result->error);
    }

    void scriptedJoinerTakesReactionsInTurn()
    {
        ScriptedWifiJoiner joiner;
        // Sets the standing answer, while answerNext() queues reactions that are used up first.
        // Three joins thus give true, the failure and then the standing false.
        joiner.answerWith(false);
        joiner.answerNext({std::optional<bool>(true), ScriptedWifiJoiner::Fail{QStringLiteral("c"), QString()}});
        QStringList seen;
        // The tasks are dropped, which works because none of these reactions suspends: each join
        // is finished before the next begins, and before the joiner and the list go out of scope.
        for (int i = 0; i < 3; ++i)
            describeJoin(joiner, &seen);
        QCOMPARE(seen, (QStringList{QStringLiteral("true"), QStringLiteral("error c"), QStringLiteral("false")}));
    }
};

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWifiJoiner)
#include "tst_wifi_joiner.moc"
