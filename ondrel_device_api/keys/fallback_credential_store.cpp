/*
 * Sends each operation to a primary store and, once that throws CredentialStoreUnavailable,
 * repeats the failed call on a memory store and sends later calls straight there. The operations
 * share one pattern: hold the stores, try the primary, note the failure text, switch, then use
 * memory. The state they share is m_inMemory, which switchToMemory() sets and nothing here resets.
 * Nothing is copied from the primary at the switch, so entries stored there earlier are not found
 * in memory unless written again.
 */
#include "ondrel_device_api/keys/fallback_credential_store.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

namespace ondrel {

FallbackCredentialStore::FallbackCredentialStore(std::shared_ptr<CredentialStore> primary)
    : m_primary(std::move(primary)), m_memory(std::make_shared<MemoryCredentialStore>())
{
}

void FallbackCredentialStore::switchToMemory(const QString &failure)
{
    // Several calls can be waiting on the primary when it fails; the first to get here switches
    // and warns, the rest return.
    if (m_inMemory)
        return;
    m_inMemory = true;
    AppLogger::warn(QStringLiteral("The computer's credential store is not available (%1): device keys and trusted "
                                   "device certificates are kept only until the app ends and will not be remembered")
                        .arg(failure));
}

// Each operation keeps the memory store alive in its own frame: the fallback may be
// switched on by another call while this one waits.

QCoro::Task<std::optional<QString>> FallbackCredentialStore::read(QString key)
{
    const std::shared_ptr<MemoryCredentialStore> memory = m_memory;
    if (!m_inMemory) {
        const std::shared_ptr<CredentialStore> primary = m_primary;
        QString failure;
        try {
            co_return co_await primary->read(key);
        } catch (const CredentialStoreUnavailable &e) {
            // The text is carried out of the handler because C++ allows no co_await inside a catch
            // block, and the memory call below needs one.
            failure = e.message();
        }
        switchToMemory(failure);
    }
    co_return co_await memory->read(key);
}

QCoro::Task<> FallbackCredentialStore::write(QString key, QString value)
{
    const std::shared_ptr<MemoryCredentialStore> memory = m_memory;
    if (!m_inMemory) {
        const std::shared_ptr<CredentialStore> primary = m_primary;
        QString failure;
        try {
            co_await primary->write(key, value);
            // A write the primary took ends here, so the memory store gets no second copy.
            co_return;
        } catch (const CredentialStoreUnavailable &e) {
            failure = e.message();
        }
        switchToMemory(failure);
    }
    co_await memory->write(key, value);
}

QCoro::Task<> FallbackCredentialStore::remove(QString key)
{
    const std::shared_ptr<MemoryCredentialStore> memory = m_memory;
    if (!m_inMemory) {
        const std::shared_ptr<CredentialStore> primary = m_primary;
        QString failure;
        try {
            co_await primary->remove(key);
            co_return;
        } catch (const CredentialStoreUnavailable &e) {
            failure = e.message();
        }
        switchToMemory(failure);
    }
    co_await memory->remove(key);
}

QCoro::Task<QStringList> FallbackCredentialStore::keys()
{
    const std::shared_ptr<MemoryCredentialStore> memory = m_memory;
    if (!m_inMemory) {
        const std::shared_ptr<CredentialStore> primary = m_primary;
        QString failure;
        try {
            co_return co_await primary->keys();
        } catch (const CredentialStoreUnavailable &e) {
            failure = e.message();
        }
        switchToMemory(failure);
    }
    co_return co_await memory->keys();
}

} // namespace ondrel
