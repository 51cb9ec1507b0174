#pragma once
// The wizard page of the hand-entered Modbus description: heading, transport choice,
// connection, meter layout and the sections of the chosen layout, battery and control.
//
//   auto *page = new AdvancedPeripherySetup(container);   // framed by the wizard's host page
//
// The page keeps nothing of its own: it draws the run's description and hands every edit
// to the run as one complete new description. It shows nothing while the run's periphery
// is not a hand-entered description. Next belongs to the host page.
#include "ondrel_setup_app/components/form/enum_choice.h"
#include "ondrel_setup_app/screens/new_provision/advanced_modbus/editor_sections.h"
#include "ondrel_setup_app/screens/new_provision/provision_run_access.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace ondrel {

class AdvancedPeripherySetup : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedPeripherySetup(ProviderContainer &container, QWidget *parent = nullptr);
    explicit AdvancedPeripherySetup(ProvisionRunAccess run, QWidget *parent = nullptr);

    /// The description as an edit of `config` by the transport choice: the transport and
    /// its power time-out (60 s for RTU, 10 s for TCP); everything else kept.
    static AdvancedModbusConfig withTransport(const AdvancedModbusConfig &config, ModbusTransport transport);

    EnumSegmented<ModbusTransport> *transportChoice() const { return m_transport; }
    EnumSegmented<MeterRegisterMode> *meterLayoutChoice() const { return m_layout; }
    ConnectionSection *connectionSection() const { return m_connection; }
    MeterSection *meterSection() const { return m_meter; }
    ScaleSection *scaleSection() const { return m_scale; }
    PhasesSection *phasesSection() const { return m_phases; }
    BatterySection *batterySection() const { return m_battery; }
    ControlSection *controlSection() const { return m_control; }
    /// The content is shown (the run's periphery is a hand-entered description).
    bool hasContent() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void redraw();
    void build(const AdvancedModbusConfig &config, const EditorSectionContext &context);
    void showLayout(const AdvancedModbusConfig &config, const EditorSectionContext &context);
    void update(const AdvancedModbusConfig &config);
    static void markSelected(EnumSegmentedBase *choice, int selected);

    ProvisionRunAccess m_run;
    std::shared_ptr<void> m_runWatch;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<EnumSegmented<ModbusTransport>> m_transport;
    QPointer<EnumSegmented<MeterRegisterMode>> m_layout;
    QPointer<ConnectionSection> m_connection;
    QPointer<MeterSection> m_meter;
    QPointer<ScaleSection> m_scale;
    QPointer<PhasesSection> m_phases;
    QPointer<BatterySection> m_battery;
    QPointer<ControlSection> m_control;
    std::optional<MeterRegisterMode> m_shownLayout;
};

} // namespace ondrel
