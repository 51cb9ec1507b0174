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

    void nestingDepthIsBounded_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        const auto nested = [](int depth, const QByteArray &open, const QByteArray &close) {
            return open.repeated(depth) + close.repeated(depth);
        };
        QTest::newRow("arrays at the limit") << nested(kMaxJsonDepth, "[", "]") << true;
        QTest::newRow("arrays one deeper") << nested(kMaxJsonDepth + 1, "[", "]") << false;
        const auto objects = [&](int depth) { // the innermost object is empty
            return nested(depth - 1, "{\"a\":", "}").replace("{\"a\":}", "{\"a\":{}}");
        };
        QTest::newRow("objects at the limit") << objects(kMaxJsonDepth) << true;
        QTest::newRow("objects one deeper") << objects(kMaxJsonDepth + 1) << false;
        // About 300 KB: deep enough to overflow the stack where a value is copied,
        // compared or written out recursively.
        QTest::newRow("150,000 arrays in a member")
            << QByteArray("{\"sn\":\"1\",\"x\":") + nested(150000, "[", "]") + "}" << false;
        QTest::newRow("150,000 unclosed arrays") << QByteArray(150000, '[') << false;
        QTest::newRow("brackets inside strings do not count")
            << QByteArray("{\"a\":\"") + QByteArray(100000, '[') + "\\\"[[\",\"b\":[1]}" << true;
        QTest::newRow("closing brackets only are a plain syntax error") << QByteArray(1000, ']') << false;
    }

    void nestingDepthIsBounded()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        if (accepted) {
            const Json j = parseJson(text);
            const Json copy = j; // copies and writes out without trouble
            QVERIFY(copy == j);
            QVERIFY(!dumpJson(copy).isEmpty());
        } else {
            QVERIFY_THROWS_EXCEPTION(FormatException, parseJson(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
