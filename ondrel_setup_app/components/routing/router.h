#pragma once
// The router: a stack of pages inside the shell's navigator.
//
//   Router &r = appRouter();                    // process-wide, first location "/"
//   r.go(SettingsRoute{});                      // the stack becomes just this page
//   r.goLocation("/settings");                  // the same by plain path
//   r.pushReplacement(DeviceRoute{device});     // replaces the top page
//   std::any result = co_await r.push(NewProvisionRoute{device});
//   r.pop(device);                              // closes the top page with a result
//
// push() hands back the value the page was closed with (pop(value)); a page closed any
// other way (pop() without value, go, push-replacement) hands back an empty std::any.
// The returned task may be discarded when the result is not needed.
//
// Pages are built by the builder registered per route (setPageBuilder); a route without
// one shows a plain page naming it. A builder that throws yields an error page that
// shows the failure (e.g. "Invalid device data in route" for a device route without
// a device).
#include "ondrel_setup_app/components/routing/routes.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <coroutine>
#include <functional>
#include <memory>

namespace ondrel {

class Router;

/// Builds the page of one route. The page is owned by the router's navigator.
using PageBuilder = std::function<QWidget *(const Route &route, Router &router)>;

class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(QObject *parent = nullptr);
    ~Router() override;

    void go(const Route &route);
    /// go() to a location; false (and nothing happens) when it matches no route.
    bool goLocation(const QString &location);
    QCoro::Task<std::any> push(Route route);
    void pushReplacement(const Route &route);
    /// Closes the top page with `result`; the last page is never closed.
    void pop(std::any result = {});
    bool canPop() const { return m_stack.size() > 1; }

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

    QWidget *build(const Route &route);
    void attachPage(Entry &entry);
    void closeEntry(Entry &entry, std::any result);
    void changed();

    QList<Entry> m_stack;
    QHash<int, PageBuilder> m_builders;
    QPointer<QStackedWidget> m_navigator;
};

/// The app's router, built on first use.
Router &appRouter();

} // namespace ondrel
