#include "ondrel_dita/map/conref_resolver.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/xml_dom.h"

#include <map>

namespace ondrel {

namespace {

void collectRefs(const pugi::xml_node &el, QStringList &out)
{
    if (const auto ref = attr(el, "conkeyref"); ref && ref->contains(QLatin1Char('/')) && !out.contains(*ref))
        out << *ref;
    for (const pugi::xml_node &child : childElements(el))
        collectRefs(child, out);
}

pugi::xml_node elementById(const pugi::xml_node &el, const QString &id)
{
    if (attr(el, "id") == id)
        return el;
    for (const pugi::xml_node &child : childElements(el))
        if (pugi::xml_node found = elementById(child, id))
            return found;
    return {};
}

} // namespace

QCoro::Task<QHash<QString, QString>> ConrefResolver::resolve(QStringList topicTexts)
{
    QStringList refs;
    for (const QString &text : topicTexts) {
        try {
            collectRefs(XmlDocument::parse(text).root(), refs);
        } catch (const XmlException &) {
            // A topic that does not parse has no references to resolve.
        }
    }

    QHash<QString, QString> fragments;
    std::map<QString, XmlDocument> cache;
    for (const QString &ref : refs) {
        const qsizetype slash = ref.indexOf(QLatin1Char('/'));
        if (slash == 0)
            continue;
        const QString key = ref.left(slash);
        const QString id = ref.mid(slash + 1);
        const std::optional<QString> address = m_hrefForKey(key);
        if (!address)
            continue;
        auto cached = cache.find(*address);
        if (cached == cache.end()) {
            try {
                const QString text = co_await m_fetch(*address);
                cached = cache.emplace(*address, XmlDocument::parse(text)).first;
            } catch (const Exception &e) {
                AppLogger::debug(QStringLiteral("Doc conkeyref source unavailable: %1 (%2)").arg(*address, describeFailure(e)));
                continue;
            }
        }
        const pugi::xml_node element = elementById(cached->second.root(), id);
        if (!element)
            continue;
        fragments.insert(ref, serializeNode(element));
    }
    co_return fragments;
}

} // namespace ondrel
