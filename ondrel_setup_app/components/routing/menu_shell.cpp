#include "ondrel_setup_app/components/routing/menu_shell.h"

#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/page_stack.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/components/tab_stop/tab_order.h"
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ondrel {

namespace {

const QString kBackIcon = QStringLiteral("arrow_back");

/// The mouse's back button goes back anywhere in the shell's window, unless a popup
/// or a modal dialog is open.
class MouseBackButton : public QObject {
public:
    MouseBackButton(MenuShell *shell, Router &router) : QObject(shell), m_shell(shell), m_router(router) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return false;
        if (static_cast<QMouseEvent *>(event)->button() != Qt::BackButton)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != m_shell->window() || QApplication::activePopupWidget() ||
            QApplication::activeModalWidget())
            return false;
        if (type == QEvent::MouseButtonRelease)
            m_router.back();
        return true;
    }

private:
    MenuShell *m_shell;
    Router &m_router;
};

/// The Tab stops of the shown parts of `frame`, part after part, each in reading order.
QList<QWidget *> tabStopsOfParts(const QWidget *frame, std::initializer_list<QWidget *> parts)
{
    QList<QWidget *> stops;
    for (QWidget *part : parts) {
        if (part && part->isVisibleTo(frame))
            stops += tabStopsInReadingOrder(part);
    }
    return stops;
}

} // namespace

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
    m_column = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_crumbBar = new QWidget(this);
    auto *crumbLayout = new QVBoxLayout(m_crumbBar);
    crumbLayout->setContentsMargins(0, 0, 0, 0);
    m_breadcrumbs = new Breadcrumbs(router, m_crumbBar);
    crumbLayout->addWidget(m_breadcrumbs);
    column->addWidget(m_crumbBar);
    m_backBar = new QFrame(this);
    m_backBar->setObjectName(QStringLiteral("ShellBackBar"));
    auto *backRow = new QHBoxLayout(m_backBar);
    backRow->setContentsMargins(8, 4, 8, 4);
    m_backButton = new QToolButton(m_backBar);
    m_backButton->setObjectName(QStringLiteral("shellBackButton"));
    m_backButton->setAutoRaise(true);
    m_backButton->setIcon(materialIcon(kBackIcon, currentTheme().colorScheme.onSurface));
    m_backButton->setIconSize(QSize(24, 24));
    m_backButton->setCursor(Qt::PointingHandCursor);
    m_backButton->setAccessibleName(texts().stepper.back());
    m_backButton->setToolTip(texts().stepper.back());
    connect(m_backButton, &QToolButton::clicked, this, [this] { m_router.back(); });
    backRow->addWidget(m_backButton);
    backRow->addStretch(1);
    m_backBar->hide();
    column->addWidget(m_backBar);
    // The stack keeps the keyboard focus in the page (never in the side menu) when the
    // focused control is disabled or hidden.
    auto *pages = new PageStack(this);
    // The frame reads in two columns: the side menu, then the trail, the back bar and the
    // page.
    pages->setFrameTabStops([this] { return tabStopsOfParts(this, {m_sideMenu, m_crumbBar, m_backBar}); });
    m_navigator = pages;
    column->addWidget(m_navigator, 1);
    row->addLayout(column, 1);

    for (const QKeySequence &keys : {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Back)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { m_router.back(); });
    }
    qApp->installEventFilter(new MouseBackButton(this, m_router));

    // The crumb that had the focus went with the trail it stood in (the trail holds the
    // focus for it): once the page shown has laid itself out, the focus goes on to the next
    // Tab stop after the trail, with its ring, unless something took it meanwhile.
    const auto handOnFromTrail = [this] {
        if (!m_breadcrumbs->hasFocus())
            return;
        // Round from the trail: the back bar, the page, the side menu, the trail.
        const QList<QWidget *> round =
            tabStopsOfParts(this, {m_backBar, m_navigator->currentWidget(), m_sideMenu, m_crumbBar});
        for (QWidget *w : round) {
            if (isTabStop(w)) {
                w->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    };
    connect(&m_router, &Router::locationChanged, this, [this, handOnFromTrail] {
        offerBack();
        if (m_breadcrumbs->hasFocus())
            QTimer::singleShot(0, this, [this, handOnFromTrail] { QTimer::singleShot(0, this, handOnFromTrail); });
    });
    m_router.setNavigator(m_navigator);
    watchWindow();
    updateLayout();
}

void MenuShell::offerBack()
{
    QWidget *page = m_router.currentPage();
    const bool pushed = m_router.canPop();
    AppBar *bar = page ? page->findChild<AppBar *>() : nullptr;
    if (pushed && bar && bar->leadingIcon() != kBackIcon) {
        // A pushed page without its own way back (a drawer button makes no sense there).
        bar->setLeading(kBackIcon, [router = &m_router] { router->back(); });
    }
    if (bar && bar->leadingIcon() == kBackIcon && bar->leading()) {
        bar->leading()->setAccessibleName(texts().stepper.back());
        bar->leading()->setToolTip(texts().stepper.back());
    }
    m_backBar->setVisible(pushed && page && !bar);
}

QToolButton *MenuShell::backControl() const
{
    if (!m_router.canPop())
        return nullptr;
    if (m_backBar->isVisibleTo(this))
        return m_backButton;
    QWidget *page = m_router.currentPage();
    AppBar *bar = page ? page->findChild<AppBar *>() : nullptr;
    return bar && bar->leadingIcon() == kBackIcon ? bar->leading() : nullptr;
}

QSize MenuShell::minimumSizeHint() const
{
    // The window's minimum width, to which the window manager holds the window, is the
    // narrow layout's whichever layout is shown: a wide window asked to narrow takes the
    // width asked at once and shows the narrow layout there. Counted, the side menu (and
    // the trail) would hold it at their width plus the page's, above the width asked, and
    // Qt would set it back there. From the breakpoint up, the page has room for its
    // minimum beside the menu.
    int width = 0;
    for (int i = 0; i < m_column->count(); ++i) {
        QLayoutItem *item = m_column->itemAt(i);
        if (item->widget() != m_crumbBar)
            width = std::max(width, item->minimumSize().width());
    }
    QSize size = QWidget::minimumSizeHint();
    size.setWidth(width);
    return size;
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

bool MenuShell::focusNextPrevChild(bool next)
{
    QWidget *focus = window()->focusWidget();
    if (focus && isAncestorOf(focus) && focusNextTabStop(focus, next))
        return true;
    return QWidget::focusNextPrevChild(next);
}

} // namespace ondrel
