#include "ondrel_setup_app/components/root/window_place.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPlatformSurfaceEvent>
#include <QTimer>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <memory>

#if ONDREL_HAS_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace ondrel {

namespace {

constexpr QSize kPreferredSize{1280, 800};

/// Has the window system fill `native`, not yet shown, with `colour` wherever nothing is
/// drawn in it yet. Under X a window made for OpenGL is otherwise left unfilled until its
/// first frame, which comes a tenth of a second or more after it is shown: the screen shows
/// black there, or whatever lay beneath.
void fillUntilDrawn(QWindow *native, const QColor &colour)
{
#if ONDREL_HAS_XCB
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    // A pixel of a true-colour visual, of 24 bits or 32 with alpha.
    const uint32_t pixel = 0xff000000u | (colour.rgb() & 0xffffffu);
    xcb_change_window_attributes(x11->connection(), xcb_window_t(native->winId()), XCB_CW_BACK_PIXEL, &pixel);
#else
    (void)native;
    (void)colour;
#endif
}

/// A still picture of what the screen shows in a rectangle, held over it by the window
/// system until deleted. Under X only (elsewhere it does nothing): an old native window
/// goes, with its frame, before the window manager shows the new one, and the desktop
/// would show through meanwhile.
class ScreenCover {
public:
    explicit ScreenCover(const QRect &rect)
    {
#if ONDREL_HAS_XCB
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection() || rect.isEmpty())
            return;
        xcb_connection_t *c = x11->connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen)
            return;
        m_connection = c;
        const auto w = uint16_t(std::min(rect.width(), 0xffff));
        const auto h = uint16_t(std::min(rect.height(), 0xffff));
        // The picture, copied within the server from the screen, windows included.
        m_picture = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, m_picture, screen->root, w, h);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
        xcb_create_gc(c, gc, m_picture, XCB_GC_SUBWINDOW_MODE, &inferiors);
        xcb_copy_area(c, screen->root, m_picture, gc, int16_t(rect.x()), int16_t(rect.y()), 0, 0, w, h);
        xcb_free_gc(c, gc);
        // A window of the screen's own kind that no window manager handles, with the
        // picture as its background.
        m_cover = xcb_generate_id(c);
        const uint32_t values[] = {m_picture, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_cover, screen->root, int16_t(rect.x()), int16_t(rect.y()), w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, m_cover);
        xcb_flush(c);
#else
        (void)rect;
#endif
    }
    ~ScreenCover()
    {
#if ONDREL_HAS_XCB
        if (!m_connection)
            return;
        xcb_destroy_window(m_connection, m_cover);
        xcb_free_pixmap(m_connection, m_picture);
        xcb_flush(m_connection);
#endif
    }
    ScreenCover(const ScreenCover &) = delete;
    ScreenCover &operator=(const ScreenCover &) = delete;

private:
#if ONDREL_HAS_XCB
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_cover = 0;
    xcb_pixmap_t m_picture = 0;
#endif
};

/// Watches the window for a native window made anew while it is shown.
class KeepWindowPlace : public QObject {
public:
    explicit KeepWindowPlace(QWidget &window)
        : QObject(&window),
          m_window(&window)
    {
        window.installEventFilter(this);
        m_dropCover.setSingleShot(true);
        connect(&m_dropCover, &QTimer::timeout, this, [this] { m_cover.reset(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        try {
            if (watched == m_window && event->type() == QEvent::WinIdChange)
                created();
            else if (watched == m_native && event->type() == QEvent::PlatformSurface)
                surfaceChanges(static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType());
            else if (watched == m_native && event->type() == QEvent::Expose && m_cover && m_native->isExposed())
                m_dropCover.start(kCoverAfterShown);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("The window could not keep its place: %1").arg(describeFailure(e)));
        }
        return false;
    }

private:
    /// How long the picture of the old native window stays once the new one is shown: its
    /// first frame is drawn then, and reaches the screen a frame or two later.
    static constexpr std::chrono::milliseconds kCoverAfterShown{50};
    /// The longest the picture stays, whatever happens.
    static constexpr std::chrono::milliseconds kCoverAtMost{2000};

    void surfaceChanges(QPlatformSurfaceEvent::SurfaceEventType type)
    {
        // The native window goes while the window is shown: it is being made anew. Until
        // the new one is on screen, a picture of the old one, its frame included, stands in.
        if (type == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed && m_window && m_window->isVisible() &&
            !m_window->isMinimized()) {
            const qreal ratio = m_native->devicePixelRatio();
            const QRect frame = m_window->frameGeometry();
            m_cover = std::make_unique<ScreenCover>(QRect((QPointF(frame.topLeft()) * ratio).toPoint(),
                                                          (QSizeF(frame.size()) * ratio).toSize()));
            m_dropCover.start(kCoverAtMost);
        }
    }

    void created()
    {
        QWindow *native = m_window ? m_window->windowHandle() : nullptr;
        if (native != m_native) {
            if (m_native)
                m_native->removeEventFilter(this);
            m_native = native;
            if (m_native)
                m_native->installEventFilter(this);
        }
        // The native window is made anew when the widget is already shown: Qt shows the new
        // one right after this event, so its state and place are given to it now.
        if (native && m_window->isVisible() && m_window->internalWinId() != 0 && !native->isVisible())
            keep(native);
    }

    void keep(QWindow *native)
    {
        const Qt::WindowStates states = m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
        if (states) {
            // Where it goes back to when the user ends the state.
            const QRect normal = m_window->normalGeometry();
            native->setGeometry(normal.isValid() ? normal : m_window->geometry());
            native->setWindowStates(states);
        } else {
            native->setGeometry(m_window->geometry());
        }
        fillUntilDrawn(native, m_window->palette().color(QPalette::Window));
        AppLogger::info(QStringLiteral("The window's native window was made anew; it keeps its place"));
    }

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_native;
    std::unique_ptr<ScreenCover> m_cover;
    QTimer m_dropCover;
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
