#pragma once
// "Device key required": the one drawing of a device's key that may not be sent (withdrawn
// after a new certificate was trusted, refused by the device), shown by every page of the
// device that cannot read it for want of its key: the lock, the title, why, and a Retry
// that asks for the key (the page connects it to its access watch's askAgain).
//
//   auto *view = new KeyRequiredView(KeyRequiredView::Size::page, texts().upload.retry(), parent);
//   connect(view->retryButton(), &QPushButton::clicked, watch, &DeviceAccessWatch::askAgain);
//
// Object names: "KeyRequiredView", "KeyRequiredTitle", "KeyRequiredText", "KeyRequiredRetry".
#include <QWidget>

class QPushButton;

namespace ondrel {

class KeyRequiredView : public QWidget {
    Q_OBJECT
public:
    /// page: a whole page's body (large lock, centred); card: inside a section or card.
    enum class Size { page, card };
    /// `retryText` empty: no Retry button.
    KeyRequiredView(Size size, const QString &retryText, QWidget *parent = nullptr);

    QPushButton *retryButton() const { return m_retry; }

    /// The texts every page shows.
    static QString title();
    static QString description();
    static QString icon() { return QStringLiteral("lock"); }

private:
    QPushButton *m_retry = nullptr;
};

} // namespace ondrel
