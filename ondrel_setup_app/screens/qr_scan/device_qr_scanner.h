#pragma once
// The QR onboarding screen of "/device-qr-scan": the camera (a detection source) in the
// scanner shell, the status card of the scan flow's stage, and the navigation at its
// end (the device screen, or the typed-address set-up for a key code whose device the
// scan list does not know). Nothing in this build opens the route: the desktop has no
// camera, and its detection source never detects anything.
//
//   new DeviceQrScanner(container, router);
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/qr_scan/qr_scan_notifier.h"

#include <QWidget>
#include <memory>

namespace ondrel {

class QrScannerShell;
class QrScanStatusCard;
class Router;

/// A detection source without a camera: it never detects anything.
class NoCameraDetectionSource final : public QrDetectionSource {
public:
    using QrDetectionSource::QrDetectionSource;
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    QWidget *createView(QWidget *parent) override;

private:
    bool m_running = false;
};

class DeviceQrScanner : public QWidget {
    Q_OBJECT
public:
    DeviceQrScanner(ProviderContainer &container, Router &router, QWidget *parent = nullptr);
    ~DeviceQrScanner() override;

    QrScanState state() const { return m_watch.value(); }
    QrScanNotifier *notifier() const;
    QrDetectionSource *detections() const { return m_source.get(); }
    QrScanStatusCard *statusCard() const { return m_card; }
    QrScannerShell *shell() const { return m_shell; }

private:
    void onStateChanged();
    void showCard(const QrScanState &s);

    ProviderContainer &m_container;
    Router &m_router;
    std::unique_ptr<QrDetectionSource> m_source;
    Watch<QrScanState> m_watch;
    QrScannerShell *m_shell = nullptr;
    QrScanStatusCard *m_card = nullptr;
    bool m_left = false;
};

} // namespace ondrel
