/*
 * Gathers the distinct key/id references of the given topics, then looks up each one's source
 * address, fetches and parses the document behind it, and serialises the element with that id.
 * Parsed documents are kept by address for the length of one call, so references into the same
 * source share them. A reference that fails at one of these steps is left out of the result and
 * the others carry on.
 */
#include "ondrel_dita/map/conref_resolver.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/xml_dom.h"

#include <QSet>
#include <map>

namespace ondrel {

namespace {

// Walks the tree depth first. The caller passes the same seen set for all topics, so a reference
// used in several of them is listed once, where it first occurs. Values without a slash are left
// out here, which is why resolve can split each reference without checking for one.
void collectRefs(const pugi::xml_node &el, QStringList &out, QSet<QString> &seen)
{
    if (const auto ref = attr(el, "conkeyref"); ref && ref->contains(QLatin1Char('/')) && !seen.contains(*ref)) {
        seen.insert(*ref);
        out << *ref;
    }
    for (const pugi::xml_node &child : childElements(el))
        collectRefs(child, out, seen);
}

/// A fetched source document with its elements by id (the first in document order).
struct SourceDocument {
    XmlDocument doc;
    // These nodes are plain handles into the tree that doc owns, so they are usable only as long
    // as doc lives.
    QHash<QString, pugi::xml_node> ids;

    explicit SourceDocument(XmlDocument d) : doc(std::move(d)) { index(doc.root()); }

    void index(const pugi::xml_node &el)
    {
        if (const auto id = attr(el, "id"); id && !ids.contains(*id))
            ids.insert(*id, el);
        for (const pugi::xml_node &child : childElements(el))
            index(child);
    }
};

} // namespace

// The list is taken by value so that the coroutine owns it and does not depend on the caller's
// argument across suspensions.
QCoro::Task<QHash<QString, QString>> ConrefResolver::resolve(QStringList topicTexts)
{
    QStringList refs;
    QSet<QString> seen;
    for (const QString &text : topicTexts) {
        try {
            collectRefs(XmlDocument::parse(text).root(), refs, seen);
        } catch (const XmlException &) {
            // A topic that does not parse has no references to resolve.
        }
    }

    QHash<QString, QString> fragments;
    std::map<QString, SourceDocument> cache;
    for (const QString &ref : refs) {
        // The split is at the first slash, so "k/a/b" means key "k" and id "a/b". A leading slash
        // would leave an empty key and is skipped.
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
                cached = cache.emplace(*address, SourceDocument(XmlDocument::parse(text))).first;
            } catch (const Exception &e) {
                AppLogger::debug(QStringLiteral("Doc conkeyref source unavailable: %1 (%2)").arg(*address, describeFailure(e)));
                continue;
            }
        }
        const auto element = cached->second.ids.constFind(id);
        if (element == cached->second.ids.constEnd())
            continue;
        fragments.insert(ref, serializeNode(element.value()));
    }
    co_return fragments;
}

} // namespace ondrel
