/*
 * Draws and lays out the building blocks of the documentation view: boxes, step badges, figures,
 * rows of figures and table grids. Heights follow from widths throughout: a layout asks for the
 * height at a given width, then sets the geometry, and both answers must come from the same
 * calculation or content is cut off or leaves gaps. A figure moves from loading to either image or
 * placeholder, and its size, child and painting depend on that state. Several paint methods fetch
 * the theme colours each time, so a repaint picks up a new theme.
 */
#include "ondrel_dita/view/dita_view_widgets.h"

#include "ondrel_core/components/spinner.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_dita/view/dita_image_loader.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace ondrel {

// ---------------------------------------------------------------- box

DitaBox::DitaBox(Look look, QMargins padding, QWidget *parent) : QWidget(parent), m_look(std::move(look))
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(padding);
    l->setSpacing(0);
}

// Walks clockwise from the top left, with one radius for both left corners and one for both right
// corners. Qt counts angles counterclockwise from three o'clock, hence the sweeps of -90. With a
// width of 100 and a right radius of 6, the top line ends at x 94 and the arc runs in a 12 by 12
// square starting at x 88. A radius of 0 needs no arc, as the lines already meet in the corner.
// Radii are not clamped, so they must fit the rectangle.
static QPainterPath roundedPath(const QRectF &r, qreal left, qreal right)
{
    QPainterPath path;
    path.moveTo(r.left() + left, r.top());
    path.lineTo(r.right() - right, r.top());
    if (right > 0)
        path.arcTo(QRectF(r.right() - 2 * right, r.top(), 2 * right, 2 * right), 90, -90);
    path.lineTo(r.right(), r.bottom() - right);
    if (right > 0)
        path.arcTo(QRectF(r.right() - 2 * right, r.bottom() - 2 * right, 2 * right, 2 * right), 0, -90);
    path.lineTo(r.left() + left, r.bottom());
    if (left > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * left, 2 * left, 2 * left), 270, -90);
    path.lineTo(r.left(), r.top() + left);
    if (left > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * left, 2 * left), 180, -90);
    path.closeSubpath();
    return path;
}

void DitaBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QPainterPath path = roundedPath(r, m_look.leftRadius, m_look.rightRadius);
    p.fillPath(path, m_look.background);
    if (m_look.leftBorder > 0) {
        // The clip makes the straight border strip follow the rounded left corners instead of
        // sticking out of them.
        p.setClipPath(path);
        p.fillRect(QRectF(r.left(), r.top(), m_look.leftBorder, r.height()), m_look.borderColor);
    }
}

// ---------------------------------------------------------------- badge

DitaStepBadge::DitaStepBadge(int number, QWidget *parent) : QWidget(parent), m_number(number)
{
    // The paint method uses the same 24 by 24 area as fixed numbers, so change both together.
    setFixedSize(24, 24);
}

void DitaStepBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kDitaStepBadgeColor));
    p.drawEllipse(QRectF(0, 0, 24, 24));
    QFont f = ditaFont(DitaTextStyle::LabelMedium);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QString::number(m_number));
}

// ---------------------------------------------------------------- figure image

DitaFigureImage::DitaFigureImage(std::optional<QString> url, std::optional<QString> alt, std::optional<double> width,
                                 std::optional<double> height, DitaImageLoader &loader, QWidget *parent)
    : QWidget(parent), m_url(std::move(url)), m_alt(std::move(alt)), m_width(width), m_height(height)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag layouts would not ask heightForWidth and would give the figure a height
    // that ignores scaling.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (!m_url) {
        showPlaceholder();
        return;
    }
    if (auto cached = loader.cached(*m_url)) {
        showImage(*cached);
        return;
    }
    // State and spinner are in place before the request, so a callback finds them to replace even
    // if it comes at once.
    m_state = State::Loading;
    auto *spinner = new Spinner(20, this);
    spinner->setColor(DitaColors::current().primary);
    m_child = spinner;
    // The image may arrive after the figure is gone; the guard is null then and the callback does
    // nothing. A null image stands for a failed load and leads to the placeholder.
    QPointer<DitaFigureImage> guard(this);
    loader.request(*m_url, this, [guard](const QImage &image) {
        if (!guard)
            return;
        if (image.isNull())
            guard->showPlaceholder();
        else
            guard->showImage(image);
    });
}

// The requested width can only narrow the figure: 300 stays 300, 600 becomes 420, a missing width
// gives 420 and a negative one 0.
double DitaFigureImage::maxWidth() const
{
    return std::clamp(m_width.value_or(kDitaMaxFigureWidth), 0.0, kDitaMaxFigureWidth);
}

void DitaFigureImage::clearChild()
{
    if (m_child) {
        // Deletion waits for the event loop, so the child is hidden at once, and the pointer is
        // cleared so that sizing and resizing no longer reach it.
        m_child->hide();
        m_child->deleteLater();
        m_child = nullptr;
    }
}

void DitaFigureImage::showImage(const QImage &image)
{
    clearChild();
    m_image = image;
    m_state = State::Image;
    // Image and state must be set before this call, since the size the layout then asks for is
    // computed from them. The height usually changes from the 80 of the loading state.
    updateGeometry();
    update();
}

void DitaFigureImage::showPlaceholder()
{
    clearChild();
    m_state = State::Placeholder;
    const DitaColors colors = DitaColors::current();
    auto *box = new DitaBox({colors.raised, 0, {}, 6, 6}, QMargins(12, 12, 12, 12), this);
    box->setObjectName(QStringLiteral("DitaImagePlaceholder"));
    auto *h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto *icon = new QLabel;
    icon->setPixmap(materialPixmap(QStringLiteral("dita_broken_image"), colors.outline, 24, 2.0));
    icon->setFixedSize(24, 24);
    h->addWidget(icon, 0, Qt::AlignVCenter);
    auto doc = std::make_unique<QTextDocument>();
    doc->setDocumentMargin(0);
    doc->setDefaultFont(ditaFont(DitaTextStyle::BodySmall));
    QTextCursor c(doc.get());
    QTextCharFormat f;
    f.setFont(ditaFont(DitaTextStyle::BodySmall));
    f.setForeground(colors.outline);
    c.insertText(m_alt.value_or(QStringLiteral("Image")), f);
    auto *alt = new DitaTextWidget(std::move(doc), {});
    alt->setObjectName(QStringLiteral("DitaImageAlt"));
    h->addWidget(alt, 1);
    // The cast relies on the DitaBox constructor, which installs a QVBoxLayout.
    static_cast<QVBoxLayout *>(box->layout())->addLayout(h);
    m_child = box;
    // The box is in no layout of the figure, so it is placed by hand here and again in
    // resizeEvent. It must also be shown explicitly, because a child added to a visible parent
    // stays hidden.
    m_child->setGeometry(QRect(0, 0, qMin(width(), int(maxWidth())), m_child->heightForWidth(qMin(width(), int(maxWidth())))));
    m_child->show();
    updateGeometry();
}

// Scales the image to fit width and height limits, keeping its proportions and never enlarging it.
// An image of 840 by 600 with 500 available and no set height is held to 420 wide, so the scale is
// 0.5 and the result 420 by 300; a height limit of 150 lowers the scale to 0.25 and gives 210 by
// 150. Returns an empty size without an image.
QSize DitaFigureImage::imageSizeFor(int availableWidth) const
{
    if (m_image.isNull())
        return {};
    // Pixels divided by the device pixel ratio give the logical size that layouts work in.
    const QSizeF natural = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    if (natural.width() <= 0 || natural.height() <= 0)
        return {};
    const double maxW = std::min<double>(availableWidth, maxWidth());
    const double maxH = m_height.value_or(std::numeric_limits<double>::infinity());
    const double scale = std::min({1.0, maxW / natural.width(), maxH / natural.height()});
    return QSize(int(std::floor(natural.width() * scale)), int(std::floor(natural.height() * scale)));
}

int DitaFigureImage::heightForWidth(int w) const
{
    switch (m_state) {
    // resizeEvent centres the spinner in this same height of 80.
    case State::Loading: return 80;
    case State::Image: return imageSizeFor(w).height();
    case State::Placeholder: {
        const int pw = qMin(w, int(maxWidth()));
        return m_child ? m_child->heightForWidth(pw) : 48;
    }
    }
    return 0;
}

QSize DitaFigureImage::sizeHint() const
{
    const int w = int(maxWidth());
    if (m_state == State::Image) {
        const QSize s = imageSizeFor(w);
        return s;
    }
    return QSize(w, heightForWidth(w));
}

// The width of 0 lets the figure shrink with its column, while the height is held to what the
// current width needs.
QSize DitaFigureImage::minimumSizeHint() const { return QSize(0, heightForWidth(qMax(1, width()))); }

void DitaFigureImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_child)
        return;
    if (m_state == State::Loading) {
        m_child->move((width() - m_child->width()) / 2, (80 - m_child->height()) / 2);
    } else {
        const int pw = qMin(width(), int(maxWidth()));
        m_child->setGeometry(0, 0, pw, m_child->heightForWidth(pw));
    }
}

void DitaFigureImage::paintEvent(QPaintEvent *)
{
    if (m_state != State::Image)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Uses the same size calculation as heightForWidth, so the picture fills the height the layout
    // reserved.
    p.drawImage(QRect(QPoint(0, 0), imageSizeFor(width())), m_image);
}

// ---------------------------------------------------------------- figure row

DitaFigureRowLayout::DitaFigureRowLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(kGap);
}

DitaFigureRowLayout::~DitaFigureRowLayout()
{
    // Deletes the layout items but not their widgets, which belong to the parent widget.
    qDeleteAll(m_items);
}

// Items and slots are parallel lists: every change to one needs the same change to the other, or
// figures get the wrong widths.
void DitaFigureRowLayout::addFigure(QWidget *figure, double slotWidth)
{
    addChildWidget(figure);
    m_items.append(new QWidgetItem(figure));
    m_slots.append(slotWidth);
    invalidate();
}

void DitaFigureRowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    m_slots.append(kDitaMaxFigureWidth);
}

// Gives null past the end, which is how QLayout's users detect the last item.
QLayoutItem *DitaFigureRowLayout::itemAt(int index) const { return m_items.value(index); }

// Ownership of the item passes to the caller.
QLayoutItem *DitaFigureRowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    m_slots.removeAt(index);
    return m_items.takeAt(index);
}

// Decides between row and stack for both heightForWidth and setGeometry. Slots of 200 and 150 need
// 350 plus one gap; anything narrower stacks the figures.
bool DitaFigureRowLayout::fitsSideBySide(int width) const
{
    double total = 0;
    for (double s : m_slots)
        total += s;
    total += kGap * qMax(0, int(m_slots.size()) - 1);
    return total <= width;
}

int DitaFigureRowLayout::itemHeight(QLayoutItem *item, int width) const
{
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

int DitaFigureRowLayout::heightForWidth(int width) const
{
    // Side by side the tallest figure counts, stacked the heights add up: 90 and 120 give 120 or
    // 210. The stack has no gaps, here as in setGeometry.
    int h = 0;
    if (fitsSideBySide(width)) {
        for (int i = 0; i < m_items.size(); ++i)
            h = qMax(h, itemHeight(m_items[i], int(m_slots[i])));
    } else {
        for (QLayoutItem *item : m_items)
            h += itemHeight(item, width);
    }
    return h;
}

QSize DitaFigureRowLayout::sizeHint() const
{
    double total = kGap * qMax(0, int(m_slots.size()) - 1);
    for (double s : m_slots)
        total += s;
    return QSize(int(total), heightForWidth(int(total)));
}

// Lets the row become narrower than its slots, without which it could not switch to the stack.
QSize DitaFigureRowLayout::minimumSize() const { return QSize(0, 0); }

void DitaFigureRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    if (fitsSideBySide(rect.width())) {
        int x = rect.x();
        for (int i = 0; i < m_items.size(); ++i) {
            const int w = int(m_slots[i]);
            m_items[i]->setGeometry(QRect(x, rect.y(), w, itemHeight(m_items[i], w)));
            x += w + kGap;
        }
    } else {
        int y = rect.y();
        for (QLayoutItem *item : m_items) {
            const int h = itemHeight(item, rect.width());
            item->setGeometry(QRect(rect.x(), y, rect.width(), h));
            y += h;
        }
    }
}

// ---------------------------------------------------------------- table

DitaTableWidget::DitaTableWidget(const QList<QList<QWidget *>> &rows, bool hasHeader, QWidget *parent)
    : QWidget(parent), m_hasHeader(hasHeader)
{
    for (const auto &r : rows)
        m_columns = qMax(m_columns, int(r.size()));
    m_columns = qMin(m_columns, kMaxColumns);
    m_grid = new QGridLayout(this);
    // The margin and spacing of one pixel leave room for the border lines that paintEvent draws
    // between the cells.
    m_grid->setContentsMargins(1, 1, 1, 1);
    m_grid->setSpacing(1);
    // Rows shorter than the grid leave empty grid space (drawn with its borders, no
    // widgets); rows longer than kMaxColumns go on over further grid rows. Either way
    // the widgets are those of the entries.
    for (int r = 0; r < rows.size(); ++r) {
        const QList<QWidget *> &cells = rows[r];
        if (r == 0)
            m_headerRows = hasHeader ? qMax(1, int((cells.size() + m_columns - 1) / qMax(1, m_columns))) : 0;
        qsizetype start = 0;
        do {
            const QList<QWidget *> line = cells.mid(start, m_columns);
            const int gridRow = int(m_cells.size());
            for (int c = 0; c < line.size(); ++c) {
                // Notes the first cell seen in each column. Lines fill from column 0, so the list
                // index is the column: a line of 2 cells followed by one of 4 adds columns 0 and
                // 1, then 2 and 3.
                if (c >= m_columnProbes.size())
                    m_columnProbes.append(line[c]);
                // Ignored keeps the content from influencing column widths, which the equal
                // stretches below then share out evenly. The new policy replaces the cell's own,
                // so the height-for-width flag has to be carried over or wrapped text would lose
                // its height.
                QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                policy.setHeightForWidth(line[c]->hasHeightForWidth());
                line[c]->setSizePolicy(policy);
                m_grid->addWidget(line[c], gridRow, c);
            }
            m_cells.append(line);
            start += m_columns;
        } while (start < cells.size());
    }
    for (int c = 0; c < m_columns; ++c)
        m_grid->setColumnStretch(c, 1);
}

void DitaTableWidget::paintEvent(QPaintEvent *event)
{
    const int rows = rowCount();
    if (rows == 0 || m_columns == 0)
        return;
    QPainter p(this);
    const DitaColors colors = DitaColors::current();
    const QRect clip = event->rect();
    // Every grid row has its first cell, every column some cell: rows take their extent
    // from their first cell, columns from the cell noted for them.
    QList<QPair<int, int>> columns; // left, right
    columns.reserve(m_columns);
    for (QWidget *probe : m_columnProbes)
        columns.append({probe->geometry().left(), probe->geometry().right()});
    p.setPen(QPen(colors.outlineVariant, 1));
    for (int r = 0; r < rows; ++r) {
        const QRect first = m_cells[r].first()->geometry();
        // The extra pixel here and below counts the border lines, which lie just outside the
        // cells. Rows run downwards, so the first one below the clip ends the loop.
        if (first.bottom() + 1 < clip.top())
            continue;
        if (first.top() - 1 > clip.bottom())
            break;
        // The fill spans the gaps between columns as well and must come before the borders, which
        // are drawn over it.
        if (r < m_headerRows)
            p.fillRect(QRect(QPoint(columns.first().first, first.top()), QPoint(columns.last().second, first.bottom())), colors.raised);
        for (const auto &[left, right] : columns)
            p.drawRect(QRect(left - 1, first.top() - 1, right - left + 2, first.height() + 1));
    }
}

} // namespace ondrel
