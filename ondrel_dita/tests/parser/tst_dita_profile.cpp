/*
 * Tests the functions that decide which parts of a DITA text apply to a product and a
 * communication mode. Slots with a "_data" partner run once per row: small rows pin down the token
 * rules, while manyTokens builds inputs of up to 100000 tokens itself and checks both the outcome
 * and a time bound. filterDita is checked on its serialized result, since it takes and returns XML
 * as a string.
 */
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/xml_dom.h"

#include <QElapsedTimer>
#include <QTest>

using namespace ondrel;
using OptList = std::optional<QStringList>;

// Generous bounds against hangs only; the sanitizers slow this work down about tenfold.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ONDREL_SLOW_BUILD 1
#endif
#endif
#ifdef ONDREL_SLOW_BUILD
// Used when the compiler offers __has_feature and reports address_sanitizer; otherwise the 10
// second bound below applies.
constexpr qint64 kHangGuardMs = 120000;
#else
constexpr qint64 kHangGuardMs = 10000;
#endif
// addColumn and QFETCH carry their values through Qt's meta-type system, which has to know this
// optional list type.
Q_DECLARE_METATYPE(OptList)

class TestDitaProfile : public QObject {
    Q_OBJECT
private slots:
    void productScope_data()
    {
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<OptList>("vendors");
        QTest::addColumn<bool>("applies");
        const QStringList brenvo{QStringLiteral("brenvo")};
        // This row and the next differ only in the vendor list: an absent list restricts nothing,
        // while a present list naming neither token rules the element out although the device is
        // brenvo.
        QTest::newRow("vendor unrestricted") << QStringList{"brenvo9s", "X"} << brenvo << OptList{} << true;
        QTest::newRow("vendor set lacks token") << QStringList{"brenvo9s", "X"} << brenvo << OptList{QStringList{"y"}} << false;
        // An empty device list means no restriction, so a kestro element still applies.
        QTest::newRow("no device restriction") << QStringList{"kestro"} << QStringList{} << OptList{} << true;
        QTest::newRow("other device") << QStringList{"kestro"} << QStringList{"brenvo9s", "brenvo"} << OptList{} << false;
        // The ondrel token lets the element apply to a brenvo in spite of the kestro token beside
        // it.
        QTest::newRow("maker token") << QStringList{"ondrel", "kestro"} << brenvo << OptList{} << true;
        // A present but empty vendor list selects nothing, so x200 fails here; the next row passes
        // because the list is absent.
        QTest::newRow("vendor only, empty set") << QStringList{"x200"} << brenvo << OptList{QStringList{}} << false;
        QTest::newRow("vendor only, absent") << QStringList{"x200"} << brenvo << OptList{} << true;
        // Case is ignored on both sides: BRENVO meets Brenvo, and X200 meets x200.
        QTest::newRow("mixed case") << QStringList{"BRENVO", "X200"} << QStringList{"Brenvo"} << OptList{QStringList{"x200"}} << true;
        // An element without product tokens applies even against an empty vendor list.
        QTest::newRow("no tokens") << QStringList{} << brenvo << OptList{QStringList{}} << true;
    }
    void productScope()
    {
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, devices);
        QFETCH(OptList, vendors);
        QFETCH(bool, applies);
        QCOMPARE(productScopeApplies(tokens, devices, vendors), applies);
    }

    void modesFromProps_data()
    {
        QTest::addColumn<QString>("props");
        QTest::addColumn<QStringList>("modes");
        // Modes are read from the kommunikation group as well as from bare tokens, in the order in
        // which they appear.
        QTest::newRow("group and bare") << "kommunikation(modbus-rtu) modbus-tcp-read" << QStringList{"modbus-rtu", "modbus-tcp-read"};
        QTest::newRow("case") << "Kommunikation(Modbus-RTU)" << QStringList{"modbus-rtu"};
        QTest::newRow("bare") << "modbus-rtu" << QStringList{"modbus-rtu"};
        QTest::newRow("other group") << "audience(expert)" << QStringList{};
        // Inside the kommunikation group a token counts whatever its name, so serial is returned;
        // tokens of another group, as in the row above, are dropped.
        QTest::newRow("unknown token in group") << "kommunikation(serial)" << QStringList{"serial"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void modesFromProps()
    {
        QFETCH(QString, props);
        QFETCH(QStringList, modes);
        QCOMPARE(commModesFromProps(props), modes);
    }

    void filterPrunesWholeSubtrees()
    {
        const QString xml = QStringLiteral(
            "<topic><body><!-- c --><p product='kestro'>K<ph product='brenvo'>B</ph></p><p product='brenvo'>B2</p>"
            "<p props='kommunikation(serial)'>S</p><p props='modbus-rtu'>R</p> text </body></topic>");
        // The kestro paragraph goes together with the brenvo phrase nested in it, and the serial
        // paragraph goes because the mode is modbus-rtu. The result is serialized anew: attributes
        // come out in double quotes, while the XML comment and the loose text stay.
        QCOMPARE(filterDita(xml, {QStringLiteral("brenvo")}, std::nullopt, QStringLiteral("modbus-rtu")),
                 QStringLiteral("<topic><body><!-- c --><p product=\"brenvo\">B2</p><p props=\"modbus-rtu\">R</p> text </body></topic>"));
        // Without a mode, props exclude nothing.
        QVERIFY(filterDita(xml, {}, std::nullopt, std::nullopt).contains(QStringLiteral(">S<")));
    }

    void manyTokens_data()
    {
        // The rows carry just a key; the slot builds the large input for it.
        QTest::addColumn<QString>("what");
        QTest::newRow("one element with 100000 product tokens, kept") << "kept";
        QTest::newRow("one element with 100000 product tokens, pruned") << "pruned";
        QTest::newRow("20000 elements against 100000 selected vendor tokens") << "selection";
        QTest::newRow("100000 distinct tokens collected from elements") << "collect";
        QTest::newRow("props with 100000 groups") << "props";
        QTest::newRow("lower-casing 100000 tokens with duplicates") << "lower";
    }
    void manyTokens()
    {
        QFETCH(QString, what);
        const int n = 100000;
        QStringList tokens;
        for (int i = 0; i < n; ++i)
            tokens << QStringLiteral("Var%1").arg(i);
        // Only the calls under test are timed, as a hang guard (the quadratic steps took
        // minutes here); what is asserted is the outcome.
        qint64 elapsed = 0;
        // Adds the running time of one call to elapsed and passes its result on, so the callable
        // has to return a value.
        auto timed = [&elapsed](auto &&call) {
            QElapsedTimer timer;
            timer.start();
            auto result = call();
            elapsed += timer.elapsed();
            return result;
        };
        if (what == QLatin1String("kept") || what == QLatin1String("pruned")) {
            // 100000 tokens on one element (about 690 KB); the selection names the last.
            const QString xml = QStringLiteral("<topic><body><p product='%1'>V</p><p>all</p></body></topic>").arg(tokens.join(QLatin1Char(' ')));
            // The upper-case VAR99999 matches the last token, Var99999, regardless of case;
            // "other" matches none of the 100000.
            const QString wanted = what == QLatin1String("kept") ? QStringLiteral("VAR%1").arg(n - 1) : QStringLiteral("other");
            const QString out = timed([&] { return filterDita(xml, {QStringLiteral("brenvo")}, QStringList{wanted}, std::nullopt); });
            QCOMPARE(out.contains(QStringLiteral(">V<")), what == QLatin1String("kept"));
            QVERIFY(out.contains(QStringLiteral(">all<")));
        } else if (what == QLatin1String("selection")) {
            QString body;
            // Products go up in steps of 7 to var139993, past the selection's end at var99999.
            // Element 14285 is var99995 and stays; element 14286 is var100002 and goes, as its
            // second token x is not selected either.
            for (int i = 0; i < 20000; ++i)
                body += QStringLiteral("<p product='var%1 x'>%1</p>").arg(i * 7);
            const QString xml = QStringLiteral("<topic><body>%1</body></topic>").arg(body);
            const QString out = timed([&] { return filterDita(xml, {}, tokens, std::nullopt); });
            // Tokens run to var99999: elements up to there stay, later ones go.
            QVERIFY(out.contains(QStringLiteral(">99995<")));
            QVERIFY(!out.contains(QStringLiteral(">100002<")));
        } else if (what == QLatin1String("collect")) {
            QString body;
            // Ten tokens per element make 10000 elements that together name every token once.
            for (int i = 0; i < n; i += 10)
                body += QStringLiteral("<p product='%1'/>").arg(tokens.mid(i, 10).join(QLatin1Char(' ')));
            const QString xml = QStringLiteral("<topic product='brenvo var0'><body>%1</body></topic>").arg(body);
            const QStringList found = timed([&] { return vendorProductTokens(xml); });
            // The topic's brenvo is not counted as a vendor token and its var0 is not counted
            // twice, which leaves exactly n. The list is lower-cased and keeps the order of first
            // appearance.
            QCOMPARE(found.size(), n);
            QCOMPARE(found.first(), QStringLiteral("var0"));
            QCOMPARE(found.last(), QStringLiteral("var%1").arg(n - 1));
        } else if (what == QLatin1String("props")) {
            QString props;
            for (int i = 0; i < n; ++i)
                props += QStringLiteral("kommunikation(m%1 modbus-rtu) ").arg(i % 50000);
            const QStringList modes = timed([&] { return commModesFromProps(props); });
            // i % 50000 names each m mode twice, and modbus-rtu is in every group: 50000 distinct
            // m modes plus one. modbus-rtu comes second, right after m0 in the first group.
            QCOMPARE(modes.size(), 50001);
            QCOMPARE(modes.at(1), QStringLiteral("modbus-rtu"));
        } else {
            QStringList mixed = tokens;
            for (int i = 0; i < n; ++i)
                mixed << tokens.at(i).toUpper();
            const QStringList lower = timed([&] { return lowerTokens(mixed); });
            // The upper-case second half repeats the first half once lower-cased, so n entries
            // remain and the last is still var99999.
            QCOMPARE(lower.size(), n);
            QCOMPARE(lower.last(), QStringLiteral("var%1").arg(n - 1));
            QStringList set{QStringLiteral("var5")};
            timed([&] {
                addAllUnique(set, lower);
                return 0;
            });
            // var5 is already in the set and keeps its first place; the other 99999 tokens follow
            // in their order, starting with var0.
            QCOMPARE(set.size(), n);
            QCOMPARE(set.at(1), QStringLiteral("var0"));
        }
        QVERIFY2(elapsed < kHangGuardMs, qPrintable(QString::number(elapsed)));
    }

    void vendorTokens()
    {
        // x200 is given in two spellings on two elements but listed once; brenvo and ondrel are
        // left out as they are not vendor tokens.
        QCOMPARE(vendorProductTokens(QStringLiteral("<topic product='X200 brenvo'><p product='ondrel x300 x200'/></topic>")),
                 (QStringList{"x200", "x300"}));
        // XML that is not well-formed raises an exception instead of giving an empty list.
        QVERIFY_THROWS_EXCEPTION(XmlException, vendorProductTokens(QStringLiteral("<a>")));
    }
};

// The guiless main creates a QCoreApplication, which is enough because no widget is used here.
QTEST_GUILESS_MAIN(TestDitaProfile)
#include "tst_dita_profile.moc"
