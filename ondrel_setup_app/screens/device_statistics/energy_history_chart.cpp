/*
 * Draws one period of energy history as a card and lets pointer, keys and legend act on it.
 * EnergyHistoryChart holds the state: setInputs and toggle build two sets of stacks, one of the
 * target values and one of the values drawn during a transition, and raise a generation number.
 * ChartPlotView compares that number and its size with its cache, repaints the shapes when they
 * differ, and draws the selection on top. Its input handlers report back through selectBucket,
 * which asks the plot to repaint the affected area. The skeleton copies the card's measures for
 * its placeholder.
 */
#include "ondrel_setup_app/screens/device_statistics/energy_history_chart.h"

#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_core/theme/skeleton_config.h"
#include "ondrel_setup_app/components/routing/flow_layout.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace ondrel {

namespace {

const ColorScheme &scheme()
{
    return currentTheme().colorScheme;
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with opacity
// 0.28 ends up at 0.14.
QColor withAlpha(QColor c, double opacity)
{
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// Leaves room above the plot for the top value label. A label's box is 16 px high and centred on
// its grid line, so one at the axis maximum, at y = 8, starts exactly at 0.
constexpr double kPlotTop = 8;
constexpr int kCardPadding = 16;

} // namespace

// ---------------------------------------------------------------- legend chip

LegendToggle::LegendToggle(const QString &label, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_color(color)
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setChecked(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// Painting reads m_shown, while the checked state serves the button's own logic and accessibility.
// On a click the button has already flipped its checked state, so setChecked may find nothing to
// change; update() makes the repaint independent of that.
void LegendToggle::setShown(bool shown)
{
    m_shown = shown;
    setChecked(shown);
    update();
}

void LegendToggle::focusInEvent(QFocusEvent *event)
{
    // The ring is meant for keyboard users: focus gained by Tab or Shift+Tab shows it, focus
    // gained by a click does not.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

QSize LegendToggle::sizeHint() const
{
    // 22 for the circle, 8 for the gap, the text, and 8 behind it. paintEvent starts the text at x
    // = 30, which is 22 + 8, so both places have to change together.
    return QSize(22 + 8 + fontMetrics().horizontalAdvance(text()) + 8, 28);
}

void LegendToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &cs = scheme();
    const QColor ring = m_shown ? m_color : cs.outline;
    // Inset so that the 1.5 px pen stays inside the chip. At the hinted height of 28 the circle
    // runs from y = 3.75 to 24.25, centred on 14.
    const QRectF circle(1.5, (height() - 22) / 2.0 + 0.75, 20.5, 20.5);
    p.setBrush(m_shown ? withAlpha(m_color, 0.18) : QColor(Qt::transparent));
    p.setPen(QPen(ring, 1.5));
    p.drawEllipse(circle);
    // The check mark.
    QPainterPath check;
    const QPointF c = circle.center();
    check.moveTo(c + QPointF(-5, 0.5));
    check.lineTo(c + QPointF(-1.5, 4));
    check.lineTo(c + QPointF(5.5, -3.5));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ring, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check);
    if (hasFocus() && m_keyboardFocus)
        paintFocusRing(p, QRectF(rect()), 6, cs.primary);
    p.setPen(m_shown ? cs.onSurface : cs.outline);
    p.drawText(QRectF(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---------------------------------------------------------------- plot

ChartPlotView::ChartPlotView(EnergyHistoryChart *chart) : QWidget(chart), m_chart(chart)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without tracking, move events would arrive only while a button is held, and hovering could
    // not select a bucket.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // A Tab stop whose arrow keys go from bar to bar: read as the chart it is.
    setAccessibleRole(this, QAccessible::Chart);
}

int ChartPlotView::heightForWidth(int width) const
{
    return int(std::round(plotHeightFor(width)));
}

QSize ChartPlotView::sizeHint() const
{
    return QSize(EnergyHistoryChart::kMaxWidth - 2 * kCardPadding,
                 heightForWidth(EnergyHistoryChart::kMaxWidth - 2 * kCardPadding));
}

QRectF ChartPlotView::plotRect() const
{
    // The height is kept at 1 or more, so a widget too short for its labels still gives a plot
    // rectangle that is not inverted.
    return QRectF(kLeftLabelWidth, kPlotTop, plotWidth(width()),
                  std::max(1.0, height() - kBottomLabelHeight - kPlotTop));
}

// Works from the target stacks, not the drawn ones, so the bucket under the pointer does not
// depend on how far a transition has run.
int ChartPlotView::bucketAt(double x) const
{
    // Plain arithmetic on the plot's geometry: a pointer move lays nothing out.
    const ChartStacks &s = m_chart->stacks();
    return bucketAtX(s.bucketCount, s.mode, x - kLeftLabelWidth, width());
}

void ChartPlotView::mouseMoveEvent(QMouseEvent *event)
{
    // Hover selects on desktop layouts only; narrow windows select by a tap.
    if (ResponsiveExt::desktop(this) && m_chart->stacks().bucketCount > 0)
        m_chart->selectBucket(bucketAt(event->position().x()));
}

void ChartPlotView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_chart->stacks().bucketCount > 0)
        m_chart->selectBucket(bucketAt(event->position().x()));
    // Accepted for the other buttons and for an empty chart too. An ignored press would travel on
    // to the card, whose mousePressEvent clears the selection.
    event->accept();
}

// On desktop layouts this also drops a selection made by click or arrow key. On narrow ones a
// tapped bucket stays selected, as there is no hover to bring it back.
void ChartPlotView::leaveEvent(QEvent *)
{
    if (ResponsiveExt::desktop(this))
        m_chart->selectBucket(std::nullopt);
}

void ChartPlotView::keyPressEvent(QKeyEvent *event)
{
    const int count = m_chart->stacks().bucketCount;
    if (count == 0)
        return QWidget::keyPressEvent(event);
    const std::optional<int> now = m_chart->selectedBucket();
    switch (event->key()) {
    // Without a selection, Left enters at the last bucket and Right at the first. With 12 buckets,
    // Left then selects 11 and Right 0. At either end the selection stops rather than wrapping
    // round.
    case Qt::Key_Left: m_chart->selectBucket(now ? std::max(0, *now - 1) : count - 1); break;
    case Qt::Key_Right: m_chart->selectBucket(now ? std::min(count - 1, *now + 1) : 0); break;
    case Qt::Key_Escape: m_chart->selectBucket(std::nullopt); break;
    // Returns before the accept() below, so that keys the chart does not use can reach the parent
    // widget.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

namespace {

/// One rod: its segments end at the rod's top; the highest one has rounded corners.
/// `darken` draws it as the selected bucket's.
void drawRod(QPainter &p, const BarRod &rod, bool darken = false)
{
    // Points into parts, which is filled completely before the search starts; appending later
    // could move the elements and leave the pointer dangling.
    const QRectF *highest = nullptr;
    QList<QRectF> parts;
    parts.reserve(rod.segments.size());
    for (const BarSegment &seg : rod.segments) {
        QRectF r = seg.rect;
        // y grows downwards, so the larger top is the lower one: a segment from 40 in a rod that
        // starts at 50 is cut to start at 50. A segment wholly above the rod gets a negative
        // height and is skipped below.
        r.setTop(std::max(r.top(), rod.rect.top()));
        parts << r;
    }
    for (qsizetype k = 0; k < parts.size(); ++k) {
        if (parts[k].height() > 0 && (!highest || parts[k].top() < highest->top()))
            highest = &parts[k];
    }
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const QRectF &r = parts[k];
        if (r.height() <= 0)
            continue;
        const QColor color = darken ? selectedColor(rod.segments[k].color) : rod.segments[k].color;
        // Compares addresses, which works because r is a reference into parts. Pieces of 2 px or
        // less are too low for the 2 px corners and are filled as plain rectangles.
        if (&r == highest && r.height() > 2) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(r, 2, 2);
            // The rounded rectangle rounds all four corners. Filling again from 2 px further down
            // squares the lower two, so the rod sits flush on the segment or axis beneath it.
            p.fillRect(r.adjusted(0, 2, 0, 0), color);
        } else {
            p.fillRect(r, color);
        }
    }
}

} // namespace

// The chart's generation starts at 1 and m_cacheGeneration at 0, so a new view never takes its
// cache for current.
bool ChartPlotView::geometryIsCurrent() const
{
    return !m_cache.isNull() && m_cacheSize == size() && m_cacheGeneration == m_chart->m_generation;
}

void ChartPlotView::ensureGeometry()
{
    if (geometryIsCurrent())
        return;
    // Axes, bands and bars change only with the data, the hidden series and the size:
    // they are laid out and drawn once into a cache; a selection only adds marker, the
    // darkened rods of its bucket and the pill on top.
    ++m_geometryBuilds;
    const ChartStacks &stacks = m_chart->drawnStacks();
    // Cleared in both modes: area mode builds no rods, and leftovers from bars mode would
    // otherwise be darkened and counted into the overlay.
    m_rods.clear();
    m_rodGroups = int(stacks.groups.size());
    if (stacks.mode == HistoryChartMode::bars)
        m_rods = buildStackedBars(stacks, plotRect(), width(), std::nullopt);
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels but painted in logical ones. At a ratio of 2, a 300 px wide widget
    // gets a 600 px wide pixmap, which keeps lines and text sharp.
    m_cache = QPixmap(size() * dpr);
    m_cache.setDevicePixelRatio(dpr);
    m_cache.fill(Qt::transparent);
    QPainter cp(&m_cache);
    cp.setRenderHint(QPainter::Antialiasing);
    paintBase(cp, stacks, m_chart->axis());
    m_cacheSize = size();
    m_cacheGeneration = m_chart->m_generation;
}

// Shared by selectionMoved, which needs the area to repaint, and paintEvent, which needs the
// positions to draw. It reads m_rods, so the geometry must be current when it is called.
ChartPlotView::Overlay ChartPlotView::overlayFor(int bucket) const
{
    Overlay o;
    const ChartStacks &stacks = m_chart->drawnStacks();
    o.markerX = bucketCentreX(bucket, stacks.bucketCount, stacks.mode, width());
    o.area = QRectF(o.markerX - 2, 0, 4, height() - kBottomLabelHeight + 1);
    for (int g = 0; g < m_rodGroups; ++g) {
        // Rods are stored bucket by bucket: with 2 groups, bucket 3 owns rods 6 and 7. The bounds
        // check below also covers area mode, where m_rods is empty.
        const qsizetype k = qsizetype(bucket) * m_rodGroups + g;
        if (k < m_rods.size())
            o.area |= m_rods[k].rect.adjusted(-2, -2, 2, 2);
    }
    // The text comes from the target stacks while the rods come from the drawn ones, so during a
    // transition the pill already shows the final values.
    o.lines = tooltipLines(m_chart->stacks(), m_chart->axis(), bucket);
    QFont pillFont = font();
    pillFont.setPixelSize(11);
    pillFont.setWeight(QFont::DemiBold);
    const QFontMetricsF fm(pillFont);
    double textWidth = 0;
    for (const TooltipLine &l : o.lines)
        textWidth = std::max(textWidth, fm.horizontalAdvance((l.bullet ? QStringLiteral("• ") : QString()) + l.text));
    // Caps the pill at 220 px with its 8 px of padding on either side, so text gets 204 px at
    // most. paintEvent elides lines that do not fit.
    textWidth = std::min(textWidth, 220.0 - 2 * 8);
    o.pill = tooltipPillRect(QSizeF(textWidth + 16, o.lines.size() * fm.height() + 12), o.markerX, width(), 0);
    // The extra pixel takes in the antialiased edge. Anything painted outside the area would be
    // left behind when the selection moves on.
    o.area |= o.pill.adjusted(-1, -1, 1, 1);
    return o;
}

void ChartPlotView::selectionMoved(std::optional<int> from, std::optional<int> to)
{
    // With an outdated cache the stored rods do not match what will be drawn, so no partial area
    // can be worked out; the full repaint rebuilds them first.
    if (!geometryIsCurrent()) {
        update();
        return;
    }
    QRegion dirty;
    // The old bucket's area is needed to erase its overlay, the new one's to draw it. An empty
    // optional, as when selecting from nothing, adds no area.
    for (const std::optional<int> &bucket : {from, to})
        if (bucket)
            dirty += overlayFor(*bucket).area.toAlignedRect();
    update(dirty);
}

void ChartPlotView::paintBase(QPainter &p, const ChartStacks &stacks, const ChartAxis &axis)
{
    const ColorScheme &cs = scheme();
    const QRectF plot = plotRect();
    QFont small = font();
    small.setPixelSize(11);
    p.setFont(small);
    // An empty chart shows a dash and leaves before the axis maximum is used as a divisor.
    if (stacks.isEmpty()) {
        p.setPen(cs.onSurfaceVariant);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("—"));
        return;
    }
    const double axisMax = stacks.axisMax();
    // Grid and value labels.
    for (const auto &[value, text] : ChartAxis::leftLabels(axisMax, axis.unit)) {
        // Value 0 lies on the bottom edge and the axis maximum on the top one: in a plot 200 px
        // high, half the maximum sits 100 px above the bottom.
        const double y = plot.bottom() - plot.height() * value / axisMax;
        p.setPen(QPen(cs.outlineVariant, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(cs.onSurfaceVariant);
        p.drawText(QRectF(0, y - 8, kLeftLabelWidth - 6, 16), Qt::AlignRight | Qt::AlignVCenter, text);
    }
    // Time labels.
    p.setPen(cs.onSurfaceVariant);
    const int count = stacks.bucketCount;
    for (const auto &[i, text] : axis.bottomLabels()) {
        // Bars are labelled at their centre, while area points span the full width from edge to
        // edge: of 25 points, number 12 falls at 12/24, the middle. The lower bound of 1 avoids
        // dividing by zero when there is a single bucket.
        const double x = stacks.mode == HistoryChartMode::bars
                             ? bucketCentreX(i, count, stacks.mode, width())
                             : plot.left() + plot.width() * i / std::max(count - 1, 1);
        p.drawText(QRectF(x - 30, plot.bottom() + 4, 60, kBottomLabelHeight - 6), Qt::AlignHCenter | Qt::AlignTop, text);
    }
    if (stacks.mode == HistoryChartMode::area) {
        for (const AreaLayer &layer : buildAreaBands(stacks, plot)) {
            if (!layer.band.isEmpty()) {
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(layer.color, 0.28));
                p.drawPolygon(layer.band);
            }
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(layer.color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(layer.line);
        }
        return;
    }
    p.save();
    p.setClipRect(QRectF(plot.left() - 1, 0, plot.width() + 2, plot.bottom()));
    for (const BarRod &rod : std::as_const(m_rods))
        drawRod(p, rod);
    p.restore();
}

void ChartPlotView::paintEvent(QPaintEvent *event)
{
    // Must come first: the overlay code below reads m_rods and m_rodGroups, which are refreshed
    // here.
    ensureGeometry();
    QPainter p(this);
    p.setClipRegion(event->region());
    p.drawPixmap(0, 0, m_cache);
    // Drawn here and not into the cache, because a focus change does not raise the generation.
    if (hasFocus()) // the arrow keys move the marker
        paintFocusRing(p, QRectF(rect()), 8);
    const ChartStacks &stacks = m_chart->drawnStacks();
    const std::optional<int> selected = m_chart->selectedBucket();
    if (!selected || stacks.isEmpty())
        return;
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &cs = scheme();
    const QRectF plot = plotRect();
    if (stacks.mode == HistoryChartMode::bars) {
        // The selected bucket's rods, darkened, over their cached look.
        p.save();
        // Intersects because the default operation would replace the clip set from the event's
        // region, and the rods could then be painted outside the area being updated.
        p.setClipRect(QRectF(plot.left() - 1, 0, plot.width() + 2, plot.bottom()), Qt::IntersectClip);
        for (int g = 0; g < m_rodGroups; ++g) {
            const qsizetype k = qsizetype(*selected) * m_rodGroups + g;
            if (k < m_rods.size())
                drawRod(p, m_rods[k], true);
        }
        p.restore();
    }
    // Marker and the pinned pill.
    const Overlay o = overlayFor(*selected);
    p.setPen(QPen(withAlpha(cs.onSurface, 0.35), 1));
    p.drawLine(QPointF(o.markerX, 0), QPointF(o.markerX, height() - kBottomLabelHeight));

    // Same size and weight as in overlayFor, which measured the pill with them. If the two drift
    // apart, the lines no longer fit the pill; the 6 and 8 px offsets below likewise match its 12
    // and 16 px of padding.
    QFont pillFont = font();
    pillFont.setPixelSize(11);
    pillFont.setWeight(QFont::DemiBold);
    QFont boldFont = pillFont;
    boldFont.setWeight(QFont::Bold);
    const QFontMetricsF fm(pillFont);
    const double lineHeight = fm.height();
    p.setPen(Qt::NoPen);
    p.setBrush(cs.inverseSurface);
    p.drawRoundedRect(o.pill, 8, 8);
    double y = o.pill.top() + 6;
    for (const TooltipLine &l : o.lines) {
        double x = o.pill.left() + 8;
        p.setFont(l.bold ? boldFont : pillFont);
        if (l.bullet) {
            const QString bullet = QStringLiteral("• ");
            p.setPen(*l.bullet);
            p.drawText(QPointF(x, y + fm.ascent()), bullet);
            x += fm.horizontalAdvance(bullet);
        }
        p.setPen(cs.onInverseSurface);
        const QString text = fm.elidedText(l.text, Qt::ElideRight, o.pill.right() - 8 - x);
        p.drawText(QPointF(x, y + fm.ascent()), text);
        y += lineHeight;
    }
}

// ---------------------------------------------------------------- card

EnergyHistoryChart::EnergyHistoryChart(Inputs inputs, QWidget *parent) : QFrame(parent)
{
    markCard(this);
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(12);
    auto *head = new QHBoxLayout;
    m_title = new QLabel(this);
    setTextRole(m_title, TextRole::TitleSmall);
    setEmphasised(m_title);
    m_total = new QLabel(this);
    setMuted(m_total);
    m_total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    head->addWidget(m_title, 1);
    head->addWidget(m_total);
    column->addLayout(head);
    m_plot = new ChartPlotView(this);
    column->addWidget(m_plot);
    m_legend = new QWidget(this);
    m_legendLayout = new FlowLayout(m_legend, 12, 6);
    m_legendLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_legend);

    m_transition.setDuration(kTransitionMs);
    m_transition.setStartValue(0.0);
    m_transition.setEndValue(1.0);
    m_transition.setEasingCurve(QEasingCurve::Linear);
    // Each animation step recomputes the drawn values and raises the generation, so the plot is
    // laid out anew for every frame of a transition.
    connect(&m_transition, &QVariantAnimation::valueChanged, this, [this] { refreshDrawn(); });
    // Needs the labels, plot and legend created above, as it writes to them. It also starts a
    // transition, which the next line ends at once so that the first data appear without one.
    setInputs(std::move(inputs));
    finishTransition();
}

// Order matters here: the drawn values are saved before refreshDrawn overwrites them, and the
// defaults are applied before the stacks and the legend read m_hidden. Called during a transition,
// it continues from the values on screen.
void EnergyHistoryChart::setInputs(Inputs inputs)
{
    // The transition starts from what is drawn now.
    m_from.clear();
    for (const HistorySeries &s : m_drawn)
        m_from.insert(s.label, s.values);
    const bool modeChanged = inputs.mode != m_inputs.mode;
    m_inputs = std::move(inputs);
    m_title->setText(m_inputs.title);
    m_total->setText(m_inputs.total);
    m_plot->setAccessibleName(m_inputs.title);
    applyDefaults();
    m_stacks = ChartStacks::build(m_inputs.mode, m_inputs.series, m_hidden);
    rebuildLegend();
    if (modeChanged)
        m_from.clear();
    // start() does nothing on a running animation, so it is stopped first to make the new
    // transition begin at 0.
    m_transition.stop();
    m_transition.start();
    refreshDrawn();
}

// A label's default counts once, when it is first seen. m_seen is not cleared, so a series that is
// missing for one period and returns later keeps the user's choice.
void EnergyHistoryChart::applyDefaults()
{
    for (const HistorySeries &s : m_inputs.series) {
        if (m_seen.contains(s.label))
            continue;
        m_seen.insert(s.label);
        if (s.hiddenByDefault)
            m_hidden.insert(s.label);
    }
}

void EnergyHistoryChart::rebuildLegend()
{
    qDeleteAll(m_toggles);
    m_toggles.clear();
    for (const HistorySeries &s : m_inputs.series) {
        auto *chip = new LegendToggle(s.label, s.color, m_legend);
        chip->setShown(!m_hidden.contains(s.label));
        // Copied for the lambda, because s refers to an element of m_inputs.series, which the next
        // setInputs replaces while the connection may still exist.
        const QString label = s.label;
        connect(chip, &QAbstractButton::clicked, this, [this, label] { toggle(label); });
        m_legendLayout->addWidget(chip);
        m_toggles << chip;
    }
    m_legend->updateGeometry();
}

void EnergyHistoryChart::toggle(const QString &label)
{
    if (m_hidden.contains(label))
        m_hidden.remove(label);
    else
        m_hidden.insert(label);
    // Updates the existing chips instead of rebuilding them: the clicked chip is still emitting
    // its signal, and deleting it here would pull it away from under its own call.
    for (LegendToggle *chip : std::as_const(m_toggles))
        chip->setShown(!m_hidden.contains(chip->text()));
    m_stacks = ChartStacks::build(m_inputs.mode, m_inputs.series, m_hidden);
    // Rebuilt from the values drawn now, so toggling in the middle of a transition neither
    // restarts it nor jumps to its end.
    m_drawnStacks = ChartStacks::build(m_inputs.mode, m_drawn, m_hidden);
    ++m_generation;
    m_plot->update();
}

LegendToggle *EnergyHistoryChart::legendToggle(const QString &label) const
{
    for (LegendToggle *chip : m_toggles)
        if (chip->text() == label)
            return chip;
    return nullptr;
}

// m_selected may outlast the data it was chosen from. Bucket 30 of a 31-day month reads as none in
// a year of 12 buckets, and shows again once a period has enough buckets.
std::optional<int> EnergyHistoryChart::selectedBucket() const
{
    if (m_selected && *m_selected >= 0 && *m_selected < m_stacks.bucketCount)
        return m_selected;
    return std::nullopt;
}

void EnergyHistoryChart::selectBucket(std::optional<int> bucket)
{
    // Compared with the raw value, so a stored bucket beyond the data can still be cleared.
    // Repeated hover moves within one bucket end here without a repaint or signal.
    if (bucket == m_selected)
        return;
    const std::optional<int> before = selectedBucket();
    m_selected = bucket;
    const std::optional<int> after = selectedBucket();
    if (before != after)
        m_plot->selectionMoved(before, after);
    emit selectionChanged(after);
}

QString EnergyHistoryChart::tooltipText() const
{
    const std::optional<int> i = selectedBucket();
    return i ? ondrel::tooltipText(tooltipLines(stacks(), axis(), *i)) : QString();
}

ChartAxis EnergyHistoryChart::axis() const
{
    return ChartAxis{m_inputs.timespan, m_stacks.bucketCount, m_inputs.unit};
}

bool EnergyHistoryChart::isAnimating() const
{
    return m_transition.state() == QAbstractAnimation::Running;
}

// Stopping leaves the animation at its current value, so the final values have to be drawn
// explicitly; refreshDrawn uses t = 1 once nothing is running.
void EnergyHistoryChart::finishTransition()
{
    m_transition.stop();
    m_from.clear();
    refreshDrawn();
}

// Blends by label and bucket index. From 100 to 300 at t = 0.5 a value is drawn as 200. Series or
// buckets without a saved value start from 0, and at t = 1 the inputs are used unchanged.
void EnergyHistoryChart::refreshDrawn()
{
    const double t = isAnimating() ? m_transition.currentValue().toDouble() : 1.0;
    m_drawn = m_inputs.series;
    if (t < 1.0) {
        for (HistorySeries &s : m_drawn) {
            const QList<double> from = m_from.value(s.label);
            for (qsizetype i = 0; i < s.values.size(); ++i) {
                const double start = i < from.size() ? from[i] : 0.0;
                s.values[i] = start + (s.values[i] - start) * t;
            }
        }
    }
    m_drawnStacks = ChartStacks::build(m_inputs.mode, m_drawn, m_hidden);
    ++m_generation;
    m_plot->update();
}

void EnergyHistoryChart::mousePressEvent(QMouseEvent *event)
{
    // A tap on the card outside the plot clears the selection.
    selectBucket(std::nullopt);
    QFrame::mousePressEvent(event);
}

// ---------------------------------------------------------------- placeholder

EnergyHistoryChartSkeleton::EnergyHistoryChartSkeleton(HistoryChartMode mode, int legendChips, QWidget *parent)
    : QFrame(parent), m_mode(mode), m_legendChips(legendChips)
{
    markCard(this);
    setMaximumWidth(EnergyHistoryChart::kMaxWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("…"));
    m_tick.setInterval(33);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Started once and left running while hidden, so the shimmer's phase follows elapsed time and
    // not the number of repaints. The timer merely requests repaints, about 30 a second.
    m_clock.start();
}

QList<double> EnergyHistoryChartSkeleton::barHeights(HistoryChartMode mode)
{
    if (mode == HistoryChartMode::area)
        return {0.04, 0.04, 0.05, 0.07, 0.11, 0.19, 0.31, 0.44, 0.58, 0.71, 0.82, 0.9,
                0.94, 0.86, 0.71, 0.63, 0.73, 0.67, 0.5,  0.35, 0.23, 0.15, 0.09, 0.05};
    return {0.35, 0.6, 0.45, 0.8, 0.55, 0.3, 0.7, 0.5, 0.65, 0.4,
            0.75, 0.5, 0.85, 0.45, 0.6, 0.35, 0.7, 0.55, 0.4, 0.62};
}

int EnergyHistoryChartSkeleton::heightForWidth(int width) const
{
    const int inner = std::max(1, width - 2 * kCardPadding);
    // Adds up the card from top to bottom: padding, a 24 px title line, spacing, plot, spacing,
    // one 28 px row of chips, padding. That is 108 px plus the plot; paintEvent places its blocks
    // by the same numbers.
    return kCardPadding + 24 + 12 + int(std::round(plotHeightFor(inner))) + 12 + 28 + kCardPadding;
}

QSize EnergyHistoryChartSkeleton::sizeHint() const
{
    return QSize(EnergyHistoryChart::kMaxWidth, heightForWidth(EnergyHistoryChart::kMaxWidth));
}

void EnergyHistoryChartSkeleton::showEvent(QShowEvent *event)
{
    m_tick.start();
    QFrame::showEvent(event);
}

// Stops the repaint requests while the placeholder is not visible; showEvent resumes them.
void EnergyHistoryChartSkeleton::hideEvent(QHideEvent *event)
{
    m_tick.stop();
    QFrame::hideEvent(event);
}

void EnergyHistoryChartSkeleton::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &cs = scheme();
    const SkeletonConfig config = skeletonizerConfigFor(cs);
    const double left = kCardPadding;
    const double inner = width() - 2 * kCardPadding;
    QList<Skeletonizer::Bone> bones;
    // Title line and a short total block.
    bones << Skeletonizer::Bone{QRectF(left, kCardPadding + 4, std::min(160.0, inner * 0.4), 16), 8, false};
    bones << Skeletonizer::Bone{QRectF(left + inner - 70, kCardPadding + 4, 70, 16), 8, false};
    const double plotTop = kCardPadding + 24 + 12;
    const double plotHeight = plotHeightFor(inner);
    const QRectF plot(left + kLeftLabelWidth, plotTop + kPlotTop, std::max(1.0, inner - kLeftLabelWidth),
                      std::max(1.0, plotHeight - kBottomLabelHeight - kPlotTop));
    // Four value-label blocks, grid lines that stay still, bars on the bottom.
    for (int k = 0; k < 4; ++k) {
        const double y = plot.bottom() - plot.height() * k / 3.0;
        bones << Skeletonizer::Bone{QRectF(left + 6, y - 5, kLeftLabelWidth - 14, 10), 5, false};
    }
    const QList<double> heights = barHeights(m_mode);
    const double barWidth = m_mode == HistoryChartMode::area ? 5 : 8;
    const double step = plot.width() / heights.size();
    for (int i = 0; i < heights.size(); ++i) {
        const double h = plot.height() * heights[i];
        // Centres each bar in its share of the width: 20 bars in 600 px get 30 px each, so the
        // first 8 px bar runs from 11 to 19.
        const double x = plot.left() + step * (i + 0.5) - barWidth / 2;
        bones << Skeletonizer::Bone{QRectF(x, plot.bottom() - h, barWidth, h), 2, false};
    }
    for (int k = 0; k < 4; ++k) {
        const double x = plot.left() + plot.width() * (k + 0.5) / 4 - 14;
        bones << Skeletonizer::Bone{QRectF(x, plot.bottom() + 8, 28, 10), 5, false};
    }
    const double legendTop = plotTop + plotHeight + 12;
    for (int k = 0; k < m_legendChips; ++k) {
        const double x = left + k * 120;
        // Follows LegendToggle's layout: a 22 px circle centred in 28 px of height, hence the 3 px
        // offset, with the label block starting at 30.
        bones << Skeletonizer::Bone{QRectF(x, legendTop + 3, 22, 22), 11, false};
        bones << Skeletonizer::Bone{QRectF(x + 30, legendTop + 8, 70, 12), 6, false};
    }
    // Keeps the fraction of the current period: after 2.25 periods the progress is 0.25.
    const double progress = std::fmod(double(m_clock.elapsed()) / config.periodMs, 1.0);
    paintBones(p, bones, config, progress, QColor()); // the card itself is the background
    p.setPen(QPen(cs.outlineVariant, 1));
    for (int k = 1; k <= 3; ++k) {
        const double y = plot.top() + plot.height() * k / 4.0;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}

} // namespace ondrel
