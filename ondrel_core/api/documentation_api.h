#pragma once
// The documentation files (DITA maps, key maps, topics): plain GETs as text, no
// signature, certificates verified by the system.
//
//   DocumentationApi api;                                  // base from the build settings
//   QString url = api.resolveUrl(QStringLiteral("aurivane/map.ditamap"));
//   QString xml = co_await api.fetchManual(url);
//   DitaMapLoader loader([api](QString u) { return api->fetchManual(u); });   // shared_ptr
#include "ondrel_core/http/http_client.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

namespace ondrel {

struct DocumentationApiOptions {
    /// The documentation base address (e.g. "https://host/docs"); a trailing slash is
    /// dropped.
    QString docsBaseUrl{};
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds receiveTimeout{10000};
    /// nullptr: HttpTransport::shared().
    HttpTransport *transport = nullptr;

    /// The setting ONDREL_DOCS_URL, or when that is empty the setup back-end's address
    /// followed by "/docs".
    static DocumentationApiOptions fromSettings();
};

class DocumentationApi {
public:
    explicit DocumentationApi(DocumentationApiOptions options = DocumentationApiOptions::fromSettings());
    ~DocumentationApi();
    DocumentationApi(const DocumentationApi &) = delete;
    DocumentationApi &operator=(const DocumentationApi &) = delete;

    /// A reference that begins with "http://" or "https://" (case-sensitive) unchanged;
    /// any other loses one leading slash and is joined to the base with one slash.
    QString resolveUrl(const QString &reference) const;
    /// GETs the resolved address as text (200..299). An empty answer fails with
    /// StateError "Empty documentation response from <address>".
    QCoro::Task<QString> fetchManual(QString reference);
    /// Closes its HTTP client.
    void dispose();

    const QString &docsBaseUrl() const { return m_base; }

private:
    QString m_base;
    std::shared_ptr<HttpClient> m_http;
};

} // namespace ondrel
