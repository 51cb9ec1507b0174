#pragma once
// The router: a stack of pages inside the shell's navigator.
//
//   Router router(hooks);                       // one per window, first location "/"
//   router.go(SettingsRoute{});                 // the stack becomes just this page
//   router.goLocation("/settings");             // the same by plain path
//   router.pushReplacement(DeviceRoute{device});   // replaces the top page
//   co_await router.push(SetupRoute{});         // completes when the page closed
//   std::optional<DevDevice> d = co_await router.push(NewProvisionRoute{device});
//   router.pop(device);                         // closes the top page with a result
//   co_await router.pushPage(page);               // a page outside the route table
//
// A route that returns a value names its type (`using Result = DevDevice;`); push() of
// such a route hands back that value when the page was closed with pop(value), and
// nullopt when it was closed any other way (pop() without value or with a value of
// another type, go, push-replacement). push() of any other route hands back nothing.
// The returned task may be discarded when the result is not needed.
//
// Pages are built by the builder registered per route (setPageBuilder); a route without
// one shows a plain page naming it. A builder that throws yields an error page that
// shows the failure (e.g. "Invalid device data in route" for a device route without
// a device).
#include "ondrel_setup_app/components/routing/routes.h"
#include "ondrel_setup_app/components/routing/shell_hooks.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace ondrel {

class Router;

/// A page that decides itself whether a back action or a go() may close it (e.g. after
/// asking the user). interceptLeave() answers true when the page took the decision
/// over; it calls `leave` later to let the navigation go on. Router::pop() is never
/// intercepted: it is how a page closes itself.
class LeaveGuardedPage {
public:
    virtual ~LeaveGuardedPage() = default;
    virtual bool interceptLeave(std::function<void()> leave) = 0;
};

/// Builds the page of one route. The page is owned by the router's navigator.
using PageBuilder = std::function<QWidget *(const Route &route, Router &router)>;

class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(ShellHooks hooks = ShellHooks::defaults(), QObject *parent = nullptr);
    ~Router() override;

    /// What the frame and the pages open outside themselves.
    const ShellHooks &hooks() const { return m_hooks; }

    /// Replaces the whole stack; a guarded page on it may hold the navigation back.
    void go(const Route &route);
    /// go() to a location; false (and nothing happens) when it matches no route.
    bool goLocation(const QString &location);

    /// Pushes a route that returns a value: completes with it (see above).
    template <class R>
        requires requires { typename R::Result; }
    QCoro::Task<std::optional<typename R::Result>> push(R route)
    {
        const std::any value = co_await pushRoute(Route(std::move(route)));
        if (const auto *result = std::any_cast<typename R::Result>(&value))
            co_return *result;
        co_return std::nullopt;
    }
    /// Pushes any other route: completes when its page was closed.
    template <class R>
        requires(!requires { typename R::Result; } && std::is_convertible_v<R, Route>)
    QCoro::Task<> push(R route)
    {
        co_await pushRoute(Route(std::move(route)));
    }

    /// Pushes a page that is not in the route table (it keeps the location of the page
    /// it was opened from); completes when it was closed. The router owns the page.
    QCoro::Task<> pushPage(QWidget *page);

    void pushReplacement(const Route &route);
    /// Closes the top page with `result`; the last page is never closed.
    void pop(std::any result = {});
    bool canPop() const { return m_stack.size() > 1; }
    /// The back action (back control, Alt+Left, the mouse's back button): closes the top
    /// page when there is one below it. False when there was nothing to go back to.
    bool back();

    /// Current location with its query, e.g. "/manual-setup?sn=123".
    QString location() const;
    /// Current location without its query.
    QString path() const;
    const Route &currentRoute() const;
    QList<Route> stack() const;

    void setPageBuilder(RouteId id, PageBuilder builder);
    bool hasPageBuilder(RouteId id) const;

    /// The widget that shows the pages; pages of the stack are built when it is set.
    void setNavigator(QStackedWidget *navigator);
    QStackedWidget *navigator() const { return m_navigator; }
    /// The page on top (nullptr before a navigator is set).
    QWidget *currentPage() const;
    /// Whether the router has closed `page` (popped, replaced, or dropped by go). A
    /// closed page is deleted only later, from the event loop: a flow of that page that
    /// resumes meanwhile (e.g. after awaiting a page it pushed) checks this and stops
    /// instead of navigating over whatever the user opened since.
    static bool isClosed(const QWidget *page);

    /// A default page: title and path of the route (used for routes without builder).
    static QWidget *buildPlaceholderPage(const Route &route, const QString &title);
    /// The error page of a failing builder.
    static QWidget *buildErrorPage(const Route &route, const QString &message);

signals:
    void locationChanged(const QString &location);

private:
    struct Completion {
        bool done = false;
        std::any value;
        std::coroutine_handle<> waiter;
    };
    struct Entry {
        Route route;
        QPointer<QWidget> page;
        std::shared_ptr<Completion> completion;
    };
    struct ResultAwaiter {
        std::shared_ptr<Completion> c;
        bool await_ready() const noexcept { return c->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { c->waiter = h; }
        std::any await_resume() { return std::move(c->value); }
    };

    QCoro::Task<std::any> pushRoute(Route route);
    QWidget *build(const Route &route);
    void attachPage(Entry &entry);
    void closeEntry(Entry &entry, std::any result);
    void changed();
    void replaceStack(const Route &route);

    ShellHooks m_hooks;
    QList<Entry> m_stack;
    /// Completions of closed pages whose waiters are resumed in the next turn.
    QList<std::shared_ptr<Completion>> m_resuming;
    QHash<int, PageBuilder> m_builders;
    QPointer<QStackedWidget> m_navigator;
};

} // namespace ondrel
