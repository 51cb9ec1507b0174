#pragma once
// A dialog of the app's window. It opens centred on the window it belongs to (its parent's
// window; without one, the free area of the screen), wholly on that window's screen with
// the window manager's frame around it. A window manager's own placement (the screen's top
// edge, under the mouse) and Qt's (which counts a guessed frame, and is done before a
// dialog that fits its texts has its height) both miss that; the dialog places itself once
// it has its size.
//
//   auto *dialog = new WindowDialog(page->window());
//   // ... its layout ...
//   co_await openDialog(dialog);
#include <QDialog>
#include <QMargins>
#include <QRect>

namespace ondrel {

class WindowDialog : public QDialog {
    Q_OBJECT
public:
    explicit WindowDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

protected:
    /// Centres the dialog, at its present size, on its window, wholly on the screen.
    void placeOverWindow();
    /// Places the dialog as it is shown, unless its caller placed it already.
    void showEvent(QShowEvent *event) override;
};

/// Where a frame of `frameSize` stands centred on `over`, moved inside `available` where it
/// would reach out (its top left corner inside where it is larger).
QRect centredInside(const QRect &over, QSize frameSize, const QRect &available);

} // namespace ondrel
