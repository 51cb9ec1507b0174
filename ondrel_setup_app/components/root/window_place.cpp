#include "ondrel_setup_app/components/root/window_place.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace ondrel {

namespace {

constexpr QSize kPreferredSize{1280, 800};

/// Watches the window for a native window made anew while it is shown.
class KeepWindowPlace : public QObject {
public:
    explicit KeepWindowPlace(QWidget &window)
        : QObject(&window),
          m_window(&window)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The native window is made anew when the widget is already shown: Qt shows the new
        // one right after this event, so its state and place are given to it now.
        if (watched == m_window && event->type() == QEvent::WinIdChange && m_window->isVisible() &&
            m_window->internalWinId() != 0) {
            try {
                keep();
            } catch (const std::exception &e) {
                AppLogger::warn(QStringLiteral("The window could not keep its place: %1").arg(describeFailure(e)));
            }
        }
        return false;
    }

private:
    void keep()
    {
        QWindow *native = m_window->windowHandle();
        if (!native || native->isVisible())
            return;
        const Qt::WindowStates states =
            m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
        if (states) {
            // Where it goes back to when the user ends the state.
            const QRect normal = m_window->normalGeometry();
            native->setGeometry(normal.isValid() ? normal : m_window->geometry());
            native->setWindowStates(states);
        } else {
            native->setGeometry(m_window->geometry());
        }
        AppLogger::info(QStringLiteral("The window's native window was made anew; it keeps its place"));
    }

    QPointer<QWidget> m_window;
};

} // namespace

QRect firstWindowGeometry(const QRect &available, const QMargins &frame)
{
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = kPreferredSize.boundedTo(room).expandedTo(QSize(1, 1));
    const QSize outer = size.grownBy(frame);
    const QPoint corner(available.x() + std::max(0, (available.width() - outer.width()) / 2),
                        available.y() + std::max(0, (available.height() - outer.height()) / 2));
    return QRect(corner + QPoint(frame.left(), frame.top()), size);
}

void placeFirstWindow(QWidget &window)
{
    QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window.resize(kPreferredSize);
        return;
    }
    window.setGeometry(firstWindowGeometry(screen->availableGeometry()));
}

void keepWindowPlace(QWidget &window) { new KeepWindowPlace(window); }

} // namespace ondrel
