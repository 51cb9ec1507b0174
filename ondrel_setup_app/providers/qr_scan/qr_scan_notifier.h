#pragma once
// Connecting to a device from a QR code: the Wi-Fi code of its hotspot (join it, probe
// 11.11.11.2), a device URL with an optional token (probe that address), or a serial
// number with its device key (store the key, find the device in the own-device scan's
// list, else ask for its address). The page hands each camera detection to the
// notifier and follows its state: the status card, the camera on or off, and where to
// go at the end.
//
//   auto w = container.watch(qrScanProvider, [this] { redraw(); });
//   container.notifier(qrScanProvider)->onDetect({text});   // the codes of one detection
//   container.notifier(qrScanProvider)->scanAgain();
//   w.value().openedDevice / w.value().manualSetupSerial   // the page navigates (once)
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/qr/qr_payloads.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_device_discovery/scanner/device_scanner.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ondrel {

enum class QrScanStage { scanning, notRecognized, connectingWifi, locating, probing, authenticating, error };
/// "QrScanStage." + the member's name.
QString toString(QrScanStage stage);

/// Why the error stage is shown; the address is in QrScanState::errorAddress.
enum class QrScanError { none, deviceNotFound, joinApFirst };

struct QrScanState {
    QrScanStage stage = QrScanStage::scanning;
    std::optional<WifiQr> wifi;
    std::optional<QString> targetAddress;
    std::optional<QString> token;
    QrScanError error = QrScanError::none;
    QString errorAddress;
    bool proceeding = false;
    bool cameraRunning = true;
    /// The authenticated device the page opens (once).
    std::optional<DevDevice> openedDevice;
    /// The serial number of a key code whose device was not in the scan list: the page
    /// is replaced by the typed-address set-up.
    std::optional<QString> manualSetupSerial;

    bool operator==(const QrScanState &) const = default;
};

/// The camera: tells each detection's code texts, and can be stopped and started.
class QrDetectionSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    /// The camera's picture; a plain placeholder where there is none.
    virtual QWidget *createView(QWidget *parent) = 0;
signals:
    /// The raw texts of the codes of one detection, first code first.
    void detected(const QStringList &codes);
};

/// What the flow uses of the outside world.
struct QrScanEnvironment {
    std::function<std::optional<QString>()> localIpAddress;
    DeviceScannerOptions scannerOptions;
    /// A new detection source per scanner page (the platform has no camera: it never
    /// detects anything).
    std::function<std::unique_ptr<QrDetectionSource>()> createDetectionSource;
    std::chrono::milliseconds joinLimit{90000};
    std::chrono::milliseconds probePause{1500};
    std::chrono::milliseconds notRecognizedFor{2000};
    std::chrono::milliseconds locatePause{500};
};

/// Keep-alive, named "qrScanEnvironmentProvider": the LAN address look-up, the standard
/// probes, no camera; unless overridden.
extern const Provider<std::shared_ptr<QrScanEnvironment>> qrScanEnvironmentProvider;

class QrScanNotifier : public Notifier<QrScanState> {
public:
    /// Handles one detection (only while scanning and nothing is held); completes when
    /// the code's path has ended. Never fails.
    QCoro::Task<> onDetect(QStringList codes);
    /// Back to scanning: forgets the held code and starts the camera again.
    void scanAgain();

protected:
    QrScanState build() override { return {}; }

private:
    QCoro::Task<> handleDetection(BuildToken token, QStringList codes);
    QCoro::Task<> proceed(BuildToken token);
    QCoro::Task<> directPath(BuildToken token);
    QCoro::Task<> accessPointPath(BuildToken token);
    QCoro::Task<> joinCodeNetwork(WifiQr code);
    QCoro::Task<> keyPath(BuildToken token, DeviceKeyQr code);
    QCoro::Task<std::optional<DevDevice>> probeLoop(BuildToken token, QString address, int attempts);
    QCoro::Task<std::optional<DevDevice>> authenticate(BuildToken token, DevDevice device);
    QCoro::Task<> open(BuildToken token, DevDevice device);
    std::optional<DevDevice> deviceInScanList(const QString &serial, bool *scanning);
    void fail(QrScanError error, const QString &address);
    void update(const std::function<void(QrScanState &)> &change);
};

/// Auto-dispose, named "qrScanProvider".
extern const NotifierProvider<QrScanNotifier> qrScanProvider;

} // namespace ondrel
