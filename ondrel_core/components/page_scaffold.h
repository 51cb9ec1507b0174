#pragma once
// A page with an app bar (brand blue, white title) above a body.
//
//   auto *page = new PageScaffold(title, body);
//   page->appBar()->addAction("more_vert", [] {});
//   page->appBar()->setLeading("menu", [this] { openDrawer(); });   // or "arrow_back"
#include <QFrame>
#include <QWidget>
#include <functional>

class QLabel;
class QHBoxLayout;
class QToolButton;

namespace ondrel {

class AppBar : public QFrame {
    Q_OBJECT
public:
    explicit AppBar(const QString &title, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const;
    /// A button at the start (e.g. "menu" to open a drawer, "arrow_back"); replaces any earlier one.
    QToolButton *setLeading(const QString &icon, std::function<void()> action);
    QToolButton *leading() const { return m_leading; }
    /// The icon name of the leading button (empty without one).
    QString leadingIcon() const { return m_leadingIcon; }
    QToolButton *addAction(const QString &icon, std::function<void()> action, const QString &toolTip = {});
    /// A leading button hidden at some widths (the drawer button of wide windows) keeps its
    /// room in it: the bar asks for the same width whichever layout shows it.
    QSize minimumSizeHint() const override;

private:
    QHBoxLayout *m_row;
    QLabel *m_title;
    QToolButton *m_leading = nullptr;
    QString m_leadingIcon;
};

class PageScaffold : public QWidget {
    Q_OBJECT
public:
    PageScaffold(const QString &title, QWidget *body, QWidget *parent = nullptr);
    AppBar *appBar() const { return m_appBar; }
    QWidget *body() const { return m_body; }

private:
    AppBar *m_appBar;
    QWidget *m_body;
};

} // namespace ondrel
