/*
 * Keeps entries in a list in memory, replacing a value in place so that keys() gives the names in
 * the order they were added, and runs touch() first in each operation to count it and, when
 * m_failing is set, to refuse it.
 */
#include "ondrel_device_api/keys/credential_store.h"

#include "ondrel_core/utils/errors.h"

namespace ondrel {

void MemoryCredentialStore::touch()
{
    ++m_accesses;
    if (m_failing)
        throw CredentialStoreUnavailable(QStringLiteral("credential store not available"));
}

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString key)
{
    touch();
    for (const auto &[k, v] : m_entries)
        if (k == key)
            co_return v;
    co_return std::nullopt;
}

QCoro::Task<> MemoryCredentialStore::write(QString key, QString value)
{
    touch();
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            co_return;
        }
    }
    m_entries.append({key, value});
}

QCoro::Task<> MemoryCredentialStore::remove(QString key)
{
    touch();
    // Zero means no removal is left and a negative count sets no limit: from 2, two calls pass and
    // the third throws with the entry still there.
    if (m_removalsLeft == 0)
        throw IoException(QStringLiteral("could not delete entry"));
    if (m_removalsLeft > 0)
        --m_removalsLeft;
    m_entries.removeIf([&key](const auto &entry) { return entry.first == key; });
    co_return;
}

QCoro::Task<QStringList> MemoryCredentialStore::keys()
{
    touch();
    QStringList result;
    for (const auto &entry : m_entries)
        result << entry.first;
    co_return result;
}

} // namespace ondrel
