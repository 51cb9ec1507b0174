#pragma once
// The wizard page with the chosen vendor's setup instructions.
//
//   auto *page = new VendorDocumentation(container);   // framed by the wizard's host page
//
// Three forms: the vendor's manual, narrowed to the device type, the chosen product and
// the Modbus mode (with Modbus TCP / Modbus RTU tabs when the manual covers both and the
// product does not decide); for a vendor other than the maker without a manual, a pointer
// to the maker's downloads page and a box the user ticks once the vendor's own documents
// are followed (Next waits for it); for the maker's own entry without a manual, nothing.
// A manual that does not load shows an error with Retry and tells the run that the
// documentation step is unavailable.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_dita/map/dita_map.h"
#include "ondrel_dita/view/dita_view.h"
#include "ondrel_setup_app/components/form/enum_choice.h"
#include "ondrel_setup_app/providers/docs/manual_map_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace ondrel {


/// The communication modes of the tabs, in tab order.
inline const QString kModbusTcpMode = QStringLiteral("modbus-tcp-read");
inline const QString kModbusRtuMode = QStringLiteral("modbus-rtu");

/// The mode a chosen product implies: Modbus TCP, Modbus RTU, or none for any other.
std::optional<QString> impliedCommMode(const std::optional<Product> &product);
/// The modes the page offers for a manual and a product: the tab modes the manual
/// declares, narrowed to the product's mode when it declares that one.
QStringList docModesFor(const DitaMap &map, const std::optional<Product> &product);
/// The vendor tokens to narrow the manual with: none without a product or when the manual
/// does not distinguish the vendor's products.
std::optional<QStringList> docVendorTokensFor(const DitaMap &map, const std::optional<Product> &product,
                                              const Vendor &vendor);
/// The topics shown, in map order.
QList<DitaMapTopic> docTopicsFor(const DitaMap &map, const std::optional<QString> &deviceTypeName,
                                 const std::optional<QStringList> &vendorTokens, const std::optional<QString> &mode);

/// A vendor without an in-app manual: the downloads-page link and the acknowledgement box.
class NoManualView : public QWidget {
    Q_OBJECT
public:
    NoManualView(ProviderContainer &container, QString vendorName, QWidget *parent = nullptr);

    QPushButton *openButton() const { return m_open; }
    QCheckBox *confirmBox() const { return m_confirm; }
    QLabel *bodyLabel() const { return m_body; }

private:
    void sync();

    ProviderContainer &m_container;
    QString m_vendorName;
    Watch<NewProvisionState> m_run;
    QPushButton *m_open = nullptr;
    QCheckBox *m_confirm = nullptr;
    QLabel *m_body = nullptr;
};

/// The loaded manual with its tabs, or its skeleton while loading, or the error with Retry.
class ManualView : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Loading, Failed, Nothing, Topics };

    ManualView(ProviderContainer &container, QString manual, Vendor vendor, std::optional<QString> deviceTypeName,
               std::optional<Product> product, QWidget *parent = nullptr);

    Shown shown() const { return m_shown; }
    const ManualMapKey &key() const { return m_key; }
    /// The modes offered (tabs when two) and the mode the topics are narrowed to.
    QStringList modes() const { return m_modes; }
    std::optional<QString> modeUsed() const { return m_modeUsed; }
    /// Chooses a tab (as a click on it does).
    void selectMode(const QString &mode);

    EnumSegmentedBase *tabs() const { return m_tabs; }
    QList<DitaView *> topicViews() const;
    QPushButton *retryButton() const { return m_retry; }
    QLabel *errorLabel() const { return m_error; }

private:
    void redraw();
    void clear();
    void showSkeleton();
    void showError();
    void showMap(const DitaMap &map);

    ProviderContainer &m_container;
    const ManualMapKey m_key;
    const Vendor m_vendor;
    const std::optional<QString> m_deviceTypeName;
    const std::optional<Product> m_product;
    std::optional<QString> m_selectedMode;
    Watch<AsyncValue<DitaMap>> m_map;
    QVBoxLayout *m_column = nullptr;
    Shown m_shown = Shown::Loading;
    QStringList m_modes;
    std::optional<QString> m_modeUsed;
    QString m_drawn; ///< what the content shows now
    QPointer<EnumSegmentedBase> m_tabs;
    QPointer<QPushButton> m_retry;
    QPointer<QLabel> m_error;
    QList<QPointer<DitaView>> m_topics;
};

class VendorDocumentation : public QWidget {
    Q_OBJECT
public:
    enum class Form { Nothing, NoManual, Manual };

    explicit VendorDocumentation(ProviderContainer &container, QWidget *parent = nullptr);

    Form form() const { return m_form; }
    NoManualView *noManualView() const { return m_noManual; }
    ManualView *manualView() const { return m_manual; }

private:
    void redraw();

    ProviderContainer &m_container;
    Watch<NewProvisionState> m_run;
    QVBoxLayout *m_layout = nullptr;
    Form m_form = Form::Nothing;
    QString m_builtFor;
    QPointer<NoManualView> m_noManual;
    QPointer<ManualView> m_manual;
};

} // namespace ondrel
