#include "ondrel_setup_app/components/radio_row.h"

#include "ondrel_core/theme/accessible_widgets.h"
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
    // One of the choices of its page, of which one holds.
    setAccessibleRole(this, QAccessible::RadioButton);
    // Its height is the one its text needs at its width (heightForWidth), as a word-wrapped
    // label's: a fixed height would hold every layout around it to the height of sizeHint's
    // narrower width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void RadioRow::setFramed(bool framed)
{
    if (m_framed == framed)
        return;
    m_framed = framed;
    updateGeometry();
    update();
}

namespace {

/// The text column starts beside the radio mark and ends before the padding and the icon.
constexpr int kTextLeft = 52;
constexpr int kTextRight = 16;
constexpr int kIconRoom = 24 + 12;
/// Space above and below the text, and between title and description.
constexpr int kPadding = 12;
constexpr int kGap = 2;
constexpr int kWrap = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

QFont RadioRow::titleFont() const
{
    QFont f = font();
    f.setBold(isChecked());
    return f;
}

QFont RadioRow::descriptionFont() const
{
    QFont small = font();
    if (small.pixelSize() > 0)
        small.setPixelSize(std::max(1, qRound(small.pixelSize() * 0.9)));
    else
        small.setPointSizeF(small.pointSizeF() * 0.9);
    return small;
}

RadioRow::TextLayout RadioRow::textLayout(int width) const
{
    const int right = width - kTextRight - (m_icon.isEmpty() ? 0 : kIconRoom);
    const int textWidth = std::max(1, right - kTextLeft);
    const QRect room(kTextLeft, 0, textWidth, QWIDGETSIZE_MAX);
    TextLayout out;
    out.title = QFontMetrics(titleFont()).boundingRect(room, kWrap, text());
    int textHeight = out.title.height();
    if (!m_description.isEmpty()) {
        out.description = QFontMetrics(descriptionFont()).boundingRect(room, kWrap, m_description);
        textHeight += kGap + out.description.height();
    }
    // A row of one line each keeps the height of a list row; further lines add theirs.
    const int minimum = m_framed ? (m_description.isEmpty() ? 56 : 72) : (m_description.isEmpty() ? 52 : 64);
    out.height = std::max(minimum, textHeight + 2 * kPadding);
    // The text as one block in the middle of the row, each part across the whole column.
    const int top = (out.height - textHeight) / 2;
    out.title = QRect(kTextLeft, top, textWidth, out.title.height());
    if (!m_description.isEmpty())
        out.description = QRect(kTextLeft, out.title.bottom() + 1 + kGap, textWidth, out.description.height());
    return out;
}

int RadioRow::heightForWidth(int width) const { return textLayout(width).height; }

QSize RadioRow::sizeHint() const { return {320, heightForWidth(320)}; }

QSize RadioRow::minimumSizeHint() const
{
    // As a word-wrapped label's: the height of unwrapped lines, never that of the width the
    // row has now. Layouts keep a widget's hints until it changes them, and a row's width
    // changes after its layout has read them (a row is made 100 px wide, a window narrows
    // or widens): the page held the room an old, narrower width needed and scrolled on past
    // its last control into it. The height the text needs at a width is heightForWidth's.
    return {160, heightForWidth(QWIDGETSIZE_MAX)};
}

void RadioRow::checkStateSet()
{
    QAbstractButton::checkStateSet();
    updateGeometry();
}

void RadioRow::focusInEvent(QFocusEvent *event)
{
    m_focusRing = event->reason() != Qt::MouseFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RadioRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme &theme = currentTheme();
    const ColorScheme &c = theme.colorScheme;
    const bool on = isChecked();
    if (m_framed) {
        // Chosen: filled, with a thin edge; the focus ring is a thicker primary line on top.
        p.setPen(QPen(on ? theme.selectedBorder : c.outline, 1.0));
        p.setBrush(on ? QBrush(theme.selectedFill) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (underMouse() && isEnabled()) {
        p.setPen(Qt::NoPen);
        QColor wash = c.onSurface;
        wash.setAlphaF(0.05f);
        p.setBrush(wash);
        p.drawRoundedRect(box, 10, 10);
    }
    if (showsFocusRing())
        paintFocusRing(p, QRectF(rect()), 12);
    const QPointF centre(28, height() / 2.0);
    p.setPen(QPen(on ? c.primary : c.onSurfaceVariant, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 9, 9);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        p.drawEllipse(centre, 5, 5);
    }
    if (!m_icon.isEmpty()) {
        const QPixmap pix = materialPixmap(m_icon, on ? c.primary : c.onSurfaceVariant, 24, devicePixelRatioF());
        p.drawPixmap(width() - kTextRight - 24, (height() - 24) / 2, pix);
    }
    const TextLayout layout = textLayout(width());
    // Drawn from the row's middle, so a row held taller than it needs keeps its text centred.
    const int shift = (height() - layout.height) / 2;
    p.setPen(c.onSurface);
    p.setFont(titleFont());
    p.drawText(layout.title.translated(0, shift), kWrap, text());
    if (m_description.isEmpty())
        return;
    p.setFont(descriptionFont());
    p.setPen(c.onSurfaceVariant);
    p.drawText(layout.description.translated(0, shift), kWrap, m_description);
}

} // namespace ondrel
