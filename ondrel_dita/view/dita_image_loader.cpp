/*
 * Turns image addresses into decoded images for the callbacks that wait on them. request() answers
 * a cached or refused address through a zero timer; otherwise it joins the fetch under way for
 * that address or starts one. fetchImage() awaits the body, decodes it and ends in finish(), which
 * fills the cache and calls the waiters. The coroutine holds the shared State rather than the
 * loader, so a fetch can finish after the loader is destroyed. State has no lock, so all of this
 * has to run on one thread.
 */
#include "ondrel_dita/view/dita_image_loader.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QCache>
#include <QTimer>
#include <QUrl>

namespace ondrel {

struct Waiter {
    QPointer<QObject> context;
    // A null QPointer can't tell "no context given" from "context destroyed"; only the second
    // drops the callback.
    bool hadContext = false;
    DitaImageLoader::Callback done;
};

struct DitaImageLoader::State {
    explicit State(HttpClientOptions options, qint64 cacheBytes)
        : client(std::move(options)), cache(int(qMax<qint64>(1, cacheBytes / 1024))) {}
    HttpClient client;
    // QCache counts cost in int, hence KiB: the default 64 MiB becomes 65536.
    QCache<QString, QImage> cache; // cost in KiB
    // An entry exists while its fetch runs, which is how request() knows to join instead of
    // fetching.
    QHash<QString, std::vector<Waiter>> pending;
    int fetches = 0;
};

namespace {

// Owns its list, so a callback may call request() again without disturbing the loop. A
// std::exception from one callback is logged and the next waiter still gets its turn.
void deliver(std::vector<Waiter> waiters, const QImage &image)
{
    for (const Waiter &w : waiters) {
        if (w.hadContext && !w.context)
            continue;
        try {
            w.done(image);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Doc image callback failed: ") + QString::fromUtf8(e.what()));
        }
    }
}

void finish(const std::shared_ptr<DitaImageLoader::State> &d, const QString &url, const QImage &image)
{
    if (!image.isNull()) {
        const qint64 cost = qMax<qint64>(1, image.sizeInBytes() / 1024);
        // The cache owns the copy. QCache drops an object that costs more than its maximum, so the
        // cost is capped to keep an oversized image.
        d->cache.insert(url, new QImage(image), int(qMin<qint64>(cost, d->cache.maxCost())));
    }
    // Taken out before delivery: a callback that asks again after a failure then starts a new
    // fetch.
    std::vector<Waiter> waiters = d->pending.take(url);
    deliver(std::move(waiters), image);
}

QImage decode(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// The parameters are values because the coroutine outlives the call that started it.
QCoro::Task<> fetchImage(std::shared_ptr<DitaImageLoader::State> d, QString url)
{
    QByteArray bytes;
    QString failure;
    try {
        const HttpResponse r = co_await d->client.send(HttpRequest::get(url).withResponseType(HttpResponseType::Bytes));
        bytes = r.rawBody();
    } catch (const std::exception &e) {
        failure = describeFailure(e);
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    QImage image;
    if (failure.isEmpty()) {
        image = decode(bytes);
        if (image.isNull())
            failure = QStringLiteral("not a readable image");
    }
    if (!failure.isEmpty())
        AppLogger::debug(QStringLiteral("Doc image not loaded: ") + url + QStringLiteral(" (") + failure + QLatin1Char(')'));
    finish(d, url, image);
}

} // namespace

DitaImageLoader::DitaImageLoader(HttpClientOptions options, qint64 cacheBytes)
    : d(std::make_shared<State>(std::move(options), cacheBytes)) {}

DitaImageLoader::~DitaImageLoader() = default;

HttpClientOptions DitaImageLoader::defaultOptions()
{
    HttpClientOptions o;
    o.connectTimeout = std::chrono::seconds(5);
    o.receiveTimeout = std::chrono::seconds(10);
    o.deadline = std::chrono::seconds(60);
    o.maxBodyBytes = 10ll * 1024 * 1024;
    return o;
}

bool DitaImageLoader::isFetchable(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid())
        return false;
    const QString scheme = u.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !u.host().isEmpty();
}

std::optional<QImage> DitaImageLoader::cached(const QString &url) const
{
    if (const QImage *img = d->cache.object(url))
        return *img;
    return std::nullopt;
}

void DitaImageLoader::request(const QString &url, QObject *context, Callback done)
{
    Waiter w{QPointer<QObject>(context), context != nullptr, std::move(done)};
    if (const QImage *img = d->cache.object(url)) {
        // Copied now, since the entry may be evicted before the timer fires.
        const QImage copy = *img;
        QTimer::singleShot(0, [w = std::move(w), copy] { deliver({w}, copy); });
        return;
    }
    if (!isFetchable(url)) {
        AppLogger::debug(QStringLiteral("Doc image not fetched (not an http(s) address): ") + url);
        QTimer::singleShot(0, [w = std::move(w)] { deliver({w}, QImage()); });
        return;
    }
    auto it = d->pending.find(url);
    if (it != d->pending.end()) {
        it->push_back(std::move(w));
        return;
    }
    // The waiter goes in first: fetchImage() starts running at once, and finish() answers only
    // those it finds here.
    d->pending[url].push_back(std::move(w));
    ++d->fetches;
    fetchImage(d, url);
}

int DitaImageLoader::fetchCount() const { return d->fetches; }

void DitaImageLoader::clearCache() { d->cache.clear(); }

} // namespace ondrel
