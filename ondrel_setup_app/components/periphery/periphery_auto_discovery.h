#pragma once
// The wizard's list of periphery devices found on the network: a heading with a
// progress circle while the scan runs, one tile per identified device (the selected one
// opens its live power row), shimmering placeholders while scanning, and a
// "none discovered" row with discovery tips when nothing was found.
//
//   auto *panel = new PeripheryAutoDiscovery(container, {
//       .vendor = vendor, .product = std::nullopt,
//       .onSelected = [this](const NetworkDevice &d) { choose(d); panel->refresh(); },
//       .isSelected = [this](const NetworkDevice &d) { return d == m_chosen; },
//       .sideInset = 16});
//
// The device tiles are Tab stops, picked with Space or Enter as with a click; a redraw
// hands the focus of a tile to the new tile of the same device.
//
// The panel starts a scan when it is created, unless one runs or devices are listed.
// It shows nothing when discovery is not available for the vendor and product.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ondrel {

class PeripheryListTile;

struct PeripheryAutoDiscoverySpec {
    Vendor vendor{};
    std::optional<Product> product{};
    std::function<void(const NetworkDevice &)> onSelected{};
    std::function<bool(const NetworkDevice &)> isSelected{};
    /// A text (the firmware the product needs) keeps the device out of the list.
    std::function<std::optional<QString>(const Product &)> firmwareGate{};
    int sideInset = 0;
    /// Opens the discovery tips; empty: the panel's own tips dialog.
    std::function<void(QWidget *parent)> showTips{};
    /// Builds a control for the end of the heading row (e.g. a refresh button); called
    /// whenever the heading is drawn anew. Empty or null: none.
    std::function<QWidget *()> headingAction{};
};

class PeripheryAutoDiscovery : public QWidget {
    Q_OBJECT
public:
    PeripheryAutoDiscovery(ProviderContainer &container, PeripheryAutoDiscoverySpec spec, QWidget *parent = nullptr);

    /// Redraws (e.g. after the page's selection changed).
    void refresh();

    /// The device tiles shown now, in order; the placeholders count separately.
    QList<PeripheryListTile *> deviceTiles() const { return m_tiles; }
    int placeholderCount() const { return m_placeholders; }
    bool isNoneDiscoveredShown() const { return m_noneRow != nullptr; }
    bool isProgressShown() const { return m_progressShown; }
    QToolButton *tipsButton() const { return m_tipsButton; }

private:
    QWidget *buildContent(const PeripheryScanState &state, bool showHidden);
    QWidget *buildTile(const NetworkDevice &device, bool animate);

    ProviderContainer &m_container;
    PeripheryAutoDiscoverySpec m_spec;
    Watch<PeripheryScanState> m_scan;
    Watch<bool> m_hidden;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    QList<PeripheryListTile *> m_tiles;
    QWidget *m_noneRow = nullptr;
    QToolButton *m_tipsButton = nullptr;
    QPointer<QWidget> m_headingAction;
    int m_placeholders = 0;
    bool m_progressShown = false;
    std::optional<QString> m_expandedIp;
};

/// The discovery tips as a modal dialog.
void showDiscoveryTipsDialog(QWidget *parent);

} // namespace ondrel
