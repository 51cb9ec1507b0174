// The Linux wake lock: the session's org.freedesktop.ScreenSaver service inhibits idling
// while the lock is on. Calls are asynchronous; a cookie that arrives after the lock was
// switched off again is handed back at once.
#ifndef _WIN32
#include "ondrel_core/platform/wake_lock.h"
#include "ondrel_core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace ondrel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// Has to be owned by a shared_ptr: the answer to Inhibit may arrive after the lock is gone, and
// the handler finds that out through a weak pointer.
class LinuxWakeLock final : public WakeLock, public std::enable_shared_from_this<LinuxWakeLock> {
public:
    ~LinuxWakeLock() override
    {
        // Returns a cookie already received; one still on its way is returned by the answer
        // handler.
        if (m_cookie)
            unInhibit(*m_cookie);
    }

    void setEnabled(bool on) override
    {
        if (on == m_on)
            return;
        // Records what is wanted, before any answer and whether or not the service exists, so
        // isEnabled() does not prove that idling is inhibited.
        m_on = on;
        if (on)
            inhibit();
        else if (m_cookie)
            unInhibit(*std::exchange(m_cookie, std::nullopt));
    }
    bool isEnabled() const override { return m_on; }

private:
    static bool serviceExists()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return false;
        return bus.interface()->isServiceRegistered(kService).value();
    }

    void inhibit()
    {
        // Switching on, off and on again before the answer sends one Inhibit, and its cookie is
        // kept because m_on is true when it arrives.
        if (m_pending)
            return; // the answer of the earlier call decides
        if (!serviceExists()) {
            AppLogger::debug(QStringLiteral("No screen saver service; the computer may sleep during long runs"));
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
        call << QCoreApplication::applicationName() << QStringLiteral("Firmware update in progress");
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
        m_pending = true;
        // A strong pointer in the handler would keep the lock alive until the answer came.
        std::weak_ptr<LinuxWakeLock> weak = weak_from_this();
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [weak](QDBusPendingCallWatcher *w) {
            // The watcher is still emitting its signal here, so its deletion is left to the event
            // loop.
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            auto self = weak.lock();
            if (reply.isError()) {
                AppLogger::warn(QStringLiteral("Screen saver Inhibit failed: ") + reply.error().message());
                // Clearing the flag lets a later off and on try again; m_on itself stays as it
                // was.
                if (self)
                    self->m_pending = false;
                return;
            }
            if (!self) {
                unInhibit(reply.value());
                return;
            }
            self->m_pending = false;
            // The wish may have changed since the call, so the current m_on decides whether the
            // cookie is kept or returned.
            if (self->m_on)
                self->m_cookie = reply.value();
            else
                unInhibit(reply.value());
        });
    }

    // Static because the handler also needs it when the object no longer exists. The reply is not
    // awaited.
    static void unInhibit(uint cookie)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
        call << cookie;
        QDBusConnection::sessionBus().asyncCall(call);
    }

    bool m_on = false;
    bool m_pending = false;
    // Set only while the lock is on and the service has answered; inhibit() is entered with it
    // empty.
    std::optional<uint> m_cookie;
};

} // namespace

std::shared_ptr<WakeLock> createLinuxWakeLock()
{
    return std::make_shared<LinuxWakeLock>();
}

} // namespace ondrel
#endif // !_WIN32
