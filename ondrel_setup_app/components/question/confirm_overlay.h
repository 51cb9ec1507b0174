#pragma once
// The app's one confirmation: a card over the window of a page with a title, a text, a
// text button that answers "no" and a filled button that answers "yes". It opens with the
// "no" button focused, so a Return typed at once answers "no". Space, Return and Enter press
// the focused button, as everywhere in the app: only a click on the filled button, or one
// of those keys while it has the focus, says "yes". A click beside the card, Escape,
// going back (Alt+Left, the Back key, the mouse's back button: these close the card and
// leave the page where it is), any navigation that hides the page or the window going
// away answer "no".
//
//   if (co_await askConfirmation(this, title, body, cancelText, confirmText, button)) ...
//
// The two buttons stand side by side, right-aligned, while both fit the card's width with
// their whole labels; where they do not (a long label, a narrow window), they stack, each
// as wide as the card, the "no" button first.
//
// While the card is open it holds the window (WindowOverlay): Tab and Shift+Tab go round
// its buttons, and nothing behind it takes a key, a click or the focus. When it closes, the
// focus goes back to the control that asked, or to the page when that control is disabled
// or gone.
#include "ondrel_setup_app/components/question/window_overlay.h"

#include <QCoroTask>

class QBoxLayout;
class QPushButton;

namespace ondrel {

class ConfirmOverlay : public WindowOverlay {
    Q_OBJECT
public:
    /// Opens over `page`'s window; `asker` (by default the focused control of the window,
    /// in the page or in the frame around it) gets the focus back when the card closes.
    ConfirmOverlay(QWidget *page, const QString &title, const QString &body, const QString &cancelText,
                   const QString &confirmText, QWidget *asker = nullptr);
    ~ConfirmOverlay() override;

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }
    /// Closes with the answer (once).
    void finish(bool yes);

signals:
    /// Emitted directly, exactly once: on the answer, or "no" when destroyed unanswered.
    void answered(bool yes);

protected:
    void dismiss() override;
    void pageDestroyed() override;
    void keyPressEvent(QKeyEvent *event) override;
    void placeCard(QWidget *card) override;

private:
    QBoxLayout *m_buttons;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    bool m_answered = false;
};

/// The answer of an overlay just made (before the event loop runs again).
QCoro::Task<bool> answerOf(ConfirmOverlay *overlay);

/// Asks over `context`'s window and gives the answer. `asker` is the control that asked
/// (by default the focused control of the window).
QCoro::Task<bool> askConfirmation(QWidget *context, QString title, QString body, QString cancelText,
                                  QString confirmText, QWidget *asker = nullptr);

} // namespace ondrel
