/*
 * Builds the small pieces of an information page: label and value rows, a note with an icon, and
 * thin lines with or without a label between them. Whether a row's spec has an onTap action shapes
 * the whole row: with one, the constructor makes it a focusable link, and mouse releases caught by
 * eventFilter and keys from keyPressEvent both end in tap; without one, its value is plain text to
 * select. makeDivider supplies the lines for rows and separators alike.
 */
#include "ondrel_core/components/info_widgets.h"

#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ondrel {

QFrame *makeDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    // No colour is set here: the property gives a style sheet something to match, and the styled
    // background attribute lets its background be painted.
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->setAttribute(Qt::WA_StyledBackground, true);
    return line;
}

// The spec is moved into m_spec before the body runs, so everything below must read m_spec and not
// the emptied parameter.
InfoRow::InfoRow(InfoRowSpec spec, QWidget *parent) : QWidget(parent), m_spec(std::move(spec))
{
    const ColorScheme cs = m_spec.colorScheme.value_or(currentTheme().colorScheme);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *row = new QHBoxLayout;
    // Room round the content for the focus ring of a row that is a link (every row keeps
    // it, so that the rows' columns line up).
    row->setContentsMargins(8, 10, 8, 10);
    row->setSpacing(16);
    auto *label = new QLabel(m_spec.label, this);
    label->setObjectName(QStringLiteral("InfoRowLabel"));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cs.onSurfaceVariant.name()));
    row->addWidget(label, 0, Qt::AlignTop);

    m_valueArea = new QWidget(this);
    auto *valueColumn = new QVBoxLayout(m_valueArea);
    valueColumn->setContentsMargins(0, 0, 0, 0);
    valueColumn->setSpacing(2);
    auto *valueRow = new QHBoxLayout;
    valueRow->setContentsMargins(0, 0, 0, 0);
    valueRow->setSpacing(6);
    // The stretch takes the spare width, which keeps a short value and its icon at the right edge.
    valueRow->addStretch(1);
    m_value = new QLabel(m_spec.value, m_valueArea);
    m_value->setObjectName(QStringLiteral("InfoRowValue"));
    m_value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_value->setWordWrap(true);
    // An invalid colour stands for "none given": a link then falls back to the primary colour,
    // while a plain row gets no colour rule and keeps the inherited one.
    QColor valueColor = m_spec.valueColor.value_or(QColor());
    if (m_spec.onTap) {
        if (!valueColor.isValid())
            valueColor = cs.primary;
        // A link: reached by Tab, run by Enter or Space, and read as one.
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(m_spec.label);
        setAccessibleRole(this, QAccessible::Link);
        setAccessibleDescription(m_spec.hint.isEmpty() ? m_spec.value : m_spec.value + QLatin1Char('\n') + m_spec.hint);
        m_valueArea->setCursor(Qt::PointingHandCursor);
        // A click reaches the child under the pointer first, so the area, the value and the icon
        // each carry the filter. The first to see the release consumes it, so one click runs the
        // action once.
        m_valueArea->installEventFilter(this);
        m_value->installEventFilter(this);
    } else {
        // Only a row without an action offers selection, so that dragging over text does not
        // compete with the click of a link.
        m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    m_value->setStyleSheet(QStringLiteral("font-weight: 600;%1")
                               .arg(valueColor.isValid()
                                        ? QStringLiteral(" color: %1;").arg(valueColor.name())
                                        : QString()));
    valueRow->addWidget(m_value, 0);
    // The icon belongs to links only; a trailingIcon in a spec without an action is ignored.
    // valueColor already holds the link's colour here, so icon and text match.
    if (m_spec.onTap && !m_spec.trailingIcon.isEmpty()) {
        auto *icon = new QLabel(m_valueArea);
        icon->setObjectName(QStringLiteral("InfoRowIcon"));
        icon->setPixmap(materialPixmap(m_spec.trailingIcon, valueColor, 18, devicePixelRatioF()));
        icon->installEventFilter(this);
        valueRow->addWidget(icon, 0, Qt::AlignVCenter);
    }
    valueColumn->addLayout(valueRow);
    if (!m_spec.hint.isEmpty()) {
        m_hint = new QLabel(m_spec.hint, m_valueArea);
        m_hint->setObjectName(QStringLiteral("InfoRowHint"));
        m_hint->setAlignment(Qt::AlignRight);
        m_hint->setWordWrap(true);
        m_hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cs.onSurfaceVariant.name()));
        valueColumn->addWidget(m_hint);
    }
    row->addWidget(m_valueArea, 1);
    outer->addLayout(row);
    if (m_spec.divider) {
        // Kept in a member because paintEvent leaves the divider's height out of the focus ring.
        m_divider = makeDivider(this);
        outer->addWidget(m_divider);
    }
}

void InfoRow::tap()
{
    if (!m_spec.onTap)
        return;
    // The action runs inside a Qt event handler, and Qt does not support exceptions passing
    // through its event loop. A failure is therefore logged under the row's label and ends here.
    try {
        m_spec.onTap();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Action of \"%1\" failed: %2").arg(m_spec.label, describeFailure(e)));
    } catch (...) {
        AppLogger::error(QStringLiteral("Action of \"%1\" failed").arg(m_spec.label));
    }
}

// Acts on the release of the left button only. Returning true stops the event there; everything
// else goes on to the widget it was meant for.
bool InfoRow::eventFilter(QObject *watched, QEvent *event)
{
    if (m_spec.onTap && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton) {
            tap();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InfoRow::keyPressEvent(QKeyEvent *event)
{
    // Auto-repeat is left out so that holding the key down runs the action once. Other keys, and
    // all keys of a row without an action, go to the base class.
    if (m_spec.onTap && !event->isAutoRepeat() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void InfoRow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!hasFocus())
        return;
    // The ring goes round the row, in the room the row leaves round its content.
    const int dividerSpace = m_divider ? m_divider->height() : 0;
    QPainter painter(this);
    paintFocusRing(painter, QRectF(rect().adjusted(0, 0, 0, -dividerSpace)), 8);
}

// The text takes all the width beside the icon and wraps within it; the icon is aligned to the top
// so that it stays by the first line of a longer text.
InfoBanner::InfoBanner(const QString &text, QWidget *parent) : QWidget(parent)
{
    const ColorScheme &cs = currentTheme().colorScheme;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(materialPixmap(QStringLiteral("info_outlined"), cs.onSurfaceVariant, 18,
                                   devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    m_text = new QLabel(text, this);
    m_text->setWordWrap(true);
    setTextRole(m_text, TextRole::BodySmall);
    setMuted(m_text);
    row->addWidget(m_text, 1);
}

// Both lines have the same stretch and the label has none, so the label takes its own width and
// stays in the middle while the lines share the rest.
LabelledSeparator::LabelledSeparator(const QString &label, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    row->addWidget(makeDivider(this), 1, Qt::AlignVCenter);
    m_label = new QLabel(label, this);
    setTextRole(m_label, TextRole::BodySmall);
    setMuted(m_label);
    row->addWidget(m_label, 0);
    row->addWidget(makeDivider(this), 1, Qt::AlignVCenter);
}

} // namespace ondrel
