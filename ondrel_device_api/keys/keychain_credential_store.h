#pragma once
// The computer's secure credential store (through QtKeychain), never its plain-text
// fallback. The credential store cannot list its entries, so this class keeps an index
// of the entry names it wrote in a small settings file; the index holds names only,
// never a secret.
#include "ondrel_device_api/keys/credential_store.h"

#include <QSettings>
#include <memory>

namespace ondrel {

class KeychainCredentialStore final : public CredentialStore {
public:
    static inline const QString kDefaultService = QStringLiteral("Ondrel Setup App");

    /// `indexFile` empty: the per-user settings file "Ondrel/credential-index".
    explicit KeychainCredentialStore(QString service = kDefaultService, QString indexFile = {});
    ~KeychainCredentialStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

private:
    QStringList index() const;
    void setIndex(const QStringList &names);

    QString m_service;
    std::unique_ptr<QSettings> m_index;
};

} // namespace ondrel
