#pragma once
// The one signed channel to the maker's setup back-end.
//
//   auto client = std::make_shared<OndrelCloudClient>();          // addresses from the build settings
//   HttpResponse r = co_await client->authedGet(QStringLiteral("/api/v1/app/windows/latest"),
//                                               std::nullopt, {{QStringLiteral("channel"), QStringLiteral("stable")}});
//   const Json &release = r.json();
//   co_await client->authedPost(QStringLiteral("/api/v1/feedback"), Json{{"text", "..."}});
//   co_await client->authedDownload(release["downloadPath"], filePath,
//                                   [](qint64 got, qint64 total) { ... });
//
// Every attempt carries "Authorization: HMAC <hex>", the HMAC-SHA256 under the build's
// back-end key of the decimal count of seconds since the epoch, corrected by the
// server's offset. An answer 401 is repeated (at most 5 attempts, back-off 400 ms,
// 800 ms, 1.6 s, 3.2 s ±25 %); from the second 401 in a row the offset is measured
// again with "/api/v1/time". Everything else reaches the caller unchanged as an
// HttpException (status() tells the answer's status) or a transport failure.
//
// Security: the server certificate is verified by the system (never the devices'
// acceptance policy), and redirects are followed only within the back-end's own origin,
// so the signature never travels to another host. A build without a back-end key
// fails every signed call with BackendKeyMissingException (an ondrel::Exception), so
// callers that log and carry on keep working from their cache.
//
// Tests inject the address, key, clock, sleeper and random source.
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

namespace ondrel {

/// A signed call in a build that has no back-end key.
class BackendKeyMissingException : public Exception {
public:
    BackendKeyMissingException();
};

/// An answer of the back-end that does not have the form the app relies on (e.g. a
/// time answer without an integer "timestamp"). A programming-error kind: retries and
/// log-and-carry-on handlers let it pass.
class BackendAnswerTypeError : public ProgrammingError {
public:
    using ProgrammingError::ProgrammingError;
};

struct OndrelCloudClientOptions {
    /// The setup back-end's origin ("https://host[:port]"), without a path.
    QUrl baseUrl{};
    /// The shared back-end key: used as the HMAC key in the form of its UTF-8 bytes.
    QByteArray hmacKey{};
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds receiveTimeout{10000};
    /// Not owned; process-wide services by default.
    Clock *clock = &Clock::system();
    Sleeper *sleeper = &Sleeper::system();
    RandomSource *random = &RandomSource::system();
    /// nullptr: HttpTransport::shared() (system-verified peers).
    HttpTransport *transport = nullptr;

    /// Address and key from the build settings (ondrel_settings.h).
    static OndrelCloudClientOptions fromSettings();
};

class OndrelCloudClient {
public:
    explicit OndrelCloudClient(OndrelCloudClientOptions options = OndrelCloudClientOptions::fromSettings());
    ~OndrelCloudClient();
    OndrelCloudClient(const OndrelCloudClient &) = delete;
    OndrelCloudClient &operator=(const OndrelCloudClient &) = delete;

    /// Signed GET of a back-end path. Takes in 200, 304 and 401 (401 is repeated); the
    /// body is decoded as JSON when the answer says so. `etag` goes into "If-None-Match".
    QCoro::Task<HttpResponse> authedGet(QString path, std::optional<QString> etag = std::nullopt,
                                        HttpParams queryParameters = {});
    /// Signed POST of a JSON object. Takes in any status up to 299, and 401 (repeated).
    QCoro::Task<HttpResponse> authedPost(QString path, Json body);
    /// Signed GET whose body is written to `filePath` (only on success). Takes in 200
    /// and 401 (repeated). `progress` gets received and total bytes (total -1 unknown).
    QCoro::Task<> authedDownload(QString path, QString filePath, HttpProgress progress = {});

    /// Closes the HTTP client; requests under way may finish, later ones fail.
    void dispose();

    /// Seconds added to the local clock when signing (0 until the first time sync).
    qint64 serverTimeOffset() const;
    /// 401 answers in a row since the last reset.
    int authFailureCount() const;
    /// True when this build has a back-end key.
    bool hasKey() const;
    const QUrl &baseUrl() const;

    /// The "Authorization" value for now: "HMAC " + 64 lower-case hex digits.
    QByteArray authorizationHeader() const;
    /// HMAC-SHA256 of the decimal text of `seconds` under `key`, as lower-case hex.
    static QByteArray signature(const QByteArray &key, qint64 seconds);

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace ondrel
