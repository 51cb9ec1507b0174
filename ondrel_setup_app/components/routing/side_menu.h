#pragma once
// The side menu: brand header, General and Settings sections, Quick-Links at the bottom
// with the version line (a long press on it opens the hidden log screen).
//
// On wide windows the shell shows it beside the page; on narrow windows the home and
// settings screens open it as a drawer from their app bar's drawer button:
//
//   addDrawerButton(page->appBar(), page, router);
//
// The open drawer holds the window as the in-window questions do (WindowOverlay): the
// focus is on its current entry, Tab and Shift+Tab go round its entries, and Escape, a
// click beside it or going back close it and give the focus back to the drawer button.
// Its entries, and the side menu's, mark the page shown.
#include "ondrel_setup_app/components/routing/router.h"

#include <QFrame>
#include <QIcon>
#include <QTimer>
#include <QVariantAnimation>
#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ondrel {

class AppBar;

class DrawerListTile : public QFrame {
    Q_OBJECT
public:
    DrawerListTile(const QString &label, const QString &icon, std::function<void()> action, bool selected,
                   QWidget *parent = nullptr);
    QString label() const { return m_labelText; }
    bool isSelected() const { return m_selected; }
    /// Changes the selection; the background moves to its new colour over 200 ms.
    void setSelected(bool selected);
    void trigger();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void applyColours();

    QString m_labelText;
    QString m_iconName;
    std::function<void()> m_action;
    bool m_selected;
    bool m_hover = false;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QColor m_background;
    QVariantAnimation m_fade;
};

class DrawerSection : public QWidget {
    Q_OBJECT
public:
    DrawerSection(const QString &title, const QList<DrawerListTile *> &entries, QWidget *parent = nullptr);
    QString title() const { return m_title; }

private:
    QString m_title;
};

class SideMenu : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 304;

    /// `inDrawer`: shown as the narrow-window drawer (taps close it first).
    explicit SideMenu(Router &router, bool inDrawer = false, QWidget *parent = nullptr);

    QList<DrawerListTile *> tiles() const;
    DrawerListTile *tile(const QString &label) const;
    /// The entry of the page shown (null when the page shown has none).
    DrawerListTile *currentTile() const;
    QString versionText() const;
    QLabel *versionLabel() const { return m_version; }
    /// What a long press on the version line does.
    void longPressVersion();

signals:
    /// The drawer should close (only emitted when shown as a drawer).
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void updateSelection();
    /// Whether the entry of that kind ("home", "settings", "site") and label leads to the
    /// page shown.
    bool leadsToShownPage(const QString &entry, const QString &label) const;
    bool isMobile() const;
    std::function<void()> wrap(std::function<void()> action);

    Router &m_router;
    bool m_inDrawer;
    QWidget *m_content = nullptr;
    QLabel *m_version = nullptr;
    QTimer m_longPress;
    bool m_lastMobile = false;
};

/// Opens the side menu as a drawer over the window of `context`; the focus goes back to
/// `opener` when it closes (by default the focused control of the window).
void openSideMenuDrawer(QWidget *context, Router &router, QWidget *opener = nullptr);

/// Gives `bar` of `page` the drawer button, which opens the side menu as a drawer.
QToolButton *addDrawerButton(AppBar *bar, QWidget *page, Router &router);

} // namespace ondrel
