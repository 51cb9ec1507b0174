/*
 * Builds a clickable row from an ActionTileSpec and makes it act as a button for mouse, keyboard
 * and assistive tools. Mouse release and key press both end in tap(), the one place where the
 * action runs and its exceptions stop.
 */
#include "ondrel_core/components/action_tile.h"

#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ondrel {

ActionTile::ActionTile(ActionTileSpec spec, QWidget *parent) : QFrame(parent), m_spec(std::move(spec))
{
    setObjectName(QStringLiteral("ActionTile"));
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(m_spec.title);
    setAccessibleDescription(m_spec.subtitle);
    setAccessibleRole(this, QAccessible::Button);
    // The icon and chevron pixmaps are drawn in these colours once, during construction.
    const ColorScheme &c = m_spec.colorScheme ? *m_spec.colorScheme : currentTheme().colorScheme;

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(16);
    auto *icon = new QLabel(this);
    icon->setPixmap(materialPixmap(m_spec.icon, c.primary, 28, devicePixelRatioF()));
    icon->setFixedSize(28, 28);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(m_spec.title, this);
    m_title->setObjectName(QStringLiteral("ActionTileTitle"));
    m_title->setWordWrap(true);
    m_subtitle = new QLabel(m_spec.subtitle, this);
    m_subtitle->setObjectName(QStringLiteral("ActionTileSubtitle"));
    m_subtitle->setWordWrap(true);
    setMuted(m_subtitle);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // The stretch of 1 gives the texts the spare width, which keeps the chevron at the end.
    row->addLayout(texts, 1);

    auto *chevron = new QLabel(this);
    chevron->setPixmap(materialPixmap(QStringLiteral("chevron_right"), c.onSurfaceVariant, 24, devicePixelRatioF()));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

// An empty action is ignored. Exceptions are caught here because they must not pass through Qt's
// event delivery; the second handler takes those not derived from std::exception.
void ActionTile::tap()
{
    if (!m_spec.onTap)
        return;
    try {
        m_spec.onTap();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Action \"%1\" failed: %2").arg(m_spec.title, describeFailure(e)));
    } catch (...) {
        AppLogger::error(QStringLiteral("Action \"%1\" failed").arg(m_spec.title));
    }
}

void ActionTile::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position is checked: dragging off the tile before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
}

void ActionTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        tap();
        // Returning without the base call leaves the event accepted, so a parent does not act on
        // the same key; other keys go to the base class, which lets them pass on.
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace ondrel
