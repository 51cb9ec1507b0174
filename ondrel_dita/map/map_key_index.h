#pragma once
// The key definitions of DITA maps: keyword texts, topic addresses and image addresses.
#include <QHash>
#include <QString>

namespace ondrel {

struct MapKeyIndex {
    QHash<QString, QString> texts;
    QHash<QString, QString> hrefs;
    QHash<QString, QString> images;

    static MapKeyIndex empty() { return {}; }
    /// The keydefs of a document, hrefs resolved against its address. Throws XmlException
    /// for text that is not well formed, FormatException for an unusable address.
    static MapKeyIndex parse(const QString &text, const QString &address);
    /// Copies every entry of `other` over this one (later definitions win).
    void merge(const MapKeyIndex &other);
};

/// RFC 3986 resolution of a raw reference against an absolute address; throws
/// FormatException when either cannot be parsed.
QString resolveReference(const QString &base, const QString &reference);

} // namespace ondrel
