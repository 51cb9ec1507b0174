/*
 * Chooses the platform's wake lock at compile time and counts its users, so that only the first
 * acquire and the last release switch it.
 */
#include "ondrel_core/platform/wake_lock.h"

namespace ondrel {

#ifdef _WIN32
std::shared_ptr<WakeLock> createWindowsWakeLock();
#else
std::shared_ptr<WakeLock> createLinuxWakeLock();
#endif

namespace {

class NoWakeLock final : public WakeLock {
public:
    // Only remembers the flag, so isEnabled() still answers as asked.
    void setEnabled(bool on) override { m_on = on; }
    bool isEnabled() const override { return m_on; }

private:
    bool m_on = false;
};

} // namespace

std::shared_ptr<WakeLock> createNoWakeLock()
{
    return std::make_shared<NoWakeLock>();
}

std::shared_ptr<WakeLock> createPlatformWakeLock()
{
#ifdef _WIN32
    return createWindowsWakeLock();
#else
    return createLinuxWakeLock();
#endif
}

WakeLockHolds::~WakeLockHolds()
{
    // Switches off for holders that never released; with none left, release() has already done it.
    if (m_holders > 0 && m_lock)
        m_lock->setEnabled(false);
}

void WakeLockHolds::acquire()
{
    if (m_holders++ == 0 && m_lock)
        m_lock->setEnabled(true);
}

void WakeLockHolds::release()
{
    if (m_holders == 0)
        return;
    if (--m_holders == 0 && m_lock)
        m_lock->setEnabled(false);
}

} // namespace ondrel
