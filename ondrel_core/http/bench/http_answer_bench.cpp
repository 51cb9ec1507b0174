// Figures of HttpAnswerParser for answers a hostile or broken peer may send; prints one
// line per case. Run by hand:
//   scripts/build.sh http_answer_bench && build/ondrel_core/http/bench/http_answer_bench
#include "ondrel_core/http/http_answer_parser.h"

#include <QElapsedTimer>
#include <cstdio>

using namespace ondrel;

namespace {

constexpr qint64 kDeviceBodyLimit = 1024 * 1024;

/// Feeds `head`, then up to `stream` bytes of filler in blocks of `block`, and prints
/// what was taken until the parser stopped and the most it held on the way.
void endless(const char *name, const QByteArray &head, qint64 stream, qsizetype block)
{
    HttpAnswerParser p({.maxBodyBytes = kDeviceBodyLimit});
    qsizetype peak = 0;
    p.feed(head);
    const QByteArray filler(block, 'z');
    qint64 fed = 0;
    while (p.state() == HttpAnswerParser::State::Reading && fed < stream) {
        p.feed(filler);
        fed += filler.size();
        peak = qMax(peak, p.heldBytes());
    }
    std::printf("%-44s took %lld filler bytes, held at most %lld bytes, then: %s\n", name, qint64(fed), qint64(peak),
                p.state() == HttpAnswerParser::State::Failed ? qPrintable(p.error()) : "still reading");
}

} // namespace

int main()
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    endless("chunk size 7fffffffffffffff after one chunk", chunked + "1\r\nA\r\n7fffffffffffffff\r\n", 1ll << 30,
            64 * 1024);
    endless("chunks of 64 KB without end", chunked, 1ll << 30, 64 * 1024);
    endless("body to the close without end", "HTTP/1.1 200 OK\r\n\r\n", 1ll << 30, 64 * 1024);

    // A 60 KB header that arrives one byte at a time.
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    while (head.size() < 60 * 1024)
        head += "X-Filler: " + QByteArray(80, 'f') + "\r\n";
    head += "Content-Length: 2\r\n\r\nok";
    QElapsedTimer t;
    t.start();
    HttpAnswerParser p({.maxBodyBytes = kDeviceBodyLimit, .maxHeaderLines = 1000});
    for (const char c : head)
        p.feed(QByteArrayView(&c, 1));
    std::printf("%-44s %lld bytes, one per feed: %.2f ms, %s\n", "60 KB header dripped", qint64(head.size()),
                double(t.nsecsElapsed()) / 1e6,
                p.state() == HttpAnswerParser::State::Complete ? "answer complete" : qPrintable(p.error()));
    return 0;
}
