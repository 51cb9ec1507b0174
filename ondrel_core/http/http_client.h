#pragma once
// The HTTP client that every peer call of the app goes through (devices, the setup
// back-end, periphery reads, documentation, firmware downloads).
//
//   HttpClientOptions opts;
//   opts.baseUrl = QUrl("http://127.0.0.1:8080");        // optional
//   opts.connectTimeout = 5s;  opts.receiveTimeout = 10s;
//   HttpClient client(opts);                               // shared transport
//
//   HttpResponse r = co_await client.send(HttpRequest::get("/data.jsn"));
//   if (r.isJson()) use(r.json());
//
//   co_await client.send(HttpRequest::post("/setup.jsn", HttpBody::form({{"pw", key}})));
//   co_await client.send(HttpRequest::get("/chart.jsn").withQuery(q)
//                            .withAcceptStatus(httpStatus::below(500)));
//   co_await client.download(HttpRequest::get(url), "/tmp/x.bin",
//                            [](qint64 got, qint64 total) { ... });
//
//   try { ... } catch (const HttpException &e) {
//       e.type();        // HttpFailureType::ReceiveTimeout, BadResponse, ...
//       e.response();    // the answer when one came (status, headers, body)
//       e.innerError();  // QNetworkReply error code + text, TLS errors
//   }
//
// Time-outs:
//  * connect time-out: from the start of a request until the connection stands, i.e.
//    TCP connected and, for https, the TLS handshake done. A request that waits for a
//    free pooled connection counts as connecting; its time starts again when its own
//    connection attempt begins. Failure: ConnectionTimeout.
//  * receive time-out: once connected, the longest silence of the peer (no header,
//    no body bytes). Restarts at every received chunk. Failure: ReceiveTimeout.
//  * send time-out (optional, off by default): once connected, the longest stall while
//    the request body is being written. Failure: SendTimeout.
//  * deadline (optional, off by default; every client of the app sets one): the longest
//    a whole request may take, from its start until the last byte of the answer, redirects
//    included. A peer that keeps trickling bytes never trips the receive time-out, but it
//    trips this. Failure: ConnectionTimeout while not yet connected, else ReceiveTimeout.
//
// Size limits: an answer's body is kept in memory up to maxBodyBytes; a download writes
// up to maxDownloadBytes to its file. A longer answer (announced or as it arrives) fails
// the request at once as Unknown (inner: "answer larger than N bytes"), holding no more
// than the limit in memory.
//
// Redirects: HttpRedirectPolicy::None hands back the 3xx answer (which the status rule
// then judges); Limited follows at most maxRedirects (5) hops and never from https to
// http; SameOrigin follows only to the same scheme, host and port (device clients).
// GET and HEAD follow 301, 302, 303, 307 and 308; a POST follows only 303 (as a GET);
// other requests get the 3xx answer. A refused redirect (too many, other origin,
// downgrade) fails as BadResponse carrying the 3xx answer.
//
// Certificates: without a policy the system verifies the server. With a policy (device
// clients) the policy sees the presented chain and the leaf's SHA-256 and decides during
// the handshake, before anything of the request (line, headers, body) is sent; a refusal
// fails as BadCertificate. Connections are pooled per transport: a request on a live
// pooled connection is not checked again, and a reconnect may pass without asking
// again when it presents exactly the certificate accepted before, while one that
// presents another certificate always reaches the policy again. So clients with a certificate policy must use a
// transport of their own (HttpTransport::create()); the constructor refuses a policy on
// the shared transport. HttpResponse::peerCertificateSha256() tells which certificate
// served an answer.
//
// Failure types (HttpException::type()):
//   ConnectionTimeout  no TCP connection / TLS handshake within the connect time-out
//   SendTimeout        body stalled longer than the send time-out (when one is set)
//   ReceiveTimeout     connected, then silence longer than the receive time-out
//   BadCertificate     policy or system verification refused the server certificate
//   BadResponse        status refused by the rule, or a refused redirect (answer attached)
//   Cancel             token cancelled, client closed or destroyed
//   ConnectionError    refused, host not found, network down, TLS handshake broken
//   Unknown            closed mid-answer (inner: socket error), protocol errors (inner:
//                      protocol), JSON that does not parse (inner: decode, answer
//                      attached), request on a closed client
// The inner error (innerError()) holds the QNetworkReply error code, its text and any
// TLS errors. Texts never hold a query or user info.
//
// Lifetime: the client may be destroyed or closed while requests run; close() (and the
// destructor) cancel them (HttpFailureType::Cancel), requests after close() fail at
// once. Transports live until the process ends; HttpTransport::endAll() ends every
// request and network thread when the app ends.
// Coroutines: pass requests by value (they are copied into the coroutine frame).
#include "ondrel_core/http/http_types.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace ondrel {

/// One connection pool (a QNetworkAccessManager) that several clients share. Created
/// once and never destroyed (a manager must not die under an awaiting coroutine).
/// Cookies are never stored and HTTP/2 is not used.
class HttpTransport {
public:
    /// The process-wide transport for system-verified peers (back-end, documentation,
    /// update servers, periphery over plain HTTP).
    static HttpTransport &shared();
    /// A new transport that lives until the process ends; for clients with a
    /// certificate policy (devices). Create it once and keep the reference.
    static HttpTransport &create();
    /// Ends a transport made by create() once nothing uses it any more: no client on it
    /// and no request running (its connections close; the manager goes in a later turn,
    /// after the replies it handed out).
    static void release(HttpTransport &transport);

    /// The end of the app: ends every request in flight, of every client and transport
    /// (answered as cancelled; a request started meanwhile fails at once the same way),
    /// lets the coroutines waiting on them run on to their end, and stops the network
    /// threads (each transport's manager is deleted, which waits for its thread). Called
    /// when the app's window has gone (AppStartup) and, for whatever is left, when the
    /// application object goes. A transport used afterwards starts a new manager.
    /// `endWaits` ends the other waits of the app's flows (AppStartup's timers) after each
    /// round in which the flows ran on, while a request started meanwhile still fails at
    /// once; it answers how many it ended, and the rounds go on until it ends none and no
    /// request is left.
    static void endAll(const std::function<int()> &endWaits = {});

    /// The connection pool (made anew after endAll()).
    QNetworkAccessManager *manager() const;

    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    /// Deletes the manager now (its replies go, its thread is waited for); endAll() only.
    void stopManager();

private:
    HttpTransport();
    ~HttpTransport();
    mutable QNetworkAccessManager *m_manager = nullptr;
};

enum class HttpRedirectPolicy { None, Limited, SameOrigin };

/// Body limits of a client that does not choose its own.
inline constexpr qint64 kDefaultMaxBodyBytes = 10ll * 1024 * 1024;
inline constexpr qint64 kDefaultMaxDownloadBytes = 256ll * 1024 * 1024;

struct HttpClientOptions {
    /// Prefix of every relative request address ("https://host" or "https://host/base").
    QUrl baseUrl;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds receiveTimeout{10000};
    /// 0: no send time-out.
    std::chrono::milliseconds sendTimeout{0};
    /// Longest time one request (send()) may take in all; 0: none.
    std::chrono::milliseconds deadline{0};
    /// Longest time one download() may take in all; 0: none.
    std::chrono::milliseconds downloadDeadline{0};
    /// Largest answer body kept in memory.
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    /// Largest body download() writes to its file.
    qint64 maxDownloadBytes = kDefaultMaxDownloadBytes;
    HttpRedirectPolicy redirectPolicy = HttpRedirectPolicy::Limited;
    int maxRedirects = 5;
    /// Default accepted-status rule (empty: 200..299).
    HttpStatusRule acceptStatus;
    /// Default body handling of answers.
    HttpResponseType responseType = HttpResponseType::Auto;
    /// Headers sent with every request (before the request's own).
    HttpHeaders headers;
    /// Empty: system verification.
    HttpCertificatePolicy certificatePolicy;
    /// nullptr: HttpTransport::shared().
    HttpTransport *transport = nullptr;
};

/// Progress of a download: bytes received so far, total bytes (-1 when unknown).
using HttpProgress = std::function<void(qint64 received, qint64 total)>;

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const HttpClientOptions &options() const;

    /// Sends a request; answers the accepted answer or throws HttpException.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    QCoro::Task<HttpResponse> get(QString url, HttpParams query = {});
    QCoro::Task<HttpResponse> post(QString url, HttpBody body = {});
    QCoro::Task<HttpResponse> head(QString url);

    /// Writes the body of an accepted answer to `filePath` (replaced atomically, only
    /// on success; nothing is left behind on failure). The answer handed back has an
    /// empty body. `progress` is called as bytes arrive.
    QCoro::Task<HttpResponse> download(HttpRequest request, QString filePath,
                                       HttpProgress progress = {});

    /// Cancels every running request of this client (HttpFailureType::Cancel) unless
    /// `cancelRunning` is false, in which case they may finish. Later requests fail
    /// at once with HttpFailureType::Unknown ("client closed").
    void close(bool cancelRunning = true);
    bool isClosed() const;

    /// The absolute address a request goes to (base address + path + encoded query).
    QUrl resolveUrl(const HttpRequest &request) const;

    class Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace ondrel
