/*
 * Keeps one entry per identity and key, builds it on first read, and rebuilds or disposes it as
 * its dependencies and watchers change. A build runs through performBuild, where watchFrom
 * subscribes the entry to others; a published state travels through notify to those listeners, and
 * dependencyChanged rebuilds the dependents or marks them dirty. When the last listener leaves,
 * disposal is only queued, so a watcher that returns before the event loop turns keeps the entry.
 * Handles, timers and queued calls hold the shared ElementLife instead of the entry: dispose nulls
 * its element pointer and tearDown raises its generation, which is how late callers notice they
 * are stale.
 */
#include "ondrel_core/state/provider.h"

#include "ondrel_core/utils/app_logger.h"

#include <QMetaObject>
#include <algorithm>
#include <map>

namespace ondrel {

/// One entry of the container: the notifier of a provider (or family key) with its
/// watchers, the subscriptions it holds on other entries and its lifetime callbacks.
struct ProviderElement {
    detail::SpecPtr spec;
    std::unique_ptr<NotifierBase> notifier;
    // Shared with handles that can outlive the entry, so they test this record before touching the
    // entry.
    std::shared_ptr<detail::ElementLife> life;
    // Creation order; the container destructor disposes from the highest number down.
    quint64 sequence = 0;

    // Ids only grow, so map order is subscription order and notify calls the listeners in that
    // order.
    std::map<quint64, detail::ListenerFn> listeners;
    std::vector<Subscription> dependencies; // watch/listen of the current build
    // Not owning; used to subscribe once per target in a build, and emptied when the next build
    // starts.
    std::vector<ProviderElement *> watchedElements;

    std::vector<std::function<void()>> onDispose;
    std::vector<std::function<void()>> onCancel;
    std::vector<std::function<void()>> onResume;

    // Links opened by the current build and still open; tearDown resets it to 0.
    int openLinks = 0;
    // Retries already made since the last ordinary build; handed to the retry rule.
    int retryCount = 0;
    TimerHandle retryTimer;
    bool activeBuild = false; // built and not yet torn down
    bool building = false;
    // The state is outdated; the next read or a queued rebuild clears it by building again.
    bool dirty = false;
    bool cancelled = false; // onCancel ran and no watcher came back since
};

namespace {

// Each callback has its own try block, so one that throws does not keep the later ones from
// running. Callers pass a copy or a moved-out list, because a callback may register others on the
// entry.
void runCallbacks(const std::vector<std::function<void()>> &callbacks, const QString &what, const QString &name)
{
    for (const auto &cb : callbacks) {
        try {
            cb();
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("%1 callback of %2 failed: %3").arg(what, name, describeFailure(e)));
        } catch (...) {
            AppLogger::error(QStringLiteral("%1 callback of %2 failed").arg(what, name));
        }
    }
}

/// Runs work that the event loop started; nothing may escape into the event loop.
template <class F>
void guarded(const QString &what, F &&work)
{
    try {
        work();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("%1 of a provider entry failed: %2").arg(what, describeFailure(e)));
    } catch (...) {
        AppLogger::error(QStringLiteral("%1 of a provider entry failed").arg(what));
    }
}

} // namespace

// ---------------------------------------------------------------- small types

detail::SpecPtr detail::familyMemberSpec(const FamilyCore &core, FamilyKey key, NotifierFactory create)
{
    auto spec = std::make_shared<ProviderSpec>();
    spec->identity = core.identity;
    // Must come before the key is moved below. A family named "user" with a key printing as 7
    // gives "user(7)".
    spec->name = core.name + QLatin1Char('(') + key.toString() + QLatin1Char(')');
    spec->key = std::move(key);
    spec->lifetime = core.lifetime;
    spec->create = std::move(create);
    spec->retry = core.retry;
    return spec;
}

KeepAliveLink &KeepAliveLink::operator=(KeepAliveLink &&other) noexcept
{
    if (this != &other) {
        // Without this the link being overwritten would stay counted in openLinks.
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void KeepAliveLink::close()
{
    // Emptying the member first makes a second close do nothing.
    std::shared_ptr<State> s = std::move(m_state);
    if (!s || !s->open)
        return;
    s->open = false;
    // A link from an earlier build must not lower the count of the current one. If a link was
    // opened at generation 3 and the rebuild at generation 4 opened its own, openLinks is 1 and
    // closing the old link leaves it at 1.
    if (s->life->element && s->life->generation == s->generation)
        s->life->container->linkClosed(s->life->element);
}

bool KeepAliveLink::isOpen() const
{
    return m_state && m_state->open && m_state->life->element && m_state->life->generation == m_state->generation;
}

void Subscription::reset()
{
    // Both members are cleared before the listener is removed, because removal can run onCancel
    // callbacks, which would then find this handle already inactive.
    std::shared_ptr<detail::ElementLife> life = std::move(m_life);
    const quint64 id = std::exchange(m_id, 0);
    if (life && life->element && id)
        life->container->removeListener(life->element, id);
}

NotifierBase *Subscription::notifierBase() const
{
    return isActive() ? m_life->element->notifier.get() : nullptr;
}

QString Subscription::providerName() const
{
    return m_life && m_life->element ? m_life->element->spec->name : QString();
}

// ---------------------------------------------------------------- Ref

ProviderElement &Ref::element() const
{
    if (!m_life || !m_life->element)
        throw StateError(QStringLiteral("The provider entry has been disposed"));
    return *m_life->element;
}

ProviderContainer &Ref::container() const
{
    // Needs only the life record, so unlike element() it does not throw for a disposed entry.
    if (!m_life)
        throw StateError(QStringLiteral("Ref used before its entry was created"));
    return *m_life->container;
}

const FamilyKey &Ref::key() const { return element().spec->key; }

QString Ref::providerName() const
{
    return m_life && m_life->element ? m_life->element->spec->name : QStringLiteral("(disposed provider)");
}

BuildToken Ref::token() const
{
    if (!m_life)
        return {};
    // The token is tied to the present generation, so the next tearDown makes it stale.
    return BuildToken(m_life, m_life->generation);
}

KeepAliveLink Ref::keepAlive()
{
    ProviderElement &e = element();
    auto state = std::make_shared<KeepAliveLink::State>();
    state->life = m_life;
    state->generation = m_life->generation;
    // Counted at once; closing the link takes it back, unless a tearDown has already reset the
    // count.
    ++e.openLinks;
    return KeepAliveLink(std::move(state));
}

// Callbacks belong to one build: tearDown empties all three lists, so a build has to register them
// again.
void Ref::onDispose(std::function<void()> callback) { element().onDispose.push_back(std::move(callback)); }
void Ref::onCancel(std::function<void()> callback) { element().onCancel.push_back(std::move(callback)); }
void Ref::onResume(std::function<void()> callback) { element().onResume.push_back(std::move(callback)); }

void Ref::invalidateSelf()
{
    ProviderElement &e = element();
    // Rebuilding here would re-enter the running build, so this throws, whereas invalidating
    // through the container merely marks a building entry dirty.
    if (e.building)
        throw StateError(QStringLiteral("%1 invalidated itself while building").arg(e.spec->name));
    container().invalidateElement(&e);
}

void Ref::invalidate(const ProviderBase &provider) { container().invalidate(provider); }

// ---------------------------------------------------------------- NotifierBase

NotifierBase::~NotifierBase() = default;

void NotifierBase::publish(const void *previous, const void *next)
{
    // Publishing does nothing before the notifier is attached to an entry or after that entry is
    // disposed.
    if (!m_ref.m_life || !m_ref.m_life->element)
        return;
    m_ref.m_life->container->notify(m_ref.m_life->element, previous, next);
    emit stateChanged();
}

// False means that no retry is pending, so the error is final for this build.
bool NotifierBase::scheduleRetry(const AsyncError &error)
{
    if (!m_ref.m_life || !m_ref.m_life->element)
        return false;
    return m_ref.m_life->container->scheduleRetry(m_ref.m_life->element, error);
}

// ---------------------------------------------------------------- container

ProviderContainer::ProviderContainer(QList<Override> overrides, TimerSource *timers, QObject *parent)
    : QObject(parent), m_overrides(std::move(overrides)), m_timers(timers ? timers : &TimerSource::system())
{
}

ProviderContainer::~ProviderContainer()
{
    // Set first: from here on no new entries are created, no checks or retries are scheduled, and
    // listeners that leave no longer trigger onCancel.
    m_destroying = true;
    // Newest first: an entry usually depends on entries created while it was built.
    while (!m_elements.empty()) {
        auto newest = std::max_element(m_elements.begin(), m_elements.end(), [](const auto &a, const auto &b) {
            return a.second->sequence < b.second->sequence;
        });
        dispose(newest->second.get());
    }
}

// An override for the exact key beats one for the whole family, whatever their order in the list.
// With one for key 7 and one for the family, key 7 gets the first and key 8 the second. Among
// equals the earliest in the list wins.
const Override *ProviderContainer::findOverride(const detail::ProviderSpec &spec) const
{
    const void *identity = spec.identity.get();
    for (const Override &o : m_overrides) {
        if (o.identity == identity && !o.wholeFamily && o.key == spec.key)
            return &o;
    }
    for (const Override &o : m_overrides) {
        if (o.identity == identity && o.wholeFamily)
            return &o;
    }
    return nullptr;
}

// Pure lookup: it neither creates an entry nor rebuilds a dirty one, and gives null when there is
// none.
NotifierBase *ProviderContainer::existing(const detail::SpecPtr &spec) const
{
    auto it = m_elements.find(ElementKey{spec->identity.get(), spec->key});
    return it == m_elements.end() ? nullptr : it->second->notifier.get();
}

ProviderElement *ProviderContainer::obtainElement(const detail::SpecPtr &spec)
{
    const ElementKey key{spec->identity.get(), spec->key};
    auto it = m_elements.find(key);
    if (it != m_elements.end()) {
        ProviderElement *e = it->second.get();
        // An entry that is building is read as it stands (a watcher told of a state it
        // published meanwhile); a cycle on a first build ends in the "no state yet" error.
        if (e->dirty && !e->building)
            rebuild(e, 0);
        return e;
    }
    if (m_destroying)
        throw StateError(QStringLiteral("%1 read while the container is being destroyed").arg(spec->name));

    // An override replaces only the factory; name, lifetime and retry rule still come from the
    // requested spec.
    const Override *o = findOverride(*spec);
    std::unique_ptr<NotifierBase> notifier = (o ? o->create : spec->create)(spec->key);
    if (!notifier)
        throw StateError(QStringLiteral("%1 created no notifier").arg(spec->name));

    auto element = std::make_unique<ProviderElement>();
    element->spec = spec;
    element->sequence = ++m_nextSequence;
    element->life = std::make_shared<detail::ElementLife>();
    element->life->container = this;
    element->life->element = element.get();
    element->notifier = std::move(notifier);
    // Has to precede the build, since Ref::element() throws while the life record is unset.
    element->notifier->m_ref.m_life = element->life;
    ProviderElement *e = element.get();
    // Inserted before the build so that a nested read of the same key finds this entry instead of
    // starting a second one.
    m_elements.emplace(key, std::move(element));
    runBuild(e);
    return e;
}

NotifierBase *ProviderContainer::obtain(const detail::SpecPtr &spec)
{
    return obtainElement(spec)->notifier.get();
}

Subscription ProviderContainer::subscribe(const detail::SpecPtr &spec, detail::ListenerFn fn)
{
    // A fresh entry is built without watchers and so has a disposal check queued; the listener
    // added here is in place by the time that check runs. The listener is not called for the
    // current state.
    return addListener(obtainElement(spec), std::move(fn));
}

Subscription ProviderContainer::addListener(ProviderElement *element, detail::ListenerFn fn)
{
    const bool wasUnwatched = element->listeners.empty();
    const quint64 id = ++m_nextListenerId;
    // Calling an empty std::function throws, so a missing listener becomes one that does nothing
    // and still counts as a watcher.
    element->listeners.emplace(id, fn ? std::move(fn) : detail::ListenerFn([](const void *, const void *) {}));
    Subscription subscription(element->life, id);
    // onResume answers an earlier onCancel; the very first watcher of a build that was never
    // cancelled does not trigger it.
    if (wasUnwatched && element->cancelled) {
        element->cancelled = false;
        const auto callbacks = element->onResume;
        runCallbacks(callbacks, QStringLiteral("onResume"), element->spec->name);
    }
    return subscription;
}

void ProviderContainer::removeListener(ProviderElement *element, quint64 id)
{
    // An unknown id erases nothing and ends here, so removing twice is harmless.
    if (!element->listeners.erase(id) || m_destroying)
        return;
    if (!element->listeners.empty())
        return;
    std::shared_ptr<detail::ElementLife> life = element->life;
    if (!element->cancelled) {
        element->cancelled = true;
        const auto callbacks = element->onCancel;
        runCallbacks(callbacks, QStringLiteral("onCancel"), element->spec->name);
    }
    // Disposal waits for the event loop, so dropping one subscription and taking another in the
    // same turn keeps the entry and its state.
    if (life->element)
        scheduleCheck(life->element);
}

NotifierBase *ProviderContainer::watchFrom(ProviderElement *dependent, const detail::SpecPtr &spec)
{
    // Dependencies are collected afresh by each build, so a watch made at another time would have
    // no build to belong to.
    if (!dependent->building)
        throw StateError(QStringLiteral("%1 watched %2 outside its build; use read")
                             .arg(dependent->spec->name, spec->name));
    ProviderElement *target = obtainElement(spec);
    if (target == dependent)
        throw StateError(QStringLiteral("Circular dependency: %1 depends on itself").arg(spec->name));
    // Watching the same target twice in one build adds one listener; two would rebuild the
    // dependent twice for a single change.
    if (std::find(dependent->watchedElements.begin(), dependent->watchedElements.end(), target)
        == dependent->watchedElements.end()) {
        // The listener captures the life record, not the entry, which may be gone when the target
        // changes.
        std::shared_ptr<detail::ElementLife> life = dependent->life;
        dependent->dependencies.push_back(addListener(target, [life](const void *, const void *) {
            if (life->element)
                life->container->dependencyChanged(life->element);
        }));
        dependent->watchedElements.push_back(target);
    }
    return target->notifier.get();
}

void ProviderContainer::listenFrom(ProviderElement *dependent, const detail::SpecPtr &spec, detail::ListenerFn fn)
{
    ProviderElement *target = obtainElement(spec);
    if (target == dependent)
        throw StateError(QStringLiteral("%1 listened to itself").arg(spec->name));
    // Stored with the watched dependencies, so it lasts until the next build has replaced it.
    // Unlike watchFrom, repeated calls add separate listeners.
    dependent->dependencies.push_back(addListener(target, std::move(fn)));
}

void ProviderContainer::notify(ProviderElement *element, const void *previous, const void *next)
{
    // Listeners may subscribe or unsubscribe while being called, so the loop walks a snapshot of
    // ids. With ids 1, 2 and 3, if listener 1 removes 2 and adds 4, this round calls 1 and 3.
    std::vector<quint64> ids;
    ids.reserve(element->listeners.size());
    for (const auto &entry : element->listeners)
        ids.push_back(entry.first);
    std::shared_ptr<detail::ElementLife> life = element->life;
    const QString name = element->spec->name;
    for (quint64 id : ids) {
        if (!life->element)
            return;
        auto it = life->element->listeners.find(id);
        if (it == life->element->listeners.end())
            continue;
        // A copy, because a listener that removes itself would otherwise destroy the function
        // while it runs.
        detail::ListenerFn fn = it->second;
        try {
            fn(previous, next);
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("A listener of %1 failed: %2").arg(name, describeFailure(e)));
        } catch (...) {
            AppLogger::error(QStringLiteral("A listener of %1 failed").arg(name));
        }
    }
}

void ProviderContainer::dependencyChanged(ProviderElement *element)
{
    if (element->building) {
        element->dirty = true;
        return;
    }
    // An open keep-alive link counts as interest here, so such an entry is rebuilt at once even
    // without listeners.
    if (!element->listeners.empty() || element->openLinks > 0)
        rebuild(element, 0);
    else
        element->dirty = true; // rebuilt on the next read
}

void ProviderContainer::invalidate(const ProviderBase &provider)
{
    // An entry that was never read is not created just to be invalidated.
    auto it = m_elements.find(ElementKey{provider.spec()->identity.get(), provider.spec()->key});
    if (it != m_elements.end())
        invalidateElement(it->second.get());
}

void ProviderContainer::invalidateElement(ProviderElement *element)
{
    if (element->building) {
        element->dirty = true;
        return;
    }
    if (!element->listeners.empty()) {
        rebuild(element, 0);
        return;
    }
    // Unwatched entries are torn down now but built again only if read. The tear-down also drops
    // the keep-alive links, so an auto-dispose entry can go at the queued check.
    tearDown(element);
    element->dirty = true;
    scheduleCheck(element);
}

void ProviderContainer::tearDown(ProviderElement *element)
{
    // Makes a repeated call harmless: after invalidating an unwatched entry, the rebuild on the
    // next read comes here again without running onDispose twice.
    if (!element->activeBuild)
        return;
    element->activeBuild = false;
    ++element->life->generation; // outcomes of the old build are now stale
    element->retryTimer.cancel();
    element->openLinks = 0;
    const auto callbacks = std::move(element->onDispose);
    element->onDispose.clear();
    element->onCancel.clear();
    element->onResume.clear();
    runCallbacks(callbacks, QStringLiteral("onDispose"), element->spec->name);
}

void ProviderContainer::runBuild(ProviderElement *element)
{
    std::shared_ptr<detail::ElementLife> life = element->life;
    element->activeBuild = true;
    element->building = true;
    element->dirty = false;
    // Old subscriptions are held until the new build is done. A dependency used by both builds
    // goes from 1 listener to 2 and back to 1, never reaching 0, so it sees no onCancel and no
    // disposal check.
    std::vector<Subscription> previous = std::move(element->dependencies);
    element->dependencies.clear();
    element->watchedElements.clear();
    try {
        element->notifier->performBuild();
    } catch (...) {
        // Left set, the flag would make later reads and changes treat the entry as still building.
        if (life->element)
            life->element->building = false;
        throw;
    }
    if (!life->element)
        return;
    element->building = false;
    previous.clear(); // entries this build no longer uses may go now
    if (!life->element)
        return;
    // Without listeners the dirty flag simply stays, and the next read rebuilds.
    if (element->dirty && !element->listeners.empty()) {
        // A dependency changed while this build ran: build again, after this turn.
        const quint64 generation = life->generation;
        QMetaObject::invokeMethod(this, [this, life, generation] {
            // A different generation means another tear-down came first, so this request is
            // outdated.
            if (life->element && life->generation == generation && life->element->dirty)
                guarded(QStringLiteral("Rebuild"), [&] { rebuild(life->element, 0); });
        }, Qt::QueuedConnection);
    }
    if (element->listeners.empty()) {
        // A build that finds no watcher counts as the last watcher having left.
        element->cancelled = false;
        scheduleCheck(element);
    }
}

// Pass 0 for an ordinary rebuild, which starts the retry count anew; only the retry timer passes a
// higher number. The notifier object itself is kept and builds again.
void ProviderContainer::rebuild(ProviderElement *element, int retryCount)
{
    std::shared_ptr<detail::ElementLife> life = element->life;
    tearDown(element);
    if (!life->element)
        return;
    element->retryCount = retryCount;
    runBuild(element);
}

bool ProviderContainer::scheduleRetry(ProviderElement *element, const AsyncError &error)
{
    if (!element->spec->retry || m_destroying)
        return false;
    std::optional<std::chrono::milliseconds> delay;
    try {
        // The rule sees the retries made so far: 0 after the first failure, then 1 when the
        // rebuild started with next = 1 fails too. An empty delay ends the series.
        delay = element->spec->retry(element->retryCount, error);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Retry rule of %1 failed: %2").arg(element->spec->name, describeFailure(e)));
        return false;
    }
    if (!delay)
        return false;
    std::shared_ptr<detail::ElementLife> life = element->life;
    const quint64 generation = life->generation;
    const int next = element->retryCount + 1;
    element->retryTimer = m_timers->singleShot(*delay, [this, life, generation, next] {
        // A rebuild or invalidation during the delay raises the generation, and the old retry then
        // does nothing.
        if (life->element && life->generation == generation)
            guarded(QStringLiteral("Retry"), [&] { rebuild(life->element, next); });
    });
    return true;
}

void ProviderContainer::linkClosed(ProviderElement *element)
{
    if (element->openLinks > 0)
        --element->openLinks;
    if (element->openLinks == 0 && element->listeners.empty())
        scheduleCheck(element);
}

void ProviderContainer::scheduleCheck(ProviderElement *element)
{
    if (m_destroying)
        return;
    // One queued call serves all requests made before it runs. An entry may be listed more than
    // once; runChecks tests its state again each time.
    m_pendingChecks.push_back(element->life);
    if (m_checkPosted)
        return;
    m_checkPosted = true;
    QMetaObject::invokeMethod(this, [this] { guarded(QStringLiteral("Disposal"), [this] { runChecks(); }); },
                              Qt::QueuedConnection);
}

void ProviderContainer::runChecks()
{
    m_checkPosted = false;
    while (!m_pendingChecks.empty() && !m_destroying) {
        // Taken out of the member because disposing an entry can add new checks. If B was the last
        // watcher of A, disposing B queues A, and the next pass of the outer loop handles it.
        std::vector<std::shared_ptr<detail::ElementLife>> pending = std::move(m_pendingChecks);
        m_pendingChecks.clear();
        for (const auto &life : pending) {
            ProviderElement *e = life->element;
            // The situation may have changed since the request, so only entries that are still
            // unwatched and idle go on.
            if (!e || !e->listeners.empty() || e->building)
                continue;
            // Reached by builds that never had a watcher; removeListener has already run onCancel
            // for the others.
            if (!e->cancelled) {
                e->cancelled = true;
                const auto callbacks = e->onCancel;
                runCallbacks(callbacks, QStringLiteral("onCancel"), e->spec->name);
                // Read again because an onCancel callback may have brought a watcher back or ended
                // the entry.
                e = life->element;
                if (!e || !e->listeners.empty())
                    continue;
            }
            // An open link postpones disposal; linkClosed requests another check when the last one
            // closes.
            if (e->spec->lifetime == Lifetime::AutoDispose && e->openLinks == 0)
                dispose(e);
        }
    }
}

void ProviderContainer::dispose(ProviderElement *element)
{
    auto it = m_elements.find(ElementKey{element->spec->identity.get(), element->spec->key});
    if (it == m_elements.end() || it->second.get() != element)
        return;
    // Taken out of the map before any callback runs, so a read of the same key from onDispose does
    // not find the dying entry, while this pointer keeps it alive to the end.
    std::unique_ptr<ProviderElement> owned = std::move(it->second);
    m_elements.erase(it);
    element->activeBuild = true; // make sure onDispose runs even for a torn-down entry
    tearDown(element);
    // Comes after tearDown so that onDispose callbacks can still use their Ref.
    element->life->element = nullptr; // tokens, links and handles now see it gone
    element->listeners.clear();
    // Moved to a local first, since releasing them runs removeListener on other entries; the
    // notifier is destroyed only after that.
    std::vector<Subscription> dependencies = std::move(element->dependencies);
    element->dependencies.clear();
    dependencies.clear(); // may let the entries it used go
    owned.reset();
}

} // namespace ondrel
