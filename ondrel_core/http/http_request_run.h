#pragma once
// Internals of HttpClient: one running request with its time-out watch. Not for use
// outside ondrel_core/http.
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/http/http_private.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <coroutine>
#include <exception>
#include <memory>

namespace ondrel {

class RequestRun;

class HttpClient::Impl {
public:
    HttpClientOptions options;
    HttpTransport *transport = nullptr;
    bool closed = false;
    QList<QPointer<RequestRun>> running;
};

/// Everything a run needs, settled from the client's options and the request.
struct RunSettings {
    HttpRequest request;
    QUrl url;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds receiveTimeout{0};
    std::chrono::milliseconds sendTimeout{0};
    std::chrono::milliseconds deadline{0};
    /// Largest body in memory, and largest body written to the download file.
    qint64 maxBodyBytes = 0;
    qint64 maxFileBytes = 0;
    HttpRedirectPolicy redirectPolicy = HttpRedirectPolicy::Limited;
    int maxRedirects = 5;
    HttpStatusRule acceptStatus;
    HttpResponseType responseType = HttpResponseType::Auto;
    HttpHeaders headers;
    HttpCertificatePolicy certificatePolicy;
    QString downloadPath;
    HttpProgress progress;
};

class RequestRun : public detail::ExchangeInFlight {
    Q_OBJECT
public:
    enum class Abort { None, ConnectTimeout, SendTimeout, ReceiveTimeout, Cancel, ClientClosed, AppEnding,
                       CallbackFailed, FileFailed, Deadline, TooLarge };

    RequestRun(QNetworkAccessManager *manager, RunSettings settings);
    ~RequestRun() override;

    void start();
    bool isDone() const { return m_done; }
    void setWaiter(std::coroutine_handle<> h) { m_waiter = h; }
    /// Ends the request at once with the given reason (Cancel, ClientClosed, AppEnding).
    void abortWith(Abort reason);
    void endForExit() override;
    QString describe() const override;
    /// The outcome; throws the failure.
    HttpResponse takeResult();

private:
    void onEncrypted();
    void onRequestSent();
    void onUploadProgress(qint64 sent, qint64 total);
    void onMetaDataChanged();
    void onReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);
    void sendReply();
    /// True when the answer was a redirect that is followed (a new reply is under way).
    bool followRedirect(int status);
    void onSslErrors(const QList<QSslError> &errors);
    void onFinished();

    void markConnected();
    void activity();
    void restartActivityTimer();
    void onConnectTimeout();
    void onDeadline();
    /// Fails the run when the body would pass its limit with `more` bytes.
    bool overLimit(qint64 more);
    void onActivityTimeout();
    void finish();
    void fail(std::exception_ptr e);
    bool statusAccepted(int status) const;
    int currentStatus() const;
    HttpException makeError(HttpFailureType type, const QString &message,
                            std::optional<HttpResponse> response = std::nullopt,
                            std::optional<HttpInnerError> inner = std::nullopt) const;
    HttpInnerError innerFromReply() const;
    QString scrub(const QString &text) const;
    static QString ms(std::chrono::milliseconds d);

    QPointer<QNetworkAccessManager> m_manager;
    RunSettings m_s;
    /// Guarded: the manager deletes its replies when the app ends.
    QPointer<QNetworkReply> m_reply;
    QUrl m_currentUrl;
    HttpMethod m_currentMethod = HttpMethod::Get;
    bool m_sendBody = true;
    QTimer m_connectTimer;
    QTimer m_activityTimer;
    QTimer m_deadlineTimer;
    qint64 m_fileBytes = 0;
    bool m_connected = false;
    bool m_uploadDone = false;
    bool m_done = false;
    Abort m_abort = Abort::None;
    bool m_certRejected = false;
    QString m_certNote;
    QList<QSslError> m_sslErrors;
    std::exception_ptr m_callbackError;
    int m_redirects = 0;
    QByteArray m_body;
    std::unique_ptr<QSaveFile> m_file;
    bool m_fileSink = false;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

} // namespace ondrel
