#pragma once
// A device's own web interface, or the legacy web set-up page, inside the application.
//
//   co_await router.pushPage(new DeviceWebScreen(container, router, device, legacyUrl, legacy));
//
// The web engine is made only when such a page is first built (it is large); when the
// process runs as root on Linux, the engine's sandbox is switched off before that,
// because the engine refuses to start sandboxed as root.
//
// Safety rules of the view (see device_web_policy.h): the device key reaches only the
// top frame of a page whose origin is the device's own https address; a certificate
// problem is overridden only for the device's own address and only for the
// certificate pinned for its serial number; other hosts open in the external browser
// (http and https only, anything else is refused and logged).
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <optional>

class QFrame;
class QProgressBar;
class QToolButton;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace ondrel {

class Router;

/// Switches the web engine's sandbox off when the process runs as root on Linux (the
/// engine does not start sandboxed as root). Call before the first web engine object.
void prepareWebEngineForProcess();

/// Keep-alive: the web profile of the device pages (its storage is kept between runs,
/// so the legacy page's one-time default stays applied).
extern const Provider<std::shared_ptr<QWebEngineProfile>> deviceWebProfileProvider;

class DeviceWebScreen : public PageScaffold {
    Q_OBJECT
public:
    DeviceWebScreen(ProviderContainer &container, Router &router, DevDevice device, std::optional<QUrl> legacyUrl,
                    bool legacy, QWidget *parent = nullptr);
    ~DeviceWebScreen() override;

    const DevDevice &device() const { return m_device; }
    bool isLegacy() const { return m_legacy; }
    QUrl initialUrl() const { return m_initialUrl; }
    double loadProgress() const { return m_progress; }
    bool hintVisible() const;
    void dismissHint();
    QWebEngineView *view() const { return m_view; }
    QWebEnginePage *page() const;
    QProgressBar *progressBar() const { return m_progressBar; }
    /// The websetup entry of the menu (null when not offered).
    QToolButton *menuButton() const { return m_menuButton; }
    /// Pushes the legacy page of the same device (the menu's entry).
    QCoro::Task<> openWebsetup();

signals:
    /// The view started loading its first address (after the pinned certificate was read).
    void started();

private:
    QCoro::Task<> start();
    void setProgress(int percent);

    ProviderContainer &m_container;
    Router &m_router;
    const DevDevice m_device;
    const std::optional<QUrl> m_legacyUrl;
    const bool m_legacy;
    QUrl m_initialUrl;
    double m_progress = 0;
    bool m_hintDismissed = false;
    QProgressBar *m_progressBar;
    QFrame *m_hint = nullptr;
    QToolButton *m_menuButton = nullptr;
    QWebEngineView *m_view = nullptr;
    std::shared_ptr<QWebEngineProfile> m_profile;
};

} // namespace ondrel
