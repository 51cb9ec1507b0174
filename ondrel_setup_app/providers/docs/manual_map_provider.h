#pragma once
// The providers that fetch and keep the vendors' manuals, and the values they are keyed by.
//
//   const QString lang = docLanguageCode();
//   auto watch = container.watch(manualMapProvider({vendor.manual.value(), lang, device.device}),
//                                [this] { redraw(); });
//   AsyncValue<DitaMap> state = watch.value();        // loading / error / the map
//   container.invalidate(manualMapProvider(key));     // retry after a failure
//
//   QStringList devices = docProductsFor(QStringLiteral("brenvo9s"));   // {brenvo9s, brenvo}
//   std::optional<QStringList> vendorTokens = resolveVendorDocTokens(map.vendorProductTokens(), product, vendor);
//
// Tests override documentationApiProvider with a DocumentationApi on a local server.
#include "ondrel_core/api/documentation_api.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_dita/map/dita_map.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h" // documentationApiProvider

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ondrel {

/// One manual: the catalogue's manual reference, a language code and a device type name.
struct ManualMapKey {
    QString manual;
    QString language;
    std::optional<QString> product;

    bool operator==(const ManualMapKey &) const = default;
    /// "manual: <ref>, language: <code>, product: <name or null>" (the entry is named
    /// "manualMapProvider(" + this + ")").
    QString toString() const;
};
size_t qHash(const ManualMapKey &key, size_t seed = 0);

/// Keep-alive family, one entry per key: the manual loaded with DitaMapLoader through
/// documentationApiProvider's fetchManual, from resolveUrl(manual), in the key's
/// language, for docProductsFor(product). A failed entry keeps its error until it is
/// invalidated.
extern const FutureProviderFamily<DitaMap, ManualMapKey> manualMapProvider;

/// The language code of the application's current language ("en", "de", ...).
QString docLanguageCode();

/// The device products to load and filter with: none for an absent or empty name,
/// {brenvo9s, brenvo} for brenvo9s, {actyrmelE, actyrmel2} for actyrmelE, otherwise
/// the name alone.
QStringList docProductsFor(const std::optional<QString> &deviceTypeName);

/// The vendor tokens to filter a manual with for the chosen product, or none (every
/// vendor variant) when a token is ambiguous or none names the chosen product.
std::optional<QStringList> resolveVendorDocTokens(const QStringList &tokens, const Product &chosen,
                                                  const Vendor &vendor);

} // namespace ondrel
