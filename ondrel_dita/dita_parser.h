#pragma once
// Turns the XML text of one DITA topic into document nodes (see dita_node.h).
// Key references resolve against the key store of the manual the topic belongs to.
//
//   DitaBlocks blocks = DitaParser::parse(topic.xml, map.keyStore); // XmlException if malformed
#include "ondrel_dita/dita_node.h"
#include "ondrel_dita/map/dita_map.h"
#include "ondrel_dita/xml_dom.h"

#include <QHash>
#include <QSet>

namespace ondrel {

class DitaParser {
public:
    /// The one block the topic's root yields, or none when the root is a dropped element.
    static DitaBlocks parse(const QString &xml, const DitaKeyStore &keyStore);

    /// How deep fragments may pull in further fragments; a deeper one is not expanded.
    static constexpr int kMaxConrefDepth = 8;
    /// The most fragment text one topic may pull in, counted once per use (a use of a
    /// short fragment counts kMinConrefCost); later uses are not expanded.
    static constexpr qsizetype kMaxConrefExpansion = 100'000;
    static constexpr qsizetype kMinConrefCost = 64;

    /// A length attribute ("2in", "10 mm", "12pt", "40") in logical pixels at 96 dpi.
    static std::optional<double> parseLength(const std::optional<QString> &text);

private:
    explicit DitaParser(const DitaKeyStore &keyStore) : m_keyStore(keyStore) {}

    /// The blocks of one fragment use: none (nullopt) on a cycle, past the depth limit or
    /// once the topic's expansion budget is spent.
    std::optional<DitaBlocks> expandFragment(const QString &ref, const QString &fragment) const;

    // blocks
    std::optional<DitaBlockPtr> block(const pugi::xml_node &el) const;
    DitaBlocks blockChildren(const pugi::xml_node &el) const;
    DitaBlocks content(const pugi::xml_node &el, bool dropEmptyParagraph = false) const;
    DitaBlockPtr sectionLike(const pugi::xml_node &el) const;
    DitaBlockPtr paragraph(const pugi::xml_node &el) const;
    std::optional<DitaBlockPtr> note(const pugi::xml_node &el) const;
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

    // Fragment expansion of one parse: fragments are parsed once and shared by every use
    // (the nodes are immutable); each use is charged against the topic's budget.
    struct Expansion {
        std::optional<DitaBlocks> blocks;
        qsizetype cost = 0; // own text plus the fragments it pulls in
    };
    mutable QHash<QString, Expansion> m_expansions;
    mutable QSet<QString> m_expanding; // the fragments being expanded, outermost first
    mutable qsizetype m_spent = 0;
    mutable int m_cyclesCut = 0;
    mutable bool m_warnedCycle = false;
    mutable bool m_warnedDepth = false;
    mutable bool m_warnedBudget = false;
};

/// Whitespace rule of text nodes: every whitespace run becomes one blank, nothing trimmed.
QString collapseWhitespace(const QString &text);
/// Texts of text nodes and CDATA sections below an element, in order, unchanged.
QString collectedText(const pugi::xml_node &el);

} // namespace ondrel
