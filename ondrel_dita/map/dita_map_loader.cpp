/*
 * Loads a manual in stages that build on each other. It follows the language maps from the root
 * map to the last one, merges the keys of the whole chain, fetches the topics of the last map and
 * resolves the content references of those that are kept. The chain supplies the base addresses
 * for relative links as well as the communication modes. Topics are filtered twice: by product
 * before the fetch, and by delivery target after it, since that is stated in the topic itself.
 */
#include "ondrel_dita/map/dita_map_loader.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_dita/map/conref_resolver.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/map/map_document.h"
#include "ondrel_dita/map/map_key_index.h"
#include "ondrel_dita/xml_dom.h"

#include <QRegularExpression>
#include <QSet>

namespace ondrel {

namespace {

struct LoadedMap {
    QString url;
    QString xml;
    MapDocument doc;
};

QString orNull(const std::optional<QString> &s) { return s ? *s : QStringLiteral("null"); }

// The attribute is a whitespace-separated list compared by whole tokens: "web app" matches,
// "webapp" does not. A topic without the attribute, or one that does not parse, counts as not
// delivered.
bool deliveredToApp(const QString &xml)
{
    try {
        const XmlDocument doc = XmlDocument::parse(xml);
        const auto target = attr(doc.root(), "deliveryTarget");
        if (!target)
            return false;
        static const QRegularExpression ws(QStringLiteral("\\s+"));
        return target->split(ws, Qt::SkipEmptyParts).contains(QStringLiteral("app"));
    } catch (const XmlException &) {
        return false;
    }
}

/// Adds a fetched map to the chain; the address of the next language map, if any.
std::optional<QString> appendToChain(QList<LoadedMap> &chain, const QString &url, const QString &text, const QString &language)
{
    // The map joins the chain before its successor is sought, so the loop check below also catches
    // a map that names itself as its language map.
    chain.append(LoadedMap{url, text, MapDocument::parse(text)});
    const auto href = selectLanguageMapHref(chain.last().doc.languageMaps, language);
    if (!href)
        return std::nullopt;
    // The link is relative to the map that holds it, not to the root map, and must be absolute
    // before it is compared with the chain's addresses.
    const QString next = resolveReference(url, *href);
    for (const LoadedMap &m : chain)
        if (m.url == next)
            return std::nullopt;
    AppLogger::debug(QStringLiteral("Doc rootmap: %1 → %2").arg(language, *href));
    return next;
}

struct PendingTopic {
    RawTopicRef ref;
    QString address;
};

/// The references of the last map that apply to the device products and have an address.
QList<PendingTopic> pendingTopics(const LoadedMap &last, const MapKeyIndex &keys, const QStringList &deviceProducts)
{
    QList<PendingTopic> out;
    for (const RawTopicRef &ref : last.doc.topicRefs) {
        if (!productScopeApplies(ref.products, deviceProducts, std::nullopt)) {
            AppLogger::debug(QStringLiteral("Doc topicref dropped (products=%1 not in %2): keyref=%3 href=%4")
                                 .arg(formatTokenSet(deviceProducts), formatTokenSet(ref.products), orNull(ref.keyref), orNull(ref.href)));
            continue;
        }
        // A direct href wins over a keyref and is resolved against the last map. An address found
        // through a key is used as it stands in the index. A reference with neither an href nor a
        // defined key yields no topic.
        if (ref.href && !ref.href->isEmpty())
            out.append(PendingTopic{ref, resolveReference(last.url, *ref.href)});
        else if (ref.keyref && keys.hrefs.contains(*ref.keyref))
            out.append(PendingTopic{ref, keys.hrefs.value(*ref.keyref)});
    }
    return out;
}

void appendIfDelivered(QList<DitaMapTopic> &topics, const PendingTopic &topic, const QString &xml)
{
    if (!deliveredToApp(xml)) {
        AppLogger::debug(QStringLiteral("Doc topic dropped (deliveryTarget not app): %1").arg(topic.address));
        return;
    }
    topics.append(DitaMapTopic{topic.address, xml, topic.ref.commModes, topic.ref.products});
}

void logTopicOutcome(const LoadedMap &last, const QStringList &deviceProducts, qsizetype delivered)
{
    // The warning is only for a map that lists topics and delivers none; a map without topic
    // references passes with just the debug line.
    if (delivered == 0 && !last.doc.topicRefs.isEmpty())
        AppLogger::warn(QStringLiteral("Doc: %1 lists %2 topicref(s) but none are delivered to the app — check each topic's deliveryTarget")
                            .arg(last.url)
                            .arg(last.doc.topicRefs.size()));
    AppLogger::debug(QStringLiteral("Doc: products=%1 resolved %2 topic(s)").arg(formatTokenSet(deviceProducts)).arg(delivered));
}

ConrefResolver::HrefForKey hrefLookup(const QHash<QString, QString> &hrefs)
{
    // The lambda captures its own copy of the hash, so the lookup stays valid whatever happens to
    // the caller's argument.
    return [hrefs](const QString &key) -> std::optional<QString> {
        auto it = hrefs.constFind(key);
        return it == hrefs.constEnd() ? std::nullopt : std::optional(it.value());
    };
}

/// The modes of the last map of the chain that declares any.
QStringList chainCommModes(const QList<LoadedMap> &chain)
{
    // Searches from the most specific map back to the root, and the first declaration found is
    // taken whole, never merged with others. If the root declares A and B and the language map
    // declares C, the result is C alone; if the language map declares none, it is A and B.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it)
        if (!it->doc.declaredCommModes.isEmpty())
            return it->doc.declaredCommModes;
    return QStringList{kDefaultCommMode};
}

} // namespace

QString formatTokenSet(const QStringList &set)
{
    return QLatin1Char('{') + set.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The list keeps the order of first appearance, with the set used only to detect repeats. A
// topic's map products come before the tokens found inside it.
QStringList DitaMap::vendorProductTokens() const
{
    QStringList out;
    QSet<QString> seen;
    auto add = [&](const QString &p) {
        if (!seen.contains(p)) {
            seen.insert(p);
            out << p;
        }
    };
    for (const DitaMapTopic &topic : topics) {
        for (const QString &p : topic.products)
            if (!DitaDeviceProducts::nameSpace().contains(p))
                add(p);
        try {
            // The qualifier is needed: inside this member the plain name would find the member
            // itself, not the free function that takes XML text.
            for (const QString &p : ondrel::vendorProductTokens(topic.xml))
                add(p);
        } catch (const XmlException &) {
        }
    }
    return out;
}

// The parameters are taken by value and the fetch function is copied first, so what the body needs
// across suspensions lives in the coroutine frame. Exceptions from the fetches made here are not
// caught and end the whole load, whereas the content reference stage absorbs its own.
QCoro::Task<DitaMap> DitaMapLoader::load(QString mapUrl, QString language, QStringList deviceProducts) const
{
    // The coroutine only sequences the fetches; every decision is made in the plain
    // functions above (g++ 12 miscompiles break/continue around co_await in loops).
    const DitaFetch fetch = m_fetch;

    // Language chain: the root map first, the most specific language map last.
    QList<LoadedMap> chain;
    std::optional<QString> current = mapUrl;
    // Ends when appendToChain names no further map or the chain has reached kMaxChainMaps, which
    // bounds a long run of maps that never repeats an address.
    for (int i = 0; i < kMaxChainMaps && current; ++i) {
        const QString text = co_await fetch(*current);
        current = appendToChain(chain, *current, text, language);
    }
    const LoadedMap last = chain.last();

    // Key index: per chain map, its key maps first, then its own keydefs.
    MapKeyIndex keys = MapKeyIndex::empty();
    for (const LoadedMap &m : chain) {
        for (const QString &href : m.doc.keyMapHrefs) {
            const QString address = resolveReference(m.url, href);
            const QString text = co_await fetch(address);
            // The key map's own address goes in with its text, not that of the map that refers to
            // it.
            keys.merge(MapKeyIndex::parse(text, address));
        }
        keys.merge(MapKeyIndex::parse(m.xml, m.url));
    }

    // Topics of the last map.
    DitaMap result;
    // Must follow the full key merge: a reference that has only a keyref gets its address from the
    // index, and a key not merged yet would drop the topic.
    const QList<PendingTopic> pending = pendingTopics(last, keys, deviceProducts);
    for (const PendingTopic &topic : pending) {
        // Topics are fetched one after another, so the result keeps the order of the map.
        const QString xml = co_await fetch(topic.address);
        appendIfDelivered(result.topics, topic, xml);
    }
    logTopicOutcome(last, deviceProducts, result.topics.size());

    // Content references.
    QStringList topicTexts;
    // Only delivered topics are scanned, so references used solely in dropped ones cause no
    // fetches.
    for (const DitaMapTopic &t : result.topics)
        topicTexts << t.xml;
    ConrefResolver resolver(hrefLookup(keys.hrefs), fetch);
    result.keyStore.fragments = co_await resolver.resolve(topicTexts);
    result.keyStore.keyTexts = keys.texts;
    result.keyStore.imageHrefs = keys.images;
    result.commModes = chainCommModes(chain);
    co_return result;
}

} // namespace ondrel
