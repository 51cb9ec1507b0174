#include "ondrel_setup_app/components/routing/menu_shell.h"

#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/side_menu.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ondrel {

MenuShell::MenuShell(Router &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("MenuShell"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sideMenu = new SideMenu(router, false, this);
    row->addWidget(m_sideMenu, 0, Qt::AlignTop);
    m_sideMenu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    row->setAlignment(m_sideMenu, Qt::Alignment());

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_crumbBar = new QWidget(this);
    auto *crumbLayout = new QVBoxLayout(m_crumbBar);
    crumbLayout->setContentsMargins(0, 0, 0, 0);
    m_breadcrumbs = new Breadcrumbs(router, m_crumbBar);
    crumbLayout->addWidget(m_breadcrumbs);
    column->addWidget(m_crumbBar);
    m_navigator = new QStackedWidget(this);
    m_navigator->setObjectName(QStringLiteral("ShellStack"));
    column->addWidget(m_navigator, 1);
    row->addLayout(column, 1);

    m_router.setNavigator(m_navigator);
    watchWindow();
    updateLayout();
}

void MenuShell::watchWindow()
{
    QWidget *w = window();
    if (w == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = w;
    if (m_window && m_window != this)
        m_window->installEventFilter(this);
}

void MenuShell::updateLayout()
{
    m_desktop = ResponsiveExt::desktop(this);
    m_sideMenu->setVisible(m_desktop);
    m_crumbBar->setVisible(m_desktop);
}

bool MenuShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        updateLayout();
    return QWidget::eventFilter(watched, event);
}

bool MenuShell::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        watchWindow();
        updateLayout();
    } else if (event->type() == QEvent::Resize && window() == this) {
        updateLayout();
    }
    return QWidget::event(event);
}

} // namespace ondrel
