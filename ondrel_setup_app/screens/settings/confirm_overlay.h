#pragma once
// A confirmation card over the window of a page: title, text, a text button that answers
// "no" and a filled button that answers "yes". It opens with the "no" button focused. A
// click beside the card, Escape, Enter (wherever the focus is), leaving the page (Alt+Left,
// the mouse's back button, any navigation that hides it) or the window going away also
// answer "no": only a click on the filled button, or Space while it has the focus, says "yes".
//
//   if (co_await askConfirmation(this, title, body, cancelText, confirmText, button)) ...
//
// While the card is open it holds the window: Tab and Shift+Tab go round its buttons, and
// nothing behind it takes a key, a click or the focus. When it closes, the focus goes back
// to the control that asked, or to the page when that control is disabled or gone.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace ondrel {

class ConfirmOverlay : public QWidget {
    Q_OBJECT
public:
    /// Opens over `page`'s window; `asker` gets the focus back when the card closes.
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
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fit();
    /// Marks the question answered and stops watching the application; false when it
    /// was already.
    bool endQuestion();
    void holdFocus(QWidget *now);
    void returnFocus();
    bool besideCard(const QPoint &pos) const;
    bool shown(const QWidget *w) const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_asker;
    QPointer<QWidget> m_lastFocus;
    QMetaObject::Connection m_focusWatch;
    QWidget *m_card;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    bool m_pressedBeside = false;
    bool m_done = false;
};

/// Asks over `context`'s window and gives the answer. `asker` is the control that asked
/// (by default the focused control when it lies in `context`).
QCoro::Task<bool> askConfirmation(QWidget *context, QString title, QString body, QString cancelText,
                                  QString confirmText, QWidget *asker = nullptr);

} // namespace ondrel
