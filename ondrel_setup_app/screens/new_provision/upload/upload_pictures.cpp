/*
 * Paints three pictures with QPainter: a looping cloud, a check mark that plays once and a still
 * error icon. In the two animated widgets a timer only asks for repaints, while the position comes
 * from an elapsed clock plus the time saved at earlier hides, so a late tick skips ahead instead
 * of slowing the motion. Showing restarts the clock and timer; hiding saves the elapsed time
 * before it stops the timer. Each paint reads the theme's colours afresh and draws in fixed design
 * coordinates, which are then centred or scaled.
 */
#include "ondrel_setup_app/screens/new_provision/upload/upload_pictures.h"

#include "ondrel_core/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>

namespace ondrel {

namespace {

constexpr int kFrameMs = 33;       // about 30 frames a second: light on the processor
constexpr qint64 kLoopMs = 1400;   // one rise of the arrow
constexpr qint64 kCheckMs = 900;   // ring, then the tick

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

/// The outline of the cloud in a 200 x 140 box.
QPainterPath cloudPath()
{
    const auto circle = [](QPointF centre, qreal r) {
        QPainterPath c;
        c.addEllipse(centre, r, r);
        return c;
    };
    QPainterPath base;
    base.addRoundedRect(QRectF(38, 66, 124, 46), 23, 23);
    // One outline around the puffs and the base (no inner arcs).
    return base.united(circle({76, 70}, 27)).united(circle({111, 58}, 35)).united(circle({143, 80}, 22));
}

/// The part of a polyline from its start up to `fraction` of its length.
QPolygonF partialPolyline(const QPolygonF &line, qreal fraction)
{
    qreal total = 0;
    for (int i = 1; i < line.size(); ++i)
        total += QLineF(line[i - 1], line[i]).length();
    qreal left = total * std::clamp(fraction, 0.0, 1.0);
    QPolygonF out;
    if (line.isEmpty())
        return out;
    out << line.first();
    for (int i = 1; i < line.size() && left > 0; ++i) {
        const QLineF segment(line[i - 1], line[i]);
        // A zero-length segment takes this branch too, so the division below never has a zero
        // divisor.
        if (segment.length() <= left) {
            out << line[i];
            left -= segment.length();
        } else {
            out << segment.pointAt(left / segment.length());
            left = 0;
        }
    }
    return out;
}

} // namespace

// ------------------------------------------------------------------ cloud

UploadCloudAnimation::UploadCloudAnimation(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("uploadCloudAnimation"));
    setFixedSize(sizeHint());
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// Time since the last show counts only while the timer runs, since hideEvent has already moved it
// into m_offset. With 900 ms saved and 1200 ms running, 2100 % 1400 = 700 gives 0.5.
qreal UploadCloudAnimation::phase() const
{
    const qint64 ms = m_offset + (m_clock.isValid() && m_timer.isActive() ? m_clock.elapsed() : 0);
    return qreal(ms % kLoopMs) / kLoopMs;
}

void UploadCloudAnimation::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_clock.start();
    m_timer.start();
}

void UploadCloudAnimation::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Must come before the stop: afterwards the timer no longer tells whether there is running
    // time to save.
    if (m_timer.isActive())
        m_offset += m_clock.elapsed();
    m_timer.stop();
}

void UploadCloudAnimation::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = currentTheme().colorScheme;
    const qreal t = phase();
    p.translate((width() - 200) / 2.0, (height() - 140) / 2.0);

    const QPainterPath cloud = cloudPath();
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(c.primary, 38));
    p.drawPath(cloud);
    p.setPen(QPen(c.primary, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cloud);

    // Three drops rise from below into the cloud, one after the other.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        // The drops are a third of a loop apart. At t = 0.5 they have k = 0.5, 0.83 and 0.17, so y
        // is 121, about 109.7 and about 132.3.
        const qreal k = std::fmod(t + i / 3.0, 1.0);
        const qreal y = 138 - 34 * k;
        // The sine is zero at both ends of the rise, which hides the jump back to the bottom when
        // k wraps.
        const int alpha = int(255 * std::sin(k * M_PI));
        p.setBrush(withAlpha(c.primary, alpha));
        p.drawEllipse(QPointF(100, y), 3.2, 3.2);
    }

    // The arrow inside the cloud bobs gently.
    const qreal lift = 5 * std::sin(t * 2 * M_PI);
    QPen arrow(c.primary, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    p.drawLine(QPointF(100, 96 - lift), QPointF(100, 58 - lift));
    p.drawPolyline(QPolygonF({QPointF(86, 72 - lift), QPointF(100, 58 - lift), QPointF(114, 72 - lift)}));
}

// ------------------------------------------------------------------ check mark

SuccessCheckAnimation::SuccessCheckAnimation(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("successCheckAnimation"));
    setFixedSize(sizeHint());
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, &SuccessCheckAnimation::tick);
}

qreal SuccessCheckAnimation::progress() const
{
    const qint64 ms = m_played + (m_timer.isActive() ? m_clock.elapsed() : 0);
    return std::clamp(qreal(ms) / kCheckMs, 0.0, 1.0);
}

// Also works while hidden: the full m_played keeps a later showEvent from starting the timer.
void SuccessCheckAnimation::finish()
{
    m_timer.stop();
    m_played = kCheckMs;
    update();
}

void SuccessCheckAnimation::tick()
{
    if (progress() >= 1.0) {
        // Without this, progress() would fall back to the time saved before this showing as soon
        // as the timer stops.
        m_played = kCheckMs;
        m_timer.stop();
    }
    update();
}

void SuccessCheckAnimation::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_played >= kCheckMs)
        return;
    m_clock.start();
    m_timer.start();
}

void SuccessCheckAnimation::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_timer.isActive())
        m_played = std::min(kCheckMs, m_played + m_clock.elapsed());
    m_timer.stop();
}

void SuccessCheckAnimation::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = currentTheme().colorScheme;
    const qreal s = std::min(width(), height()) / 160.0;
    p.translate((width() - 160 * s) / 2, (height() - 160 * s) / 2);
    p.scale(s, s);

    const qreal t = progress();
    // The ring takes the first 55 % (495 ms), the tick the remaining 405 ms; clamping holds each
    // at 0 before its part and at 1 after it.
    const qreal ring = std::clamp(t / 0.55, 0.0, 1.0);
    const qreal tick = std::clamp((t - 0.55) / 0.45, 0.0, 1.0);
    // Ease out: fast start, soft landing.
    const auto ease = [](qreal x) { return 1 - (1 - x) * (1 - x); };

    const QRectF box(14, 14, 132, 132);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(c.primary, int(40 * ease(ring))));
    p.drawEllipse(box);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.primary, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this
    // starts at the top and runs clockwise. At ring = 0.5 the easing gives 0.75, a 270 degree
    // sweep.
    if (ring > 0)
        p.drawArc(box, 90 * 16, -int(360 * 16 * ease(ring)));
    if (tick > 0) {
        const QPolygonF check({QPointF(52, 82), QPointF(72, 102), QPointF(110, 62)});
        p.setPen(QPen(c.primary, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(partialPolyline(check, ease(tick)));
    }
}

// ------------------------------------------------------------------ failure

ErrorOutlineIcon::ErrorOutlineIcon(int size, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("uploadErrorIcon"));
    setFixedSize(size, size);
}

void ErrorOutlineIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor error = currentTheme().colorScheme.error;
    // A 72 pixel icon gets a scale of 3, so the 2-unit ring pen becomes 6 pixels wide.
    const qreal s = width() / 24.0; // drawn on the 24-unit grid of the icon set
    p.scale(s, s);
    p.setPen(QPen(error, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.setPen(Qt::NoPen);
    p.setBrush(error);
    p.drawRoundedRect(QRectF(11, 6.5, 2, 7), 1, 1);
    p.drawEllipse(QPointF(12, 16.5), 1.2, 1.2);
}

} // namespace ondrel
