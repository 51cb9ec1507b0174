#pragma once
// The application state container: named providers, keyed families, notifiers that
// publish immutable states, watch handles, lifetimes and invalidation.
//
// ---- Declaring providers (at namespace scope, usually `inline const` in a header) ----
//
//   // A plain provider: a value computed from other providers. Keep-alive: built on
//   // first use, kept for the container's life. A failure of the build is rethrown to
//   // every reader.
//   inline const Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider{
//       "settingsStoreProvider", Lifetime::KeepAlive,
//       [](Ref &ref) { return std::make_shared<SettingsStore>(ref.watch(sharedPreferencesProvider)); }};
//
//   // A notifier: a QObject that owns an immutable state and the operations on it.
//   class TelemetrySetting : public Notifier<bool> {
//   public:
//       bool build() override { return ref().read(settingsStoreProvider)->telemetryEnabled(); }
//       QCoro::Task<> set(bool on) {
//           const BuildToken token = ref().token();     // taken before the first wait
//           auto store = ref().read(settingsStoreProvider);
//           co_await store->setTelemetryEnabled(on);
//           if (token.isCurrent()) setState(on);        // dropped when disposed/rebuilt
//       }
//   };
//   inline const NotifierProvider<TelemetrySetting> telemetrySettingProvider{
//       "telemetrySettingProvider", Lifetime::AutoDispose};
//
//   // An asynchronous notifier: state AsyncValue<T>, loading until build() completes.
//   class VendorConfigNotifier : public AsyncNotifier<VendorConfig> {
//       QCoro::Task<VendorConfig> build() override { ... co_return config; }
//   };
//
//   // An asynchronous provider from a function.
//   inline const FutureProvider<QString> latestReleaseProvider{"latestReleaseProvider",
//       Lifetime::AutoDispose, [](Ref &ref) -> QCoro::Task<QString> { co_return ...; }};
//
//   // Families: one entry per key; keys compare by value (operator== and qHash(key, seed);
//   // a toString() member names the entry in diagnostics: "deviceDataProvider(<key>)").
//   inline const NotifierFamily<DeviceDataNotifier, DevDevice> deviceDataProvider{
//       "deviceDataProvider", Lifetime::AutoDispose,
//       [](const DevDevice &d) { return std::make_unique<DeviceDataNotifier>(d); }};
//   inline const ProviderFamily<AsyncValue<DeviceStatus>, DevDevice> deviceStatusProvider{
//       "deviceStatusProvider", Lifetime::AutoDispose,
//       [](Ref &ref, const DevDevice &d) { return deviceView(ref.watch(deviceDataProvider(d)), ...); }};
//
// ---- Using them ----
//
//   ProviderContainer container({sharedPreferencesProvider.overrideWithValue(prefs)});
//
//   // A widget watches for display: the handle keeps the entry alive and calls back
//   // after every change; drop it (or let the widget die) to stop watching.
//   m_status = container.watch(deviceStatusProvider(device), [this] { update(); });
//   ... paintEvent: const AsyncValue<DeviceStatus> s = m_status.value();
//
//   // Actions read once (a read creates the entry; an auto-dispose entry without
//   // watchers goes again in a later event-loop turn).
//   container.notifier(deviceDataProvider(device))->manualRefresh();
//   container.invalidate(deviceDataProvider(device));          // rebuild on the same key
//   std::optional<AsyncValue<DeviceStatus>> now = container.peek(deviceStatusProvider(d)); // never creates
//   VendorConfig c = co_await container.future(vendorConfigProvider); // waits out loading
//
// ---- Lifetimes ----
//
//  * KeepAlive entries stay until the container goes. AutoDispose entries are dropped
//    when they have no watcher (watch handles, dependent entries, listen subscriptions)
//    and no open keep-alive link; the drop is deferred to the event loop, so a watcher
//    that comes back in the same turn keeps the entry.
//  * Inside build: ref.keepAlive() holds an entry until the link is closed;
//    ref.onCancel (the last watcher left, or a build found none), ref.onResume (a watcher
//    came back after that), ref.onDispose (the entry is dropped or rebuilt). These
//    callbacks belong to one build: a rebuild runs onDispose and forgets them all.
//  * ref.watch(other) in build makes this entry rebuild when the other one changes;
//    use it before the first co_await of an asynchronous build. ref.read never
//    subscribes.
//  * Every build has a generation. ref.token() taken before a wait tells after the wait
//    whether the entry is still alive and still the same build: check it before touching
//    `this` or publishing. An asynchronous build whose entry was rebuilt or dropped
//    meanwhile is dropped by the container itself.
//  * A provider may give a RetryRule: when an asynchronous build fails, the rule yields
//    the delay before the entry is built again, or none (the entry then holds the error).
//
// Everything runs on one thread; nothing here is thread-safe.
#include "ondrel_core/state/async_value.h"
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/errors.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QCoroSignal>
#include <QCoroTask>

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace ondrel {

class ProviderContainer;
class NotifierBase;
class Ref;
struct ProviderElement;
template <class N>
class NotifierProvider;

enum class Lifetime { KeepAlive, AutoDispose };

// ---------------------------------------------------------------- keys

/// A family key of any type, compared by value. K needs operator== and qHash(K, size_t).
class FamilyKey {
public:
    FamilyKey() = default;

    template <class K>
    static FamilyKey of(K key)
    {
        FamilyKey k;
        k.m_holder = std::make_shared<const Holder<K>>(std::move(key));
        return k;
    }

    bool isNull() const { return !m_holder; }
    size_t hash() const { return m_holder ? m_holder->hash() : 0; }
    QString toString() const { return m_holder ? m_holder->text() : QString(); }
    /// The key as K, or null when it is absent or of another type.
    template <class K>
    const K *get() const
    {
        if (!m_holder || m_holder->type() != typeid(K))
            return nullptr;
        return &static_cast<const Holder<K> *>(m_holder.get())->value;
    }

    friend bool operator==(const FamilyKey &a, const FamilyKey &b)
    {
        if (a.m_holder == b.m_holder)
            return true;
        if (!a.m_holder || !b.m_holder)
            return false;
        return a.m_holder->equals(*b.m_holder);
    }

private:
    struct HolderBase {
        virtual ~HolderBase() = default;
        virtual bool equals(const HolderBase &other) const = 0;
        virtual size_t hash() const = 0;
        virtual QString text() const = 0;
        virtual const std::type_info &type() const = 0;
    };
    template <class K>
    struct Holder final : HolderBase {
        explicit Holder(K v) : value(std::move(v)) {}
        bool equals(const HolderBase &other) const override
        {
            return other.type() == typeid(K) && static_cast<const Holder &>(other).value == value;
        }
        size_t hash() const override { return size_t(qHash(value, size_t(0))); }
        QString text() const override
        {
            if constexpr (requires { { value.toString() } -> std::convertible_to<QString>; })
                return value.toString();
            else if constexpr (std::is_convertible_v<K, QString>)
                return QString(value);
            else if constexpr (std::is_arithmetic_v<K>)
                return QString::number(value);
            else
                return QStringLiteral("…");
        }
        const std::type_info &type() const override { return typeid(K); }
        K value;
    };
    std::shared_ptr<const HolderBase> m_holder;
};

// ---------------------------------------------------------------- lifetimes

/// The retry rule of an asynchronous build: given the retries made so far (0 before the
/// first) and the failure, the delay before the next attempt, or none to give up.
using RetryRule = std::function<std::optional<std::chrono::milliseconds>(int retryCount, const AsyncError &error)>;

namespace detail {

/// Shared between an entry and everything that refers to it from outside.
struct ElementLife {
    ProviderContainer *container = nullptr;
    ProviderElement *element = nullptr; // null once the entry was dropped
    quint64 generation = 0;             // grows with every (re)build and at disposal
};

using NotifierFactory = std::function<std::unique_ptr<NotifierBase>(const FamilyKey &key)>;

struct ProviderSpec {
    std::shared_ptr<const void> identity; // the provider or the family; compared by address
    FamilyKey key;
    QString name;
    Lifetime lifetime = Lifetime::AutoDispose;
    NotifierFactory create;
    RetryRule retry;
};
using SpecPtr = std::shared_ptr<const ProviderSpec>;

/// Called with the previous state (null for none) and the new one (null after a failed
/// synchronous build).
using ListenerFn = std::function<void(const void *previous, const void *next)>;

} // namespace detail

/// Tells a flow after a wait whether its entry is still there and still the same build.
class BuildToken {
public:
    BuildToken() = default;
    /// The entry has not been dropped.
    bool isAlive() const { return m_life && m_life->element; }
    /// The entry has been neither dropped nor rebuilt since the token was taken.
    bool isCurrent() const { return isAlive() && m_life->generation == m_generation; }

private:
    friend class Ref;
    BuildToken(std::shared_ptr<const detail::ElementLife> life, quint64 generation)
        : m_life(std::move(life)), m_generation(generation) {}
    std::shared_ptr<const detail::ElementLife> m_life;
    quint64 m_generation = 0;
};

/// Holds an entry alive without a watcher until closed. Closing (or dropping) the link
/// lets an auto-dispose entry without watchers go. A link belongs to one build; after a
/// rebuild, closing it does nothing.
class [[nodiscard]] KeepAliveLink {
public:
    KeepAliveLink() = default;
    KeepAliveLink(KeepAliveLink &&) noexcept = default;
    KeepAliveLink &operator=(KeepAliveLink &&other) noexcept;
    KeepAliveLink(const KeepAliveLink &) = delete;
    KeepAliveLink &operator=(const KeepAliveLink &) = delete;
    ~KeepAliveLink() { close(); }

    void close();
    bool isOpen() const;

private:
    friend class Ref;
    struct State {
        std::shared_ptr<detail::ElementLife> life;
        quint64 generation = 0;
        bool open = true;
    };
    explicit KeepAliveLink(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

/// One listener on an entry (RAII): keeps the entry alive while active.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription &&other) noexcept
        : m_life(std::move(other.m_life)), m_id(std::exchange(other.m_id, 0)) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_life = std::move(other.m_life);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { reset(); }

    /// Stops listening; an auto-dispose entry left without watchers goes later.
    void reset();
    /// Listening to an entry that still exists.
    bool isActive() const { return m_life && m_life->element && m_id; }
    /// The entry's notifier; null once the entry is gone.
    NotifierBase *notifierBase() const;
    /// The entry's name in diagnostics.
    QString providerName() const;

private:
    friend class ProviderContainer;
    Subscription(std::shared_ptr<detail::ElementLife> life, quint64 id) : m_life(std::move(life)), m_id(id) {}
    std::shared_ptr<detail::ElementLife> m_life;
    quint64 m_id = 0;
};

/// A typed watch handle: the entry stays alive while the handle lives, and the callback
/// given to ProviderContainer::watch runs after each change of its state.
template <class S>
class Watch {
public:
    Watch() = default;
    explicit Watch(Subscription subscription) : m_subscription(std::move(subscription)) {}

    /// The current state (a copy); rethrows the failure of a synchronous build;
    /// StateError when the handle is empty or the container has gone.
    S value() const;
    bool isActive() const { return m_subscription.isActive(); }
    void reset() { m_subscription.reset(); }
    /// The entry's notifier (cast it to the provider's notifier type); null when gone.
    NotifierBase *notifierBase() const { return m_subscription.notifierBase(); }
    QString providerName() const { return m_subscription.providerName(); }

private:
    Subscription m_subscription;
};

// ---------------------------------------------------------------- providers

/// The untyped part of every provider handle.
class ProviderBase {
public:
    const QString &name() const { return m_spec->name; }
    Lifetime lifetime() const { return m_spec->lifetime; }
    const FamilyKey &key() const { return m_spec->key; }
    const detail::SpecPtr &spec() const { return m_spec; }

protected:
    ProviderBase() = default;
    explicit ProviderBase(detail::SpecPtr spec) : m_spec(std::move(spec)) {}
    detail::SpecPtr m_spec;
};

/// Replaces how one provider (or one family entry, or a whole family) is built, for a
/// container: given to the container's constructor.
class Override {
public:
    Override() = default;

private:
    friend class ProviderContainer;
    template <class>
    friend class NotifierProvider;
    template <class, class>
    friend class NotifierFamily;
    template <class, class>
    friend class ProviderFamily;
    template <class, class>
    friend class FutureProviderFamily;
    template <class>
    friend class Provider;
    template <class>
    friend class FutureProvider;
    const void *identity = nullptr;
    FamilyKey key;
    bool wholeFamily = false;
    detail::NotifierFactory create;
};

// ---------------------------------------------------------------- Ref

/// What a build and a notifier see of their entry and of the container.
class Ref {
public:
    /// The state of another provider; this entry is rebuilt when it changes. Only
    /// while building (before the first co_await of an asynchronous build).
    template <class N>
    typename N::State watch(const NotifierProvider<N> &provider);
    /// The state of another provider, once, without subscribing (creates the entry).
    template <class N>
    typename N::State read(const NotifierProvider<N> &provider);
    /// The state of another provider's existing entry; none when there is no entry.
    template <class N>
    std::optional<typename N::State> peek(const NotifierProvider<N> &provider);
    template <class N>
    N *notifier(const NotifierProvider<N> &provider);
    /// Calls `onChange(previous, next)` after each change of the other provider's state,
    /// until this entry is rebuilt or dropped. Keeps the other entry alive meanwhile.
    template <class N>
    void listen(const NotifierProvider<N> &provider,
                std::function<void(const typename N::State *previous, const typename N::State &next)> onChange);
    /// Waits until an asynchronous provider is no longer loading; its value or its failure.
    template <class N>
    auto future(const NotifierProvider<N> &provider) -> QCoro::Task<typename N::State::ValueType>;

    KeepAliveLink keepAlive();
    void onDispose(std::function<void()> callback);
    void onCancel(std::function<void()> callback);
    void onResume(std::function<void()> callback);

    /// Rebuilds this entry on the same key (at once when it is watched).
    void invalidateSelf();
    void invalidate(const ProviderBase &provider);

    BuildToken token() const;
    /// The entry has not been dropped.
    bool mounted() const { return m_life && m_life->element; }
    ProviderContainer &container() const;
    const FamilyKey &key() const;
    QString providerName() const;

private:
    friend class ProviderContainer;
    friend class NotifierBase;
    ProviderElement &element() const;
    std::shared_ptr<detail::ElementLife> m_life;
};

// ---------------------------------------------------------------- notifiers

/// Base of every notifier: a QObject that owns one entry's state. Created by the
/// container (never by hand); ref() is usable from the first build on.
class NotifierBase : public QObject {
    Q_OBJECT
public:
    ~NotifierBase() override;
    QString providerName() const { return m_ref.providerName(); }
    /// The entry has not been dropped.
    bool isAlive() const { return m_ref.mounted(); }

signals:
    /// Emitted after every published change of the state.
    void stateChanged();

protected:
    NotifierBase() = default;
    Ref &ref() { return m_ref; }
    const Ref &ref() const { return m_ref; }

    /// Runs the build: called by the container when the entry is created or rebuilt.
    virtual void performBuild() = 0;
    /// Tells the watchers about a new state.
    void publish(const void *previous, const void *next);
    /// Asks the provider's retry rule; true when a rebuild has been scheduled.
    bool scheduleRetry(const AsyncError &error);

    void setBuildError(std::exception_ptr error) { m_buildError = std::move(error); }
    const std::exception_ptr &buildError() const { return m_buildError; }

private:
    friend class ProviderContainer;
    Ref m_ref;
    std::exception_ptr m_buildError;
};

/// A notifier that holds a state of type S and publishes every change.
template <class S>
class StateNotifier : public NotifierBase {
public:
    using State = S;

    /// The current state; rethrows the failure of a failed synchronous build;
    /// StateError before the first build finished.
    const S &state() const
    {
        if (buildError())
            std::rethrow_exception(buildError());
        if (!m_state)
            throw StateError(QStringLiteral("%1 has no state yet").arg(providerName()));
        return *m_state;
    }
    bool hasState() const { return m_state.has_value() && !buildError(); }

    /// Publishes a new state; watchers are told unless it equals the current one.
    void setState(S next)
    {
        if constexpr (std::equality_comparable<S>) {
            if (m_state && !buildError() && *m_state == next)
                return;
        }
        std::optional<S> previous = std::move(m_state);
        m_state.emplace(std::move(next));
        const bool hadError = bool(buildError());
        setBuildError(nullptr);
        publish(previous && !hadError ? &*previous : nullptr, &*m_state);
    }

protected:
    StateNotifier() = default;

private:
    std::optional<S> m_state;
};

/// A notifier whose build yields its first state synchronously.
template <class S>
class Notifier : public StateNotifier<S> {
protected:
    /// The state at creation and after each rebuild; a failure is rethrown to readers.
    virtual S build() = 0;

    void performBuild() override
    {
        std::optional<S> built;
        try {
            built.emplace(build());
        } catch (...) {
            this->setBuildError(std::current_exception());
            this->publish(nullptr, nullptr);
            return;
        }
        this->setState(std::move(*built));
    }
};

/// A notifier whose state is an AsyncValue<T>: loading (keeping the previous value on a
/// rebuild) until build() completes, then the value or the failure. An outcome that
/// arrives after the entry was rebuilt or dropped is dropped.
template <class T>
class AsyncNotifier : public StateNotifier<AsyncValue<T>> {
protected:
    /// Runs when the entry is created or rebuilt. Use ref().watch and register the
    /// lifetime callbacks before the first co_await; after each co_await test a token
    /// taken before it before touching `this`.
    virtual QCoro::Task<T> build() = 0;

    void performBuild() override
    {
        if (this->hasState())
            this->setState(this->state().asReloading());
        else
            this->setState(AsyncValue<T>::loading());
        runAsyncBuild(this->ref().token());
    }

private:
    QCoro::Task<> runAsyncBuild(BuildToken token)
    {
        std::optional<T> value;
        std::optional<AsyncError> failure;
        try {
            value.emplace(co_await build());
        } catch (...) {
            failure = AsyncError::fromCurrentException();
        }
        if (!token.isCurrent())
            co_return;
        if (value) {
            this->setState(AsyncValue<T>::fromData(std::move(*value)));
            co_return;
        }
        if (this->scheduleRetry(*failure))
            co_return;
        const AsyncValue<T> previous = this->hasState() ? this->state() : AsyncValue<T>();
        this->setState(AsyncValue<T>::fromError(std::move(*failure)).withPreviousValue(previous));
    }
};

/// The notifier behind Provider<T>.
template <class T>
class FunctionNotifier final : public Notifier<T> {
public:
    explicit FunctionNotifier(std::function<T(Ref &)> function) : m_function(std::move(function)) {}

protected:
    T build() override { return m_function(this->ref()); }

private:
    std::function<T(Ref &)> m_function;
};

/// The notifier behind FutureProvider<T>.
template <class T>
class FutureNotifier final : public AsyncNotifier<T> {
public:
    explicit FutureNotifier(std::function<QCoro::Task<T>(Ref &)> function) : m_function(std::move(function)) {}

protected:
    QCoro::Task<T> build() override { return m_function(this->ref()); }

private:
    std::function<QCoro::Task<T>(Ref &)> m_function;
};

// ---------------------------------------------------------------- provider kinds

/// A provider of the notifier N (N derives from Notifier<S>, AsyncNotifier<T> or
/// StateNotifier<S>); its state type is N::State.
template <class N>
class NotifierProvider : public ProviderBase {
public:
    using NotifierType = N;
    using State = typename N::State;

    /// N is default-constructed.
    NotifierProvider(QString name, Lifetime lifetime, RetryRule retry = {})
        requires std::default_initializable<N>
        : NotifierProvider(std::move(name), lifetime, [] { return std::make_unique<N>(); }, std::move(retry)) {}
    NotifierProvider(QString name, Lifetime lifetime, std::function<std::unique_ptr<N>()> create, RetryRule retry = {})
        : ProviderBase(makeSpec(std::move(name), lifetime, std::move(create), std::move(retry))) {}

    /// Builds this provider with `create` instead (e.g. a fake notifier in tests).
    Override overrideWith(std::function<std::unique_ptr<N>()> create) const
    {
        Override o;
        o.identity = m_spec->identity.get();
        o.key = m_spec->key;
        o.create = [create = std::move(create)](const FamilyKey &) -> std::unique_ptr<NotifierBase> { return create(); };
        return o;
    }

protected:
    explicit NotifierProvider(detail::SpecPtr spec) : ProviderBase(std::move(spec)) {}

private:
    template <class, class>
    friend class NotifierFamily;
    static detail::SpecPtr makeSpec(QString name, Lifetime lifetime, std::function<std::unique_ptr<N>()> create,
                                    RetryRule retry)
    {
        auto spec = std::make_shared<detail::ProviderSpec>();
        spec->identity = std::make_shared<char>(0);
        spec->name = std::move(name);
        spec->lifetime = lifetime;
        spec->create = [create = std::move(create)](const FamilyKey &) -> std::unique_ptr<NotifierBase> { return create(); };
        spec->retry = std::move(retry);
        return spec;
    }
};

/// A provider of a value computed by a function.
template <class T>
class Provider : public NotifierProvider<FunctionNotifier<T>> {
    using Base = NotifierProvider<FunctionNotifier<T>>;

public:
    Provider(QString name, Lifetime lifetime, std::function<T(Ref &)> build)
        : Base(std::move(name), lifetime,
               [build = std::move(build)] { return std::make_unique<FunctionNotifier<T>>(build); }) {}

    Override overrideWithValue(T value) const
    {
        return overrideWithBuild([value](Ref &) { return value; });
    }
    Override overrideWithBuild(std::function<T(Ref &)> build) const
    {
        return Base::overrideWith([build = std::move(build)] { return std::make_unique<FunctionNotifier<T>>(build); });
    }

private:
    template <class, class>
    friend class ProviderFamily;
    explicit Provider(detail::SpecPtr spec) : Base(std::move(spec)) {}
};

/// A provider of an asynchronous value computed by a coroutine; state AsyncValue<T>.
template <class T>
class FutureProvider : public NotifierProvider<FutureNotifier<T>> {
    using Base = NotifierProvider<FutureNotifier<T>>;

public:
    FutureProvider(QString name, Lifetime lifetime, std::function<QCoro::Task<T>(Ref &)> build, RetryRule retry = {})
        : Base(std::move(name), lifetime,
               [build = std::move(build)] { return std::make_unique<FutureNotifier<T>>(build); }, std::move(retry)) {}

    Override overrideWithBuild(std::function<QCoro::Task<T>(Ref &)> build) const
    {
        return Base::overrideWith([build = std::move(build)] { return std::make_unique<FutureNotifier<T>>(build); });
    }

private:
    template <class, class>
    friend class FutureProviderFamily;
    explicit FutureProvider(detail::SpecPtr spec) : Base(std::move(spec)) {}
};

namespace detail {
struct FamilyCore {
    std::shared_ptr<const void> identity = std::make_shared<char>(0);
    QString name;
    Lifetime lifetime;
    RetryRule retry;
};
SpecPtr familyMemberSpec(const FamilyCore &core, FamilyKey key, NotifierFactory create);
} // namespace detail

/// A family of notifier providers, one entry per key.
template <class N, class K>
class NotifierFamily {
public:
    using Factory = std::function<std::unique_ptr<N>(const K &key)>;

    NotifierFamily(QString name, Lifetime lifetime, Factory create, RetryRule retry = {})
        : m_core{std::make_shared<char>(0), std::move(name), lifetime, std::move(retry)}, m_create(std::move(create)) {}

    NotifierProvider<N> operator()(const K &key) const
    {
        return NotifierProvider<N>(detail::familyMemberSpec(m_core, FamilyKey::of<K>(key), untyped(m_create)));
    }
    /// Builds every entry of the family with `create` instead.
    Override overrideWith(Factory create) const
    {
        Override o;
        o.identity = m_core.identity.get();
        o.wholeFamily = true;
        o.create = untyped(std::move(create));
        return o;
    }
    const QString &name() const { return m_core.name; }

private:
    static detail::NotifierFactory untyped(Factory create)
    {
        return [create = std::move(create)](const FamilyKey &key) -> std::unique_ptr<NotifierBase> {
            return create(*key.get<K>());
        };
    }
    detail::FamilyCore m_core;
    Factory m_create;
};

/// A family of function providers, one entry per key.
template <class T, class K>
class ProviderFamily {
public:
    using Build = std::function<T(Ref &, const K &key)>;

    ProviderFamily(QString name, Lifetime lifetime, Build build)
        : m_core{std::make_shared<char>(0), std::move(name), lifetime, {}}, m_build(std::move(build)) {}

    Provider<T> operator()(const K &key) const
    {
        return Provider<T>(detail::familyMemberSpec(m_core, FamilyKey::of<K>(key), untyped(m_build)));
    }
    Override overrideWithBuild(Build build) const
    {
        Override o;
        o.identity = m_core.identity.get();
        o.wholeFamily = true;
        o.create = untyped(std::move(build));
        return o;
    }
    const QString &name() const { return m_core.name; }

private:
    static detail::NotifierFactory untyped(Build build)
    {
        return [build = std::move(build)](const FamilyKey &key) -> std::unique_ptr<NotifierBase> {
            K k = *key.get<K>();
            return std::make_unique<FunctionNotifier<T>>([build, k](Ref &ref) { return build(ref, k); });
        };
    }
    detail::FamilyCore m_core;
    Build m_build;
};

/// A family of asynchronous function providers, one entry per key.
template <class T, class K>
class FutureProviderFamily {
public:
    using Build = std::function<QCoro::Task<T>(Ref &, K key)>;

    FutureProviderFamily(QString name, Lifetime lifetime, Build build, RetryRule retry = {})
        : m_core{std::make_shared<char>(0), std::move(name), lifetime, std::move(retry)}, m_build(std::move(build)) {}

    FutureProvider<T> operator()(const K &key) const
    {
        return FutureProvider<T>(detail::familyMemberSpec(m_core, FamilyKey::of<K>(key), untyped(m_build)));
    }
    Override overrideWithBuild(Build build) const
    {
        Override o;
        o.identity = m_core.identity.get();
        o.wholeFamily = true;
        o.create = untyped(std::move(build));
        return o;
    }
    const QString &name() const { return m_core.name; }

private:
    static detail::NotifierFactory untyped(Build build)
    {
        return [build = std::move(build)](const FamilyKey &key) -> std::unique_ptr<NotifierBase> {
            K k = *key.get<K>();
            return std::make_unique<FutureNotifier<T>>([build, k](Ref &ref) { return build(ref, k); });
        };
    }
    detail::FamilyCore m_core;
    Build m_build;
};

// ---------------------------------------------------------------- the container

class ProviderContainer : public QObject {
    Q_OBJECT
public:
    /// `timers` drives retry delays (and the timers of notifiers that use
    /// ref().container().timers()); the Qt event loop when null. Not owned.
    explicit ProviderContainer(QList<Override> overrides = {}, TimerSource *timers = nullptr,
                               QObject *parent = nullptr);
    /// Drops every entry (each one's onDispose runs).
    ~ProviderContainer() override;

    /// Watches for display: creates the entry if needed and calls `onChange` after every
    /// change of its state, as long as the handle lives.
    template <class N>
    Watch<typename N::State> watch(const NotifierProvider<N> &provider, std::function<void()> onChange = {})
    {
        detail::ListenerFn fn;
        if (onChange)
            fn = [onChange = std::move(onChange)](const void *, const void *) { onChange(); };
        return Watch<typename N::State>(subscribe(provider.spec(), std::move(fn)));
    }
    /// Calls `onChange(previous, next)` after each change; previous is null for none.
    /// Skips the changes to a failed synchronous build.
    template <class N>
    Subscription listen(const NotifierProvider<N> &provider,
                        std::function<void(const typename N::State *previous, const typename N::State &next)> onChange)
    {
        using S = typename N::State;
        return subscribe(provider.spec(), [onChange = std::move(onChange)](const void *previous, const void *next) {
            if (next)
                onChange(static_cast<const S *>(previous), *static_cast<const S *>(next));
        });
    }
    /// Reads once: creates and builds the entry if needed; no subscription.
    template <class N>
    typename N::State read(const NotifierProvider<N> &provider)
    {
        return static_cast<N *>(obtain(provider.spec()))->state();
    }
    /// The state of an existing entry, never creating one; none when there is none.
    template <class N>
    std::optional<typename N::State> peek(const NotifierProvider<N> &provider) const
    {
        auto *n = static_cast<N *>(existing(provider.spec()));
        if (!n)
            return std::nullopt;
        return n->state();
    }
    /// The entry's notifier for actions; creates the entry if needed.
    template <class N>
    N *notifier(const NotifierProvider<N> &provider)
    {
        return static_cast<N *>(obtain(provider.spec()));
    }
    /// Waits (keeping the entry alive) until an asynchronous provider is no longer
    /// loading; yields its value or throws its failure. When the entry goes meanwhile (with
    /// the container), a StateError; when the timers end first (the app ends),
    /// WaitEndedException.
    template <class N>
    auto future(NotifierProvider<N> provider) -> QCoro::Task<typename N::State::ValueType>;

    /// There is an entry for this provider (or family key).
    bool exists(const ProviderBase &provider) const { return existing(provider.spec()) != nullptr; }
    /// Rebuilds the entry on the same key: at once when it has watchers, else on the next
    /// read (an auto-dispose entry without watchers is dropped instead). No entry: nothing.
    void invalidate(const ProviderBase &provider);
    /// Entries alive now.
    int entryCount() const { return int(m_elements.size()); }
    TimerSource &timers() const { return *m_timers; }

private:
    friend class Ref;
    friend class NotifierBase;
    friend class Subscription;
    friend class KeepAliveLink;

    struct ElementKey {
        const void *identity;
        FamilyKey key;
        bool operator==(const ElementKey &o) const { return identity == o.identity && key == o.key; }
    };
    struct ElementKeyHash {
        size_t operator()(const ElementKey &k) const { return std::hash<const void *>()(k.identity) ^ (k.key.hash() * 31); }
    };

    NotifierBase *obtain(const detail::SpecPtr &spec);
    NotifierBase *existing(const detail::SpecPtr &spec) const;
    ProviderElement *obtainElement(const detail::SpecPtr &spec);
    Subscription subscribe(const detail::SpecPtr &spec, detail::ListenerFn fn);
    Subscription addListener(ProviderElement *element, detail::ListenerFn fn);
    void removeListener(ProviderElement *element, quint64 id);
    NotifierBase *watchFrom(ProviderElement *dependent, const detail::SpecPtr &spec);
    void listenFrom(ProviderElement *dependent, const detail::SpecPtr &spec, detail::ListenerFn fn);
    void notify(ProviderElement *element, const void *previous, const void *next);
    void dependencyChanged(ProviderElement *element);
    void invalidateElement(ProviderElement *element);
    void runBuild(ProviderElement *element);
    void tearDown(ProviderElement *element);
    void rebuild(ProviderElement *element, int retryCount);
    bool scheduleRetry(ProviderElement *element, const AsyncError &error);
    void linkClosed(ProviderElement *element);
    void scheduleCheck(ProviderElement *element);
    void runChecks();
    void dispose(ProviderElement *element);
    const Override *findOverride(const detail::ProviderSpec &spec) const;

    QList<Override> m_overrides;
    TimerSource *m_timers;
    std::unordered_map<ElementKey, std::unique_ptr<ProviderElement>, ElementKeyHash> m_elements;
    std::vector<std::shared_ptr<detail::ElementLife>> m_pendingChecks;
    bool m_checkPosted = false;
    bool m_destroying = false;
    quint64 m_nextListenerId = 0;
    quint64 m_nextSequence = 0;
};

// ---------------------------------------------------------------- template definitions

template <class S>
S Watch<S>::value() const
{
    NotifierBase *n = m_subscription.notifierBase();
    if (!n)
        throw StateError(QStringLiteral("Watch handle is not attached to a live entry"));
    return static_cast<const StateNotifier<S> *>(n)->state();
}

template <class N>
typename N::State Ref::watch(const NotifierProvider<N> &provider)
{
    return static_cast<N *>(container().watchFrom(&element(), provider.spec()))->state();
}

template <class N>
typename N::State Ref::read(const NotifierProvider<N> &provider)
{
    return container().read(provider);
}

template <class N>
std::optional<typename N::State> Ref::peek(const NotifierProvider<N> &provider)
{
    return container().peek(provider);
}

template <class N>
N *Ref::notifier(const NotifierProvider<N> &provider)
{
    return container().notifier(provider);
}

template <class N>
void Ref::listen(const NotifierProvider<N> &provider,
                 std::function<void(const typename N::State *previous, const typename N::State &next)> onChange)
{
    using S = typename N::State;
    container().listenFrom(&element(), provider.spec(),
                           [onChange = std::move(onChange)](const void *previous, const void *next) {
                               if (next)
                                   onChange(static_cast<const S *>(previous), *static_cast<const S *>(next));
                           });
}

template <class N>
auto Ref::future(const NotifierProvider<N> &provider) -> QCoro::Task<typename N::State::ValueType>
{
    return container().future(provider);
}

template <class N>
auto ProviderContainer::future(NotifierProvider<N> provider) -> QCoro::Task<typename N::State::ValueType>
{
    const Watch<typename N::State> handle = watch(provider);
    // Held by value: the container may go while the flow waits (the wait then ends).
    TimerSource *timers = m_timers;
    for (;;) {
        // Only the handle is used after a wait: it knows whether the entry is still there
        // (a StateError once the entry or the container has gone).
        const typename N::State state = handle.value();
        if (!state.isLoading())
            co_return state.value();
        co_await timers->nextSignal(handle.notifierBase(), &NotifierBase::stateChanged);
    }
}

} // namespace ondrel
