/*
 * Builds a tree from shared pointers to const nodes, so one subtree can hang in several places
 * without being copied, as the parser does with fragments it has already expanded. Blocks hold
 * blocks, inlines or plain values, while inlines hold only inlines or plain values. Each concrete
 * class gets its kind from one macro, and as<T>() compares that kind to cast down without RTTI.
 * Optional fields keep "not given" apart from "given but empty".
 */
#pragma once
// The document nodes of one parsed DITA topic: immutable values made once by the
// parser. Blocks and inlines are two closed families; the renderer dispatches on kind().
//
//   DitaBlocks blocks = DitaParser::parse(xml, keyStore);
//   for (const DitaBlockPtr &b : blocks)
//       if (auto *p = b->as<DitaParagraph>()) ... p->inlines ...
//
// dumpDita() writes a compact, stable text of a node tree (used by tests and logs).
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ondrel {

// Each concrete class below pairs with the member of the same name. Two classes sharing a member
// would let as() cast a node to the wrong type.
enum class DitaKind {
    // blocks
    Unknown, Steps, Table, CodeBlock, Note, FigureRow, Figure, OrderedList, UnorderedList,
    Section, ShortDesc, Paragraph, Title,
    // inlines
    InlineImage, XRef, Styled, Text,
};

class DitaNode {
public:
    virtual ~DitaNode() = default;
    virtual DitaKind kind() const = 0;
    virtual bool isBlock() const = 0;
    // T must be a concrete node class, because the base classes have no Kind. The match is exact,
    // a mismatch gives nullptr, and the returned pointer doesn't keep the node alive.
    template <typename T>
    const T *as() const { return kind() == T::Kind ? static_cast<const T *>(this) : nullptr; }
};

// Blocks and inlines have separate bases so that the compiler rejects a block in an inline list
// and the other way round.
class DitaBlock : public DitaNode {
public:
    bool isBlock() const override { return true; }
};
class DitaInline : public DitaNode {
public:
    bool isBlock() const override { return false; }
};

using DitaBlockPtr = std::shared_ptr<const DitaBlock>;
using DitaInlinePtr = std::shared_ptr<const DitaInline>;
using DitaBlocks = QList<DitaBlockPtr>;
using DitaInlines = QList<DitaInlinePtr>;

// The order is also the index into the name table of toString(), so both must change together.
enum class DitaNoteType { note, info, tip, important, warning, caution, danger };
/// "DitaNoteType." followed by the member name.
QString toString(DitaNoteType type);

// Gives a class its static Kind for as() and the matching virtual kind(). It must stand in a
// public section, and it is undefined again below so that it doesn't leak into files that include
// this header.
#define ONDREL_DITA_KIND(K) \
    static constexpr DitaKind Kind = DitaKind::K; \
    DitaKind kind() const override { return Kind; }

struct DitaListItem {
    DitaBlocks blocks;
};

// One entry of a step list: either a real step or, with isSection set, a text between steps that
// the parser stores in cmd while info and result stay unset.
struct DitaStep {
    DitaInlines cmd;
    // Collects the info and stepxmp parts of a step in document order; unset when the step has
    // neither.
    std::optional<DitaBlocks> info;
    std::optional<DitaBlocks> result;
    bool isSection = false;
};

// Takes the place of an element the parser has no rule for, so that the blocks found inside it
// still reach the tree. As in the other nodes, the const member rules out assignment, so nodes are
// passed around by pointer.
class DitaUnknown final : public DitaBlock {
public:
    ONDREL_DITA_KIND(Unknown)
    explicit DitaUnknown(DitaBlocks b) : blocks(std::move(b)) {}
    const DitaBlocks blocks;
};

class DitaSteps final : public DitaBlock {
public:
    ONDREL_DITA_KIND(Steps)
    explicit DitaSteps(QList<DitaStep> s) : steps(std::move(s)) {}
    const QList<DitaStep> steps;
};

using DitaCell = DitaBlocks;
using DitaRow = QList<DitaCell>;

class DitaTable final : public DitaBlock {
public:
    ONDREL_DITA_KIND(Table)
    DitaTable(std::optional<DitaRow> h, QList<DitaRow> r) : header(std::move(h)), rows(std::move(r)) {}
    // Holds a single row: of several head rows the parser takes the first one that has cells.
    const std::optional<DitaRow> header;
    // Rows may differ in their number of cells; the parser doesn't pad them, so check the size
    // before indexing by column.
    const QList<DitaRow> rows;
};

class DitaCodeBlock final : public DitaBlock {
public:
    ONDREL_DITA_KIND(CodeBlock)
    explicit DitaCodeBlock(QString t) : text(std::move(t)) {}
    const QString text;
};

class DitaNote final : public DitaBlock {
public:
    ONDREL_DITA_KIND(Note)
    DitaNote(DitaNoteType t, DitaBlocks b) : type(t), blocks(std::move(b)) {}
    const DitaNoteType type;
    const DitaBlocks blocks;
};

class DitaFigure final : public DitaBlock {
public:
    ONDREL_DITA_KIND(Figure)
    DitaFigure(std::optional<QString> h, std::optional<QString> a, std::optional<DitaInlines> c,
               std::optional<double> w, std::optional<double> ht)
        : href(std::move(h)), alt(std::move(a)), caption(std::move(c)), width(w), height(ht) {}
    // Unset when no address was found, for instance in a figure that has only a caption.
    const std::optional<QString> href;
    const std::optional<QString> alt;
    const std::optional<DitaInlines> caption;
    // In pixels at 96 per inch, as DitaParser::parseLength() converts them. Width and height are
    // set independently, so one can be present without the other.
    const std::optional<double> width;
    const std::optional<double> height;
};
using DitaFigurePtr = std::shared_ptr<const DitaFigure>;

class DitaFigureRow final : public DitaBlock {
public:
    ONDREL_DITA_KIND(FigureRow)
    explicit DitaFigureRow(QList<DitaFigurePtr> f) : figures(std::move(f)) {}
    // The table code of the parser makes a row only from two or more figures; a lone figure stands
    // directly among the blocks.
    const QList<DitaFigurePtr> figures;
};

class DitaOrderedList final : public DitaBlock {
public:
    ONDREL_DITA_KIND(OrderedList)
    explicit DitaOrderedList(QList<DitaListItem> i) : items(std::move(i)) {}
    const QList<DitaListItem> items;
};

class DitaUnorderedList final : public DitaBlock {
public:
    ONDREL_DITA_KIND(UnorderedList)
    explicit DitaUnorderedList(QList<DitaListItem> i) : items(std::move(i)) {}
    const QList<DitaListItem> items;
};

class DitaSection final : public DitaBlock {
public:
    ONDREL_DITA_KIND(Section)
    DitaSection(std::optional<DitaInlines> t, DitaBlocks b) : title(std::move(t)), blocks(std::move(b)) {}
    // Unset for sections that only group blocks, such as a topic body or a paragraph split by a
    // picture.
    const std::optional<DitaInlines> title;
    const DitaBlocks blocks;
};

class DitaShortDesc final : public DitaBlock {
public:
    ONDREL_DITA_KIND(ShortDesc)
    explicit DitaShortDesc(DitaInlines i) : inlines(std::move(i)) {}
    const DitaInlines inlines;
};

class DitaParagraph final : public DitaBlock {
public:
    ONDREL_DITA_KIND(Paragraph)
    explicit DitaParagraph(DitaInlines i) : inlines(std::move(i)) {}
    const DitaInlines inlines;
};

class DitaTitle final : public DitaBlock {
public:
    ONDREL_DITA_KIND(Title)
    DitaTitle(int l, DitaInlines i) : level(l), inlines(std::move(i)) {}
    // DitaParser::block() gives 2 to titles that stay blocks; the first title of a topic or
    // section goes into DitaSection::title instead.
    const int level;
    const DitaInlines inlines;
};

class DitaInlineImage final : public DitaInline {
public:
    ONDREL_DITA_KIND(InlineImage)
    explicit DitaInlineImage(std::optional<QString> h) : href(std::move(h)) {}
    const std::optional<QString> href;
};

class DitaXRef final : public DitaInline {
public:
    ONDREL_DITA_KIND(XRef)
    DitaXRef(std::optional<QString> h, DitaInlines c) : href(std::move(h)), children(std::move(c)) {}
    const std::optional<QString> href;
    const DitaInlines children;
};

class DitaStyled final : public DitaInline {
public:
    ONDREL_DITA_KIND(Styled)
    DitaStyled(bool b, bool i, bool u, bool c, DitaInlines ch)
        : bold(b), italic(i), underline(u), code(c), children(std::move(ch)) {}
    // The flags are independent, so a single node can be both bold and italic.
    const bool bold;
    const bool italic;
    const bool underline;
    const bool code;
    const DitaInlines children;
};

class DitaText final : public DitaInline {
public:
    ONDREL_DITA_KIND(Text)
    explicit DitaText(QString t) : text(std::move(t)) {}
    const QString text;
};

#undef ONDREL_DITA_KIND

/// Compact text of a tree, e.g. `Section(title=[Text("A")], [Paragraph([Text("x")])])`.
QString dumpDita(const DitaBlocks &blocks);
QString dumpDita(const DitaInlines &inlines);
// The pointer must not be null, since the dump reads the node straight away.
QString dumpDita(const DitaBlockPtr &block);

} // namespace ondrel
