#pragma once
// The computer's secure credential store (through QtKeychain), never its plain-text
// fallback. The credential store cannot list its entries, so this class keeps an index
// of the entry names it wrote in a small settings file; the index holds names only,
// never a secret. A write or removal whose index could not be saved fails (a written
// secret is taken back), so a count or "clear all" never misses an entry. Its wait for
// the computer's store is a signal wait on the timers it is given (the container's in the
// app), so that the app's end ends it: an operation still waiting then fails with
// WaitEndedException.
#include "ondrel_device_api/keys/credential_store.h"

#include <QSettings>
#include <memory>

namespace ondrel {

class TimerSource;

class KeychainCredentialStore final : public CredentialStore {
public:
    static inline const QString kDefaultService = QStringLiteral("Ondrel Setup App");

    /// `indexFile` empty: the per-user settings file "Ondrel/credential-index". The
    /// timers outlive the store's operations.
    explicit KeychainCredentialStore(TimerSource &timers, QString service = kDefaultService, QString indexFile = {});
    /// Keeps the secrets in `secrets` instead of the computer's store (which then need not
    /// list its entries); the index works as above. Tests use it with a memory store.
    KeychainCredentialStore(std::shared_ptr<CredentialStore> secrets, QString indexFile);
    ~KeychainCredentialStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

private:
    QCoro::Task<> writeSecret(QString key, QString value);
    QCoro::Task<> removeSecret(QString key);
    QStringList index() const;
    /// Saves the index; throws IoException (and keeps the old names) when it cannot.
    void setIndex(const QStringList &names);

    QString m_service;
    TimerSource *m_timers = nullptr;
    std::shared_ptr<CredentialStore> m_secrets;
    std::unique_ptr<QSettings> m_index;
};

} // namespace ondrel
