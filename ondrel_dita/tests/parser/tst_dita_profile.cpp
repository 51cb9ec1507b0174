#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/xml_dom.h"

#include <QTest>

using namespace ondrel;
using OptList = std::optional<QStringList>;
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
        QTest::newRow("vendor unrestricted") << QStringList{"brenvo9s", "X"} << brenvo << OptList{} << true;
        QTest::newRow("vendor set lacks token") << QStringList{"brenvo9s", "X"} << brenvo << OptList{QStringList{"y"}} << false;
        QTest::newRow("no device restriction") << QStringList{"kestro"} << QStringList{} << OptList{} << true;
        QTest::newRow("other device") << QStringList{"kestro"} << QStringList{"brenvo9s", "brenvo"} << OptList{} << false;
        QTest::newRow("maker token") << QStringList{"ondrel", "kestro"} << brenvo << OptList{} << true;
        QTest::newRow("vendor only, empty set") << QStringList{"x200"} << brenvo << OptList{QStringList{}} << false;
        QTest::newRow("vendor only, absent") << QStringList{"x200"} << brenvo << OptList{} << true;
        QTest::newRow("mixed case") << QStringList{"BRENVO", "X200"} << QStringList{"Brenvo"} << OptList{QStringList{"x200"}} << true;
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
        QTest::newRow("group and bare") << "kommunikation(modbus-rtu) modbus-tcp-read" << QStringList{"modbus-rtu", "modbus-tcp-read"};
        QTest::newRow("case") << "Kommunikation(Modbus-RTU)" << QStringList{"modbus-rtu"};
        QTest::newRow("bare") << "modbus-rtu" << QStringList{"modbus-rtu"};
        QTest::newRow("other group") << "audience(expert)" << QStringList{};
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
        QCOMPARE(filterDita(xml, {QStringLiteral("brenvo")}, std::nullopt, QStringLiteral("modbus-rtu")),
                 QStringLiteral("<topic><body><!-- c --><p product=\"brenvo\">B2</p><p props=\"modbus-rtu\">R</p> text </body></topic>"));
        // Without a mode, props exclude nothing.
        QVERIFY(filterDita(xml, {}, std::nullopt, std::nullopt).contains(QStringLiteral(">S<")));
    }

    void vendorTokens()
    {
        QCOMPARE(vendorProductTokens(QStringLiteral("<topic product='X200 brenvo'><p product='ondrel x300 x200'/></topic>")),
                 (QStringList{"x200", "x300"}));
        QVERIFY_THROWS_EXCEPTION(XmlException, vendorProductTokens(QStringLiteral("<a>")));
    }
};

QTEST_GUILESS_MAIN(TestDitaProfile)
#include "tst_dita_profile.moc"
