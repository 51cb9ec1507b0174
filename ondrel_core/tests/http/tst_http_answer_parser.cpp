// HttpAnswerParser, the reader of HTTP/1.1 answers behind sendOnce, fed from a table:
// each answer whole and again one byte at a time, which must give the same result
// while holding no more than the limits allow.
#include "ondrel_core/http/http_answer_parser.h"

#include <QTest>

using namespace ondrel;

namespace {

using State = HttpAnswerParser::State;
using Failure = HttpAnswerParser::Failure;

// Rows below spell this bound out as 1000, 1001 and "answer larger than 1000 bytes", so a change
// here means changing them too.
constexpr qint64 kLimit = 1000;

// Holds the status line only. A row adds its own header lines and the empty line that ends the
// head, so kOk + "\r\n" is a whole head without headers.
const QByteArray kOk = "HTTP/1.1 200 OK\r\n";
// Ends with the empty line, so whatever a row appends is read as chunks, not as more headers.
const QByteArray kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

// Turns state and failure into the words of the "outcome" column. The failure kind counts only
// once the state is Failed, and neither switch has a default, so a compiler can warn about an
// enumerator added later.
QString outcomeOf(const HttpAnswerParser &p)
{
    switch (p.state()) {
    case State::Reading: return QStringLiteral("reading");
    case State::Complete: return QStringLiteral("answer");
    case State::Failed: break;
    }
    switch (p.failure()) {
    case Failure::Malformed: return QStringLiteral("malformed");
    case Failure::TooLarge: return QStringLiteral("tooLarge");
    case Failure::Incomplete: return QStringLiteral("incomplete");
    case Failure::None: break;
    }
    // Reached for a Failed parser whose failure is None. No row expects this text, so such a
    // parser fails its test.
    return QStringLiteral("failed without a kind");
}

// Gives the first match when a name is repeated. The "(none)" for a missing header lets a row
// demand absence, as "Link=(none)" does.
QByteArray headerOf(const HttpAnswerParser &p, const QByteArray &name)
{
    for (const auto &[n, v] : p.headers())
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return "(none)";
}

} // namespace

// Qt Test runs each private slot as a test, except that readsAnswers_data supplies the rows and
// readsAnswers runs once for each of them.
class TstHttpAnswerParser : public QObject {
    Q_OBJECT

private slots:
    void readsAnswers_data();
    void readsAnswers();
    void hostileChunkSizeIsRefusedAtOnce();
    void dripFedHeadIsReadWhole();
    void bodyComesWithoutSpareRoom();
};

// Values must follow the order and types of the columns. Qt Test stores a bare string literal as a
// QString, which suits outcome and detail; a literal for a byte column has to be wrapped in
// QByteArray.
void TstHttpAnswerParser::readsAnswers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("closes");  // the connection closes after the input
    QTest::addColumn<bool>("noBody");  // the answer to a HEAD request
    QTest::addColumn<QString>("outcome");
    // Status and body are compared only when the outcome is "answer"; other rows fill in 0 and an
    // empty array.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("detail"); // "Name=value" of a header of the answer, or a part of the error

    // Framing by length, to the close, and in chunks.
    QTest::newRow("by its length") << kOk + "Content-Length: 2\r\n\r\nokEXTRA" << false << false << "answer" << 200
                                   << QByteArray("ok") << "Content-Length=2";
    // With neither a length nor chunks, only the close marks the end of the body, so closes has to
    // be true for the answer to complete.
    QTest::newRow("to the close") << kOk + "\r\nall of it" << true << false << "answer" << 200
                                  << QByteArray("all of it") << "";
    // Everything from the semicolon on is ignored, also after a blank: sizes 4 and 3 give the
    // seven bytes "abcdefg".
    QTest::newRow("chunks with extensions") << kChunked + "4;x=1\r\nabcd\r\n3 ; y=\"z\"\r\nefg\r\n0\r\n\r\n" << false
                                            << false << "answer" << 200 << QByteArray("abcdefg") << "";
    QTest::newRow("chunks with trailers") << kChunked + "2\r\nok\r\n0\r\nX-Trailer: 1\r\n\r\n" << false << false
                                          << "answer" << 200 << QByteArray("ok") << "";
    QTest::newRow("upper-case hex size") << kChunked + "A\r\n0123456789\r\n0\r\n\r\n" << false << false << "answer"
                                         << 200 << QByteArray("0123456789") << "";
    // The Link header belongs to the 103 answer and must be gone from the final one, whose headers
    // start afresh.
    QTest::newRow("interim answers, then the answer")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk
               + "Content-Length: 2\r\n\r\nok"
        << false << false << "answer" << 200 << QByteArray("ok") << "Link=(none)";
    // The status rules out a body whatever Content-Length says, so the answer is complete at the
    // empty line and "hello" is not taken in.
    QTest::newRow("204 with a body") << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello") << false << false
                                     << "answer" << 204 << QByteArray() << "";
    QTest::newRow("304 with a body") << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello") << false
                                     << false << "answer" << 304 << QByteArray() << "";
    // None of the 5 announced bytes come and the connection stays open; only noBody lets this
    // complete. The length stays readable as a header.
    QTest::newRow("HEAD with a length") << kOk + "Content-Length: 5\r\n\r\n" << false << true << "answer" << 200
                                        << QByteArray() << "Content-Length=5";
    QTest::newRow("reason with blanks") << QByteArray("HTTP/1.0 404 Not  Found \r\nContent-Length: 0\r\n\r\n") << false << false
                                        << "answer" << 404 << QByteArray() << "";

    // Lines ended by a bare LF.
    QTest::newRow("bare LF head") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false << false
                                  << "answer" << 200 << QByteArray("ok") << "Content-Length=2";
    QTest::newRow("bare LF chunks") << QByteArray("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nok\n1\r\n!\n0\n\n")
                                    << false << false << "answer" << 200 << QByteArray("ok!") << "";
    QTest::newRow("mixed line ends") << kOk + "A: 1\n\r\nok" << true << false << "answer" << 200 << QByteArray("ok")
                                     << "A=1";
    // A lone CR is no line end but turns into a blank. Were it a line end, "y" would be a header
    // line without a colon and the answer malformed.
    QTest::newRow("bare CR inside a value") << kOk + "A: x\ry\r\nContent-Length: 0\r\n\r\n" << false << false
                                            << "answer" << 200 << QByteArray() << "A=x y";

    // Content-Length given more than once.
    QTest::newRow("two different lengths") << kOk + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc" << false
                                           << false << "malformed" << 0 << QByteArray()
                                           << "conflicting Content-Length values";
    QTest::newRow("different lengths in one header") << kOk + "Content-Length: 3, 2\r\n\r\nabc" << false << false
                                                     << "malformed" << 0 << QByteArray()
                                                     << "conflicting Content-Length values";
    // Lengths are compared as numbers, not as text: 2 and 02 agree, and the body is the first two
    // bytes of "abc".
    QTest::newRow("the same length twice") << kOk + "Content-Length: 2\r\ncontent-length: 02\r\n\r\nabc" << false
                                           << false << "answer" << 200 << QByteArray("ab") << "";
    // A sign is refused even though +2 could be read as a usable 2.
    QTest::newRow("a length with a sign") << kOk + "Content-Length: +2\r\n\r\nab" << false << false << "malformed"
                                          << 0 << QByteArray() << "malformed Content-Length";
    QTest::newRow("a negative length") << kOk + "Content-Length: -1\r\n\r\nab" << false << false << "malformed" << 0
                                       << QByteArray() << "malformed Content-Length";

    // Folded header lines.
    QTest::newRow("a fold joins the header before it")
        << kOk + "X-A: a\r\n Content-Length: 2\r\n\r\nabcdef" << true << false << "answer" << 200
        << QByteArray("abcdef") << "X-A=a Content-Length: 2";
    // The line end and the tab become one blank, giving "a b", and the Content-Length after the
    // fold still counts as a header of its own.
    QTest::newRow("a fold with a tab") << kOk + "X-A: a\r\n\tb\r\nContent-Length: 1\r\n\r\nz" << false << false
                                       << "answer" << 200 << QByteArray("z") << "X-A=a b";
    QTest::newRow("a fold before any header") << kOk + " Content-Length: 2\r\n\r\nab" << false << false << "malformed"
                                              << 0 << QByteArray() << "continuation before the first header";

    // Transfer codings: chunked framing only when chunked comes last.
    QTest::newRow("chunked in capitals") << kOk + "Transfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n" << false
                                         << false << "answer" << 200 << QByteArray("ok") << "";
    // Going by the length, the body would be "2", the first byte of the size line; going by the
    // chunks it is "ok".
    QTest::newRow("chunked overrides the length")
        << kOk + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n" << false << false
        << "answer" << 200 << QByteArray("ok") << "";
    QTest::newRow("gzip, then chunked") << kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"
                                        << false << false << "malformed" << 0 << QByteArray()
                                        << "transfer coding that is not read here (gzip, chunked)";
    // Refused in the head already, and then closed: the later close must not turn "malformed" into
    // "incomplete".
    QTest::newRow("chunked, then gzip") << kOk + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\nok\r\n0\r\n\r\n"
                                        << true << false << "malformed" << 0 << QByteArray()
                                        << "transfer coding that is not read here (chunked, gzip)";
    // Coding names are compared whole. A search for "chunked" inside the value would wrongly start
    // chunk framing here.
    QTest::newRow("a coding that merely contains chunked")
        << kOk + "Transfer-Encoding: xchunkedx\r\nContent-Length: 2\r\n\r\nok" << true << false << "malformed" << 0
        << QByteArray() << "(xchunkedx)";
    // Any Transfer-Encoding sets Content-Length aside. All five bytes "2\r\nok" are body; the
    // length would have cut it to "2\r".
    QTest::newRow("a final coding other than chunked is read to the close")
        << kOk + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n2\r\nok" << true << false << "answer"
        << 200 << QByteArray("2\r\nok") << "";
    QTest::newRow("chunked before another coding") << kOk + "Transfer-Encoding: chunked, identity\r\n\r\n2\r\nok"
                                                   << true << false << "malformed" << 0 << QByteArray()
                                                   << "(chunked, identity)";
    // Repeated headers count as one list in the order they came, here "identity, chunked", so
    // chunked is last and frames the body.
    QTest::newRow("codings in two headers") << kOk + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                   "2\r\nok\r\n0\r\n\r\n"
                                            << false << false << "answer" << 200 << QByteArray("ok") << "";

    // Bounds.
    QTest::newRow("a chunk size without end") << kChunked + "1\r\nA\r\n7fffffffffffffff\r\n" + QByteArray(5000, 'z')
                                              << false << false << "tooLarge" << 0 << QByteArray()
                                              << "answer larger than 1000 bytes";
    // A size that does not fit in 64 bits has to count as too large, neither wrapping to a small
    // number nor passing for a malformed one.
    QTest::newRow("a chunk size beyond 64 bits") << kChunked + "1\r\nA\r\n1ffffffffffffffff\r\nzz" << false << false
                                                 << "tooLarge" << 0 << QByteArray() << "answer larger than 1000 bytes";
    // Hexadecimal 200 is 512. Either chunk fits alone, but 512 + 512 = 1024 is over 1000, so the
    // sum has to be checked.
    QTest::newRow("chunks that add up over the limit")
        << kChunked + "200\r\n" + QByteArray(0x200, 'a') + "\r\n200\r\n" + QByteArray(0x200, 'b') << false << false
        << "tooLarge" << 0 << QByteArray() << "answer larger than 1000 bytes";
    // No body byte follows, so the refusal must come from the header alone.
    QTest::newRow("announced length over the limit") << kOk + "Content-Length: 1001\r\n\r\n" << false << false
                                                     << "tooLarge" << 0 << QByteArray() << "";
    QTest::newRow("length beyond 64 bits") << kOk + "Content-Length: 99999999999999999999\r\n\r\n" << false << false
                                           << "tooLarge" << 0 << QByteArray() << "";
    QTest::newRow("the limit exactly") << kOk + "Content-Length: 1000\r\n\r\n" + QByteArray(1000, 'x') << false
                                       << false << "answer" << 200 << QByteArray(1000, 'x') << "";
    // The connection stays open, so byte 1001 itself must cause the refusal, without waiting for
    // the close.
    QTest::newRow("to the close over the limit") << kOk + "\r\n" + QByteArray(1001, 'x') << false << false
                                                 << "tooLarge" << 0 << QByteArray() << "";
    QTest::newRow("a head over 64 KB") << kOk + "X: " + QByteArray(70000, 'h') << false << false << "malformed" << 0
                                       << QByteArray() << "answer header larger than 65536 bytes";
    // 201 lines of 6 bytes make 1206 bytes, far below the 65536 allowed for a head, so only the
    // line count can refuse this.
    QByteArray manyLines = kOk;
    for (int i = 0; i < 201; ++i)
        manyLines += "X: 1\r\n";
    QTest::newRow("too many header lines") << manyLines + "\r\n" << false << false << "malformed" << 0 << QByteArray()
                                           << "more than 200 header lines";
    // The line's length is checked before its digits are read as a size; otherwise this would come
    // out as "tooLarge".
    QTest::newRow("a chunk line without end") << kChunked + QByteArray(2000, '1') << false << false << "malformed" << 0
                                              << QByteArray() << "longer than 1024 bytes";
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    QTest::newRow("16 interim answers, then the answer") << interim.repeated(16) + kOk + "Content-Length: 2\r\n\r\nok"
                                                         << false << false << "answer" << 200 << QByteArray("ok") << "";
    // Refused at the next status line, before its head is over.
    QTest::newRow("a 17th interim answer") << interim.repeated(16) + "HTTP/1.1 103 Early Hints\r\n" << false << false
                                           << "malformed" << 0 << QByteArray() << "more than 16 interim answers";
    // 5000 answers of 25 bytes come to 125000 bytes, more than a head may hold, yet the error must
    // name the count, which is passed after about 400 bytes.
    QTest::newRow("interim answers without end") << interim.repeated(5000) << false << false << "malformed" << 0
                                                 << QByteArray() << "more than 16 interim answers";

    // Malformed and cut-off answers.
    QTest::newRow("not an answer") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << false << "malformed" << 0
                                   << QByteArray() << "malformed status line";
    QTest::newRow("a status of two digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << false << false << "malformed"
                                            << 0 << QByteArray() << "malformed status line";
    QTest::newRow("a header without a colon") << kOk + "no colon\r\n\r\n" << false << false << "malformed" << 0
                                              << QByteArray() << "malformed header line";
    // Base 16 conversions such as strtoll accept a 0x prefix and would read 5, which even fits
    // "abcde". Only bare hex digits may pass.
    QTest::newRow("a chunk size that is no number") << kChunked + "0x5\r\nabcde\r\n0\r\n\r\n" << false << false
                                                    << "malformed" << 0 << QByteArray() << "malformed chunk";
    // A line end must follow the two bytes "ok", but "ay" does. The "ok" read before the error has
    // to be dropped as well.
    QTest::newRow("chunk data longer than its size") << kChunked + "2\r\nokay\r\n0\r\n\r\n" << false << false
                                                     << "malformed" << 0 << QByteArray()
                                                     << "data is longer than its size";
    QTest::newRow("closed in the head") << kOk + "Content-Le" << true << false << "incomplete" << 0 << QByteArray()
                                        << "connection closed before a complete answer";
    QTest::newRow("closed in the body") << kOk + "Content-Length: 5\r\n\r\nok" << true << false << "incomplete" << 0
                                        << QByteArray() << "";
    QTest::newRow("closed in a chunk") << kChunked + "5\r\nok" << true << false << "incomplete" << 0 << QByteArray()
                                       << "";
    // The chunk itself is whole, but only a chunk of size 0 ends the body, so the close comes too
    // early.
    QTest::newRow("closed before the last chunk") << kChunked + "2\r\nok\r\n" << true << false << "incomplete" << 0
                                                  << QByteArray() << "";
    QTest::newRow("still open in the body") << kOk + "Content-Length: 5\r\n\r\nok" << false << false << "reading" << 0
                                            << QByteArray() << "";
}

// Feeds one row to two parsers, in one piece and byte by byte, checks both against the expected
// values and then against each other.
void TstHttpAnswerParser::readsAnswers()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, closes);
    QFETCH(bool, noBody);
    QFETCH(QString, outcome);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, detail);
    // The other limits keep their defaults, which the rows on head size, header lines, chunk lines
    // and interim answers rely on.
    const HttpAnswerParser::Limits limits{.maxBodyBytes = kLimit};

    HttpAnswerParser whole(limits, noBody);
    whole.feed(input);
    HttpAnswerParser drip(limits, noBody);
    // Goes on to the last byte even once the answer is complete or refused, so feeding a finished
    // parser must change nothing: "EXTRA" in the first row must not reach the body.
    for (qsizetype i = 0; i < input.size(); ++i) {
        drip.feed(input.mid(i, 1));
        // The body so far, one unfinished line and the headers of one answer at most.
        QVERIFY2(drip.body().capacity() <= kLimit, qPrintable(QString::number(drip.body().capacity())));
        QVERIFY2(drip.heldBytes() <= 4 * (kLimit + limits.maxHeadBytes),
                 qPrintable(QStringLiteral("%1 bytes held at byte %2").arg(drip.heldBytes()).arg(i)));
    }
    // Closing comes after all the input: it completes a body read to the close and makes any other
    // unfinished answer "incomplete".
    if (closes) {
        whole.close();
        drip.close();
    }

    for (const HttpAnswerParser *p : {&whole, &drip}) {
        const QString how = p == &whole ? QStringLiteral("whole") : QStringLiteral("a byte at a time");
        QVERIFY2(outcomeOf(*p) == outcome, qPrintable(how + QStringLiteral(": ") + outcomeOf(*p) + QStringLiteral(" ")
                                                      + p->error()));
        if (p->state() == State::Failed) {
            QVERIFY(!p->error().isEmpty());
            // An empty detail is contained in every text, so for those rows only the check for a
            // non-empty error counts.
            QVERIFY2(p->error().contains(detail), qPrintable(p->error()));
            QVERIFY(p->body().isEmpty()); // nothing of a refused answer is kept
        } else if (p->state() == State::Complete) {
            QCOMPARE(p->status(), status);
            QCOMPARE(p->body(), body);
            if (!detail.isEmpty()) {
                // Splits at the first "=", so the value may hold more of them. A non-empty detail
                // of an "answer" row must contain one.
                const qsizetype eq = detail.indexOf(QLatin1Char('='));
                QCOMPARE(headerOf(*p, detail.left(eq).toLatin1()), detail.mid(eq + 1).toLatin1());
            }
        }
    }
    // Error texts and headers must not depend on how the input was cut up, for refused answers
    // too.
    QCOMPARE(drip.error(), whole.error());
    QCOMPARE(drip.headers(), whole.headers());
}

// After the one byte "A", adding 2^63 - 1 gives 2^63, one more than a signed 64-bit number holds.
// A wrapped, negative sum would slip under the limit.
void TstHttpAnswerParser::hostileChunkSizeIsRefusedAtOnce()
{
    // A device that announces a chunk of 2^63 - 1 bytes after a first chunk and then
    // sends without end: refused at the size line, whatever follows, holding next to
    // nothing.
    HttpAnswerParser p({.maxBodyBytes = 1024 * 1024});
    p.feed(kChunked);
    QCOMPARE(p.feed("1\r\nA\r\n7fffffffffffffff\r\n"), State::Failed);
    QCOMPARE(p.failure(), Failure::TooLarge);
    QCOMPARE(p.error(), QStringLiteral("answer larger than 1048576 bytes"));
    const QByteArray block(64 * 1024, 'z');
    // 64 blocks of 64 KB are 4 MB, four times the limit; the bound on held bytes below shows that
    // none of it is stored after the refusal.
    for (int i = 0; i < 64; ++i)
        QCOMPARE(p.feed(block), State::Failed);
    QVERIFY2(p.heldBytes() < 4096, qPrintable(QString::number(p.heldBytes())));

    // Without a limit the size is taken as it is; the sum of sizes still cannot wrap.
    HttpAnswerParser open;
    open.feed(kChunked + "1\r\nA\r\n7fffffffffffffff\r\n");
    // The second chunk is far from full, so the parser keeps reading; the body is "A" plus the
    // block, 1 + 65536 = 65537 bytes.
    QCOMPARE(open.feed(block), State::Reading);
    QCOMPARE(open.body().size(), 1 + block.size());
}

void TstHttpAnswerParser::dripFedHeadIsReadWhole()
{
    // A 60 KB head that comes a byte at a time is read in one pass (the reading goes on
    // where it stopped); the answer after it is whole.
    QByteArray head = kOk;
    // Each line has 10 + 80 + 2 = 92 bytes, so 668 of them follow the 17-byte status line: 61473
    // bytes, still below the 65536 of the default head limit.
    while (head.size() < 60 * 1024)
        head += "X-Filler: " + QByteArray(80, 'f') + "\r\n";
    // The 668 filler lines would break the default of 200 header lines, so that limit is raised.
    HttpAnswerParser p({.maxBodyBytes = kLimit, .maxHeaderLines = 1000});
    // The view points at the loop variable, which lives for one turn only, so the parser has to
    // copy the byte during the call.
    for (const char c : head + "Content-Length: 2\r\n\r\nok")
        p.feed(QByteArrayView(&c, 1));
    QCOMPARE(p.state(), State::Complete);
    QCOMPARE(p.body(), QByteArray("ok"));
    QCOMPARE(headerOf(p, "X-Filler"), QByteArray(80, 'f'));
}

void TstHttpAnswerParser::bodyComesWithoutSpareRoom()
{
    HttpAnswerParser p({.maxBodyBytes = 1024 * 1024});
    p.feed(kOk + "\r\n");
    // 300 pieces of 97 bytes make 29100. A buffer grown by doubling to 32768 would carry 3668
    // spare bytes, far beyond the 64 allowed below.
    for (int i = 0; i < 300; ++i)
        p.feed(QByteArray(97, 'b'));
    // The head gave no length, so the body is complete only after this call.
    p.close();
    // Hands the body over and leaves the parser's own empty, as the last check confirms.
    const QByteArray body = p.takeBody();
    QCOMPARE(body.size(), 300 * 97);
    QVERIFY2(body.capacity() <= body.size() + 64, qPrintable(QString::number(body.capacity())));
    QVERIFY(p.body().isEmpty());
}

// Runs without an application object; the parser is fed directly and needs no event loop or
// socket.
QTEST_APPLESS_MAIN(TstHttpAnswerParser)
#include "tst_http_answer_parser.moc"
