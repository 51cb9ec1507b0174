/*
 * Builds the main window around the router's shell and gives scrollable widgets drag scrolling.
 * The constructor takes its replaceable steps from RootParts: one may wrap the shell before it
 * becomes the central widget, the other starts a watch whose handle the window stores and whose
 * callback counts changes. Drag scrolling is separate: a filter on the application equips each
 * suitable widget as Qt polishes it.
 */
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/components/root/window_place.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/screens/update/update_wall.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScroller>
#include <QTextEdit>

namespace ondrel {

RootParts RootParts::standard()
{
    RootParts parts;
    parts.watchVendorConfig = [](ProviderContainer &c, std::function<void()> onChange) -> std::any {
        // std::any holds only copyable types, so the watch goes in through a shared_ptr; it ends
        // when the last copy of the handle goes.
        return std::make_shared<Watch<std::optional<VendorsConfig>>>(c.watch(vendorConfigProvider, std::move(onChange)));
    };
    parts.updateGate = [](QWidget *child, ProviderContainer &c) -> QWidget * { return new ForceUpdateGate(child, c); };
    return parts;
}

OndrelSetupApp::OndrelSetupApp(ProviderContainer &container, Router &router, RootParts parts, QWidget *parent)
    : QMainWindow(parent), m_container(container)
{
    setObjectName(QStringLiteral("OndrelSetupApp"));
    setWindowTitle(texts().title());
    // Has to come before the native window exists, because its filter first learns of that window
    // from the WinIdChange event.
    keepWindowPlace(*this);
    m_toasts = new ToastHost(this);
    m_toasts->setCloseName([] { return texts().menu.closeMessage(); });
    m_shell = new MenuShell(router);
    setCentralWidget(parts.updateGate ? parts.updateGate(m_shell, container) : m_shell);
    // The window opens even when the watch fails with a std::exception; the handle then stays
    // empty and the count at 0.
    try {
        if (parts.watchVendorConfig)
            m_catalogueWatch = parts.watchVendorConfig(container, [this] { ++m_catalogueChanges; });
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Vendor catalogue watch failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

namespace {
class ScrollBehavior : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Polish comes after construction and before the first show, so the casts see the finished
        // class and window() finds the real top-level window.
        if (event->type() == QEvent::Polish) {
            if (auto *area = qobject_cast<QAbstractScrollArea *>(watched)) {
                const bool textInput = qobject_cast<QTextEdit *>(area) || qobject_cast<QPlainTextEdit *>(area);
                const bool popup = area->window()->windowType() == Qt::Popup;
                // Lists inside popups are left out, and the property keeps a widget polished again
                // from being grabbed twice.
                if (!textInput && !popup && !area->property("ondrelScrollerSet").toBool() &&
                    (qobject_cast<QScrollArea *>(area) || qobject_cast<QAbstractItemView *>(area))) {
                    area->setProperty("ondrelScrollerSet", true);
                    QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

void installAppScrollBehavior(QApplication &app)
{
    // On the application object the filter sees widgets created later as well; the application
    // owns it and deletes it.
    app.installEventFilter(new ScrollBehavior(&app));
}

} // namespace ondrel
