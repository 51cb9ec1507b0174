#pragma once
// Reads one HTTP/1.1 answer from bytes as they come off a connection; knows nothing of
// sockets, so it can be fed from a table or a fuzzer as well as from sendOnce.
//
//   HttpAnswerParser parser({.maxBodyBytes = 1 << 20});
//   parser.feed(socket->read(65536));     // as often as bytes come
//   parser.close();                       // the peer closed the connection
//   if (parser.state() == HttpAnswerParser::State::Complete)
//       use(parser.status(), parser.headers(), parser.takeBody());
//   else if (parser.state() == HttpAnswerParser::State::Failed)
//       report(parser.failure(), parser.error());
//
// What it reads:
//  * lines end with CRLF or a bare LF; a bare CR inside a line is read as a space;
//  * interim answers (1xx) are skipped, the answer after them is read;
//  * a header line that begins with a space or tab continues the previous header (its
//    text joins the value after one space); before the first header it is malformed;
//  * the body: none for a HEAD request, 204 and 304; chunked when chunked is the final
//    transfer coding (extensions ignored, reading ends at the last chunk, trailers are
//    not read); to the close when Transfer-Encoding names another final coding (and
//    then only "identity" is understood: any other coding fails the answer, since its
//    bytes cannot be decoded here); else Content-Length (several values must agree);
//    else to the close.
//
// Bounds: the status line and headers of one answer together at most maxHeadBytes and
// maxHeaderLines lines; at most maxInterimAnswers interim answers before the answer (the
// next status line of one fails it, so that a peer that sends them without end is cut off
// at once); a chunk line at most maxChunkLineBytes; the body at most
// maxBodyBytes (checked before anything is kept, against the announced length and every
// chunk size, so that no sum can overflow). At any time the parser holds the body so far
// (in room that never grows past the limit) and at most one unfinished line within those
// bounds; bytes after a complete answer or a failure are not kept.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

namespace ondrel {

class HttpAnswerParser {
public:
    struct Limits {
        /// Largest body kept; 0 or less: no limit.
        qint64 maxBodyBytes = 0;
        qsizetype maxHeadBytes = 64 * 1024;
        int maxHeaderLines = 200;
        /// Interim (1xx) answers read before the answer.
        int maxInterimAnswers = 16;
        qsizetype maxChunkLineBytes = 1024;
    };

    enum class State { Reading, Complete, Failed };
    enum class Failure {
        None,
        /// Not a well-formed answer (error() says what).
        Malformed,
        /// The body is, or is announced to be, larger than maxBodyBytes.
        TooLarge,
        /// The connection closed before the answer was complete.
        Incomplete,
    };

    /// Default limits, no limit on the body.
    HttpAnswerParser();
    /// `noBody`: the answer belongs to a HEAD request.
    explicit HttpAnswerParser(Limits limits, bool noBody = false);

    /// Takes the next bytes of the connection.
    State feed(QByteArrayView bytes);
    /// The peer closed the connection: an answer read to the close is complete, any
    /// other unfinished answer fails as Incomplete.
    State close();

    State state() const { return m_state; }
    Failure failure() const { return m_failure; }
    /// What is wrong, in English; empty unless failed.
    const QString &error() const { return m_error; }

    /// The final answer's status line and headers (known once the head is read).
    int status() const { return m_status; }
    const QByteArray &reason() const { return m_reason; }
    /// Names and values as sent (values without surrounding blanks; continuation lines
    /// joined). The same type as HttpHeaders.
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    const QByteArray &body() const { return m_body; }
    /// The body, without spare room; leaves the parser's copy empty.
    QByteArray takeBody();

    /// Bytes held now (allocated for the body, the unfinished line and the headers).
    qsizetype heldBytes() const;
    /// The longest unfinished line the limits allow.
    qsizetype maxLineBytes() const;

private:
    enum class Phase { StatusLine, HeaderLine, LengthBody, BodyToClose, ChunkLine, ChunkData, ChunkDataEnd, Done };

    void onLine(QByteArray &line);
    void onStatusLine(const QByteArray &line);
    void onHeaderLine(const QByteArray &line);
    void onHeadEnd();
    void onChunkLine(const QByteArray &line);
    bool headLimitHolds(qsizetype more);
    bool bodyFits(qint64 more) const;
    void appendBody(const char *bytes, qsizetype count);
    void complete();
    void fail(Failure failure, const QString &why);
    void failTooLarge();

    Limits m_limits;
    bool m_noBody = false;
    State m_state = State::Reading;
    Failure m_failure = Failure::None;
    QString m_error;
    Phase m_phase = Phase::StatusLine;
    QByteArray m_line;        ///< the unfinished line
    qsizetype m_headBytes = 0; ///< of the answer being read, its status line included
    int m_headLines = 0;
    bool m_interim = false;   ///< the head being read is that of a 1xx answer
    int m_interimAnswers = 0; ///< read so far, the one being read included
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_remaining = 0;   ///< of the body by its length, or of the chunk
    QByteArray m_body;
};

} // namespace ondrel
