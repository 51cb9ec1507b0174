// Folding, the maker's own vendor, list order and query match of the manufacturer list.
#include "ondrel_core/api/vendor_search.h"

#include <QtTest>
#include <algorithm>

using namespace ondrel;

namespace {

// Only the name and, per product, its name and modelMatch are set. With no products given, a match
// can come from the vendor's name alone.
Vendor vendor(const QString &name, QList<std::pair<QString, QString>> products = {})
{
    Vendor v{.name = name};
    for (const auto &[productName, pattern] : products)
    {
        HttpSlaveProduct p;
        p.name = productName;
        p.modelMatch = pattern;
        v.products.append(p);
    }
    return v;
}

// std::sort is not stable, so names that compare as equal, such as "ABC" and "abc", may come out
// in either order. Keep such ties out of the lists passed in.
QStringList ordered(QStringList names)
{
    QList<Vendor> list;
    for (const QString &n : names)
        list.append(vendor(n));
    std::sort(list.begin(), list.end(), [](const Vendor &a, const Vendor &b) { return compareVendorsForList(a, b) < 0; });
    QStringList out;
    for (const Vendor &v : list)
        out << v.name;
    return out;
}

} // namespace

class TstVendorSearch : public QObject {
    Q_OBJECT

private slots:
    void fold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("accents, dash, blank") << QStringLiteral("Énergie-Système 3") << QStringLiteral("energiesysteme3");
        QTest::newRow("stroke O") << QStringLiteral("ØSTKRAFT") << QStringLiteral("ostkraft");
        QTest::newRow("ligature") << QStringLiteral("Æther Solar") << QStringLiteral("aethersolar");
        QTest::newRow("sharp s") << QStringLiteral("Straße") << QStringLiteral("strasse");
        // The marks are separate characters after a and r here; they go and their base letters
        // stay.
        QTest::newRow("combining marks") << QStringLiteral("Sola\u0301r\u0308") << QStringLiteral("solar");
        // An umlaut becomes its plain letter, not "ue" or "oe", while ß becomes two letters.
        QTest::newRow("umlauts") << QStringLiteral("Müller Größe") << QStringLiteral("mullergrosse");
        QTest::newRow("punctuation only") << QStringLiteral(" - _ / ") << QString();
        // Omega is not turned into o but vanishes, so the word loses its first letter.
        QTest::newRow("non-Latin dropped") << QStringLiteral("Ωmega 5") << QStringLiteral("mega5");
        // A pattern is folded as plain text: the optional group stays as "ny" and the d of \d
        // survives its backslash.
        QTest::newRow("regex pattern") << QStringLiteral("^SUN(NY)?-?\\d+") << QStringLiteral("sunnyd");
    }
    void fold()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(foldSearch(text), folded);
    }

    void ondrelVendor()
    {
        QVERIFY(isOndrelVendor(vendor(QStringLiteral("Ondrel"))));
        QVERIFY(isOndrelVendor(vendor(QStringLiteral("ONDREL Energy"))));
        QVERIFY(isOndrelVendor(vendor(QStringLiteral("Öndrel"))));
        // Containing the name is not enough, it has to come first.
        QVERIFY(!isOndrelVendor(vendor(QStringLiteral("Brightmere (Ondrel partner)"))));
    }

    void order()
    {
        // Case is ignored but accents are not folded here: Á sorts by its character code, after b,
        // although foldSearch() would make it an a.
        QCOMPARE(ordered({QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("Ángel")}),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Ángel")}));
        // The maker's own vendor leads the list, though O would fall between A and Z.
        QCOMPARE(ordered({QStringLiteral("Aurivane"), QStringLiteral("Zeta"), QStringLiteral("Ondrel")}),
                 (QStringList{QStringLiteral("Ondrel"), QStringLiteral("Aurivane"), QStringLiteral("Zeta")}));
        QCOMPARE(compareVendorsForList(vendor(QStringLiteral("ABC")), vendor(QStringLiteral("abc"))), 0);
        QVERIFY(compareVendorsForList(vendor(QStringLiteral("ab")), vendor(QStringLiteral("abc"))) < 0);
    }

    void matches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("aurivane");
        QTest::addColumn<bool>("ondrel");
        QTest::newRow("empty") << QString() << true << true;
        QTest::newRow("dash") << QStringLiteral("-") << true << true;
        QTest::newRow("maker by name") << QStringLiteral("Ondrel") << false << true;
        // The accent is in the query, so the query has to be folded as well as the names.
        QTest::newRow("vendor name with accent") << QStringLiteral("aurivané") << true << false;
        QTest::newRow("product name") << QStringLiteral("Hybrid 10") << true << false;
        // "^AV-?H10" folds to "avh10", which is the folded query; the product's name holds no such
        // text.
        QTest::newRow("model pattern without punctuation") << QStringLiteral("AVH10") << true << false;
        QTest::newRow("meter product of the maker") << QStringLiteral("wifi meter") << false << true;
        QTest::newRow("no match") << QStringLiteral("xyz") << false << false;
    }
    void matches()
    {
        // Each query runs against both vendors, so a match that is too broad fails just as a
        // missing one does.
        QFETCH(QString, query);
        QFETCH(bool, aurivane);
        QFETCH(bool, ondrel);
        const Vendor a = vendor(QStringLiteral("Aurivane"), {{QStringLiteral("Aurivane Hybrid 10"), QStringLiteral("^AV-?H10")}});
        const Vendor o = vendor(QStringLiteral("Ondrel"), {{QStringLiteral("Ondrel WiFi Meter"), QStringLiteral("wi-?fi ?meter")}});
        QCOMPARE(vendorMatchesQuery(a, query), aurivane);
        QCOMPARE(vendorMatchesQuery(o, query), ondrel);
    }
};

// Runs on a QCoreApplication, without a GUI. The moc include after it is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TstVendorSearch)
#include "tst_vendor_search.moc"
