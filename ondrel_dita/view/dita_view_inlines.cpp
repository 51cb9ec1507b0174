// Inline rendering: one run of styled text per list of inlines.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_dita/view/dita_image_loader.h"
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QPointer>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextTable>
#include <QTextTableCell>
#include <QTextTableFormat>
#include <algorithm>
#include <functional>
#include <QTextDocument>
#include <QTextImageFormat>

namespace ondrel {

namespace {

constexpr qreal kInlineImageHeight = 18;
constexpr int kBrokenIconSize = 16;
const QString kBrokenIconName = QStringLiteral("dita-icon:broken");

// Stands in for an image that has not arrived, so the document finds a resource under the name and
// does not try to load it itself.
QImage transparentPixel()
{
    QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Characters a cursor turns into a new document block become line breaks in a flow, so
// that one topic block stays one run.
QString withLineBreaks(QString text)
{
    // Goes first, so that a carriage return with a line feed makes one break; the loop alone would
    // make two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar &ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\n' || u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1)
            ch = QChar::LineSeparator;
    }
    return text;
}

} // namespace

static std::unique_ptr<QTextDocument> newDocument(DitaTextStyle style)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setDocumentMargin(0);
    doc->setDefaultFont(ditaFont(style));
    doc->setUndoRedoEnabled(false);
    QTextOption option = doc->defaultTextOption();
    // Breaks inside a word that is wider than the line, such as a long address, so text fits
    // narrow widths.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    return doc;
}

static QTextCharFormat baseFormat(DitaTextStyle style, const QColor &color, bool bold)
{
    QTextCharFormat f;
    f.setFont(ditaFont(style));
    f.setForeground(color);
    // Has to follow setFont, which writes the weight along with the other font properties.
    if (bold)
        f.setFontWeight(700);
    return f;
}

DitaTextWidget *DitaRenderContext::plainText(const QString &content, DitaTextStyle style, const QColor &color)
{
    auto doc = newDocument(style);
    QTextCursor cursor(doc.get());
    cursor.insertText(content, baseFormat(style, color, m_boldDefault));
    auto *w = new DitaTextWidget(std::move(doc), {});
    w->setLayoutQueue(m_layoutQueue);
    w->setProperty("textStyle", ditaTextStyleName(style));
    w->setProperty("textColor", color);
    return w;
}

// Builds a text with a document of its own, as figure needs for a caption; the widget gets the
// links in the order in which their anchors were numbered.
DitaTextWidget *DitaRenderContext::text(const DitaInlines &inlines, DitaTextStyle style, const QColor &color)
{
    auto doc = newDocument(style);
    DitaTextBuild build;
    build.doc = doc.get();
    QTextCursor cursor(doc.get());
    const QTextCharFormat format = baseFormat(style, color, m_boldDefault);
    cursor.setCharFormat(format);
    cursor.setBlockCharFormat(format); // an empty run is one empty line at the style's height
    appendInlines(cursor, inlines, format, build);

    auto *w = new DitaTextWidget(std::move(doc), build.links);
    w->setLayoutQueue(m_layoutQueue);
    w->setProperty("textStyle", ditaTextStyleName(style));
    w->setProperty("textColor", color);
    // Needs the finished widget, as a cached image is applied to it at once.
    requestImages(w, build);
    return w;
}

// Gives the next run its block and uses up the pending space. For the first block the space stays
// out of the document, in flowSpaceBefore, for finish to place; later blocks carry it as top
// margin, so a paragraph after a title gets 8 + 4 = 12. c.pending is not cleared here, so the
// caller has to set it afterwards.
QTextCursor DitaRenderContext::openBlock(DitaColumnBuild &c, int top, const QTextCharFormat &format)
{
    QTextBlockFormat block;
    block.setLeftMargin(c.indent);
    QTextCursor cursor;
    if (!c.doc) {
        c.doc = newDocument(DitaTextStyle::BodyMedium);
        c.build = DitaTextBuild{};
        c.build.doc = c.doc.get();
        c.build.flow = true;
        c.flowSpaceBefore = c.pending + top;
        cursor = QTextCursor(c.doc.get());
        cursor.setBlockFormat(block);
    } else {
        // Block margins of a document do not add up (the larger one wins); the space is
        // given whole as the top margin, bottom margins stay 0.
        cursor = QTextCursor(c.doc.get());
        cursor.movePosition(QTextCursor::End);
        block.setTopMargin(c.pending + top);
        // The block Qt left after a table is taken over instead of adding another; replacing its
        // format also lifts the zero line height.
        if (c.reuseLastBlock)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block, format);
    }
    c.reuseLastBlock = false;
    cursor.setBlockCharFormat(format); // an empty run is one empty line at the style's height
    cursor.setCharFormat(format);
    return cursor;
}

void DitaRenderContext::addRun(DitaColumnBuild &c, const DitaInlines &inlines, DitaTextStyle style, const QColor &color,
                               int top, int bottom, const char *kind)
{
    const QTextCharFormat format = baseFormat(style, color, m_boldDefault);
    QTextCursor cursor = openBlock(c, top, format);
    const int number = cursor.blockNumber();
    c.runs.append({QString::fromLatin1(kind), ditaTextStyleName(style), color, number});
    // More than one marker waits when an item begins with another list: "1." at 0 and the first
    // bullet at 28 both get this block.
    for (DitaTextMarker &marker : c.pendingMarkers) {
        marker.block = number;
        c.markers.append(marker);
    }
    c.pendingMarkers.clear();
    appendInlines(cursor, inlines, format, c.build);
    c.pending = bottom;
}

// Decides whether addTable may put the table into the flow. It must keep out what addTable cannot
// take: rows of uneven length, as cells are indexed up to the column count, and blocks other than
// the three text kinds and Unknown wrappers around them.
bool DitaRenderContext::textTable(const DitaTable &t)
{
    static constexpr int kMaxTextTableCells = 400;
    std::function<bool(const DitaBlockPtr &)> textOnly = [&textOnly](const DitaBlockPtr &b) {
        if (!b)
            return true;
        switch (b->kind()) {
        case DitaKind::Title:
        case DitaKind::ShortDesc:
        case DitaKind::Paragraph: return true;
        case DitaKind::Unknown: return std::all_of(b->as<DitaUnknown>()->blocks.begin(), b->as<DitaUnknown>()->blocks.end(), textOnly);
        default: return false;
        }
    };
    // Without a header the first row sets the count; value(0) gives an empty row when there are no
    // rows, which the next check refuses.
    const qsizetype columns = t.header ? t.header->size() : t.rows.value(0).size();
    if (columns == 0 || columns > DitaTableWidget::kMaxColumns)
        return false;
    const qsizetype rows = t.rows.size() + (t.header ? 1 : 0);
    // The header counts as a row: 4 columns allow a header with 99 body rows, or 100 rows without
    // one.
    if (rows * columns > kMaxTextTableCells)
        return false;
    auto fits = [&](const DitaRow &row) {
        if (row.size() != columns)
            return false;
        for (const DitaCell &cell : row)
            if (!std::all_of(cell.begin(), cell.end(), textOnly))
                return false;
        return true;
    };
    if (t.header && !fits(*t.header))
        return false;
    return std::all_of(t.rows.begin(), t.rows.end(), fits);
}

// Expects a table that textTable accepted, as first() needs a row when there is no header. The
// cells' texts become runs of the same flow.
void DitaRenderContext::addTable(DitaColumnBuild &c, const DitaTable &t)
{
    const int columns = int(t.header ? t.header->size() : t.rows.first().size());
    const int rows = int(t.rows.size()) + (t.header ? 1 : 0);
    // The table goes in after the open block's text; an empty block (a flow that begins
    // with the table) and the one Qt leaves after the table take no height.
    QTextBlockFormat collapsed;
    collapsed.setLineHeight(0, QTextBlockFormat::FixedHeight);
    QTextCursor cursor;
    // After a paragraph this is 4 + 6 = 10. After another table it is 6 + 6 = 12; openBlock puts
    // the same 12 on the block in between, but the collapsed format set below replaces that
    // margin, so the space counts once.
    int tableTop = c.pending + 6;
    // True when the table has no text to follow: the flow starts here, or its last block is the
    // spare one after a table.
    const bool emptyBefore = !c.doc || c.reuseLastBlock;
    if (emptyBefore) {
        if (!c.doc)
            tableTop = 0; // the space goes above the flow
        cursor = openBlock(c, 6, QTextCharFormat());
    } else {
        cursor = QTextCursor(c.doc.get());
        cursor.movePosition(QTextCursor::End);
    }
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderBrush(m_colors.outlineVariant);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderCollapse(true);
    format.setCellSpacing(0);
    format.setCellPadding(0);
    // The collapsed outer border lies a pixel inside the frame's box; the margins put it on
    // the box's edge, where the widget table draws it.
    format.setMargin(0);
    format.setTopMargin(tableTop - 1);
    format.setLeftMargin(c.indent - 1);
    format.setRightMargin(-1);
    format.setBottomMargin(-2);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setColumnWidthConstraints(QList<QTextLength>(columns, QTextLength(QTextLength::PercentageLength, 100.0 / columns)));
    QTextTable *table = cursor.insertTable(rows, columns, format);
    if (emptyBefore) {
        // One block back from the first cell is the block that openBlock prepared.
        QTextCursor before = table->firstCursorPosition();
        before.movePosition(QTextCursor::PreviousBlock);
        before.setBlockFormat(collapsed);
    }

    auto fill = [&](int row, const DitaRow &cells, bool header) {
        for (int col = 0; col < columns; ++col) {
            const QTextTableCell cell = table->cellAt(row, col);
            // The cell's blocks as a column of their own: runs with their spacing.
            QTextCursor at = cell.firstCursorPosition();
            int pending = 0;
            bool first = true;
            int top = 0;
            // A std::function because it calls itself for the blocks of an Unknown wrapper. It
            // holds this cell's locals by reference, so it must not be kept beyond this pass of
            // the loop.
            std::function<void(const DitaBlockPtr &)> put = [&](const DitaBlockPtr &b) {
                if (!b)
                    return;
                const char *kind = "Paragraph";
                DitaTextStyle style = DitaTextStyle::BodyMedium;
                QColor color = m_colors.text;
                int above = 4, below = 4;
                const DitaInlines *inlines = nullptr;
                switch (b->kind()) {
                case DitaKind::Unknown:
                    for (const DitaBlockPtr &inner : b->as<DitaUnknown>()->blocks)
                        put(inner);
                    return;
                case DitaKind::Title:
                    kind = "Title", style = titleStyle(b->as<DitaTitle>()->level), above = 16, below = 8;
                    inlines = &b->as<DitaTitle>()->inlines;
                    break;
                case DitaKind::ShortDesc:
                    kind = "ShortDesc", style = DitaTextStyle::BodyLarge, color = m_colors.muted, above = 8, below = 8;
                    inlines = &b->as<DitaShortDesc>()->inlines;
                    break;
                // Only a Paragraph gets here, as textTable lets no other kind through.
                default: inlines = &b->as<DitaParagraph>()->inlines; break;
                }
                const QTextCharFormat f = baseFormat(style, color, m_boldDefault);
                QTextBlockFormat bf;
                if (first) {
                    // The first run's space is kept back for the cell's top padding, set once the
                    // cell is filled.
                    top = pending + above;
                    at.setBlockFormat(bf);
                    first = false;
                } else {
                    bf.setTopMargin(pending + above);
                    at.insertBlock(bf, f);
                }
                at.setBlockCharFormat(f);
                at.setCharFormat(f);
                c.runs.append({QString::fromLatin1(kind), ditaTextStyleName(style), color, at.blockNumber()});
                // The cells share the flow's build, so link and image numbers go on counting
                // through the whole document.
                appendInlines(at, *inlines, f, c.build);
                pending = below;
            };
            const bool saved = m_boldDefault;
            // The runs take their boldness from this member, so it is switched for one cell and
            // put back; otherwise the body rows and later text would turn bold too.
            m_boldDefault = header || saved;
            for (const DitaBlockPtr &b : cells[col])
                put(b);
            m_boldDefault = saved;
            QTextTableCellFormat cf;
            cf.setLeftPadding(8);
            cf.setRightPadding(8);
            // A cell with one paragraph gets 8 + 4 = 12 above and below; an empty one keeps 8
            // around one empty line.
            cf.setTopPadding(8 + top);
            cf.setBottomPadding(8 + pending);
            if (header)
                cf.setBackground(m_colors.raised);
            table->cellAt(row, col).setFormat(cf);
        }
    };
    int row = 0;
    if (t.header)
        fill(row++, *t.header, true);
    for (const DitaRow &r : t.rows)
        fill(row++, r, false);

    // Qt leaves an empty block after the table: the next run takes it; until then it is
    // flat.
    QTextCursor after = table->lastCursorPosition();
    after.movePosition(QTextCursor::NextBlock);
    after.setBlockFormat(collapsed);
    // Lets openBlock take the spare block for the next run, whose top margin includes the 6 set
    // here: a paragraph gets 6 + 4 = 10.
    c.reuseLastBlock = true;
    c.pending = 6;
}

// Turns the gathered document into a widget and resets the flow's state. With no flow open it does
// nothing, so addWidget and finish can call it without asking. c.pending is left alone: the space
// below the last run belongs to whatever comes next, or to the bottom of the column.
void DitaRenderContext::closeFlow(DitaColumnBuild &c)
{
    if (!c.doc)
        return;
    auto *w = new DitaTextWidget(std::move(c.doc), c.build.links);
    w->setLayoutQueue(m_layoutQueue);
    w->setRuns(std::move(c.runs));
    w->setMarkers(std::move(c.markers));
    requestImages(w, c.build);
    c.items.append({w, c.flowSpaceBefore, true});
    c.doc.reset();
    c.reuseLastBlock = false;
    c.build = DitaTextBuild{};
    c.runs.clear();
    c.markers.clear();
}

void DitaRenderContext::requestImages(DitaTextWidget *w, const DitaTextBuild &build)
{
    // Inline images arrive later; the line shows nothing where they go until then.
    QPointer<DitaTextWidget> guard(w);
    for (const auto &[name, url] : build.images) {
        const QString resource = name;
        // Captures copies and no this: the context is a local of DitaView::rebuild and is gone
        // when a later answer comes. For the same reason the icon is made with materialPixmap and
        // not through the cache in icon().
        auto apply = [guard, resource, outline = m_colors.outline](const QImage &image) {
            if (!guard)
                return;
            // The height check also keeps the division below from a zero.
            if (image.isNull() || image.height() <= 0) {
                const QImage icon = materialPixmap(QStringLiteral("dita_broken_image"), outline, kBrokenIconSize, 2.0).toImage();
                guard->setInlineImage(resource, icon, QSizeF(kBrokenIconSize, kBrokenIconSize));
                guard->setProperty(("inlineImage:" + resource).toUtf8().constData(), QStringLiteral("broken"));
                return;
            }
            // Scaled to the fixed height with its proportions kept: 36 by 24 becomes 27 by 18.
            const qreal w = kInlineImageHeight * image.width() / image.height();
            guard->setInlineImage(resource, image, QSizeF(w, kInlineImageHeight));
            guard->setProperty(("inlineImage:" + resource).toUtf8().constData(), QStringLiteral("loaded"));
        };
        if (auto cached = m_images.cached(url))
            apply(*cached);
        else
            m_images.request(url, w, apply);
    }
}

// Walks the inline tree depth first, inserting at the cursor. A nested element works on its own
// copy of the format, so styles add up on the way down (bold inside italic is both) and the
// siblings after it are unaffected.
void DitaRenderContext::appendInlines(QTextCursor &cursor, const DitaInlines &inlines, const QTextCharFormat &format,
                                      DitaTextBuild &build)
{
    for (const DitaInlinePtr &in : inlines) {
        if (!in)
            continue;
        switch (in->kind()) {
        case DitaKind::Text:
            // Plain text into the document: nothing in it is read as markup.
            if (build.flow)
                cursor.insertText(withLineBreaks(in->as<DitaText>()->text), format);
            else
                cursor.insertText(in->as<DitaText>()->text, format);
            break;
        case DitaKind::Styled: {
            const auto *s = in->as<DitaStyled>();
            QTextCharFormat f = format;
            if (s->bold)
                f.setFontWeight(700);
            if (s->italic)
                f.setFontItalic(true);
            if (s->underline)
                f.setFontUnderline(true);
            if (s->code) {
                f.setFontFamilies(QStringList{QStringLiteral("monospace"), QStringLiteral("Courier"), QStringLiteral("monospace")});
                f.setFontStyleHint(QFont::TypeWriter);
                f.setFontFixedPitch(true);
                f.setBackground(m_colors.raised);
            }
            appendInlines(cursor, s->children, f, build);
            break;
        }
        case DitaKind::XRef: {
            const auto *x = in->as<DitaXRef>();
            QTextCharFormat f = format;
            f.setForeground(m_colors.primary);
            f.setFontUnderline(true);
            // Without an href the text is coloured and underlined like a link but has no anchor
            // and no recognizer.
            if (x->href) {
                m_recognizers.push_back(std::make_unique<DitaLinkRecognizer>(*x->href, m_onLinkTap));
                f.setAnchor(true);
                // The number is the list's size before the append, so it indexes build.links: the
                // second link is "dita-link:1". Each document counts from 0, whatever
                // m_recognizers already holds.
                f.setAnchorHref(QStringLiteral("dita-link:%1").arg(build.links.size()));
                // The pointer stays valid while m_recognizers grows, because a reallocation moves
                // the unique_ptrs and not the recognizers.
                build.links.append(m_recognizers.back().get());
            }
            if (!x->children.isEmpty())
                appendInlines(cursor, x->children, f, build);
            else if (x->href)
                cursor.insertText(build.flow ? withLineBreaks(*x->href) : *x->href, f);
            break;
        }
        case DitaKind::InlineImage: {
            const auto *img = in->as<DitaInlineImage>();
            const std::optional<QString> url = DitaView::resolveImageRef(img->href, m_baseUrl);
            QTextImageFormat f;
            f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            if (!url) {
                // One icon resource, added on first need, serves all such images of the document.
                if (!build.brokenIconAdded) {
                    build.doc->addResource(QTextDocument::ImageResource, QUrl(kBrokenIconName),
                                           materialPixmap(QStringLiteral("dita_broken_image"), m_colors.outline,
                                                          kBrokenIconSize, 2.0).toImage());
                    build.brokenIconAdded = true;
                }
                f.setName(kBrokenIconName);
                f.setWidth(kBrokenIconSize);
                f.setHeight(kBrokenIconSize);
            } else {
                // Numbered by image, not by address: the same picture used twice gets two names,
                // and each is replaced on its own.
                const QString name = QStringLiteral("dita-img:%1").arg(build.images.size());
                build.doc->addResource(QTextDocument::ImageResource, QUrl(name), transparentPixel());
                f.setName(name);
                // Takes next to no room until setInlineImage gives the real size.
                f.setWidth(0.01);
                f.setHeight(0.01);
                build.images.append({name, *url});
            }
            cursor.insertImage(f);
            break;
        }
        default: break;
        }
    }
}

} // namespace ondrel
