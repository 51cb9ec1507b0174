// Feeds arbitrary bytes to the reader of HTTP answers (HttpAnswerParser) as a peer could
// send them. The first two bytes choose the limits and how the rest is cut into
// pieces (the second also whether the answer is one to a HEAD request, and one or 16
// interim answers at most); the rest is what the connection delivers before it closes.
//
// Checked for every input, besides crashes, leaks and sanitizer reports:
//  - after every piece, the body stays within its limit and everything held within
//    what the limits allow (an unfinished line, the headers of one answer, the body);
//  - once the connection closed, the result is a complete answer or a failure with a
//    kind and an English text, never "still reading";
//  - the result does not depend on how the bytes were cut: the same input fed at once
//    and in pieces gives the same answer or the same failure.
#include "ondrel_core/http/http_answer_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace ondrel;

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "http answer fuzzer: %s\n", what);
    std::abort();
}

HttpAnswerParser::Limits limitsFrom(uint8_t choice)
{
    static constexpr qint64 kBodies[] = {0, 1, 16, 1000, 65536};
    static constexpr qsizetype kHeads[] = {64, 1024, 64 * 1024};
    HttpAnswerParser::Limits l;
    l.maxBodyBytes = kBodies[choice % 5];
    l.maxHeadBytes = kHeads[(choice / 5) % 3];
    l.maxHeaderLines = (choice & 0x40) ? 4 : 200;
    l.maxChunkLineBytes = (choice & 0x80) ? 16 : 1024;
    return l;
}

/// What may be held at most with these limits for an input of `size` bytes.
qsizetype heldBound(const HttpAnswerParser::Limits &l, size_t size)
{
    const qint64 body = l.maxBodyBytes > 0 ? l.maxBodyBytes : qint64(size);
    // Growing arrays keep at most about twice what they hold; small ones a minimum.
    return qsizetype(2 * body + 2 * qMax(l.maxHeadBytes, l.maxChunkLineBytes) + 4 * l.maxHeadBytes + 4096);
}

void checkHeld(const HttpAnswerParser &p, const HttpAnswerParser::Limits &l, size_t size)
{
    if (l.maxBodyBytes > 0 && p.body().size() > l.maxBodyBytes)
        finding("body over its limit");
    if (l.maxBodyBytes > 0 && p.body().capacity() > qMax<qsizetype>(l.maxBodyBytes, 64))
        finding("room for the body grown past its limit");
    if (p.heldBytes() > heldBound(l, size))
        finding("more held than the limits allow");
}

void checkEnd(const HttpAnswerParser &p)
{
    switch (p.state()) {
    case HttpAnswerParser::State::Reading:
        finding("still reading after the close");
    case HttpAnswerParser::State::Complete:
        if (p.status() < 200 || p.status() > 999 || p.failure() != HttpAnswerParser::Failure::None)
            finding("complete answer with an impossible status");
        return;
    case HttpAnswerParser::State::Failed:
        if (p.failure() == HttpAnswerParser::Failure::None || p.error().isEmpty())
            finding("failure without a kind or a text");
        return;
    }
}

bool same(const HttpAnswerParser &a, const HttpAnswerParser &b)
{
    return a.state() == b.state() && a.failure() == b.failure() && a.error() == b.error() && a.status() == b.status()
        && a.reason() == b.reason() && a.headers() == b.headers() && a.body() == b.body();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    HttpAnswerParser::Limits limits = limitsFrom(data[0]);
    limits.maxInterimAnswers = (data[1] & 0x20) ? 1 : 16;
    const bool noBody = data[1] & 1;
    uint32_t cut = data[1] | 1u;
    const char *answer = reinterpret_cast<const char *>(data + 2);
    const qsizetype length = qsizetype(size - 2);

    HttpAnswerParser whole(limits, noBody);
    whole.feed(QByteArrayView(answer, length));
    checkHeld(whole, limits, size);
    whole.close();
    checkEnd(whole);

    HttpAnswerParser pieces(limits, noBody);
    for (qsizetype pos = 0; pos < length;) {
        cut = cut * 1103515245u + 12345u;
        const qsizetype piece = qMin<qsizetype>(length - pos, 1 + (cut >> 16) % 24);
        const HttpAnswerParser::State before = pieces.state();
        pieces.feed(QByteArrayView(answer + pos, piece));
        if (before != HttpAnswerParser::State::Reading && pieces.state() != before)
            finding("state changed after the answer ended");
        checkHeld(pieces, limits, size);
        pos += piece;
    }
    pieces.close();
    checkEnd(pieces);
    if (!same(whole, pieces))
        finding("the answer depends on how its bytes were cut");
    return 0;
}
