#pragma once
// Keeps what the user looks at in a vertical scroll area where it is when the content
// changes its height around it (a card that changes its state, a section that is built
// anew as data comes in): the focused control when it is in view, else the first widget
// in view, stays at the same height in the viewport. The scroll bar is set after the
// layout has settled and before the next paint, so nothing visibly jumps. At the very
// top nothing is anchored (what grows above the first line is shown), and the user's
// own scrolling (wheel, bar, Tab bringing a control into view) simply moves the place.
//
//   ScrollAnchor::attach(area);          // once; the frame's page stack does it for its pages
//   ScrollAnchor::holdAround(control);   // the scroll areas around it keep their place
//                                        // through the event now handled
//   ScrollAnchor::settleAround(control); // settle now (before scrolling to `control`)
#include <QList>
#include <QObject>
#include <QPointer>

class QScrollArea;
class QWidget;

namespace ondrel {

class ScrollAnchor : public QObject {
    Q_OBJECT
public:
    /// The anchor of `area`, made on the first call.
    static ScrollAnchor *attach(QScrollArea *area);
    /// Every attached scroll area around `widget` goes back to the place it showed before
    /// the event now handled, whatever scrolls it meanwhile (a focus that comes to rest on
    /// a page-sized ancestor would scroll that ancestor's middle into view).
    static void holdAround(QWidget *widget);
    /// The attached scroll areas around `widget` that are to settle after a change of
    /// their content settle now.
    static void settleAround(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ScrollAnchor(QScrollArea *area);
    void watchContent();
    void schedule();
    void settle();
    /// Remembers where the anchors stand now.
    void capture();
    /// Scrolls so that the first living anchor stands where it was captured.
    void restore();

    struct Mark {
        QPointer<QWidget> widget;
        int y = 0;
    };
    QScrollArea *m_area;
    QPointer<QWidget> m_content;
    QList<Mark> m_marks;
    int m_capturedValue = 0;
    bool m_queued = false;
    bool m_adjusting = false;
    bool m_rangeChanging = false;
    bool m_held = false;
};

} // namespace ondrel
