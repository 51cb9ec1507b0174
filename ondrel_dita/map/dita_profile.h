#pragma once
// Profiling of vendor manuals: product tokens ("product" attribute) and communication
// modes ("props" attribute), and pruning a topic to what applies to a selection.
//
//   bool shown = productScopeApplies(topic.products, {"brenvo"}, std::nullopt);
//   QString xml = filterDita(topic.xml, {"brenvo"}, QStringList{"x200"}, "modbus-rtu");
#include <QString>
#include <QStringList>
#include <optional>

namespace ondrel {

struct DitaDeviceProducts {
    /// The nine device type names, lower-cased, in the types' order.
    static const QStringList &vocabulary();
    /// The vocabulary plus the maker token "ondrel".
    static const QStringList &nameSpace();
    struct Split {
        QStringList deviceTokens;
        QStringList vendorTokens;
    };
    static Split split(const QStringList &tokens);
};

/// The three known communication modes.
const QStringList &knownCommModes();

/// Splits at whitespace runs, drops empty pieces, lower-cases; absent counts as empty.
QStringList ditaTokens(const std::optional<QString> &text);
/// Lower-cases each element (no splitting or trimming), duplicates once.
QStringList lowerTokens(const QStringList &tokens);

/// True when an element with these product tokens applies to the device products
/// (empty: no device restriction) and vendor tokens (nullopt: no vendor restriction).
bool productScopeApplies(const QStringList &productTokens, const QStringList &deviceProducts,
                         const std::optional<QStringList> &vendorTokens);
/// The modes a "props" value names (ordered set).
QStringList commModesFromProps(const std::optional<QString> &props);
/// The topic's XML without the elements the selection excludes. Throws XmlException.
QString filterDita(const QString &xml, const QStringList &deviceProducts,
                   const std::optional<QStringList> &vendorTokens, const std::optional<QString> &mode);
/// Product tokens used in the topic, less the device-product namespace. Throws XmlException.
QStringList vendorProductTokens(const QString &xml);

/// Appends the items of `more` that `set` lacks (ordered-set union).
void addAllUnique(QStringList &set, const QStringList &more);

} // namespace ondrel
