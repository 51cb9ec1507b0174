// Figures of HttpAnswerParser for answers a hostile or broken peer may send; prints one
// line per case. Run by hand:
//   scripts/build.sh http_answer_bench && build/ondrel_core/http/bench/http_answer_bench
#include "ondrel_core/http/http_answer_parser.h"

#include <QElapsedTimer>
#include <cstdio>

using namespace ondrel;

namespace {

constexpr qint64 kDeviceBodyLimit = 1024 * 1024;

/// Feeds `head`, then `filler` again and again (up to `stream` bytes), and prints
/// what was taken until the parser stopped and the most it held on the way.
void endless(const char *name, const QByteArray &head, qint64 stream, const QByteArray &filler)
{
    HttpAnswerParser p({.maxBodyBytes = kDeviceBodyLimit});
    p.feed(head);
    qsizetype peak = p.heldBytes();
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
    const QByteArray block(64 * 1024, 'z');
    endless("chunk size 7fffffffffffffff after one chunk", chunked + "1\r\nA\r\n7fffffffffffffff\r\n", 1ll << 30,
            block);
    endless("chunks of 64 KB without end", chunked, 1ll << 30, "10000\r\n" + block + "\r\n");
    endless("body to the close without end", "HTTP/1.1 200 OK\r\n\r\n", 1ll << 30, block);
    endless("interim answers without end", "", 1ll << 30, QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(2500));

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
