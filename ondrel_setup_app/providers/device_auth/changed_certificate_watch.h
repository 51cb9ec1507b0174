#pragma once
// Asks about a device's changed certificate wherever a call for the device meets it while
// a page of the device is open, without any widget:
//
//   auto *watch = new ChangedCertificateWatch(DeviceAuthServices::of(container), device,
//                                             [this](const DevDevice &d) { readAgain(d); }, page);
//   connect(retryButton, &QPushButton::clicked, watch, &ChangedCertificateWatch::askAgain);
//
// Every call through the app's repository that meets a certificate other than the one
// trusted for the device reports it to the registry; the watch hears that and asks
// (askAboutChangedCertificate: one question per device, shared with any other caller). After
// Trust and the key, `trusted` is called with the device and its accepted key, so that the
// page reads again (or opens again, when the key differs from the one it used). Cancel
// leaves everything as it is: the same change met again is not asked about until the user
// tries again (askAgain). A watch told to followOtherQuestions() also goes on after a
// question that another caller asked about the device (a page beneath, an action): it
// waits for that answer, and `trusted` is called after its Trust and key as well.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace ondrel {

class ChangedCertificateWatch : public QObject {
    Q_OBJECT
public:
    using Trusted = std::function<void(const DevDevice &device)>;
    ChangedCertificateWatch(DeviceAuthServices services, DevDevice device, Trusted trusted, QObject *parent = nullptr);

    const DevDevice &device() const { return m_device; }
    /// The question is open (asked from here or where another call met the change).
    bool isAsking() const;

    /// From now on every question about the device that another caller opens is followed
    /// (its answer waited for, `trusted` called after its Trust and key), not only this
    /// watch's own.
    void followOtherQuestions();

public slots:
    /// The user tries again: asks now when a change is known for the device and no
    /// question about it is open, also after a Cancel.
    void askAgain();

private:
    void onChanged(const QString &serial);
    void onAskingChanged(const QString &serial);
    QCoro::Task<> ask();

    DeviceAuthServices m_services;
    const DevDevice m_device;
    Trusted m_trusted;
    /// An answer (of this watch's own question or of one it follows) is awaited.
    bool m_awaiting = false;
    bool m_follows = false;
};

} // namespace ondrel
