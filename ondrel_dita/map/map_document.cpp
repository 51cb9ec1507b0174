/*
 * Turns the XML of one map into a MapDocument and picks a language map from it. MapDocument::parse
 * sorts the root's mapref children into language maps and key maps, then walks the topic
 * references recursively, handing product and mode tokens down, and last reads the declared modes.
 * Hrefs are stored raw, so whoever follows them has to resolve them against the map's address.
 */
#include "ondrel_dita/map/map_document.h"

#include "ondrel_dita/map/dita_map.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/xml_dom.h"

#include <QRegularExpression>

namespace ondrel {

QStringList MapDocument::commModes() const
{
    return declaredCommModes.isEmpty() ? QStringList{kDefaultCommMode} : declaredCommModes;
}

QString primarySubtag(const QString &tag)
{
    static const QRegularExpression sep(QStringLiteral("[-_]"));
    // split returns at least one piece, even for an empty tag, so first() has something to return.
    return tag.trimmed().toLower().split(sep).first();
}

std::optional<QString> selectLanguageMapHref(const QList<LanguageMapRef> &maps, const QString &language)
{
    if (maps.isEmpty())
        return std::nullopt;
    // Candidates form the outer loop so that preference beats list order: "pt" against {fr, en}
    // gives the "en" map. ref.lang must already be a lower-case primary subtag, as parse stores
    // it.
    for (const QString &candidate : {primarySubtag(language), QStringLiteral("en"), QStringLiteral("de")})
        for (const LanguageMapRef &ref : maps)
            if (ref.lang == candidate)
                return ref.href;
    return maps.first().href;
}

static void collectTopicRefs(const pugi::xml_node &el, const QStringList &products, const QStringList &modes,
                             QList<RawTopicRef> &out)
{
    for (const pugi::xml_node &child : childElements(el)) {
        const std::string name = localName(child);
        // Any other element ends the walk on its branch, so topic references below it are not
        // found.
        if (name != "topicref" && name != "topicgroup" && name != "topichead")
            continue;
        QStringList ownProducts = ditaTokens(attr(child, "product"));
        // Own tokens replace the inherited ones and are not added to them: kestro below brenvo
        // means kestro alone.
        if (ownProducts.isEmpty())
            ownProducts = products;
        QStringList ownModes = commModesFromProps(attr(child, "props"));
        if (ownModes.isEmpty())
            ownModes = modes;
        if (name == "topicref") {
            const auto href = attr(child, "href");
            const auto keyref = attr(child, "keyref");
            // A topicref with neither attribute yields no entry, but its tokens still reach its
            // children.
            if (href || keyref)
                out.append(RawTopicRef{href, keyref, ownProducts, ownModes});
        }
        collectTopicRefs(child, ownProducts, ownModes, out);
    }
}

// The first othermeta that lists a known mode wins; one with only unknown modes is passed over and
// the search goes on.
static QStringList declaredModes(const pugi::xml_node &root)
{
    for (const pugi::xml_node &meta : childElements(root)) {
        if (localName(meta) != "topicmeta")
            continue;
        for (const pugi::xml_node &other : childElements(meta)) {
            if (localName(other) != "othermeta")
                continue;
            if (attr(other, "name").value_or(QString()).toLower() != QLatin1String("kommunikationstyp"))
                continue;
            QStringList modes;
            for (const QString &t : ditaTokens(attr(other, "content")))
                if (knownCommModes().contains(t) && !modes.contains(t))
                    modes << t;
            if (!modes.isEmpty())
                return modes;
        }
    }
    return {};
}

MapDocument MapDocument::parse(const QString &text)
{
    const XmlDocument doc = XmlDocument::parse(text);
    const pugi::xml_node root = doc.root();
    MapDocument map;
    for (const pugi::xml_node &child : childElements(root)) {
        if (localName(child) != "mapref")
            continue;
        if (attr(child, "type") == QStringLiteral("subjectScheme"))
            continue;
        const auto href = attr(child, "href");
        if (!href || href->isEmpty())
            continue;
        auto lang = attr(child, "xml:lang");
        // The fallback is for an absent xml:lang only. A blank one is not replaced by "lang", and
        // the reference then counts as a key map.
        if (!lang)
            lang = attr(child, "lang");
        if (lang && !lang->trimmed().isEmpty())
            map.languageMaps.append(LanguageMapRef{primarySubtag(*lang), *href});
        else
            map.keyMapHrefs << *href;
    }
    // The walk starts with empty token lists, so "product" and "props" on the root element are not
    // inherited.
    collectTopicRefs(root, {}, {}, map.topicRefs);
    map.declaredCommModes = declaredModes(root);
    return map;
}

} // namespace ondrel
