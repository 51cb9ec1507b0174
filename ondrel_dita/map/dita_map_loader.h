#pragma once
// Loads one vendor manual (a DITA map tree) for one language and set of device products.
//
//   DitaMapLoader loader([api](QString url) { return api->fetchManual(url); });
//   DitaMap map = co_await loader.load(rootMapUrl, "de", {"brenvo"});
#include "ondrel_dita/map/dita_map.h"

#include <QCoroTask>
#include <functional>

namespace ondrel {

/// Fetches a document's text; fails (throws an ondrel::Exception) when it cannot be had.
using DitaFetch = std::function<QCoro::Task<QString>(QString url)>;

class DitaMapLoader {
public:
    explicit DitaMapLoader(DitaFetch fetch) : m_fetch(std::move(fetch)) {}

    /// Fails with the first error that stops the load (a failed fetch of a map, key map or
    /// topic; a map that is not well formed; an unusable address).
    QCoro::Task<DitaMap> load(QString mapUrl, QString language, QStringList deviceProducts) const;

    static constexpr int kMaxChainMaps = 5;

private:
    DitaFetch m_fetch;
};

/// "{a, b}" as the log lines write sets.
QString formatTokenSet(const QStringList &set);

} // namespace ondrel
