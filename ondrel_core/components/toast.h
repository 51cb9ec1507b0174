#pragma once
// Short notices over the window: success, information, warning and error toasts.
//
//   showToast(this, ToastKind::Success, texts.settings.clearedToast(n));
//
// The toast host belongs to the main window (the root view creates it); showToast finds
// the host of a widget's window and does nothing when there is none. A toast stays for
// toastDuration(kind) (3 s for success up to 6 s for errors) or until its close button is
// pressed; at most three are shown at a time, newest at the bottom. A toast stands at the
// bottom centre of the window unless it is asked for at the bottom right:
//
//   host->show(ToastKind::Success, text, 5s, ToastPlacement::BottomRight);
//
// The close button is a Tab stop named by closeName (the app's text of its language at the
// time the toast shows). A toast that goes while its close button has the focus gives the
// focus back to the control that had it before the toast took it.
#include "ondrel_core/utils/clock.h"

#include <QFrame>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace ondrel {

enum class ToastKind { Success, Info, Warning, Error };

/// Where a toast stands in the window; each place stacks its own toasts.
enum class ToastPlacement { BottomCentre, BottomRight };

std::chrono::milliseconds toastDuration(ToastKind kind);

class ToastHost : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxVisible = 3;

    /// Shows toasts over `window` (usually the main window). The clock decides expiry.
    explicit ToastHost(QWidget *window, Clock &clock = Clock::system());
    ~ToastHost() override;

    /// The accessible name of the toasts' close buttons, read as each toast shows.
    void setCloseName(std::function<QString()> name) { m_closeName = std::move(name); }

    void show(ToastKind kind, const QString &text,
              std::optional<std::chrono::milliseconds> duration = std::nullopt,
              ToastPlacement placement = ToastPlacement::BottomCentre);
    /// Removes every toast whose time is up. A timer calls this; tests call it directly.
    void expire();
    void dismissAll();

    QStringList visibleTexts() const;
    QList<ToastKind> visibleKinds() const;
    QWidget *window() const { return m_window; }

    /// The host of `widget`'s window, or nullptr.
    static ToastHost *of(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        QPointer<QFrame> view;
        ToastKind kind;
        ToastPlacement placement;
        QString text;
        QDateTime expiresAt;
    };
    void remove(QFrame *view);
    void layoutToasts();
    QFrame *buildView(ToastKind kind, const QString &text);

    void onFocusChanged(QWidget *old, QWidget *now);
    bool inToast(const QWidget *w) const;

    QPointer<QWidget> m_window;
    Clock &m_clock;
    std::function<QString()> m_closeName;
    /// Where the focus was before it went into a toast.
    QPointer<QWidget> m_focusBefore;
    QList<Entry> m_entries;
    QTimer m_timer;
};

/// Shows a toast through the host of `context`'s window; without a host it only logs.
void showToast(const QWidget *context, ToastKind kind, const QString &text);

} // namespace ondrel
