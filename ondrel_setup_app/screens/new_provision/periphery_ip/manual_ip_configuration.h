#pragma once
// The wizard page of the chosen catalogue product's address and its connection test.
//
//   auto *page = new ManualIpConfiguration(container);   // framed by the wizard's host page
//
// For a Modbus RTU product the page asks only for the unit ID (the serial line cannot be
// tested). For every other product it asks for the IPv4 address, warns when that is the
// device's own address, lets a Modbus TCP product's port and unit ID be overridden, and
// "Test Connection" reads the product's live power there: a reading marks the run's
// probe verified, a failure (or a reading that is not a finite number) unverified with
// its error text, and after a failure "Continue anyway" marks it forced. When the
// vendor's manual is split by product, the discovery panel for the product comes first,
// with "or" under it; choosing a found device fills the address and tests it.
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/components/text_controller.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/own_ip_warning.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/components/periphery/probe_result_card.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace ondrel {

/// A rule on each side of an upper-case, bold, muted "or".
class OrSeparator : public QWidget {
    Q_OBJECT
public:
    explicit OrSeparator(QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }

private:
    QLabel *m_label = nullptr;
};

class ManualIpConfiguration : public QWidget {
    Q_OBJECT
public:
    enum class View { None, Rtu, Address };

    explicit ManualIpConfiguration(ProviderContainer &container, QWidget *parent = nullptr);
    ~ManualIpConfiguration() override;

    View view() const { return m_view; }
    /// The address whose live power the page shows; none before a test or after a change.
    const std::optional<QString> &testedAddress() const { return m_testedIp; }

    // Address view
    IpAddressField *ipField() const { return m_ipField; }
    OwnIpWarning *ownIpWarning() const { return m_ownIp; }
    QPushButton *testButton() const { return m_test; }
    ProbeResultCard *resultCard() const { return m_result; }
    AdvancedSection *advancedSection() const { return m_advanced; }
    /// The override fields while the advanced section is open.
    QLineEdit *portEdit() const { return m_portEdit; }
    QLineEdit *unitIdEdit() const { return m_unitEdit; }
    PeripheryAutoDiscovery *discoveryPanel() const { return m_discovery; }
    OrSeparator *orSeparator() const { return m_or; }
    QLabel *descriptionLabel() const { return m_description; }
    // RTU view
    QLineEdit *rtuUnitIdEdit() const { return m_rtuUnitEdit; }

    /// "Test Connection": reads the live power of the typed address (nothing when empty).
    void testConnection();
    /// Fills the address with a discovered device's and tests it.
    void useDiscovered(const NetworkDevice &device);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    NewProvisionNotifier *run() const;
    void redraw();
    void clearContent();
    void buildRtu(const ManualPeripheryConfig &manual);
    void buildAddress(const NewProvisionState &state, const ManualPeripheryConfig &manual);
    QWidget *buildOverrideFields();
    void onAddressChanged(const QString &text);
    void applyModbusOverrides();
    void applyRtuUnitId(const QString &text);
    void follow(const std::optional<LivePowerKey> &key, const ManualPeripheryConfig &manual);
    void onProbeResult(const AsyncValue<double> *previous, const AsyncValue<double> &next);
    void refreshButton();

    ProviderContainer &m_container;
    Watch<NewProvisionState> m_run;
    TextController m_ipController;
    TextController m_portController;
    TextController m_unitIdController;
    std::optional<QString> m_testedIp;
    std::optional<LivePowerKey> m_followed;
    Subscription m_probeListener;
    std::optional<AsyncValue<double>> m_entry;
    bool m_redrawing = false;

    View m_view = View::None;
    QString m_builtFor; ///< what the content was built for (view, product, split)
    QVBoxLayout *m_column = nullptr;
    QPointer<QLabel> m_description;
    QPointer<IpAddressField> m_ipField;
    QPointer<OwnIpWarning> m_ownIp;
    QPointer<AdvancedSection> m_advanced;
    QPointer<QLineEdit> m_portEdit;
    QPointer<QLineEdit> m_unitEdit;
    QPointer<QPushButton> m_test;
    QPointer<ButtonSpinner> m_busy;
    QPointer<ProbeResultCard> m_result;
    QPointer<PeripheryAutoDiscovery> m_discovery;
    QPointer<OrSeparator> m_or;
    QPointer<QLineEdit> m_rtuUnitEdit;
};

} // namespace ondrel
