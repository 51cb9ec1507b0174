/*
 * Shows the catalogue's vendors as cards and keeps them in line with three watched values: the
 * run, the hidden-products switch and the catalogue. A change of switch or catalogue goes to
 * rebuildCards, which replaces the cards, while a new search text goes to applyFilter, which
 * merely shows or hides them. A tap writes the choice to the run, and the run's notification
 * brings it back through syncSelection, so the highlight follows the run and not the tap. The list
 * of entries ties each card to its vendor and is what these steps share.
 */
#include "ondrel_setup_app/screens/new_provision/vendor/vendor_selection.h"

#include "ondrel_core/api/vendor_search.h"
#include "ondrel_core/components/vendor_logo.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/components/catalogue_card.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace ondrel {

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    return line;
}

// Reading a watch can throw. The page then goes on with the fallback: no catalogue gives an empty
// list, and an unreadable switch counts as off.
template <class T>
T valueOr(const Watch<T> &watch, T fallback)
{
    try {
        return watch.value();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Manufacturer page: state unavailable: %1").arg(describeFailure(e)));
        return fallback;
    }
}

} // namespace

QString productCountText(const Vendor &vendor)
{
    const qsizetype n = vendor.products.size();
    return QString::number(n) + (n == 1 ? QStringLiteral(" product") : QStringLiteral(" products"));
}

QList<Vendor> listedVendors(const std::optional<VendorsConfig> &catalogue, bool showHidden, const QString &query)
{
    QList<Vendor> out;
    if (!catalogue)
        return out;
    for (const Vendor &v : catalogue->vendors) {
        if (!showHidden && !v.hasVisibleProducts())
            continue;
        if (!vendorMatchesQuery(v, query))
            continue;
        out.append(v);
    }
    // compareVendorsForList returns a signed result; testing it for below zero gives the strict
    // "comes before" that std::sort requires. Vendors that compare equal may end up in either
    // order.
    std::sort(out.begin(), out.end(),
              [](const Vendor &a, const Vendor &b) { return compareVendorsForList(a, b) < 0; });
    return out;
}

VendorSelection::VendorSelection(ProviderContainer &container, const QString &query, QWidget *parent)
    : QWidget(parent), m_container(container), m_query(query)
{
    setObjectName(QStringLiteral("VendorSelection"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(8);

    auto *heading = new QLabel(texts().periphery.selectManufacturer(), content);
    heading->setTextFormat(Qt::PlainText);
    setTextRole(heading, TextRole::Title);
    setEmphasised(heading);
    column->addWidget(heading);
    m_noMatch = new QLabel(texts().periphery.noManufacturerMatch(), content);
    m_noMatch->setObjectName(QStringLiteral("noManufacturerMatch"));
    m_noMatch->setTextFormat(Qt::PlainText);
    m_noMatch->setWordWrap(true);
    setMuted(m_noMatch);
    column->addWidget(m_noMatch);
    m_cardColumn = new QVBoxLayout;
    m_cardColumn->setContentsMargins(0, 0, 0, 0);
    m_cardColumn->setSpacing(8);
    column->addLayout(m_cardColumn);
    column->addSpacing(4);
    column->addWidget(divider(content));
    column->addSpacing(4);
    m_other = makeOtherDeviceCard(content);
    m_other->setOnTap([this] {
        if (auto *r = run())
            r->selectAdvancedPeripherySetup();
    });
    column->addWidget(m_other);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    // The watches come after the widgets because their callbacks use the card column, the no-match
    // label and the "Other device" card. The direct call at the end fills the page for the first
    // time.
    m_run = container.watch(newProvisionProvider, [this] { syncSelection(); });
    m_hidden = container.watch(showHiddenProductsProvider, [this] { rebuildCards(); });
    m_catalogue = container.watch(vendorConfigProvider, [this] { rebuildCards(); });
    rebuildCards();
}

NewProvisionNotifier *VendorSelection::run() const
{
    // The cast is valid because m_run watches newProvisionProvider. The result can be null, which
    // is why the tap handlers test it.
    return static_cast<NewProvisionNotifier *>(m_run.notifierBase());
}

void VendorSelection::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    applyFilter();
}

void VendorSelection::rebuildCards()
{
    // The type is spelled out because std::nullopt alone would not let the compiler deduce it.
    const std::optional<VendorsConfig> catalogue = valueOr<std::optional<VendorsConfig>>(m_catalogue, std::nullopt);
    const bool showHidden = valueOr(m_hidden, false);
    // On the first call m_shownHidden is still unset, and an unset optional never equals false, so
    // the cards are built even if the switch is off and there is no catalogue. Later calls with
    // the same values keep the cards and just refresh the selection.
    if (m_shownHidden == showHidden && m_shownCatalogue == catalogue) {
        syncSelection();
        return;
    }
    m_shownCatalogue = catalogue;
    m_shownHidden = showHidden;
    // deleteLater leaves a card alive until the event loop runs again, so it is taken out of the
    // layout and hidden first; otherwise old and new cards could be seen together.
    for (const Entry &e : m_entries) {
        m_cardColumn->removeWidget(e.card);
        e.card->hide();
        e.card->deleteLater();
    }
    m_entries.clear();
    // Every vendor that may be listed, in list order; the query only hides cards.
    for (const Vendor &vendor : listedVendors(catalogue, showHidden, QString())) {
        auto *logo = new VendorLogo(vendor.logo, QStringLiteral("factory"), 40);
        logo->setAccessibleName(vendor.name);
        auto *card = new CatalogueCard(logo, vendor.name, this);
        auto *count = new QLabel(productCountText(vendor), card);
        count->setTextFormat(Qt::PlainText);
        count->setWordWrap(true);
        setMuted(count);
        card->subtitleRow()->addWidget(count, 1);
        card->setAccessibleDescription(productCountText(vendor));
        // The vendor is captured by value, since the list being looped over is temporary and is
        // gone when the card is tapped.
        card->setOnTap([this, vendor] {
            if (auto *r = run())
                r->selectManualVendor(vendor);
        });
        m_cardColumn->addWidget(card);
        m_entries.append({vendor, card});
    }
    // New cards know neither the search text nor the choice, so both are applied before the
    // rebuild ends.
    applyFilter();
    syncSelection();
}

void VendorSelection::applyFilter()
{
    int shown = 0;
    for (const Entry &e : m_entries) {
        const bool match = vendorMatchesQuery(e.vendor, m_query);
        e.card->setVisible(match);
        shown += match ? 1 : 0;
    }
    m_noMatch->setVisible(shown == 0);
}

void VendorSelection::syncSelection()
{
    // These defaults also serve when the run has no periphery or cannot be read: no card is then
    // marked. The match is by vendor name, so entries with the same name would be marked together.
    std::optional<QString> chosen;
    bool advanced = false;
    try {
        const NewProvisionState state = m_run.value();
        if (const auto &p = state.peripheryConfig()) {
            if (const ManualPeripheryConfig *manual = p->asManual())
                chosen = manual->vendor.name;
            advanced = p->isAdvanced();
        }
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Manufacturer page: state unavailable: %1").arg(describeFailure(e)));
    }
    for (const Entry &e : m_entries)
        e.card->setSelected(chosen && e.vendor.name == *chosen);
    m_other->setSelected(advanced);
}

QList<CatalogueCard *> VendorSelection::vendorCards() const
{
    // isHidden tells whether the card itself was hidden by the filter. isVisible would be false
    // for all cards as long as the page is not on screen.
    QList<CatalogueCard *> out;
    for (const Entry &e : m_entries)
        if (!e.card->isHidden())
            out.append(e.card);
    return out;
}

QList<Vendor> VendorSelection::shownVendors() const
{
    // Same test and order as in vendorCards, so the entries of the two lists match by index.
    QList<Vendor> out;
    for (const Entry &e : m_entries)
        if (!e.card->isHidden())
            out.append(e.vendor);
    return out;
}

} // namespace ondrel
