#include "ondrel_setup_app/screens/device_web/web_view_parts.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"

#include <QChildEvent>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWidget>
#include <algorithm>

namespace ondrel {

UserActionWatch::UserActionWatch(QWidget *view, QObject *owner, std::function<void()> acted)
    : QObject(owner), m_acted(std::move(acted))
{
    watch(view);
    for (QObject *child : view->children())
        watch(child);
}

bool UserActionWatch::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        watch(static_cast<QChildEvent *>(event)->child());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        if (m_acted)
            m_acted();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void UserActionWatch::watch(QObject *object)
{
    if (object && object->isWidgetType())
        object->installEventFilter(this);
}

void UserActionGate::acted()
{
    m_acted = true;
    m_answered = false;
    m_lapse = m_timers.singleShot(kLifespan, [this] { m_acted = false; });
}

void UserActionGate::forget()
{
    m_acted = false;
    m_lapse.cancel();
}

bool UserActionGate::take(const QUrl &url)
{
    if (!m_acted) {
        logUnasked(url);
        return false;
    }
    forget();
    m_answered = true;
    return true;
}

void UserActionGate::logUnasked(const QUrl &url)
{
    const QString what = url.isEmpty() ? QStringLiteral("a new window") : refusedAddressKey(url);
    if (m_answered) {
        if (m_loggedAnswered)
            return;
        m_loggedAnswered = true;
        AppLogger::warn(QStringLiteral("Web view opened nothing for %1: the user's action was answered already, "
                                       "by one open (logged once)")
                            .arg(what));
        return;
    }
    if (m_loggedUnasked)
        return;
    m_loggedUnasked = true;
    AppLogger::warn(
        QStringLiteral("Web view opened nothing for %1: the page asked without an action of the user (logged once)")
            .arg(what));
}

NewWindowStandIn::NewWindowStandIn(QWebEngineProfile *profile, std::function<void(const QUrl &)> judge,
                                   QObject *parent)
    : QWebEnginePage(profile, parent), m_judge(std::move(judge))
{
    connect(this, &QWebEnginePage::windowCloseRequested, this, &QObject::deleteLater);
}

bool NewWindowStandIn::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    if (url.isEmpty() || url.toString() == QLatin1String("about:blank"))
        return true; // nothing is fetched
    if (isMainFrame && !m_judged) {
        m_judged = true;
        if (m_judge)
            m_judge(url);
        deleteLater();
    }
    return false;
}

QString whiteByDefaultScript()
{
    // Only where neither the root nor the body has a background (a colour or an image):
    // either one's is the page's. The rule weighs nothing, so any rule of the page's own
    // for its root comes first.
    return QStringLiteral("(function () {\n"
                          "  function bare(element) {\n"
                          "    if (!element) return true;\n"
                          "    var style = getComputedStyle(element);\n"
                          "    var colour = style.backgroundColor;\n"
                          "    return (colour === 'transparent' || colour === 'rgba(0, 0, 0, 0)') &&\n"
                          "           style.backgroundImage === 'none';\n"
                          "  }\n"
                          "  var root = document.documentElement;\n"
                          "  if (!root || !bare(root) || !bare(document.body)) return;\n"
                          "  var rule = document.createElement('style');\n"
                          "  rule.textContent = ':where(html) { background-color: #fff; }';\n"
                          "  (document.head || root).appendChild(rule);\n"
                          "})();\n");
}

AppWebPage::AppWebPage(QWebEngineProfile *profile, std::function<void(const QUrl &)> openExternal,
                       TimerSource &timers, QWidget *view)
    : QWebEnginePage(profile, view), m_openExternal(std::move(openExternal)), m_gate(timers)
{
    if (view)
        new UserActionWatch(view, this, [this] { m_gate.acted(); });
    // Addresses of schemes the engine does not know (mailto:, tel:) are judged here
    // like any other, also when the page asks for them on its own.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    // The engine shows the page's background colour wherever it has nothing of the page
    // to show: before the page's first frame and, after each load, until the new
    // document's first frame is in place (a tenth to a quarter of a second after a small
    // page has loaded). It stays the app's own; a page without a background of its own
    // gets a white one in its document instead, drawn with its content, as a browser
    // shows it.
    setBackgroundColor(currentTheme().colorScheme.surface);
    QWebEngineScript whiteByDefault;
    whiteByDefault.setName(QStringLiteral("ondrelWhiteByDefault"));
    whiteByDefault.setSourceCode(whiteByDefaultScript());
    whiteByDefault.setInjectionPoint(QWebEngineScript::DocumentReady);
    whiteByDefault.setWorldId(QWebEngineScript::ApplicationWorld);
    whiteByDefault.setRunsOnSubFrames(false);
    scripts().insert(whiteByDefault);
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) { openWindow(request); });
}

bool AppWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return judge(url, false, false);
    // The top frame's loads are followed here, as the engine asks for them, not by the
    // starts of loads the engine reports: it reports a start later, from the event loop, and
    // only when no load is running, so by then the new page's own script may already have
    // asked for its next address. Every address the top frame asks for is its next page's
    // load, but for a server's redirect of the load under way before its page is shown (the
    // engine also calls a redirect what a page still loading asks for on its own).
    const bool redirected = type == NavigationTypeRedirect && !m_loadUnderWay.isEmpty() && !loadShowsItsPage();
    const bool allowed = judge(url, true, redirected);
    if (allowed && redirected) {
        m_loadUnderWay = url;
    } else if (allowed) {
        // The next page's load: an action of the user before it is answered by it, or not at all.
        m_loadUnderWay = url;
        m_loadAnswers = m_gate.pending();
        m_gate.forget();
        m_pageBeforeLoad = shownPage();
    }
    return allowed;
}

bool AppWebPage::judge(const QUrl &url, bool isMainFrame, bool redirected)
{
    switch (decide(url, isMainFrame)) {
    case NavigationDecision::allow:
        return true;
    case NavigationDecision::openExternally:
        if (isMainFrame && m_openExternal && answersTheUser(url, redirected))
            openExternally(url);
        return false;
    case NavigationDecision::refuse:
        break;
    }
    logRefused(url);
    return false;
}

AppWebPage::ShownPage AppWebPage::shownPage()
{
    QWebEngineHistory *pages = history();
    const int index = pages->currentItemIndex();
    return {index, pages->count(), pages->itemAt(index).url()};
}

bool AppWebPage::loadShowsItsPage()
{
    // Once the load's page is shown, the view shows another entry of the history than when
    // the load was asked for, or the load's own address. (A load by going back in the
    // history, or a page that changes its entry meanwhile, counts as shown at once: its
    // server's redirects then open nothing.)
    const ShownPage now = shownPage();
    return now != m_pageBeforeLoad || now.url == m_loadUnderWay;
}

bool AppWebPage::answersTheUser(const QUrl &url, bool redirected)
{
    // The load the user's action started, sent on by its server before its page is shown:
    // answered once. An address of the system's is judged only once its load has started,
    // and a link's address on another host before: either within the action's moment.
    if (redirected && m_loadAnswers) {
        m_loadAnswers = false;
        return true;
    }
    return m_gate.take(url);
}

void AppWebPage::openExternally(const QUrl &url)
{
    AppLogger::info(QStringLiteral("Web view opens %1 outside the app").arg(refusedAddressKey(url)));
    try {
        m_openExternal(url);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Opening %1 failed: %2").arg(refusedAddressKey(url), describeFailure(e)));
    }
}

void AppWebPage::openWindow(QWebEngineNewWindowRequest &request)
{
    const QUrl url = request.requestedUrl();
    if (!request.isUserInitiated()) {
        m_gate.logUnasked(url);
        return;
    }
    if (!url.isEmpty() && url.toString() != QLatin1String("about:blank") &&
        decide(url, true) == NavigationDecision::refuse) {
        logRefused(url);
        return;
    }
    QPointer<AppWebPage> self(this);
    request.openIn(new NewWindowStandIn(
        profile(),
        [self](const QUrl &address) {
            // Judged as a link of the top frame; an address of the page's own is then loaded
            // here, which is the next page's load.
            if (self && self->judge(address, true, false))
                self->setUrl(address);
        },
        this));
}

void AppWebPage::logRefused(const QUrl &url, const QString &what)
{
    const QString key = refusedAddressKey(url);
    if (m_loggedRefused.contains(key) || m_loggedRefused.size() >= kLoggedRefusedMax)
        return;
    m_loggedRefused.insert(key);
    AppLogger::warn(QStringLiteral("Web view refused %1 %2").arg(what, key));
}

QString refusedAddressKey(const QUrl &url)
{
    // The engine hands a new window of a script address (javascript:) or of no address
    // over as this marker; the address itself is not told.
    if (url.toString() == QLatin1String("about:blank#blocked"))
        return QStringLiteral("javascript: (or an empty address)");
    const QString scheme = url.scheme().toLower().left(32);
    if (url.host().isEmpty())
        return scheme + QLatin1Char(':');
    return scheme + QStringLiteral("://") + url.host().toLower().left(255);
}

QProgressBar *makeWebLoadProgress(QWidget *parent, const QString &accessibleName)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("WebLoadProgress"));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    bar->setAccessibleName(accessibleName);
    // Hidden, it keeps its place: the view beneath keeps its size when a load ends. A view
    // that grew into the bar's place would show the engine's clear colour there (by then
    // the page's background, white for most pages) until the page is drawn anew at the
    // new size.
    QSizePolicy policy = bar->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(policy);
    return bar;
}

void showWebLoadProgress(QProgressBar *bar, int percent)
{
    if (percent <= 0) {
        bar->setRange(0, 0); // busy: the style moves it
        return;
    }
    bar->setRange(0, 100);
    bar->setValue(std::min(percent, 100));
}

WebFailureView makeWebFailureView(QWidget *parent, const QString &heading, const QString &retryText)
{
    WebFailureView v;
    v.widget = new QWidget(parent);
    v.widget->setObjectName(QStringLiteral("WebFailure"));
    v.widget->setAccessibleName(heading);
    auto *column = new QVBoxLayout(v.widget);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);
    v.icon = new QLabel(v.widget);
    v.icon->setObjectName(QStringLiteral("WebFailureIcon"));
    column->addWidget(v.icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *title = new QLabel(heading, v.widget);
    title->setObjectName(QStringLiteral("WebFailureHeading"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    setTextRole(title, TextRole::Title);
    column->addWidget(title);
    column->addSpacing(8);
    v.reason = new QLabel(v.widget);
    v.reason->setObjectName(QStringLiteral("WebFailureReason"));
    v.reason->setAlignment(Qt::AlignCenter);
    v.reason->setWordWrap(true);
    column->addWidget(v.reason);
    column->addSpacing(16);
    v.retry = new QPushButton(materialIcon(QStringLiteral("refresh"), currentTheme().colorScheme.onPrimary, 18),
                              retryText, v.widget);
    v.retry->setObjectName(QStringLiteral("WebRetry"));
    v.retry->setAccessibleName(retryText);
    setButtonVariant(v.retry, ButtonVariant::Filled);
    column->addWidget(v.retry, 0, Qt::AlignHCenter);
    column->addStretch(2);
    v.widget->hide();
    return v;
}

} // namespace ondrel
