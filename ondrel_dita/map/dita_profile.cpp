#include "ondrel_dita/map/dita_profile.h"

#include "ondrel_dita/xml_dom.h"

#include <QRegularExpression>
#include <vector>

namespace ondrel {

const QStringList &DitaDeviceProducts::vocabulary()
{
    static const QStringList names{
        QStringLiteral("actyrmel2"), QStringLiteral("actyrmele"), QStringLiteral("dctyrmel2"),
        QStringLiteral("brenvo9s"),  QStringLiteral("brenvo"),    QStringLiteral("kestro"),
        QStringLiteral("dravikiot35"), QStringLiteral("dravikiot9"), QStringLiteral("wifimeter")};
    return names;
}

const QStringList &DitaDeviceProducts::nameSpace()
{
    static const QStringList names = vocabulary() + QStringList{QStringLiteral("ondrel")};
    return names;
}

DitaDeviceProducts::Split DitaDeviceProducts::split(const QStringList &tokens)
{
    Split out;
    for (const QString &t : lowerTokens(tokens)) {
        if (vocabulary().contains(t))
            out.deviceTokens << t;
        else
            out.vendorTokens << t;
    }
    return out;
}

const QStringList &knownCommModes()
{
    static const QStringList modes{QStringLiteral("modbus-tcp-read"), QStringLiteral("modbus-rtu"),
                                   QStringLiteral("modbus-tcp-write")};
    return modes;
}

void addAllUnique(QStringList &set, const QStringList &more)
{
    for (const QString &s : more)
        if (!set.contains(s))
            set << s;
}

QStringList ditaTokens(const std::optional<QString> &text)
{
    if (!text)
        return {};
    static const QRegularExpression ws(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    for (const QString &piece : text->split(ws, Qt::SkipEmptyParts))
        out << piece.toLower();
    return out;
}

QStringList lowerTokens(const QStringList &tokens)
{
    QStringList out;
    for (const QString &t : tokens) {
        const QString lower = t.toLower();
        if (!out.contains(lower))
            out << lower;
    }
    return out;
}

static bool intersects(const QStringList &a, const QStringList &b)
{
    for (const QString &s : a)
        if (b.contains(s))
            return true;
    return false;
}

static bool excludedByProduct(const QStringList &tokens, const QStringList &deviceProducts,
                              const std::optional<QStringList> &vendorTokens)
{
    const QStringList t = lowerTokens(tokens);
    const QStringList d = lowerTokens(deviceProducts);
    const std::optional<QStringList> v = vendorTokens ? std::optional(lowerTokens(*vendorTokens)) : std::nullopt;
    if (t.isEmpty() || t.contains(QStringLiteral("ondrel")))
        return false;
    const auto parts = DitaDeviceProducts::split(t);
    if (intersects(parts.deviceTokens, d) || (v && intersects(parts.vendorTokens, *v)))
        return false;
    if (d.isEmpty() && !parts.deviceTokens.isEmpty())
        return false;
    if (!v && !parts.vendorTokens.isEmpty())
        return false;
    return true;
}

bool productScopeApplies(const QStringList &productTokens, const QStringList &deviceProducts,
                         const std::optional<QStringList> &vendorTokens)
{
    return !excludedByProduct(productTokens, deviceProducts, vendorTokens);
}

QStringList commModesFromProps(const std::optional<QString> &props)
{
    if (!props || props->isEmpty())
        return {};
    static const QRegularExpression group(QStringLiteral("(\\w+)\\(([^)]*)\\)"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    auto it = group.globalMatch(*props);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(1).toLower() == QLatin1String("kommunikation"))
            addAllUnique(out, ditaTokens(m.captured(2)));
    }
    for (const QString &t : ditaTokens(props))
        if (knownCommModes().contains(t) && !out.contains(t))
            out << t;
    return out;
}

namespace {

struct PruneContext {
    QStringList devices;
    std::optional<QStringList> vendors;
    std::optional<QString> mode;
};

bool excluded(const pugi::xml_node &el, const PruneContext &ctx)
{
    if (excludedByProduct(ditaTokens(attr(el, "product")), ctx.devices, ctx.vendors))
        return true;
    if (ctx.mode) {
        const QStringList modes = commModesFromProps(attr(el, "props"));
        if (!modes.isEmpty() && !modes.contains(*ctx.mode))
            return true;
    }
    return false;
}

void prune(pugi::xml_node el, const PruneContext &ctx)
{
    std::vector<pugi::xml_node> doomed;
    for (pugi::xml_node child : childElements(el)) {
        if (excluded(child, ctx))
            doomed.push_back(child);
        else
            prune(child, ctx);
    }
    for (pugi::xml_node child : doomed)
        el.remove_child(child);
}

void collectProducts(const pugi::xml_node &el, QStringList &out)
{
    addAllUnique(out, ditaTokens(attr(el, "product")));
    for (const pugi::xml_node &child : childElements(el))
        collectProducts(child, out);
}

} // namespace

QString filterDita(const QString &xml, const QStringList &deviceProducts,
                   const std::optional<QStringList> &vendorTokens, const std::optional<QString> &mode)
{
    const XmlDocument doc = XmlDocument::parse(xml);
    PruneContext ctx{lowerTokens(deviceProducts), vendorTokens ? std::optional(lowerTokens(*vendorTokens)) : std::nullopt,
                     mode ? std::optional(mode->toLower()) : std::nullopt};
    prune(doc.root(), ctx);
    return doc.toString();
}

QStringList vendorProductTokens(const QString &xml)
{
    const XmlDocument doc = XmlDocument::parse(xml);
    QStringList all;
    collectProducts(doc.root(), all);
    QStringList out;
    for (const QString &t : all)
        if (!DitaDeviceProducts::nameSpace().contains(t))
            out << t;
    return out;
}

} // namespace ondrel
