#pragma once
// The frame's stack of pages, which keeps the keyboard focus with the page the user is in:
//
// - A control that is disabled or hidden while it has the focus would hand it on along
//   the Tab order, and from the last control of a page that leads out of the page into
//   the side menu, where the next Space acts on a menu entry. Here the focus comes to
//   rest on the page instead, on the nearest shown ancestor of that control. From there
//   Tab and Backtab go on from where the control stands in the Tab order, and the control
//   takes the focus back when it is enabled or shown again while the focus still rests
//   there. A control that takes over meanwhile (a new page's first field) simply takes it.
// - A control that gives the focus up (clearFocus) or goes away with it leaves it resting
//   on its nearest shown ancestor as well, once the event loop has run.
// - A control that Tab or Backtab reaches inside a scroll area is scrolled into view,
//   also when the Tab came from outside that area (a title bar above it).
// - Tab and Backtab are mirror images (focusNextTabStop): Qt's own Tab would also stop at
//   a control that hands its focus to a child, wherever that control stands in the Tab
//   order, and so lead from a page's last control back into its middle.
// - The scroll areas of the pages keep what the user sees in place when their content
//   changes its height, and when the focus comes to rest (see ScrollAnchor).
//
//   auto *pages = new PageStack(frame);     // where a QStackedWidget would hold the pages
#include <QPointer>
#include <QStackedWidget>

namespace ondrel {

/// Moves the focus from `from` to the next Tab stop of its window (isTabStop in
/// tab_stop.h; with `next` false, the previous one) along the Tab order. Tab and Shift+Tab
/// go the same way in opposite directions: a control that hands its focus to a child is
/// passed over in both, so it never leads Tab back into the middle of a page. False when
/// no other stop is found.
bool focusNextTabStop(QWidget *from, bool next);

class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget *parent = nullptr);
    ~PageStack() override;

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *restingPlaceFor(const QWidget *control);
    /// Lets the focus rest on `place` for `control` (null: nothing to come back to).
    void rest(QWidget *control, QWidget *place);
    void forget();
    void onFocusChanged(QWidget *old, QWidget *now);
    bool goOnFrom(QWidget *from, bool next);
    void bringIntoView(QWidget *control);

    QPointer<QWidget> m_lost;
    QPointer<QWidget> m_resting;
    bool m_moving = false;
};

} // namespace ondrel
