/*
 * Builds the start page as two widget trees, narrow and wide, which one Responsive holds, and
 * keeps both in step with the network scan. The constructor watches networkScannerProvider, builds
 * both trees and then calls redraw(), which copies the watched ScanState into tiles, placeholders,
 * grid, notices and header counts of both layouts, whichever is on screen. redraw() uses the
 * widget pointers that the two builders set, so it must not run before them. Scans are started
 * through the provider's notifier, and their results come back through the watch. Set-up pages are
 * opened through the Router, while website and feedback go through its optional hooks.
 */
#include "ondrel_setup_app/screens/home/landing_page.h"

#include "ondrel_core/components/fitting_row.h"
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/responsive.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/shell_hooks.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/refreshable_list.h"
#include "ondrel_setup_app/components/tab_stop/tab_order.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace ondrel {

namespace {

// The text wraps, so a long translation grows in height instead of forcing the column wider.
QLabel *label(const QString &text, TextRole role, QWidget *parent, bool muted = false)
{
    auto *l = new QLabel(text, parent);
    setTextRole(l, role);
    l->setWordWrap(true);
    if (muted)
        setMuted(l);
    return l;
}

/// The counterpart key of the QR controls, the narrow tile and the wide card.
constexpr QLatin1String kScanQrCodeKey("scanQrCode");

// Turns each line break into one space, so "Scan\nQR code" becomes "Scan QR code" for titles,
// cards and accessible names, which are single lines.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

void addGreeting(QVBoxLayout *column, QWidget *parent)
{
    const Translations &t = texts();
    auto *greeting = label(t.landingpage.greeting(), TextRole::Headline, parent);
    setEmphasised(greeting);
    column->addWidget(greeting);
    // The layout puts its own spacing between the two labels as well, so the spacer carries just
    // the difference to 6: with a column spacing of 4 it adds 2.
    column->addSpacing(6 - column->spacing());
    column->addWidget(label(t.landingpage.greetingSubtitle(), TextRole::Body, parent, true));
}

/// Opens the page `path` of the maker's website inside the app, named `title`.
void openWebsite(Router &router, const QString &path, const QString &title)
{
    // The hook is optional: where the router has no openInApp, the tap does nothing.
    const ShellHooks &hooks = router.hooks();
    if (hooks.openInApp)
        hooks.openInApp(hooks.websiteAddress(path), oneLine(title), router);
}

/// A flat card of the wide layout: icon, label, chevron.
QWidget *desktopActionCard(const QString &icon, const QString &text, std::function<void()> onTap, QWidget *parent)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    auto *card = new TappableCard(parent);
    card->setAccessibleName(text);
    markCard(card, false);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(12);
    auto *i = new QLabel(card);
    i->setPixmap(materialPixmap(icon, scheme.primary, 28, card->devicePixelRatioF()));
    row->addWidget(i);
    // One line; cut with an ellipsis only where even the stacked card is too narrow.
    auto *l = new ElidedLabel(text, card);
    // A Preferred width may shrink below the size hint, which is what lets the ellipsis come into
    // play; the height stays at the hint.
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setTextRole(l, TextRole::Label);
    row->addWidget(l, 1);
    auto *chevron = new QLabel(card);
    chevron->setPixmap(materialPixmap(QStringLiteral("chevron_right"), scheme.onSurfaceVariant, 24, card->devicePixelRatioF()));
    row->addWidget(chevron);
    card->setOnTap(std::move(onTap));
    return card;
}

} // namespace

// ------------------------------------------------------------------ tiles

AutoDiscoveryDeviceTile::AutoDiscoveryDeviceTile(const DevDevice &device, std::function<void()> onTap, QWidget *parent)
    : TappableCard(parent), m_device(device)
{
    setObjectName(QStringLiteral("AutoDiscoveryDeviceTile"));
    // The placeholders made in redraw() have the same 120 x 120, so the row keeps its rhythm when
    // a device takes the place of one.
    setFixedSize(120, 120);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 10, 8, 0);
    column->setSpacing(0);
    m_visual = new DeviceVisual(device, 40, this);
    column->addWidget(m_visual, 1);
    m_name = new ElidedLabel(device.displayName(), this);
    m_name->setObjectName(QStringLiteral("deviceName"));
    m_name->setAlignment(Qt::AlignCenter);
    setTextRole(m_name, TextRole::Label);
    // With no layout spacing, the 10 above and these 30 leave about 80 of the 120 for the picture,
    // which takes the rest through its stretch of 1.
    m_name->setFixedHeight(30);
    column->addWidget(m_name);
    setAccessibleName(deviceTileName(device));
    // The key pairs this tile with the same device's control in the other layout. It is set once
    // and not in setDevice(), because redraw() reuses a tile for the same serial number only.
    setCounterpartKey(this, deviceTileKey(device));
    setOnTap(std::move(onTap));
}

// Updates the tile in place, so focus and a tap in progress survive. The tap handler needs no
// update: the one redraw() installs reads device() at the moment of the tap.
void AutoDiscoveryDeviceTile::setDevice(const DevDevice &device)
{
    m_device = device;
    m_visual->setDevice(device);
    m_name->setFullText(device.displayName());
    setAccessibleName(deviceTileName(device));
}

LandingpageButtonTile::LandingpageButtonTile(const QString &icon, const QString &text, std::function<void()> onTap,
                                             QWidget *parent)
    : TappableCard(parent), m_icon(icon)
{
    setObjectName(QStringLiteral("LandingpageButtonTile"));
    // The height follows the width: heightForWidth() returns the width itself, so a tile 180 wide
    // asks to be 180 high. The minimum height below sets the floor at 120.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumHeight(120);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 8);
    // Stretch 5 here against 2 for the label keeps the upper five sevenths free for the icon,
    // which is no child widget but is drawn by paintEvent(). A change of this ratio needs the
    // matching change of the centre there.
    column->addStretch(5);
    auto *l = new QLabel(text, this);
    l->setObjectName(QStringLiteral("tileLabel"));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    setTextRole(l, TextRole::Label);
    column->addWidget(l, 2);
    setAccessibleName(oneLine(text));
    setOnTap(std::move(onTap));
}

// The base class paints first, so that the card's background lies under the glow and the icon.
void LandingpageButtonTile::paintEvent(QPaintEvent *event)
{
    TappableCard::paintEvent(event);
    const ColorScheme &scheme = currentTheme().colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The middle of the upper five sevenths is 5/14 of the height: in a tile 140 high the free
    // area ends at 100 and the centre lies at 50.
    const QPointF centre(width() / 2.0, height() * 5.0 / 14.0);
    QColor inner = scheme.primary;
    // Both stops have the same hue and only the alpha falls, from 35 of 255 in the middle to 0 at
    // radius 48, so the circle has no hard edge.
    inner.setAlpha(35);
    QColor outer = scheme.primary;
    outer.setAlpha(0);
    QRadialGradient g(centre, 48);
    g.setColorAt(0, inner);
    g.setColorAt(1, outer);
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 48, 48);
    const QPixmap pm = materialPixmap(m_icon, scheme.primary, 60, devicePixelRatioF());
    p.drawPixmap(QPointF(centre.x() - 30, centre.y() - 30), pm);
}

// ------------------------------------------------------------------ page

LandingPage::LandingPage(ProviderContainer &container, Router &router, QWidget *parent)
    : QWidget(parent), m_container(container), m_router(router)
{
    setObjectName(QStringLiteral("LandingPage"));
    m_scan = container.watch(networkScannerProvider, [this] { redraw(); });
    // Both layouts are built up front and live side by side. C++ leaves open which of the two
    // builder calls runs first, so neither may use a member that the other one sets.
    m_responsive = new Responsive(buildNarrow(), buildWide(), this, tabStopsInReadingOrder);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_responsive);
    // Fills both layouts from the present state; later changes arrive through the watch. The scan
    // starts after this, so its first change meets a page that is already filled.
    redraw();
    startAutoDiscovery();
    QPointer<LandingPage> self(this);
    // The zero timer waits until control is back in the event loop, when the constructor is done
    // and the caller has had its chance to place the page. With the page as context object, the
    // timer is dropped if the page goes first.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->maybeShowFeedbackPrompt();
    });
}

// Makes one notice per layout and hands its text label back through `text`, empty at first, for
// redraw() to fill. The widget has no parent until the caller adds it to a column.
QWidget *LandingPage::emptyStateNotice(QLabel **text)
{
    auto *notice = new QWidget;
    notice->setObjectName(QStringLiteral("emptyStateNotice"));
    auto *row = new QHBoxLayout(notice);
    row->setContentsMargins(0, 8, 0, 8);
    *text = label(QString(), TextRole::Body, notice, true);
    row->addWidget(*text, 1);
    auto *info = new QToolButton(notice);
    info->setObjectName(QStringLiteral("discoveryTips"));
    info->setAutoRaise(true);
    info->setIcon(materialIcon(QStringLiteral("info_outlined"), currentTheme().colorScheme.primary));
    info->setToolTip(texts().discoveryInfo.title());
    info->setAccessibleName(texts().discoveryInfo.title());
    setCounterpartKey(info, QStringLiteral("discoveryTips"));
    QPointer<LandingPage> self(this);
    connect(info, &QToolButton::clicked, this, [self] {
        if (self)
            showDiscoveryInfoDialog(self);
    });
    row->addWidget(info);
    return notice;
}

// Builds the narrow tree once. Whatever depends on the scan is kept in the m_narrow members and
// left empty or undecided here, since redraw() fills it and chooses between the row and the
// notice.
QWidget *LandingPage::buildNarrow()
{
    const Translations &t = texts();
    auto *list = new RefreshableList;
    list->setOnRefresh([this] { restartDiscovery(); });
    auto *page = new PageScaffold(t.landingpage.appbarTitle(), list);
    page->setObjectName(QStringLiteral("narrowLayout"));
    addDrawerButton(page->appBar(), page, m_router);
    QToolButton *more = page->appBar()->addAction(QStringLiteral("more_vert"), {}, texts().menu.moreOptions());
    more->setAccessibleName(texts().menu.moreOptions());
    auto *menu = new QMenu(more);
    QAction *feedback = menu->addAction(menuIcon(QStringLiteral("feedback")),
                                        t.landingpage.menuFeedback());
    // The hook is looked up at the click, not when the menu is built; without one the entry does
    // nothing.
    connect(feedback, &QAction::triggered, this, [this] {
        if (m_router.hooks().openFeedback)
            m_router.hooks().openFeedback(this);
    });
    more->setMenu(menu);
    // The button has no action of its own, so a press opens the menu at once.
    more->setPopupMode(QToolButton::InstantPopup);

    QWidget *content = list->content();
    QVBoxLayout *column = list->column();
    addGreeting(column, content);
    column->addWidget(new SectionHeader(t.landingpage.device(), nullptr, content));
    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addWidget(new LandingpageButtonTile(QStringLiteral("add"), t.landingpage.setupDevice(), [this] { openSetup(); }, content));
    auto *qr = new LandingpageButtonTile(QStringLiteral("qr_code_scanner"), t.landingpage.scanQrCode(),
                                         [this] { onScanQrCodePressed(); }, content);
    // The wide layout's card carries the same key, so the focus can pass between the two when the
    // layout changes.
    setCounterpartKey(qr, kScanQrCodeKey);
    actions->addWidget(qr);
    column->addLayout(actions);

    m_narrowHeader = new SectionHeader(t.landingpage.autoDiscovered(), nullptr, content);
    column->addWidget(m_narrowHeader);
    auto *rowScroll = new QScrollArea(content);
    rowScroll->setObjectName(QStringLiteral("deviceRow"));
    rowScroll->setFrameShape(QFrame::NoFrame);
    rowScroll->setWidgetResizable(true);
    rowScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The tiles are 120 high, which leaves 20 for a horizontal scroll bar when the devices do not
    // fit side by side.
    rowScroll->setFixedHeight(140);
    m_narrowRowHost = new QWidget;
    m_narrowRow = new QHBoxLayout(m_narrowRowHost);
    m_narrowRow->setContentsMargins(0, 0, 0, 0);
    m_narrowRow->setSpacing(0);
    rowScroll->setWidget(m_narrowRowHost);
    column->addWidget(rowScroll);
    m_narrowNotice = emptyStateNotice(&m_narrowNoticeText);
    column->addWidget(m_narrowNotice);

    column->addWidget(new SectionHeader(t.landingpage.support(), nullptr, content));
    auto *support = new QHBoxLayout;
    support->setSpacing(10);
    // The lambdas of both support tiles call texts() again: `t` is a local reference that they do
    // not capture and that ends with this method.
    support->addWidget(new LandingpageButtonTile(QStringLiteral("description"), t.landingpage.documentation(),
                                                 [this] {
                                                     openWebsite(m_router, QStringLiteral("/de/info/downloads"),
                                                                 texts().landingpage.documentation());
                                                 }, content));
    support->addWidget(new LandingpageButtonTile(QStringLiteral("handshake"), t.landingpage.compatibleVendors(),
                                                 [this] {
                                                     openWebsite(m_router,
                                                                 QStringLiteral("/de/info/kompatible-hersteller/"),
                                                                 texts().landingpage.compatibleVendors());
                                                 },
                                                 content));
    column->addLayout(support);
    column->addStretch(1);
    return page;
}

QWidget *LandingPage::buildWide()
{
    const Translations &t = texts();
    auto *list = new RefreshableList;
    list->setObjectName(QStringLiteral("wideLayout"));
    list->setOnRefresh([this] { restartDiscovery(); });
    QWidget *content = list->content();
    QVBoxLayout *column = list->column();
    column->setContentsMargins(24, 8, 24, 24);
    addGreeting(column, content);

    // The refresh button stays the last item of this row for good. redraw() inserts the changing
    // status at index 0 and clears only what stands before the button.
    m_wideStatus = new QWidget(content);
    m_wideStatusRow = new QHBoxLayout(m_wideStatus);
    m_wideStatusRow->setContentsMargins(0, 0, 0, 0);
    m_wideStatusRow->setSpacing(4);
    auto *refresh = new QToolButton(m_wideStatus);
    refresh->setObjectName(QStringLiteral("forceRescan"));
    refresh->setAutoRaise(true);
    refresh->setIcon(materialIcon(QStringLiteral("refresh"), currentTheme().colorScheme.onSurfaceVariant));
    refresh->setToolTip(t.scanner.forceRescan());
    refresh->setAccessibleName(t.scanner.forceRescan());
    connect(refresh, &QToolButton::clicked, this, [this] { restartDiscovery(); });
    m_wideStatusRow->addWidget(refresh);
    m_wideHeader = new SectionHeader(t.landingpage.autoDiscovered(), m_wideStatus, content);
    column->addWidget(m_wideHeader);

    DeviceTapContext tap{&m_container, &m_router, {}};
    m_grid = new DiscoveredDeviceGrid(tap, content);
    column->addWidget(m_grid);
    m_wideNotice = emptyStateNotice(&m_wideNoticeText);
    column->addWidget(m_wideNotice);

    column->addSpacing(12);
    column->addWidget(new LabelledSeparator(t.scanner.notDiscovered(), content));
    // Side by side; one above the other where the column beside the menu is too narrow.
    auto *cards = new FittingRow(10, content);
    cards->setObjectName(QStringLiteral("desktopActionCards"));
    // On a broad window the cards stop growing at 560, and the left alignment below keeps them
    // under the start of the grid.
    cards->setMaximumWidth(560);
    QWidget *qr = desktopActionCard(QStringLiteral("qr_code_scanner"), oneLine(t.landingpage.scanQrCode()),
                                    [this] { onScanQrCodePressed(); }, cards);
    setCounterpartKey(qr, kScanQrCodeKey);
    cards->addWidget(qr);
    cards->addWidget(desktopActionCard(QStringLiteral("edit"), t.scanner.manualSetup(),
                                       [this] { m_router.push(ManualSetupRoute{}); }, cards));
    column->addWidget(cards, 0, Qt::AlignLeft);
    column->addStretch(1);
    return list;
}

// Device tiles alone, in the order of the scan; placeholders are counted by
// narrowPlaceholderCount().
QList<AutoDiscoveryDeviceTile *> LandingPage::narrowTiles() const
{
    return m_narrowTiles;
}

int LandingPage::narrowPlaceholderCount() const
{
    return int(m_narrowBones.size());
}

// Brings both layouts to the watched state. Each half remembers what it last showed, m_narrowShown
// and m_wideKey, and rebuilds only on a difference, since a running scan can report many states
// that look the same on the page.
void LandingPage::redraw()
{
    const ScanState s = m_scan.value();
    const Translations &t = texts();
    const QList<DevDevice> &devices = s.devices();
    const QString emptyText = s.requiresLan() ? t.landingpage.requiresWifi() : t.landingpage.noInverters();

    // Narrow: the row of tiles (placeholders while scanning) or the notice. A device
    // keeps its tile for as long as scans find it, so a tap that is being handled (key
    // dialog, key check) is not lost when the scan moves on.
    const bool narrowChanged = !m_narrowShown || m_narrowShown->devices() != devices ||
                               m_narrowShown->isScanning() != s.isScanning() ||
                               m_narrowShown->requiresLan() != s.requiresLan();
    // Only devices, scanning and the LAN requirement count here: a state in which just
    // scannedCount() moved leaves the row untouched. On the first call m_narrowShown is empty, so
    // the row is built in any case.
    if (narrowChanged) {
        // Worked out before m_narrowShown takes the new state; afterwards the two sizes would be
        // equal every time.
        const bool countChanged = !m_narrowShown || m_narrowShown->devices().size() != devices.size();
        m_narrowShown = s;
        if (countChanged)
            m_narrowHeader->setTrailing(devices.isEmpty() ? nullptr
                                                          : label(t.landingpage.deviceCount(devices.size()),
                                                                  TextRole::BodySmall, m_narrowHeader, true));
        // The order matters for the focus: begin() before the row is taken apart, leaving() for
        // each widget that will go, and settle() once the new row stands.
        m_narrowFocus.begin();
        // Empty the row without deleting what stays.
        while (QLayoutItem *item = m_narrowRow->takeAt(0))
            delete item;
        // Tiles are matched by serial number: take() below removes a match and gives null for a
        // new device, so what remains at the end has left the scan. A multi-hash keeps two tiles
        // with the same serial apart; in a plain hash the second would replace the first, which
        // would then never be removed.
        QMultiHash<QString, AutoDiscoveryDeviceTile *> previous;
        for (AutoDiscoveryDeviceTile *tile : std::as_const(m_narrowTiles))
            previous.insert(tile->device().sn(), tile);
        ProviderContainer *container = &m_container;
        // The callback captures the container pointer and not the page, so it does not depend on
        // the page still being there when it runs.
        const DeviceTapContext context{container, &m_router, [container] {
                                           container->read(provisionEntryPathProvider)->value =
                                               QStringLiteral("autoDiscovery");
                                       }};
        QList<AutoDiscoveryDeviceTile *> tiles;
        for (const DevDevice &device : devices) {
            AutoDiscoveryDeviceTile *tile = previous.take(device.sn());
            if (tile) {
                if (!(tile->device() == device))
                    tile->setDevice(device);
            } else {
                // The tile is made without a handler because the handler needs the tile's own
                // pointer. It reads device() at the tap and so passes the newest state, and it
                // hands over the window instead of the tile, which a later scan may delete.
                tile = new AutoDiscoveryDeviceTile(device, {}, m_narrowRowHost);
                tile->setOnTap([tile, context] {
                    openDevice(QPointer<QWidget>(tile->window()), tile->device(), context);
                });
            }
            tiles.append(tile);
            m_narrowRow->addWidget(tile);
            // The layout's own spacing is 0, so the gaps are spacer items; the loop that empties
            // the row removes them together with the tiles' items.
            m_narrowRow->addSpacing(16);
            // A new child of a parent already on screen starts hidden; showing it here makes it
            // visible before the focus is settled.
            tile->show();
        }
        QList<QWidget *> leaving;
        for (AutoDiscoveryDeviceTile *gone : std::as_const(previous)) {
            leaving << gone;
            // The serial number goes along so that the focus can return to this device when a
            // rescan finds it again.
            m_narrowFocus.leaving(gone, gone->device().sn());
        }
        m_narrowTiles = tiles;
        const bool showRow = DeviceFocusKeeper::showsCells(s, m_narrowRowHost);
        // Two placeholders stand for an empty list, one follows the devices while the scan runs,
        // and none remains after it. Three devices in a running scan thus give three tiles and one
        // placeholder; a hidden row has none.
        const int bones = !showRow ? 0 : (devices.isEmpty() ? 2 : (s.isScanning() ? 1 : 0));
        while (m_narrowBones.size() > bones) {
            leaving << m_narrowBones.takeLast();
            m_narrowFocus.leaving(leaving.last());
        }
        while (m_narrowBones.size() < bones) {
            auto *bone = new DeviceTileBone(m_narrowRowHost);
            bone->setFixedSize(120, 120);
            m_narrowBones.append(bone);
        }
        // Placeholders that stay were taken out of the layout above too, so all are added again,
        // after the tiles.
        for (DeviceTileBone *bone : std::as_const(m_narrowBones)) {
            m_narrowRow->addWidget(bone);
            m_narrowRow->addSpacing(16);
            bone->show();
        }
        m_narrowRow->addStretch(1);
        // QScrollArea puts its widget into a viewport, so the host's parent is the viewport and
        // the grandparent is the scroll area. Hiding that one frees the row's 140 pixels for the
        // notice.
        m_narrowRowHost->parentWidget()->parentWidget()->setVisible(showRow);
        m_narrowNotice->setVisible(!showRow);
        // The focus moves before what held it goes, so it never leaves the row.
        QWidget *first = m_narrowTiles.isEmpty() ? static_cast<QWidget *>(m_narrowBones.value(0))
                                                 : m_narrowTiles.first();
        // `first` is the first tile, else the first placeholder, else null, because value(0) of an
        // empty pointer list gives null.
        m_narrowFocus.settle(m_narrowTiles, first);
        for (QWidget *w : std::as_const(leaving)) {
            // Hidden at once, as these widgets are no longer in the layout but remain children of
            // the host. deleteLater() waits for the event loop, so a tile whose own event led here
            // is not deleted under it.
            w->hide();
            w->deleteLater();
        }
    }
    m_narrowNoticeText->setText(emptyText);

    // Wide: status trailing and refresh button, the grid or the notice.
    const QString wideKey = s.isScanning() ? QStringLiteral("spin") : QString::number(devices.size());
    // During a scan the key stays "spin" however many devices turn up, so the status is built once
    // and not anew for each find. After the scan the key is the device count, such as "3".
    if (wideKey != m_wideKey) {
        m_wideKey = wideKey;
        // Takes items from the front until only the refresh button is left. The widget is deleted
        // before its item, which is what gives access to it.
        while (m_wideStatusRow->count() > 1) {
            QLayoutItem *item = m_wideStatusRow->takeAt(0);
            delete item->widget();
            delete item;
        }
        if (QWidget *status = discoveryStatusTrailing(devices, s.isScanning(), m_wideStatus))
            m_wideStatusRow->insertWidget(0, status);
    }
    const bool showGrid = DeviceFocusKeeper::showsCells(s, m_grid);
    m_grid->setVisible(showGrid);
    m_wideNotice->setVisible(!showGrid);
    // A hidden grid keeps its former devices; it is brought up to date in the same pass that shows
    // it again.
    if (showGrid)
        m_grid->setDevices(devices, s.isScanning());
    m_wideNoticeText->setText(emptyText);
}

// Starts a scan only if none runs and none has counted an address yet. The state belongs to the
// container, so a page created later finds, say, a scannedCount() of 254 and shows those results
// without scanning again.
void LandingPage::startAutoDiscovery()
{
    const ScanState s = m_container.read(networkScannerProvider);
    if (!s.isScanning() && s.scannedCount() <= 0)
        m_container.notifier(networkScannerProvider)->resolveAndScan();
}

// Unlike startAutoDiscovery(), this ignores earlier results and scans again. A running scan is
// left alone, and the toast tells the user why nothing restarts.
void LandingPage::restartDiscovery()
{
    const ScanState s = m_container.read(networkScannerProvider);
    if (!s.isScanning()) {
        m_container.notifier(networkScannerProvider)->resolveAndScan();
        return;
    }
    showTimedToast(this, ToastKind::Info, texts().landingpage.scanInProgress(), 3s);
}

void LandingPage::onScanQrCodePressed()
{
    showTimedToast(this, ToastKind::Warning, texts().qrScan.notAvailableOnPlatform(), 5s, ToastPlacement::BottomRight);
}

QCoro::Task<> LandingPage::openSetup()
{
    // The page or the router can go away while the coroutine is suspended, so both are held by
    // guarded pointers, and no member is used after the wait until they are checked.
    QPointer<LandingPage> self(this);
    QPointer<Router> router(&m_router);
    co_await router->push(SetupRoute{});
    // A router that went away meanwhile (the window closing) ends the flow, and so does
    // a page the router closed meanwhile (a side-menu entry chosen at once).
    if (self && router && !Router::isClosed(self))
        co_await self->maybeShowFeedbackPrompt();
}

QCoro::Task<> LandingPage::maybeShowFeedbackPrompt()
{
    // The hook is copied into the coroutine, so the call does not depend on the router or the page
    // staying alive during the wait; no member is used after it.
    const auto hook = m_router.hooks().maybeShowFeedbackPrompt;
    if (!hook)
        co_return;
    // The callers in this class do not pass a failure on to the user, and the timer's call drops
    // the task altogether, so an exception ends here as a log line.
    try {
        co_await hook(this);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Feedback prompt failed: %1").arg(describeFailure(e)));
    }
}

} // namespace ondrel
