/*
 * Lets the user pick a product of one vendor, from a list of tiles, from devices found on the
 * network, or through the card for other devices. The vendor is resolved once in the constructor;
 * without it the page stays empty. A tap goes to the run notifier, the run publishes, and redraw()
 * marks the matching tile, card or found device, so the selection shown always comes from the run.
 * The tiles are rebuilt only when the device or the hidden-products switch changes. The discovery
 * panel is created on first need and afterwards only shown or hidden.
 */
#include "ondrel_setup_app/screens/new_provision/product/periphery_scanner_screen.h"

#include "ondrel_capabilities/capability.h"
#include "ondrel_capabilities/device_type.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/components/catalogue_card.h"
#include "ondrel_setup_app/components/elided_label.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/components/refreshable_list.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondrel {

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    return line;
}

struct KindMeta {
    QString icon;
    QString label;
};

// The match is exact and case-sensitive. An unknown or missing type gives no value; the tile then
// has no badge and takes its icon from protocolIcon().
std::optional<KindMeta> deviceTypeMeta(const std::optional<QString> &deviceType)
{
    if (!deviceType)
        return std::nullopt;
    const auto &t = texts().periphery;
    if (*deviceType == QLatin1String("inverter"))
        return KindMeta{QStringLiteral("solar_power"), t.deviceTypeInverter()};
    if (*deviceType == QLatin1String("meter"))
        return KindMeta{QStringLiteral("electric_meter"), t.deviceTypeMeter()};
    if (*deviceType == QLatin1String("gateway"))
        return KindMeta{QStringLiteral("router"), t.deviceTypeGateway()};
    return std::nullopt;
}

// Fallback icon for products without a known device type. Modbus TCP has no branch of its own and
// gets the default at the end.
QString protocolIcon(const Product &product)
{
    if (product.asModbusSlave() || product.asHttpSlave())
        return QStringLiteral("hub");
    if (product.asModbusRtu())
        return QStringLiteral("cable");
    if (product.asHttp())
        return QStringLiteral("language");
    return QStringLiteral("settings_ethernet");
}

bool isSlave(const Product &product) { return product.asModbusSlave() || product.asHttpSlave(); }

/// A small rounded label with an icon and a text.
QFrame *kindBadge(const KindMeta &meta, QWidget *parent)
{
    auto *badge = new QFrame(parent);
    badge->setObjectName(QStringLiteral("KindBadge"));
    badge->setAttribute(Qt::WA_StyledBackground, true);
    auto *row = new QHBoxLayout(badge);
    row->setContentsMargins(6, 2, 8, 2);
    row->setSpacing(4);
    auto *icon = new QLabel(badge);
    // Rendered for the screen's pixel ratio, so the 14 pixel icon stays sharp on high-density
    // displays.
    icon->setPixmap(materialPixmap(meta.icon, currentTheme().colorScheme.onSecondaryContainer, 14,
                                   badge->devicePixelRatioF()));
    row->addWidget(icon);
    auto *text = new QLabel(meta.label, badge);
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text);
    // Keeps the badge at its natural size; the protocol text beside it has the stretch and takes
    // the rest of the row.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

// The vendor is passed by value because a coroutine's reference parameters can dangle after the
// first suspension. No member of the screen is used, so the scan may outlast the screen, but the
// container has to outlive the scan.
QCoro::Task<> runRescan(ProviderContainer *container, Vendor vendor)
{
    try {
        // The scanner is reset before the new scan starts, so the scan does not build on the state
        // of the one before.
        container->notifier(peripheryScannerProvider)->reset();
        co_await startPeripheryScan(*container, vendor, std::nullopt);
    } catch (...) {
        // Failures end here in the log, since startRescan() drops the task and nobody would see an
        // exception.
        AppLogger::warn(QStringLiteral("Periphery rescan failed: ") + currentFailureText());
    }
}

} // namespace

// ------------------------------------------------------------------ rules

std::optional<QString> productGateFw(const Product &product, const std::optional<DevDevice> &device)
{
    // No value means that the product is not held back. Every unknown leads there: no device, a
    // serial number of no known type, no stated requirement, or a version that cannot be read.
    if (!device)
        return std::nullopt;
    const std::optional<DeviceType> type = deviceTypeFromSerialNumber(QStringView(device->sn()));
    if (!type)
        return std::nullopt;
    // The product's own requirement for this device type comes first. Only an RTU product without
    // one falls back to the minimum firmware that the device's capability asks for.
    std::optional<QString> required = product.requiredFwFor(valueName(*type));
    if (!required && product.asModbusRtu()) {
        if (const std::optional<FwBounds> bounds = capabilityFwBounds(device->sn()))
            required = bounds->minFw;
    }
    if (!required)
        return std::nullopt;
    const std::optional<qint64> have = fwVersionDigits(device->fwversion());
    const std::optional<qint64> need = fwVersionDigits(*required);
    if (!have || !need)
        return std::nullopt;
    // Only older firmware is held back: with 120 against a needed 130 the requirement is returned,
    // with 130 against 130 nothing is. The result is the original version text and not the number,
    // because the tile shows it to the user.
    return *have < *need ? required : std::nullopt;
}

// The slave kinds are asked first. A unit ID of 3 gives "Modbus RTU (unit 3)"; a product of none
// of these kinds gives an empty text.
QString productProtocolLabel(const Product &product)
{
    if (product.asHttpSlave())
        return QStringLiteral("HTTP slave");
    if (product.asModbusSlave())
        return QStringLiteral("Modbus slave");
    if (const ModbusRtuProduct *rtu = product.asModbusRtu())
        return QStringLiteral("Modbus RTU (unit %1)").arg(rtu->modbusRtuConfig.unitId);
    if (product.asHttp())
        return QStringLiteral("HTTP");
    if (const ModbusProduct *tcp = product.asModbusTcp())
        return QStringLiteral("Modbus TCP (port %1)").arg(tcp->modbusConfig.port);
    return {};
}

// Looks in three places in turn: the vendor of a manual choice, the vendor of a discovered device,
// then the vendor stored in the run.
std::optional<Vendor> resolveProductPageVendor(const NewProvisionState &state,
                                               const std::optional<VendorsConfig> &catalogue)
{
    if (const auto &p = state.peripheryConfig()) {
        if (const ManualPeripheryConfig *manual = p->asManual())
            return manual->vendor;
        if (const AutoPeripheryConfig *found = p->asAuto()) {
            // A discovered device without a vendor ends the search, so the run's stored vendor is
            // not used for it.
            if (!found->device.vendor)
                return std::nullopt;
            // The device carries only the vendor's name, while the page needs the full entry with
            // its products. If the catalogue is missing or has no such name, the search goes on to
            // the run's stored vendor.
            if (catalogue)
                for (const Vendor &v : catalogue->vendors)
                    if (v.name == *found->device.vendor)
                        return v;
        }
    }
    return state.peripheryVendor();
}

// ------------------------------------------------------------------ ProductTile

ProductTile::ProductTile(const Product &product, std::optional<QString> requiredFw, QWidget *parent)
    : QWidget(parent), m_product(product), m_requiredFw(std::move(requiredFw))
{
    const ColorScheme &c = currentTheme().colorScheme;
    const std::optional<KindMeta> meta = deviceTypeMeta(product.deviceType());
    const QString icon = meta ? meta->icon : protocolIcon(product);
    // A required version is passed in only when the device falls short of it, as productGateFw()
    // does, so its mere presence means that the product cannot be chosen.
    const bool enabled = !m_requiredFw;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_card = new CatalogueCard(catalogueIcon(icon, enabled ? c.primary : c.onSurfaceVariant), product.name(), this);
    layout->addWidget(m_card);
    if (meta) {
        m_card->subtitleRow()->addWidget(kindBadge(*meta, m_card));
        m_badgeText = meta->label;
    }
    const QString label = productProtocolLabel(product);
    auto *protocol = new ElidedLabel(label, m_card);
    setMuted(protocol);
    m_protocol = protocol;
    m_card->subtitleRow()->addWidget(protocol, 1);
    // Gathers what a screen reader should say about the card: the protocol and, for a product held
    // back, the reason, joined as sentences.
    QStringList description{label};
    // Only slave products show their note, and only while selected: it starts hidden and
    // setSelected() reveals it. For other products or an empty note m_note stays null.
    if (isSlave(product)) {
        const QString note = product.note().value_or(QString());
        if (!note.isEmpty()) {
            m_note = m_card->addLine(note);
            m_note->setObjectName(QStringLiteral("productNote"));
            m_note->setVisible(false);
        }
    }
    if (m_requiredFw) {
        const QString reason = texts().periphery.firmwareTooOld(*m_requiredFw);
        m_gate = m_card->addLine(reason, true);
        m_gate->setObjectName(QStringLiteral("productGate"));
        description << reason;
        // A disabled widget gets no mouse or key input, so a product held back by its firmware
        // stays readable but cannot be tapped.
        m_card->setEnabled(false);
    }
    m_card->setAccessibleDescription(description.join(QStringLiteral(". ")));
}

QString ProductTile::protocolLabel() const { return productProtocolLabel(m_product); }

// Called for every tile on each redraw(), so it has to work both ways: it also hides the note of
// the tile that was selected before.
void ProductTile::setSelected(bool selected)
{
    m_card->setSelected(selected);
    if (m_note)
        m_note->setVisible(selected);
}

bool ProductTile::isSelected() const { return m_card->isSelected(); }

// ------------------------------------------------------------------ PeripheryScannerScreen

PeripheryScannerScreen::PeripheryScannerScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("PeripheryScannerScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_list = new RefreshableList(this);
    m_list->column()->setContentsMargins(24, 12, 24, 16);
    m_list->setOnRefresh([this] { startRescan(); });
    outer->addWidget(m_list);

    m_run = container.watch(newProvisionProvider, [this] { redraw(); });
    m_hidden = container.watch(showHiddenProductsProvider, [this] { redraw(); });
    // If the state cannot be read, m_vendor stays empty and the page shows nothing, instead of the
    // exception leaving the constructor.
    try {
        const std::optional<VendorsConfig> catalogue = container.read(vendorConfigProvider);
        m_vendor = resolveProductPageVendor(m_run.value(), catalogue);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Product page: state unavailable: %1").arg(describeFailure(e)));
    }
    if (!m_vendor)
        return; // nothing to show

    auto *refresh = new QAction(this);
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works while the focus is on this screen or inside it, and leaves the rest of the window
    // alone.
    refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QAction::triggered, this, [this] { startRescan(); });
    addAction(refresh);

    QVBoxLayout *column = m_list->column();
    // Holds the discovery panel and the line below it, so both can be shown and hidden as one. It
    // starts with the line only; redraw() puts the panel above it when discovery is first
    // available.
    m_discoveryBox = new QWidget(m_list->content());
    m_discoveryBox->setObjectName(QStringLiteral("discoveryBox"));
    auto *box = new QVBoxLayout(m_discoveryBox);
    box->setContentsMargins(0, 0, 0, 8);
    box->setSpacing(8);
    box->addWidget(divider(m_discoveryBox));
    m_discoveryBox->hide();
    column->addWidget(m_discoveryBox);

    m_heading = new QLabel(m_list->content());
    m_heading->setObjectName(QStringLiteral("productHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    setEmphasised(m_heading);
    column->addWidget(m_heading);
    m_tileColumn = new QVBoxLayout;
    m_tileColumn->setContentsMargins(0, 0, 0, 0);
    m_tileColumn->setSpacing(8);
    column->addLayout(m_tileColumn);
    column->addSpacing(4);
    column->addWidget(divider(m_list->content()));
    column->addSpacing(4);
    m_other = makeOtherDeviceCard(m_list->content());
    m_other->setOnTap([this] {
        if (auto *r = run())
            r->selectAdvancedPeripherySetup();
    });
    column->addWidget(m_other);
    column->addStretch(1);
    // The first drawing has to be asked for here, because redraw() does nothing until the vendor
    // and the heading exist.
    redraw();
}

PeripheryScannerScreen::~PeripheryScannerScreen() = default;

// The cast relies on m_run watching newProvisionProvider. The tap handlers check the result for
// null before they use it.
NewProvisionNotifier *PeripheryScannerScreen::run() const
{
    return static_cast<NewProvisionNotifier *>(m_run.notifierBase());
}

PeripheryAutoDiscovery *PeripheryScannerScreen::discoveryPanel() const
{
    // The panel lives on while its box is hidden, so its existence alone does not mean that it is
    // on the page. isHidden() tests the explicit hide and, unlike isVisible(), does not depend on
    // the window being shown already.
    return m_discoveryBox && !m_discoveryBox->isHidden() ? m_panel.data() : nullptr;
}

std::optional<QString> PeripheryScannerScreen::gateFor(const Product &product) const
{
    try {
        // Showing hidden products also lifts the firmware gate. rebuildProducts() applies the same
        // rule to the tiles, so a found device and its tile agree.
        if (m_hidden.value())
            return std::nullopt;
        return productGateFw(product, m_run.value().device());
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Product page: state unavailable: %1").arg(describeFailure(e)));
        return std::nullopt;
    }
}

bool PeripheryScannerScreen::discoveryShown(const NewProvisionState &state, bool showHidden)
{
    // While a new documentation pre-scan runs the answer is unknown: the page keeps the
    // last known one instead of showing and hiding the panel for a moment.
    if (const std::optional<bool> split = state.docsProductSplit())
        m_lastSplit = *split;
    // With a manual split by product, discovery belongs to the address page, which knows the
    // product. If the split was last true and is now unknown, m_lastSplit is still true and the
    // panel stays away. The vendor must be set, which redraw() checks first.
    return !m_lastSplit && peripheryDiscoveryAvailable(showHidden, *m_vendor, std::nullopt);
}

void PeripheryScannerScreen::redraw()
{
    // The watches are registered before the widgets are built, so a change may arrive while there
    // is nothing to update.
    if (!m_vendor || !m_heading)
        return;
    NewProvisionState state;
    bool showHidden = false;
    // Both values are read before any widget is touched, so a failure leaves the last drawing
    // whole.
    try {
        state = m_run.value();
        showHidden = m_hidden.value();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Product page: state unavailable: %1").arg(describeFailure(e)));
        return;
    }

    const bool discovery = discoveryShown(state, showHidden);
    // Created once and then reused. The callbacks read the run at the time of the call, so the
    // panel stays correct without being rebuilt when the device or the choice changes.
    if (discovery && !m_panel) {
        PeripheryAutoDiscoverySpec spec;
        spec.vendor = *m_vendor;
        spec.onSelected = [this](const NetworkDevice &device) {
            if (auto *r = run())
                r->selectPeriphery(device);
        };
        spec.isSelected = [this](const NetworkDevice &device) {
            try {
                const NewProvisionState state = m_run.value();
                const std::optional<PeripheryConfig> &p = state.peripheryConfig();
                const AutoPeripheryConfig *found = p ? p->asAuto() : nullptr;
                // Both address and MAC must match, so another device that has taken over the same
                // IP is not marked as chosen.
                return found && found->device.ip == device.ip && found->device.mac == device.mac;
            } catch (const std::exception &) {
                return false;
            }
        };
        spec.firmwareGate = [this](const Product &product) { return gateFor(product); };
        spec.headingAction = [this]() -> QWidget * {
            auto *button = new QToolButton;
            button->setObjectName(QStringLiteral("discoveryRefresh"));
            button->setIcon(materialIcon(QStringLiteral("refresh"), currentTheme().colorScheme.onSurfaceVariant, 20));
            button->setToolTip(texts().device.refresh() + QStringLiteral(" (F5)"));
            button->setAccessibleName(texts().device.refresh());
            button->setAutoRaise(true);
            connect(button, &QToolButton::clicked, this, [this] { startRescan(); });
            m_refreshButton = button;
            return button;
        };
        m_panel = new PeripheryAutoDiscovery(m_container, std::move(spec), m_discoveryBox);
        // Position 0 puts the panel above the dividing line. The cast holds because the
        // constructor gave the box a QVBoxLayout.
        static_cast<QVBoxLayout *>(m_discoveryBox->layout())->insertWidget(0, m_panel);
    }
    m_discoveryBox->setVisible(discovery);
    m_heading->setText(discovery ? texts().periphery.selectModel() : texts().periphery.selectModelOnly());

    // Must come before the selection is applied below, since new tiles start out unselected.
    if (m_builtHidden != showHidden || m_builtDevice != state.device())
        rebuildProducts(state, showHidden);

    const std::optional<PeripheryConfig> &choice = state.peripheryConfig();
    const ManualPeripheryConfig *manual = choice ? choice->asManual() : nullptr;
    // Compares whole products and not names. Without a manual choice every tile is deselected,
    // which also clears the mark after a switch to a discovered device.
    for (ProductTile *tile : std::as_const(m_tiles))
        tile->setSelected(manual && manual->product && *manual->product == tile->product());
    m_other->setSelected(choice && choice->isAdvanced());

    // The panel marks the discovered device that is chosen.
    std::optional<std::pair<QString, std::optional<QString>>> found;
    if (const AutoPeripheryConfig *a = choice ? choice->asAuto() : nullptr)
        found = std::pair(a->device.ip, a->device.mac);
    // The run also publishes changes that have nothing to do with discovery, so the panel is
    // refreshed only when the chosen IP and MAC differ from the last pass.
    if (found != m_panelSelection) {
        m_panelSelection = found;
        if (m_panel)
            m_panel->refresh();
    }
}

void PeripheryScannerScreen::rebuildProducts(const NewProvisionState &state, bool showHidden)
{
    // Records what the tiles are built from; redraw() compares against these two values to decide
    // on the next rebuild.
    m_builtHidden = showHidden;
    m_builtDevice = state.device();
    for (ProductTile *tile : std::as_const(m_tiles)) {
        // The tile leaves the layout and the screen at once, while its deletion waits for the
        // event loop.
        m_tileColumn->removeWidget(tile);
        tile->hide();
        tile->deleteLater();
    }
    m_tiles.clear();
    const Vendor vendor = *m_vendor;
    for (const Product &product : vendor.products) {
        if (!showHidden && !product.selectable())
            continue;
        // In hidden-products mode no requirement is passed, so every tile is enabled whatever the
        // device's firmware.
        auto *tile = new ProductTile(product, showHidden ? std::nullopt : productGateFw(product, state.device()),
                                     m_list->content());
        // Vendor and product are captured by value, because the local vendor and the loop's
        // reference into it end with this method. The vendor is set before the product that is
        // chosen under it.
        tile->card()->setOnTap([this, vendor, product] {
            if (auto *r = run()) {
                r->selectManualVendor(vendor);
                r->selectManualProduct(product);
            }
        });
        m_tileColumn->addWidget(tile);
        m_tiles.append(tile);
    }
}

QCoro::Task<> PeripheryScannerScreen::rescan()
{
    // Without a vendor or a visible panel there is nothing to scan, and the caller gets a task
    // that is already finished and can be awaited like any other. The lambda captures nothing, so
    // its coroutine does not depend on the temporary lambda object.
    if (!m_vendor || !discoveryPanel())
        return []() -> QCoro::Task<> { co_return; }();
    return runRescan(&m_container, *m_vendor);
}

// A QCoro task starts running when it is called and goes on after its handle is dropped, so the
// scan needs no owner.
void PeripheryScannerScreen::startRescan() { (void)rescan(); }

QWidget *buildPeripheryScanPage(ProviderContainer &container)
{
    auto *screen = new PeripheryScannerScreen(container);
    auto *page = new PageScaffold(texts().router.discoverInverters(), screen);
    page->setObjectName(QStringLiteral("PeripheryScanPage"));
    // A desktop has no pull-to-refresh: the Refresh action (and F5) scans again.
    QToolButton *refresh = page->appBar()->addAction(QStringLiteral("refresh"), [screen] { screen->startRescan(); },
                                                     texts().device.refresh() + QStringLiteral(" (F5)"));
    refresh->setObjectName(QStringLiteral("peripheryScanRefresh"));
    refresh->setAccessibleName(texts().device.refresh());
    // One check is enough, because the vendor is resolved while the screen is constructed. Without
    // it rescan() would do nothing, so the action is greyed out.
    refresh->setEnabled(screen->vendor().has_value());
    QToolButton *more = page->appBar()->addAction(QStringLiteral("more_vert"), [] {}, texts().menu.moreOptions());
    more->setAccessibleName(texts().menu.moreOptions());
    return page;
}

} // namespace ondrel
