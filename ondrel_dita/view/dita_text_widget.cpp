/*
 * Shows a QTextDocument as a widget whose height follows its width, with links, selection, markers
 * and inline images. Layout is put off: m_layoutWidth is the text width last laid out, and
 * painting, hit tests and position queries call ensureLaidOut() first. With a queue,
 * heightForWidth() may answer with an estimate, resizeEvent() queues the widget, and the later
 * layout compares the real height with that estimate and asks for new geometry if they differ.
 * Without a queue, both lay out at once. Heights are cached by widget width, so a change that
 * affects them has to go through contentChanged().
 */
#include "ondrel_dita/view/dita_text_widget.h"

#include "ondrel_dita/view/dita_layout_queue.h"
#include "ondrel_dita/view/dita_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <cmath>

namespace ondrel {

DitaTextWidget::DitaTextWidget(std::unique_ptr<QTextDocument> document, QList<DitaLinkRecognizer *> links,
                               QWidget *parent)
    : QWidget(parent), m_doc(std::move(document)), m_links(std::move(links))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The hand cursor over a link needs move events with no button pressed.
    setMouseTracking(!m_links.isEmpty());
    setAttribute(Qt::WA_TranslucentBackground);
}

DitaTextWidget::~DitaTextWidget() = default;

// Takes a text width, without the margins. It is kept at 1 or more because QTextDocument reads -1
// as "do not wrap".
void DitaTextWidget::layoutTo(int width) const
{
    width = qMax(1, width);
    if (m_layoutWidth == width)
        return;
    m_doc->setTextWidth(width);
    m_layoutWidth = width;
}

int DitaTextWidget::textWidth(int widgetWidth) const
{
    const QMargins m = contentsMargins();
    return qMax(1, widgetWidth - m.left() - m.right());
}

// Holds for the width last laid out, whatever the widget's width is. Rounded up so the last line
// isn't cut: 40.2 with margins of 4 and 4 gives 49.
int DitaTextWidget::exactHeight() const
{
    const QMargins m = contentsMargins();
    return int(std::ceil(m_doc->size().height())) + m.top() + m.bottom();
}

int DitaTextWidget::heightForWidth(int width) const
{
    width = qMax(1, width);
    if (auto known = m_heights.constFind(width); known != m_heights.constEnd())
        return known.value();
    if (m_queue) {
        // The document's size is exact only for the width it is laid out at; other widths get an
        // estimate rather than a layout.
        if (width == this->width() && isLaidOut())
            return exactHeight();
        const int h = estimatedHeight(width);
        if (m_estimates.size() >= 16)
            m_estimates.clear();
        // Remembered so that layOutQuietly() can tell whether the answer given for this width was
        // wrong.
        m_estimates.insert(width, h);
        return h;
    }
    // This may leave the document laid out at a width that was merely probed; ensureLaidOut()
    // brings it back to the widget's own before painting.
    layoutTo(textWidth(width));
    const int h = exactHeight();
    if (m_heights.size() >= 16)
        m_heights.clear();
    m_heights.insert(width, h);
    return h;
}

// Measures the default font once; a negative m_lineSpacing means not measured yet.
void DitaTextWidget::noteFontMetrics() const
{
    if (m_lineSpacing >= 0)
        return;
    const QFontMetrics fm(m_doc->defaultFont());
    m_lineSpacing = fm.lineSpacing();
    m_charWidth = fm.averageCharWidth();
}

int DitaTextWidget::estimatedHeight(int width) const
{
    const QMargins m = contentsMargins();
    const int tw = textWidth(width);
    noteFontMetrics();
    // A block takes at least one line, so no estimate goes below this.
    const int floor = m_doc->blockCount() * m_lineSpacing;
    qreal textHeight = 0;
    // A text 300 high at width 600 is guessed at 300 * 600 / 400 = 450 for width 400.
    if (m_layoutWidth > 0) {
        // Wrapped text takes about as many lines more as the width is narrower.
        textHeight = m_doc->size().height() * m_layoutWidth / tw;
    } else {
        // With no layout to scale, characters are counted as full lines on top of one line per
        // block. 10 blocks and 2000 characters of width 7 at text width 700 give 20 lines; at
        // spacing 16 that is 160 + 320 = 480.
        const qreal lines = qreal(m_doc->characterCount()) * m_charWidth / tw;
        textHeight = floor + lines * m_lineSpacing;
    }
    return int(std::ceil(qMax<qreal>(floor, textHeight))) + m.top() + m.bottom();
}

// Switching between queued and immediate layout drops the heights cached under the former mode.
void DitaTextWidget::setLayoutQueue(DitaLayoutQueue *queue)
{
    m_queue = queue;
    contentChanged();
}

bool DitaTextWidget::isLaidOut() const { return m_layoutWidth == textWidth(width()); }

// Also passes on a height correction left pending by an earlier layOutQuietly(), even if the text
// is already laid out. The flag is cleared before updateGeometry() so that one correction is asked
// for once.
void DitaTextWidget::ensureLaidOut() const
{
    layOutQuietly();
    if (m_heightOff) {
        m_heightOff = false;
        const_cast<DitaTextWidget *>(this)->updateGeometry();
    }
}

// Lays out without telling the parent layout, so the queue can work through many texts and have
// their heights asked for together at the end. m_heightOff carries the news until then.
void DitaTextWidget::layOutQuietly() const
{
    if (isLaidOut())
        return;
    layoutTo(textWidth(width()));
    if (!m_queue)
        return;
    const int h = exactHeight();
    m_heights.clear();
    m_heights.insert(width(), h);
    const auto given = m_estimates.constFind(width());
    // An estimate of 480 against a real 512 sets the flag. If no estimate was given for this
    // width, there is nothing to correct.
    if (given != m_estimates.constEnd() && given.value() != h)
        m_heightOff = true;
    // Cleared only now, because `given` points into this hash.
    m_estimates.clear();
}

// Only forgets; the caller has to ask for geometry or queue the widget. -1 never equals a text
// width, which is at least 1, so isLaidOut() turns false.
void DitaTextWidget::contentChanged()
{
    m_layoutWidth = -1;
    m_heights.clear();
    m_estimates.clear();
}

// Uses the layout at hand, even one for another width, or else one line per block; it never starts
// a layout for a new width.
int DitaTextWidget::cheapHeight() const
{
    const QMargins m = contentsMargins();
    if (m_layoutWidth > 0)
        return int(std::ceil(m_doc->size().height())) + m.top() + m.bottom();
    noteFontMetrics();
    return m_doc->blockCount() * m_lineSpacing + m.top() + m.bottom();
}

QSize DitaTextWidget::sizeHint() const
{
    // Text wraps to any width; what it asks for is a comfortable reading width. Laying the
    // document out unwrapped just to find its widest line cost a layout per text.
    const QMargins m = contentsMargins();
    return QSize(kPreferredWidth + m.left() + m.right(), cheapHeight());
}

QSize DitaTextWidget::minimumSizeHint() const
{
    // Layouts give text the height for its width (heightForWidth); this is only a floor.
    return QSize(0, cheapHeight());
}

void DitaTextWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_queue) {
        // If a paint comes before the queue's turn, it lays the text out itself and the queue then
        // finds nothing left to do.
        if (!isLaidOut())
            m_queue->add(this);
        return;
    }
    layoutTo(textWidth(width()));
}

void DitaTextWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

void DitaTextWidget::setSpacing(int top, int bottom)
{
    const QMargins m = contentsMargins();
    setContentsMargins(m.left(), top, m.right(), bottom);
    // The cached heights include the top and bottom margins.
    contentChanged();
    updateGeometry();
}

QString DitaTextWidget::runText(int index) const
{
    if (index < 0 || index >= m_runs.size())
        return {};
    // A run is found by its block number. Line breaks inside a block are stored as U+2028, hence
    // the replacements.
    QString text = m_doc->findBlockByNumber(m_runs[index].block).text();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

QStringList DitaTextWidget::runTexts() const
{
    // A document without runs counts as one run holding the whole text.
    if (m_runs.isEmpty())
        return {plainText()};
    QStringList out;
    out.reserve(m_runs.size());
    for (int i = 0; i < m_runs.size(); ++i)
        out << runText(i);
    return out;
}

void DitaTextWidget::setMarkers(QList<DitaTextMarker> markers)
{
    m_markers = std::move(markers);
    // Markers take no part in the layout, so a repaint is enough.
    update();
}

QRect DitaTextWidget::markerRect(int index) const
{
    if (index < 0 || index >= m_markers.size())
        return {};
    ensureLaidOut();
    const DitaTextMarker &marker = m_markers[index];
    const QTextBlock block = m_doc->findBlockByNumber(marker.block);
    if (!block.isValid() || !block.layout() || block.layout()->lineCount() == 0)
        return {};
    const QTextLine line = block.layout()->lineAt(0);
    // The line's y is relative to its block and the block's to the document; textOrigin() then
    // moves the result into widget coordinates.
    const qreal top = block.layout()->position().y() + line.y();
    return QRectF(marker.left, top, marker.width, line.height()).toAlignedRect().translated(textOrigin());
}

QPoint DitaTextWidget::textOrigin() const
{
    const QMargins m = contentsMargins();
    return QPoint(m.left(), m.top());
}

void DitaTextWidget::paintEvent(QPaintEvent *event)
{
    ensureLaidOut();
    QPainter p(this);
    const QPoint origin = textOrigin();
    p.translate(origin);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette = palette();
    // The painter is shifted by the margins, so the clip moves the other way: with a top margin of
    // 4, widget y 100 is document y 96.
    ctx.clip = QRectF(event->rect().translated(-origin));
    // A negative position means no selection, and equal ones an empty selection. The colours go
    // into the paint context, so the document itself stays unchanged.
    if (m_selectable && m_selAnchor >= 0 && m_selPos >= 0 && m_selAnchor != m_selPos) {
        QAbstractTextDocumentLayout::Selection sel;
        sel.cursor = QTextCursor(m_doc.get());
        sel.cursor.setPosition(m_selAnchor);
        sel.cursor.setPosition(m_selPos, QTextCursor::KeepAnchor);
        sel.format.setBackground(palette().color(QPalette::Highlight));
        sel.format.setForeground(palette().color(QPalette::HighlightedText));
        ctx.selections.append(sel);
    }
    m_doc->documentLayout()->draw(&p, ctx);
    for (const DitaTextMarker &marker : m_markers) {
        const QTextBlock block = m_doc->findBlockByNumber(marker.block);
        if (!block.isValid() || !block.layout() || block.layout()->lineCount() == 0)
            continue;
        const QTextLine line = block.layout()->lineAt(0);
        // The marker shares the baseline of its block's first line, so the two align even if their
        // fonts differ in size.
        const qreal baseline = block.layout()->position().y() + line.y() + line.ascent();
        if (baseline - line.ascent() > ctx.clip.bottom() || baseline + line.descent() < ctx.clip.top())
            continue;
        p.setFont(marker.font);
        p.setPen(marker.color);
        p.drawText(QPointF(marker.left, baseline), marker.text);
    }
}

int DitaTextWidget::hitPosition(const QPoint &pos) const
{
    ensureLaidOut();
    // The fuzzy hit takes the nearest position, so a drag past the end of a line still selects.
    return m_doc->documentLayout()->hitTest(pos - textOrigin(), Qt::FuzzyHit);
}

// Link anchors carry an index into m_links: "dita-link:3" is m_links[3]. Other anchors and indexes
// out of range give null.
DitaLinkRecognizer *DitaTextWidget::linkAt(const QPoint &pos) const
{
    ensureLaidOut();
    const QString anchor = m_doc->documentLayout()->anchorAt(pos - textOrigin());
    static const QLatin1String prefix("dita-link:");
    if (!anchor.startsWith(prefix))
        return nullptr;
    bool ok = false;
    const int index = anchor.mid(prefix.size()).toInt(&ok);
    if (!ok || index < 0 || index >= m_links.size())
        return nullptr;
    return m_links.at(index);
}

// Returns a point in widget coordinates just inside the link's first fragment, 2 pixels in and
// half a line down, or a null point if the link isn't found.
QPoint DitaTextWidget::linkPosition(int index) const
{
    ensureLaidOut();
    const QString wanted = QStringLiteral("dita-link:%1").arg(index);
    for (QTextBlock block = m_doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (frag.charFormat().anchorHref() != wanted)
                continue;
            QTextCursor c(m_doc.get());
            c.setPosition(frag.position());
            // Lines count from the start of their block, fragments from the start of the document:
            // fragment 135 in a block at 120 is position 15.
            const QTextLine line = block.layout()->lineForTextPosition(frag.position() - block.position());
            if (!line.isValid())
                return {};
            const QPointF origin = m_doc->documentLayout()->blockBoundingRect(block).topLeft();
            const qreal x = line.cursorToX(frag.position() - block.position());
            return QPointF(origin.x() + x + 2, origin.y() + line.y() + line.height() / 2).toPoint() + textOrigin();
        }
    }
    return {};
}

void DitaTextWidget::setSelectable(bool on)
{
    m_selectable = on;
    // Without focus, the Copy and Select All keys would not reach keyPressEvent().
    setFocusPolicy(on ? Qt::ClickFocus : Qt::NoFocus);
    if (on) {
        setCursor(Qt::IBeamCursor);
        setMouseTracking(true);
    }
}

QString DitaTextWidget::selectedText() const
{
    if (m_selAnchor < 0 || m_selPos < 0 || m_selAnchor == m_selPos)
        return {};
    QTextCursor c(m_doc.get());
    // The anchor may lie after the position, as in a backward drag; the cursor orders the two
    // itself.
    c.setPosition(m_selAnchor);
    c.setPosition(m_selPos, QTextCursor::KeepAnchor);
    QString text = c.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void DitaTextWidget::setInlineImage(const QString &name, const QImage &image, const QSizeF &size)
{
    m_doc->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextCursor c(m_doc.get());
    while (!c.atEnd()) {
        // Selects a single character, as an inline image is one character of the text. Each image
        // with this name gets the size.
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        QTextCharFormat f = c.charFormat();
        if (f.isImageFormat() && f.toImageFormat().name() == name) {
            QTextImageFormat img = f.toImageFormat();
            img.setWidth(size.width());
            img.setHeight(size.height());
            c.setCharFormat(img);
        }
        // Moves the anchor up to the position. Otherwise the selection would grow and the image
        // format would spread over the text before it.
        c.clearSelection();
    }
    contentChanged();
    // The widget's width hasn't changed, so no resize event would queue it.
    if (m_queue)
        m_queue->add(this);
    updateGeometry();
    update();
}

void DitaTextWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // The anchor is set by a press, so a drag extends the selection from there.
    if (m_selectable && (event->buttons() & Qt::LeftButton) && m_selAnchor >= 0) {
        m_selPos = hitPosition(pos);
        update();
    }
    if (!m_links.isEmpty()) {
        if (linkAt(pos))
            setCursor(Qt::PointingHandCursor);
        else if (m_selectable)
            setCursor(Qt::IBeamCursor);
        else
            unsetCursor();
    }
    QWidget::mouseMoveEvent(event);
}

void DitaTextWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    m_pressedLink = linkAt(pos);
    if (m_selectable) {
        m_selAnchor = hitPosition(pos);
        // Starts as an empty selection, so a plain click clears the former one.
        m_selPos = m_selAnchor;
        update();
    }
    event->accept();
}

void DitaTextWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    DitaLinkRecognizer *link = linkAt(event->position().toPoint());
    // A tap needs press and release on the same link; sliding off it before letting go cancels.
    const bool tap = link && link == m_pressedLink;
    m_pressedLink = nullptr;
    event->accept();
    // Comes last, after the pressed link is reset, so nothing here touches the widget once the
    // link's handler has run.
    if (tap)
        link->tap();
}

void DitaTextWidget::keyPressEvent(QKeyEvent *event)
{
    if (m_selectable && event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text);
        // Accepted even with nothing selected, so the key doesn't go on to a parent widget.
        event->accept();
        return;
    }
    if (m_selectable && event->matches(QKeySequence::SelectAll)) {
        m_selAnchor = 0;
        // The count includes the final paragraph separator: "abc" counts 4, and its last position
        // is 3.
        m_selPos = m_doc->characterCount() - 1;
        update();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ondrel
