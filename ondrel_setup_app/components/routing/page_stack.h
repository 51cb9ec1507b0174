#pragma once
// The frame's stack of pages, which keeps the keyboard focus with the page the user is in:
//
// - A control that is disabled or hidden while it has the focus, or goes away with it,
//   would hand it on along the Tab order, and from the last control of a page that leads
//   out of the page into the side menu, where the next Space acts on a menu entry. Here
//   the focus stays in the page, and the user sees where: once the page has done what it
//   does now (a section built anew puts its controls in place), the focus goes to the
//   Tab stop that stands in the control's place, or else to the next Tab stop of the page
//   after it (the one before it when it was the page's last), with the focus ring shown.
//   Tab goes on from there. Until then the focus rests on the nearest shown ancestor of
//   the control, where no key acts. The control takes the focus back when it is enabled
//   or shown again while the focus is still where it was put for it. A control that
//   takes over meanwhile (a new page's first field) simply takes it.
// - A busy button (button_spinner.h) that its work disables keeps the focus and its ring
//   while it works: Space and Return there do nothing, and Tab goes on from it. Once the
//   work has ended, a button that stays disabled hands the focus on as above.
// - A control that gives the focus up (clearFocus) and still takes it leaves it resting
//   on its nearest shown ancestor, once the event loop has run; Tab and Backtab go on
//   from where the control stands in the Tab order.
// - The control with the focus is in view, in every scroll area around it, whether a key
//   or the app put the focus there (FocusInView, focus_in_view.h).
// - Tab follows reading order on every page (tabStopsInReadingOrder in tab_order.h):
//   the page shown is put in that order each time the focus moves along the Tab order,
//   so controls that come later (found devices, a list filled by a download) take their
//   place among the others. Tab goes on from the page's last control into the frame, and
//   along the frame's stops (setFrameTabStops) round to the page's first control.
// - Tab and Backtab are mirror images (focusNextTabStop): Qt's own Tab would also stop at
//   a control that hands its focus to a child, wherever that control stands in the Tab
//   order, and so lead from a page's last control back into its middle.
// - The scroll areas of the pages keep what the user sees in place when their content
//   changes its height, and when the focus comes to rest (see ScrollAnchor).
// - A page that opens (pushed, or in place of others) puts the focus on the first Tab
//   stop of its content in reading order, with the focus ring, once it has laid itself
//   out, unless the focus is on a control the user sees: one of the frame's (a side menu
//   entry), or one the page took it to itself. Its content starts past a title bar that
//   leads back (Back and the actions beside it: a Return typed at once would close the
//   page), so Shift+Tab leads back to Back (past the bar's actions); a page that chooses
//   the control itself (FocusChoosingPage: the wizard, on the option chosen) gives it. A
//   page whose controls come later (a wizard's first step, a device's answer) gives the
//   first of them the focus when they come. A page shown again (going back) has the
//   control again that had the focus in it.
// - The app never leaves the focus on a part of the window that is no Tab stop: a question
//   or card that closes giving it back to the page or to a control that no longer takes
//   it, and a control that goes while its page stays (a form built anew after a save),
//   hand it on to a named control (the Tab stop in its place, the first of the part, or
//   the page's opening one). A click (a scroll area takes the keys for scrolling) is left
//   where it is.
//
//   auto *pages = new PageStack(frame);     // where a QStackedWidget would hold the pages
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QStackedWidget>

#include <functional>

namespace ondrel {

/// A page that chooses itself which control takes the focus when it opens (the wizard:
/// the option chosen on its step's page, or the first one).
class FocusChoosingPage {
public:
    virtual ~FocusChoosingPage() = default;
    /// The control, or null while the page has none to give it to yet (then the first
    /// control of its content that comes takes it).
    virtual QWidget *openingFocus() const = 0;
};

/// The Tab stop that takes the focus when `page` opens: the one the page chooses, else the
/// first of its content in reading order, past a title bar that leads back; null while it
/// has none.
QWidget *openingFocusOf(QWidget *page);

/// Puts the Tab stops of the page each page stack of `window` shows in reading order, after
/// the stops of the frame around the stack.
void orderTabStopsOfPages(QWidget *window);

/// The next Tab stop of `from`'s window (isTabStop in tab_stop.h; with `next` false, the
/// previous one) along the Tab order, the shown pages' stops in reading order, or null
/// when there is no other.
QWidget *nextTabStop(QWidget *from, bool next);

/// Moves the focus from `from` to the next Tab stop of its window (with `next` false, the
/// previous one) along the Tab order. Tab and Shift+Tab go the same way in opposite
/// directions: a control that hands its focus to a child is passed over in both, so it
/// never leads Tab back into the middle of a page. False when no other stop is found.
bool focusNextTabStop(QWidget *from, bool next);

class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget *parent = nullptr);
    ~PageStack() override;

    /// The Tab stops of the frame around the stack, in the order they read before the page
    /// shown (the side menu, the trail, a back bar): Tab goes along them and the page's
    /// stops as one round, from the page's last control on to the frame's first.
    void setFrameTabStops(std::function<QList<QWidget *>()> stops) { m_frameTabStops = std::move(stops); }
    QList<QWidget *> frameTabStops() const { return m_frameTabStops ? m_frameTabStops() : QList<QWidget *>(); }

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// Where a control stood: in the scrolling content around it (or the page), in that
    /// widget's coordinates.
    struct Place {
        QPointer<QWidget> in;
        QRect rect;
        /// The scroll area whose content `in` is: its content built anew stands in for it.
        QPointer<QScrollArea> area;
    };
    Place placeOf(const QWidget *control) const;
    QWidget *restingPlaceFor(const QWidget *control);
    /// Lets the focus rest on `place` for `control` (null: nothing to come back to), and
    /// settles it on a Tab stop once the event loop has run.
    void rest(QWidget *control, QWidget *place, const Place &stood);
    void settle();
    /// The Tab stop of the current page that takes the focus for the lost control.
    QWidget *standInFor(QWidget *control, bool &backwards) const;
    void forget();
    void onFocusChanged(QWidget *old, QWidget *now);
    void onPageShown();
    /// Puts the focus on the first Tab stop of the page that opened, when it is nowhere the
    /// user sees it; posted, once the event loop has run twice.
    void focusOpenedPage();
    void focusOpenedPageLater();
    /// Whether the focus is nowhere the user sees it: on no control, or resting on the
    /// frame, the stack or a part of a page that is no Tab stop.
    bool focusUnseen() const;
    bool goOnFrom(QWidget *from, bool next);
    /// Whether `widget` is a part of the window beside or in the pages that is no Tab stop
    /// (the frame, the stack, a page or a part of it; not the window itself).
    bool partWithoutStop(QWidget *widget) const;
    /// Gives the focus that the app put on `part` to a named control, once the event loop
    /// has run twice, when it is still there: the first Tab stop in the part, or the page's
    /// opening one.
    void focusPartLater(QWidget *part);

    QPointer<QWidget> m_lost;
    /// Where the focus is for the lost control: resting on an ancestor, or on the Tab stop
    /// that stands in for it.
    QPointer<QWidget> m_resting;
    bool m_standingIn = false;
    Place m_stood;
    bool m_moving = false;
    std::function<QList<QWidget *>()> m_frameTabStops;
    /// The page that opened and waits for its first Tab stop to take the focus.
    QPointer<QWidget> m_opened;
    /// Where the stacked layout put the focus as that page was shown.
    QPointer<QWidget> m_stackChoice;
    bool m_openingPosted = false;
};

} // namespace ondrel
