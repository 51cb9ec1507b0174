/*
 * Tests the map loader and the map reader beneath it without a network. FakeServer serves
 * documents from a hash and logs each requested address, so a test can check both the resulting
 * DitaMap and what was fetched. The loader tests fill the server, run load() from root.ditamap
 * below `base`, and compare topic addresses shortened by urls(). Language choice and reference
 * reading are tested directly on the parsing functions.
 */
#include "ondrel_dita/map/dita_map_loader.h"
#include "ondrel_dita/map/map_document.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/wait_for.h"

#include <QCoroTask>
#include <QTest>

using namespace ondrel;

namespace {

// Documents by address; fetches are recorded in order.
struct FakeServer {
    QHash<QString, QString> docs;
    QStringList fetched;

    // The returned function holds `this`, so the server must outlive every loader built from it.
    DitaFetch fetch()
    {
        return [this](QString url) -> QCoro::Task<QString> {
            // Logged before the lookup, so requests that fail are on record too.
            fetched << url;
            if (!docs.contains(url))
                throw Exception(QStringLiteral("Documentation fetch failed with status 404"));
            co_return docs.value(url);
        };
    }
};

const QString base = QStringLiteral("https://docs.test/m/");

// The three-argument arg() fills all places in one pass, so a percent sign in `body` is not taken
// for a placeholder.
QString topic(const QString &id, const QString &target = QStringLiteral("app"), const QString &body = {})
{
    return QStringLiteral("<topic id='%1' deliveryTarget='%2'><title>%1</title><body>%3</body></topic>").arg(id, target, body);
}

DitaMap load(FakeServer &server, const QString &lang, const QStringList &products = {})
{
    // The loader is a local, so the task has to finish before this returns; waitForTask gives back
    // its result.
    DitaMapLoader loader(server.fetch());
    return waitForTask(loader.load(base + QStringLiteral("root.ditamap"), lang, products));
}

QStringList urls(const DitaMap &map)
{
    QStringList out;
    // Cuts the length of `base` off without comparing, so each topic address must begin with it.
    for (const auto &t : map.topics)
        out << t.url.mid(base.size());
    return out;
}

} // namespace

class TestDitaMapLoader : public QObject {
    Q_OBJECT
private slots:
    void languageSelection()
    {
        QList<LanguageMapRef> enFr{{QStringLiteral("fr"), QStringLiteral("fr.ditamap")}, {QStringLiteral("en"), QStringLiteral("en.ditamap")}};
        // No "pt" map is listed, so "en" is tried next and wins although "fr" stands first.
        QCOMPARE(selectLanguageMapHref(enFr, QStringLiteral("pt")), QStringLiteral("en.ditamap"));
        // Upper case and an underscore are accepted: "FR_ca" is reduced to "fr".
        QCOMPARE(selectLanguageMapHref(enFr, QStringLiteral("FR_ca")), QStringLiteral("fr.ditamap"));
        QList<LanguageMapRef> frIt{{QStringLiteral("fr"), QStringLiteral("fr.ditamap")}, {QStringLiteral("it"), QStringLiteral("it.ditamap")}};
        // Neither "pt" nor "en" nor "de" is listed, which leaves the first entry.
        QCOMPARE(selectLanguageMapHref(frIt, QStringLiteral("pt-BR")), QStringLiteral("fr.ditamap"));
        QVERIFY(!selectLanguageMapHref({}, QStringLiteral("de")));
    }

    void maprefKinds()
    {
        // Four references, two of which count: the subject scheme and the empty href are skipped.
        // The blank xml:lang makes keys.ditamap a key map in spite of its "lang" attribute.
        const MapDocument doc = MapDocument::parse(QStringLiteral(
            "<map><mapref href='s.ditamap' type='subjectScheme'/><mapref href='keys.ditamap' xml:lang='  ' lang='de'/>"
            "<mapref href='de.ditamap' xml:lang='de-DE'/><mapref href=''/></map>"));
        QCOMPARE(doc.keyMapHrefs, QStringList{QStringLiteral("keys.ditamap")});
        QCOMPARE(doc.languageMaps.size(), 1);
        QCOMPARE(doc.languageMaps.first().lang, QStringLiteral("de"));
        QCOMPARE(doc.commModes(), QStringList{QStringLiteral("modbus-tcp-read")});
    }

    // Of the five hrefs and keyrefs, three become references: a.dita, b.dita and the key k. The
    // topicref inside the unlisted element `other` is not reached, and the href of a topicgroup is
    // not a reference.
    void topicRefsInheritTokens()
    {
        const MapDocument doc = MapDocument::parse(QStringLiteral(
            "<map><topichead product='brenvo' props='kommunikation(modbus-rtu)'><topicref href='a.dita'/>"
            "<topicref href='b.dita' product='kestro'/></topichead><other><topicref href='hidden.dita'/></other>"
            "<topicgroup href='g.dita'><topicref keyref='k'/></topicgroup></map>"));
        QCOMPARE(doc.topicRefs.size(), 3);
        // a.dita takes over the tokens of the topichead; b.dita below replaces the product with
        // its own.
        QCOMPARE(doc.topicRefs[0].products, QStringList{QStringLiteral("brenvo")});
        QCOMPARE(doc.topicRefs[0].commModes, QStringList{QStringLiteral("modbus-rtu")});
        QCOMPARE(doc.topicRefs[1].products, QStringList{QStringLiteral("kestro")});
        QCOMPARE(doc.topicRefs[2].keyref, QStringLiteral("k"));
    }

    // Runs the whole path once: "de-AT" leads from the root map to the German map, whose
    // references become topics, with the keys of all three maps in one store. The German map
    // refers back to the root, which must not start a second round.
    void fullLoad()
    {
        FakeServer s;
        s.docs[base + "root.ditamap"] = QStringLiteral(
            "<map><topicmeta><othermeta name='Kommunikationstyp' content='modbus-rtu'/></topicmeta>"
            "<mapref href='keys.ditamap'/><mapref href='de/de.ditamap' xml:lang='de'/><mapref href='en/en.ditamap' xml:lang='en'/>"
            "<keydef keys='prod'><topicmeta><keywords><keyword>Root name</keyword></keywords></topicmeta></keydef>"
            "<topicref href='never.dita'/></map>");
        // "prod" is defined here and in the root, to show which one wins; "both" has an href and a
        // keyword, to show that the href outranks the text.
        s.docs[base + "keys.ditamap"] = QStringLiteral(
            "<map><keydef keys='prod'><topicmeta><keywords><keyword>Keymap name</keyword></keywords></topicmeta></keydef>"
            "<keydef keys='frag' href='frags.dita'/><keydef keys='logo' href='img/logo.PNG'/>"
            "<keydef keys='both' href='x.dita'><topicmeta><keywords><keyword>ignored</keyword></keywords></topicmeta></keydef></map>");
        // t2.dita has no document on the server. A fetch of it would fail the load, so its product
        // must rule it out beforehand.
        s.docs[base + "de/de.ditamap"] = QStringLiteral(
            "<map><mapref href='../root.ditamap' xml:lang='en'/>"
            "<keydef keys='viakey' href='t3.dita'/>"
            "<topicref href='t1.dita' product='brenvo'/><topicref href='t2.dita' product='kestro'/>"
            "<topicref href='' keyref='viakey'/><topicref href='web.dita'/><topicref keyref='logo'/></map>");
        // One reference has a matching id in frags.dita and one has none; the second must leave no
        // entry and must not fail the load.
        s.docs[base + "de/t1.dita"] = topic("t1", "web app", "<note conkeyref='frag/n1'/><note conkeyref='frag/missing'/>");
        s.docs[base + "de/t3.dita"] = topic("t3", "app");
        // The target differs from "app" in case only, and the topic is expected to be left out.
        s.docs[base + "de/web.dita"] = topic("web", "App");
        s.docs[base + "frags.dita"] = QStringLiteral("<topic id='f'><body><note id='n1' type='tip'>Hint &amp; more</note></body></topic>");

        const DitaMap map = load(s, QStringLiteral("de-AT"), {QStringLiteral("brenvo")});
        // Left from five references: t1 by its product and t3 through the key "viakey". The key
        // "logo" names an image and gives no topic.
        QCOMPARE(urls(map), (QStringList{"de/t1.dita", "de/t3.dita"}));
        QCOMPARE(map.topics.first().products, QStringList{QStringLiteral("brenvo")});
        // The root map's own keydef wins over its key map; chain order otherwise.
        QCOMPARE(map.keyStore.keyTexts.value(QStringLiteral("prod")), QStringLiteral("Root name"));
        QVERIFY(!map.keyStore.keyTexts.contains(QStringLiteral("both")));
        QCOMPARE(map.keyStore.imageHrefs.value(QStringLiteral("logo")), base + "img/logo.PNG");
        // The fragment is the serialised element, so the quotes become double while the escaped
        // ampersand stays.
        QCOMPARE(map.keyStore.fragments.value(QStringLiteral("frag/n1")), QStringLiteral("<note id=\"n1\" type=\"tip\">Hint &amp; more</note>"));
        QVERIFY(!map.keyStore.fragments.contains(QStringLiteral("frag/missing")));
        QCOMPARE(map.commModes, QStringList{QStringLiteral("modbus-rtu")});
        // The root map is not fetched twice, its topics never; the conref source once.
        QCOMPARE(s.fetched.count(base + "root.ditamap"), 1);
        QVERIFY(!s.fetched.contains(base + "never.dita"));
        QCOMPARE(s.fetched.count(base + "frags.dita"), 1);
    }

    // Root and m1 to m4 make five maps, the value of kMaxChainMaps, so m5 is not requested even
    // though the server has it. Topics come from the last map reached; t1 to t3 have no document
    // and would fail the load if requested.
    void chainStopsAfterFiveMaps()
    {
        FakeServer s;
        s.docs[base + "root.ditamap"] = QStringLiteral("<map><mapref href='m1.ditamap' xml:lang='en'/></map>");
        // The first arg() fills %1 with the next map's number and the second fills %2 with this
        // map's own, so m4 points to m5 and lists t4.
        for (int i = 1; i <= 5; ++i)
            s.docs[base + QStringLiteral("m%1.ditamap").arg(i)] =
                QStringLiteral("<map><mapref href='m%1.ditamap' xml:lang='en'/><topicref href='t%2.dita'/></map>").arg(i + 1).arg(i);
        s.docs[base + "t4.dita"] = topic("t4");
        const DitaMap map = load(s, QStringLiteral("en"));
        QCOMPARE(urls(map), QStringList{QStringLiteral("t4.dita")});
        QVERIFY(!s.fetched.contains(base + "m5.ditamap"));
    }

    // One good topic does not save the load: a single failed topic fetch has to surface as an
    // exception and not as a shorter list.
    void topicFetchErrorFailsLoad()
    {
        FakeServer s;
        s.docs[base + "root.ditamap"] = QStringLiteral("<map><topicref href='ok.dita'/><topicref href='gone.dita'/></map>");
        s.docs[base + "ok.dita"] = topic("ok");
        DitaMapLoader loader(s.fetch());
        QVERIFY_THROWS_EXCEPTION(Exception, waitForTask(loader.load(base + "root.ditamap", QStringLiteral("en"), {})));
    }

    // A topic for another delivery target is left out, and a map without topics is a valid result,
    // not an error.
    void noTopicsAndDefaultMode()
    {
        FakeServer s;
        s.docs[base + "root.ditamap"] = QStringLiteral("<map><topicref href='web.dita'/></map>");
        s.docs[base + "web.dita"] = topic("web", "web");
        const DitaMap map = load(s, QStringLiteral("en"));
        QVERIFY(map.topics.isEmpty());
        QCOMPARE(map.commModes, QStringList{QStringLiteral("modbus-tcp-read")});
    }

    // Tokens of the map reference come before those found in the topic's XML. The device names
    // brenvo and kestro are dropped from both sources.
    void vendorProductTokensJoinMapAndTopics()
    {
        DitaMap map;
        map.topics.append(DitaMapTopic{base + "a", QStringLiteral("<topic><p product='x300 kestro'/></topic>"), {}, {QStringLiteral("x200"), QStringLiteral("brenvo")}});
        QCOMPARE(map.vendorProductTokens(), (QStringList{"x200", "x300"}));
    }
};

// The guiless main sets up a QCoreApplication, so the test needs no display. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDitaMapLoader)
#include "tst_dita_map_loader.moc"
