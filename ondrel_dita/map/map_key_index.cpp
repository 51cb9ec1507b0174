/*
 * Collects the key definitions of a map into three tables: texts, topic addresses and image
 * addresses. MapKeyIndex::parse walks the whole tree below the root and files each key by what its
 * keydef carries, resolving hrefs against the map's own address on the way. Indexes of several
 * maps are combined with merge, where the order of the calls decides which definition stays.
 */
#include "ondrel_dita/map/map_key_index.h"

#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/xml_dom.h"

#include <QRegularExpression>
#include <QUrl>

namespace ondrel {

QString resolveReference(const QString &base, const QString &reference)
{
    const QUrl baseUrl(base, QUrl::StrictMode);
    // The message leaves out the query, so values carried in it do not reach error texts.
    if (!baseUrl.isValid())
        throw FormatException(QStringLiteral("Invalid address: %1").arg(baseUrl.toString(QUrl::RemoveQuery)));
    const QUrl ref(reference, QUrl::StrictMode);
    if (!ref.isValid())
        throw FormatException(QStringLiteral("Invalid reference: %1").arg(reference));
    return baseUrl.resolved(ref).toString(QUrl::FullyEncoded);
}

namespace {

// `format` must come in lower case; the extension is lowered here, so "img/logo.PNG" counts as an
// image. Either sign is enough.
bool isImage(const std::optional<QString> &format, const QString &href)
{
    static const QStringList exts{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"),
                                  QStringLiteral("svg"), QStringLiteral("webp"), QStringLiteral("bmp")};
    if (format && exts.contains(*format))
        return true;
    const qsizetype dot = href.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && exts.contains(href.mid(dot + 1).toLower());
}

// Searches depth first in document order; a blank keyword does not end the search.
std::optional<QString> firstKeyword(const pugi::xml_node &el)
{
    for (const pugi::xml_node &child : childElements(el)) {
        if (localName(child) == "keyword") {
            const QString text = innerText(child).trimmed();
            if (!text.isEmpty())
                return text;
        }
        if (auto inner = firstKeyword(child))
            return inner;
    }
    return std::nullopt;
}

// A keydef nested in another is found too, and comes after the outer one. insert replaces, so
// within one table the last definition of a key in the document stays.
void collectKeydefs(const pugi::xml_node &el, const QString &address, MapKeyIndex &index)
{
    for (const pugi::xml_node &child : childElements(el)) {
        if (localName(child) == "keydef") {
            const auto keys = attr(child, "keys");
            if (keys && !keys->trimmed().isEmpty()) {
                const auto href = attr(child, "href");
                auto format = attr(child, "format");
                if (format)
                    format = format->toLower();
                const auto keyword = firstKeyword(child);
                // One keydef may define several keys, split at whitespace; each gets the same
                // target. Key names keep their case.
                for (const QString &key : keys->trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
                    // An href outranks a keyword: with both, no text is stored. With neither, the
                    // key is left undefined.
                    if (href && !href->isEmpty()) {
                        // Throws on an unusable href, which ends the parse of the whole document.
                        const QString resolved = resolveReference(address, *href);
                        if (isImage(format, *href))
                            index.images.insert(key, resolved);
                        else
                            index.hrefs.insert(key, resolved);
                    } else if (keyword) {
                        index.texts.insert(key, *keyword);
                    }
                }
            }
        }
        collectKeydefs(child, address, index);
    }
}

} // namespace

MapKeyIndex MapKeyIndex::parse(const QString &text, const QString &address)
{
    const XmlDocument doc = XmlDocument::parse(text);
    MapKeyIndex index;
    // The root itself may be a keydef only in degenerate documents; keydefs are looked
    // for below the root as in any map.
    collectKeydefs(doc.root(), address, index);
    return index;
}

// Call it from the weakest map to the strongest, since entries already here are replaced.
void MapKeyIndex::merge(const MapKeyIndex &other)
{
    for (auto it = other.texts.constBegin(); it != other.texts.constEnd(); ++it)
        texts.insert(it.key(), it.value());
    for (auto it = other.hrefs.constBegin(); it != other.hrefs.constEnd(); ++it)
        hrefs.insert(it.key(), it.value());
    for (auto it = other.images.constBegin(); it != other.images.constEnd(); ++it)
        images.insert(it.key(), it.value());
}

} // namespace ondrel
