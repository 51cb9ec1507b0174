#pragma once
// A page of the maker's public website (its documentation, its list of compatible
// vendors) inside the application, on the web engine of the device pages.
//
//   co_await router.pushPage(new SiteWebScreen(container, router, url, title));
//
// The page has the app's frame: the title in the app bar, a back action, and its own
// crumb after the trail of the page it was opened from. A thin bar shows the progress
// of a load (moving from its start, before the site answers); when the site cannot be
// reached, gives no answer within kLoadBound or presents a certificate that is not
// trusted, the view makes way for a message that says which, with a retry that loads
// the failed address again.
//
// The site is not a device: its pages live in a profile of their own, off the record,
// with none of the device pages' scripts, keys or certificate exceptions (a certificate
// problem is refused). Top-level navigation stays on the host of the website (the
// router's ShellHooks::websiteUrl, and the host of the first address); a link to
// another host (also one the site redirects there) opens in the external browser, and
// an e-mail address or telephone number in the system's handler, only as the answer to
// an action of the user on the view (see web_view_parts.h). A page asking for a new
// window is judged the same way.
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/state/timer_source.h"

#include <QPointer>
#include <QUrl>
#include <chrono>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace ondrel {

class Router;

/// Keep-alive: the off-the-record profile of the website's pages.
extern const Provider<std::shared_ptr<QWebEngineProfile>> siteWebProfileProvider;

class SiteWebScreen : public PageScaffold {
    Q_OBJECT
public:
    SiteWebScreen(ProviderContainer &container, Router &router, QUrl url, const QString &title,
                  QWidget *parent = nullptr);
    ~SiteWebScreen() override;

    /// How long a load of the site may go without an answer before it is ended with the
    /// message (on the container's timers).
    static constexpr std::chrono::seconds kLoadBound{30};

    QUrl initialUrl() const { return m_initialUrl; }
    /// The hosts whose pages open in the view.
    QStringList hosts() const { return m_hosts; }
    QWebEngineView *view() const { return m_view; }
    QWebEnginePage *page() const;
    QProgressBar *progressBar() const { return m_progressBar; }
    /// The message shown in place of the view when the site cannot be reached.
    QWidget *failureView() const { return m_failure; }
    QPushButton *retryButton() const { return m_retry; }
    /// Loads the address that failed again (the message's retry).
    void retry();

signals:
    /// A load of the top frame failed: the message is shown.
    void failed();

private:
    void buildFailureView(QWidget *parent);
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void setProgress(int percent);
    void load(const QUrl &url);
    void showFailure(const QUrl &url, const QString &reason);

    Router &m_router;
    TimerSource &m_timers;
    /// Ends the load under way when the site gives no answer in time.
    TimerHandle m_bound;
    QUrl m_loading;
    const QUrl m_initialUrl;
    QStringList m_hosts;
    QUrl m_failedUrl;
    QProgressBar *m_progressBar = nullptr;
    QWebEngineView *m_view = nullptr;
    QPointer<QWebEnginePage> m_page;
    QWidget *m_failure = nullptr;
    QLabel *m_failureReason = nullptr;
    QPushButton *m_retry = nullptr;
    std::shared_ptr<QWebEngineProfile> m_profile;
};

} // namespace ondrel
