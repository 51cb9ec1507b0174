#pragma once
// Reading one DITA map: its key maps, language maps, topic references and declared
// communication modes.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ondrel {

struct RawTopicRef {
    std::optional<QString> href;
    std::optional<QString> keyref;
    QStringList products;
    QStringList commModes;
};

struct LanguageMapRef {
    /// Primary language subtag, lower case.
    QString lang;
    QString href;
};

struct MapDocument {
    QStringList keyMapHrefs;
    QList<RawTopicRef> topicRefs;
    QList<LanguageMapRef> languageMaps;
    QStringList declaredCommModes;

    /// declaredCommModes, or {"modbus-tcp-read"} when the map declares none.
    QStringList commModes() const;
    /// Throws XmlException.
    static MapDocument parse(const QString &text);
};

/// Trimmed, lower-cased part before the first "-" or "_".
QString primarySubtag(const QString &tag);
/// The raw href of the language map for `language` (its subtag, then "en", then "de",
/// then the first listed); nullopt for an empty list.
std::optional<QString> selectLanguageMapHref(const QList<LanguageMapRef> &maps, const QString &language);

} // namespace ondrel
