#pragma once
// A dialog of the app's window. It opens centred on the window it belongs to (its parent's
// window; without one, the free area of the screen), wholly on that window's screen with
// the window manager's frame around it. A window manager's own placement (the screen's top
// edge, under the mouse) and Qt's (which counts a guessed frame, and is done before a
// dialog that fits its texts has its height) both miss that; the dialog places itself once
// it has its size, and again whenever it grows or shrinks while shown.
//
// Dialogs stack: one that opens while another dialog is shown over its window (the
// certificate question over the date picker, over the key prompt) stands over that one for
// the window system (its transient parent), holds the keys while it is open (whatever takes
// the activation from it, the window or the dialog beneath, hands it straight back: a click
// behind it, the window manager after a click that is still being handled), and gives them
// back to the dialog beneath, or else to its window, when it closes. Sibling dialogs of one
// window would otherwise make Qt activate the window itself, blocked behind both, where no
// key reaches anything.
//
//   auto *dialog = new WindowDialog(page->window());
//   // ... its layout ...
//   co_await openDialog(dialog);
#include <QDialog>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRect>

namespace ondrel {

class WindowDialog : public QDialog {
    Q_OBJECT
public:
    explicit WindowDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    /// The dialog this one opened over while it is shown (null: it opened over its window).
    QWidget *dialogBeneath() const { return m_beneath; }

protected:
    /// Centres the dialog, at its present size, on its window, wholly on the screen.
    void placeOverWindow();
    /// Places the dialog as it is shown, unless its caller placed it already, over the dialog
    /// shown beneath it.
    void showEvent(QShowEvent *event) override;
    /// Gives the keys back to the dialog beneath, or else to the window.
    void hideEvent(QHideEvent *event) override;
    /// A dialog it placed that changes its size while shown is centred again.
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    /// A busy button (button_spinner.h) keeps the focus while its work disables it.
    bool focusNextPrevChild(bool next) override;

private:
    /// The window whose activation goes back to this dialog while it is the top one.
    void holdKeysOver(QWidget *window);
    void releaseHeldWindows();

    QPointer<QWidget> m_beneath;
    QList<QPointer<QWidget>> m_held;
    int m_reclaims = 0;
    bool m_placed = false;
    bool m_placing = false;
};

/// What takes the keys for `window`: the topmost dialog shown over it, or the window itself.
QWidget *keyHolderOf(QWidget *window);

/// Where a frame of `frameSize` stands centred on `over`, moved inside `available` where it
/// would reach out (its top left corner inside where it is larger).
QRect centredInside(const QRect &over, QSize frameSize, const QRect &available);

} // namespace ondrel
