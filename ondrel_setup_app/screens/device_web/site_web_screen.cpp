/*
 * Shows pages of the website in a web view inside the app's frame and swaps the view for a message
 * with a retry when a load fails. The constructor gathers the allowed hosts, builds the widgets
 * and a page that judges navigation by those hosts, then starts the first load. The engine's
 * reports drive the rest: the start of a load arms a time limit, and the first progress above zero
 * or the end of the load cancels it. A real failure, the time limit or a lost page process ends in
 * the message. Retry goes back through the same load path, which hides the message before the
 * engine is asked again.
 */
#include "ondrel_setup_app/screens/device_web/site_web_screen.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"
#include "ondrel_setup_app/screens/device_web/device_web_screen.h"
#include "ondrel_setup_app/screens/device_web/web_view_parts.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace ondrel {

namespace {

/// The page of the site view: judges navigations and new windows by the site's rules
/// (see decideSiteNavigation) for each of the site's hosts.
class SiteWebPage : public AppWebPage {
public:
    SiteWebPage(QWebEngineProfile *profile, QStringList hosts, std::function<void(const QUrl &)> openExternal,
                TimerSource &timers, QWidget *view)
        : AppWebPage(profile, std::move(openExternal), timers, view), m_hosts(std::move(hosts))
    {
    }

protected:
    // Takes the most permissive verdict over the hosts. When the first host yields openExternally
    // and the second allow, the result is allow; with no hosts at all everything is refused.
    NavigationDecision decide(const QUrl &url, bool isMainFrame) const override
    {
        NavigationDecision best = NavigationDecision::refuse;
        for (const QString &host : m_hosts) {
            const NavigationDecision d = decideSiteNavigation(url, host, isMainFrame);
            if (d == NavigationDecision::allow)
                return d;
            // Only provisional, since a later host in the list may still allow the address.
            if (d == NavigationDecision::openExternally)
                best = d;
        }
        return best;
    }

private:
    const QStringList m_hosts;
};

/// The engine's code of a load that was stopped or replaced by another (not a failure).
constexpr int kAborted = -3;

} // namespace

// The deleter defers the profile's destruction to the event loop instead of running it where the
// last reference is dropped.
const Provider<std::shared_ptr<QWebEngineProfile>> siteWebProfileProvider{
    QStringLiteral("siteWebProfileProvider"), Lifetime::KeepAlive, [](Ref &) {
        prepareWebEngineForProcess();
        // Off the record: nothing of the site is kept once the app ends.
        return std::shared_ptr<QWebEngineProfile>(new QWebEngineProfile,
                                                  [](QWebEngineProfile *p) { p->deleteLater(); });
    }};

SiteWebScreen::SiteWebScreen(ProviderContainer &container, Router &router, QUrl url, const QString &title,
                             QWidget *parent)
    : PageScaffold(title, new QWidget, parent), m_router(router), m_timers(container.timers()),
      m_initialUrl(std::move(url))
{
    setObjectName(QStringLiteral("SiteWebScreen"));
    setPageCrumb(this, title);
    // An empty host is skipped, and two hosts that differ only in case give one entry. The list
    // must be complete before the page is made below, because the page keeps its own copy.
    for (const QString &host : {m_router.hooks().websiteUrl.host(), m_initialUrl.host()}) {
        if (!host.isEmpty() && !m_hosts.contains(host, Qt::CaseInsensitive))
            m_hosts.append(host);
    }
    appBar()->setLeading(QStringLiteral("arrow_back"), [this] { m_router.back(); });

    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_progressBar = makeWebLoadProgress(body(), title);
    column->addWidget(m_progressBar);

    prepareWebEngineForProcess();
    m_profile = container.read(siteWebProfileProvider);
    m_view = new QWebEngineView(body());
    m_view->setObjectName(QStringLiteral("SiteWebView"));
    keepPageFocus(m_view);
    coverUntilDrawn(m_view);
    m_view->setAccessibleName(title);
    column->addWidget(m_view, 1);
    // Must exist before the first load, since load() and setProgress() both use the message
    // widget. It shares the view's place in the column: one of the two is hidden while the other
    // shows.
    buildFailureView(body());
    column->addWidget(m_failure, 1);

    m_page = new SiteWebPage(m_profile.get(), m_hosts, m_router.hooks().openExternal, container.timers(), m_view);
    // A failed load shows the message, never the engine's own (white) error page first.
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(m_page, &QWebEnginePage::loadProgress, this, [this](int percent) { setProgress(percent); });
    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo &info) { loadingChanged(info); });
    // The time limit is cancelled first, or it could fire later and replace this message with its
    // own. The empty reason hides the detail line.
    whenPageProcessLost(m_page, this, [this] {
        m_bound.cancel();
        showFailure(m_page->url(), QString());
    });
    m_view->setPage(m_page);
    load(m_initialUrl);
}

// Members are destroyed before the base class deletes its child widgets, so without an explicit
// delete the profile reference would go first.
SiteWebScreen::~SiteWebScreen()
{
    // The view and its page go before the profile is let go.
    delete m_view;
}

QWebEnginePage *SiteWebScreen::page() const { return m_page; }

void SiteWebScreen::buildFailureView(QWidget *parent)
{
    const Translations &t = texts();
    const WebFailureView v = makeWebFailureView(parent, t.landingpage.websiteFailed(), t.landingpage.websiteRetry());
    v.icon->setPixmap(materialPixmap(QStringLiteral("cloud_off"), currentTheme().colorScheme.outline, 56,
                                     devicePixelRatioF()));
    v.reason->setText(t.landingpage.websiteFailedDetail());
    m_failure = v.widget;
    m_failureReason = v.reason;
    m_retry = v.retry;
    connect(m_retry, &QPushButton::clicked, this, [this] { retry(); });
}

void SiteWebScreen::loadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_loading = info.url();
        setProgress(0);
        m_bound = m_timers.singleShot(kLoadBound, [this] {
            const QUrl url = m_loading;
            AppLogger::warn(QStringLiteral("Web view could not open %1: no answer within %2 s")
                                .arg(url.toDisplayString(QUrl::RemoveQuery))
                                .arg(kLoadBound.count()));
            // If the engine reports this stop as a failed load with kAborted, loadingChanged()
            // ignores it and the message set below stays.
            if (m_page)
                m_page->triggerAction(QWebEnginePage::Stop);
            showFailure(url, texts().landingpage.websiteFailedDetail());
        });
        return;
    }
    m_bound.cancel();
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == kAborted ||
        info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return; // a page of the site's own, its error pages included, is shown as it is
    AppLogger::warn(QStringLiteral("Web view could not open %1: %2")
                        .arg(info.url().toDisplayString(QUrl::RemoveQuery), info.errorString()));
    // A certificate that is not trusted is no matter of the connection.
    const Translations &t = texts();
    showFailure(info.url(),
                info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain
                    ? t.landingpage.websiteCertificateFailed()
                    : t.landingpage.websiteFailedDetail());
}

// Remembers the address for retry() and emits the signal last, so that receivers find the message
// already in place.
void SiteWebScreen::showFailure(const QUrl &url, const QString &reason)
{
    m_failedUrl = url;
    m_failureReason->setText(reason);
    m_failureReason->setVisible(!reason.isEmpty());
    m_progressBar->hide();
    m_view->hide();
    m_failure->show();
    // True only while the whole screen is shown, so a failure on a hidden screen does not ask for
    // the focus.
    if (m_retry->isVisible())
        m_retry->setFocus(Qt::OtherFocusReason);
    emit failed();
}

void SiteWebScreen::setProgress(int percent)
{
    // The site's first answer ends the wait for it.
    if (percent > 0)
        m_bound.cancel();
    showWebLoadProgress(m_progressBar, percent);
    // Progress arriving after a failure must not bring the bar back: 40 percent shows it while the
    // message is hidden, but not over the message. The test is isHidden() because it does not
    // depend on whether the screen itself is shown yet.
    m_progressBar->setVisible(percent < 100 && m_failure->isHidden());
}

void SiteWebScreen::retry()
{
    // The failed address may be empty, for instance when the process was lost before the page had
    // one; the first address is used then.
    load(m_failedUrl.isValid() ? m_failedUrl : m_initialUrl);
}

void SiteWebScreen::load(const QUrl &url)
{
    // Read before the message is hidden, because hiding a widget takes the focus away from it.
    const bool focused = m_failure->isVisible() && m_failure->isAncestorOf(focusWidget());
    m_failure->hide();
    m_view->show();
    if (focused)
        m_view->setFocus(Qt::OtherFocusReason);
    // Comes after the message is hidden, otherwise the bar would stay hidden. Zero also leaves the
    // time limit alone, which is armed only once the engine reports the start.
    setProgress(0);
    AppLogger::info(QStringLiteral("Web view opens %1").arg(url.toDisplayString(QUrl::RemoveQuery)));
    if (m_page)
        m_page->setUrl(url);
}

} // namespace ondrel
