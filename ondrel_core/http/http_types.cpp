/*
 * Builds the requests, bodies and answers that the HTTP client layer passes around, and decides
 * how statuses, certificates and failure texts are judged or cleaned. A request starts from a
 * static helper and passes through with methods, which leave the object they are called on
 * unchanged and return an altered copy. An answer settles its body kind, and parses JSON, while it
 * is being constructed, so the later accessors only read what is stored. Answers and exceptions
 * pass their address through redactedUrl, and exceptions also run their texts through
 * redactUrlsInText, before storing them. The detail functions call caller-supplied rules and turn
 * a thrown exception into a refusal.
 */
#include "ondrel_core/http/http_types.h"

#include "ondrel_core/http/http_private.h"

#include "ondrel_core/utils/errors.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace ondrel {

// QMap iterates in ascending key order, so the pairs come out sorted by key. A caller that needs
// another order has to build the list itself.
HttpParams httpParamsFromMap(const QMap<QString, QString> &map)
{
    HttpParams out;
    out.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.append({it.key(), it.value()});
    return out;
}

QByteArray encodeHttpParams(const HttpParams &params)
{
    QByteArray out;
    for (const auto &[key, value] : params) {
        // Testing the output instead of an index works because each pair writes at least its "=",
        // even with an empty key and value. The pairs ("a b", "1+1") and ("c", "") give
        // "a%20b=1%2B1&c=".
        if (!out.isEmpty())
            out += '&';
        // toPercentEncoding leaves only A-Z a-z 0-9 - . _ ~ as they are.
        out += QUrl::toPercentEncoding(key);
        out += '=';
        out += QUrl::toPercentEncoding(value);
    }
    return out;
}

QString httpMethodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get: return QStringLiteral("GET");
    case HttpMethod::Post: return QStringLiteral("POST");
    case HttpMethod::Put: return QStringLiteral("PUT");
    case HttpMethod::Delete: return QStringLiteral("DELETE");
    case HttpMethod::Head: return QStringLiteral("HEAD");
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return QStringLiteral("GET");
}

bool isJsonContentType(const QByteArray &contentType)
{
    QByteArray mime = contentType;
    const int semi = mime.indexOf(';');
    if (semi >= 0)
        mime.truncate(semi);
    // Trimming has to follow the cut: "Application/JSON ; charset=utf-8" leaves "Application/JSON
    // " with a blank at its end, which would fail the comparisons below.
    mime = mime.trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

namespace httpStatus {
HttpStatusRule success()
{
    return [](int s) { return s >= 200 && s <= 299; };
}
HttpStatusRule below(int limit)
{
    // The lower bound keeps out 0, the status of a default-constructed HttpResponse. With a limit
    // of 500, 404 passes while 500 and 0 do not.
    return [limit](int s) { return s > 0 && s < limit; };
}
// The rule owns its list, so it can outlive the caller's. An empty list refuses every status.
HttpStatusRule oneOf(QList<int> statuses)
{
    return [statuses = std::move(statuses)](int s) { return statuses.contains(s); };
}
HttpStatusRule any()
{
    return [](int) { return true; };
}
} // namespace httpStatus

HttpBody HttpBody::form(HttpParams fields)
{
    HttpBody b;
    b.m_kind = Kind::Form;
    b.m_data = encodeHttpParams(fields);
    b.m_contentType = "application/x-www-form-urlencoded";
    return b;
}

HttpBody HttpBody::json(const Json &value)
{
    HttpBody b;
    b.m_kind = Kind::Json;
    b.m_data = dumpJson(value);
    b.m_contentType = "application/json";
    return b;
}

// The text is encoded as UTF-8 whatever charset contentType names, so the two have to agree.
HttpBody HttpBody::text(const QString &text, const QByteArray &contentType)
{
    HttpBody b;
    b.m_kind = Kind::Text;
    b.m_data = text.toUtf8();
    b.m_contentType = contentType;
    return b;
}

HttpBody HttpBody::bytes(QByteArray data, QByteArray contentType)
{
    HttpBody b;
    b.m_kind = Kind::Bytes;
    b.m_data = std::move(data);
    b.m_contentType = std::move(contentType);
    return b;
}

QString certificateSha256(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return {};
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

// The state exists from construction on, so two tokens built separately are independent. A
// moved-from token has no state left, and cancel() or isCancelled() must not be called on it.
HttpCancelToken::HttpCancelToken() : m_state(std::make_shared<detail::CancelState>()) {}
void HttpCancelToken::cancel() { m_state->cancel(); }
bool HttpCancelToken::isCancelled() const { return m_state->isCancelled(); }

HttpRequest HttpRequest::get(QString url)
{
    HttpRequest r;
    r.method = HttpMethod::Get;
    r.url = std::move(url);
    return r;
}
HttpRequest HttpRequest::head(QString url)
{
    HttpRequest r;
    r.method = HttpMethod::Head;
    r.url = std::move(url);
    return r;
}
HttpRequest HttpRequest::post(QString url, HttpBody body)
{
    HttpRequest r;
    r.method = HttpMethod::Post;
    r.url = std::move(url);
    r.body = std::move(body);
    return r;
}
HttpRequest HttpRequest::put(QString url, HttpBody body)
{
    HttpRequest r;
    r.method = HttpMethod::Put;
    r.url = std::move(url);
    r.body = std::move(body);
    return r;
}
HttpRequest HttpRequest::del(QString url)
{
    HttpRequest r;
    r.method = HttpMethod::Delete;
    r.url = std::move(url);
    return r;
}
// Replaces the whole parameter list, so a second call discards the pairs of the first.
HttpRequest HttpRequest::withQuery(HttpParams params) const
{
    HttpRequest r = *this;
    r.query = std::move(params);
    return r;
}
// Leaves the method as it is: a request made with get() stays a GET.
HttpRequest HttpRequest::withBody(HttpBody b) const
{
    HttpRequest r = *this;
    r.body = std::move(b);
    return r;
}
// Appends, unlike withQuery: giving the same name twice keeps both header lines, in call order.
HttpRequest HttpRequest::withHeader(QByteArray name, QByteArray value) const
{
    HttpRequest r = *this;
    r.headers.append({std::move(name), std::move(value)});
    return r;
}
HttpRequest HttpRequest::withAcceptStatus(HttpStatusRule rule) const
{
    HttpRequest r = *this;
    r.acceptStatus = std::move(rule);
    return r;
}
HttpRequest HttpRequest::withResponseType(HttpResponseType type) const
{
    HttpRequest r = *this;
    r.responseType = type;
    return r;
}
HttpRequest HttpRequest::withCancelToken(HttpCancelToken token) const
{
    HttpRequest r = *this;
    r.cancelToken = std::move(token);
    return r;
}
// Sets both time-outs at once; passing nullopt for one clears an override set earlier.
HttpRequest HttpRequest::withTimeouts(std::optional<std::chrono::milliseconds> connect,
                                      std::optional<std::chrono::milliseconds> receive) const
{
    HttpRequest r = *this;
    r.connectTimeout = connect;
    r.receiveTimeout = receive;
    return r;
}
HttpRequest HttpRequest::withCertificatePolicy(HttpCertificatePolicy policy) const
{
    HttpRequest r = *this;
    r.certificatePolicy = std::move(policy);
    return r;
}

HttpRequest HttpRequest::withDeadline(std::chrono::milliseconds limit) const
{
    HttpRequest r = *this;
    r.deadline = limit;
    return r;
}
HttpRequest HttpRequest::withMaxBodyBytes(qint64 bytes) const
{
    HttpRequest r = *this;
    r.maxBodyBytes = bytes;
    return r;
}

// In Auto mode the constructor can throw, and then no answer object exists. Code that wants to
// keep an answer whose JSON does not parse has to construct it with Text or Bytes, which skip
// parsing.
HttpResponse::HttpResponse(int status, QByteArray reasonPhrase, HttpHeaders headers, QByteArray rawBody,
                           HttpResponseType responseType, QUrl url)
    : m_status(status), m_reason(std::move(reasonPhrase)), m_headers(std::move(headers)),
      m_raw(std::move(rawBody)), m_url(redactedUrl(url))
{
    switch (responseType) {
    case HttpResponseType::Auto:
        // Without a content-type header the empty default is not a JSON type, so the body becomes
        // Text.
        if (isJsonContentType(header("content-type").value_or(QByteArray()))) {
            // An empty or all-blank body never reaches parseJson, yet isJson() is still true for
            // it.
            m_kind = BodyKind::Json;
            // Throws FormatException; the client turns it into an HttpException.
            m_json = m_raw.trimmed().isEmpty() ? Json() : parseJson(m_raw);
        } else {
            m_kind = BodyKind::Text;
        }
        break;
    case HttpResponseType::Text: m_kind = BodyKind::Text; break;
    case HttpResponseType::Bytes: m_kind = BodyKind::Bytes; break;
    }
}

// Returns a copy of the first match only; repeated headers have to be read through headers().
std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[n, v] : m_headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

// The reference points into this object and must not be used after it is gone.
const Json &HttpResponse::json() const
{
    if (m_kind != BodyKind::Json)
        throw StateError(QStringLiteral("The answer body is not JSON"));
    return m_json;
}

// Decodes the raw bytes anew on each call, whatever the body kind.
QString HttpResponse::text() const { return QString::fromUtf8(m_raw); }

QString httpFailureTypeName(HttpFailureType type)
{
    switch (type) {
    case HttpFailureType::ConnectionTimeout: return QStringLiteral("connectionTimeout");
    case HttpFailureType::SendTimeout: return QStringLiteral("sendTimeout");
    case HttpFailureType::ReceiveTimeout: return QStringLiteral("receiveTimeout");
    case HttpFailureType::BadCertificate: return QStringLiteral("badCertificate");
    case HttpFailureType::BadResponse: return QStringLiteral("badResponse");
    case HttpFailureType::Cancel: return QStringLiteral("cancel");
    case HttpFailureType::ConnectionError: return QStringLiteral("connectionError");
    case HttpFailureType::Unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

HttpException::HttpException(HttpFailureType type, QString message, HttpMethod method, QUrl url,
                             std::optional<HttpResponse> response, std::optional<HttpInnerError> inner)
    : Exception(redactUrlsInText(message)), m_type(type), m_method(method), m_url(redactedUrl(url)),
      m_response(std::move(response)), m_inner(std::move(inner))
{
    // The inner text needs the same treatment as the message because toString() prints both. The
    // attached response keeps its headers and body as they were received.
    if (m_inner)
        m_inner->text = redactUrlsInText(m_inner->text);
}

std::optional<int> HttpException::status() const
{
    if (m_response)
        return m_response->status();
    return std::nullopt;
}

QString HttpException::toString() const
{
    QString s = QStringLiteral("HttpException [%1]: %2").arg(typeName(), message());
    // The inner text is left out when the message already holds it: message "read failed: closed"
    // with inner text "closed" prints no suffix. Both were redacted the same way, so the
    // comparison still matches when they quote the same address.
    if (m_inner && !m_inner->text.isEmpty() && !message().contains(m_inner->text))
        s += QStringLiteral(", inner: ") + m_inner->text;
    return s;
}

QUrl redactedUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QString redactUrlsInText(const QString &text)
{
    // scheme://[userinfo@]rest[?query][#fragment]; the query and fragment run to the
    // next blank. A decoded query may itself hold blanks; callers that know the address
    // replace its written forms first (see the client).
    static const QRegularExpression re(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)(?:[^\s/?#@]*@)?([^\s?#]*)(?:\?[^\s#]*)?(?:#\S*)?)"));
    QString out = text;
    out.replace(re, QStringLiteral("\\1\\2"));
    return out;
}

namespace detail {

bool statusAccepted(const HttpStatusRule &rule, int status)
{
    // An empty std::function throws when called, and the handler below would then refuse every
    // status, so the default range has to be applied first.
    if (!rule)
        return status >= 200 && status <= 299;
    try {
        return rule(status);
    } catch (...) {
        return false;
    }
}

// Accepts only when the policy returns true. An empty policy throws on the call and so rejects as
// well. The note is written only after an exception; on a plain refusal it keeps what the caller
// put in it.
bool judgeCertificate(const HttpCertificatePolicy &policy, const HttpCertificateCheck &check, QString &note)
{
    try {
        return policy(check);
    } catch (const std::exception &e) {
        note = QStringLiteral("certificate check failed: ") + describeFailure(e);
    } catch (...) {
        note = QStringLiteral("certificate check failed");
    }
    // Only the two handlers lead here, so a policy that failed counts as a rejection.
    return false;
}

} // namespace detail

} // namespace ondrel
