/*
 * Loads manual maps on demand, one entry per combination of manual, language and device type. The
 * provider's factory fetches the API from the container, then a coroutine resolves the address,
 * widens the device type to product names and awaits the map loader. The remaining helpers supply
 * the language for a key and narrow a manual's vendor tokens to the chosen product.
 */
#include "ondrel_setup_app/providers/docs/manual_map_provider.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/hash.h"
#include "ondrel_dita/map/dita_map_loader.h"
#include "ondrel_setup_app/i18n/app_locale.h"
#include "ondrel_setup_app/i18n/locale_settings.h"

namespace ondrel {

QString ManualMapKey::toString() const
{
    return QStringLiteral("manual: %1, language: %2, product: %3")
        .arg(manual, language, product ? *product : QStringLiteral("null"));
}

size_t qHash(const ManualMapKey &key, size_t seed)
{
    size_t h = ::qHash(key.manual, seed);
    h = ::qHash(key.language, h * 31);
    // An absent product and an empty one are unequal keys, so the absent one hashes a marker text
    // instead of "".
    h = ::qHash(key.product.value_or(QStringLiteral("\x01")), h * 31);
    return h;
}

namespace {

// Both parameters are taken by value: they live in the coroutine frame, where references could
// dangle once the load suspends.
QCoro::Task<DitaMap> loadManual(std::shared_ptr<DocumentationApi> api, ManualMapKey key)
{
    const DitaMapLoader loader([api](QString url) { return api->fetchManual(std::move(url)); });
    const QString mapUrl = api->resolveUrl(key.manual);
    const QStringList products = docProductsFor(key.product);
    co_return co_await loader.load(mapUrl, key.language, products);
}

// A plain function that returns the inner task, so no coroutine frame holds on to `ref`.
QCoro::Task<DitaMap> buildManualMap(Ref &ref, ManualMapKey key)
{
    // Everything of `ref` is read before the first wait.
    std::shared_ptr<DocumentationApi> api = ref.watch(documentationApiProvider);
    return loadManual(std::move(api), std::move(key));
}

} // namespace

const FutureProviderFamily<DitaMap, ManualMapKey> manualMapProvider{
    QStringLiteral("manualMapProvider"), Lifetime::KeepAlive, &buildManualMap};

QString docLanguageCode()
{
    return languageCode(TranslationProvider::exists() ? TranslationProvider::of().locale() : AppLocale::en);
}

QStringList docProductsFor(const std::optional<QString> &deviceTypeName)
{
    if (!deviceTypeName || deviceTypeName->isEmpty())
        return {};
    if (*deviceTypeName == QLatin1String("brenvo9s"))
        return {QStringLiteral("brenvo9s"), QStringLiteral("brenvo")};
    if (*deviceTypeName == QLatin1String("actyrmelE"))
        return {QStringLiteral("actyrmelE"), QStringLiteral("actyrmel2")};
    return {*deviceTypeName};
}

// An empty list means the manual has no tokens, while no value means the filter is given up.
// Otherwise the result holds the tokens that match the chosen product and no other.
std::optional<QStringList> resolveVendorDocTokens(const QStringList &tokens, const Product &chosen,
                                                  const Vendor &vendor)
{
    if (tokens.isEmpty())
        return QStringList{};
    QStringList kept;
    for (const QString &token : tokens) {
        QList<const Product *> matches;
        for (const Product &p : vendor.products)
            if (p.matchesModel(token))
                matches.append(&p);
        // One ambiguous token discards the whole filter, including tokens already kept.
        if (matches.size() > 1) {
            AppLogger::warn(QStringLiteral("Doc token \"%1\" matches %2 %3 products — rendering all product variants")
                                .arg(token)
                                .arg(matches.size())
                                .arg(vendor.name));
            return std::nullopt;
        }
        // Compared by name, since `chosen` need not be an element of the vendor's list.
        if (matches.size() == 1 && matches.first()->name() == chosen.name())
            kept.append(token);
    }
    if (!kept.isEmpty())
        return kept;
    AppLogger::warn(QStringLiteral("No doc token of %1 resolves to \"%2\" — rendering all product variants")
                        .arg(formatTokenSet(tokens), chosen.name()));
    return std::nullopt;
}

} // namespace ondrel
