#pragma once
// Counting and clearing the saved device keys for the settings screen. Unlike the key
// cache itself, a failing credential store is reported to the caller (an exception), so
// the screen can say so instead of showing "0".
//
//   auto keys = savedDeviceKeysOver(container.read(credentialStoreProvider));
//   int n = co_await keys->count();        // throws ondrel::Exception when the store fails
//   int cleared = co_await keys->clearAll();
#include <QCoroTask>
#include <memory>

namespace ondrel {

class CredentialStore;

class SavedDeviceKeys {
public:
    virtual ~SavedDeviceKeys() = default;
    /// The number of saved device keys; throws ondrel::Exception on a store failure.
    virtual QCoro::Task<int> count() = 0;
    /// Deletes every saved device key (and remembered certificate); the number of keys
    /// deleted; throws ondrel::Exception on a store failure (keys deleted before it stay deleted).
    virtual QCoro::Task<int> clearAll() = 0;
};

/// Over a credential store, with the key cache's own entry rules.
std::shared_ptr<SavedDeviceKeys> savedDeviceKeysOver(std::shared_ptr<CredentialStore> store);

} // namespace ondrel
