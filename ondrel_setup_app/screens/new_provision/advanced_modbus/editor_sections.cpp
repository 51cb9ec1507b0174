/*
 * Builds the foldable sections that edit one Modbus description, and keeps their controls in line
 * with it. EditorSection holds a copy of the description and calls two steps of the concrete
 * section: build makes the controls when the section opens, and sync writes values, visibility and
 * enabled states into them. An edit goes out through the callback as a complete description, and
 * the result comes back through setConfig, which stores it and syncs if controls exist. Because
 * build leaves some states unset, sync has to follow it. The helpers at the top give the sections
 * the same fields, drop-downs and switches.
 */
#include "ondrel_setup_app/screens/new_provision/advanced_modbus/editor_sections.h"

#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/own_ip_warning.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ondrel {

namespace {

// Shared by the meter, phase and battery registers. syncSwap and syncMagnitude decide by these
// types: a type added here would get the word swap, as it is not int16, but not the magnitude
// switch, which names its types.
const std::vector<ModbusDataType> kDataTypes = {ModbusDataType::int16, ModbusDataType::int32, ModbusDataType::float32};
const std::vector<ModbusScaleSource> kScaleSources = {ModbusScaleSource::none, ModbusScaleSource::sunspec,
                                                      ModbusScaleSource::div, ModbusScaleSource::mul};

/// Controls that stand side by side in equal parts.
QWidget *row(QWidget *box, std::initializer_list<QWidget *> parts)
{
    // The parts arrive without a parent; addWidget puts them under `r`, which belongs to `box`, so
    // they are deleted with it. Equal stretch shares the width, and top alignment keeps fields of
    // different height level.
    auto *r = new QWidget(box);
    auto *layout = new QHBoxLayout(r);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *w : parts)
        layout->addWidget(w, 1, Qt::AlignTop);
    return r;
}

// Installs the layout on `box` as well as returning it, so `box` must not have a layout yet.
QVBoxLayout *columnOf(QWidget *box)
{
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

// The field has no parent until the caller adds it to a layout. Negative input is off unless asked
// for, which in this editor the control target alone does.
form::IntField *intField(const QString &label, qint64 value, std::function<void(qint64)> onChanged,
                         bool allowNegative = false, std::optional<QString> hint = std::nullopt)
{
    return new form::IntField({.label = label, .value = value, .onChanged = std::move(onChanged), .hint = std::move(hint),
                               .allowNegative = allowNegative});
}

/// The name of a control that recurs in several places of the editor (a register's type,
/// a switch of each section): what it belongs to, then its own label.
QString nameWithin(const QString &of, const QString &label)
{
    // With "Battery" and "Swap words" the result is "Battery, Swap words"; an empty `of` gives the
    // label alone, without a leading comma.
    return of.isEmpty() ? label : of + QStringLiteral(", ") + label;
}

/// `of`: the register the type belongs to, when its label alone names several.
EnumDropdown<ModbusDataType> *dataTypeChoice(ModbusDataType value, std::function<void(ModbusDataType)> onChanged,
                                             const QString &label, const QString &of = {})
{
    auto *choice = new EnumDropdown<ModbusDataType>(
        {.label = label, .value = value, .values = kDataTypes, .labelOf = dataTypeLabel, .onChanged = std::move(onChanged)});
    // The name goes on the inner combo box, while the visible label stays short. Without it, two
    // type drop-downs in one section would carry the same name.
    choice->comboBox()->setAccessibleName(nameWithin(of, label));
    return choice;
}

EnumDropdown<ModbusScaleSource> *scaleChoice(ModbusScaleSource value, std::function<void(ModbusScaleSource)> onChanged,
                                             const QString &label, const QString &of = {})
{
    auto *choice = new EnumDropdown<ModbusScaleSource>({.label = label,
                                                        .value = value,
                                                        .values = kScaleSources,
                                                        .labelOf = scaleSourceLabel,
                                                        .onChanged = std::move(onChanged)});
    choice->comboBox()->setAccessibleName(nameWithin(of, label));
    return choice;
}

/// `section`: the title of the section the switch stands in (each section has one).
ModifierSwitch *swapSwitch(const QString &section, std::function<void(bool)> onChanged)
{
    const auto &t = texts().advancedModbus;
    // No value is passed here: the switch gets its state, and whether it can be used, from
    // syncSwap.
    auto *s =
        new ModifierSwitch({.title = t.swapWords(), .subtitle = t.swapWordsHint(), .onChanged = std::move(onChanged)});
    s->switchControl()->setAccessibleName(nameWithin(section, t.swapWords()));
    return s;
}

ModifierSwitch *magnitudeSwitch(const QString &section, std::function<void(bool)> onChanged)
{
    const auto &t = texts().advancedModbus;
    // As with the swap switch, value, enabled state and visibility come later, from syncMagnitude.
    auto *s = new ModifierSwitch(
        {.title = t.magnitudeSign(), .subtitle = t.magnitudeSignHint(), .onChanged = std::move(onChanged)});
    s->switchControl()->setAccessibleName(nameWithin(section, t.magnitudeSign()));
    return s;
}

// Lets sync run whatever exists: a control that was not built, or was deleted with its box, leaves
// a null QPointer and is passed over.
template <typename W, typename V>
void showValue(const QPointer<W> &w, const V &value)
{
    if (w)
        w->setValue(value);
}

} // namespace

QString baudRateCaption(ModbusBaudRate rate)
{
    return QString::number(bitsPerSecond(rate));
}

QString parityCaption(ModbusParity parity)
{
    return valueName(parity);
}

QString stopBitsCaption(ModbusStopBits bits)
{
    // Anything other than `one` is shown as 2, so a further enum value would need its own case.
    return bits == ModbusStopBits::one ? QStringLiteral("1") : QStringLiteral("2");
}

// ------------------------------------------------------------------ EditorSection

EditorSection::EditorSection(QString title, bool initiallyExpanded, AdvancedModbusConfig config,
                             AdvancedConfigCallback onChanged, EditorSectionContext context, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_context(std::move(context)), m_onChanged(std::move(onChanged))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The controls are built when the section opens; a box parents them so that showing
    // and hiding single controls never makes a window of one.
    m_section = new AdvancedSection({.title = std::move(title), .initiallyExpanded = false, .buildChildren = [this] {
                                         // m_box marks the controls as present, which setConfig
                                         // checks. sync comes last because build does not set
                                         // visibility or the switches' states.
                                         auto *box = new QWidget;
                                         m_box = box;
                                         build(box);
                                         sync();
                                         return QList<QWidget *>{box};
                                     }},
                                    this);
    layout->addWidget(m_section);
    // The section is created closed and the wish to open is kept for showFirstState. Opening calls
    // build and sync of the concrete section, which cannot be reached while this base constructor
    // runs.
    m_initiallyExpanded = initiallyExpanded;
}

void EditorSection::showFirstState()
{
    // Called by each section once it is complete: opening builds its controls.
    if (m_initiallyExpanded)
        m_section->setExpanded(true);
}

// The description is stored even while no controls exist, so a section opened later builds from
// the current values and not from those of its construction.
void EditorSection::setConfig(const AdvancedModbusConfig &config, const EditorSectionContext &context)
{
    m_config = config;
    m_context = context;
    if (m_box)
        sync();
}

// m_config is left as it is; the new description counts once it returns through setConfig. An
// empty callback drops the edit.
void EditorSection::report(const AdvancedModbusConfig &config)
{
    if (m_onChanged)
        m_onChanged(config);
}

// An int16 fills a single 16-bit register, so there are no two words to swap; int32 and float32
// take two. A disabled switch still shows the stored value, which is not cleared here.
void EditorSection::syncSwap(ModifierSwitch *s, ModbusDataType type, bool value)
{
    if (!s)
        return;
    const auto &t = texts().advancedModbus;
    const bool enabled = type != ModbusDataType::int16;
    s->setValue(value);
    s->setEnabledSwitch(enabled);
    s->setSubtitle(enabled ? t.swapWordsHint() : t.swapWordsUnavailable());
}

// Two separate conditions: the register type decides whether the switch can be used, and
// `supported` whether it is seen at all. With float32 it stays visible but disabled, and its
// subtitle changes to the unavailable text.
void EditorSection::syncMagnitude(ModifierSwitch *s, ModbusDataType type, bool value, bool supported)
{
    if (!s)
        return;
    const auto &t = texts().advancedModbus;
    const bool enabled = type == ModbusDataType::int16 || type == ModbusDataType::int32;
    s->setValue(value);
    s->setEnabledSwitch(enabled);
    s->setSubtitle(enabled ? t.magnitudeSignHint() : t.magnitudeSignUnavailable());
    s->setVisible(supported);
}

// ------------------------------------------------------------------ ConnectionSection

ConnectionSection::ConnectionSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged,
                                     EditorSectionContext context, QWidget *parent)
    : EditorSection(texts().advancedModbus.connection(), true, std::move(config), std::move(onChanged),
                    std::move(context), parent)
{
    // Called from this constructor's body because opening runs build and sync, which need the
    // fields of ConnectionSection to be constructed.
    showFirstState();
}

// Makes the controls of both transports at once and leaves it to sync to show the fitting ones.
// The address field is the exception: sync has it made when TCP comes up.
void ConnectionSection::build(QWidget *box)
{
    const auto &t = texts().advancedModbus;
    auto *column = columnOf(box);
    // Keeps the address field's place at the top of the column while the field itself is replaced.
    m_ipHolder = new QWidget(box);
    auto *holderLayout = new QVBoxLayout(m_ipHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_ipHolder);
    // A new box starts with an empty holder. If TCP were still remembered from an earlier box,
    // sync would take the address field as present and not make one.
    m_shownTransport.reset();
    m_ownIp = new OwnIpWarning(box);
    column->addWidget(m_ownIp);
    m_port = intField(t.tcpPort(), m_config.tcpPort, [this](qint64 v) { edit([v](auto &c) { c.tcpPort = v; }); });
    column->addWidget(m_port);
    m_baud = new EnumDropdown<ModbusBaudRate>(
        {.label = t.baudRate(), .value = m_config.baudRate,
         .values = std::vector<ModbusBaudRate>(kModbusBaudRates.begin(), kModbusBaudRates.end()),
         .labelOf = baudRateCaption,
         .onChanged = [this](ModbusBaudRate v) { edit([v](auto &c) { c.baudRate = v; }); }});
    column->addWidget(m_baud);
    m_parity = new EnumSegmented<ModbusParity>(
        {.label = t.parity(), .value = m_config.parity,
         .values = {ModbusParity::none, ModbusParity::even, ModbusParity::odd}, .labelOf = parityCaption,
         .onChanged = [this](ModbusParity v) { edit([v](auto &c) { c.parity = v; }); }});
    column->addWidget(m_parity);
    m_stop = new EnumSegmented<ModbusStopBits>(
        {.label = t.stopBits(), .value = m_config.stopBits, .values = {ModbusStopBits::one, ModbusStopBits::two},
         .labelOf = stopBitsCaption, .onChanged = [this](ModbusStopBits v) { edit([v](auto &c) { c.stopBits = v; }); }});
    column->addWidget(m_stop);
    m_unit = intField(t.unitId(), m_config.unitId, [this](qint64 v) { edit([v](auto &c) { c.unitId = v; }); });
    column->addWidget(m_unit);
}

// Replaces the address field by a new one that starts from the stored address. The old one is
// deleted later, so the call is also possible while it is still handling an event.
void ConnectionSection::makeIpField()
{
    if (m_ip)
        m_ip->deleteLater();
    m_ip = new IpAddressField({.initialValue = m_config.ip, .label = texts().advancedModbus.ip(),
                               .onChanged = [this](const QString &ip) {
                                   // The description gets the address without surrounding blanks,
                                   // while the text in the field stays as typed.
                                   const QString trimmed = ip.trimmed();
                                   // `trimmed` is captured by reference, which holds only as long
                                   // as edit applies the change before it returns.
                                   edit([&trimmed](auto &c) { c.ip = trimmed; });
                               }},
                              m_ipHolder);
    m_ipHolder->layout()->addWidget(m_ip);
}

void ConnectionSection::sync()
{
    const bool tcp = m_config.transport == ModbusTransport::tcp;
    // An address field that comes back with the TCP transport starts from the stored one.
    if (tcp && m_shownTransport != ModbusTransport::tcp && m_ipHolder)
        makeIpField();
    // Remembered after the test above, so a field is made on a change to TCP and not at each sync.
    // From TCP to RTU and back gives a new field; while TCP stays, the typed text is not
    // overwritten from m_config.
    m_shownTransport = m_config.transport;
    if (m_ipHolder)
        m_ipHolder->setVisible(tcp);
    if (m_ownIp) {
        // The addresses must be set before isWarning is asked. The warning is shown under TCP
        // only, since no IP address is in use under RTU.
        m_ownIp->setAddresses(m_config.ip, m_context.deviceAddress);
        m_ownIp->setVisible(tcp && m_ownIp->isWarning());
    }
    if (m_port) {
        m_port->setValue(m_config.tcpPort);
        m_port->setVisible(tcp);
    }
    // Baud rate, parity and stop bits belong to the serial line and are hidden under TCP. The
    // casts give the three different pointer types the one type that the list needs.
    for (QWidget *w : {static_cast<QWidget *>(m_baud), static_cast<QWidget *>(m_parity), static_cast<QWidget *>(m_stop)})
        if (w)
            w->setVisible(!tcp);
    showValue(m_baud, m_config.baudRate);
    showValue(m_parity, m_config.parity);
    showValue(m_stop, m_config.stopBits);
    // The unit id is the one value here that applies to both transports, so its visibility is not
    // touched.
    showValue(m_unit, m_config.unitId);
}

// ------------------------------------------------------------------ MeterSection

MeterSection::MeterSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, EditorSectionContext context,
                           QWidget *parent)
    : EditorSection(texts().advancedModbus.meter(), true, std::move(config), std::move(onChanged), std::move(context),
                    parent)
{
    showFirstState();
}

void MeterSection::build(QWidget *box)
{
    const auto &t = texts().advancedModbus;
    auto *column = columnOf(box);
    m_range = new EnumSegmented<ModbusRegisterRange>(
        {.label = t.registerRange(), .value = m_config.registerRange,
         .values = {ModbusRegisterRange::holding, ModbusRegisterRange::input},
         .labelOf = [](ModbusRegisterRange r) {
             return r == ModbusRegisterRange::holding ? texts().advancedModbus.registerRangeHolding()
                                                      : texts().advancedModbus.registerRangeInput();
         },
         .onChanged = [this](ModbusRegisterRange v) { edit([v](auto &c) { c.registerRange = v; }); }});
    column->addWidget(m_range);
    m_sign = new EnumSegmented<MeterSign>(
        {.label = t.meterSign(), .value = m_config.meterSign, .values = {MeterSign::feedInNegative, MeterSign::feedInPositive},
         .labelOf = [](MeterSign s) {
             return s == MeterSign::feedInNegative ? texts().advancedModbus.signFeedInNegative()
                                                   : texts().advancedModbus.signFeedInPositive();
         },
         .onChanged = [this](MeterSign v) { edit([v](auto &c) { c.meterSign = v; }); }});
    column->addWidget(m_sign);
    m_register = intField(t.meterRegister(), m_config.meterRegister,
                          [this](qint64 v) { edit([v](auto &c) { c.meterRegister = v; }); });
    // A type change does not go through edit like the plain fields: withMeterRegisterType makes
    // the new description, and report passes it on whole.
    m_type = dataTypeChoice(
        m_config.meterRegisterType, [this](ModbusDataType v) { report(m_config.withMeterRegisterType(v)); },
        t.registerType(), t.meterRegister());
    column->addWidget(row(box, {m_register, m_type}));
    // The section's title goes into the accessible name, as the phases and battery sections have a
    // switch with the same label.
    m_swap = swapSwitch(t.meter(), [this](bool v) { edit([v](auto &c) { c.meterSwapWords = v; }); });
    column->addWidget(m_swap);
    m_magnitude = magnitudeSwitch(t.meter(), [this](bool v) { edit([v](auto &c) { c.meterMagnitudeSign = v; }); });
    column->addWidget(m_magnitude);
}

void MeterSection::sync()
{
    showValue(m_range, m_config.registerRange);
    showValue(m_sign, m_config.meterSign);
    showValue(m_register, m_config.meterRegister);
    showValue(m_type, m_config.meterRegisterType);
    syncSwap(m_swap, m_config.meterRegisterType, m_config.meterSwapWords);
    // Besides the description this needs the context, so a change of magnitudeSignSupported alone
    // also has to come through setConfig.
    syncMagnitude(m_magnitude, m_config.meterRegisterType, m_config.meterMagnitudeSign, m_context.magnitudeSignSupported);
}

// ------------------------------------------------------------------ ScaleSection

ScaleSection::ScaleSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, QWidget *parent)
    : EditorSection(texts().advancedModbus.scaleAdvanced(), false, std::move(config), std::move(onChanged), {}, parent)
{
}

// The constructor does not call showFirstState, so this runs when the user first opens the
// section, with the m_config of that moment.
void ScaleSection::build(QWidget *box)
{
    const auto &t = texts().advancedModbus;
    auto *column = columnOf(box);
    m_feedIn = intField(
        t.separateFeedInRegister(), m_config.separateFeedInRegister,
        [this](qint64 v) { edit([v](auto &c) { c.separateFeedInRegister = v; }); }, false, t.separateFeedInHelp());
    column->addWidget(m_feedIn);
    m_scale = intField(t.scaleRegister(), m_config.scaleRegister,
                       [this](qint64 v) { edit([v](auto &c) { c.scaleRegister = v; }); });
    // Scale registers choose from kScaleSources instead of the data types, and their type is a
    // plain field set through edit.
    m_scaleType = scaleChoice(
        m_config.scaleRegisterType, [this](ModbusScaleSource v) { edit([v](auto &c) { c.scaleRegisterType = v; }); },
        t.registerType(), t.scaleRegister());
    column->addWidget(row(box, {m_scale, m_scaleType}));
}

void ScaleSection::sync()
{
    showValue(m_feedIn, m_config.separateFeedInRegister);
    showValue(m_scale, m_config.scaleRegister);
    showValue(m_scaleType, m_config.scaleRegisterType);
}

// ------------------------------------------------------------------ PhasesSection

PhasesSection::PhasesSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, EditorSectionContext context,
                             QWidget *parent)
    : EditorSection(texts().advancedModbus.phases(), true, std::move(config), std::move(onChanged), std::move(context),
                    parent)
{
    showFirstState();
}

namespace {
// Gives a pointer to member, so one loop can serve three fields: 1 is l1Register, 2 is l2Register,
// and any other number falls to l3Register. Callers must therefore keep to 1 to 3.
qint64 AdvancedModbusConfig::*phaseRegister(int phase)
{
    return phase == 1 ? &AdvancedModbusConfig::l1Register
         : phase == 2 ? &AdvancedModbusConfig::l2Register
                      : &AdvancedModbusConfig::l3Register;
}
// Same mapping for the scale registers; the two functions must number the phases alike, as sync
// uses both with one index.
qint64 AdvancedModbusConfig::*phaseScaleRegister(int phase)
{
    return phase == 1 ? &AdvancedModbusConfig::l1ScaleRegister
         : phase == 2 ? &AdvancedModbusConfig::l2ScaleRegister
                      : &AdvancedModbusConfig::l3ScaleRegister;
}
} // namespace

void PhasesSection::build(QWidget *box)
{
    const auto &t = texts().advancedModbus;
    auto *column = columnOf(box);
    for (int n = 1; n <= 3; ++n) {
        // Held in a local so that the callback can copy it. Each field's callback then keeps its
        // own member, independent of the loop counter.
        const auto field = phaseRegister(n);
        // Phases count from 1 and the array from 0, so phase 3 is at index 2. The inner lambda
        // refers to `v` and `field` by reference, so edit must run it before returning.
        m_registers[size_t(n - 1)] =
            intField(t.phaseRegister(n), m_config.*field, [this, field](qint64 v) { edit([&](auto &c) { c.*field = v; }); });
    }
    column->addWidget(row(box, {m_registers[0], m_registers[1], m_registers[2]}));
    // One type covers all three phase registers, so no register name is added to the accessible
    // name.
    m_type = dataTypeChoice(
        m_config.phaseRegisterType, [this](ModbusDataType v) { report(m_config.withPhaseRegisterType(v)); },
        t.phaseType());
    column->addWidget(m_type);
    for (int n = 1; n <= 3; ++n) {
        const auto field = phaseScaleRegister(n);
        m_scales[size_t(n - 1)] = intField(t.phaseScaleRegister(n), m_config.*field,
                                           [this, field](qint64 v) { edit([&](auto &c) { c.*field = v; }); });
    }
    column->addWidget(row(box, {m_scales[0], m_scales[1], m_scales[2]}));
    // As with the register type, one choice holds for the three scale registers.
    m_scaleType = scaleChoice(
        m_config.phaseScaleRegisterType,
        [this](ModbusScaleSource v) { edit([v](auto &c) { c.phaseScaleRegisterType = v; }); }, t.phaseScaleType());
    column->addWidget(m_scaleType);
    m_swap = swapSwitch(t.phases(), [this](bool v) { edit([v](auto &c) { c.phaseSwapWords = v; }); });
    column->addWidget(m_swap);
    m_magnitude = magnitudeSwitch(t.phases(), [this](bool v) { edit([v](auto &c) { c.phaseMagnitudeSign = v; }); });
    column->addWidget(m_magnitude);
}

void PhasesSection::sync()
{
    for (int n = 1; n <= 3; ++n) {
        showValue(m_registers[size_t(n - 1)], m_config.*phaseRegister(n));
        showValue(m_scales[size_t(n - 1)], m_config.*phaseScaleRegister(n));
    }
    showValue(m_type, m_config.phaseRegisterType);
    showValue(m_scaleType, m_config.phaseScaleRegisterType);
    // The shared register type decides over the switches, so swap and magnitude apply to the three
    // phases together.
    syncSwap(m_swap, m_config.phaseRegisterType, m_config.phaseSwapWords);
    syncMagnitude(m_magnitude, m_config.phaseRegisterType, m_config.phaseMagnitudeSign, m_context.magnitudeSignSupported);
}

// ------------------------------------------------------------------ BatterySection

BatterySection::BatterySection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged,
                               EditorSectionContext context, QWidget *parent)
    : EditorSection(texts().advancedModbus.battery(), false, std::move(config), std::move(onChanged), std::move(context),
                    parent)
{
    // This section starts closed, so the call opens nothing now; the controls are made when the
    // user opens it.
    showFirstState();
}

// Unlike the meter, which leaves its scale to a section of its own, the battery has register,
// scale and switches in one place.
void BatterySection::build(QWidget *box)
{
    const auto &t = texts().advancedModbus;
    auto *column = columnOf(box);
    m_sign = new EnumSegmented<BatteryChargingSign>(
        {.label = t.batterySign(), .value = m_config.batterySign,
         .values = {BatteryChargingSign::positive, BatteryChargingSign::negative},
         .labelOf = [](BatteryChargingSign s) {
             return s == BatteryChargingSign::positive ? texts().advancedModbus.batterySignPositive()
                                                       : texts().advancedModbus.batterySignNegative();
         },
         .onChanged = [this](BatteryChargingSign v) { edit([v](auto &c) { c.batterySign = v; }); }});
    column->addWidget(m_sign);
    m_register = intField(t.batteryRegister(), m_config.batteryRegister,
                          [this](qint64 v) { edit([v](auto &c) { c.batteryRegister = v; }); });
    // The type goes through withBatteryRegisterType and report, as in the meter section, and not
    // through a plain edit.
    m_type = dataTypeChoice(
        m_config.batteryRegisterType, [this](ModbusDataType v) { report(m_config.withBatteryRegisterType(v)); },
        t.registerType(), t.batteryRegister());
    column->addWidget(row(box, {m_register, m_type}));
    m_scale = intField(t.batteryScaleRegister(), m_config.batteryScaleRegister,
                       [this](qint64 v) { edit([v](auto &c) { c.batteryScaleRegister = v; }); });
    // Both drop-downs of this section have the same visible label; the register's name passed last
    // tells them apart in the accessible name.
    m_scaleType = scaleChoice(
        m_config.batteryScaleRegisterType,
        [this](ModbusScaleSource v) { edit([v](auto &c) { c.batteryScaleRegisterType = v; }); }, t.registerType(),
        t.batteryScaleRegister());
    column->addWidget(row(box, {m_scale, m_scaleType}));
    m_swap = swapSwitch(t.battery(), [this](bool v) { edit([v](auto &c) { c.batterySwapWords = v; }); });
    column->addWidget(m_swap);
    m_magnitude = magnitudeSwitch(t.battery(), [this](bool v) { edit([v](auto &c) { c.batteryMagnitudeSign = v; }); });
    column->addWidget(m_magnitude);
}

void BatterySection::sync()
{
    showValue(m_sign, m_config.batterySign);
    showValue(m_register, m_config.batteryRegister);
    showValue(m_type, m_config.batteryRegisterType);
    showValue(m_scale, m_config.batteryScaleRegister);
    showValue(m_scaleType, m_config.batteryScaleRegisterType);
    // Run after the values, so a change of type also brings the two switches' enabled states and
    // subtitles up to date.
    syncSwap(m_swap, m_config.batteryRegisterType, m_config.batterySwapWords);
    syncMagnitude(m_magnitude, m_config.batteryRegisterType, m_config.batteryMagnitudeSign,
                  m_context.magnitudeSignSupported);
}

// ------------------------------------------------------------------ ControlSection

ControlSection::ControlSection(AdvancedModbusConfig config, AdvancedConfigCallback onChanged, QWidget *parent)
    : EditorSection(texts().advancedModbus.control(), false, std::move(config), std::move(onChanged), {}, parent)
{
}

void ControlSection::build(QWidget *box)
{
    const auto &t = texts().advancedModbus;
    auto *column = columnOf(box);
    // A change of transport on the page overwrites this field: 45 typed here becomes 60 when RTU
    // is chosen.
    m_timeout = intField(t.powerTimeout(), m_config.powerTimeoutSeconds,
                         [this](qint64 v) { edit([v](auto &c) { c.powerTimeoutSeconds = v; }); });
    // `true` allows a minus sign, so the target can lie below zero watts.
    m_target = intField(
        t.controlTarget(), m_config.controlTargetWatts,
        [this](qint64 v) { edit([v](auto &c) { c.controlTargetWatts = v; }); }, true);
    column->addWidget(row(box, {m_timeout, m_target}));
    auto *help = new QLabel(t.controlTargetHelp(), box);
    help->setWordWrap(true);
    setTextRole(help, TextRole::BodySmall);
    setMuted(help);
    column->addWidget(help);

    auto *tile = new QWidget(box);
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(t.intervalTarget(), tile);
    title->setWordWrap(true);
    auto *toggle = new Switch(tile);
    toggle->setAccessibleName(t.intervalTarget());
    // Ties the label to the switch, which has no text of its own.
    title->setBuddy(toggle);
    tileLayout->addWidget(title, 1);
    tileLayout->addWidget(toggle);
    m_interval = toggle;
    // clicked comes from the user and not from setChecked, so the refresh in sync is not sent out
    // again as an edit.
    connect(toggle, &QAbstractButton::clicked, this,
            [this](bool on) { edit([on](auto &c) { c.intervalTargetEnabled = on; }); });
    column->addWidget(tile);

    m_blockStart = intField(t.blockStart(), m_config.blockStartHour,
                            [this](qint64 v) { edit([v](auto &c) { c.blockStartHour = v; }); });
    m_blockStop = intField(t.blockStop(), m_config.blockStopHour,
                           [this](qint64 v) { edit([v](auto &c) { c.blockStopHour = v; }); });
    // Both hours stand in one widget, so sync can show or hide the pair with a single call.
    m_blockRow = row(box, {m_blockStart, m_blockStop});
    column->addWidget(m_blockRow);
}

void ControlSection::sync()
{
    showValue(m_timeout, m_config.powerTimeoutSeconds);
    showValue(m_target, m_config.controlTargetWatts);
    if (m_interval && m_interval->isChecked() != m_config.intervalTargetEnabled) {
        // setChecked emits toggled; the blocker keeps this refresh from looking like a change to
        // whoever listens to the switch.
        const QSignalBlocker quiet(m_interval);
        m_interval->setChecked(m_config.intervalTargetEnabled);
    }
    // The hours are written even while their row is hidden, so they are current when the interval
    // target is switched on. Switching it off hides them but does not clear them.
    showValue(m_blockStart, m_config.blockStartHour);
    showValue(m_blockStop, m_config.blockStopHour);
    if (m_blockRow)
        m_blockRow->setVisible(m_config.intervalTargetEnabled);
}

} // namespace ondrel
