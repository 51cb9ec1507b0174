#pragma once
// A card over the whole window of a page that holds the window while it is open: the
// window behind is dimmed, Tab and Shift+Tab go round the card's controls, and nothing
// behind the card takes a key, a shortcut, a click or the focus. Escape, a click beside
// the card and the page hiding dismiss it. Every way of going back (Alt+Left, the
// keyboard's Back key, the mouse's back button) dismisses it as well, and does nothing
// else: the card is what stands over the page, so going back closes it and the page
// stays. When it closes, the focus goes back to the control that opened it, or to the
// page when that control is disabled or gone.
//
// A subclass builds its card, calls setCard() and then hold(first), says what a dismissal
// means in dismiss(), and calls release() and returnFocus() when it closes.
#include <QPointer>
#include <QWidget>

namespace ondrel {

class WindowOverlay : public QWidget {
    Q_OBJECT
public:
    ~WindowOverlay() override;

    QWidget *card() const { return m_card; }
    /// Whether it still holds the window (open and not yet answered or closed).
    bool isHolding() const { return m_holding; }

protected:
    /// Over `page`'s window; `opener` gets the focus back when it closes.
    WindowOverlay(QWidget *page, QWidget *opener);

    /// The card in the middle, between `minWidth` and `maxWidth` wide.
    void setCard(QWidget *card, int minWidth, int maxWidth);
    /// Puts the card in its place over the overlay, which covers the window: by default in
    /// the middle, cardWidth() wide and as high as its content needs at that width. Called
    /// again whenever the window's size or the card's content changes.
    virtual void placeCard(QWidget *card);
    /// The card's width over the overlay as it is now, between the widths given to setCard().
    int cardWidth() const;
    /// Shows over the window and holds it, with the focus on `first`.
    void hold(QWidget *first);
    /// Stops holding the window and watching the application; false when it was already
    /// released.
    bool release();
    /// Puts the focus back on the opener (or the page, or what is shown in its place),
    /// unless the focus is already elsewhere than on this overlay.
    void returnFocus();
    /// Escape, a click beside the card, going back or the page hiding.
    virtual void dismiss() = 0;
    /// The page is being destroyed; no widget may be touched now. By default the overlay
    /// is released and deleted from the event loop.
    virtual void pageDestroyed();

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fit();
    void holdFocus(QWidget *now);
    bool takesTabFocus(const QWidget *w) const;
    bool besideCard(const QPoint &pos) const;
    bool shown(const QWidget *w) const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_opener;
    QPointer<QWidget> m_lastFocus;
    QPointer<QWidget> m_first;
    QMetaObject::Connection m_focusWatch;
    QWidget *m_card = nullptr;
    int m_minWidth = 260;
    int m_maxWidth = 440;
    bool m_holding = false;
    bool m_pressedBeside = false;
};

} // namespace ondrel
