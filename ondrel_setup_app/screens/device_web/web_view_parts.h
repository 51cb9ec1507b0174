#pragma once
// What the app's web views (a device's pages, the maker's website) share: their page
// (AppWebPage: navigations judged by the page's own rules, one external open per
// action of the user, new windows through a stand-in, refusals logged once), the watch
// for the user's own actions on a view, the gate that lets a page answer such an
// action with one external open, the stand-in page given to a page that asks for a
// new window, the key under which a refused address is logged, and the hand-over of the
// keyboard focus from a view to its page.
//
//   class MyPage : public AppWebPage {
//       NavigationDecision decide(const QUrl &url, bool isMainFrame) const override;
//   };
//   view->setPage(new MyPage(profile, openExternal, timers, view));
#include "ondrel_core/state/timer_source.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"

#include <QObject>
#include <QSet>
#include <QUrl>
#include <QWebEnginePage>
#include <chrono>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QWebEngineNewWindowRequest;
class QWebEngineView;
class QWidget;

namespace ondrel {

/// Tells when the user acts on a view (a press of a mouse button or key, a touch), on
/// the view or the widget the engine draws into, for as long as `owner` lives.
class UserActionWatch : public QObject {
public:
    UserActionWatch(QWidget *view, QObject *owner, std::function<void()> acted);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *object);
    std::function<void()> m_acted;
};

/// Makes sure the page of `view` has the keyboard focus whenever the view takes it, as a
/// browser's page has: the page then shows where its focus is (its focus ring), Tab
/// from the frame starts at its first element and Shift+Tab at its last. The engine
/// draws into a widget of its own, which passes the focus on to the page's item in the
/// widget's scene; where the scene no longer has that item as its focused one (seen in
/// the app's window under X), the focus stays at the scene's root: the keys still reach
/// the page, which moves through its links, but counts itself unfocused and shows no
/// ring, so Enter would follow a link the user cannot see. Then the item gets the focus
/// here, for the same reason the widget got it. Lives as long as `view`.
void keepPageFocus(QWebEngineView *view);

/// Covers `view` in the app's background until the page has drawn: until the document in
/// it has painted (its first paint presented, as the page tells in the app's own script
/// world) and the widget the engine draws into has drawn a frame since. Before its first
/// frame that widget shows nothing defined (black in a window just made, or what the
/// window showed there before, such as the previous page), for as long as the engine
/// takes to start, which on a busy computer is a good part of a second; after it, its
/// clear colour until the engine's first frame of the page arrives, and the engine sets
/// that colour to the page's own background as soon as it knows it (white for a white
/// page, before its content). It goes with a frame that the engine's widget showing the
/// page draws after the page has drawn. It lies over every widget added to the view from the
/// moment the widget is added (the engine shows its widget as soon as it has made it). A
/// question the page leaves unanswered (its process ended, its document taken down) is asked
/// anew of its next process or document, so a page shown again by Try again is uncovered as
/// well. The cover lets the mouse through and takes no focus. Lives as long as `view`, at most.
void coverUntilDrawn(QWebEngineView *view);

/// The view of a page that could not be loaded, centred: an icon, the heading, a reason
/// (hidden while empty) and a Retry button, all in the user's language; what the engine
/// or the network said goes to the log only. Hidden until shown.
struct WebFailureView {
    QWidget *widget = nullptr;
    QLabel *icon = nullptr;
    QLabel *reason = nullptr;
    QPushButton *retry = nullptr;
};
WebFailureView makeWebFailureView(QWidget *parent, const QString &heading, const QString &retryText);

/// Calls `lost` whenever the process that draws `page` ends other than normally (it
/// crashed, was killed, ran out of memory): the view then shows no page until it is
/// loaded again, so its screen shows its failure view in its place. How it ended is
/// logged. As long as `context` lives.
void whenPageProcessLost(QWebEnginePage *page, QObject *context, std::function<void()> lost);

/// The bar over a web view that shows the progress of a load (empty until one starts).
/// Hidden, it keeps its place, so the view does not change size when a load ends.
QProgressBar *makeWebLoadProgress(QWidget *parent, const QString &accessibleName);
/// Shows `percent` of a load on `bar`: busy (moving) from the start of a load (0) until
/// its first progress arrives, then the share loaded.
void showWebLoadProgress(QProgressBar *bar, int percent);

/// An action of the user may be answered by one external open, for a short while (as
/// long as browsers let a page answer a click with a new window) and only until the
/// top frame asks for its next page (forget()).
class UserActionGate {
public:
    explicit UserActionGate(TimerSource &timers) : m_timers(timers) {}
    UserActionGate(const UserActionGate &) = delete;
    UserActionGate &operator=(const UserActionGate &) = delete;

    void acted();
    void forget();
    /// Whether the user acted a moment ago and the action is not answered or forgotten yet.
    bool pending() const { return m_acted; }
    /// True (and the action used up) when the user acted on the view a moment ago,
    /// since the last open and the last page asked for; else logs (once per reason) why `url`
    /// opens nothing.
    bool take(const QUrl &url);
    /// Logs once per reason that a page asked for `url` (empty: a new window) without
    /// an action of the user, or after its one open had answered the action.
    void logUnasked(const QUrl &url);

    static constexpr std::chrono::seconds kLifespan{5};

private:
    TimerSource &m_timers;
    TimerHandle m_lapse;
    bool m_acted = false;
    bool m_answered = false; // the last action was answered by an open
    bool m_loggedUnasked = false;
    bool m_loggedAnswered = false;
};

/// What a view gives a page that asks for a new window (a link with target=_blank,
/// window.open): a hidden page that loads nothing. The first address it is sent to is
/// handed to `judge` before any request is made, and the page is let go. (Content its
/// opener writes into it is held to the profile's rules like the opener.)
class NewWindowStandIn : public QWebEnginePage {
public:
    NewWindowStandIn(QWebEngineProfile *profile, std::function<void(const QUrl &)> judge, QObject *parent);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    std::function<void(const QUrl &)> m_judge;
    bool m_judged = false;
};

/// The page of an app web view. Each navigation is judged by the page's own rules
/// (decide): allowed, refused (logged once by scheme and host), or opened in the
/// system's handler (the browser, the mail program) through `openExternal` -- for the
/// top frame only and only as the answer to an action of the user on `view`: once
/// within a moment of the action and before the next load starts (UserActionGate), or
/// once for the load that the action started, when the site sends it to another host
/// (a redirect) or it is an address of the system's (mailto:, tel:). A page asking for
/// a new window gets none: with an action of the user behind it, a stand-in whose first
/// address is judged like a link of the top frame before anything is loaded (the
/// page's own addresses open in this page); without one, nothing. Where the engine has
/// nothing of the page to show (before its first frame, between a load and the new
/// document's first frame), its area is drawn in the app's own background, never white
/// before the content or a message; a document without a background of its own is
/// given a white one (whiteByDefaultScript), drawn with its content, as in a browser.
class AppWebPage : public QWebEnginePage {
public:
    AppWebPage(QWebEngineProfile *profile, std::function<void(const QUrl &)> openExternal, TimerSource &timers,
               QWidget *view);

protected:
    /// The page's own rules for `url`; a decision to open externally is taken only for
    /// the top frame (a frame's is refused without a word).
    virtual NavigationDecision decide(const QUrl &url, bool isMainFrame) const = 0;

    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    // Each window is judged with the action of the user behind it (see openWindow).
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

    /// Logs once per page (and only so many addresses) that `url` was refused:
    /// "Web view refused <what> <scheme://host>".
    void logRefused(const QUrl &url, const QString &what = QStringLiteral("to open"));

private:
    /// What the view shows: its entry in the history, how many there are, and its address.
    struct ShownPage {
        int index = -1;
        int count = 0;
        QUrl url;
        bool operator==(const ShownPage &) const = default;
    };

    /// Allowed, or opened outside the app (answering the user, or logged) or refused.
    bool judge(const QUrl &url, bool isMainFrame, bool redirected);
    bool answersTheUser(const QUrl &url, bool redirected);
    ShownPage shownPage();
    /// Whether the page of the load under way is shown (it has left the server's redirects).
    bool loadShowsItsPage();
    void openWindow(QWebEngineNewWindowRequest &request);
    void openExternally(const QUrl &url);

    static constexpr qsizetype kLoggedRefusedMax = 32;
    std::function<void(const QUrl &)> m_openExternal;
    UserActionGate m_gate;
    /// The top frame's latest load (its address after its server's redirects so far), what
    /// the view showed when it was asked for, and whether it answers the user's action (the
    /// action came before it): until its page is shown it may still be sent to another host
    /// by its server, which then opens outside the app, once.
    QUrl m_loadUnderWay;
    ShownPage m_pageBeforeLoad;
    bool m_loadAnswers = false;
    QSet<QString> m_loggedRefused;
};

/// Script of a page's documents, run once a document is parsed, in a world of its own:
/// a document with no background of its own (neither its root nor its body has one)
/// gets a white one, by a rule that any rule of the page's own for its root overrides.
QString whiteByDefaultScript();

/// The key under which a refused address is logged: its scheme and host, never its
/// path or query ("ftp://host", "javascript:").
QString refusedAddressKey(const QUrl &url);

} // namespace ondrel
