/*
 * Shows discovered devices as grid tiles or list rows and opens one when it is tapped. A tap
 * starts openDevice, which authenticates the device and then pushes its route, independently of
 * the tile that started it. The grid matches each new device list to its existing tiles by serial
 * number, fills up with placeholder bones and lets DeviceFocusKeeper move the keyboard focus
 * before old cells go. Both kinds of tile redraw their transport icon when the shared
 * DeviceAccessBook reports a change for their serial number.
 */
#include "ondrel_setup_app/components/device_controls/device_controls.h"

#include "ondrel_core/components/responsive.h"
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/skeleton_config.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/device_access.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/components/device_type_image.h"
#include "ondrel_setup_app/components/dialog/window_dialog.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/scan/scan_state.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <cmath>

namespace ondrel {

namespace {

// Material "lock_open" (Apache License 2.0), not among the theme's icons.
const char kLockOpenSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000' d='M12 17c1.1 0 2-.9 2-2s-.9-2-2-2"
    "-2 .9-2 2 .9 2 2 2zm6-9h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6h1.9c0-1.71 1.39-3.1 3.1-3.1 1.71 0 3.1 1.39 3.1 3.1v2H6c-1."
    "1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V10c0-1.1-.9-2-2-2zm0 12H6V10h12v10z'/></svg>";

QPixmap lockOpenPixmap(int size, const QColor &color, qreal dpr)
{
    // The pixmap is allocated in physical pixels while all drawing below uses logical ones: size
    // 20 at a ratio of 1.5 gives 30 x 30 pixels.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QSvgRenderer renderer{QByteArray(kLockOpenSvg)};
    QPainter p(&pm);
    renderer.render(&p, QRectF(0, 0, size, size));
    // SourceIn keeps the alpha of what is already drawn and replaces its colour, so the black path
    // becomes a mask for the wanted colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(0, 0, size, size), color);
    return pm;
}

/// The picture area of a grid tile: keeps its badge in the top right corner, 6 px in.
class PictureArea : public QFrame {
public:
    using QFrame::QFrame;
    // Null until the tile has created the label; resizeEvent tolerates that.
    QLabel *badge = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QFrame::resizeEvent(event);
        // The badge is in no layout, so it is placed by hand on each resize. In an area 160 px
        // wide, a 24 px badge goes to x = 130.
        if (badge)
            badge->move(width() - badge->width() - 6, 6);
    }
};

QLabel *textLabel(const QString &text, TextRole role, QWidget *parent, bool muted = false)
{
    auto *label = new QLabel(text, parent);
    setTextRole(label, role);
    if (muted)
        setMuted(label);
    return label;
}

ElidedLabel *elided(const QString &text, TextRole role, QWidget *parent, bool muted = false)
{
    auto *label = new ElidedLabel(text, parent);
    setTextRole(label, role);
    if (muted)
        setMuted(label);
    return label;
}

} // namespace

// ------------------------------------------------------------------ tap flow

QCoro::Task<> openDevice(QPointer<QWidget> host, DevDevice device, DeviceTapContext context)
{
    // The tap handlers discard the returned task, so failures are caught and logged here; nobody
    // else would see them.
    try {
        if (!host || !context.container || !context.router)
            co_return;
        // The key step belongs to neither the tile nor its window: a scan may replace the
        // tile while the key dialog is open, and the device still opens as long as the
        // router and the container are there.
        const QPointer<ProviderContainer> container(context.container);
        const QPointer<Router> router(context.router);
        const std::optional<DevDevice> authenticated = co_await ensureDeviceAuthenticated(
            *container, device, [container, router, host] { return container && router && host; });
        // The dialog may have been open for a long time, so both guarded pointers are tested again
        // before use. An empty result means that there is no authenticated device to open.
        if (!authenticated || !container || !router)
            co_return;
        // Runs only once authentication has succeeded, so a cancelled key step leaves the caller's
        // view as it was.
        if (context.beforeOpen)
            context.beforeOpen();
        // Awaited rather than just started, so that a failure of the navigation also reaches the
        // handler below.
        co_await router->push(DeviceRoute{*authenticated});
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Opening device %1 failed: %2").arg(device.ipAddress(), describeFailure(e)));
    }
}

// ------------------------------------------------------------------ status

QWidget *discoveryStatusTrailing(const QList<DevDevice> &devices, bool scanning, QWidget *parent)
{
    // A running scan takes precedence over the count, even when devices have already been found.
    if (scanning) {
        auto *spinner = new Spinner(16, parent);
        spinner->setObjectName(QStringLiteral("scanSpinner"));
        return spinner;
    }
    // The caller has to cope with null: with no scan and no devices there is nothing to show.
    if (devices.isEmpty())
        return nullptr;
    auto *label = textLabel(texts().landingpage.deviceCount(devices.size()), TextRole::BodySmall, parent, true);
    label->setObjectName(QStringLiteral("deviceCount"));
    return label;
}

// Built from the serial number alone, so the key survives a change of address or name.
QString deviceTileKey(const DevDevice &device)
{
    return QStringLiteral("device ") + device.sn();
}

QString deviceTileName(const DevDevice &device)
{
    return device.displayName() + QStringLiteral(", ") + device.ipAddress();
}

// ------------------------------------------------------------------ tips dialog

QCoro::Task<> showDiscoveryInfoDialog(QWidget *context)
{
    const Translations &t = texts();
    // Without a context the dialog has no parent window.
    auto *dialog = new WindowDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("DiscoveryInfoDialog"));
    dialog->setWindowTitle(t.discoveryInfo.title());
    dialog->setMinimumWidth(440);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    auto *icon = new QLabel(dialog);
    icon->setPixmap(materialPixmap(QStringLiteral("info_outlined"), currentTheme().colorScheme.primary, 28,
                                   dialog->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon);
    auto *title = textLabel(t.discoveryInfo.title(), TextRole::Title, dialog);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    auto *intro = textLabel(t.discoveryInfo.intro(), TextRole::Body, dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(12);
    const QStringList tips{t.discoveryInfo.tipPower(), t.discoveryInfo.tipNetwork(), t.discoveryInfo.tipIsolation(),
                           t.discoveryInfo.tipRouter(), t.discoveryInfo.tipManual()};
    for (const QString &tip : tips) {
        auto *row = textLabel(QStringLiteral("•  ") + tip, TextRole::Body, dialog);
        row->setWordWrap(true);
        layout->addWidget(row);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(t.discoveryInfo.close(), dialog);
    setButtonVariant(close, ButtonVariant::Text);
    buttons->addWidget(close);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // Accepting the dialog is what ends the wait in openDialog below.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    // The parent window may be destroyed while the dialog is open and would take the dialog with
    // it, so the pointer is guarded across the wait.
    QPointer<QDialog> guard(dialog);
    co_await openDialog(dialog);
    if (guard)
        guard->deleteLater();
}

// ------------------------------------------------------------------ bones, pictures

DeviceTileBone::DeviceTileBone(QWidget *parent, int radius) : QWidget(parent), m_radius(radius)
{
    setObjectName(QStringLiteral("DeviceTileBone"));
    m_clock.start();
    // A repaint every 33 ms gives about 30 frames per second. The timer only triggers painting;
    // the phase comes from m_clock, so late ticks do not slow the shimmer down.
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_timer.start();
}

void DeviceTileBone::paintEvent(QPaintEvent *)
{
    const SkeletonConfig cfg = skeletonizerConfigFor(currentTheme().colorScheme);
    // The remainder turns elapsed time into a phase from 0 up to, but not including, 1. With a
    // period of 1000 ms, 2250 ms elapsed gives 0.25.
    const double progress = double(m_clock.elapsed() % cfg.periodMs) / cfg.periodMs;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = QRectF(rect());
    path.addRoundedRect(r, m_radius, m_radius);
    p.fillPath(path, cfg.baseColor);
    p.fillPath(path, cfg.shimmerGradient(r, progress));
    if (hasFocus()) {
        // The same 2 px ring as every other Tab stop.
        QPainterPath ring;
        // The pen is 2 px wide and centred on the path, so insetting the path by 1 px keeps the
        // whole ring inside the widget.
        ring.addRoundedRect(r.adjusted(1, 1, -1, -1), m_radius, m_radius);
        p.strokePath(ring, QPen(currentTheme().colorScheme.primary, 2));
    }
}

bool DeviceFocusKeeper::showsCells(const ScanState &scan, const QWidget *cells)
{
    // An idle state with nothing scanned and no LAN demanded is taken as a rescan about to start.
    // The cells then stay only if they hold the focus, which would otherwise be lost along with
    // them.
    const bool rescanStarts = !scan.isScanning() && scan.scannedCount() == 0 && !scan.requiresLan();
    return !scan.devices().isEmpty() || scan.isScanning() || (rescanStarts && hasFocusIn(cells));
}

void DeviceFocusKeeper::begin()
{
    // The focus stays where it was put for a tile that went only while the user leaves it there.
    if (!m_holder || !hasFocusIn(m_holder)) {
        m_serial.clear();
        m_place = {};
        m_holder = nullptr;
    }
    m_leaves = false;
}

// Has to be called while the cell still holds the focus, that is, before it is hidden or deleted.
// Cells without the focus are ignored.
void DeviceFocusKeeper::leaving(QWidget *cell, const QString &serial)
{
    if (!hasFocusIn(cell))
        return;
    m_leaves = true;
    // A bone passes no serial number. If it was standing in for a vanished tile, the tile's serial
    // number and place therefore stay remembered while the focus moves on to another cell.
    if (!serial.isEmpty()) {
        m_serial = serial;
        m_place = ScrollPlace::around(cell);
    }
}

void DeviceFocusKeeper::settleOn(QWidget *returned, QWidget *firstCell)
{
    if (returned && m_holder && hasFocusIn(m_holder)) {
        m_serial.clear();
        m_holder = nullptr;
        returned->setFocus(Qt::OtherFocusReason);
        FocusInView::preferPlace(returned, std::exchange(m_place, {}));
    } else if (m_leaves) {
        m_holder = firstCell;
        if (auto *bone = qobject_cast<DeviceTileBone *>(firstCell))
            bone->holdFocus();
        else if (firstCell)
            firstCell->setFocus(Qt::OtherFocusReason);
    }
    m_leaves = false;
}

bool DeviceFocusKeeper::hasFocusIn(const QWidget *cell)
{
    QWidget *focus = QApplication::focusWidget();
    // Focus on a child counts as focus in the cell; a null cell or no focus widget gives false.
    return cell && focus && (cell == focus || cell->isAncestorOf(focus));
}

// A bone becomes a Tab stop only when it has to hold the focus. It then needs a name as well, so
// that a screen reader has something to announce.
void DeviceTileBone::holdFocus()
{
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(texts().landingpage.scanInProgress());
    setFocus(Qt::OtherFocusReason);
}

DeviceVisual::DeviceVisual(const DevDevice &device, int iconSize, QWidget *parent) : DevicePicture(device, iconSize, parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(40, 40);
}

// ------------------------------------------------------------------ grid tile

bool hasChangedCertificate(ProviderContainer *container, const DevDevice &device)
{
    // The registry is read only for an HTTPS device with a container; otherwise the answer is
    // false.
    return device.isHttps() && container && container->read(deviceAccessProvider)->hasChanged(device.sn());
}

QPixmap transportPixmap(const DevDevice &device, int size, const QColor &color, qreal dpr, bool certificateChanged)
{
    // The warning has to be tested before the plain lock, since both apply to HTTPS devices. It
    // uses the theme's error colour and ignores the colour passed in.
    if (device.isHttps() && certificateChanged)
        return materialPixmap(QStringLiteral("warning"), currentTheme().colorScheme.error, size, dpr);
    if (device.isHttps())
        return materialPixmap(QStringLiteral("lock"), color, size, dpr);
    return lockOpenPixmap(size, color, dpr);
}

namespace {

/// Calls `refresh` whenever the container's registry of changed certificates changes for
/// the device `serialOf` names: a call that met a changed certificate marks the device as a
/// scan does, at once.
void followCertificateChanges(QWidget *tile, ProviderContainer *container, std::function<QString()> serialOf,
                              std::function<void()> refresh)
{
    if (!container)
        return;
    const std::shared_ptr<DeviceAccessBook> registry = container->read(deviceAccessProvider);
    // The tile is the connection's context object, so Qt drops the connection when the tile is
    // destroyed and the callbacks may refer to the tile. The serial number is asked for at each
    // signal rather than fixed now, because a tile can be given new device data.
    QObject::connect(registry.get(), &DeviceAccessBook::changed, tile,
                     [serialOf = std::move(serialOf), refresh = std::move(refresh)](const QString &serial) {
                         if (serial == serialOf())
                             refresh();
                     });
}

} // namespace

DiscoveredDeviceTile::DiscoveredDeviceTile(const DevDevice &device, DeviceTapContext context, QWidget *parent)
    : TappableCard(parent), m_device(device), m_container(context.container)
{
    setObjectName(QStringLiteral("DiscoveredDeviceTile"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 10);
    column->setSpacing(2);

    auto *pictureArea = new PictureArea(this);
    pictureArea->setObjectName(QStringLiteral("pictureArea"));
    pictureArea->setAttribute(Qt::WA_StyledBackground, true);
    auto *pictureLayout = new QVBoxLayout(pictureArea);
    pictureLayout->setContentsMargins(10, 10, 10, 10);
    m_visual = new DeviceVisual(device, 40, pictureArea);
    pictureLayout->addWidget(m_visual);
    m_badge = new QLabel(pictureArea);
    m_badge->setObjectName(QStringLiteral("transportBadge"));
    m_badge->setFixedSize(24, 24);
    m_badge->setAlignment(Qt::AlignCenter);
    // The badge is a child of the picture area but deliberately not in its layout, so it can
    // overlap the picture.
    pictureArea->badge = m_badge;
    column->addWidget(pictureArea, 1);

    auto *text = new QVBoxLayout;
    text->setContentsMargins(12, 6, 12, 0);
    text->setSpacing(1);
    // The four labels start empty; setDevice fills them, both here and on later updates.
    m_name = elided(QString(), TextRole::TitleSmall, this);
    setEmphasised(m_name);
    text->addWidget(m_name);
    m_address = elided(QString(), TextRole::BodySmall, this, true);
    text->addWidget(m_address);
    m_serial = elided(QString(), TextRole::LabelSmall, this, true);
    text->addWidget(m_serial);
    m_firmware = elided(QString(), TextRole::LabelSmall, this, true);
    text->addWidget(m_firmware);
    column->addLayout(text);

    // Comes after all labels and the badge exist, because setDevice writes to each of them.
    setDevice(device);
    // The flow runs with the device the tile shows at the moment of the tap, and lives
    // on when a later scan replaces or removes the tile.
    setOnTap([this, context] { openDevice(QPointer<QWidget>(window()), m_device, context); });
    // Keeps the badge above the picture, its sibling in the same area.
    m_badge->raise();
    followCertificateChanges(this, m_container, [this] { return m_device.sn(); }, [this] { showTransport(); });
}

void DiscoveredDeviceTile::showTransport()
{
    m_badge->setPixmap(transportPixmap(m_device, 14, currentTheme().colorScheme.onSurface, devicePixelRatioF(),
                                       hasChangedCertificate(m_container, m_device)));
    // Exposes the transport as a property next to the pixmap, which itself cannot be queried for
    // its meaning.
    m_badge->setProperty("https", m_device.isHttps());
}

// Refreshes everything derived from the device in place, so the tile keeps its focus, connections
// and position. The device is stored first because showTransport reads m_device.
void DiscoveredDeviceTile::setDevice(const DevDevice &device)
{
    m_device = device;
    m_visual->setDevice(device);
    showTransport();
    m_name->setFullText(device.displayName());
    m_address->setFullText(device.ipAddress());
    m_serial->setFullText(QStringLiteral("SN: ") + device.sn());
    m_firmware->setFullText(QStringLiteral("FW: ") + device.fwversion());
    setAccessibleName(deviceTileName(device));
    setCounterpartKey(this, deviceTileKey(device));
}

int DiscoveredDeviceTile::extent(double textScaleFactor)
{
    return int(std::lround(180.0 * std::clamp(textScaleFactor, 1.0, 1.6)));
}

// Takes a 14 px application font as factor 1, so 21 px gives 1.5. A font without a usable pixel
// size counts as 1.
double DiscoveredDeviceTile::textScaleFactor()
{
    const QFontInfo info(QApplication::font());
    return info.pixelSize() > 0 ? info.pixelSize() / 14.0 : 1.0;
}

// ------------------------------------------------------------------ grid

DiscoveredDeviceGrid::DiscoveredDeviceGrid(DeviceTapContext context, QWidget *parent)
    : QWidget(parent), m_context(std::move(context))
{
    setObjectName(QStringLiteral("DiscoveredDeviceGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, since the number of rows depends on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DiscoveredDeviceGrid::setTextScaleFactor(double factor)
{
    m_textScale = factor;
    // The row height changes the total height, so the parent layout is told as well as the cells
    // being placed anew.
    updateGeometry();
    relayout();
}

int DiscoveredDeviceGrid::columnsFor(int width)
{
    // One column per full 160 px, but at least 2 and at most 5: 300 px gives 2, 500 px gives 3 and
    // 1000 px gives 5.
    return std::clamp(width / 160, 2, 5);
}

int DiscoveredDeviceGrid::rowHeight() const
{
    // A text scale of zero or less means that none was set, and the application font decides.
    return DiscoveredDeviceTile::extent(m_textScale > 0 ? m_textScale : DiscoveredDeviceTile::textScaleFactor());
}

void DiscoveredDeviceGrid::setDevices(const QList<DevDevice> &devices, bool scanning)
{
    // The test for existing cells lets the very first call through: an empty list without a scan
    // equals the initial state, yet its bones still have to be created.
    if (devices == m_devices && scanning == m_scanning && (!m_tiles.isEmpty() || !m_bones.isEmpty()))
        return;
    m_devices = devices;
    m_scanning = scanning;
    // Has to precede the leaving calls below, because it resets what they record.
    m_focus.begin();

    // One tile per serial number: a known device keeps its tile (and whatever runs from
    // it); only devices that are gone lose theirs.
    QMultiHash<QString, DiscoveredDeviceTile *> previous;
    // A multi-hash, because two entries may report the same serial number and each of their tiles
    // has to be tracked.
    for (DiscoveredDeviceTile *tile : std::as_const(m_tiles))
        previous.insert(tile->device().sn(), tile);
    QList<DiscoveredDeviceTile *> tiles;
    for (const DevDevice &device : devices) {
        // Taking the tile out of the hash means that it is used once: a second device with the
        // same serial number gets another tile. Whatever remains in the hash afterwards belongs to
        // no current device.
        DiscoveredDeviceTile *tile = previous.take(device.sn());
        if (tile) {
            // Unchanged devices skip the refresh of labels and icon.
            if (!(tile->device() == device))
                tile->setDevice(device);
        } else {
            tile = new DiscoveredDeviceTile(device, m_context, this);
            tile->show();
        }
        // Tiles are collected in the order of the new list, so a kept tile moves to its device's
        // new position.
        tiles.append(tile);
    }
    QList<QWidget *> leaving;
    for (DiscoveredDeviceTile *gone : std::as_const(previous)) {
        leaving << gone;
        m_focus.leaving(gone, gone->device().sn());
    }
    m_tiles = tiles;

    // An empty list shows 4 bones whether or not a scan runs, a list still growing shows 1 after
    // its tiles, and a finished one shows none.
    const int bones = devices.isEmpty() ? 4 : (scanning ? 1 : 0);
    while (m_bones.size() > bones) {
        leaving << m_bones.takeLast();
        m_focus.leaving(leaving.last());
    }
    while (m_bones.size() < bones) {
        m_bones.append(new DeviceTileBone(this));
        m_bones.last()->show();
    }
    updateGeometry();
    // The cells get their final geometry before the focus settles, so bringing the focused cell
    // into view works with its real position.
    relayout();

    // The focus moves before what held it goes, so it never leaves the grid.
    m_focus.settle(m_tiles, firstCell());
    for (QWidget *w : std::as_const(leaving)) {
        // Hidden at once, since a tile lingers until the event loop deletes it. The delay lets a
        // tile that is still handling an event finish; bones are deleted directly.
        w->hide();
        if (qobject_cast<DeviceTileBone *>(w))
            delete w;
        else
            w->deleteLater();
    }
}

// Tiles come before bones, the same order in which relayout places them.
QWidget *DiscoveredDeviceGrid::firstCell() const
{
    if (!m_tiles.isEmpty())
        return m_tiles.first();
    return m_bones.isEmpty() ? nullptr : m_bones.first();
}

int DiscoveredDeviceGrid::heightForWidth(int width) const
{
    const int cells = int(m_tiles.size() + m_bones.size());
    if (cells == 0)
        return 0;
    // Rounds the division up. At a width of 640 there are 4 columns, so 7 cells give (7 + 3) / 4 =
    // 2 rows; with 180 px rows the height is 2 * 180 + 12 = 372.
    const int rows = (cells + columnsFor(width) - 1) / columnsFor(width);
    return rows * rowHeight() + (rows - 1) * 12;
}

QSize DiscoveredDeviceGrid::sizeHint() const
{
    return {640, heightForWidth(640)};
}

QSize DiscoveredDeviceGrid::minimumSizeHint() const
{
    // The width has room for two columns of about 160 px. The height is left to heightForWidth.
    return {320, 0};
}

void DiscoveredDeviceGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// Places all cells by hand, tiles first and bones after them. The 12 px gap has to match the one
// in heightForWidth, or the last row would not fit the height asked for.
void DiscoveredDeviceGrid::relayout()
{
    const int cols = columns();
    const int spacing = 12;
    // Integer division may leave a few px unused on the right. With 640 px and 4 columns a cell is
    // (640 - 36) / 4 = 151 px wide, so the cell at index 5 starts at x = 163 in the second row.
    const int cellWidth = (width() - (cols - 1) * spacing) / cols;
    const int cellHeight = rowHeight();
    QList<QWidget *> cells;
    for (QWidget *w : m_tiles)
        cells.append(w);
    for (QWidget *w : m_bones)
        cells.append(w);
    for (int i = 0; i < cells.size(); ++i) {
        const int row = i / cols;
        const int col = i % cols;
        cells[i]->setGeometry(col * (cellWidth + spacing), row * (cellHeight + spacing), cellWidth, cellHeight);
    }
}

// ------------------------------------------------------------------ list tile

DeviceListTile::DeviceListTile(const DevDevice &device, DeviceTapContext context, QWidget *parent)
    : TappableCard(parent), m_device(device)
{
    setObjectName(QStringLiteral("DeviceListTile"));
    const ColorScheme &scheme = currentTheme().colorScheme;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto *icon = new QLabel(this);
    icon->setPixmap(materialPixmap(QStringLiteral("devices"), scheme.onSurfaceVariant, 24, devicePixelRatioF()));
    row->addWidget(icon);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(elided(device.displayName(), TextRole::Body, this));
    text->addWidget(elided(subtitleOf(device), TextRole::BodySmall, this, true));
    row->addLayout(text, 1);
    auto *lock = new QLabel(this);
    lock->setObjectName(QStringLiteral("transportLock"));
    lock->setProperty("https", device.isHttps());
    // One lambda serves both the first drawing and later certificate changes. It outlives this
    // constructor, so the container is held by a guarded pointer and counts as absent once it is
    // gone.
    const auto showTransport = [this, lock, container = QPointer<ProviderContainer>(context.container)] {
        lock->setPixmap(transportPixmap(m_device, 20, currentTheme().colorScheme.onSurfaceVariant, devicePixelRatioF(),
                                        hasChangedCertificate(container, m_device)));
    };
    showTransport();
    followCertificateChanges(this, context.container, [this] { return m_device.sn(); }, showTransport);
    row->addWidget(lock);
    setAccessibleName(device.displayName());
    // The address is in the description here, whereas a grid tile has it in its name.
    setAccessibleDescription(subtitleOf(device));
    // The window, not the row, is passed as the host, so the flow does not end when a scan
    // replaces this row.
    setOnTap([this, context] { openDevice(QPointer<QWidget>(window()), m_device, context); });
}

QString DeviceListTile::subtitle() const
{
    return subtitleOf(m_device);
}

// Static, so that the constructor can use the same text for the visible line and the accessible
// description as subtitle() returns later.
QString DeviceListTile::subtitleOf(const DevDevice &device)
{
    return device.ipAddress() + QStringLiteral("  •  SN: ") + device.sn() + QStringLiteral("  •  FW: ") +
           device.fwversion();
}

} // namespace ondrel
