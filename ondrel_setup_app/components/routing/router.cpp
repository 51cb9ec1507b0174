/*
 * Keeps a stack of routes with their pages and shows the top one in a QStackedWidget. A navigation
 * changes the stack first, then builds and shows the new top through attachPage() and changed(),
 * and last passes the entries that left to closeEntry(). Each entry shares a Completion with the
 * coroutine waiting on it: closing stores the result there and resumes that coroutine from the
 * event loop. No navigation leaves the stack empty, which matters because location(),
 * currentPage() and changed() read its last entry unchecked.
 */
#include "ondrel_setup_app/components/routing/router.h"

#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>
#include <vector>

namespace ondrel {

Router::Router(ShellHooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    // The home entry has no page yet, only a route; its page is built once setNavigator() supplies
    // a place for it.
    m_stack.append({HomeRoute{}, {}, std::make_shared<Completion>()});
}

Router::~Router()
{
    // Waiters of pages still open get no result. They are resumed once the router is
    // gone (its guards already cleared, so a waiter that checks its QPointer stops), so
    // that their coroutines end instead of staying suspended for ever.
    std::vector<std::coroutine_handle<>> waiters;
    for (Entry &e : m_stack) {
        if (e.page)
            e.page->deleteLater();
        if (e.completion && !e.completion->done) {
            e.completion->done = true;
            if (e.completion->waiter)
                waiters.push_back(std::exchange(e.completion->waiter, {}));
        }
    }
    // Closed pages whose waiters were still to be resumed from the event loop.
    for (const std::shared_ptr<Completion> &c : std::as_const(m_resuming)) {
        // These completions already hold their result from closeEntry(), so their waiters still
        // receive it; only the timer that would have resumed them dies with the router.
        if (c->waiter)
            waiters.push_back(std::exchange(c->waiter, {}));
    }
    if (!waiters.empty()) {
        connect(this, &QObject::destroyed, [waiters] {
            for (std::coroutine_handle<> h : waiters)
                h.resume();
        });
    }
}

// A second builder for the same id replaces the first. Pages already on the stack stay as they
// were built.
void Router::setPageBuilder(RouteId id, PageBuilder builder) { m_builders.insert(int(id), std::move(builder)); }

bool Router::hasPageBuilder(RouteId id) const { return m_builders.contains(int(id)); }

QString Router::location() const { return m_stack.last().route.location(); }
QString Router::path() const { return m_stack.last().route.path(); }
// The reference points into the stack, so it holds only until the next navigation; copy the route
// to keep it longer.
const Route &Router::currentRoute() const { return m_stack.last().route; }

// Listed from the bottom page to the top one. A page opened with pushPage() repeats the route of
// the page beneath it.
QList<Route> Router::stack() const
{
    QList<Route> out;
    for (const Entry &e : m_stack)
        out.append(e.route);
    return out;
}

QWidget *Router::currentPage() const { return m_stack.last().page; }

namespace {
constexpr const char *kClosedPage = "ondrelRouterClosed";
}

bool Router::isClosed(const QWidget *page) { return page && page->property(kClosedPage).toBool(); }

QWidget *Router::buildPlaceholderPage(const Route &route, const QString &title)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(32, 32, 32, 32);
    column->addStretch(1);
    auto *card = new QFrame(body);
    markCard(card, true);
    card->setMinimumWidth(320);
    card->setMaximumWidth(520);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(28, 28, 28, 28);
    cardColumn->setSpacing(8);
    auto *heading = new QLabel(title, card);
    setTextRole(heading, TextRole::Headline);
    heading->setAlignment(Qt::AlignCenter);
    auto *pathLabel = new QLabel(route.location(), card);
    pathLabel->setObjectName(QStringLiteral("PlaceholderPath"));
    setMuted(pathLabel);
    pathLabel->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(heading);
    cardColumn->addWidget(pathLabel);
    column->addWidget(card, 0, Qt::AlignHCenter);
    // With a stretch of 1 above and 2 below, spare height is split so that the card sits above the
    // middle: of 300 spare pixels about 100 go above it and 200 below.
    column->addStretch(2);
    auto *page = new PageScaffold(title, body);
    page->setObjectName(QStringLiteral("PlaceholderPage"));
    page->setProperty("routeName", routeInfo(route.id).name);
    return page;
}

QWidget *Router::buildErrorPage(const Route &route, const QString &message)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(32, 32, 32, 32);
    auto *label = new QLabel(message, body);
    label->setObjectName(QStringLiteral("RouteErrorMessage"));
    label->setWordWrap(true);
    setTextTone(label, TextTone::Error);
    column->addWidget(label);
    column->addStretch(1);
    auto *page = new PageScaffold(routeInfo(route.id).name, body);
    page->setObjectName(QStringLiteral("RouteErrorPage"));
    page->setProperty("errorMessage", message);
    return page;
}

// Gives a page for a missing or failing builder too: a std::exception thrown while building is
// logged and turned into an error page, so the navigation still completes with something to show.
QWidget *Router::build(const Route &route)
{
    try {
        // An empty builder, or one that returns nullptr, falls through to the placeholder.
        if (auto it = m_builders.constFind(int(route.id)); it != m_builders.constEnd() && *it) {
            if (QWidget *page = (*it)(route, *this))
                return page;
        }
        // The returned device is dropped; the call is made for its exception, so that a device
        // route without a usable device shows the error page even when it has no builder.
        if (routeInfo(route.id).takesDevice)
            extractDevice(route.extra);
        return buildPlaceholderPage(route, routeInfo(route.id).name);
    } catch (const ProgrammingError &e) {
        AppLogger::error(QStringLiteral("Page %1 failed: %2").arg(route.location(), e.message()));
        return buildErrorPage(route, e.message());
    } catch (const Exception &e) {
        AppLogger::error(QStringLiteral("Page %1 failed: %2").arg(route.location(), e.message()));
        return buildErrorPage(route, e.message());
    } catch (const std::exception &e) {
        const QString msg = QString::fromUtf8(e.what());
        AppLogger::error(QStringLiteral("Page %1 failed: %2").arg(route.location(), msg));
        return buildErrorPage(route, msg);
    }
}

// Does nothing until a navigator is set, so routes pushed earlier wait on the stack as plain data.
// An entry that already has a page is not built again.
void Router::attachPage(Entry &entry)
{
    if (!m_navigator || entry.page)
        return;
    entry.page = build(entry.route);
    m_navigator->addWidget(entry.page);
}

void Router::setNavigator(QStackedWidget *navigator)
{
    m_navigator = navigator;
    for (Entry &e : m_stack)
        attachPage(e);
    changed();
}

void Router::closeEntry(Entry &entry, std::any result)
{
    if (entry.page) {
        // Marked before anything else, because deleteLater() leaves the widget alive for a while
        // and isClosed() must already answer true in that time.
        entry.page->setProperty(kClosedPage, true);
        if (m_navigator)
            m_navigator->removeWidget(entry.page);
        entry.page->deleteLater();
        entry.page = nullptr;
    }
    auto c = entry.completion;
    // A completion is settled once; a later close can't overwrite its value.
    if (!c || c->done)
        return;
    c->done = true;
    c->value = std::move(result);
    // Without a waiter nothing needs resuming: a later co_await finds `done` set and takes the
    // value at once.
    if (c->waiter) {
        // Resume the awaiting caller from the event loop, not from inside this navigation.
        m_resuming.append(c);
        QTimer::singleShot(0, this, [this, c] {
            // Taken off the list, and the handle cleared, before resuming: the resumed code may
            // destroy the router, whose destructor would otherwise resume the same coroutine
            // again.
            m_resuming.removeOne(c);
            if (auto h = std::exchange(c->waiter, nullptr))
                h.resume();
        });
    }
}

void Router::changed()
{
    if (m_navigator && m_stack.last().page)
        m_navigator->setCurrentWidget(m_stack.last().page);
    // Emitted without a navigator too, and also when the location text stays the same, as after
    // pushPage().
    emit locationChanged(location());
}

// Asks the guarded pages from the top down and stops at the first that takes the decision over.
// Its callback holds a copy of the route, since the caller's may be gone by then, and calls
// replaceStack() directly so that the guard isn't asked a second time.
void Router::go(const Route &route)
{
    for (qsizetype i = m_stack.size() - 1; i >= 0; --i) {
        auto *guarded = dynamic_cast<LeaveGuardedPage *>(m_stack[i].page.data());
        if (guarded && guarded->interceptLeave([self = QPointer<Router>(this), route] {
                if (self)
                    self->replaceStack(route);
            }))
            return;
    }
    replaceStack(route);
}

void Router::replaceStack(const Route &route)
{
    // The old entries are kept aside until the new page is shown, so the navigator never falls
    // back to one of the old pages in between. They are then closed from the top down, each with
    // an empty result.
    QList<Entry> old = std::move(m_stack);
    m_stack.clear();
    m_stack.append({route, {}, std::make_shared<Completion>()});
    attachPage(m_stack.last());
    changed();
    for (qsizetype i = old.size() - 1; i >= 0; --i)
        closeEntry(old[i], {});
}

bool Router::goLocation(const QString &location)
{
    const auto route = Route::fromLocation(location);
    if (!route) {
        AppLogger::warn(QStringLiteral("No route for location %1").arg(location));
        return false;
    }
    go(*route);
    return true;
}

// Takes the route by value because a coroutine's reference parameters may dangle after it
// suspends. The local completion keeps the result alive after the stack entry is gone.
QCoro::Task<std::any> Router::pushRoute(Route route)
{
    auto completion = std::make_shared<Completion>();
    m_stack.append({std::move(route), {}, completion});
    attachPage(m_stack.last());
    changed();
    co_return co_await ResultAwaiter{completion};
}

QCoro::Task<> Router::pushPage(QWidget *page)
{
    auto completion = std::make_shared<Completion>();
    m_stack.append({m_stack.last().route, page, completion});
    if (m_navigator)
        m_navigator->addWidget(page);
    changed();
    co_await ResultAwaiter{completion};
}

void Router::pushReplacement(const Route &route)
{
    Entry old = m_stack.takeLast();
    m_stack.append({route, {}, std::make_shared<Completion>()});
    attachPage(m_stack.last());
    changed();
    // Whoever awaited the replaced page gets an empty result, not that of the new page.
    closeEntry(old, {});
}

bool Router::back()
{
    if (!canPop())
        return false;
    auto *guarded = dynamic_cast<LeaveGuardedPage *>(m_stack.last().page.data());
    if (guarded) {
        QPointer<QWidget> page = m_stack.last().page;
        const bool taken = guarded->interceptLeave([self = QPointer<Router>(this), page] {
            // The page may answer much later. Unless it still exists and is on top, the pop would
            // close some other page.
            if (self && page && self->currentPage() == page)
                self->pop();
        });
        // True although nothing has closed yet: the back action counts as handled once the page
        // has taken it over.
        if (taken)
            return true;
    }
    pop();
    return true;
}

void Router::pop(std::any result)
{
    if (!canPop())
        return;
    // The entry leaves the stack before changed() runs, so the page below is shown and its
    // location announced before the popped widget is removed.
    Entry top = m_stack.takeLast();
    changed();
    closeEntry(top, std::move(result));
}

} // namespace ondrel
