/*
 * Paints the flow of power between a hub and seven nodes. New values go in through setValues,
 * which drops the cached picture and asks for a repaint; paintEvent then works out the arms afresh
 * from the elapsed time and lays the cached hub and nodes over them. The timer only triggers
 * repaints: positions come from the elapsed clock, so a late frame does not slow the markers.
 * Show, hide, window state changes and freezeAt all go through syncClock, which decides whether
 * the timer runs.
 */
#include "ondrel_core/components/energy_snowflake.h"

#include "ondrel_core/theme/app_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindowStateChangeEvent>
#include <QtMath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ondrel {

namespace {

constexpr double kPi = std::numbers::pi;
const QColor kArmColor = QColor::fromRgba(0xFF7CB342);

// One node's place and source. The angle is in radians with y pointing down, so -pi/2 is the top.
// The member pointer names the field to read, which lets one loop serve all nodes.
struct NodeSpec {
    double angle;
    const char *icon;
    std::optional<double> EnergySnowflakeValues::*value;
};

// Painting order: top, topRight, right, bottomRight, bottom, bottomLeft, topLeft.
const std::array<NodeSpec, 7> kNodes = {{
    {-kPi / 2, "water_drop_outlined", &EnergySnowflakeValues::heater},
    {-kPi / 4, "home_outlined", &EnergySnowflakeValues::house},
    {0, "directions_car_outlined", &EnergySnowflakeValues::ev},
    {kPi / 4, "heat_pump", &EnergySnowflakeValues::heatPump},
    {kPi / 2, "battery_full", &EnergySnowflakeValues::battery},
    {3 * kPi / 4, "solar_power", &EnergySnowflakeValues::pv},
    {-3 * kPi / 4, "bolt", &EnergySnowflakeValues::grid},
}};

// The largest square centred in the area, capped at kMaxSide. An area of 500 x 300 gives a side of
// 300 starting at x = 100.
QRectF squareIn(const QRectF &area)
{
    const double side = std::min({area.width(), area.height(), double(EnergySnowflake::kMaxSide)});
    return QRectF(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
}

QString wattText(double watts)
{
    // llround has no usable result for NaN or infinity, so these are written out as text before
    // the rounding.
    if (!std::isfinite(watts))
        return QString::number(watts) + QStringLiteral(" W");
    return QString::number(qint64(std::llround(watts))) + QStringLiteral(" W");
}

// 17 significant digits tell any two different doubles apart, so a small change still gives
// another key. The dash keeps a missing value distinct from 0.
QString valueKey(const std::optional<double> &v) { return v ? QString::number(*v, 'g', 17) : QStringLiteral("-"); }

} // namespace

// The logarithm squeezes a wide range of powers into usable speeds: 10 W gives 8 / (1 + 1) = 4 s a
// step, 1000 W gives 8 / (9 + 1) = 0.8 s. The sign plays no part here.
double arrowStepDuration(double watts)
{
    const double p = std::abs(watts);
    // The result 0 doubles as the mark for "no motion": flowMarkers tests it before dividing by
    // the step, and paintEvent uses it to choose ticks over chevrons.
    if (p == 0 || !std::isfinite(p))
        return 0;
    const double a = std::log10(p);
    return 8 / (a * a + 1);
}

std::vector<FlowMarker> flowMarkers(double length, double watts, double t)
{
    std::vector<FlowMarker> out;
    // Written as a negation so that a NaN length is turned away too.
    if (!(length > 0))
        return out;
    const double step = arrowStepDuration(watts);
    const double spacing = length / 8;
    double phase = 0;
    if (step != 0) {
        // Only the part of the way within one spacing matters, since each marker then takes the
        // place of the next. With length 80, 1000 W and t = 1 s: spacing 10, 1 / 0.8 * 10 = 12.5,
        // phase 2.5, so markers sit at 2.5, 12.5 and on to 72.5.
        phase = std::fmod((t / step) * spacing, spacing);
        // fmod keeps the sign of a negative time, which freezeAt can set; the shift brings the
        // phase back to 0 or above.
        if (phase < 0)
            phase += spacing;
    }
    const bool inwards = watts < 0;
    for (double s = phase; s < length; s += spacing) {
        // For a negative power the same positions count from the node end, so growing time moves
        // the marker towards the hub: 2.5 on an arm of 80 becomes 77.5.
        const double d = inwards ? length - s : s;
        // The nearer end sets the fade: 2.5 from either end gives an opacity of 0.25, and 10 or
        // more gives 1.
        const double e = std::min(d, length - d);
        const double opacity = std::clamp(e / 10, 0.0, 1.0);
        if (opacity <= 0)
            continue;
        out.push_back({d, opacity});
    }
    return out;
}

// The timer is only set up here; it first starts from showEvent.
EnergySnowflake::EnergySnowflake(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EnergySnowflake"));
    setAccessibleName(QStringLiteral("System"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Qt must paint the background before each frame, because the arms and the transparent cached
    // picture leave much of the widget uncovered.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_ticker.setInterval(kFrameIntervalMs);
    m_ticker.setTimerType(Qt::PreciseTimer);
    connect(&m_ticker, &QTimer::timeout, this, [this] { update(); });
}

void EnergySnowflake::setValues(const EnergySnowflakeValues &values)
{
    // Equal values cost no repaint. A NaN is unequal to itself, so values holding one always go
    // on.
    if (values == m_values)
        return;
    m_values = values;
    QStringList parts;
    for (const NodeSpec &n : kNodes) {
        if (const auto &v = m_values.*(n.value))
            parts << wattText(*v);
    }
    setAccessibleDescription(parts.join(QStringLiteral(", ")));
    // renderStatic never builds an empty key, so clearing it forces a new picture at the next
    // paint.
    m_staticKey.clear();
    update();
}

// A frozen time wins over the clock, and before the first start the time is 0. The clock runs on
// while the timer is stopped, so after hiding the markers stand where they would have been by
// then.
double EnergySnowflake::elapsedSeconds() const
{
    if (m_frozenAt)
        return *m_frozenAt;
    if (!m_clock.isValid())
        return 0;
    return double(m_clock.nsecsElapsed() / 1000) / 1'000'000.0;
}

// The frozen time must be set before syncClock, which reads it to stop the timer. The update then
// paints the one still frame.
void EnergySnowflake::freezeAt(double seconds)
{
    m_frozenAt = seconds;
    syncClock();
    update();
}

int EnergySnowflake::heightForWidth(int width) const { return std::min(width, int(kMaxSide)); }

void EnergySnowflake::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *w = window();
    // The widget may have been moved to another window since it was last shown, so the event
    // filter moves along with it. A widget that is its own window needs no filter, as changeEvent
    // sees its state.
    if (w != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = w;
        if (m_window && m_window != this)
            m_window->installEventFilter(this);
    }
    syncClock();
}

void EnergySnowflake::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncClock();
}

void EnergySnowflake::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        syncClock();
    // The cache key holds just two colours and the font family, so other changes of palette or
    // style must drop the picture here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        m_staticKey.clear();
}

bool EnergySnowflake::eventFilter(QObject *watched, QEvent *event)
{
    // The filter runs before the window has handled the event, so the check is queued until the
    // new state holds. The event itself is passed on.
    if (watched == m_window &&
        (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Hide || event->type() == QEvent::Show))
        QMetaObject::invokeMethod(this, [this] { syncClock(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Safe to call at any time: it compares the wanted state with the timer's and acts only on a
// difference.
void EnergySnowflake::syncClock()
{
    const QWidget *w = window();
    const bool run = !m_frozenAt && isVisible() && w && !w->isMinimized();
    if (run == m_ticker.isActive())
        return;
    if (run) {
        // Started once and never restarted, so the time does not jump back to 0 when the picture
        // is shown again.
        if (!m_clock.isValid())
            m_clock.start();
        m_ticker.start();
    } else {
        m_ticker.stop();
    }
}

// Draws the hub and nodes into a pixmap laid out in widget coordinates, so paintEvent can place it
// at the origin. A matching key returns at once, which keeps the text and icon work out of
// ordinary frames.
void EnergySnowflake::renderStatic(const QRectF &square, qreal dpr)
{
    const ColorScheme &c = currentTheme().colorScheme;
    QString key = QStringLiteral("%1x%2@%3|%4|%5|%6")
                      .arg(square.width())
                      .arg(square.height())
                      .arg(dpr)
                      .arg(c.primary.name(QColor::HexArgb), c.outlineVariant.name(QColor::HexArgb))
                      .arg(font().family());
    for (const NodeSpec &n : kNodes)
        key += QLatin1Char('|') + valueKey(m_values.*(n.value));
    if (key == m_staticKey && !m_static.isNull())
        return;
    m_staticKey = key;

    // Rounded up to whole device pixels so that a fractional ratio cuts nothing off: 341 at 1.25
    // gives 427. With the ratio set on the pixmap, the drawing below stays in logical pixels.
    const QSize px(qCeil(width() * dpr), qCeil(height() * dpr));
    m_static = QPixmap(px);
    m_static.setDevicePixelRatio(dpr);
    m_static.fill(Qt::transparent);
    QPainter p(&m_static);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPointF centre = square.center();
    // The 40 pixels leave room for icons and values outside the circle of node centres. paintEvent
    // uses the same formula; the two must change together or the arms miss their nodes.
    const double radius = square.width() / 2 - 40;

    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    p.drawEllipse(centre, 7.0, 7.0);

    QFont valueFont = font();
    valueFont.setPixelSize(11);
    valueFont.setBold(true);
    const QFontMetricsF fm(valueFont);
    for (const NodeSpec &n : kNodes) {
        const std::optional<double> &value = m_values.*(n.value);
        const QPointF nodeCentre = centre + radius * QPointF(std::cos(n.angle), std::sin(n.angle));
        QColor iconColor = c.primary;
        if (!value)
            iconColor.setAlphaF(0.2);
        // Icon, gap of 2 and text are centred on the node as one block. With a text height of 14
        // it is 44 high and starts 22 above the centre; the text begins 30 below its top.
        const double contentHeight = value ? 28 + 2 + fm.height() : 28;
        const double top = nodeCentre.y() - contentHeight / 2;
        const QPixmap icon = materialPixmap(QString::fromLatin1(n.icon), iconColor, 28, dpr);
        p.drawPixmap(QPointF(nodeCentre.x() - 14, top), icon);
        if (value) {
            p.setFont(valueFont);
            p.setPen(c.primary);
            const QRectF textBox(nodeCentre.x() - 32, top + 30, 64, fm.height());
            p.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, wattText(*value));
            p.setPen(Qt::NoPen);
        }
    }
}

void EnergySnowflake::paintEvent(QPaintEvent *)
{
    ++m_frames;
    const QRectF square = squareIn(QRectF(rect()));
    if (square.width() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    renderStatic(square, dpr);

    const ColorScheme &c = currentTheme().colorScheme;
    const double t = elapsedSeconds();
    const QPointF centre = square.center();
    const double radius = square.width() / 2 - 40;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    QPen dashPen(c.outlineVariant, 3, Qt::SolidLine, Qt::RoundCap);
    QPen markerPen(kArmColor, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Marker shapes in the arm's frame: x along the arm, y across it.
    static constexpr std::array<QPointF, 3> chevron = {QPointF(-3, -4), QPointF(1, 0), QPointF(-3, 4)};
    static constexpr std::array<QPointF, 2> tick = {QPointF(0, -4), QPointF(0, 4)};

    for (const NodeSpec &n : kNodes) {
        const QPointF u(std::cos(n.angle), std::sin(n.angle));
        const QPointF nodeCentre = centre + radius * u;
        // The arm starts 14 from the hub's centre, clear of its dot of radius 7, and ends 22
        // before the node's centre. At a side of 340 the radius is 130 and the arm 94 long.
        const QPointF a = centre + 14 * u;
        const QPointF b = nodeCentre - 22 * u;
        const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
        const std::optional<double> &value = m_values.*(n.value);
        if (!value) {
            p.setPen(dashPen);
            // Dashes of 8 start every 24, and the last is cut at the arm's end. An arm of 94 has
            // them at 0, 24, 48 and 72.
            for (double s = 0; s < length; s += 24)
                p.drawLine(a + s * u, a + std::min(s + 8, length) * u);
            continue;
        }
        const double watts = *value;
        const bool moving = arrowStepDuration(watts) != 0;
        // The marker's own axes: along (turned by pi for chevrons towards the hub) and across.
        const QPointF along = moving && watts < 0 ? -u : u;
        const QPointF across(-along.y(), along.x());
        // Turns a shape point from the marker's frame into widget coordinates. On the top arm,
        // flowing outwards, along is (0, -1) and across is (1, 0), so the chevron's tip points up.
        const auto place = [&](const QPointF &at, const QPointF &q) { return at + q.x() * along + q.y() * across; };
        // Markers in full view go out in one stroke; the few fading ones one by one.
        QPainterPath solid;
        p.setPen(markerPen);
        p.setBrush(Qt::NoBrush);
        for (const FlowMarker &m : flowMarkers(length, watts, t)) {
            const QPointF at = a + m.distance * u;
            QPainterPath shape;
            if (moving) {
                shape.moveTo(place(at, chevron[0]));
                shape.lineTo(place(at, chevron[1]));
                shape.lineTo(place(at, chevron[2]));
            } else {
                shape.moveTo(place(at, tick[0]));
                shape.lineTo(place(at, tick[1]));
            }
            if (m.opacity >= 1) {
                solid.addPath(shape);
            } else {
                p.setOpacity(m.opacity);
                p.drawPath(shape);
                p.setOpacity(1);
            }
        }
        p.drawPath(solid);
    }
    p.setOpacity(1);
    // Drawn last so that the hub and nodes lie over the arms.
    p.drawPixmap(QPointF(0, 0), m_static);
}

} // namespace ondrel
