#pragma once
// The page shown instead of the device screen or the wizard for devices of an earlier
// generation (Tyrmel-E): explanation, a link to the web set-up and the device's data.
#include "ondrel_core/models/device/dev_device.h"

#include <QWidget>
#include <QUrl>
#include <functional>

class QPushButton;

namespace ondrel {

class UnsupportedDeviceScreen : public QWidget {
    Q_OBJECT
public:
    /// `openExternal` opens the web set-up's address in the external browser.
    UnsupportedDeviceScreen(const DevDevice &device, std::function<void(const QUrl &)> openExternal,
                            QWidget *parent = nullptr);

    /// The address the button opens: the website's downloads page searching "websetup".
    static QUrl websetupUrl();
    QPushButton *websetupButton() const { return m_button; }

private:
    QPushButton *m_button;
};

} // namespace ondrel
