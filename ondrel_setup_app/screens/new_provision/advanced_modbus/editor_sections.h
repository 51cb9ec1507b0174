#pragma once
// The six sections of the hand-entered Modbus editor. Each is a collapsible card over the
// description it is given; every edit hands a complete new description to its change
// callback, and the owner draws the section again with the stored one (setConfig).
//
//   auto *meter = new MeterSection(config, [run](const AdvancedModbusConfig &c) {
//       run.updateAdvancedConfig(c); }, {.magnitudeSignSupported = true});
//   meter->setConfig(stored, context);   // on every redraw
//
// Only the edited field changes (the connection-test flags are carried over); a data-type
// choice goes through the with...RegisterType operations, which clear the modifiers the
// new type does not allow. No section checks a range.
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/form/enum_choice.h"
#include "ondrel_setup_app/components/form/int_field.h"
#include "ondrel_setup_app/components/form/modifier_switch.h"
#include "ondrel_setup_app/components/own_ip_warning.h"
#include "ondrel_setup_app/providers/new_provision/advanced_modbus_config.h"

#include <QAbstractButton>

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

namespace ondrel {

using AdvancedConfigCallback = std::function<void(const AdvancedModbusConfig &)>;

/// What a section needs besides the description.
struct EditorSectionContext {
    /// The run's device reads the sign-and-magnitude register forms.
    bool magnitudeSignSupported = false;
    /// The address of the device being set up (for the own-address warning).
    QString deviceAddress{};
};

class EditorSection : public QWidget {
    Q_OBJECT
public:
    void setConfig(const AdvancedModbusConfig &config, const EditorSectionContext &context);
    const AdvancedModbusConfig &config() const { return m_config; }
    AdvancedSection *section() const { return m_section; }

protected:
    EditorSection(QString title, bool initiallyExpanded, AdvancedModbusConfig config, AdvancedConfigCallback onChanged,
                  EditorSectionContext context, QWidget *parent);
    /// Builds the controls into `box` from the current description (called on opening).
    virtual void build(QWidget *box) = 0;
    /// Brings the built controls in line with the current description.
    virtual void sync() = 0;

    /// Hands a copy with `change` applied to the change callback.
    template <typename F>
    void edit(F &&change)
    {
        report(m_config.copyWith(std::forward<F>(change)));
    }
    void report(const AdvancedModbusConfig &config);
    /// Opens the section when it starts open (from the derived constructor).
    void showFirstState();

    /// The two modifier switches of a register group.
    static void syncSwap(ModifierSwitch *s, ModbusDataType type, bool value);
    static void syncMagnitude(ModifierSwitch *s, ModbusDataType type, bool value, bool supported);

    AdvancedModbusConfig m_config;
    EditorSectionContext m_context;

private:
    AdvancedConfigCallback m_onChanged;
    AdvancedSection *m_section = nullptr;
    QPointer<QWidget> m_box;
    bool m_initiallyExpanded = false;
};

class ConnectionSection final : public EditorSection {
    Q_OBJECT
public:
    ConnectionSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, EditorSectionContext context,
                      QWidget *parent = nullptr);

    IpAddressField *ipField() const { return m_ip; }
    OwnIpWarning *ownIpWarning() const { return m_ownIp; }
    form::IntField *portField() const { return m_port; }
    EnumDropdown<ModbusBaudRate> *baudRateChoice() const { return m_baud; }
    EnumSegmented<ModbusParity> *parityChoice() const { return m_parity; }
    EnumSegmented<ModbusStopBits> *stopBitsChoice() const { return m_stop; }
    form::IntField *unitIdField() const { return m_unit; }

protected:
    void build(QWidget *box) override;
    void sync() override;

private:
    void makeIpField();

    QPointer<QWidget> m_ipHolder;
    QPointer<IpAddressField> m_ip;
    QPointer<OwnIpWarning> m_ownIp;
    QPointer<form::IntField> m_port;
    QPointer<EnumDropdown<ModbusBaudRate>> m_baud;
    QPointer<EnumSegmented<ModbusParity>> m_parity;
    QPointer<EnumSegmented<ModbusStopBits>> m_stop;
    QPointer<form::IntField> m_unit;
    std::optional<ModbusTransport> m_shownTransport;
};

class MeterSection final : public EditorSection {
    Q_OBJECT
public:
    MeterSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, EditorSectionContext context,
                 QWidget *parent = nullptr);

    EnumSegmented<ModbusRegisterRange> *registerRangeChoice() const { return m_range; }
    EnumSegmented<MeterSign> *signChoice() const { return m_sign; }
    form::IntField *registerField() const { return m_register; }
    EnumDropdown<ModbusDataType> *typeChoice() const { return m_type; }
    ModifierSwitch *swapWordsSwitch() const { return m_swap; }
    ModifierSwitch *magnitudeSignSwitch() const { return m_magnitude; }

protected:
    void build(QWidget *box) override;
    void sync() override;

private:
    QPointer<EnumSegmented<ModbusRegisterRange>> m_range;
    QPointer<EnumSegmented<MeterSign>> m_sign;
    QPointer<form::IntField> m_register;
    QPointer<EnumDropdown<ModbusDataType>> m_type;
    QPointer<ModifierSwitch> m_swap;
    QPointer<ModifierSwitch> m_magnitude;
};

class ScaleSection final : public EditorSection {
    Q_OBJECT
public:
    ScaleSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, QWidget *parent = nullptr);

    form::IntField *feedInField() const { return m_feedIn; }
    form::IntField *scaleRegisterField() const { return m_scale; }
    EnumDropdown<ModbusScaleSource> *scaleTypeChoice() const { return m_scaleType; }

protected:
    void build(QWidget *box) override;
    void sync() override;

private:
    QPointer<form::IntField> m_feedIn;
    QPointer<form::IntField> m_scale;
    QPointer<EnumDropdown<ModbusScaleSource>> m_scaleType;
};

class PhasesSection final : public EditorSection {
    Q_OBJECT
public:
    PhasesSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, EditorSectionContext context,
                  QWidget *parent = nullptr);

    form::IntField *registerField(int phase) const { return m_registers.at(size_t(phase - 1)); }
    form::IntField *scaleRegisterField(int phase) const { return m_scales.at(size_t(phase - 1)); }
    EnumDropdown<ModbusDataType> *typeChoice() const { return m_type; }
    EnumDropdown<ModbusScaleSource> *scaleTypeChoice() const { return m_scaleType; }
    ModifierSwitch *swapWordsSwitch() const { return m_swap; }
    ModifierSwitch *magnitudeSignSwitch() const { return m_magnitude; }

protected:
    void build(QWidget *box) override;
    void sync() override;

private:
    std::array<QPointer<form::IntField>, 3> m_registers;
    std::array<QPointer<form::IntField>, 3> m_scales;
    QPointer<EnumDropdown<ModbusDataType>> m_type;
    QPointer<EnumDropdown<ModbusScaleSource>> m_scaleType;
    QPointer<ModifierSwitch> m_swap;
    QPointer<ModifierSwitch> m_magnitude;
};

class BatterySection final : public EditorSection {
    Q_OBJECT
public:
    BatterySection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, EditorSectionContext context,
                   QWidget *parent = nullptr);

    EnumSegmented<BatteryChargingSign> *signChoice() const { return m_sign; }
    form::IntField *registerField() const { return m_register; }
    EnumDropdown<ModbusDataType> *typeChoice() const { return m_type; }
    form::IntField *scaleRegisterField() const { return m_scale; }
    EnumDropdown<ModbusScaleSource> *scaleTypeChoice() const { return m_scaleType; }
    ModifierSwitch *swapWordsSwitch() const { return m_swap; }
    ModifierSwitch *magnitudeSignSwitch() const { return m_magnitude; }

protected:
    void build(QWidget *box) override;
    void sync() override;

private:
    QPointer<EnumSegmented<BatteryChargingSign>> m_sign;
    QPointer<form::IntField> m_register;
    QPointer<EnumDropdown<ModbusDataType>> m_type;
    QPointer<form::IntField> m_scale;
    QPointer<EnumDropdown<ModbusScaleSource>> m_scaleType;
    QPointer<ModifierSwitch> m_swap;
    QPointer<ModifierSwitch> m_magnitude;
};

class ControlSection final : public EditorSection {
    Q_OBJECT
public:
    ControlSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, QWidget *parent = nullptr);

    form::IntField *powerTimeoutField() const { return m_timeout; }
    form::IntField *controlTargetField() const { return m_target; }
    QAbstractButton *intervalTargetSwitch() const { return m_interval; }
    form::IntField *blockStartField() const { return m_blockStart; }
    form::IntField *blockStopField() const { return m_blockStop; }

protected:
    void build(QWidget *box) override;
    void sync() override;

private:
    QPointer<form::IntField> m_timeout;
    QPointer<form::IntField> m_target;
    QPointer<QAbstractButton> m_interval;
    QPointer<QWidget> m_blockRow;
    QPointer<form::IntField> m_blockStart;
    QPointer<form::IntField> m_blockStop;
};

/// Captions of the editor's choices, the same in every language.
QString baudRateCaption(ModbusBaudRate rate);   ///< "9600" ...
QString parityCaption(ModbusParity parity);     ///< "none", "even", "odd"
QString stopBitsCaption(ModbusStopBits bits);   ///< "1", "2"

} // namespace ondrel
