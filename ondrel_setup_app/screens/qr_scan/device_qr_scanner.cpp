/*
 * Links a detection source to the scan notifier and shows the result as a page. Detected codes go
 * to the notifier, and its state changes come back through the watch to onStateChanged(), which
 * first brings the camera in line and then either refills the status card or leaves the page.
 * Leaving happens once: after m_left is set, later states are ignored.
 */
#include "ondrel_setup_app/screens/qr_scan/device_qr_scanner.h"

#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/screens/qr_scan/qr_scan_widgets.h"

#include <QTimer>
#include <QVBoxLayout>

namespace ondrel {

QWidget *NoCameraDetectionSource::createView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("QrCameraView"));
    view->setAttribute(Qt::WA_StyledBackground);
    return view;
}

DeviceQrScanner::DeviceQrScanner(ProviderContainer &container, Router &router, QWidget *parent)
    : QWidget(parent), m_container(container), m_router(router)
{
    setObjectName(QStringLiteral("DeviceQrScanner"));
    const std::shared_ptr<QrScanEnvironment> env = container.read(qrScanEnvironmentProvider);
    m_source = env->createDetectionSource ? env->createDetectionSource() : nullptr;
    // A missing factory and a factory that returns null both end here, so the rest of the class
    // uses m_source without a null check.
    if (!m_source)
        m_source = std::make_unique<NoCameraDetectionSource>();
    m_card = new QrScanStatusCard;
    QWidget *camera = m_source->createView(nullptr);
    camera->setAccessibleName(texts().qrScan.title());
    m_shell = new QrScannerShell(texts().qrScan.title(), camera, m_card, this);
    m_shell->appBar()->setLeading(QStringLiteral("arrow_back"), [&router] { router.pop(); });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_shell);

    // The watch is taken before the source starts, because notifier() and state() both read
    // through it.
    m_watch = container.watch(qrScanProvider, [this] { onStateChanged(); });
    connect(m_source.get(), &QrDetectionSource::detected, this, [this](const QStringList &codes) {
        if (QrScanNotifier *n = notifier())
            n->onDetect(codes);
    });
    m_source->start();
    showCard(state());
}

DeviceQrScanner::~DeviceQrScanner()
{
    // The camera goes with the screen.
    m_source->stop();
}

QrScanNotifier *DeviceQrScanner::notifier() const { return static_cast<QrScanNotifier *>(m_watch.notifierBase()); }

void DeviceQrScanner::onStateChanged()
{
    if (m_left)
        return;
    const QrScanState s = state();
    if (s.cameraRunning != m_source->isRunning()) {
        if (s.cameraRunning)
            m_source->start();
        else
            m_source->stop();
    }
    // An opened device wins over a serial if both are set. m_left is set before the navigation is
    // queued, so a further state cannot queue a second one.
    if (s.openedDevice || s.manualSetupSerial) {
        m_left = true;
        // The zero timer moves the navigation out of the notifier's callback and into the event
        // loop. With this as its context it is dropped if the screen is destroyed first; device
        // and serial are copied because s ends with this call.
        QTimer::singleShot(0, this, [this, device = s.openedDevice, serial = s.manualSetupSerial] {
            if (device)
                m_router.pushReplacement(DeviceRoute{*device});
            else
                m_router.pushReplacement(ManualSetupRoute{serial});
        });
        return;
    }
    showCard(s);
}

void DeviceQrScanner::showCard(const QrScanState &s)
{
    const Translations &t = texts();
    QrScanCardContent c;
    c.stage = s.stage;
    c.networkName = s.wifi ? s.wifi->ssid : QString();
    c.targetAddress = s.targetAddress.value_or(QString());
    // Other errors leave errorText empty, and the card then falls back to its connectFailed text
    // with the network name.
    if (s.error == QrScanError::deviceNotFound)
        c.errorText = t.qrScan.deviceNotFound(s.errorAddress);
    else if (s.error == QrScanError::joinApFirst)
        c.errorText = t.qrScan.joinApFirst(s.errorAddress);
    c.onScanAgain = [this] {
        if (QrScanNotifier *n = notifier())
            n->scanAgain();
    };
    m_card->setContent(std::move(c));
    m_shell->relayout();
}

} // namespace ondrel
