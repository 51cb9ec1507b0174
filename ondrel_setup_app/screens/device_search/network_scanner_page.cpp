/*
 * Builds the device search page once and then keeps its upper part in step with the scan state.
 * The list holds a header, then the grid of found devices or a notice in the same place, and below
 * them the fixed ways to go on without discovery: one tile per access-point kind and the manual
 * card. Scan changes arrive through a watch that redraws header, grid and notice. The rescan
 * methods only give orders to the scan notifier; what comes of them reaches the page through that
 * watch.
 */
#include "ondrel_setup_app/screens/device_search/network_scanner_page.h"

#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/device_ap_kind.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/elided_label.h"
#include "ondrel_setup_app/components/refreshable_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace ondrel {

namespace {

// The pixmap is rendered for the parent's pixel ratio, so the parent must not be null.
QLabel *iconLabel(const QString &icon, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(materialPixmap(icon, color, size, parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A 22 pixel icon centred in a fixed 40 pixel square, which leaves 9 pixels on each side.
QWidget *avatar(const QString &icon, QWidget *parent)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    auto *a = iconLabel(icon, 22, scheme.onPrimaryContainer, parent);
    a->setFixedSize(40, 40);
    a->setProperty("avatar", true);
    return a;
}

// The tap handler keeps a reference to the router, so the router must outlive the tile.
QWidget *hotspotTile(const DeviceApKind &kind, Router &router, QWidget *parent)
{
    auto *card = new TappableCard(parent);
    card->setObjectName(QStringLiteral("hotspot_") + kind.name());
    card->setAccessibleName(kind.label(texts()));
    card->setAccessibleDescription(texts().apConnect.tileSubtitle());
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(6);
    // The meter kind gets the bolt; other kinds share the power icon.
    column->addWidget(avatar(kind.value() == DeviceApKind::wifiMeter ? QStringLiteral("bolt") : QStringLiteral("power"), card),
                      0, Qt::AlignHCenter);
    auto *label = new QLabel(kind.label(texts()), card);
    setTextRole(label, TextRole::Label);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    column->addWidget(label);
    auto *sub = new QLabel(texts().apConnect.tileSubtitle(), card);
    setTextRole(sub, TextRole::BodySmall);
    setMuted(sub);
    sub->setAlignment(Qt::AlignHCenter);
    sub->setWordWrap(true);
    column->addWidget(sub);
    // The name is copied for the handler, which runs long after the reference to the kind may have
    // ended.
    const QString name = kind.name();
    card->setOnTap([&router, name] { router.push(ApHotspotConnectRoute{name}); });
    return card;
}

// Like the hotspot tiles, the card only pushes a route; its accessible name and description repeat
// the visible texts for the card as a whole.
QWidget *manualSetupCard(Router &router, QWidget *parent)
{
    const Translations &t = texts();
    auto *card = new TappableCard(parent);
    card->setObjectName(QStringLiteral("manualSetupCard"));
    card->setAccessibleName(t.scanner.manualSetup());
    card->setAccessibleDescription(t.scanner.manualSetupSubtitle());
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    row->addWidget(avatar(QStringLiteral("edit"), card));
    auto *text = new QVBoxLayout;
    // One line each, cut with an ellipsis where the column is narrow.
    auto *title = new ElidedLabel(t.scanner.manualSetup(), card);
    setTextRole(title, TextRole::Label);
    auto *sub = new ElidedLabel(t.scanner.manualSetupSubtitle(), card);
    setTextRole(sub, TextRole::BodySmall);
    setMuted(sub);
    text->addWidget(title);
    text->addWidget(sub);
    row->addLayout(text, 1);
    row->addWidget(iconLabel(QStringLiteral("chevron_right"), 24, currentTheme().colorScheme.onSurfaceVariant, card));
    card->setOnTap([&router] { router.push(ManualSetupRoute{}); });
    return card;
}

} // namespace

NetworkScannerPage::NetworkScannerPage(ProviderContainer &container, Router &router, QWidget *parent)
    : QWidget(parent), m_container(container), m_router(router)
{
    setObjectName(QStringLiteral("NetworkScanner"));
    const Translations &t = texts();
    // Building the page is enough to record this entry path; no device has to be chosen first.
    container.read(provisionEntryPathProvider)->value = QStringLiteral("networkScan");

    // Created without a parent and handed to the scaffold below, which shows it as the page's
    // content.
    auto *list = new RefreshableList;
    list->setOnRefresh([this] { pullToRefresh(); });
    auto *page = new PageScaffold(t.scanner.setupTitle(), list, this);
    page->appBar()->setLeading(QStringLiteral("arrow_back"), [&router] { router.pop(); });
    QToolButton *more = page->appBar()->addAction(QStringLiteral("more_vert"), {}, texts().menu.moreOptions());
    more->setAccessibleName(texts().menu.moreOptions());
    auto *menu = new QMenu(more);
    QAction *rescan = menu->addAction(menuIcon(QStringLiteral("refresh")),
                                      t.scanner.forceRescan());
    rescan->setObjectName(QStringLiteral("forceRescan"));
    connect(rescan, &QAction::triggered, this, [this] { forceRescan(); });
    more->setMenu(menu);
    // The menu opens on the press itself, which is why the action above is given an empty handler.
    more->setPopupMode(QToolButton::InstantPopup);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);

    QVBoxLayout *column = list->column();
    m_header = new SectionHeader(t.landingpage.autoDiscovered(), nullptr, list->content());
    column->addWidget(m_header);
    DeviceTapContext tap{&container, &router, {}};
    m_grid = new DiscoveredDeviceGrid(tap, list->content());
    column->addWidget(m_grid);

    // The notice sits right after the grid in the column, and redraw() shows one of the two at a
    // time.
    m_notice = new QFrame(list->content());
    m_notice->setObjectName(QStringLiteral("noDevicesNotice"));
    markCard(m_notice);
    auto *noticeColumn = new QVBoxLayout(m_notice);
    noticeColumn->setContentsMargins(16, 24, 16, 24);
    noticeColumn->addWidget(iconLabel(QStringLiteral("wifi"), 32, currentTheme().colorScheme.onSurfaceVariant, m_notice));
    auto *noticeText = new QLabel(t.scanner.noDevices(), m_notice);
    noticeText->setAlignment(Qt::AlignHCenter);
    setTextRole(noticeText, TextRole::Body);
    noticeColumn->addWidget(noticeText);
    column->addWidget(m_notice);

    column->addSpacing(12);
    column->addWidget(new LabelledSeparator(t.scanner.notDiscovered(), list->content()));
    auto *hint = new QLabel(t.apConnect.sectionHint(), list->content());
    hint->setWordWrap(true);
    setTextRole(hint, TextRole::BodySmall);
    setMuted(hint);
    column->addWidget(hint);
    auto *hotspots = new QHBoxLayout;
    hotspots->setSpacing(12);
    // Equal stretch gives the tiles equal shares of the row, however many kinds there are.
    for (const DeviceApKind &kind : DeviceApKind::values())
        hotspots->addWidget(hotspotTile(kind, router, list->content()), 1);
    column->addLayout(hotspots);
    column->addSpacing(4);
    column->addWidget(manualSetupCard(router, list->content()));
    column->addStretch(1);

    // The callback uses the header, the grid and the notice, so the watch starts after they are
    // built. The direct call draws the state that is already there.
    m_scan = container.watch(networkScannerProvider, [this] { redraw(); });
    redraw();
}

void NetworkScannerPage::redraw()
{
    const ScanState s = m_scan.value();
    // The key sums up what the header's trailing part shows, so that it is rebuilt only on a
    // change. With 3 devices it is "3", during a scan "spin", and afterwards "3" again, which
    // makes two rebuilds. Devices found while scanning leave it at "spin". The stored key starts
    // empty, so the first drawing always builds the trailing part.
    const QString trailingKey = s.isScanning() ? QStringLiteral("spin") : QString::number(s.devices().size());
    if (trailingKey != m_trailingKey) {
        m_trailingKey = trailingKey;
        m_header->setTrailing(discoveryStatusTrailing(s.devices(), s.isScanning(), m_header));
    }
    const bool showGrid = DeviceFocusKeeper::showsCells(s, m_grid);
    m_grid->setVisible(showGrid);
    m_notice->setVisible(!showGrid);
    // A hidden grid is not updated; it gets the current devices when it is shown again.
    if (showGrid)
        m_grid->setDevices(s.devices(), s.isScanning());
}

// Starts a scan only when none is running, reading the state afresh and not from the last drawing.
void NetworkScannerPage::autoScan()
{
    if (!m_container.read(networkScannerProvider).isScanning())
        m_container.notifier(networkScannerProvider)->resolveAndScan();
}

void NetworkScannerPage::pullToRefresh()
{
    // The check comes before the reset, so a pull during a scan leaves the results collected so
    // far alone and only tells the user for 3 seconds that a scan is on.
    if (m_container.read(networkScannerProvider).isScanning()) {
        showTimedToast(this, ToastKind::Info, texts().landingpage.scanInProgress(), 3s);
        return;
    }
    m_container.notifier(networkScannerProvider)->reset();
    autoScan();
}

// Goes straight to the notifier, with neither the check for a running scan nor the reset that a
// pull makes.
void NetworkScannerPage::forceRescan()
{
    m_container.notifier(networkScannerProvider)->resolveAndScan();
}

} // namespace ondrel
