// Inline content of DITA topics.
#include "ondrel_dita/dita_parser.h"

#include <QRegularExpression>

namespace ondrel {

namespace {

// The flags run in the order bold, italic, underline, code. All four false gives a plain group: it
// adds no style but still packs several children into the single node that inlineElement must
// return.
DitaInlinePtr styled(bool b, bool i, bool u, bool c, DitaInlines children)
{
    return std::make_shared<const DitaStyled>(b, i, u, c, std::move(children));
}

DitaInlinePtr text(const QString &t) { return std::make_shared<const DitaText>(t); }

} // namespace

// The Unicode option makes \s match no-break and other Unicode spaces as well, so they too turn
// into an ordinary blank. "a \n\t b" becomes "a b", and text of nothing but whitespace becomes one
// blank, not an empty string.
QString collapseWhitespace(const QString &text)
{
    static const QRegularExpression runs(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(runs, QStringLiteral(" "));
    return out;
}

// Recurses in document order and appends raw UTF-8 to one shared buffer, which collectedText
// decodes once at the end. Comments and processing instructions add nothing.
static void collect(const pugi::xml_node &el, std::string &out)
{
    for (const pugi::xml_node &child : el.children()) {
        switch (child.type()) {
        // CDATA counts as text: a code block written as CDATA keeps its content.
        case pugi::node_pcdata:
        case pugi::node_cdata: out += child.value(); break;
        case pugi::node_element: collect(child, out); break;
        default: break;
        }
    }
}

QString collectedText(const pugi::xml_node &el)
{
    std::string out;
    collect(el, out);
    return QString::fromStdString(out);
}

DitaInlines DitaParser::inlines(const pugi::xml_node &el) const
{
    DitaInlines out;
    for (const pugi::xml_node &child : el.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata: {
            const QString t = collapseWhitespace(qs(child.value()));
            // Only a truly empty text is skipped. A whitespace-only node has collapsed to one
            // blank by now and is kept, because it may be all that separates two styled words.
            if (!t.isEmpty())
                out.append(text(t));
            break;
        }
        case pugi::node_element: out.append(inlineElement(child)); break;
        default: break;
        }
    }
    return out;
}

DitaInlinePtr DitaParser::inlineElement(const pugi::xml_node &el) const
{
    const std::string name = localName(el);
    if (name == "b" || name == "strong" || name == "uicontrol" || name == "wintitle")
        return styled(true, false, false, false, inlines(el));
    if (name == "i" || name == "em")
        return styled(false, true, false, false, inlines(el));
    if (name == "u")
        return styled(false, false, true, false, inlines(el));
    if (name == "codeph")
        return styled(false, false, false, true, inlines(el));
    if (name == "keyword" || name == "term" || name == "ph") {
        // A keyref takes precedence over the element's own content, which then serves only as the
        // fallback inside keyText.
        if (const auto keyref = attr(el, "keyref"))
            return keyText(el, *keyref);
        return styled(false, false, false, false, inlines(el));
    }
    if (name == "cmdname")
        return styled(false, false, false, false, inlines(el));
    if (name == "menucascade")
        return menuCascade(el);
    if (name == "xref")
        return std::make_shared<const DitaXRef>(attr(el, "href"), inlines(el));
    if (name == "image")
        return std::make_shared<const DitaInlineImage>(imageHref(el));
    // An element with no case above is flattened to its text: nothing readable is lost, but
    // styling, links and images nested in it are.
    return text(collapseWhitespace(collectedText(el)));
}

DitaInlinePtr DitaParser::keyText(const pugi::xml_node &el, const QString &keyref) const
{
    auto it = m_keyStore.keyTexts.constFind(keyref);
    if (it != m_keyStore.keyTexts.constEnd())
        return text(it.value());
    // For an undefined key the element's own text stands in, trimmed at the ends only; whitespace
    // runs inside it stay as written.
    return text(collectedText(el).trimmed());
}

DitaInlinePtr DitaParser::menuCascade(const pugi::xml_node &el) const
{
    DitaInlines kept;
    for (const DitaInlinePtr &item : inlines(el)) {
        // Whitespace between the items arrives as text nodes of its own. Left in, each would count
        // as a menu item: File, blank, Open would get two separators instead of giving "File ›
        // Open".
        if (auto *t = item->as<DitaText>(); t && t->text.trimmed().isEmpty())
            continue;
        kept.append(item);
    }
    DitaInlines joined;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i > 0)
            joined.append(text(QStringLiteral(" \u203A ")));
        joined.append(kept[i]);
    }
    return styled(false, false, false, false, std::move(joined));
}

} // namespace ondrel
