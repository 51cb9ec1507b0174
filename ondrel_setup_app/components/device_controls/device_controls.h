#pragma once
// Device controls shared by the home, device search and manual set-up screens.
//
//   auto *header = new SectionHeader(t.landingpage.autoDiscovered(),
//                                    discoveryStatusTrailing(devices, scanning));
//   auto *grid = new DiscoveredDeviceGrid(context);  grid->setDevices(devices, scanning);
//   auto *tile = new DeviceListTile(device, context);
//   showDiscoveryInfoDialog(this);                   // the tips dialog (may be discarded)
//
// A tap on a device tile runs the device tap flow: ensureDeviceAuthenticated with the
// container's services (providers/device_auth), then, when a device comes back and the
// router and container are still there, DeviceRoute is pushed with that device. The flow
// belongs to the tile's window, not to the tile: a scan that updates, moves or removes
// the tile meanwhile does not stop it. The grid keeps one tile per serial number and
// updates it in place.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_setup_app/components/device_type_image.h"
#include "ondrel_setup_app/components/elided_label.h"
#include "ondrel_setup_app/components/routing/focus_in_view.h"
#include "ondrel_setup_app/components/section_header.h"
#include "ondrel_setup_app/components/tappable_card.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>


namespace ondrel {

class ProviderContainer;
class Router;
class ScanState;

/// What the device tiles need to open a device.
struct DeviceTapContext {
    ProviderContainer *container = nullptr;
    Router *router = nullptr;
    /// Runs after the key step, before the device route opens (the narrow home tile sets
    /// the entry path here).
    std::function<void()> beforeOpen{};
};

/// The device tap flow; completes when the device route was closed (or nothing opened).
/// `host` is the widget whose window shows the key dialog (a tile passes its window).
QCoro::Task<> openDevice(QPointer<QWidget> host, DevDevice device, DeviceTapContext context);

/// While scanning a 16 px spinner; not scanning with devices the device count; else null.
QWidget *discoveryStatusTrailing(const QList<DevDevice> &devices, bool scanning, QWidget *parent = nullptr);

/// The tips dialog; completes when it has been closed.
QCoro::Task<> showDiscoveryInfoDialog(QWidget *context);

/// The counterpart key (responsive.h) of a found device's tile, the same in every layout.
QString deviceTileKey(const DevDevice &device);

/// The accessible name of a found device's tile, the same in every layout: its model and
/// its address, which tell two devices of one model apart.
QString deviceTileName(const DevDevice &device);

/// A shimmering rounded placeholder (radius 16) that fills its cell.
class DeviceTileBone : public QWidget {
    Q_OBJECT
public:
    explicit DeviceTileBone(QWidget *parent = nullptr, int radius = 16);
    /// Takes the keyboard focus in place of a control that went (with its ring, and a
    /// Tab stop from now on).
    void holdFocus();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_radius;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

/// Keeps the keyboard focus among the cells of found devices (their tiles, and the
/// placeholders while a scan runs) while the cells are built anew: the focus of a tile
/// that goes stays on the first cell meanwhile, and goes back to the tile of the same
/// device (by serial number) when the device is found again, unless the user took the
/// focus elsewhere meanwhile; the scroll areas around the tile then stand where they stood
/// when it went. The grid of the wide layouts and the narrow home row share it.
///
///   cells->setVisible(DeviceFocusKeeper::showsCells(scan, cells));
///   m_focus.begin();                            // before the cells change
///   m_focus.leaving(tile, tile->device().sn()); // each tile that goes (before it is hidden)
///   m_focus.leaving(bone);                      // each placeholder that goes
///   m_focus.settle(tiles, firstCell);           // once the new cells are in place
class DeviceFocusKeeper {
public:
    /// Whether the cells (held by `cells`) are shown for `scan`: while it shows devices or
    /// runs, and when a rescan starts (from the empty state) while the focus is on one of
    /// them, which it keeps on their placeholders until the devices are back; not when the
    /// scan found no network to scan (then no devices come back).
    static bool showsCells(const ScanState &scan, const QWidget *cells);
    /// Forgets the device waited for once the user has taken the focus elsewhere.
    void begin();
    /// A cell that goes: when it has the focus, the focus is kept (for `serial`'s device).
    void leaving(QWidget *cell, const QString &serial = {});
    /// Gives the focus back to the tile of the device waited for among `tiles` (each with
    /// `device()`), while the focus still waits for it, or else moves the focus of a cell
    /// that goes to `firstCell`.
    template <typename Tile>
    void settle(const QList<Tile *> &tiles, QWidget *firstCell)
    {
        Tile *returned = nullptr;
        for (Tile *tile : tiles) {
            if (!returned && !m_serial.isEmpty() && tile->device().sn() == m_serial)
                returned = tile;
        }
        settleOn(returned, firstCell);
    }
    /// Whether the focus is on `cell` or within it.
    static bool hasFocusIn(const QWidget *cell);

private:
    void settleOn(QWidget *returned, QWidget *firstCell);

    QString m_serial;
    ScrollPlace m_place;
    QPointer<QWidget> m_holder;
    bool m_leaves = false;
};

/// The product picture of a device (scaled to fit, named with the hero tag) or a
/// solar-power icon when its type has no picture.
class DeviceVisual : public DevicePicture {
    Q_OBJECT
public:
    DeviceVisual(const DevDevice &device, int iconSize, QWidget *parent = nullptr);
    /// Sized by the tile's layout alone.
    QSize sizeHint() const override { return QWidget::sizeHint(); }
};

/// One grid tile: picture area with the transport badge, name, address, SN and FW.
class DiscoveredDeviceTile : public TappableCard {
    Q_OBJECT
public:
    DiscoveredDeviceTile(const DevDevice &device, DeviceTapContext context, QWidget *parent = nullptr);
    const DevDevice &device() const { return m_device; }
    /// Shows a newer state of the same device (address, name, firmware, transport).
    void setDevice(const DevDevice &device);
    /// Row height: 180 times the text scale factor clamped to 1.0..1.6.
    static int extent(double textScaleFactor);
    /// The text scale factor of the application font (its pixel size over 14).
    static double textScaleFactor();

private:
    /// The transport badge: a warning while the device's certificate is a changed one.
    void showTransport();

    DevDevice m_device;
    QPointer<ProviderContainer> m_container;
    DeviceVisual *m_visual;
    QLabel *m_badge;
    ElidedLabel *m_name;
    ElidedLabel *m_address;
    ElidedLabel *m_serial;
    ElidedLabel *m_firmware;
};

/// The responsive grid: columns = width / 160 clamped to 2..5, 12 px spacing. Tiles are
/// kept per serial number across setDevices() calls. While the grid is built anew (a
/// rescan), the focus of a tile that goes stays in the grid, on its first cell (a
/// placeholder while nothing is found), and goes back to the tile of the same device
/// when it returns, unless the user took the focus elsewhere meanwhile.
class DiscoveredDeviceGrid : public QWidget {
    Q_OBJECT
public:
    DiscoveredDeviceGrid(DeviceTapContext context, QWidget *parent = nullptr);
    void setDevices(const QList<DevDevice> &devices, bool scanning);
    /// The text scale factor used for the row height (tests).
    void setTextScaleFactor(double factor);

    static int columnsFor(int width);
    int columns() const { return columnsFor(width()); }
    int rowHeight() const;
    QList<DiscoveredDeviceTile *> tiles() const { return m_tiles; }
    int boneCount() const { return int(m_bones.size()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    /// The first cell, which holds the focus of a tile that went.
    QWidget *firstCell() const;
    DeviceTapContext m_context;
    QList<DevDevice> m_devices;
    bool m_scanning = false;
    double m_textScale = -1;
    QList<DiscoveredDeviceTile *> m_tiles;
    QList<DeviceTileBone *> m_bones;
    DeviceFocusKeeper m_focus;
};

/// A list tile: devices icon, name, "address  •  SN: …  •  FW: …", a lock.
class DeviceListTile : public TappableCard {
    Q_OBJECT
public:
    DeviceListTile(const DevDevice &device, DeviceTapContext context, QWidget *parent = nullptr);
    const DevDevice &device() const { return m_device; }
    QString subtitle() const;
    /// The subtitle of a device: "address  •  SN: …  •  FW: …".
    static QString subtitleOf(const DevDevice &device);

private:
    DevDevice m_device;
};

/// The lock mark of a device's transport: closed for HTTPS, open for HTTP; a warning
/// when its certificate changed.
QPixmap transportPixmap(const DevDevice &device, int size, const QColor &color, qreal dpr, bool certificateChanged);
/// True for an HTTPS device whose certificate changed (the container's registry).
bool hasChangedCertificate(ProviderContainer *container, const DevDevice &device);

} // namespace ondrel
