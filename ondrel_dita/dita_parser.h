#pragma once
// Turns the XML text of one DITA topic into document nodes (see dita_node.h).
// Key references resolve against the key store of the manual the topic belongs to.
//
//   DitaBlocks blocks = DitaParser::parse(topic.xml, map.keyStore); // XmlException if malformed
#include "ondrel_dita/dita_node.h"
#include "ondrel_dita/map/dita_map.h"
#include "ondrel_dita/xml_dom.h"

namespace ondrel {

class DitaParser {
public:
    /// The one block the topic's root yields, or none when the root is a dropped element.
    static DitaBlocks parse(const QString &xml, const DitaKeyStore &keyStore);

    /// A length attribute ("2in", "10 mm", "12pt", "40") in logical pixels at 96 dpi.
    static std::optional<double> parseLength(const std::optional<QString> &text);

private:
    explicit DitaParser(const DitaKeyStore &keyStore) : m_keyStore(keyStore) {}

    // blocks
    std::optional<DitaBlockPtr> block(const pugi::xml_node &el) const;
    DitaBlocks blockChildren(const pugi::xml_node &el) const;
    DitaBlocks content(const pugi::xml_node &el, bool dropEmptyParagraph = false) const;
    DitaBlockPtr sectionLike(const pugi::xml_node &el) const;
    DitaBlockPtr paragraph(const pugi::xml_node &el) const;
    DitaBlockPtr note(const pugi::xml_node &el) const;
    DitaBlocks fragmentBlocks(const QString &fragment) const;
    QList<DitaListItem> listItems(const pugi::xml_node &el) const;
    DitaBlockPtr steps(const pugi::xml_node &el) const;
    DitaBlockPtr table(const pugi::xml_node &el) const;
    std::optional<DitaRow> row(const pugi::xml_node &el) const;
    DitaBlockPtr figure(const pugi::xml_node &el) const;
    std::shared_ptr<const DitaFigure> figureFromImage(const pugi::xml_node &image, std::optional<DitaInlines> caption) const;
    std::optional<QString> imageHref(const pugi::xml_node &image) const;

    // inlines (dita_parser_inlines.cpp)
    DitaInlines inlines(const pugi::xml_node &el) const;
    DitaInlinePtr inlineElement(const pugi::xml_node &el) const;
    DitaInlinePtr keyText(const pugi::xml_node &el, const QString &keyref) const;
    DitaInlinePtr menuCascade(const pugi::xml_node &el) const;

    const DitaKeyStore &m_keyStore;
};

/// Whitespace rule of text nodes: every whitespace run becomes one blank, nothing trimmed.
QString collapseWhitespace(const QString &text);
/// Texts of text nodes and CDATA sections below an element, in order, unchanged.
QString collectedText(const pugi::xml_node &el);

} // namespace ondrel
