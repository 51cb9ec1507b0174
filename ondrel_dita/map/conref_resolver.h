#pragma once
// Resolves the conkeyref references of a manual's topics to the XML of the elements
// they name.
#include "ondrel_dita/map/dita_map_loader.h"

#include <QHash>
#include <functional>
#include <optional>

namespace ondrel {

class ConrefResolver {
public:
    using HrefForKey = std::function<std::optional<QString>(const QString &key)>;
    ConrefResolver(HrefForKey hrefForKey, DitaFetch fetch)
        : m_hrefForKey(std::move(hrefForKey)), m_fetch(std::move(fetch)) {}

    /// Whole conkeyref value → serialised element. Never fails: references that cannot be
    /// resolved simply have no entry.
    QCoro::Task<QHash<QString, QString>> resolve(QStringList topicTexts);

private:
    HrefForKey m_hrefForKey;
    DitaFetch m_fetch;
};

} // namespace ondrel
