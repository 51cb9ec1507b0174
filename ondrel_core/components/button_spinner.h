#pragma once
// A button's busy look: the Spinner takes the place of the button's icon, before the
// text of a push button (or in its middle when it has no text), in the middle of a tool
// button that shows only its icon. While busy the button holds a blank icon of the ring's
// size, so the style leaves room for it (the text moves along and the button grows by
// that room), and the ring is placed exactly there. Every button that is busy with work
// it started shows its work this way.
//
//   auto *busy = new ButtonSpinner(button, 18);     // ring of 18 px, stroke 2, in the text's colour
//   button->setText(texts().manualIp.connecting());
//   busy->setBusy(true);                            // ring before the text
//   ...
//   button->setIcon(idleIcon);                      // or leave it: the icon from before comes back
//   busy->setBusy(false);
//
// A busy button keeps the keyboard focus. Its owner disables it for the work (made busy
// first, then disabled); where it had the focus, the focus and its ring stay on it while
// it works, instead of going on to the next control (a second Return there would act on
// that one). Space, Return and Enter on it then do nothing, and Tab and Shift+Tab go on
// from it. The containers that hand the focus on from a control disabled under it (the
// page stack, the in-window cards, the dialogs) ask focusHold() first. A button that stays
// disabled once its work has ended hands the focus on as any disabled control does.
#include "ondrel_core/components/spinner.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QAbstractButton;
class QPushButton;
class QWidget;

namespace ondrel {

class ButtonSpinner : public QObject {
    Q_OBJECT
public:
    /// Belongs to `button`; the ring is a hidden child of it until setBusy(true).
    ButtonSpinner(QAbstractButton *button, int size, qreal strokeWidth = 2);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    Spinner *spinner() const { return m_spinner; }

    /// Where the button's style draws an icon of `iconSize` before the text, in the
    /// button's coordinates (the room a label with an icon gets, centred as one piece);
    /// on any other button than a push button, its middle.
    static QRect iconSlot(const QAbstractButton *button, QSize iconSize);

    /// What a container that hands the focus on from a control disabled while it has it
    /// does with `focus`: Keep it there while `focus` is a shown busy button its work
    /// disabled; GoOn from it (from its place in the Tab order) when a Tab or Shift+Tab
    /// leaves such a button now; Other for any other control (the container's own way).
    enum class FocusHold { Other, Keep, GoOn };
    static FocusHold focusHold(const QWidget *focus);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QIcon blankIcon() const;
    /// Whether the button is busy, disabled for its work and has the focus.
    bool holdsFocus() const;
    /// A button that stays disabled once its work has ended hands the focus on.
    void handFocusOn();

    QPointer<QAbstractButton> m_button;
    QPointer<Spinner> m_spinner;
    bool m_busy = false;
    QIcon m_idleIcon;
    QSize m_idleIconSize;
    qint64 m_blankKey = 0;
    /// A Tab or Shift+Tab leaves the busy button now.
    bool m_tabbing = false;
};

} // namespace ondrel
