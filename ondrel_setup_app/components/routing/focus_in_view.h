#pragma once
// Keeps the control with the keyboard focus in view, in every scroll area that holds it
// (nested ones too): whenever a control takes the focus, from a key or from the app (a
// change of layout, a rescan, a placeholder, a page or question opening or closing),
// each area around it scrolls as little as it takes to show the control whole, with a
// margin where there is room, from the innermost area out. This happens once the layouts
// have settled (the control may have just been shown, or be about to move), at the latest
// when the window draws its next frame; Tab and Shift+Tab scroll at once as well. A control larger than an area
// shows as much of itself as fits, and an area it already fills does not move.
//
// Until the focus moves on, the control stays in view when it moves (its row fills up
// before it) or an area around it shrinks, as long as the user leaves the areas where
// they are: the user's own scrolling (wheel, keys, the bar, a drag) lets the control go
// out of view. A click gives the focus where the user points and scrolls nothing, and a
// focus that rests on a part of a page (no Tab stop: the page stack puts it there for a
// control that went) leaves the page where it is.
//
//   new FocusInView(pageStack);          // the focus in `pageStack`'s window (the frame's
//                                        // page stack makes one)
//   const ScrollPlace place = ScrollPlace::around(tile);
//   ...                                  // the tile goes and comes back
//   tile->setFocus(Qt::OtherFocusReason);
//   FocusInView::preferPlace(tile, place);   // the areas go back where they stood
#include <QList>
#include <QObject>
#include <QPointer>

#include <utility>

class QAbstractSlider;
class QWidget;

namespace ondrel {

/// Scrolls every scroll area around `control` as little as it takes to show it whole (as
/// much of it as fits), with a margin of up to `margin` pixels where there is room.
void showWhole(QWidget *control, int margin = 50);

/// Handles the layout requests posted so far and those they post in turn: the widgets
/// stand where they will be painted.
void settleLayouts();

/// Where the scroll areas around a control stand.
class ScrollPlace {
public:
    static ScrollPlace around(const QWidget *control);
    bool isEmpty() const { return m_bars.isEmpty(); }
    /// Puts the areas around `control` back where they stood, when `control` lies whole in
    /// their view there (else they stay where they are). False when they stay; `reached`
    /// tells whether every area got to its place (one may not have the room yet).
    bool restoreFor(const QWidget *control, bool *reached = nullptr) const;

private:
    QList<std::pair<QPointer<QAbstractSlider>, int>> m_bars;
};

class FocusInView : public QObject {
    Q_OBJECT
public:
    /// Keeps the focus in view in `within`'s window (the window it stands in when the focus
    /// moves).
    explicit FocusInView(QWidget *within);
    ~FocusInView() override;

    /// `control`, which has just taken the focus, is kept in view by putting the scroll
    /// areas around it where they stood at `place` whenever it lies whole in view there,
    /// until they have got there, the focus moves on or the user scrolls.
    static void preferPlace(QWidget *control, const ScrollPlace &place);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWidget *control, bool follow);
    void watchScrolling(QWidget *control);
    void schedule();
    void bringIntoView();
    void userScrolled()
    {
        m_following = false;
        m_place = {};
    }

    QWidget *m_within;
    QPointer<QWidget> m_control;
    ScrollPlace m_place;
    bool m_following = false;
    bool m_queued = false;
    bool m_adjusting = false;
    QList<QPointer<QAbstractSlider>> m_bars;
};

} // namespace ondrel
