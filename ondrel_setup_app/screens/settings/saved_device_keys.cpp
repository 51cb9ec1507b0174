/*
 * Counts and clears the saved device keys through a DevicePasswordCache that works on a recording
 * wrapper round the real store. The wrapper passes calls on, notes the first exception and throws
 * it again. After the cache has returned, the noted text is thrown as an Exception, so the caller
 * hears of failures the cache turns into a number. That note is state shared by both operations:
 * each one resets it before calling the cache and reads it afterwards.
 */
#include "ondrel_setup_app/screens/settings/saved_device_keys.h"

#include "ondrel_core/utils/errors.h"
#include "ondrel_device_api/keys/device_password_cache.h"

namespace ondrel {

namespace {

/// Passes every call to the store and remembers the first failure, so that the cache's
/// "0 on failure" can be told apart from a real 0.
class FailureRecordingStore final : public CredentialStore {
public:
    explicit FailureRecordingStore(std::shared_ptr<CredentialStore> inner) : m_inner(std::move(inner)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        std::optional<QString> value;
        try {
            value = co_await m_inner->read(key);
        } catch (const Exception &e) {
            // Noted before the rethrow, so the failure is still known when the cache swallows the
            // exception.
            note(e);
            throw;
        }
        co_return value;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        try {
            co_await m_inner->write(key, value);
        } catch (const Exception &e) {
            note(e);
            throw;
        }
    }
    QCoro::Task<> remove(QString key) override
    {
        try {
            co_await m_inner->remove(key);
        } catch (const Exception &e) {
            note(e);
            throw;
        }
    }
    QCoro::Task<QStringList> keys() override
    {
        QStringList names;
        try {
            names = co_await m_inner->keys();
        } catch (const Exception &e) {
            note(e);
            throw;
        }
        co_return names;
    }

    void reset() { m_failure.clear(); }
    const QString &failure() const { return m_failure; }

private:
    void note(const Exception &e)
    {
        // An empty m_failure means "no failure", so an exception without a message gets a fallback
        // text; otherwise it would pass for success. Later failures don't replace the first.
        if (m_failure.isEmpty())
            m_failure = e.message().isEmpty() ? QStringLiteral("credential store failure") : e.message();
    }
    std::shared_ptr<CredentialStore> m_inner;
    QString m_failure;
};

class CacheSavedDeviceKeys final : public SavedDeviceKeys {
public:
    // m_store is declared before m_cache and so is built first; the cache needs it.
    explicit CacheSavedDeviceKeys(std::shared_ptr<CredentialStore> store)
        : m_store(std::make_shared<FailureRecordingStore>(std::move(store))), m_cache(m_store)
    {
    }

    QCoro::Task<int> count() override
    {
        m_store->reset();
        const int n = co_await m_cache.count();
        if (!m_store->failure().isEmpty())
            throw Exception(m_store->failure());
        co_return n;
    }

    QCoro::Task<int> clearAll() override
    {
        m_store->reset();
        const int n = co_await m_cache.clearAll();
        // A noted failure wins over the result: whatever number the cache returned in n is
        // dropped.
        if (!m_store->failure().isEmpty())
            throw Exception(m_store->failure());
        co_return n;
    }

private:
    std::shared_ptr<FailureRecordingStore> m_store;
    DevicePasswordCache m_cache;
};

} // namespace

std::shared_ptr<SavedDeviceKeys> savedDeviceKeysOver(std::shared_ptr<CredentialStore> store)
{
    return std::make_shared<CacheSavedDeviceKeys>(std::move(store));
}

} // namespace ondrel
