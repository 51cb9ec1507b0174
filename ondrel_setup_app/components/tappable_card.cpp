/*
 * Turns a frame into something that behaves like a button: mouse and key handlers both end in
 * tap(), which runs the stored action and logs what it throws. Hover state is kept in a dynamic
 * property for the style sheet.
 */
#include "ondrel_setup_app/components/tappable_card.h"

#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace ondrel {

TappableCard::TappableCard(QWidget *parent) : QFrame(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(this, QAccessible::Button);
    setProperty("tappable", true); // the sheet's focus ring
    markCard(this, true);
}

void TappableCard::tap()
{
    if (!m_onTap)
        return;
    // Qt does not support exceptions leaving an event handler, so a failing action ends here as a
    // log entry.
    try {
        m_onTap();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Card action failed: %1").arg(describeFailure(e)));
    } catch (...) {
        AppLogger::error(QStringLiteral("Card action failed"));
    }
}

void TappableCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // Releasing outside the card cancels the click.
    if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton)
        tap();
}

void TappableCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        tap();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TappableCard::enterEvent(QEnterEvent *event)
{
    setProperty("hovered", true);
    // Changing a dynamic property does not restyle a widget by itself, so the style is refreshed
    // after each change.
    repolish(this);
    QFrame::enterEvent(event);
}

void TappableCard::leaveEvent(QEvent *event)
{
    setProperty("hovered", false);
    repolish(this);
    QFrame::leaveEvent(event);
}

} // namespace ondrel
