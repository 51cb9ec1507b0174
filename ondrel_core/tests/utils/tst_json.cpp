#include "ondrel_core/utils/json.h"

#include <QTest>

using namespace ondrel;

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void keepsMemberOrderAndIntegers()
    {
        Json j = parseJson(R"({"z":1,"a":2.5,"m":"x"})");
        QCOMPARE(dumpJson(j), QByteArray(R"({"z":1,"a":2.5,"m":"x"})"));
        QVERIFY(j["z"].is_number_integer());
        QVERIFY(j["a"].is_number_float());
    }

    void accessorErrorsNameKeyAndType_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong type") << QByteArray(R"({"serial":5})") << QStringLiteral("Expected \"serial\" to be a string, got number");
        QTest::newRow("missing") << QByteArray(R"({})") << QStringLiteral("Missing required key \"serial\"");
        QTest::newRow("null") << QByteArray(R"({"serial":null})") << QStringLiteral("Missing required key \"serial\"");
    }
    void accessorErrorsNameKeyAndType()
    {
        QFETCH(QByteArray, doc);
        QFETCH(QString, message);
        try {
            json::requireString(parseJson(doc), "serial");
            QFAIL("no error");
        } catch (const JsonTypeError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void intsAreTruncatedAndOptionalsReadNull()
    {
        Json j = parseJson(R"({"a":2.9,"b":-2.9,"c":null})");
        QCOMPARE(json::requireInt(j, "a"), 2);
        QCOMPARE(json::requireInt(j, "b"), -2);
        QVERIFY(!json::optInt(j, "c"));
        QVERIFY(!json::optString(j, "missing"));
    }

    void badTextIsFormatException()
    {
        QVERIFY_THROWS_EXCEPTION(FormatException, parseJson("{nope"));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
