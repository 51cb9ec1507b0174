/*
 * Fetches a logo picture and paints it on a rounded white box, with an icon in its place until a
 * picture is there. The constructor runs start(), which takes the bytes from a process-wide memory
 * cache or sends a request whose end calls finish(). Both ways pass through takeData(), which
 * keeps bytes only if they decode. paintEvent() works from the state and picture these steps leave
 * behind and starts no request.
 */
#include "ondrel_core/components/vendor_logo.h"

#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"

#include <QCache>
#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QUrl>

namespace ondrel {

namespace {
// Turns null when the injected manager is destroyed, so networkManager() then goes back to the
// shared one instead of returning a dangling pointer.
QPointer<QNetworkAccessManager> g_injected;

QNetworkAccessManager *sharedManager()
{
    // A child of the application object: it goes with it, and its network thread is
    // stopped before the program returns from main.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        auto *m = new QNetworkAccessManager(QCoreApplication::instance());
        auto *cache = new QNetworkDiskCache(m);
        QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (dir.isEmpty())
            dir = QDir::tempPath();
        cache->setCacheDirectory(dir + QStringLiteral("/vendor_logos"));
        cache->setMaximumCacheSize(20 * 1024 * 1024);
        m->setCache(cache);
        manager = m;
    }
    return manager;
}

/// Loaded logo bytes by address, so recreated tiles draw at once.
QCache<QString, QByteArray> &memoryCache()
{
    // finish() inserts without a cost, so each logo counts as 1 and the limit is 200 logos,
    // whatever their size in bytes.
    static QCache<QString, QByteArray> cache(200);
    return cache;
}
} // namespace

QNetworkAccessManager *VendorLogo::networkManager()
{
    return g_injected ? g_injected.data() : sharedManager();
}

// Counts for logos created afterwards, since start() asks for the manager once, in the
// constructor. Null brings back the shared manager.
void VendorLogo::setNetworkManager(QNetworkAccessManager *manager) { g_injected = manager; }

void VendorLogo::clearMemoryCache() { memoryCache().clear(); }

bool VendorLogo::isSvg(const QString &address)
{
    // "logo.SVG?v=2" has the path "logo.SVG" and counts as SVG. Text that is not a strictly valid
    // URL is tested as a whole.
    const QUrl url(address, QUrl::StrictMode);
    const QString path = url.isValid() ? url.path() : address;
    return path.toLower().endsWith(QLatin1String(".svg"));
}

VendorLogo::VendorLogo(const QString &logoUrl, const QString &fallbackIcon, int size, QWidget *parent)
    : QWidget(parent), m_url(logoUrl), m_fallback(fallbackIcon), m_size(size)
{
    setFixedSize(size, size);
    setProperty("skeletonBone", true);
    start();
}

VendorLogo::~VendorLogo()
{
    // abort() emits finished at once, so the connection must go first or finish() would run on a
    // half-destroyed widget.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    delete m_image;
}

void VendorLogo::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    update();
    emit stateChanged(s);
}

// The address, not the content, picks the decoder. On false the picture held before is unchanged.
bool VendorLogo::takeData(const QByteArray &data)
{
    if (isSvg(m_url)) {
        // This renderer only checks the bytes. paintEvent() parses them again and draws the
        // vectors at the size needed.
        QSvgRenderer renderer(data);
        if (!renderer.isValid())
            return false;
        m_svg = data;
        return true;
    }
    QImage image;
    if (!image.loadFromData(data) || image.isNull())
        return false;
    delete m_image;
    m_image = new QImage(std::move(image));
    return true;
}

void VendorLogo::start()
{
    if (m_url.trimmed().isEmpty())
        return;
    if (QByteArray *cached = memoryCache().object(m_url)) {
        if (takeData(*cached)) {
            // Set directly rather than through setState(): the constructor is still running, so
            // nobody can be connected yet. Creators must read state() for a logo that came from
            // memory.
            m_state = State::Loaded;
            return;
        }
    }
    const QUrl url(m_url);
    // An address without a scheme, such as "logos/a.png", fails here without a request.
    if (!url.isValid() || url.scheme().isEmpty()) {
        m_state = State::Failed;
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(15000);
    m_state = State::Loading;
    m_reply = networkManager()->get(request);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void VendorLogo::finish(QNetworkReply *reply)
{
    reply->deleteLater();
    try {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The status is 0 when the reply carries no HTTP status; then error() alone decides.
        if (reply->error() != QNetworkReply::NoError || (status != 0 && (status < 200 || status >= 300))) {
            AppLogger::debug(QStringLiteral("Vendor logo %1 failed: %2").arg(m_url, reply->errorString()));
            setState(State::Failed);
            return;
        }
        const QByteArray data = reply->readAll();
        if (!takeData(data)) {
            AppLogger::debug(QStringLiteral("Vendor logo %1 could not be decoded").arg(m_url));
            setState(State::Failed);
            return;
        }
        // Stored only after decoding succeeded, so broken bytes are fetched anew by the next
        // widget. The cache owns the new array.
        memoryCache().insert(m_url, new QByteArray(data));
        setState(State::Loaded);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Vendor logo %1 failed: %2").arg(m_url, QString::fromUtf8(e.what())));
        setState(State::Failed);
    }
}

void VendorLogo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect());
    if (!Skeletonizer::isActiveFor(this)) {
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        p.fillPath(path, Qt::white);
    }
    const QRectF inner = box.adjusted(3, 3, -3, -3);
    if (m_state == State::Loaded) {
        QSizeF natural;
        if (!m_svg.isEmpty()) {
            QSvgRenderer renderer(m_svg);
            natural = renderer.defaultSize();
            // An SVG without a usable size of its own fills the inner box.
            if (natural.isEmpty())
                natural = inner.size();
            QSizeF fit = natural.scaled(inner.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(0, 0), fit);
            target.moveCenter(inner.center());
            renderer.render(&p, target);
            return;
        }
        if (m_image) {
            // In a 40 pixel widget the inner box is 34 x 34, so a 200 x 100 bitmap is drawn 34 x
            // 17 and centred.
            QSizeF fit = QSizeF(m_image->size()).scaled(inner.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(0, 0), fit);
            target.moveCenter(inner.center());
            p.drawImage(target, *m_image);
            return;
        }
    }
    // Reached in every state but Loaded. A size of 40 gives a 24 pixel icon.
    const int iconSize = qRound(m_size * 0.6);
    const QPixmap icon = materialPixmap(m_fallback, QColor(0x42, 0x47, 0x4D), iconSize, devicePixelRatioF());
    QRectF target(QPointF(0, 0), QSizeF(iconSize, iconSize));
    target.moveCenter(box.center());
    p.drawPixmap(target.toRect(), icon);
}

} // namespace ondrel
