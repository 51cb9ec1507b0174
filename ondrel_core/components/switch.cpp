#include "ondrel_core/components/switch.h"

#include "ondrel_core/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace ondrel {

Switch::Switch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_anim.setDuration(150);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pos = v.toDouble();
        QWidget::update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        m_anim.stop();
        m_anim.setStartValue(m_pos);
        m_anim.setEndValue(on ? 1.0 : 0.0);
        m_anim.start();
    });
}

QSize Switch::sizeHint() const { return QSize(52, 32); }

void Switch::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    QAbstractButton::enterEvent(event);
}

void Switch::leaveEvent(QEvent *event)
{
    m_hover = false;
    QAbstractButton::leaveEvent(event);
}

void Switch::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = currentTheme().colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, 0, 52, 32).translated((width() - 52) / 2.0, (height() - 32) / 2.0)
                             .adjusted(1, 1, -1, -1);
    const bool on = isChecked();
    const double pos = m_anim.state() == QAbstractAnimation::Running ? m_pos : (on ? 1.0 : 0.0);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    QColor trackColor = on ? c.primary : c.surfaceContainerHighest;
    QColor handleColor = on ? c.onPrimary : c.outline;
    if (!isEnabled()) {
        trackColor = compositeOver(c.onSurface, on ? 0.12 : 0.06, c.surface);
        handleColor = compositeOver(c.onSurface, 0.38, c.surface);
    }
    p.fillPath(path, trackColor);
    if (!on)
        p.strokePath(path, QPen(isEnabled() ? c.outline : handleColor, 2));
    const double d = 16 + 8 * pos;
    const double cx = track.left() + 16 + pos * (track.width() - 32);
    const QPointF centre(cx, track.center().y());
    if (m_hover && isEnabled()) {
        QColor halo = on ? c.primary : c.onSurface;
        halo.setAlphaF(0.08f);
        p.setBrush(halo);
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre, 20, 20);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(handleColor);
    p.drawEllipse(centre, d / 2, d / 2);
    if (hasFocus()) {
        // Inside the track, as a filled button's ring lies inside its fill, and in the same
        // roles: on the primary track in the colour of what lies on it (the handle's, as a
        // filled button's ring takes its label's), a pixel in from the edge so that the
        // track's rim stays round it and the handle stands clear of it; on the unfilled
        // track in the primary colour, just inside its outline. Either stands out from the
        // track by far more than 3:1 in both schemes (a ring on the edge would stand out
        // from the outline or the page by less).
        const qreal inset = on && isEnabled() ? 1.0 : kFocusRingWidth;
        paintFocusRing(p, track.adjusted(inset, inset, -inset, -inset), track.height() / 2 - inset,
                       on && isEnabled() ? c.onPrimary : c.primary);
    }
}

} // namespace ondrel
