/*
 * Draws a card with a ring of slices, a two-line centre text and a legend, plus a shimmering
 * placeholder of about the same shape. The ring widget keeps no data: it reads slices, highlight
 * and ring widths from the card that owns it. Pointer events are hit-tested in the ring and handed
 * to the card as a slice index. The card stores that index, runs a short animation and asks the
 * ring to repaint. New inputs go through one setter, which refreshes the title, drops a highlight
 * that no longer fits and rebuilds the legend.
 */
#include "ondrel_setup_app/screens/device_statistics/energy_distribution_pie.h"

#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/skeleton_config.h"
#include "ondrel_setup_app/components/routing/flow_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace ondrel {

namespace {

// Looked up at each paint instead of being stored, so a repaint uses the colours of the theme
// current at that moment.
const ColorScheme &scheme()
{
    return currentTheme().colorScheme;
}

constexpr int kCardPadding = 16;

/// One legend entry: a dot, the label, the value in bold and the share.
class PieLegendEntry : public QWidget {
public:
    // Value and share are formatted once, here. The unit and total are not kept, so a change to
    // either needs a new entry, which rebuildLegend() makes.
    PieLegendEntry(const EnergySlice &slice, double total, const QString &unit, QWidget *parent)
        : QWidget(parent), m_slice(slice), m_value(pieLegendValue(slice.value, unit)),
          m_share(pieLegendShare(slice.value, total))
    {
        setAccessibleName(m_slice.label + QLatin1Char(' ') + m_value + (m_share.isEmpty() ? QString() : QLatin1Char(' ') + m_share));
    }
    QString text() const
    {
        return m_slice.label + QLatin1Char(' ') + m_value + (m_share.isEmpty() ? QString() : QLatin1Char(' ') + m_share);
    }
    // The sum follows the steps paintEvent() takes, so the two must change together: 12 for the
    // dot, 8 gap, label, 6, bold value, 6, share, 4 spare. With texts 60, 50 and 30 px wide that
    // is 176. The value is measured in bold because it is drawn in bold; plain metrics could come
    // out too narrow.
    QSize sizeHint() const override
    {
        QFont bold = font();
        bold.setBold(true);
        const int w = 12 + 8 + fontMetrics().horizontalAdvance(m_slice.label) + 6
                      + QFontMetrics(bold).horizontalAdvance(m_value) + 6 + fontMetrics().horizontalAdvance(m_share) + 4;
        return QSize(w, 24);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &cs = scheme();
        p.setPen(Qt::NoPen);
        p.setBrush(m_slice.color);
        p.drawEllipse(QRectF(0, (height() - 12) / 2.0, 12, 12));
        // The 12 px dot plus the 8 px gap.
        double x = 20;
        p.setPen(cs.onSurface);
        p.drawText(QRectF(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_slice.label);
        x += fontMetrics().horizontalAdvance(m_slice.label) + 6;
        QFont bold = font();
        bold.setBold(true);
        p.setFont(bold);
        p.drawText(QRectF(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_value);
        x += QFontMetrics(bold).horizontalAdvance(m_value) + 6;
        p.setFont(font());
        p.setPen(cs.onSurfaceVariant);
        p.drawText(QRectF(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_share);
    }

private:
    EnergySlice m_slice;
    QString m_value;
    QString m_share;
};

} // namespace

// ---------------------------------------------------------------- ring

PieView::PieView(EnergyDistributionPie *pie) : QWidget(pie), m_pie(pie)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout would not ask for heightForWidth(), and the area would lose its
    // proportion.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Lets a hovering mouse highlight slices; without tracking, move events come only while a
    // button is held.
    setMouseTracking(true);
}

int PieView::heightForWidth(int width) const
{
    // The area is 1.6 times as wide as high, and never too low for the ring.
    return std::max(int(std::round(width / 1.6)), int(2 * (kPieHoleRadius + kPieRingWidthHighlighted) + 8));
}

QSize PieView::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

// Width 0 makes heightForWidth() fall to its lower bound, so the minimum is a square that just
// holds the highlighted ring with 4 px on each side.
QSize PieView::minimumSizeHint() const
{
    return QSize(int(2 * (kPieHoleRadius + kPieRingWidthHighlighted) + 8), heightForWidth(0));
}

// The current highlight goes into the hit test along with the position. Moves that stay on one
// slice cost little, as setHighlighted() returns early for an unchanged index.
void PieView::pointerAt(const QPointF &position)
{
    m_pie->setHighlighted(pieSectionAt(position, centre(), m_pie->values(), m_pie->highlighted()));
}

void PieView::mouseMoveEvent(QMouseEvent *event)
{
    pointerAt(event->position());
}

// A tap may arrive with no move before it, so the press has to select the slice itself.
void PieView::mousePressEvent(QMouseEvent *event)
{
    pointerAt(event->position());
}

void PieView::mouseReleaseEvent(QMouseEvent *event)
{
    // A touch that ends lets go of the highlight; a mouse keeps hovering.
    if (event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen)
        m_pie->setHighlighted(-1);
}

void PieView::leaveEvent(QEvent *)
{
    m_pie->setHighlighted(-1);
}

void PieView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<double> values = m_pie->values();
    // Laid out with no highlight (-1); the loop then sets each outer radius from the animated ring
    // width. Section i is paired with slice i, so the sections must keep the order and count of
    // the values.
    QList<PieSection> sections = pieSections(values, -1);
    const QPointF c = centre();
    for (int i = 0; i < sections.size(); ++i) {
        sections[i].outerRadius = sections[i].innerRadius + m_pie->ringWidth(i);
        const QPainterPath path = pieSectionPath(sections[i], c);
        if (path.isEmpty())
            continue;
        QColor fill = m_pie->inputs().slices[i].color;
        fill.setAlphaF(0.35f);
        p.setBrush(fill);
        p.setPen(QPen(m_pie->inputs().slices[i].color, 2));
        p.drawPath(path);
    }
    const ColorScheme &cs = scheme();
    const QStringList centreText = m_pie->centreText();
    const int h = m_pie->highlighted();
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    const QFontMetricsF fm(bold);
    // Two lines of equal height meet at the centre: with the centre at y 125 and a line height of
    // 16, the label takes 109 to 125 and the value 125 to 141. The 4 px margins keep the text off
    // the ring, and longer text is elided.
    const QRectF hole(c.x() - kPieHoleRadius + 4, c.y() - fm.height(), 2 * kPieHoleRadius - 8, fm.height());
    p.setPen(h >= 0 ? m_pie->inputs().slices[h].color : cs.onSurfaceVariant);
    p.drawText(hole, Qt::AlignCenter, fm.elidedText(centreText.value(0), Qt::ElideRight, hole.width()));
    p.setPen(cs.onSurface);
    p.drawText(hole.translated(0, fm.height()), Qt::AlignCenter,
               fm.elidedText(centreText.value(1), Qt::ElideRight, hole.width()));
}

// ---------------------------------------------------------------- card

EnergyDistributionPie::EnergyDistributionPie(Inputs inputs, QWidget *parent) : QFrame(parent)
{
    markCard(this);
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(12);
    m_title = new QLabel(this);
    setTextRole(m_title, TextRole::TitleSmall);
    setEmphasised(m_title);
    column->addWidget(m_title);
    m_view = new PieView(this);
    column->addWidget(m_view);
    m_legend = new QWidget(this);
    m_legendLayout = new FlowLayout(m_legend, 16, 6);
    m_legendLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_legend);
    m_transition.setDuration(150);
    m_transition.setStartValue(0.0);
    m_transition.setEndValue(1.0);
    m_transition.setEasingCurve(QEasingCurve::Linear);
    // Every animation step repaints the ring, which asks ringWidth() for the new widths.
    connect(&m_transition, &QVariantAnimation::valueChanged, m_view, qOverload<>(&QWidget::update));
    // Comes last because it uses the title, the view and the legend layout created above.
    setInputs(std::move(inputs));
}

// The highlight is kept by index, not by label, so it may land on another slice after a reorder.
// It is cleared once out of range: index 1 with one slice left becomes -1. paintEvent() relies on
// this when it indexes the slices.
void EnergyDistributionPie::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    m_title->setText(m_inputs.title);
    m_view->setAccessibleName(m_inputs.title);
    if (m_highlighted >= m_inputs.slices.size())
        m_highlighted = -1;
    rebuildLegend();
    m_view->update();
}

QList<double> EnergyDistributionPie::values() const
{
    QList<double> out;
    for (const EnergySlice &s : m_inputs.slices)
        out << s.value;
    return out;
}

double EnergyDistributionPie::total() const
{
    return pieTotal(values());
}

// The index must be -1 or that of an existing slice, since paintEvent() looks up its colour
// without a range check.
void EnergyDistributionPie::setHighlighted(int index)
{
    if (index == m_highlighted)
        return;
    m_previousHighlight = m_highlighted;
    m_highlighted = index;
    // Starting an animation that is already running does nothing, so it is stopped first to begin
    // again from 0.
    m_transition.stop();
    m_transition.start();
    m_view->update();
}

// Blends from the width under the previous highlight to the width under the present one. Going
// from slice 0 to slice 1 at t = 0.4, slice 0 still has 60% of its extra width, slice 1 has 40%,
// and the others stay at kPieRingWidth. With the animation at rest t is 1, giving the final
// widths.
double EnergyDistributionPie::ringWidth(int index) const
{
    const double t = m_transition.state() == QAbstractAnimation::Running ? m_transition.currentValue().toDouble() : 1.0;
    auto widthFor = [index](int highlighted) {
        return index == highlighted ? kPieRingWidthHighlighted : kPieRingWidth;
    };
    return widthFor(m_previousHighlight) + (widthFor(m_highlighted) - widthFor(m_previousHighlight)) * t;
}

QStringList EnergyDistributionPie::centreText() const
{
    if (m_highlighted >= 0 && m_highlighted < m_inputs.slices.size()) {
        const EnergySlice &s = m_inputs.slices[m_highlighted];
        return {s.label, pieCentreValue(s.value, m_inputs.unit)};
    }
    return {m_inputs.totalLabel, pieCentreValue(total(), m_inputs.unit)};
}

// Built from the inputs, not read from the legend widgets; the format has to match
// PieLegendEntry::text(). An empty share also drops the space before it.
QStringList EnergyDistributionPie::legendText() const
{
    QStringList out;
    const double sum = total();
    for (const EnergySlice &s : m_inputs.slices) {
        const QString share = pieLegendShare(s.value, sum);
        out << s.label + QLatin1Char(' ') + pieLegendValue(s.value, m_inputs.unit)
                   + (share.isEmpty() ? QString() : QLatin1Char(' ') + share);
    }
    return out;
}

void EnergyDistributionPie::rebuildLegend()
{
    // takeAt() hands over the layout item but deleting that does not delete its widget, so both
    // are deleted. The loop ends when takeAt() returns null.
    while (QLayoutItem *item = m_legendLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const double sum = total();
    for (const EnergySlice &s : m_inputs.slices)
        m_legendLayout->addWidget(new PieLegendEntry(s, sum, m_inputs.unit, m_legend));
}

// ---------------------------------------------------------------- placeholder

EnergyDistributionPieSkeleton::EnergyDistributionPieSkeleton(int legendEntries, QWidget *parent)
    : QFrame(parent), m_legendEntries(legendEntries)
{
    markCard(this);
    setMaximumWidth(EnergyDistributionPie::kMaxWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("…"));
    m_tick.setInterval(33);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Started once, so hiding and showing the placeholder does not reset the shimmer's phase; only
    // the repaint timer stops while it is hidden.
    m_clock.start();
}

// Padding, 40 for the title lines, 12 gap, ring area, 12 gap, 24 for a legend row, padding. At
// width 720 the inner width is 688 and the ring area 430, 550 in all; at width 300 the area is
// held at 184, giving 304. paintEvent() repeats these numbers, so change both together.
int EnergyDistributionPieSkeleton::heightForWidth(int width) const
{
    const double inner = std::max(1, width - 2 * kCardPadding);
    return int(kCardPadding + 40 + 12 + std::max(inner / 1.6, 184.0) + 12 + 24 + kCardPadding);
}

QSize EnergyDistributionPieSkeleton::sizeHint() const
{
    return QSize(EnergyDistributionPie::kMaxWidth, heightForWidth(EnergyDistributionPie::kMaxWidth));
}

void EnergyDistributionPieSkeleton::showEvent(QShowEvent *event)
{
    m_tick.start();
    QFrame::showEvent(event);
}

void EnergyDistributionPieSkeleton::hideEvent(QHideEvent *event)
{
    m_tick.stop();
    QFrame::hideEvent(event);
}

void EnergyDistributionPieSkeleton::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &cs = scheme();
    const SkeletonConfig config = skeletonizerConfigFor(cs);
    const double left = kCardPadding;
    const double inner = std::max(1, width() - 2 * kCardPadding);
    QList<Skeletonizer::Bone> bones;
    bones << Skeletonizer::Bone{QRectF(left, kCardPadding, std::min(180.0, inner * 0.6), 14), 7, false};
    bones << Skeletonizer::Bone{QRectF(left, kCardPadding + 22, std::min(110.0, inner * 0.4), 14), 7, false};
    const double areaTop = kCardPadding + 40 + 12;
    const double areaHeight = std::max(inner / 1.6, 184.0);
    const QPointF c(left + inner / 2, areaTop + areaHeight / 2);
    bones << Skeletonizer::Bone{QRectF(c.x() - 88, c.y() - 88, 176, 176), 88, false};
    const double legendTop = areaTop + areaHeight + 12;
    // Entries stand 140 px apart in a single row and do not wrap: the second dot is at x 156 and
    // its bar runs from 176 to 266.
    for (int k = 0; k < m_legendEntries; ++k) {
        const double x = left + k * 140;
        bones << Skeletonizer::Bone{QRectF(x, legendTop + 6, 12, 12), 6, false};
        bones << Skeletonizer::Bone{QRectF(x + 20, legendTop + 6, 90, 12), 6, false};
    }
    // The fraction of the current period: after 2.5 periods it is 0.5. Dividing as double keeps
    // that fraction.
    const double progress = std::fmod(double(m_clock.elapsed()) / config.periodMs, 1.0);
    paintBones(p, bones, config, progress, QColor()); // the card itself is the background
    // The hole does not shimmer: it is the card itself.
    p.setPen(Qt::NoPen);
    p.setBrush(cs.surfaceContainerLow);
    // Half the disc's radius of 88, which leaves a band 44 px wide. It has to be drawn after the
    // bones to cover the middle of the disc.
    p.drawEllipse(c, 44.0, 44.0);
}

} // namespace ondrel
