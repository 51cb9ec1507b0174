/*
 * Draws an arc whose angle is computed from a running clock at each repaint, while the timer,
 * running from show to hide, merely asks for repaints, so late ticks never slow the turning.
 */
#include "ondrel_core/components/spinner.h"

#include "ondrel_core/theme/app_theme.h"

#include <QPainter>

namespace ondrel {

Spinner::Spinner(int size, QWidget *parent, qreal strokeWidth) : QWidget(parent), m_stroke(strokeWidth)
{
    setObjectName(QStringLiteral("Spinner"));
    setFixedSize(size, size);
    m_clock.start();
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    // color() looks at the role first, so a role left set would hide this colour.
    m_role.reset();
    update();
}

void Spinner::setColorRole(QPalette::ColorRole role)
{
    m_role = role;
    m_color.reset();
    update();
}

QColor Spinner::color() const
{
    if (m_role)
        return palette().color(*m_role);
    return m_color.value_or(currentTheme().colorScheme.primary);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color(), m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal inset = std::max<qreal>(1.5, m_stroke);
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts angles in sixteenths of a degree, negative being clockwise: 250 ms into a turn
    // gives -90 degrees, passed as -1440.
    const int start = int(-(m_clock.elapsed() % 1000) * 360 / 1000) * 16;
    p.drawArc(r, start, 270 * 16);
}

} // namespace ondrel
