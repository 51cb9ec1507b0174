#pragma once
// A confirmation card over the window: title, text, a text button that answers "no"
// and a filled button that answers "yes". It opens with the "no" button focused. A click
// beside the card, Escape, Enter (wherever the focus is) or the window going away also
// answer "no": only a click on the filled button, or Space while it has the focus, says "yes".
//
//   if (co_await askConfirmation(this, title, body, cancelText, confirmText)) ...
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace ondrel {

class ConfirmOverlay : public QWidget {
    Q_OBJECT
public:
    ConfirmOverlay(QWidget *window, const QString &title, const QString &body, const QString &cancelText,
                   const QString &confirmText);
    ~ConfirmOverlay() override;

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }
    /// Closes with the answer (once).
    void finish(bool yes);

signals:
    void answered(bool yes);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fit();
    QPointer<QWidget> m_window;
    QWidget *m_card;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    bool m_done = false;
};

QCoro::Task<bool> askConfirmation(QWidget *context, QString title, QString body, QString cancelText,
                                  QString confirmText);

} // namespace ondrel
