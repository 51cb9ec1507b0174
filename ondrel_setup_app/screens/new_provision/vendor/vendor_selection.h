#pragma once
// The wizard page of the manufacturer choice: the catalogue's vendors (the maker's own
// first, then by name), narrowed by the host page's search text, and "Other device" for
// a hand-entered Modbus description.
//
//   auto *page = new VendorSelection(container, host.vendorQuery());
//   connect(&host, &NewProvisionStepper::vendorQueryChanged, page, &VendorSelection::setQuery);
//
// A tap records the choice in the run (selectManualVendor or selectAdvancedPeripherySetup);
// the host page's Next moves on. Vendors whose products are all hidden are left out
// unless the hidden-products switch is on.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include <QList>
#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ondrel {

class CatalogueCard;

/// "1 product", "0 products", "3 products" (all catalogue products, hidden ones too).
QString productCountText(const Vendor &vendor);

/// The vendors of the manufacturer list, in list order: visible ones (all with
/// `showHidden`) that match `query`, sorted with the maker's own first.
QList<Vendor> listedVendors(const std::optional<VendorsConfig> &catalogue, bool showHidden, const QString &query);

class VendorSelection : public QWidget {
    Q_OBJECT
public:
    VendorSelection(ProviderContainer &container, const QString &query = {}, QWidget *parent = nullptr);

    QString query() const { return m_query; }
    /// The search text of the host page; an empty text shows every vendor.
    void setQuery(const QString &query);

    /// The manufacturer cards shown now, top to bottom, and their vendors.
    QList<CatalogueCard *> vendorCards() const;
    QList<Vendor> shownVendors() const;
    CatalogueCard *otherDeviceCard() const { return m_other; }
    /// "No manufacturers match your search." (visible only when no vendor is left).
    QLabel *noMatchLabel() const { return m_noMatch; }

private:
    struct Entry {
        Vendor vendor;
        CatalogueCard *card = nullptr;
    };
    void rebuildCards();
    void applyFilter();
    void syncSelection();
    NewProvisionNotifier *run() const;

    ProviderContainer &m_container;
    QString m_query;
    Watch<NewProvisionState> m_run;
    Watch<bool> m_hidden;
    Watch<std::optional<VendorsConfig>> m_catalogue;
    std::optional<VendorsConfig> m_shownCatalogue;
    std::optional<bool> m_shownHidden;
    QList<Entry> m_entries;
    QVBoxLayout *m_cardColumn = nullptr;
    QLabel *m_noMatch = nullptr;
    CatalogueCard *m_other = nullptr;
};

} // namespace ondrel
