/*
 * Checks the JSON helpers from text to typed value: parseJson and dumpJson as a round trip, then
 * the readers in the json namespace, which turn a member into a string or a 64-bit integer. The
 * tests pin down two kinds of error: FormatException for text that cannot be taken as JSON or
 * nests too deeply, and JsonTypeError for a member that is missing or has the wrong type. Tests
 * with a _data function run once for each of its rows, and the tests share no state.
 */
#include "ondrel_core/utils/json.h"

#include <QTest>
#include <functional>
#include <limits>

using namespace ondrel;

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void keepsMemberOrderAndIntegers()
    {
        // "z" comes before "a" on purpose: a container that sorts its keys would write them back
        // in another order and fail the comparison.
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
        // A required member that is null gives the same message as one that is absent, not a type
        // error.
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
        // The negative value tells truncation from rounding down: -2.9 has to become -2, where
        // floor would give -3.
        Json j = parseJson(R"({"a":2.9,"b":-2.9,"c":null})");
        QCOMPARE(json::requireInt(j, "a"), 2);
        QCOMPARE(json::requireInt(j, "b"), -2);
        QVERIFY(!json::optInt(j, "c"));
        QVERIFY(!json::optString(j, "missing"));
    }

    void integersOutsideTheSignedRangeAreTypeErrors_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("expected");
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        QTest::newRow("largest") << QByteArray("9223372036854775807") << true << max;
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << true << min;
        QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
        QTest::newRow("one above, unsigned") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("unsigned maximum") << QByteArray("18446744073709551615") << false << qint64(0);
        QTest::newRow("beyond unsigned, float") << QByteArray("18446744073709551616") << false << qint64(0);
        QTest::newRow("one below smallest, float") << QByteArray("-9223372036854775809") << false << qint64(0);
        // Exactly 2^63, one more than the largest qint64. That maximum itself rounds up to 2^63 as
        // a double, so a range check written as "not above double(max)" would let this value
        // through.
        QTest::newRow("float at 2^63") << QByteArray("9.223372036854775808e18") << false << qint64(0);
        // Doubles just below 2^63 lie 1024 apart, so the text is read as 2^63 - 1024, which is the
        // expected 9223372036854774784.
        QTest::newRow("large float inside") << QByteArray("9.2233720368547748e18") << true
                                            << qint64(9223372036854774784LL);
        QTest::newRow("huge float") << QByteArray("1e300") << false << qint64(0);
    }
    void integersOutsideTheSignedRangeAreTypeErrors()
    {
        QFETCH(QByteArray, number);
        QFETCH(bool, accepted);
        QFETCH(qint64, expected);
        const Json j = parseJson("{\"n\":" + number + "}");
        // The three readers have to agree on every row. Dereferencing the optional is fine for
        // these rows: n is present, and for a rejected number the exception comes before the
        // dereference.
        for (const auto &read : {std::function<qint64()>([&] { return json::requireInt(j, "n"); }),
                                 std::function<qint64()>([&] { return *json::optInt(j, "n"); }),
                                 std::function<qint64()>([&] { return json::asInt(j["n"], QStringLiteral("n")); })}) {
            if (accepted) {
                QCOMPARE(read(), expected);
                continue;
            }
            try {
                const qint64 got = read();
                QFAIL(qPrintable(QStringLiteral("read as %1").arg(got)));
            } catch (const JsonTypeError &e) {
                QVERIFY2(e.message().endsWith(QStringLiteral("to be a number in the integer range, got number")),
                         qPrintable(e.message()));
            }
        }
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
            // nested(2, "[", "]") gives "[[]]": the depth equals the number of opening parts.
            return open.repeated(depth) + close.repeated(depth);
        };
        QTest::newRow("arrays at the limit") << nested(kMaxJsonDepth, "[", "]") << true;
        QTest::newRow("arrays one deeper") << nested(kMaxJsonDepth + 1, "[", "]") << false;
        const auto objects = [&](int depth) { // the innermost object is empty
            // Builds depth - 1 wrappers and then fills the innermost gap with an empty object. For
            // depth 3 the wrappers give {"a":{"a":}} and the replacement makes it {"a":{"a":{}}},
            // three objects deep.
            return nested(depth - 1, "{\"a\":", "}").replace("{\"a\":}", "{\"a\":{}}");
        };
        QTest::newRow("objects at the limit") << objects(kMaxJsonDepth) << true;
        QTest::newRow("objects one deeper") << objects(kMaxJsonDepth + 1) << false;
        // About 300 KB: deep enough to overflow the stack where a value is copied,
        // compared or written out recursively.
        QTest::newRow("150,000 arrays in a member")
            << QByteArray("{\"sn\":\"1\",\"x\":") + nested(150000, "[", "]") + "}" << false;
        QTest::newRow("150,000 unclosed arrays") << QByteArray(150000, '[') << false;
        // The real depth is 2, the object and the array in "b". The escaped quote leaves the
        // string open, so the two brackets after it are still text.
        QTest::newRow("brackets inside strings do not count")
            << QByteArray("{\"a\":\"") + QByteArray(100000, '[') + "\\\"[[\",\"b\":[1]}" << true;
        // The depth never rises here, so the refusal has to come from the syntax and still has to
        // be a FormatException.
        QTest::newRow("closing brackets only are a plain syntax error") << QByteArray(1000, ']') << false;
    }

    void nestingDepthIsBounded()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        if (accepted) {
            const Json j = parseJson(text);
            // At the limit itself these steps walk the full permitted depth, so the rows show that
            // a text parseJson accepts can also be copied, compared and written.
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
