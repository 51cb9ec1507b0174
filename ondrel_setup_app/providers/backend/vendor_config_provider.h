#pragma once
// The vendor catalogue as application state.
//
//   auto w = container.watch(vendorConfigProvider, [this] { redraw(); });
//   const std::optional<VendorsConfig> &catalogue = w.value();   // none until loaded
//
// At its build the state comes from the cache file ("vendor_config/vendor_config.json"
// in the documents folder) or, failing that, from the bundled asset; 5 s later one
// refresh asks the back-end, with the stored entity tag when the state came from the
// cache file. A new catalogue replaces the state and is written to the cache (each
// file replaced atomically, the catalogue before its tag). No failure reaches a
// watcher: it is logged and the state stays.
//
// Tests point the storage elsewhere:
//   ProviderContainer c({vendorConfigStorageProvider.overrideWithValue(
//                            VendorConfigStorage{tmp.path(), assetPath, 5s}),
//                        ondrelCloudClientProvider.overrideWithValue(client)}, &fakeTimers);
#include "ondrel_core/api/vendor_config_api.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/state/timer_source.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ondrel {

/// Where the catalogue is kept and read.
struct VendorConfigStorage {
    /// The user's documents folder; empty when the platform has none.
    QString documentsDir;
    /// The bundled catalogue.
    QString assetPath;
    /// Wait before the one refresh from the back-end.
    std::chrono::milliseconds refreshDelay{5000};

    /// The platform's documents folder and the bundled asset.
    static VendorConfigStorage fromPlatform();
    bool operator==(const VendorConfigStorage &) const = default;
};

/// Keep-alive; tests override it.
extern const Provider<VendorConfigStorage> vendorConfigStorageProvider;

/// Where the current state came from.
enum class VendorConfigSource { None, Cache, Asset, Backend };

class VendorConfigNotifier : public Notifier<std::optional<VendorsConfig>> {
public:
    /// One conditional fetch from the back-end; never fails to its caller.
    QCoro::Task<> refresh();
    VendorConfigSource source() const { return m_source; }

    static constexpr const char *catalogueFileName = "vendor_config.json";
    static constexpr const char *tagFileName = "vendor_config.etag";

protected:
    std::optional<VendorsConfig> build() override;

private:
    struct Prepared {
        QString dir;
        std::optional<QString> tag;
    };
    /// The cache folder, created when missing. Throws IoException.
    QString cacheDir() const;
    std::optional<VendorsConfig> loadFromCache() const;
    std::optional<VendorsConfig> loadFromBundle() const;
    Prepared prepareRefresh() const;
    void applyResponse(const VendorConfigResponse &response, const QString &dir);
    static void saveToCache(const QString &dir, const VendorsConfig &config, const std::optional<QString> &tag);
    static void logRefreshFailure(std::exception_ptr failure);

    std::shared_ptr<VendorConfigApi> m_api;
    VendorConfigStorage m_storage;
    VendorConfigSource m_source = VendorConfigSource::None;
    TimerHandle m_refreshTimer;
};

/// Auto-dispose; the root view watches it for the whole run.
extern const NotifierProvider<VendorConfigNotifier> vendorConfigProvider;

} // namespace ondrel
