/*
 * Turns the bytes of one HTTP/1.x answer into a status, headers and a body by means of a small
 * state machine. feed() acts on m_phase: the body phases copy bytes straight into m_body, the line
 * phases gather one line in m_line and pass it to onLine(), whose handlers choose the next phase.
 * onHeadEnd() decides how the body is delimited, and a chunked body cycles through ChunkLine,
 * ChunkData and ChunkDataEnd. complete() and fail() are the two ways out of State::Reading and
 * both are final, so an object reads one answer.
 */
#include "ondrel_core/http/http_answer_parser.h"

#include <cstring>
#include <limits>
#include <optional>

namespace ondrel {

namespace {

constexpr qint64 kMaxSize = std::numeric_limits<qint64>::max();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// A run of digits in `base` as a size: nullopt when a character is no digit, -1 when
/// the value does not fit in 63 bits.
std::optional<qint64> readSize(const QByteArray &text, int base)
{
    // An empty text must not count as 0, or a blank chunk line would pass for the last chunk and
    // end the body early.
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    bool overflow = false;
    for (const char c : text) {
        const int d = base == 16 ? hexValue(c) : (isDigit(c) ? c - '0' : -1);
        if (d < 0)
            return std::nullopt;
        // Tested before multiplying, so the arithmetic itself cannot overflow. In base 16,
        // 7fffffffffffffff still fits, while 8000000000000000 is caught at its last digit. The
        // loop goes on after an overflow so that a later character that is no digit still gives
        // nullopt.
        if (overflow || value > (kMaxSize - d) / base)
            overflow = true;
        else
            value = value * base + d;
    }
    return overflow ? -1 : value;
}

} // namespace

HttpAnswerParser::HttpAnswerParser() : HttpAnswerParser(Limits{}) {}

HttpAnswerParser::HttpAnswerParser(Limits limits, bool noBody) : m_limits(limits), m_noBody(noBody) {}

HttpAnswerParser::State HttpAnswerParser::feed(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    // Once a handler completes or fails the answer the loop ends, which drops the rest of this
    // piece.
    while (pos < size && m_state == State::Reading) {
        switch (m_phase) {
        case Phase::LengthBody:
        case Phase::ChunkData: {
            // The length was checked against the limit when it was announced.
            const qsizetype take = qsizetype(qMin<qint64>(m_remaining, size - pos));
            appendBody(data + pos, take);
            pos += take;
            m_remaining -= take;
            if (m_remaining == 0) {
                if (m_phase == Phase::LengthBody)
                    complete();
                else
                    m_phase = Phase::ChunkDataEnd;
            }
            break;
        }
        case Phase::BodyToClose: {
            const qsizetype take = size - pos;
            // No length was announced here, so each piece is checked as it comes; one that does
            // not fit fails the whole answer instead of being cut to size.
            if (!bodyFits(take)) {
                failTooLarge();
                break;
            }
            appendBody(data + pos, take);
            pos = size;
            break;
        }
        case Phase::Done:
            pos = size;
            break;
        case Phase::StatusLine:
        case Phase::HeaderLine:
        case Phase::ChunkLine:
        case Phase::ChunkDataEnd: {
            // One line at a time, searched only in the bytes not searched before.
            const auto *lf = static_cast<const char *>(std::memchr(data + pos, '\n', size_t(size - pos)));
            const qsizetype end = lf ? lf - data : size;
            const qsizetype piece = end - pos;
            const bool head = m_phase == Phase::StatusLine || m_phase == Phase::HeaderLine;
            // Accepts CRLF or a bare LF. A CR that ends one feed waits in m_line, and then the
            // next piece must be empty, that is, start with the LF.
            if (m_phase == Phase::ChunkDataEnd && (m_line.size() + piece > 1 || (piece == 1 && data[pos] != '\r'))) {
                // Only the line end may follow a chunk's data.
                fail(Failure::Malformed, QStringLiteral("malformed chunk: its data is longer than its size"));
                break;
            }
            if (head) {
                // The LF counts towards the head limit too, so the sum is the same however the
                // bytes were cut.
                if (!headLimitHolds(piece + (lf ? 1 : 0)))
                    break;
            } else if (m_line.size() + piece > m_limits.maxChunkLineBytes) {
                fail(Failure::Malformed,
                     QStringLiteral("malformed chunk: a line longer than %1 bytes").arg(m_limits.maxChunkLineBytes));
                break;
            }
            m_line.append(data + pos, piece);
            pos = end;
            if (!lf)
                break;
            ++pos;
            // Done on the gathered line, so a CR and LF that came in different feeds are still
            // recognised as one line end.
            if (m_line.endsWith('\r'))
                m_line.chop(1);
            onLine(m_line);
            m_line.resize(0);
            break;
        }
        }
    }
    return m_state;
}

HttpAnswerParser::State HttpAnswerParser::close()
{
    // A further call, or a close after the answer ended, changes nothing. A body cut short of its
    // length or of its last chunk is still in another phase than BodyToClose and so fails.
    if (m_state != State::Reading)
        return m_state;
    if (m_phase == Phase::BodyToClose)
        complete();
    else
        fail(Failure::Incomplete, QStringLiteral("connection closed before a complete answer"));
    return m_state;
}

QByteArray HttpAnswerParser::takeBody()
{
    // Meant for a finished answer: bodyFits() measures m_body, so taking it while reading would
    // start the count against the limit again.
    QByteArray body = std::move(m_body);
    m_body = QByteArray();
    body.squeeze();
    return body;
}

qsizetype HttpAnswerParser::heldBytes() const
{
    // Capacities are counted, not sizes, because spare room takes memory as well.
    qsizetype held = m_body.capacity() + m_line.capacity() + m_reason.capacity();
    for (const auto &[name, value] : m_headers)
        held += name.capacity() + value.capacity();
    return held;
}

qsizetype HttpAnswerParser::maxLineBytes() const
{
    return qMax(m_limits.maxHeadBytes, m_limits.maxChunkLineBytes);
}

// `line` is m_line itself, and complete() and fail() empty it, so a handler must not read the line
// after calling either.
void HttpAnswerParser::onLine(QByteArray &line)
{
    switch (m_phase) {
    case Phase::StatusLine:
    case Phase::HeaderLine:
        line.replace('\r', ' '); // a bare CR inside a line
        if (m_phase == Phase::StatusLine)
            onStatusLine(line);
        else if (line.isEmpty())
            onHeadEnd();
        else
            onHeaderLine(line);
        return;
    case Phase::ChunkLine:
        onChunkLine(line);
        return;
    case Phase::ChunkDataEnd:
        m_phase = Phase::ChunkLine;
        return;
    default:
        return;
    }
}

void HttpAnswerParser::onStatusLine(const QByteArray &raw)
{
    // HTTP/1.x, one space, three digits, then the end or a space and the reason.
    const QByteArray line = raw.trimmed();
    // 12 is the length of "HTTP/1.1 200"; testing it first makes the indexes below valid. A first
    // digit of 0 is refused, which leaves statuses 100 to 999.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ' || !isDigit(line[9])
        || !isDigit(line[10]) || !isDigit(line[11]) || (line.size() > 12 && line[12] != ' ') || line[9] == '0') {
        fail(Failure::Malformed, QStringLiteral("malformed status line"));
        return;
    }
    const int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    m_interim = status < 200;
    // The count is not reset between answers: with a limit of 16, the 17th interim status line
    // fails.
    if (m_interim && ++m_interimAnswers > m_limits.maxInterimAnswers) {
        fail(Failure::Malformed, QStringLiteral("more than %1 interim answers").arg(m_limits.maxInterimAnswers));
        return;
    }
    if (!m_interim) {
        m_status = status;
        m_reason = line.mid(13).trimmed();
    }
    m_phase = Phase::HeaderLine;
}

void HttpAnswerParser::onHeaderLine(const QByteArray &line)
{
    // Continuation lines and the lines of interim answers count as well; the empty line that ends
    // the head does not.
    if (++m_headLines > m_limits.maxHeaderLines) {
        fail(Failure::Malformed, QStringLiteral("more than %1 header lines").arg(m_limits.maxHeaderLines));
        return;
    }
    if (m_interim)
        return; // nothing of an interim answer is used
    if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the header before it.
        if (m_headers.isEmpty()) {
            fail(Failure::Malformed, QStringLiteral("malformed header line: a continuation before the first header"));
            return;
        }
        const QByteArray more = line.trimmed();
        QByteArray &value = m_headers.last().second;
        // "X-A: one" followed by "  two" gives "one two"; a continuation of blanks alone adds
        // nothing.
        if (!more.isEmpty())
            value += value.isEmpty() ? more : ' ' + more;
        return;
    }
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = colon > 0 ? line.left(colon).trimmed() : QByteArray();
    if (name.isEmpty()) {
        fail(Failure::Malformed, QStringLiteral("malformed header line"));
        return;
    }
    m_headers.append({name, line.mid(colon + 1).trimmed()});
}

void HttpAnswerParser::onHeadEnd()
{
    if (m_interim) {
        // The real answer follows.
        m_interim = false;
        // Each head gets the full byte and line limits again; only m_interimAnswers carries over.
        m_headBytes = 0;
        m_headLines = 0;
        m_phase = Phase::StatusLine;
        return;
    }
    // Must come before the framing headers are looked at: an answer to HEAD may announce a
    // Content-Length whose bytes never come, and waiting for them would end as Incomplete.
    if (m_noBody || m_status == 204 || m_status == 304) {
        complete();
        return;
    }

    QList<QByteArray> codings;
    QList<QByteArray> lengths;
    for (const auto &[name, value] : m_headers) {
        const bool coding = name.compare("transfer-encoding", Qt::CaseInsensitive) == 0;
        if (!coding && name.compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &item : value.split(',')) {
            if (coding) {
                const qsizetype parameters = item.indexOf(';');
                const QByteArray c = (parameters < 0 ? item : item.left(parameters)).trimmed().toLower();
                if (!c.isEmpty())
                    codings.append(c);
            } else {
                // Empty items are kept here, unlike for codings, so "5," fails as malformed.
                lengths.append(item.trimmed());
            }
        }
    }

    if (!codings.isEmpty()) {
        // The transfer codings decide; a Content-Length is not read. Chunked framing
        // only when chunked is the final coding, else the body lasts to the close.
        const bool chunked = codings.last() == "chunked";
        // Chunked is accepted in last place only: "identity, chunked" is read as chunks, while
        // "chunked, identity" leaves "chunked" in this list and fails.
        QList<QByteArray> unread;
        for (qsizetype i = 0; i < codings.size() - (chunked ? 1 : 0); ++i)
            if (codings[i] != "identity")
                unread.append(codings[i]);
        if (!unread.isEmpty()) {
            fail(Failure::Malformed, QStringLiteral("answer in a transfer coding that is not read here (%1)")
                                         .arg(QString::fromLatin1(codings.join(", "))));
            return;
        }
        m_phase = chunked ? Phase::ChunkLine : Phase::BodyToClose;
        return;
    }

    if (lengths.isEmpty()) {
        m_phase = Phase::BodyToClose;
        return;
    }
    // Several values (in one header or in several) must all be the same number.
    std::optional<qint64> length;
    QByteArray first;
    for (const QByteArray &text : lengths) {
        const std::optional<qint64> value = readSize(text, 10);
        if (!value) {
            fail(Failure::Malformed, QStringLiteral("malformed Content-Length"));
            return;
        }
        // Leading zeros are skipped so that "007" and "7" agree; the last digit stays, so "000"
        // becomes "0". The digits are compared rather than the values because readSize() gives -1
        // for every number that is too large, which would make different ones look equal.
        qsizetype zeros = 0;
        while (zeros + 1 < text.size() && text[zeros] == '0')
            ++zeros;
        const QByteArray digits = text.mid(zeros);
        if (length && digits != first) {
            fail(Failure::Malformed, QStringLiteral("conflicting Content-Length values"));
            return;
        }
        length = value;
        first = digits;
    }
    // A length of -1 did not fit in 63 bits. Without a body limit that is the only way in here,
    // hence the different failure below.
    if (*length < 0 || !bodyFits(*length)) {
        if (m_limits.maxBodyBytes > 0)
            failTooLarge();
        else
            fail(Failure::Malformed, QStringLiteral("malformed Content-Length"));
        return;
    }
    m_remaining = *length;
    // Completed at once, since no further byte may come to drive feed().
    if (m_remaining == 0)
        complete();
    else
        m_phase = Phase::LengthBody;
}

void HttpAnswerParser::onChunkLine(const QByteArray &line)
{
    const qsizetype extensions = line.indexOf(';');
    // "1a;name=value" gives 26.
    const std::optional<qint64> size = readSize((extensions < 0 ? line : line.left(extensions)).trimmed(), 16);
    if (!size) {
        fail(Failure::Malformed, QStringLiteral("malformed chunk"));
        return;
    }
    if (*size == 0) {
        complete(); // the last chunk; trailers are not needed
        return;
    }
    // Counts the body so far: with a limit of 1000 and 990 bytes held, a chunk of size 14 (20
    // bytes) fails before its data is read.
    if (*size < 0 || !bodyFits(*size)) {
        if (m_limits.maxBodyBytes > 0)
            failTooLarge();
        else
            fail(Failure::Malformed, QStringLiteral("malformed chunk: its size is out of range"));
        return;
    }
    m_remaining = *size;
    m_phase = Phase::ChunkData;
}

bool HttpAnswerParser::headLimitHolds(qsizetype more)
{
    // m_headBytes never exceeds the limit, so the subtraction cannot go negative. On false the
    // answer has already failed and the caller only has to stop.
    if (more > m_limits.maxHeadBytes - m_headBytes) {
        fail(Failure::Malformed, QStringLiteral("answer header larger than %1 bytes").arg(m_limits.maxHeadBytes));
        return false;
    }
    m_headBytes += more;
    return true;
}

void HttpAnswerParser::appendBody(const char *bytes, qsizetype count)
{
    // Room grows as usual, but never past the limit.
    const qsizetype needed = m_body.size() + count;
    // With a limit of 1000, a capacity of 600 and 700 bytes needed, doubling would give 1200 and
    // the limit cuts it to 1000. Callers must have checked the limit already, or append() would
    // grow the array past it.
    if (m_limits.maxBodyBytes > 0 && needed > m_body.capacity())
        m_body.reserve(qsizetype(qMin<qint64>(m_limits.maxBodyBytes, qMax(needed, 2 * m_body.capacity()))));
    m_body.append(bytes, count);
}

bool HttpAnswerParser::bodyFits(qint64 more) const
{
    // The body never exceeds the limit, so the difference cannot overflow.
    return m_limits.maxBodyBytes <= 0 || more <= m_limits.maxBodyBytes - m_body.size();
}

void HttpAnswerParser::complete()
{
    m_state = State::Complete;
    m_phase = Phase::Done;
    m_line = QByteArray();
}

void HttpAnswerParser::fail(Failure failure, const QString &why)
{
    m_state = State::Failed;
    m_failure = failure;
    m_error = why;
    m_phase = Phase::Done;
    m_line = QByteArray();
    // A partial body is dropped, but the status, reason and headers read so far stay available.
    m_body = QByteArray();
}

void HttpAnswerParser::failTooLarge()
{
    fail(Failure::TooLarge, QStringLiteral("answer larger than %1 bytes").arg(m_limits.maxBodyBytes));
}

} // namespace ondrel
