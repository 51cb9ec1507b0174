// Block rendering of the documentation view.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_dita/view/dita_image_loader.h"
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ondrel {

// New recognizers go into the caller's list, so that list has to outlive the widgets built here,
// whose links are raw pointers to them.
DitaRenderContext::DitaRenderContext(DitaLinkHandler onLinkTap, QString baseUrl,
                                     std::vector<std::unique_ptr<DitaLinkRecognizer>> &recognizers,
                                     DitaImageLoader &images, DitaLayoutQueue *layoutQueue)
    : m_onLinkTap(std::move(onLinkTap)), m_baseUrl(std::move(baseUrl)), m_recognizers(recognizers), m_images(images),
      m_layoutQueue(layoutQueue), m_colors(DitaColors::current())
{
}

// Each call starts a build of its own, which lets list and note nest columns without touching the
// one being built around them.
QWidget *DitaRenderContext::column(const DitaBlocks &blocks, QMargins insets, bool topAligned)
{
    DitaColumnBuild c;
    emitBlocks(c, blocks);
    return finish(c, insets, topAligned);
}

void DitaRenderContext::emitBlocks(DitaColumnBuild &c, const DitaBlocks &blocks)
{
    for (const DitaBlockPtr &b : blocks)
        emitBlock(c, b);
}

// Spaces between blocks add up: c.pending holds the space owed below the last block, and the new
// top is added to it. A note after a paragraph gets 4 + 6 = 10 above it and leaves 6 pending. The
// flow is closed first so that text gathered so far lands in c.items ahead of the widget.
void DitaRenderContext::addWidget(DitaColumnBuild &c, QWidget *widget, int top, int bottom, const char *kind)
{
    closeFlow(c);
    widget->setProperty("ditaKind", QString::fromLatin1(kind));
    c.items.append({widget, c.pending + top, false});
    c.pending = bottom;
}

QWidget *DitaRenderContext::finish(DitaColumnBuild &c, QMargins insets, bool topAligned)
{
    closeFlow(c);
    // Items flagged as flow come from closeFlow, which makes DitaTextWidgets, while addWidget
    // passes false; the cast below rests on that flag.
    if (c.items.size() == 1 && c.items.first().flow) {
        // All text: the flow is the column, its spacing inside it.
        auto *flow = static_cast<DitaTextWidget *>(c.items.first().widget);
        // A lone paragraph without insets gets 4 at the top and 4 at the bottom through these
        // margins, in place of spacers in a wrapper widget.
        flow->setContentsMargins(insets.left(), insets.top() + c.items.first().spaceBefore, insets.right(),
                                 insets.bottom() + c.pending);
        return flow;
    }
    auto *col = new QWidget;
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(insets);
    l->setSpacing(0);
    for (const DitaColumnBuild::Item &item : std::as_const(c.items)) {
        if (item.spaceBefore > 0)
            l->addSpacing(item.spaceBefore);
        l->addWidget(item.widget);
    }
    if (c.pending > 0)
        l->addSpacing(c.pending);
    if (topAligned)
        l->addStretch(1);
    return col;
}

// Says whether emitBlock would turn the block into runs alone. One note deep inside a nested list
// makes the outermost list unflowable too, as the answer is passed up through the levels. Null
// counts as flowable because emitBlock drops it. A table is refused even when textTable would
// accept it, since addTable does not place waiting list markers.
bool DitaRenderContext::flowable(const DitaBlockPtr &block)
{
    if (!block)
        return true;
    switch (block->kind()) {
    case DitaKind::Title:
    case DitaKind::ShortDesc:
    case DitaKind::Paragraph: return true;
    case DitaKind::Unknown: {
        for (const DitaBlockPtr &b : block->as<DitaUnknown>()->blocks)
            if (!flowable(b))
                return false;
        return true;
    }
    case DitaKind::OrderedList:
    case DitaKind::UnorderedList: {
        const auto &items = block->kind() == DitaKind::OrderedList ? block->as<DitaOrderedList>()->items
                                                                   : block->as<DitaUnorderedList>()->items;
        for (const DitaListItem &item : items)
            for (const DitaBlockPtr &b : item.blocks)
                if (!flowable(b))
                    return false;
        return true;
    }
    default: return false;
    }
}

void DitaRenderContext::emitBlock(DitaColumnBuild &c, const DitaBlockPtr &block)
{
    if (!block)
        return;
    switch (block->kind()) {
    case DitaKind::Section: {
        const auto *s = block->as<DitaSection>();
        // The section's own 4 joins what is already owed: after a paragraph its title gets 4 + 4 +
        // 16 = 24 above it.
        c.pending += 4;
        if (s->title)
            addRun(c, *s->title, titleStyle(3), m_colors.text, 16, 8, "Title");
        emitBlocks(c, s->blocks);
        c.pending += 4;
        break;
    }
    case DitaKind::Title: {
        const auto *t = block->as<DitaTitle>();
        addRun(c, t->inlines, titleStyle(t->level), m_colors.text, 16, 8, "Title");
        break;
    }
    case DitaKind::ShortDesc:
        addRun(c, block->as<DitaShortDesc>()->inlines, DitaTextStyle::BodyLarge, m_colors.muted, 8, 8, "ShortDesc");
        break;
    case DitaKind::Paragraph:
        addRun(c, block->as<DitaParagraph>()->inlines, DitaTextStyle::BodyMedium, m_colors.text, 4, 4, "Paragraph");
        break;
    case DitaKind::Unknown: emitBlocks(c, block->as<DitaUnknown>()->blocks); break;
    case DitaKind::OrderedList:
    case DitaKind::UnorderedList: {
        const bool ordered = block->kind() == DitaKind::OrderedList;
        const auto &items = ordered ? block->as<DitaOrderedList>()->items : block->as<DitaUnorderedList>()->items;
        if (flowable(block))
            emitList(c, items, ordered);
        else
            addWidget(c, list(items, ordered), 4, 4, ordered ? "OrderedList" : "UnorderedList");
        break;
    }
    case DitaKind::Steps: emitSteps(c, *block->as<DitaSteps>()); break;
    case DitaKind::Note: addWidget(c, note(*block->as<DitaNote>()), 6, 6, "Note"); break;
    case DitaKind::CodeBlock: addWidget(c, codeBlock(*block->as<DitaCodeBlock>()), 6, 6, "CodeBlock"); break;
    case DitaKind::Table:
        // A table of plain text joins the flow; another becomes a widget, and when table() returns
        // null the block leaves no trace, not even spacing.
        if (textTable(*block->as<DitaTable>()))
            addTable(c, *block->as<DitaTable>());
        else if (QWidget *t = table(*block->as<DitaTable>()))
            addWidget(c, t, 6, 6, "Table");
        break;
    case DitaKind::Figure: addWidget(c, figure(*block->as<DitaFigure>()), 8, 8, "Figure"); break;
    case DitaKind::FigureRow: addWidget(c, figureRow(*block->as<DitaFigureRow>()), 0, 0, "FigureRow"); break;
    default: break;
    }
}

// Lists in a flow have no widgets: the indent becomes the blocks' left margin, and a marker waits
// in pendingMarkers until addRun knows which block it belongs to. A bullet list inside a numbered
// item puts its marker at 28, 16 wide, and its text at 44.
void DitaRenderContext::emitList(DitaColumnBuild &c, const QList<DitaListItem> &items, bool ordered)
{
    const int markerWidth = ordered ? 28 : 16;
    QFont markerFont = ditaFont(DitaTextStyle::BodyMedium);
    if (m_boldDefault)
        markerFont.setWeight(QFont::Bold);
    c.pending += 4;
    int number = 0;
    for (const DitaListItem &item : items) {
        ++number;
        // Between two items of one paragraph each this makes 4 + 2 + 2 + 4 = 12.
        c.pending += 2;
        const QString markerText = ordered ? QStringLiteral("%1.").arg(number) : QStringLiteral("•");
        // Block -1 is a placeholder that addRun overwrites.
        c.pendingMarkers.append({-1, c.indent, markerWidth, markerText, markerFont, m_colors.muted});
        c.indent += markerWidth;
        emitBlocks(c, item.blocks);
        // The first run of the item takes the marker, so one left here means no run was added, as
        // with no blocks or an empty nested list.
        if (!c.pendingMarkers.isEmpty()) // an item without text: its marker on an empty line
            addRun(c, {}, DitaTextStyle::BodyMedium, m_colors.text, 0, 0, "ListItem");
        c.indent -= markerWidth;
        c.pending += 2;
    }
    c.pending += 4;
}

DitaTextStyle DitaRenderContext::titleStyle(int level)
{
    if (level == 1)
        return DitaTextStyle::HeadlineSmall;
    if (level == 2)
        return DitaTextStyle::TitleLarge;
    if (level == 3)
        return DitaTextStyle::TitleMedium;
    // Levels below 1 end up here too, along with 4 and deeper.
    return DitaTextStyle::TitleSmall;
}

QWidget *DitaRenderContext::list(const QList<DitaListItem> &items, bool ordered)
{
    // Items holding more than text (notes, tables, ...): a row per item, the marker beside
    // the item's column.
    auto *col = new QWidget;
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    int number = 0;
    for (const DitaListItem &item : items) {
        ++number;
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(0);
        const QString markerText = ordered ? QStringLiteral("%1.").arg(number) : QStringLiteral("•");
        DitaTextWidget *marker = plainText(markerText, DitaTextStyle::BodyMedium, m_colors.muted);
        marker->setFixedWidth(ordered ? 28 : 16);
        marker->setProperty("ditaMarker", markerText);
        h->addWidget(marker, 0, Qt::AlignTop);
        // The nested column starts without an indent; the fixed-width marker beside it does the
        // indenting.
        h->addWidget(column(item.blocks), 1);
        row->setProperty("ditaKind", QStringLiteral("ListItem"));
        l->addWidget(row);
    }
    return col;
}

QWidget *DitaRenderContext::note(const DitaNote &n)
{
    QString icon;
    QColor accent;
    switch (n.type) {
    case DitaNoteType::note: icon = QStringLiteral("info_outlined"); accent = m_colors.primary; break;
    case DitaNoteType::info:
    case DitaNoteType::tip: icon = QStringLiteral("dita_lightbulb"); accent = m_colors.tertiary; break;
    case DitaNoteType::important: icon = QStringLiteral("dita_priority_high"); accent = m_colors.primary; break;
    case DitaNoteType::warning:
    case DitaNoteType::caution: icon = QStringLiteral("dita_warning_amber"); accent = QColor::fromRgba(kDitaWarningColor); break;
    case DitaNoteType::danger: icon = QStringLiteral("dita_danger"); accent = m_colors.error; break;
    }
    QColor bg = accent;
    // 30 of 255 leaves a tint of about 12 percent, while accent itself stays unchanged for the
    // icon.
    bg.setAlpha(30);
    auto *box = new DitaBox({bg, 4, accent, 0, 6}, QMargins(12, 12, 12, 12));
    box->setProperty("noteType", toString(n.type));
    box->setProperty("noteIcon", icon);
    box->setProperty("accent", accent);
    auto *h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto *iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("DitaNoteIcon"));
    // The this-> is needed, since the local string named icon hides the method.
    iconLabel->setPixmap(this->icon(icon, accent, 20));
    iconLabel->setFixedSize(20, 20);
    h->addWidget(iconLabel, 0, Qt::AlignTop);
    // With no blocks the stretch takes the free width, so the icon stays at the left.
    if (!n.blocks.isEmpty())
        h->addWidget(column(n.blocks), 1);
    else
        h->addStretch(1);
    // Relies on DitaBox having a vertical box layout; the cast does not check it.
    static_cast<QVBoxLayout *>(box->layout())->addLayout(h);
    return box;
}

QPixmap DitaRenderContext::icon(const QString &name, const QColor &color, int size)
{
    // The key carries the alpha as well, as colours that differ only in it need separate pixmaps.
    // The key of a danger note's icon has the form dita_danger/#aarrggbb/20.
    const QString key = QStringLiteral("%1/%2/%3").arg(name, color.name(QColor::HexArgb)).arg(size);
    auto it = m_icons.constFind(key);
    if (it == m_icons.constEnd())
        it = m_icons.insert(key, materialPixmap(name, color, size, 2.0));
    return it.value();
}

QWidget *DitaRenderContext::codeBlock(const DitaCodeBlock &c)
{
    auto *box = new DitaBox({m_colors.raised, 0, {}, 6, 6}, QMargins(12, 12, 12, 12));
    // plainText inserts newlines as they are, so each code line is a document block of its own;
    // this widget has no runs that would need a single block.
    DitaTextWidget *t = plainText(c.text, DitaTextStyle::BodyMedium, m_colors.text);
    QFont mono = t->document()->defaultFont();
    mono.setFamilies({QStringLiteral("monospace"), QStringLiteral("Courier"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    t->document()->setDefaultFont(mono);
    t->setSelectable(true);
    t->setObjectName(QStringLiteral("DitaCode"));
    box->layout()->addWidget(t);
    return box;
}

QWidget *DitaRenderContext::figure(const DitaFigure &f)
{
    auto *col = new QWidget;
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // Set here as well as by addWidget, because figureRow calls this method directly.
    col->setProperty("ditaKind", QStringLiteral("Figure"));
    // A missing or empty href reaches the image widget as nullopt, not as an empty string.
    auto *image = new DitaFigureImage(DitaView::resolveImageRef(f.href, m_baseUrl), f.alt, f.width, f.height, m_images);
    l->addWidget(image);
    if (f.caption) {
        DitaTextWidget *caption = text(*f.caption, DitaTextStyle::BodySmall, m_colors.outline);
        caption->setObjectName(QStringLiteral("DitaCaption"));
        l->addSpacing(4);
        l->addWidget(caption);
    }
    return col;
}

QWidget *DitaRenderContext::figureRow(const DitaFigureRow &r)
{
    auto *row = new QWidget;
    auto *layout = new DitaFigureRowLayout(row);
    for (const DitaFigurePtr &f : r.figures) {
        QWidget *w = figure(*f);
        // emitBlock gives a row no space, so each figure brings the 8 above and below that a
        // single figure gets from addWidget.
        w->layout()->setContentsMargins(0, 8, 0, 8);
        w->setParent(row);
        // A figure that states no width goes in with the maximum one.
        layout->addFigure(w, f->width.value_or(kDitaMaxFigureWidth));
    }
    return row;
}

} // namespace ondrel
