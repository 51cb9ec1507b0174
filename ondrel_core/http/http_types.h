#pragma once
// Value types of the HTTP client layer: requests, answers, failures, cancellation and
// the server-certificate policy. The client itself is in http_client.h.
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/json.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QPair>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

/// Ordered key/value pairs of a query or a form body. Keys and values are given
/// decoded; the client percent-encodes every byte outside A-Z a-z 0-9 - . _ ~, so a
/// "+" travels as %2B and a blank as %20.
using HttpParams = QList<QPair<QString, QString>>;
/// Ordered header lines (name, value).
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

/// HttpParams from a map (keys in the map's order).
HttpParams httpParamsFromMap(const QMap<QString, QString> &map);

/// `key=value&...` with every key and value percent-encoded as described above.
QByteArray encodeHttpParams(const HttpParams &params);

enum class HttpMethod { Get, Post, Put, Delete, Head };
QString httpMethodName(HttpMethod method);

/// How the answer's body is handed over.
enum class HttpResponseType {
    /// JSON when the answer's content type is application/json, text/json or ends in
    /// "+json"; UTF-8 text otherwise (malformed bytes replaced).
    Auto,
    /// Always UTF-8 text, never decoded as JSON.
    Text,
    /// Raw bytes only (text() still decodes on request).
    Bytes,
};

/// True for application/json, text/json and any type ending in "+json" (parameters
/// such as "; charset=utf-8" ignored, case-insensitive).
bool isJsonContentType(const QByteArray &contentType);

/// Accepted-status rule of a request. An answer whose status it rejects fails the
/// request with HttpFailureType::BadResponse that carries the answer.
using HttpStatusRule = std::function<bool(int status)>;
namespace httpStatus {
/// 200..299: the default.
HttpStatusRule success();
/// Any status below `limit` (e.g. below(500)).
HttpStatusRule below(int limit);
/// Exactly the listed statuses.
HttpStatusRule oneOf(QList<int> statuses);
/// Every status.
HttpStatusRule any();
} // namespace httpStatus

/// A request body. Form and query use encodeHttpParams.
class HttpBody {
public:
    enum class Kind { None, Form, Json, Text, Bytes };
    HttpBody() = default;
    /// application/x-www-form-urlencoded (also for an empty form: an empty body).
    static HttpBody form(HttpParams fields);
    /// application/json, compact, member order kept.
    static HttpBody json(const Json &value);
    /// UTF-8 text with an explicit content type, e.g. "text/plain".
    static HttpBody text(const QString &text, const QByteArray &contentType = "text/plain; charset=utf-8");
    static HttpBody bytes(QByteArray data, QByteArray contentType);

    Kind kind() const { return m_kind; }
    const QByteArray &data() const { return m_data; }
    const QByteArray &contentType() const { return m_contentType; }

private:
    Kind m_kind = Kind::None;
    QByteArray m_data;
    QByteArray m_contentType;
};

/// What a certificate policy sees of a TLS peer before anything is sent to it.
struct HttpCertificateCheck {
    QString host;
    int port = -1;
    /// Leaf first, as presented by the server.
    QList<QSslCertificate> chain;
    /// SHA-256 of the leaf certificate's DER form, 64 lower-case hex digits; empty
    /// when the server presented none.
    QString leafSha256;
    /// What verification against no trusted roots found (so every chain reports at
    /// least one error); host-name checks are left out. For information.
    QList<QSslError> errors;
};

/// Decides whether a TLS peer is trusted; true accepts it. Runs on the UI thread
/// during the handshake, before the request line, headers or body are sent; a
/// rejected peer fails the request as HttpFailureType::BadCertificate.
/// A client without a policy uses ordinary system verification.
using HttpCertificatePolicy = std::function<bool(const HttpCertificateCheck &)>;

/// SHA-256 of a certificate's DER form as 64 lower-case hex digits.
QString certificateSha256(const QSslCertificate &certificate);

namespace detail {
class CancelState;
}

/// A cancellation handle shared between a caller and any number of requests.
/// cancel() ends every request that carries this token with
/// HttpFailureType::Cancel; requests started after cancel() fail at once.
/// Copies share the same state. Use on the UI thread only.
class HttpCancelToken {
public:
    HttpCancelToken();
    void cancel();
    bool isCancelled() const;
    /// Internal: the shared state the client watches.
    detail::CancelState *state() const { return m_state.get(); }

private:
    std::shared_ptr<detail::CancelState> m_state;
};

/// One request. Build with the static helpers and the with*() copy methods:
///
///   auto req = HttpRequest::get("/setup.jsn").withQuery({{"ssid", ssid}, {"pw", pass}});
///   auto req = HttpRequest::post("/data.jsn", HttpBody::form({{"pw", key}}))
///                  .withAcceptStatus(httpStatus::below(500));
struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    /// Absolute address, or a path appended to the client's base address.
    QString url;
    HttpParams query;
    HttpHeaders headers;
    HttpBody body;
    /// Empty: the client's rule (by default 200..299).
    HttpStatusRule acceptStatus;
    HttpResponseType responseType = HttpResponseType::Auto;
    std::optional<HttpCancelToken> cancelToken;
    /// Override the client's time-outs for this request.
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    /// Override the client's deadline (whole request) and body limit for this request.
    std::optional<std::chrono::milliseconds> deadline;
    std::optional<qint64> maxBodyBytes;
    /// Overrides the client's certificate policy for this request (e.g. a policy that
    /// knows the device it talks to). Needs a transport of its own, see HttpTransport.
    HttpCertificatePolicy certificatePolicy;

    static HttpRequest get(QString url);
    static HttpRequest head(QString url);
    static HttpRequest post(QString url, HttpBody body = {});
    static HttpRequest put(QString url, HttpBody body = {});
    static HttpRequest del(QString url);

    HttpRequest withQuery(HttpParams params) const;
    HttpRequest withBody(HttpBody body) const;
    HttpRequest withHeader(QByteArray name, QByteArray value) const;
    HttpRequest withAcceptStatus(HttpStatusRule rule) const;
    HttpRequest withResponseType(HttpResponseType type) const;
    HttpRequest withCancelToken(HttpCancelToken token) const;
    HttpRequest withTimeouts(std::optional<std::chrono::milliseconds> connect,
                             std::optional<std::chrono::milliseconds> receive) const;
    HttpRequest withCertificatePolicy(HttpCertificatePolicy policy) const;
    HttpRequest withDeadline(std::chrono::milliseconds deadline) const;
    HttpRequest withMaxBodyBytes(qint64 bytes) const;
};

/// An answer: status, headers and body.
class HttpResponse {
public:
    enum class BodyKind { Json, Text, Bytes };

    HttpResponse() = default;
    HttpResponse(int status, QByteArray reasonPhrase, HttpHeaders headers, QByteArray rawBody,
                 HttpResponseType responseType, QUrl url);

    int status() const { return m_status; }
    const QByteArray &reasonPhrase() const { return m_reason; }
    const HttpHeaders &headers() const { return m_headers; }
    /// First header of that name (case-insensitive), or nullopt.
    std::optional<QByteArray> header(const QByteArray &name) const;
    /// The address that answered (after redirects), without its query.
    const QUrl &url() const { return m_url; }

    BodyKind bodyKind() const { return m_kind; }
    bool isJson() const { return m_kind == BodyKind::Json; }
    /// The decoded JSON body (null for an empty body). Throws StateError when the
    /// body was not decoded as JSON.
    const Json &json() const;
    /// The body as UTF-8 text (malformed bytes replaced); for a JSON body its text.
    QString text() const;
    const QByteArray &rawBody() const { return m_raw; }
    /// SHA-256 (hex) of the certificate the TLS peer presented; empty over plain HTTP.
    const QString &peerCertificateSha256() const { return m_peerSha256; }

    void setPeerCertificateSha256(QString hex) { m_peerSha256 = std::move(hex); }

private:
    int m_status = 0;
    QByteArray m_reason;
    HttpHeaders m_headers;
    QByteArray m_raw;
    BodyKind m_kind = BodyKind::Text;
    Json m_json;
    QUrl m_url;
    QString m_peerSha256;
};

/// Why a request failed.
enum class HttpFailureType {
    /// No connection (TCP and, for https, the TLS handshake) within the connect time-out.
    ConnectionTimeout,
    /// The request body could not be sent within the send time-out.
    SendTimeout,
    /// Connected, but the peer stayed silent longer than the receive time-out.
    ReceiveTimeout,
    /// The certificate policy (or system verification) rejected the server certificate.
    BadCertificate,
    /// An answer came but its status is not accepted (or a redirect was refused).
    BadResponse,
    /// Cancelled by a token or by closing the client.
    Cancel,
    /// Connection refused, host not found, network down, TLS handshake broken.
    ConnectionError,
    /// Anything else, e.g. the peer closed the connection mid-answer (inner error
    /// names the socket or protocol error) or a JSON body that does not parse.
    Unknown,
};
/// "connectionTimeout", "sendTimeout", "receiveTimeout", "badCertificate",
/// "badResponse", "cancel", "connectionError", "unknown".
QString httpFailureTypeName(HttpFailureType type);

/// The lower-level error under a failure.
struct HttpInnerError {
    enum class Kind {
        /// Socket level: refused, closed, host not found, network unreachable.
        Socket,
        /// TLS handshake or certificate errors (see sslErrors).
        Tls,
        /// Malformed or unexpected HTTP protocol data.
        Protocol,
        /// A body that could not be decoded (e.g. JSON that does not parse).
        Decode,
        Other,
    };
    Kind kind = Kind::Other;
    /// QNetworkReply's error code (NoError for decode failures).
    QNetworkReply::NetworkError code = QNetworkReply::NoError;
    /// Human-readable text, without any URL query.
    QString text;
    QList<QSslError> sslErrors;

    bool isSocketOrProtocolError() const { return kind == Kind::Socket || kind == Kind::Protocol; }
};

/// The failure of an HTTP request. A run-time failure (ondrel::Exception family), so
/// retries and log-and-carry-on handlers catch it. message() (and what()) never holds a
/// URL query or user info, so a password or token sent as a query parameter cannot leak
/// into a log line through it.
class HttpException : public Exception {
public:
    HttpException(HttpFailureType type, QString message, HttpMethod method, QUrl url,
                  std::optional<HttpResponse> response = std::nullopt,
                  std::optional<HttpInnerError> inner = std::nullopt);

    HttpFailureType type() const { return m_type; }
    QString typeName() const { return httpFailureTypeName(m_type); }
    HttpMethod method() const { return m_method; }
    /// The request address, without query or user info.
    const QUrl &url() const { return m_url; }
    /// The answer, when one came (always for BadResponse).
    const std::optional<HttpResponse> &response() const { return m_response; }
    /// The answer's status, when an answer came.
    std::optional<int> status() const;
    const std::optional<HttpInnerError> &innerError() const { return m_inner; }
    /// "HttpException [<type name>]: <message>" plus ", inner: <inner text>" when there
    /// is an inner error.
    QString toString() const;

private:
    HttpFailureType m_type;
    HttpMethod m_method;
    QUrl m_url;
    std::optional<HttpResponse> m_response;
    std::optional<HttpInnerError> m_inner;
};

/// Removes query, fragment and user info from an address.
QUrl redactedUrl(const QUrl &url);
/// Removes the query (and user info) of every address written in a text, e.g. in an
/// error text of the network stack: "http://h/p?pw=x failed" -> "http://h/p failed".
QString redactUrlsInText(const QString &text);

} // namespace ondrel
