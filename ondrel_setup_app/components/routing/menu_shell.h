#pragma once
// The frame around every page: on windows 700 px wide or more the side menu on the
// left and the breadcrumb trail above the page; on narrower windows the page alone.
//
//   auto *shell = new MenuShell(router);   // attaches itself as the navigator
//
// Every page above the first has a way back, at every width: the leading button of the
// page's app bar (added when the page has none), or a back bar above a page without app
// bar. Alt+Left, the keyboard's Back key and the mouse's back button go back as well,
// unless a card holds the window (WindowOverlay): then they only close the card.
#include "ondrel_setup_app/components/routing/router.h"

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace ondrel {

class Breadcrumbs;
class SideMenu;

class MenuShell : public QWidget {
    Q_OBJECT
public:
    explicit MenuShell(Router &router, QWidget *parent = nullptr);

    SideMenu *sideMenu() const { return m_sideMenu; }
    Breadcrumbs *breadcrumbs() const { return m_breadcrumbs; }
    QStackedWidget *navigator() const { return m_navigator; }
    /// True while the menu and trail are shown (window at least 700 px wide).
    bool isDesktopLayout() const { return m_desktop; }
    /// The back control of the current page; nullptr on the first page.
    QToolButton *backControl() const;

    /// As wide as the narrow windows' frame needs (the page and its back bar), also while
    /// the side menu and the trail are shown: see menu_shell.cpp.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    /// Tab and Backtab from the side menu and the trail go the same way as in the pages
    /// (focusNextTabStop in page_stack.h).
    bool focusNextPrevChild(bool next) override;

private:
    void updateLayout();
    void watchWindow();
    void offerBack();

    Router &m_router;
    SideMenu *m_sideMenu;
    Breadcrumbs *m_breadcrumbs;
    QWidget *m_crumbBar;
    QVBoxLayout *m_column;
    QStackedWidget *m_navigator;
    QWidget *m_backBar;
    QToolButton *m_backButton;
    QPointer<QWidget> m_window;
    bool m_desktop = true;
};

} // namespace ondrel
