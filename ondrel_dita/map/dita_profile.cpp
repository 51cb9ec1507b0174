/*
 * Decides which parts of a manual apply to a device selection and a communication mode, and cuts
 * XML down to those parts. The test for a single token list and the filter for a whole topic share
 * one predicate, excludedByProduct, which gets the selection as a ProductSelection. filterDita
 * parses, prunes below the root and writes the tree back to text, while vendorProductTokens walks
 * the tree without changing it. Tokens are lower-cased on the way in, so later comparisons are
 * plain equality against lower-case names.
 */
#include "ondrel_dita/map/dita_profile.h"

#include "ondrel_dita/xml_dom.h"

#include <QRegularExpression>
#include <QSet>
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

// Whatever is not a device name lands in vendorTokens, the maker token included: {"Brenvo",
// "ondrel", "X200"} gives devices {brenvo} and vendors {ondrel, x200}.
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
    if (more.isEmpty())
        return;
    // Grows along with `set`, so repeats inside `more` are dropped too: {a} plus {b, b} gives {a,
    // b}.
    QSet<QString> seen(set.cbegin(), set.cend());
    for (const QString &s : more)
        if (!seen.contains(s)) {
            seen.insert(s);
            set << s;
        }
}

QStringList ditaTokens(const std::optional<QString> &text)
{
    if (!text)
        return {};
    // With the Unicode option \s also matches blanks outside ASCII, such as the no-break space.
    static const QRegularExpression ws(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    for (const QString &piece : text->split(ws, Qt::SkipEmptyParts))
        out << piece.toLower();
    return out;
}

// Keeps the order of first appearance; the hash set only answers the duplicate test.
QStringList lowerTokens(const QStringList &tokens)
{
    QStringList out;
    QSet<QString> seen;
    out.reserve(tokens.size());
    seen.reserve(tokens.size());
    for (const QString &t : tokens) {
        QString lower = t.toLower();
        if (!seen.contains(lower)) {
            seen.insert(lower);
            // Moved last, because `seen` needs the value first.
            out << std::move(lower);
        }
    }
    return out;
}

namespace {

/// A selection's tokens, lower-cased once, as hashed sets.
struct ProductSelection {
    QSet<QString> devices;
    // Absent means no vendor restriction. An empty set is a restriction that no vendor token
    // meets, so the two must not be merged into one case.
    std::optional<QSet<QString>> vendors;

    ProductSelection(const QStringList &deviceProducts, const std::optional<QStringList> &vendorTokens)
    {
        for (const QString &d : deviceProducts)
            devices.insert(d.toLower());
        if (vendorTokens) {
            vendors.emplace();
            for (const QString &v : *vendorTokens)
                vendors->insert(v.toLower());
        }
    }
};

/// `tokens` lower-cased; each token is looked at once.
bool excludedByProduct(const QStringList &tokens, const ProductSelection &sel)
{
    // An element without product tokens applies to every selection.
    if (tokens.isEmpty())
        return false;
    bool anyDevice = false;
    bool anyVendor = false;
    for (const QString &t : tokens) {
        // The maker token outweighs the rest of the list, wherever it stands.
        if (t == QLatin1String("ondrel"))
            return false;
        if (DitaDeviceProducts::vocabulary().contains(t)) {
            // One matching token is enough; the others need not match.
            if (sel.devices.contains(t))
                return false;
            anyDevice = true;
        } else {
            if (sel.vendors && sel.vendors->contains(t))
                return false;
            anyVendor = true;
        }
    }
    // Without a device restriction, naming a device is enough to apply, even when a vendor token
    // fails: {brenvo, x200} with no devices and vendors {x300} stays.
    if (sel.devices.isEmpty() && anyDevice)
        return false;
    if (!sel.vendors && anyVendor)
        return false;
    // Reached when each kind of token present is restricted and unmatched, such as {kestro, x200}
    // against devices {brenvo} and vendors {x300}.
    return true;
}

} // namespace

bool productScopeApplies(const QStringList &productTokens, const QStringList &deviceProducts,
                         const std::optional<QStringList> &vendorTokens)
{
    // excludedByProduct compares as is, so the tokens are lowered here; ProductSelection lowers
    // its own side.
    QStringList lower;
    lower.reserve(productTokens.size());
    for (const QString &t : productTokens)
        lower << t.toLower();
    return !excludedByProduct(lower, ProductSelection(deviceProducts, vendorTokens));
}

QStringList commModesFromProps(const std::optional<QString> &props)
{
    if (!props || props->isEmpty())
        return {};
    // Matches name(content); the content ends at the first closing bracket, so groups do not nest.
    static const QRegularExpression group(QStringLiteral("(\\w+)\\(([^)]*)\\)"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    QSet<QString> seen;
    auto add = [&](const QString &t) {
        if (!seen.contains(t)) {
            seen.insert(t);
            out << t;
        }
    };
    auto it = group.globalMatch(*props);
    while (it.hasNext()) {
        const auto m = it.next();
        // Inside this group each token counts as a mode, known or not.
        if (m.captured(1).toLower() == QLatin1String("kommunikation"))
            for (const QString &t : ditaTokens(m.captured(2)))
                add(t);
    }
    // The second pass finds bare tokens outside a group, where only known modes count:
    // "kommunikation(foo) modbus-rtu" gives {foo, modbus-rtu}. `seen` keeps a mode found by both
    // passes from being listed twice.
    for (const QString &t : ditaTokens(props))
        if (knownCommModes().contains(t))
            add(t);
    return out;
}

namespace {

// The mode must be lower case, as commModesFromProps returns it; without one, "props" is not
// looked at.
struct PruneContext {
    ProductSelection products;
    std::optional<QString> mode;
};

bool excluded(const pugi::xml_node &el, const PruneContext &ctx)
{
    if (excludedByProduct(ditaTokens(attr(el, "product")), ctx.products))
        return true;
    if (ctx.mode) {
        const QStringList modes = commModesFromProps(attr(el, "props"));
        // An element that names no mode fits all of them, so only a non-empty list can exclude.
        if (!modes.isEmpty() && !modes.contains(*ctx.mode))
            return true;
    }
    return false;
}

// Tests the children and not `el` itself, so the root survives whatever its own attributes say.
void prune(pugi::xml_node el, const PruneContext &ctx)
{
    // Removal waits until the loop is done, so the child list does not change while it is walked.
    // An excluded child is not descended into, as its subtree goes with it.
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

// Visits `el` before its children, so tokens come out in document order; `out` and `seen` must
// hold the same tokens between calls.
void collectProducts(const pugi::xml_node &el, QStringList &out, QSet<QString> &seen)
{
    for (const QString &t : ditaTokens(attr(el, "product")))
        if (!seen.contains(t)) {
            seen.insert(t);
            out << t;
        }
    for (const pugi::xml_node &child : childElements(el))
        collectProducts(child, out, seen);
}

} // namespace

QString filterDita(const QString &xml, const QStringList &deviceProducts,
                   const std::optional<QStringList> &vendorTokens, const std::optional<QString> &mode)
{
    const XmlDocument doc = XmlDocument::parse(xml);
    const PruneContext ctx{ProductSelection(deviceProducts, vendorTokens), mode ? std::optional(mode->toLower()) : std::nullopt};
    // pugi nodes are handles, so this changes the tree behind `doc` although `doc` is const.
    prune(doc.root(), ctx);
    return doc.toString();
}

QStringList vendorProductTokens(const QString &xml)
{
    const XmlDocument doc = XmlDocument::parse(xml);
    QStringList all;
    QSet<QString> seen;
    collectProducts(doc.root(), all, seen);
    QStringList out;
    for (const QString &t : all)
        if (!DitaDeviceProducts::nameSpace().contains(t))
            out << t;
    return out;
}

} // namespace ondrel
