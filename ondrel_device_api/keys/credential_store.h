#pragma once
// A store of named secrets (the computer's credential store in the app, memory in tests).
//
// Every operation may fail with an ondrel::Exception; CredentialStoreUnavailable when the
// store itself cannot be used (none installed, locked, access refused). Callers that
// must not fail catch it. Entry names are plain texts such as "device_pw_1234567".
#include "ondrel_core/utils/errors.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace ondrel {

/// The credential store cannot be used at all.
class CredentialStoreUnavailable : public IoException {
public:
    using IoException::IoException;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    /// The value of the entry, or none when it does not exist.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    /// Stores or replaces the entry.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    /// Removes the entry; removing a missing entry is no error.
    virtual QCoro::Task<> remove(QString key) = 0;
    /// The names of all entries, in the store's own order.
    virtual QCoro::Task<QStringList> keys() = 0;
};

/// Keeps the entries in memory, in insertion order. Failures can be switched on to
/// test how callers cope with a broken store.
class MemoryCredentialStore final : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

    /// Every operation fails with CredentialStoreUnavailable from now on (true) or works
    /// again (false).
    void setFailing(bool failing) { m_failing = failing; }
    /// The next `n` removals succeed, every later one fails; negative: never fail.
    void failRemovalsAfter(int n) { m_removalsLeft = n; }
    /// How many operations reached the store.
    int accessCount() const { return m_accesses; }
    /// Direct view of the entries, oldest first.
    QList<std::pair<QString, QString>> entries() const { return m_entries; }

private:
    void touch();
    QList<std::pair<QString, QString>> m_entries;
    bool m_failing = false;
    int m_removalsLeft = -1;
    int m_accesses = 0;
};

} // namespace ondrel
