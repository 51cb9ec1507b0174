#pragma once
// A page's view of its device's access (device_access.h), without any widget: asks about
// the device's changed certificate wherever a call for the device meets it while a page of
// the device is open, and tells the page when the key it holds may no longer be sent:
//
//   auto *watch = new DeviceAccessWatch(DeviceAuthServices::of(container), device,
//                                             [this](const DevDevice &d) { readAgain(d); }, page);
//   connect(retryButton, &QPushButton::clicked, watch, &DeviceAccessWatch::askAgain);
//   connect(watch, &DeviceAccessWatch::keyWanted, page, [page] { page->readAgain(); });
//
// Every call through the app's repository that meets a certificate other than the pin
// reports it to the device's access; the watch hears that and asks (askForAccess: one
// question per device, shared with any other caller). After
// Trust and the key, `trusted` is called with the device and its accepted key, so that the
// page reads again (or opens again, when the key differs from the one it used). Cancel
// leaves everything as it is: the same change met again is not asked about until the user
// tries again (askAgain). Trust with the key prompt declined (here or where another caller
// asked) withdraws the key the page holds, and the device may refuse it (the key changed
// on the device): either way keyWanted tells the page, whose calls then fail for want of
// a key without sending it, and askAgain (Try again, Retry, F5) asks for the key. A watch told
// to followOtherQuestions() also goes on after a question that another caller asked about
// the device (a page beneath, an action): it waits for that answer, and `trusted` is
// called after its Trust and key as well. A page asks the watch, not the access book or
// the key cache, whether what it holds may be sent (certificateInQuestion, heldKeyUsable), so
// every page of the device follows one rule; a page that goes on with a key given after
// Trust tells the watch (holdKeyOf).
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace ondrel {

class DeviceAccessWatch : public QObject {
    Q_OBJECT
public:
    using Trusted = std::function<void(const DevDevice &device)>;
    DeviceAccessWatch(DeviceAuthServices services, DevDevice device, Trusted trusted, QObject *parent = nullptr);

    const DevDevice &device() const { return m_device; }
    /// The question is open (asked from here or where another call met the change).
    bool isAsking() const;

    /// From now on every question about the device that another caller opens is followed
    /// (its answer waited for, `trusted` called after its Trust and key), not only this
    /// watch's own.
    void followOtherQuestions();

    /// The page is shown again (back from a page over it): where the key it holds was
    /// withdrawn meanwhile, goes on with a key given since (`trusted`), else tells
    /// keyWanted.
    void checkHeldKey();

    /// The page goes on with the key of `device` (given after Trust, here or elsewhere):
    /// what the watch asks about from now on is that key's standing.
    void holdKeyOf(const DevDevice &device);
    /// A change of the device's certificate is known or being asked about: nothing of the
    /// page's goes to the device before the answer.
    bool certificateInQuestion() const;
    /// Whether the key the page holds may be sent to the device (its standing in the
    /// device's access). A page that holds no key has nothing to withhold: true.
    QCoro::Task<bool> heldKeyUsable() const;
    /// The standing of the key the page holds (usable for a device without keys).
    KeyStanding heldStanding() const;

public slots:
    /// The user tries again: asks now when a change is known for the device and no
    /// question about it is open, also after a Cancel; asks for the key when the page's
    /// key may not be sent (withdrawn, refused) and no usable one was given since.
    void askAgain();

signals:
    /// The key the page holds may not be sent (withdrawn, refused by the device) and no
    /// usable key was given since: what the page shows needs the key.
    void keyWanted();

private:
    void onChanged(const QString &serial);
    void onAskingChanged(const QString &serial);
    /// `join`: waits for the answer to a question another caller opened.
    QCoro::Task<> ask(ChangeMetIn metIn, bool join = false);
    /// After an answer without a key, or a change of the key's standing: goes on with a
    /// usable key given since, else keyWanted when the page's key may not be sent.
    QCoro::Task<> settle();

    DeviceAuthServices m_services;
    /// The device with the key the page holds (holdKeyOf).
    DevDevice m_device;
    Trusted m_trusted;
    /// An answer (of this watch's own question or prompt, or of one it follows) is awaited.
    bool m_asking = false;
    bool m_follows = false;
};

} // namespace ondrel
