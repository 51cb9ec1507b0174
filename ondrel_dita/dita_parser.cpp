// Block-level parsing of DITA topics.
#include "ondrel_dita/dita_parser.h"

#include "ondrel_core/utils/app_logger.h"

#include <QRegularExpression>
#include <set>
#include <string>

namespace ondrel {

namespace {

// Decides through hasBlockChild() whether an element is read as blocks or as one run of text. Each
// name here also has a case in block(); inline names such as b or xref are handled there too but
// must stay out of this set, or a sentence with a bold word would be torn into blocks.
const std::set<std::string> &blockTags()
{
    static const std::set<std::string> tags{
        "p", "ul", "ol", "note", "codeblock", "pre", "image", "fig", "section", "table", "simpletable",
        "steps", "steps-unordered", "shortdesc", "abstract", "title", "topic", "concept", "task", "reference",
        "body", "conbody", "taskbody", "refbody", "context", "result", "prereq", "postreq"};
    return tags;
}

// Looks at direct children only, so a block nested inside an inline element doesn't count.
bool hasBlockChild(const pugi::xml_node &el)
{
    for (const pugi::xml_node &child : childElements(el))
        if (blockTags().count(localName(child)))
            return true;
    return false;
}

// Maps the type attribute without regard to case. A missing or unrecognised type becomes a plain
// note.
DitaNoteType noteType(const std::optional<QString> &type)
{
    if (!type)
        return DitaNoteType::note;
    const QString t = type->toLower();
    if (t == QLatin1String("note")) return DitaNoteType::note;
    if (t == QLatin1String("tip")) return DitaNoteType::tip;
    if (t == QLatin1String("important")) return DitaNoteType::important;
    if (t == QLatin1String("warning") || t == QLatin1String("attention")) return DitaNoteType::warning;
    if (t == QLatin1String("caution")) return DitaNoteType::caution;
    if (t == QLatin1String("danger")) return DitaNoteType::danger;
    // These types have no member of their own in DitaNoteType and share info.
    if (t == QLatin1String("fastpath") || t == QLatin1String("remember") || t == QLatin1String("restriction")
        || t == QLatin1String("other"))
        return DitaNoteType::info;
    return DitaNoteType::note;
}

// Creates the node as const and returns it as a base pointer, so one function can return different
// block kinds.
template <typename T, typename... Args>
DitaBlockPtr make(Args &&...args)
{
    return std::make_shared<const T>(std::forward<Args>(args)...);
}

} // namespace

// Each call uses a new parser, so the expansion cache, the budget and the warning flags last for
// one topic. The result holds at most one block, the one made from the root, and is empty when the
// root yields none. An XmlException from the topic itself isn't caught here and reaches the
// caller, unlike one from a fragment.
DitaBlocks DitaParser::parse(const QString &xml, const DitaKeyStore &keyStore)
{
    const XmlDocument doc = XmlDocument::parse(xml);
    const DitaParser parser(keyStore);
    if (auto b = parser.block(doc.root()))
        return {*b};
    return {};
}

// Converts a length to pixels at 96 per inch. Missing text, a sign or another unit, as in "50%" or
// "1*", gives nullopt, so the caller can treat the size as not given.
std::optional<double> DitaParser::parseLength(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("^([\\d.]+)\\s*(cm|mm|in|pt|px)?$"));
    const auto m = pattern.match(text->trimmed().toLower());
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern also lets "1.2.3" through; the number conversion is what rejects it.
    bool ok = false;
    const double value = m.captured(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    const QString unit = m.captured(2);
    // For example, 2.54 cm, 25.4 mm, 1 in and 72 pt all give 96. Values in px or without a unit
    // pass unchanged.
    if (unit == QLatin1String("cm")) return value * 96.0 / 2.54;
    if (unit == QLatin1String("mm")) return value * 96.0 / 25.4;
    if (unit == QLatin1String("in")) return value * 96.0;
    if (unit == QLatin1String("pt")) return value * 96.0 / 72.0;
    return value;
}

// Chooses the node by element name. The result nullopt means that the element adds nothing, and
// callers skip it; this differs from an unknown element, which still yields a node.
std::optional<DitaBlockPtr> DitaParser::block(const pugi::xml_node &el) const
{
    const std::string name = localName(el);
    if (name == "topic" || name == "concept" || name == "task" || name == "reference" || name == "section")
        return sectionLike(el);
    // These wrappers become sections without a title. A title inside them stays an ordinary title
    // block, because only sectionLike() lifts it out.
    if (name == "body" || name == "conbody" || name == "taskbody" || name == "refbody" || name == "context"
        || name == "result" || name == "prereq" || name == "postreq")
        return make<DitaSection>(std::nullopt, blockChildren(el));
    if (name == "title")
        return make<DitaTitle>(2, inlines(el));
    if (name == "shortdesc" || name == "abstract")
        return make<DitaShortDesc>(inlines(el));
    if (name == "p")
        return paragraph(el);
    if (name == "ul")
        return make<DitaUnorderedList>(listItems(el));
    if (name == "ol")
        return make<DitaOrderedList>(listItems(el));
    if (name == "note")
        return note(el);
    if (name == "codeblock" || name == "pre")
        return make<DitaCodeBlock>(collectedText(el));
    if (name == "image" || name == "fig")
        return figure(el);
    if (name == "table" || name == "simpletable")
        return table(el);
    if (name == "steps" || name == "steps-unordered")
        return steps(el);
    // Inline elements arrive here when they stand beside blocks: in an li holding
    // <b>x</b><p>y</p>, the p makes content() read blocks, and the b gets a paragraph of its own.
    if (name == "b" || name == "strong" || name == "i" || name == "em" || name == "u" || name == "codeph"
        || name == "ph" || name == "keyword" || name == "term" || name == "uicontrol" || name == "menucascade"
        || name == "xref")
        return make<DitaParagraph>(DitaInlines{inlineElement(el)});
    // Descriptive data isn't shown, so it must not fall through to the unknown case below, which
    // would keep its children.
    if (name == "prolog" || name == "metadata" || name == "titlealts")
        return std::nullopt;
    return make<DitaUnknown>(blockChildren(el));
}

// Visits child elements only; text standing directly between them isn't part of the result.
DitaBlocks DitaParser::blockChildren(const pugi::xml_node &el) const
{
    DitaBlocks out;
    for (const pugi::xml_node &child : childElements(el))
        if (auto b = block(child))
            out.append(*b);
    return out;
}

// Reads an element that may hold either blocks or plain running text, such as a list item or table
// cell. Running text becomes a single paragraph, so callers always deal with blocks.
DitaBlocks DitaParser::content(const pugi::xml_node &el, bool dropEmptyParagraph) const
{
    if (hasBlockChild(el))
        return blockChildren(el);
    DitaInlines in = inlines(el);
    // note() asks for this so that an empty note has no blocks instead of one blank paragraph.
    if (dropEmptyParagraph && in.isEmpty())
        return {};
    return {make<DitaParagraph>(std::move(in))};
}

DitaBlockPtr DitaParser::sectionLike(const pugi::xml_node &el) const
{
    std::optional<DitaInlines> title;
    DitaBlocks blocks;
    for (const pugi::xml_node &child : childElements(el)) {
        // Tests whether a title was seen, not whether it has text: an empty first title still
        // takes the place, and later titles become blocks.
        if (!title && localName(child) == "title") {
            title = inlines(child);
            continue;
        }
        if (auto b = block(child))
            blocks.append(*b);
    }
    return make<DitaSection>(std::move(title), std::move(blocks));
}

// Splits a paragraph at images that ask for their own line. Text, a break image and more text give
// an untitled section of paragraph, figure, paragraph; other images stay in the text run.
DitaBlockPtr DitaParser::paragraph(const pugi::xml_node &el) const
{
    DitaBlocks blocks;
    DitaInlines run;
    // Ends the current text run, if there is one, so an image at the very start adds no blank
    // paragraph before it. The run is reset explicitly because it was just moved from and is
    // filled again.
    auto closeRun = [&] {
        if (!run.isEmpty())
            blocks.append(make<DitaParagraph>(std::move(run)));
        run = {};
    };
    for (const pugi::xml_node &child : el.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata: {
            const QString text = collapseWhitespace(qs(child.value()));
            if (!text.isEmpty())
                run.append(std::make_shared<const DitaText>(text));
            break;
        }
        case pugi::node_element:
            // A missing placement compares unequal to "break", so such an image goes to the inline
            // branch.
            if (localName(child) == "image" && attr(child, "placement") == QStringLiteral("break")) {
                closeRun();
                blocks.append(figureFromImage(child, std::nullopt));
            } else {
                run.append(inlineElement(child));
            }
            break;
        default: break;
        }
    }
    // Stores the text after the last break image, or the whole paragraph if there was none.
    closeRun();
    // The caller expects a block even for an empty paragraph. A single block is returned bare, so
    // the usual paragraph gets no section around it.
    if (blocks.isEmpty())
        return make<DitaParagraph>(DitaInlines{});
    if (blocks.size() == 1)
        return blocks.first();
    return make<DitaSection>(std::nullopt, std::move(blocks));
}

// Returns nullopt only when a reference was found but its expansion was refused or led only into a
// cycle; the note then disappears.
std::optional<DitaBlockPtr> DitaParser::note(const pugi::xml_node &el) const
{
    const DitaNoteType type = noteType(attr(el, "type"));
    // A reference is followed only if the note is empty, so text written in the note itself takes
    // precedence.
    if (childElements(el).empty() && innerText(el).trimmed().isEmpty()) {
        // The conkeyref attribute is tried before conref, and the whole attribute value is the
        // lookup key in either case.
        std::optional<QString> ref = attr(el, "conkeyref");
        if (!ref)
            ref = attr(el, "conref");
        if (ref) {
            auto it = m_keyStore.fragments.constFind(*ref);
            if (it != m_keyStore.fragments.constEnd()) {
                std::optional<DitaBlocks> blocks = expandFragment(*ref, it.value());
                if (!blocks)
                    return std::nullopt;
                // If the fragment is itself a note, it replaces this one, which avoids a note
                // inside a note. Its own type wins: a tip that refers to a warning shows as a
                // warning.
                if (blocks->size() == 1 && blocks->first()->kind() == DitaKind::Note)
                    return blocks->first();
                return make<DitaNote>(type, std::move(*blocks));
            }
        }
    }
    // A note whose key isn't in the store also ends here.
    return make<DitaNote>(type, content(el, true));
}

// Turns a referenced fragment into blocks. Fragments can contain notes with further references,
// which come back here through fragmentBlocks(), block() and note(), so cycles, depth and total
// size are limited. The result nullopt drops the note, while an empty list still gives a note
// without blocks.
std::optional<DitaBlocks> DitaParser::expandFragment(const QString &ref, const QString &fragment) const
{
    // m_expanding holds the references open on the current path, so finding ref there means it
    // leads back to itself. The counter lets the outer calls notice that a cycle was cut somewhere
    // below them; the flag keeps the log to one such warning per topic.
    if (m_expanding.contains(ref)) {
        ++m_cyclesCut;
        if (!m_warnedCycle)
            AppLogger::warn(QStringLiteral("Doc conkeyref %1 refers back to itself: resolved to nothing").arg(ref));
        m_warnedCycle = true;
        return std::nullopt;
    }
    // Tested before ref is added, so at most kMaxConrefDepth fragments are open at once. This
    // bounds the recursion even when no reference repeats.
    if (m_expanding.size() >= kMaxConrefDepth) {
        if (!m_warnedDepth)
            AppLogger::warn(QStringLiteral("Doc conkeyref %1 nested deeper than %2 fragments: not expanded").arg(ref).arg(kMaxConrefDepth));
        m_warnedDepth = true;
        return std::nullopt;
    }
    // Charges the topic's shared budget. A refused cost isn't added, so a smaller fragment can
    // still fit later, and a total exactly at the limit is allowed.
    auto spend = [&](qsizetype cost) {
        if (m_spent + cost > kMaxConrefExpansion) {
            if (!m_warnedBudget)
                AppLogger::warn(QStringLiteral("Doc conkeyref %1 not expanded: the topic's fragments passed %2 characters").arg(ref).arg(kMaxConrefExpansion));
            m_warnedBudget = true;
            return false;
        }
        m_spent += cost;
        return true;
    };

    // A repeated reference reuses the stored blocks but pays their full cost again, because they
    // appear in the tree once more. Without that, ten levels that each refer twice to the next
    // would grow to 1024 copies almost for free.
    if (auto known = m_expansions.constFind(ref); known != m_expansions.constEnd()) {
        if (!spend(known->cost))
            return std::nullopt;
        return known->blocks;
    }
    // The minimum makes sure that very short or empty fragments use up budget too.
    const qsizetype ownCost = qMax(fragment.size(), kMinConrefCost);
    if (!spend(ownCost))
        return std::nullopt;
    // The total before this fragment was charged. If it was 1000, the fragment costs 300 and
    // nested ones 200, m_spent ends at 1500 and the stored cost is 500.
    const qsizetype spentBefore = m_spent - ownCost;
    const int cyclesBefore = m_cyclesCut;
    // Must be in the set while the fragment is parsed, so that nested references see it, and must
    // leave it on every way out. A leftover entry would make the next use of the same reference
    // look like a cycle.
    m_expanding.insert(ref);
    DitaBlocks blocks;
    try {
        blocks = fragmentBlocks(fragment);
    } catch (...) {
        m_expanding.remove(ref);
        throw;
    }
    m_expanding.remove(ref);
    Expansion done;
    // A fragment that only leads back into a cycle resolves to nothing as a whole.
    if (!(blocks.isEmpty() && m_cyclesCut != cyclesBefore))
        done.blocks = std::move(blocks);
    done.cost = m_spent - spentBefore;
    // A result that came to nothing is stored as well, so later uses don't parse the fragment
    // again.
    m_expansions.insert(ref, done);
    return done.blocks;
}

// Accepts plain text as well as markup. Empty text gives no blocks, and text without a "<" becomes
// one paragraph without any parsing.
DitaBlocks DitaParser::fragmentBlocks(const QString &fragment) const
{
    const QString text = fragment.trimmed();
    if (text.isEmpty())
        return {};
    auto plain = [&] {
        return DitaBlocks{make<DitaParagraph>(DitaInlines{std::make_shared<const DitaText>(text)})};
    };
    if (!text.contains(QLatin1Char('<')))
        return plain();
    try {
        // XML allows only one root element, but a fragment may have several elements side by side
        // or text around them, hence the wrapper.
        const XmlDocument doc = XmlDocument::parse(QStringLiteral("<dita-conref-root>") + text + QStringLiteral("</dita-conref-root>"));
        DitaBlocks blocks = blockChildren(doc.root());
        if (!blocks.isEmpty())
            return blocks;
        // Markup without any block to show, such as text around a comment, still has its text kept
        // as a paragraph.
        const QString inner = innerText(doc.root()).trimmed();
        if (inner.isEmpty())
            return {};
        return {make<DitaParagraph>(DitaInlines{std::make_shared<const DitaText>(inner)})};
    } catch (const XmlException &) {
        // Text that merely contains a "<" and doesn't parse as XML is shown literally instead of
        // failing the whole topic.
        return plain();
    }
}

// Children other than li are skipped.
QList<DitaListItem> DitaParser::listItems(const pugi::xml_node &el) const
{
    QList<DitaListItem> items;
    for (const pugi::xml_node &child : childElements(el))
        if (localName(child) == "li")
            items.append(DitaListItem{content(child)});
    return items;
}

// Keeps steps and the texts between them in one list in document order; other children are
// skipped.
DitaBlockPtr DitaParser::steps(const pugi::xml_node &el) const
{
    QList<DitaStep> out;
    for (const pugi::xml_node &child : childElements(el)) {
        const std::string name = localName(child);
        if (name == "stepsection") {
            DitaStep step;
            step.isSection = true;
            step.cmd = inlines(child);
            out.append(std::move(step));
        } else if (name == "step") {
            DitaStep step;
            for (const pugi::xml_node &part : childElements(child)) {
                const std::string partName = localName(part);
                if (partName == "cmd") {
                    step.cmd = inlines(part);
                } else if (partName == "info" || partName == "stepxmp") {
                    // The list is created by the first such part, so an unset value means that the
                    // step had none. Later parts append to the same list.
                    if (!step.info)
                        step.info = DitaBlocks{};
                    step.info->append(content(part));
                } else if (partName == "stepresult") {
                    if (!step.result)
                        step.result = DitaBlocks{};
                    step.result->append(content(part));
                }
            }
            out.append(std::move(step));
        }
    }
    return make<DitaSteps>(std::move(out));
}

// Returns nullopt for a row without cells, so the callers don't add empty rows to the table.
std::optional<DitaRow> DitaParser::row(const pugi::xml_node &el) const
{
    DitaRow cells;
    for (const pugi::xml_node &child : childElements(el)) {
        const std::string name = localName(child);
        if (name == "entry" || name == "stentry")
            cells.append(content(child));
    }
    if (cells.isEmpty())
        return std::nullopt;
    return cells;
}

// Reads both table forms: one with its rows inside a tgroup and one with its rows directly under
// the element. A table made only of pictures is turned into figures at the end.
DitaBlockPtr DitaParser::table(const pugi::xml_node &el) const
{
    // Falls back to the element itself when there is no tgroup; otherwise the first tgroup is
    // used.
    pugi::xml_node body = el;
    for (const pugi::xml_node &child : childElements(el)) {
        if (localName(child) == "tgroup") {
            body = child;
            break;
        }
    }
    std::optional<DitaRow> header;
    QList<DitaRow> rows;
    QList<std::optional<double>> colWidths;
    for (const pugi::xml_node &child : childElements(body)) {
        const std::string name = localName(child);
        if (name == "thead") {
            QList<DitaRow> headRows;
            for (const pugi::xml_node &r : childElements(child)) {
                const std::string rn = localName(r);
                if (rn == "row" || rn == "strow")
                    if (auto cells = row(r))
                        headRows.append(*cells);
            }
            if (!headRows.isEmpty())
                header = headRows.first();
        } else if (name == "sthead") {
            // Here the head element is itself the row, with no row element in between.
            if (auto cells = row(child))
                header = *cells;
        } else if (name == "tbody") {
            for (const pugi::xml_node &r : childElements(child)) {
                const std::string rn = localName(r);
                if (rn == "row" || rn == "strow")
                    if (auto cells = row(r))
                        rows.append(*cells);
            }
        } else if (name == "row" || name == "strow") {
            if (auto cells = row(child))
                rows.append(*cells);
        } else if (name == "colspec") {
            // The position in this list is the column number, so a width that can't be read is
            // still appended as unset. Skipping it would shift the widths of the columns after it.
            colWidths.append(parseLength(attr(child, "colwidth")));
        }
    }

    // Finds tables used only to place pictures: no header, at least one block, and figures alone
    // in all cells. A single paragraph of text keeps it a real table.
    bool anyBlock = false;
    bool allFigures = true;
    for (const DitaRow &r : rows)
        for (const DitaCell &cell : r)
            for (const DitaBlockPtr &b : cell) {
                anyBlock = true;
                if (b->kind() != DitaKind::Figure)
                    allFigures = false;
            }
    if (header || !anyBlock || !allFigures)
        return make<DitaTable>(std::move(header), std::move(rows));

    DitaBlocks contributions;
    for (const DitaRow &r : rows) {
        QList<DitaFigurePtr> figures;
        for (qsizetype col = 0; col < r.size(); ++col) {
            for (const DitaBlockPtr &b : r[col]) {
                // The cast is valid because the check above let only figures through.
                auto fig = std::static_pointer_cast<const DitaFigure>(b);
                // A figure without its own width takes that of its column; a colwidth of 5cm gives
                // about 189 pixels. Nodes are const, so this needs a new figure with the other
                // fields copied.
                if (!fig->width && col < colWidths.size() && colWidths[col])
                    fig = std::make_shared<const DitaFigure>(fig->href, fig->alt, fig->caption, colWidths[col], fig->height);
                figures.append(fig);
            }
        }
        if (figures.isEmpty())
            continue;
        // A row with one picture gives the figure itself, and if only one row contributes, its
        // block is returned without a section around it.
        if (figures.size() == 1)
            contributions.append(figures.first());
        else
            contributions.append(make<DitaFigureRow>(std::move(figures)));
    }
    if (contributions.size() == 1)
        return contributions.first();
    return make<DitaSection>(std::nullopt, std::move(contributions));
}

// An empty href counts as missing, and then keyref is looked up in the key store. If that fails
// too, the figure is still made, without an address.
std::optional<QString> DitaParser::imageHref(const pugi::xml_node &image) const
{
    const auto href = attr(image, "href");
    if (href && !href->isEmpty())
        return href;
    if (const auto keyref = attr(image, "keyref")) {
        auto it = m_keyStore.imageHrefs.constFind(*keyref);
        if (it != m_keyStore.imageHrefs.constEnd())
            return it.value();
    }
    return std::nullopt;
}

std::shared_ptr<const DitaFigure> DitaParser::figureFromImage(const pugi::xml_node &image, std::optional<DitaInlines> caption) const
{
    // The alt attribute wins over an alt child element. Of the children only the first alt is
    // read, and a blank one leaves the text unset.
    std::optional<QString> alt = attr(image, "alt");
    if (!alt) {
        for (const pugi::xml_node &child : childElements(image)) {
            if (localName(child) == "alt") {
                const QString text = innerText(child).trimmed();
                if (!text.isEmpty())
                    alt = text;
                break;
            }
        }
    }
    return std::make_shared<const DitaFigure>(imageHref(image), alt, std::move(caption),
                                              parseLength(attr(image, "width")), parseLength(attr(image, "height")));
}

DitaBlockPtr DitaParser::figure(const pugi::xml_node &el) const
{
    if (localName(el) == "image")
        return figureFromImage(el, std::nullopt);
    // A default node is a null handle and tests false below, which marks that no image was found.
    // Only direct children are searched, and if there are several images or titles, the last one
    // counts.
    pugi::xml_node image;
    std::optional<DitaInlines> caption;
    for (const pugi::xml_node &child : childElements(el)) {
        const std::string name = localName(child);
        if (name == "image")
            image = child;
        else if (name == "title")
            caption = inlines(child);
    }
    if (image)
        return figureFromImage(image, std::move(caption));
    // A figure without an image is kept for its caption.
    return make<DitaFigure>(std::nullopt, std::nullopt, std::move(caption), std::nullopt, std::nullopt);
}

} // namespace ondrel
