#pragma once
// A credential store that keeps working when the computer's store is missing.
//
//   auto store = std::make_shared<FallbackCredentialStore>(std::make_shared<KeychainCredentialStore>());
//   DevicePasswordCache cache(store);
//
// Every call goes to the computer's store until it turns out unavailable
// (CredentialStoreUnavailable: no Secret Service on a Linux desktop, a locked or refused
// store). Other failures, such as an entry index that could not be saved, pass on to the
// caller unchanged. From then on, for the rest of the run, the entries
// live in memory: keys the user typed and the certificates trusted for devices still
// work, certificate pinning included, but are gone when the app ends. The switch is
// logged once as a warning; the failed call itself is answered from memory, so no
// caller sees a failure.
#include "ondrel_device_api/keys/credential_store.h"

#include <memory>

namespace ondrel {

class FallbackCredentialStore final : public CredentialStore {
public:
    explicit FallbackCredentialStore(std::shared_ptr<CredentialStore> primary);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

    /// True once the computer's store failed and the entries are kept in memory.
    bool isInMemory() const { return m_inMemory; }

private:
    void switchToMemory(const QString &failure);

    std::shared_ptr<CredentialStore> m_primary;
    std::shared_ptr<MemoryCredentialStore> m_memory;
    bool m_inMemory = false;
};

} // namespace ondrel
