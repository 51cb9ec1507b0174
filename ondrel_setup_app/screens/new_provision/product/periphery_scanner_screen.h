#pragma once
// The wizard page of the product choice: the network scan for the chosen manufacturer's
// devices (when the manufacturer supports it and its manual is not divided by product),
// the manufacturer's products and "Other device". Also the body of "/periphery-scan",
// where outside a provisioning run it finds no manufacturer and stays empty.
//
//   auto *page = new PeripheryScannerScreen(container);
//   page->rescan();        // F5 or the Refresh action: a new scan when the panel is shown
//
// The manufacturer is taken once, when the page is made, from the run's periphery choice.
// A product that needs newer firmware than the device has is shown disabled, with the
// version it needs; the hidden-products switch lists hidden products and lifts the gate.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ondrel {

class CatalogueCard;
class PeripheryAutoDiscovery;
class RefreshableList;

/// The firmware `product` needs on `device` when the device's is older, else none:
/// the product's minimum for the device's type ("brenvo9s" falls back to "brenvo"), for a
/// Modbus RTU product without one the minimum of stable RTU control; versions compare by
/// their digits, and a text without digits never gates.
std::optional<QString> productGateFw(const Product &product, const std::optional<DevDevice> &device);

/// The protocol label of a product tile ("HTTP slave", "Modbus TCP (port 502)", ...).
QString productProtocolLabel(const Product &product);

/// The manufacturer of the product page for a state: the manual choice's vendor; for a
/// discovered device the catalogue vendor of its vendor name (none when it names none);
/// else the run's last chosen vendor.
std::optional<Vendor> resolveProductPageVendor(const NewProvisionState &state,
                                               const std::optional<VendorsConfig> &catalogue);

/// One product card: its kind badge and protocol label, the note of a chosen slave
/// product and the firmware hint of a gated one.
class ProductTile : public QWidget {
    Q_OBJECT
public:
    ProductTile(const Product &product, std::optional<QString> requiredFw, QWidget *parent = nullptr);
    const Product &product() const { return m_product; }
    CatalogueCard *card() const { return m_card; }
    bool isGated() const { return m_requiredFw.has_value(); }
    void setSelected(bool selected);
    bool isSelected() const;
    /// The kind badge's text (empty without a badge), the protocol label, the note line.
    QString badgeText() const { return m_badgeText; }
    QString protocolLabel() const;
    QLabel *noteLabel() const { return m_note; }
    QLabel *gateLabel() const { return m_gate; }

private:
    Product m_product;
    std::optional<QString> m_requiredFw;
    CatalogueCard *m_card = nullptr;
    QLabel *m_protocol = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_gate = nullptr;
    QString m_badgeText;
};

class PeripheryScannerScreen : public QWidget {
    Q_OBJECT
public:
    explicit PeripheryScannerScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ~PeripheryScannerScreen() override;

    const std::optional<Vendor> &vendor() const { return m_vendor; }
    /// A new network scan for the manufacturer while the discovery panel is shown;
    /// nothing otherwise. Completes when the scan has ended.
    QCoro::Task<> rescan();
    /// Starts rescan without waiting (F5, the Refresh action, a pull).
    void startRescan();

    /// The discovery panel while shown, else null.
    PeripheryAutoDiscovery *discoveryPanel() const;
    QList<ProductTile *> productTiles() const { return m_tiles; }
    QLabel *productHeading() const { return m_heading; }
    CatalogueCard *otherDeviceCard() const { return m_other; }
    /// The refresh button beside the panel's heading (null while the panel is hidden).
    QToolButton *refreshButton() const { return m_refreshButton; }
    RefreshableList *list() const { return m_list; }

private:
    void redraw();
    void rebuildProducts(const NewProvisionState &state, bool showHidden);
    bool discoveryShown(const NewProvisionState &state, bool showHidden);
    NewProvisionNotifier *run() const;
    std::optional<QString> gateFor(const Product &product) const;

    ProviderContainer &m_container;
    std::optional<Vendor> m_vendor;
    Watch<NewProvisionState> m_run;
    Watch<bool> m_hidden;
    RefreshableList *m_list = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_discoveryBox = nullptr;
    QPointer<PeripheryAutoDiscovery> m_panel;
    QPointer<QToolButton> m_refreshButton;
    QLabel *m_heading = nullptr;
    QVBoxLayout *m_tileColumn = nullptr;
    QList<ProductTile *> m_tiles;
    CatalogueCard *m_other = nullptr;
    std::optional<bool> m_builtHidden;
    std::optional<DevDevice> m_builtDevice;
    /// The last known "manual divided by product"; kept while a new pre-scan runs.
    bool m_lastSplit = false;
    std::optional<std::pair<QString, std::optional<QString>>> m_panelSelection;
};

/// The page of "/periphery-scan": a title bar with a Refresh action (F5 does the same)
/// and a "more" action that does nothing, over the product page of the current run
/// (empty outside a run).
QWidget *buildPeripheryScanPage(ProviderContainer &container);

} // namespace ondrel
