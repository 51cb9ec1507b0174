#include "ondrel_setup_app/components/radio_row.h"

#include "ondrel_core/theme/app_theme.h"

#include <QFocusEvent>
#include <QPainter>
#include <algorithm>

namespace ondrel {

RadioRow::RadioRow(const QString &title, const QString &description, const QString &icon, QWidget *parent)
    : QAbstractButton(parent), m_description(description), m_icon(icon)
{
    setText(title);
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(title);
    setAccessibleDescription(description);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RadioRow::setFramed(bool framed)
{
    if (m_framed == framed)
        return;
    m_framed = framed;
    updateGeometry();
    update();
}

QSize RadioRow::sizeHint() const
{
    const QFontMetrics fm(font());
    const int lines = m_description.isEmpty() ? 1 : 2;
    const int minimum = m_framed ? (m_description.isEmpty() ? 56 : 72) : (m_description.isEmpty() ? 52 : 64);
    return {320, std::max(minimum, lines * fm.height() + 24)};
}

QSize RadioRow::minimumSizeHint() const { return {160, sizeHint().height()}; }

void RadioRow::focusInEvent(QFocusEvent *event)
{
    m_focusRing = event->reason() != Qt::MouseFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RadioRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = currentTheme().colorScheme;
    const bool on = isChecked();
    if (m_framed) {
        QColor tint = c.primary;
        tint.setAlpha(30);
        const double width = on ? 2.0 : 1.0;
        const double inset = width / 2.0;
        p.setPen(QPen(on ? c.primary : c.outline, width));
        p.setBrush(on ? QBrush(tint) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
    }
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (underMouse() && isEnabled()) {
        p.setPen(Qt::NoPen);
        QColor wash = c.onSurface;
        wash.setAlphaF(0.05f);
        p.setBrush(wash);
        p.drawRoundedRect(box, 10, 10);
    }
    if (showsFocusRing()) // over a chosen frame (already primary) in the text colour
        paintFocusRing(p, QRectF(rect()), 12, m_framed && on ? c.onSurface : c.primary);
    const QPointF centre(28, height() / 2.0);
    p.setPen(QPen(on ? c.primary : c.onSurfaceVariant, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 9, 9);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        p.drawEllipse(centre, 5, 5);
    }
    int right = width() - 16;
    if (!m_icon.isEmpty()) {
        const QPixmap pix = materialPixmap(m_icon, on ? c.primary : c.onSurfaceVariant, 24, devicePixelRatioF());
        p.drawPixmap(right - 24, (height() - 24) / 2, pix);
        right -= 24 + 12;
    }
    const QRect textBox(52, 0, std::max(0, right - 52), height());
    QFont titleFont = font();
    titleFont.setBold(on);
    p.setPen(c.onSurface);
    p.setFont(titleFont);
    const QFontMetrics tm(titleFont);
    if (m_description.isEmpty()) {
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, tm.elidedText(text(), Qt::ElideRight, textBox.width()));
        return;
    }
    const int mid = height() / 2;
    p.drawText(QRect(textBox.left(), 0, textBox.width(), mid), Qt::AlignBottom | Qt::AlignLeft,
               tm.elidedText(text(), Qt::ElideRight, textBox.width()));
    QFont small = font();
    if (small.pixelSize() > 0)
        small.setPixelSize(std::max(1, qRound(small.pixelSize() * 0.9)));
    else
        small.setPointSizeF(small.pointSizeF() * 0.9);
    p.setFont(small);
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRect(textBox.left(), mid + 2, textBox.width(), mid - 2), Qt::AlignTop | Qt::AlignLeft,
               QFontMetrics(small).elidedText(m_description, Qt::ElideRight, textBox.width()));
}

} // namespace ondrel
