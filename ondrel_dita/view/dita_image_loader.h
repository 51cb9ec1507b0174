#pragma once
// Images of documentation topics, fetched over HTTP(S) and kept decoded in memory.
//
//   auto images = std::make_shared<DitaImageLoader>(DitaImageLoader::defaultOptions());
//   if (auto cached = images->cached(url)) show(*cached);
//   else images->request(url, widget, [widget](const QImage &img) { img.isNull() ? broken() : show(img); });
//
// The app keeps one loader for the run in its state container (ditaImageLoaderProvider),
// so that every documentation view shares the cache.
//
// Only http and https addresses are fetched: a topic comes from the network and must not
// make the app read local files (file:, qrc:) as images; any other scheme fails at once.
// Several requests for the same address share one fetch. Loaded images stay in a cache
// bounded by size; failures are not cached, so a later build tries again.
#include "ondrel_core/http/http_client.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ondrel {

class DitaImageLoader {
public:
    using Callback = std::function<void(const QImage &image)>;

    /// `options` configure the client of the image fetches (time-outs, transport).
    explicit DitaImageLoader(HttpClientOptions options = {}, qint64 cacheBytes = 64ll * 1024 * 1024);
    ~DitaImageLoader();
    DitaImageLoader(const DitaImageLoader &) = delete;
    DitaImageLoader &operator=(const DitaImageLoader &) = delete;

    /// The client options of the app's loader: connect time-out 5 s, receive time-out 10 s.
    static HttpClientOptions defaultOptions();

    /// The decoded image when it is in the cache.
    std::optional<QImage> cached(const QString &url) const;
    /// Fetches the image unless cached; `done` runs later (never inside this call) with
    /// the image, or a null image when it could not be had, unless `context` is gone.
    void request(const QString &url, QObject *context, Callback done);

    /// Whether an address may be fetched at all (http or https with a host).
    static bool isFetchable(const QString &url);

    /// Fetches started so far (for tests).
    int fetchCount() const;
    void clearCache();

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace ondrel
