#pragma once
// The manual set-up page: the user types a device's IPv4 address, one descriptor probe
// tells whether one of the maker's devices answers there, and a found device is shown
// as a tile that opens it. A result shows only under the address it was found at.
//
//   new ManualSetupPage(container, router, route.sn);
#include "ondrel_core/components/text_controller.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_device_discovery/scanner/device_scanner.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ondrel {

class ButtonSpinner;
class IpAddressField;
class ProviderContainer;
class Router;

class ManualSetupPage : public QWidget {
    Q_OBJECT
public:
    /// `scannerOptions`: the probe's ports, time-outs and certificate store (tests).
    ManualSetupPage(ProviderContainer &container, Router &router, std::optional<QString> sn,
                    DeviceScannerOptions scannerOptions = {}, QWidget *parent = nullptr);
    ~ManualSetupPage() override;

    /// The Check button: probes the typed address; completes when the result is shown.
    QCoro::Task<> check();

    TextController &address() { return m_address; }
    IpAddressField *addressField() const { return m_field; }
    QPushButton *checkButton() const { return m_check; }
    bool isChecking() const { return m_checking; }
    const std::optional<DevDevice> &foundDevice() const { return m_found; }
    const std::optional<QString> &errorText() const { return m_error; }
    /// The note that the found device is not the one whose key was scanned.
    bool showsOtherDeviceNote() const;
    bool showsKeyScannedNote() const { return m_sn.has_value(); }

    /// Haptic feedback hook (heavy when nothing answered, medium for a device); the
    /// desktop has none.
    static std::function<void(bool heavy)> &haptics();

private:
    void setChecking(bool checking);
    void showResult();

    ProviderContainer &m_container;
    Router &m_router;
    std::optional<QString> m_sn;
    TextController m_address;
    std::unique_ptr<DeviceScanner> m_scanner;
    bool m_checking = false;
    std::optional<DevDevice> m_found;
    std::optional<QString> m_error;
    /// The address the result shown belongs to.
    QString m_resultAddress;
    IpAddressField *m_field = nullptr;
    QPushButton *m_check = nullptr;
    QPointer<ButtonSpinner> m_busy;
    QWidget *m_resultArea = nullptr;
    QVBoxLayout *m_resultColumn = nullptr;
};

} // namespace ondrel
