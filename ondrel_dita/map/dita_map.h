#pragma once
// A loaded vendor manual: the topics delivered to the app, the keys they use and the
// communication modes the manual documents.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace ondrel {

/// Lookups of one manual's keys.
struct DitaKeyStore {
    /// Key name → keyword text of the key's definition.
    QHash<QString, QString> keyTexts;
    /// Whole conkeyref value ("key/elementId") → XML text of the element it names.
    QHash<QString, QString> fragments;
    /// Key name → absolute address of an image.
    QHash<QString, QString> imageHrefs;

    bool operator==(const DitaKeyStore &) const = default;
};

struct DitaMapTopic {
    /// Absolute address of the topic document; the base of its own image references.
    QString url;
    /// The topic's XML text exactly as fetched.
    QString xml;
    /// Communication modes the map gives this topic; empty: every mode.
    QStringList commModes;
    /// Lower-cased product tokens the map gives this topic; empty: every product.
    QStringList products;

    bool operator==(const DitaMapTopic &) const = default;
};

struct DitaMap {
    QList<DitaMapTopic> topics;
    DitaKeyStore keyStore;
    /// Never empty (default {"modbus-tcp-read"}).
    QStringList commModes;

    /// The vendor's product variants that the manual distinguishes (ordered set):
    /// each topic's map products and the product tokens used inside it, less the
    /// device-product namespace.
    QStringList vendorProductTokens() const;

    bool operator==(const DitaMap &) const = default;
};

/// The default mode of a manual that declares none.
inline const QString kDefaultCommMode = QStringLiteral("modbus-tcp-read");

} // namespace ondrel
