#pragma once
// The home page of "/": starts the own-device scan when first created, shows the devices
// found (narrow: a row of square tiles, wide: the grid) and leads to the device search,
// the manual set-up and the QR notice. The keyboard focus stays on a found device's tile
// through a rescan (on a placeholder meanwhile) and through a change between the narrow
// and the wide layout, and on the same control (or its nearest counterpart) otherwise.
//
//   QWidget *page = new LandingPage(container, router);
//
// The feedback entry and the feedback prompt check (after the first frame and after the
// device search page closes) are the router's hooks (ShellHooks).
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/tappable_card.h"
#include "ondrel_setup_app/providers/scan/scan_state.h"

#include <QCoroTask>
#include <QFrame>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ondrel {

class ElidedLabel;
class Responsive;
class Router;
class SectionHeader;

/// A 120 x 120 tile of the narrow home layout: picture and display name.
class AutoDiscoveryDeviceTile : public TappableCard {
    Q_OBJECT
public:
    AutoDiscoveryDeviceTile(const DevDevice &device, std::function<void()> onTap, QWidget *parent = nullptr);
    const DevDevice &device() const { return m_device; }
    /// Shows a newer state of the same device.
    void setDevice(const DevDevice &device);

private:
    DevDevice m_device;
    DeviceVisual *m_visual;
    ElidedLabel *m_name;
};

/// A square card: icon on a soft circle in the upper five sevenths, label below.
class LandingpageButtonTile : public TappableCard {
    Q_OBJECT
public:
    LandingpageButtonTile(const QString &icon, const QString &label, std::function<void()> onTap,
                          QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
};

class LandingPage : public QWidget {
    Q_OBJECT
public:
    LandingPage(ProviderContainer &container, Router &router, QWidget *parent = nullptr);

    /// Pull-to-refresh and the refresh button: a new scan unless one runs (then a toast).
    void restartDiscovery();
    /// Both QR controls: the not-available notice.
    void onScanQrCodePressed();
    /// The narrow set-up tile: the device search page, then the feedback prompt check.
    QCoro::Task<> openSetup();

    Responsive *responsive() const { return m_responsive; }
    /// Narrow layout: the device row's tiles (placeholders included) and the notice.
    QList<AutoDiscoveryDeviceTile *> narrowTiles() const;
    int narrowPlaceholderCount() const;
    QWidget *narrowNotice() const { return m_narrowNotice; }
    SectionHeader *narrowDevicesHeader() const { return m_narrowHeader; }
    DiscoveredDeviceGrid *grid() const { return m_grid; }
    QWidget *wideNotice() const { return m_wideNotice; }
    SectionHeader *wideDevicesHeader() const { return m_wideHeader; }

private:
    QWidget *buildNarrow();
    QWidget *buildWide();
    QWidget *emptyStateNotice(QLabel **text);
    void redraw();
    void startAutoDiscovery();
    QCoro::Task<> maybeShowFeedbackPrompt();

    ProviderContainer &m_container;
    Router &m_router;
    Watch<ScanState> m_scan;
    Responsive *m_responsive = nullptr;

    SectionHeader *m_narrowHeader = nullptr;
    QWidget *m_narrowRowHost = nullptr;
    QHBoxLayout *m_narrowRow = nullptr;
    QWidget *m_narrowNotice = nullptr;
    QLabel *m_narrowNoticeText = nullptr;

    SectionHeader *m_wideHeader = nullptr;
    QWidget *m_wideStatus = nullptr;
    QHBoxLayout *m_wideStatusRow = nullptr;
    DiscoveredDeviceGrid *m_grid = nullptr;
    QWidget *m_wideNotice = nullptr;
    QLabel *m_wideNoticeText = nullptr;

    /// The narrow row's tiles, one per serial number, in the order of the scan.
    QList<AutoDiscoveryDeviceTile *> m_narrowTiles;
    QList<DeviceTileBone *> m_narrowBones;
    DeviceFocusKeeper m_narrowFocus;
    std::optional<ScanState> m_narrowShown;
    QString m_wideKey;
};

} // namespace ondrel
