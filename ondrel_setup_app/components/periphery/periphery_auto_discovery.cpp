/*
 * Lists discovered periphery devices, lets the user pick one and shows live power under the picked
 * tile. Two watches, on the scan state and on the hidden-products setting, call refresh, which
 * rebuilds the whole content instead of patching it. buildContent records the new tiles and
 * buttons in members, and refresh uses them to carry keyboard focus from the old content to the
 * new before the old is dropped. m_expandedIp outlives rebuilds so that a tile unfolds with
 * animation only when it becomes selected.
 */
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"

#include "ondrel_core/components/periphery_list_tile.h"
#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/periphery/probe_primitives.h"
#include "ondrel_setup_app/components/dialog/window_dialog.h"
#include "ondrel_setup_app/components/periphery/live_power_readout.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondrel {

namespace {

// Started without being awaited, so failures are caught and logged here, where no caller could
// receive them. Vendor and product are taken by value because the coroutine can outlive the
// caller's arguments; the container is only pointed to and must live until the scan ends.
QCoro::Task<> runPanelScan(ProviderContainer *container, Vendor vendor, std::optional<Product> product)
{
    try {
        co_await startPeripheryScan(*container, vendor, product);
    } catch (...) {
        AppLogger::warn(QStringLiteral("Periphery discovery failed: ") + currentFailureText());
    }
}

// Supplies made-up data that gives the placeholder tiles their shape; it is not a scan result.
NetworkDevice sampleDevice()
{
    NetworkDevice d;
    d.ip = QStringLiteral("192.168.1.100");
    d.mac = QStringLiteral("00:27:02:AA:BB:CC");
    d.vendor = QStringLiteral("SuperCoolVendor");
    return d;
}

} // namespace

void showDiscoveryTipsDialog(QWidget *parent)
{
    const Translations &t = texts();
    WindowDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("DiscoveryTipsDialog"));
    dialog.setWindowTitle(t.discoveryInfo.title());
    auto *layout = new QVBoxLayout(&dialog);
    auto *title = new QLabel(t.discoveryInfo.title());
    setTextRole(title, TextRole::Title);
    layout->addWidget(title);
    layout->addWidget(new QLabel(t.discoveryInfo.intro()));
    for (const QString &tip : {t.discoveryInfo.tipPower(), t.discoveryInfo.tipNetwork(), t.discoveryInfo.tipIsolation(),
                               t.discoveryInfo.tipRouter(), t.discoveryInfo.tipManual()}) {
        auto *l = new QLabel(QStringLiteral("•  ") + tip);
        l->setWordWrap(true);
        layout->addWidget(l);
    }
    auto *buttons = new QDialogButtonBox;
    QPushButton *close = buttons->addButton(t.discoveryInfo.close(), QDialogButtonBox::AcceptRole);
    setButtonVariant(close, ButtonVariant::Text);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // Blocks in a nested event loop until the dialog closes, which is why the dialog can live on
    // the stack.
    dialog.exec();
}

PeripheryAutoDiscovery::PeripheryAutoDiscovery(ProviderContainer &container, PeripheryAutoDiscoverySpec spec,
                                               QWidget *parent)
    : QWidget(parent), m_container(container), m_spec(std::move(spec))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_scan = container.watch(peripheryScannerProvider, [this] { refresh(); });
    m_hidden = container.watch(showHiddenProductsProvider, [this] { refresh(); });
    const PeripheryScanState state = m_scan.value();
    // A scan starts only when none is running and no devices are known, so a panel opened again
    // shows the earlier results at once.
    if (!state.isScanning && state.devices.isEmpty() &&
        peripheryDiscoveryAvailable(m_hidden.value(), m_spec.vendor, m_spec.product))
        runPanelScan(&m_container, m_spec.vendor, m_spec.product);
    refresh();
}

void PeripheryAutoDiscovery::refresh()
{
    const PeripheryScanState state = m_scan.value();
    // A control of the old content with the focus hands it to its counterpart in the new
    // one (the refresh button, when the scan it started ends; the tile of the same
    // device), never to the page's end.
    QWidget *focus = QApplication::focusWidget();
    // Focus has to be noted before buildContent runs, since that clears m_tiles and the button
    // pointers which tell what was focused.
    const bool hadFocus = m_content && focus && m_content->isAncestorOf(focus);
    const bool onTips = hadFocus && m_tipsButton && focus == m_tipsButton;
    std::optional<NetworkDevice> focusedDevice;
    if (hadFocus)
        for (PeripheryListTile *tile : std::as_const(m_tiles))
            if (tile->isAncestorOf(focus))
                focusedDevice = tile->device();
    QWidget *next = buildContent(state, m_hidden.value());
    m_layout->addWidget(next);
    if (hadFocus) {
        // A child added to a visible parent is not shown until the layout gets to it, and the
        // isVisible() check below would then refuse the focus. Content that buildContent hid on
        // purpose carries the explicit show/hide attribute and stays hidden.
        if (isVisible() && !next->testAttribute(Qt::WA_WState_ExplicitShowHide))
            next->show();
        // The heir is the new tips button if the old one had focus, otherwise the heading action.
        // A tile with the same IP and MAC overrides both, and the tips button is the last resort.
        QWidget *heir = onTips && m_tipsButton ? static_cast<QWidget *>(m_tipsButton) : m_headingAction.data();
        if (focusedDevice)
            for (PeripheryListTile *tile : std::as_const(m_tiles))
                if (tile->device().ip == focusedDevice->ip && tile->device().mac == focusedDevice->mac)
                    heir = tile->tapArea();
        if (!heir)
            heir = m_tipsButton;
        if (heir && heir->isVisible())
            heir->setFocus(Qt::OtherFocusReason);
    }
    // The old content goes only after focus has moved, because hiding a focused widget makes Qt
    // pass focus along the tab chain. deleteLater is needed since refresh can be running inside a
    // tap handler of one of the old tiles.
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = next;
}

QWidget *PeripheryAutoDiscovery::buildTile(const NetworkDevice &device, bool animate)
{
    const bool selected = m_spec.isSelected && m_spec.isSelected(device);
    QWidget *below = nullptr;
    // Only a selected tile gets a readout, so live power is watched just for the chosen device.
    // The readout ends with the content that holds it, and the next rebuild creates a new one.
    if (selected && device.product) {
        below = new QWidget;
        auto *v = new QVBoxLayout(below);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        v->addWidget(divider);
        auto *readout = new LivePowerReadout(m_container, device.ip, *device.product);
        auto *pad = new QWidget;
        auto *h = new QHBoxLayout(pad);
        h->setContentsMargins(16, 12, 16, 12);
        h->addWidget(readout);
        v->addWidget(pad);
        if (animate) {
            // Grows smoothly from the top.
            auto *grow = new QPropertyAnimation(below, "maximumHeight", below);
            grow->setDuration(220);
            grow->setEasingCurve(QEasingCurve::InOutCubic);
            grow->setStartValue(0);
            // The 40 extra pixels are headroom over the size hint measured before layout.
            grow->setEndValue(below->sizeHint().height() + 40);
            // Lifts the height cap after the animation; otherwise a readout that later moves its
            // value to a second line could be cut off.
            connect(grow, &QPropertyAnimation::finished, below, [below] { below->setMaximumHeight(QWIDGETSIZE_MAX); });
            grow->start();
        }
    }
    // Stays empty when the owner gave no onSelected, so the tile gets no tap handler.
    std::function<void()> onTap;
    if (m_spec.onSelected)
        onTap = [this, device] {
            // The selection belongs to the owner and is not among the watched state, so the
            // rebuild is asked for here to query isSelected again. The device is captured by copy
            // because the list it came from is local to one rebuild.
            m_spec.onSelected(device);
            refresh();
        };
    auto *tile = new PeripheryListTile({.device = device,
                                        .onTap = onTap,
                                        .selected = selected,
                                        .logoUrl = m_spec.vendor.logo,
                                        .below = below,
                                        .margin = QMargins(m_spec.sideInset, 4, m_spec.sideInset, 4)});
    m_tiles << tile;
    return tile;
}

QWidget *PeripheryAutoDiscovery::buildContent(const PeripheryScanState &state, bool showHidden)
{
    auto *content = new QWidget(this);
    // Everything pointing into the previous content is reset before the early return below, so
    // refresh cannot choose a control from the old content as focus heir.
    m_tiles.clear();
    m_noneRow = nullptr;
    m_tipsButton = nullptr;
    m_headingAction = nullptr;
    m_placeholders = 0;
    m_progressShown = false;
    if (!peripheryDiscoveryAvailable(showHidden, m_spec.vendor, m_spec.product)) {
        // An explicit hide, which refresh recognises by its attribute and does not undo.
        content->setVisible(false);
        return content;
    }
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    QList<NetworkDevice> listed;
    // Devices with no recognised product are left out, as are those whose product firmwareGate
    // returns true for. An empty list here can therefore go with a non-empty scan result.
    for (const NetworkDevice &d : state.devices) {
        if (!d.product)
            continue;
        if (m_spec.firmwareGate && m_spec.firmwareGate(*d.product))
            continue;
        listed << d;
    }

    auto *heading = new QWidget;
    auto *h = new QHBoxLayout(heading);
    h->setContentsMargins(m_spec.sideInset, 8, m_spec.sideInset, 8);
    auto *title = new QLabel(texts().periphery.discovered());
    setEmphasised(title);
    h->addWidget(title);
    if (state.isScanning) {
        h->addWidget(new Spinner(16));
        m_progressShown = true;
    }
    h->addStretch(1);
    // Called on every rebuild; the widget it returns is taken into this content and is destroyed
    // along with it.
    if (m_spec.headingAction)
        if (QWidget *action = m_spec.headingAction()) {
            h->addWidget(action);
            m_headingAction = action;
        }
    v->addWidget(heading);

    // Waits for the scan to end, so "none found" does not show while devices may still arrive.
    if (!state.isScanning && listed.isEmpty()) {
        auto *row = new QWidget;
        auto *r = new QHBoxLayout(row);
        r->setContentsMargins(m_spec.sideInset, 4, m_spec.sideInset, 4);
        auto *label = new QLabel(texts().periphery.noneDiscovered());
        label->setWordWrap(true);
        setMuted(label);
        r->addWidget(label, 1);
        auto *info = new QToolButton;
        info->setIcon(materialIcon(QStringLiteral("info_outlined"), currentTheme().colorScheme.onSurfaceVariant, 20));
        info->setToolTip(texts().discoveryInfo.title());
        info->setAccessibleName(texts().discoveryInfo.title());
        info->setAutoRaise(true);
        connect(info, &QToolButton::clicked, this, [this] {
            if (m_spec.showTips)
                m_spec.showTips(this);
            else
                showDiscoveryTipsDialog(this);
        });
        r->addWidget(info);
        v->addWidget(row);
        m_noneRow = row;
        m_tipsButton = info;
    }

    // Collected separately because the loop still compares against the m_expandedIp of the
    // previous rebuild. Picking device A animates its tile once; when the next scan update
    // rebuilds the list, A matches m_expandedIp and appears unfolded at once. With nothing
    // selected the value is cleared, so picking A again animates again.
    std::optional<QString> expanded;
    for (const NetworkDevice &d : listed) {
        const bool selected = m_spec.isSelected && m_spec.isSelected(d);
        if (selected)
            expanded = d.ip;
        v->addWidget(buildTile(d, selected && m_expandedIp != d.ip));
    }
    m_expandedIp = expanded;

    if (state.isScanning) {
        // Two placeholders fill an empty list; once a device is listed, one is enough to show that
        // the search goes on.
        const int count = listed.isEmpty() ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            auto *sample = new PeripheryListTile({.device = sampleDevice(),
                                                  .selected = false,
                                                  .margin = QMargins(m_spec.sideInset, 4, m_spec.sideInset, 4)});
            auto *skeleton = new Skeletonizer(sample);
            // A screen reader hears that devices are being looked for, once, and never the
            // sample device drawn as the placeholder's shape.
            if (i == 0)
                skeleton->setAccessibleName(texts().periphery.searching());
            skeleton->setLoading(true);
            v->addWidget(skeleton);
        }
        m_placeholders = count;
    }
    return content;
}

} // namespace ondrel
