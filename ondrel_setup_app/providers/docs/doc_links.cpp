/*
 * Vets links found in manuals and passes the acceptable ones to a replaceable opener. Asking for a
 * link's target and opening it run through the same check, so both agree on what is allowed. The
 * rest tells whether a vendor lacks a manual in the app and builds the website search address that
 * takes its place.
 */
#include "ondrel_setup_app/providers/docs/doc_links.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_settings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>

namespace ondrel {

namespace {

DocLinkOpener &opener()
{
    static DocLinkOpener current = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return current;
}

bool allowedScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // A mailto address has no host; its recipient sits in the path, so a bare "mailto:" fails
    // here.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

enum class LinkCheck { Ok, Invalid, Refused };

LinkCheck check(const QString &link, const QString &baseUrl, QUrl &out)
{
    const QString text = link.trimmed();
    if (text.isEmpty())
        return LinkCheck::Invalid;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return LinkCheck::Invalid;
    QUrl target = url;
    if (url.isRelative()) {
        const QUrl base(baseUrl, QUrl::StrictMode);
        // A relative base could not supply the missing scheme and host.
        if (baseUrl.isEmpty() || !base.isValid() || base.isRelative())
            return LinkCheck::Refused;
        // The reference replaces the last path segment: "b.html" against ".../docs/a.html" gives
        // ".../docs/b.html".
        target = base.resolved(url);
    }
    // Tested after resolving, because a relative link takes its scheme from the base: a file base
    // gives a file target, which is refused.
    if (!allowedScheme(target))
        return LinkCheck::Refused;
    out = target;
    return LinkCheck::Ok;
}

} // namespace

DocLinkOpener setDocLinkOpener(DocLinkOpener next)
{
    DocLinkOpener previous = std::move(opener());
    opener() = std::move(next);
    return previous;
}

QUrl docLinkTarget(const QString &link, const QString &baseUrl)
{
    QUrl out;
    return check(link, baseUrl, out) == LinkCheck::Ok ? out : QUrl();
}

void openDocLink(const QString &link, const QString &baseUrl)
{
    QUrl target;
    switch (check(link, baseUrl, target)) {
    case LinkCheck::Invalid:
        AppLogger::warn(QStringLiteral("Doc link is not a valid URI: ") + link);
        return;
    case LinkCheck::Refused:
        AppLogger::warn(QStringLiteral("Doc link refused: ") + link);
        return;
    case LinkCheck::Ok: break;
    }
    // The opening happens later, outside the caller's event handler.
    QTimer::singleShot(0, QCoreApplication::instance(), [target, link] {
        bool opened = false;
        try {
            // Looked up when the queued call runs, so an opener installed meanwhile is used. The
            // copy stays intact if the opener is replaced during the call.
            const DocLinkOpener open = opener();
            // An empty opener counts as nothing opened; calling it would throw.
            opened = open && open(target);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Opening doc link failed: ") + link + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            return;
        }
        if (!opened)
            AppLogger::warn(QStringLiteral("No app available to open doc link: ") + link);
    });
}

bool vendorNeedsExternalDocs(const Vendor &vendor)
{
    if (vendor.name.trimmed().toLower() == QLatin1String("ondrel"))
        return false;
    return !vendor.manual || vendor.manual->isEmpty();
}

QUrl ondrelDownloadsSearch(const QString &vendorName, const QString &websiteUrl)
{
    const QUrl site(websiteUrl.isEmpty() ? QString::fromUtf8(settings::websiteUrl) : websiteUrl);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(site.host());
    // QUrl reports -1 when the address names no port.
    if (site.port() > 0)
        url.setPort(site.port());
    url.setPath(QStringLiteral("/de/info/downloads/"));
    // Form encoding: blanks as "+", everything but unreserved characters escaped.
    QByteArray search = QUrl::toPercentEncoding(vendorName, QByteArray(" "));
    // A plus sign in the name is already "%2B" here, so the two stay distinct: "A + B" becomes
    // "A+%2B+B".
    search.replace(' ', '+');
    url.setQuery(QStringLiteral("docart=&product=&search=") + QString::fromLatin1(search), QUrl::StrictMode);
    return url;
}

} // namespace ondrel
