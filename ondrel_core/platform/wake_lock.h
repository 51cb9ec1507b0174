#pragma once
// Keeps the computer (and its screen) awake while something long runs that must not be
// cut off by sleep, such as a device flashing new firmware.
//
//   std::shared_ptr<WakeLock> lock = createPlatformWakeLock();
//   lock->setEnabled(true);    // Windows: SetThreadExecutionState; Linux: ScreenSaver Inhibit
//   lock->setEnabled(false);
//
// Several flows may need the lock at the same time; WakeLockHolds counts them so that
// the lock is switched off only when the last one lets go:
//
//   WakeLockHolds holds(lock);
//   holds.acquire();  holds.acquire();  holds.release();   // still on
//   holds.release();                                       // now off
//
// Tests give a counting fake instead of the platform's lock.
#include <memory>

namespace ondrel {

class WakeLock {
public:
    virtual ~WakeLock() = default;
    /// Switches the lock on or off; switching to the state it is in does nothing.
    /// Never fails: a platform that cannot keep the computer awake only logs.
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;
};

/// The running platform's lock: Windows keeps system and display awake through
/// SetThreadExecutionState; Linux asks the session's org.freedesktop.ScreenSaver
/// service to inhibit idling when that service exists, and otherwise does nothing.
std::shared_ptr<WakeLock> createPlatformWakeLock();

/// A lock that does nothing (platforms without one).
std::shared_ptr<WakeLock> createNoWakeLock();

/// Counts the flows that need the lock: on while at least one holds it.
class WakeLockHolds {
public:
    explicit WakeLockHolds(std::shared_ptr<WakeLock> lock) : m_lock(std::move(lock)) {}
    ~WakeLockHolds();
    WakeLockHolds(const WakeLockHolds &) = delete;
    WakeLockHolds &operator=(const WakeLockHolds &) = delete;

    void acquire();
    /// A release without a matching acquire is ignored.
    void release();
    int holders() const { return m_holders; }

private:
    std::shared_ptr<WakeLock> m_lock;
    int m_holders = 0;
};

} // namespace ondrel
