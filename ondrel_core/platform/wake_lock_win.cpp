// The Windows wake lock: SetThreadExecutionState on the UI thread, which owns every
// switch of the lock.
#ifdef _WIN32
#include "ondrel_core/platform/wake_lock.h"
#include "ondrel_core/utils/app_logger.h"

#include <QString>
#include <windows.h>

namespace ondrel {

namespace {

class WindowsWakeLock final : public WakeLock {
public:
    ~WindowsWakeLock() override
    {
        if (m_on)
            SetThreadExecutionState(ES_CONTINUOUS);
    }

    void setEnabled(bool on) override
    {
        if (on == m_on)
            return;
        const EXECUTION_STATE flags =
            on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) : ES_CONTINUOUS;
        if (SetThreadExecutionState(flags) == 0) {
            AppLogger::warn(QStringLiteral("SetThreadExecutionState failed (error %1)").arg(GetLastError()));
            return;
        }
        m_on = on;
    }
    bool isEnabled() const override { return m_on; }

private:
    bool m_on = false;
};

} // namespace

std::shared_ptr<WakeLock> createWindowsWakeLock()
{
    return std::make_shared<WindowsWakeLock>();
}

} // namespace ondrel
#endif // _WIN32
