/*
 * Turns the run's periphery choice into the control code, address and ordered key/value list that
 * are sent to the device. peripheralParams asks rawPeripheralParams, which branches on the kind of
 * choice: a catalogue product goes through paramsFor, a hand-entered register map through
 * paramsForAdvanced. Both fill a RawResult, whose parameters are then laid over the defaults of
 * the two measurement slots. No state is kept between calls, but the order of the steps matters,
 * because a key that is set later replaces the earlier value without moving it.
 */
#include "ondrel_setup_app/providers/new_provision/peripheral_params.h"

#include "ondrel_core/firmware/modbus.h"
#include "ondrel_core/utils/app_logger.h"

namespace ondrel {

namespace {

// These codes are the fallback for a Modbus product that names no control code of its own, and the
// codes of the advanced set-up.
constexpr qint64 kModbusTcpCtrl = 15;
constexpr qint64 kModbusRtuCtrl = 16;

/// An ordered parameter list in which setting a key that is there already replaces
/// its value in place.
class ParamList {
public:
    // The linear search keeps each key unique and at the position where it was first set. Callers
    // rely on this to write a default first and override it later.
    void set(const QString &key, const QString &value)
    {
        for (auto &pair : m_items) {
            if (pair.first == key) {
                pair.second = value;
                return;
            }
        }
        m_items.append({key, value});
    }
    void set(const QString &key, qint64 value) { set(key, QString::number(value)); }
    // Going through set means that a key present in both lists takes the value from `other` but
    // stays where it already stood here.
    void append(const ParamList &other)
    {
        for (const auto &[key, value] : other.m_items)
            set(key, value);
    }
    bool isEmpty() const { return m_items.isEmpty(); }
    const PeripheralParamList &items() const { return m_items; }

private:
    PeripheralParamList m_items;
};

// The outcome for one periphery before the slot defaults are added. An empty `iip` means that no
// address applies.
struct RawResult {
    qint64 ctrl = 0;
    ParamList params;
    QString iip;
};

// Only this exact text swaps the words; an empty or unknown word order counts as not swapped.
bool swappedWords(const QString &wordOrder)
{
    return wordOrder == QLatin1String("little_endian");
}

// The numbers match the Modbus function codes for reading holding registers (3) and input
// registers (4). Any type other than "holding" is therefore read as an input register.
int regrange(const ModbusRegister &reg)
{
    return reg.type == QLatin1String("holding") ? 3 : 4;
}

/// Register fields of one data point with the key prefix (empty for the grid meter).
ParamList registerFields(const ModbusConfig &config, const ModbusDataPoint &point, const QString &prefix,
                         bool magnitudeSign)
{
    // The label is only for the log, where the grid meter's empty prefix would leave the warning
    // without a name.
    const QString label = prefix.isEmpty() ? QStringLiteral("master") : prefix;
    // The scale is a JSON value that need not be text, so is_string has to be checked before get,
    // which throws on another type. Unless the scale is the text "register" and a scale register
    // is given, the address stays 0.
    const bool scaleByRegister = point.scale.is_string() && point.scale.get<std::string>() == "register"
        && point.scaleRegister.has_value();
    const int scaleAddress = scaleByRegister ? point.scaleRegister->address : 0;
    ParamList out;
    // The presence of an L1 register decides between the two forms: with it the point is read per
    // phase, even if a single register is given as well.
    if (!point.registerL1) {
        if (!point.reg) {
            AppLogger::warn(QStringLiteral("%1: data point has neither register nor register_l1 — skipped").arg(label));
            return out;
        }
        out.set(prefix + QStringLiteral("regrange"), regrange(*point.reg));
        out.set(prefix + QStringLiteral("mradr"), point.reg->address);
        out.set(prefix + QStringLiteral("mrtype"), catalogueRegisterTypeCode(*point.reg, config.wordOrder, magnitudeSign));
        out.set(prefix + QStringLiteral("sradr"), scaleAddress);
        out.set(prefix + QStringLiteral("srtype"), scaleByRegister ? 1 : 0);
        return out;
    }
    // The three phases go together or not at all. The empty list returned here tells the callers
    // to leave the whole data point out.
    if (!point.registerL2 || !point.registerL3) {
        AppLogger::warn(QStringLiteral("%1: per-phase data point missing L2/L3 — skipped").arg(label));
        return out;
    }
    // Register range and data type are sent once for all three phases and come from L1; L2 and L3
    // contribute only their addresses.
    out.set(prefix + QStringLiteral("regrange"), regrange(*point.registerL1));
    out.set(prefix + QStringLiteral("mradrl1"), point.registerL1->address);
    out.set(prefix + QStringLiteral("mradrl2"), point.registerL2->address);
    out.set(prefix + QStringLiteral("mradrl3"), point.registerL3->address);
    out.set(prefix + QStringLiteral("mrtypel"),
            catalogueRegisterTypeCode(*point.registerL1, config.wordOrder, magnitudeSign));
    // The data point has a single scale register, so its address is repeated for each phase.
    // Without one these keys are left out, whereas the single-register form above sends them as 0.
    if (scaleByRegister) {
        out.set(prefix + QStringLiteral("sradrl1"), scaleAddress);
        out.set(prefix + QStringLiteral("sradrl2"), scaleAddress);
        out.set(prefix + QStringLiteral("sradrl3"), scaleAddress);
        out.set(prefix + QStringLiteral("srtypel"), 1);
    }
    return out;
}

/// A measurement slot ("m1" solar, "m2" battery) read from a Modbus data point.
ParamList slotParams(const QString &prefix, const ModbusDataPoint &point, const QString &address,
                     const ModbusConfig &config, bool magnitudeSign)
{
    // The register fields are worked out first, because a point without usable registers must
    // yield an empty list. Otherwise the slot would be announced with devtype 2 and nothing to
    // read.
    const ParamList fields = registerFields(config, point, prefix, magnitudeSign);
    ParamList out;
    if (fields.isEmpty())
        return out;
    out.set(prefix + QStringLiteral("devtype"), 2);
    out.set(prefix + QStringLiteral("iip"), address);
    // A unit id on the data point wins over the product's: with 1 in the configuration and 3 on
    // the point, "m1amid" is sent as 3.
    out.set(prefix + QStringLiteral("amid"), point.unitId.value_or(config.unitId));
    out.set(prefix + QStringLiteral("amp"), config.port);
    out.append(fields);
    return out;
}

ParamList measurementParams(const Registers &registers, const QString &address, const ModbusConfig &config,
                            bool magnitudeSign)
{
    ParamList out;
    if (registers.liveSolar) {
        if (const ModbusDataPoint *solar = registers.liveSolar->asModbus())
            out.append(slotParams(QStringLiteral("m1"), *solar, address, config, magnitudeSign));
    }
    if (registers.liveBattery) {
        if (const ModbusDataPoint *battery = registers.liveBattery->asModbus()) {
            const ParamList slot = slotParams(QStringLiteral("m2"), *battery, address, config, magnitudeSign);
            // The sign belongs to a slot that is really read, so it is added only when the slot
            // has fields. Its coding is the reverse of "mrsign" in masterModbusParams: here 1
            // stands for an inverted sign, there 0 does.
            if (!slot.isEmpty()) {
                out.append(slot);
                out.set(QStringLiteral("m2mrsign"), battery->invertsSign() ? 1 : 0);
            }
        }
    }
    return out;
}

ParamList masterModbusParams(const ModbusDataPoint &point, const ModbusConfig &config, bool magnitudeSign)
{
    // The empty prefix gives the grid meter the bare key names, such as "mradr", so they cannot
    // collide with those of the "m1" and "m2" slots.
    ParamList out = registerFields(config, point, QString(), magnitudeSign);
    if (out.isEmpty())
        return out;
    out.set(QStringLiteral("mrsign"), point.invertsSign() ? 0 : 1);
    return out;
}

// Port and unit id are set first as defaults. With a control code of its own the product sends
// only these and its solar and battery slots; otherwise the grid meter's registers follow under
// the general Modbus TCP code.
RawResult modbusProductParams(const ModbusProduct &product, const QString &address, bool magnitudeSign)
{
    const ModbusConfig &config = product.modbusConfig;
    RawResult r;
    r.params.set(QStringLiteral("amp"), config.port);
    r.params.set(QStringLiteral("amid"), config.unitId);
    r.params.append(measurementParams(product.registers, address, config, magnitudeSign));
    if (product.ondrelCtrl) {
        // The code names the product to the device; no grid-meter registers needed.
        r.ctrl = *product.ondrelCtrl;
    } else {
        if (const ModbusDataPoint *grid = product.registers.livePower.asModbus()) {
            // This replaces the default in place: with 1 in the configuration and 2 on the grid
            // point, "amid" goes out as 2, still right after "amp". The slots were filled before
            // and keep their own unit ids.
            if (grid->unitId)
                r.params.set(QStringLiteral("amid"), *grid->unitId);
            r.params.append(masterModbusParams(*grid, config, magnitudeSign));
        }
        r.ctrl = kModbusTcpCtrl;
    }
    r.iip = address;
    return r;
}

// Only the serial line settings and the unit id are sent for a catalogue RTU product; no registers
// are, and `iip` stays empty because a serial bus has no network address.
RawResult modbusRtuProductParams(const ModbusRtuProduct &product)
{
    const ModbusRtuConfig &rtu = product.modbusRtuConfig;
    RawResult r;
    r.ctrl = product.ondrelCtrl.value_or(kModbusRtuCtrl);
    r.params.set(QStringLiteral("amid"), rtu.unitId);
    r.params.set(QStringLiteral("baud"), rtu.baud);
    r.params.set(QStringLiteral("parity"), deviceCode(modbusParityFromCatalogue(rtu.parity)));
    r.params.set(QStringLiteral("stopbit"), rtu.stopbits == 2 ? 8 : 0);
    return r;
}

// Modbus TCP and RTU products always give a result, since they have a fallback code. Any other
// product needs a control code from the catalogue and gives none without it.
std::optional<RawResult> paramsFor(const Product &product, const QString &address, bool magnitudeSign)
{
    if (const ModbusProduct *tcp = product.asModbusTcp())
        return modbusProductParams(*tcp, address, magnitudeSign);
    if (const ModbusRtuProduct *rtu = product.asModbusRtu())
        return modbusRtuProductParams(*rtu);
    const std::optional<int> ctrl = product.ondrelCtrl();
    if (!ctrl)
        return std::nullopt;
    RawResult r;
    r.ctrl = *ctrl;
    if (product.asHttp())
        r.iip = address; // the slaves send to the device themselves: no address
    return r;
}

// The register map is collected in `body` and appended after the transport settings, so those come
// first in the list. The two sets share no key, so nothing is overridden.
RawResult paramsForAdvanced(const AdvancedModbusConfig &c)
{
    ParamList body;
    body.set(QStringLiteral("regrange"), deviceCode(c.registerRange));
    body.set(QStringLiteral("mrsign"), deviceCode(c.meterSign));
    if (c.meterMode == MeterRegisterMode::summed) {
        body.set(QStringLiteral("mradr"), c.meterRegister);
        body.set(QStringLiteral("mrtype"), dataTypeCode(c.meterRegisterType, c.meterMagnitudeSign, c.meterSwapWords));
        // For the optional registers 0 means "not set" and leaves the key out, while the meter and
        // scale registers of the summed form are sent even when they are 0.
        if (c.separateFeedInRegister != 0)
            body.set(QStringLiteral("mradr_fi"), c.separateFeedInRegister);
        body.set(QStringLiteral("sradr"), c.scaleRegister);
        body.set(QStringLiteral("srtype"), deviceCode(c.scaleRegisterType));
    } else {
        const qint64 phases[] = {c.l1Register, c.l2Register, c.l3Register};
        const qint64 scales[] = {c.l1ScaleRegister, c.l2ScaleRegister, c.l3ScaleRegister};
        bool anyPhase = false;
        bool anyScale = false;
        // The phase number comes from the index, so a gap does not shift the others: registers
        // 100, 0 and 104 give "mradrl1" = 100 and "mradrl3" = 104, with no "mradrl2".
        for (int i = 0; i < 3; ++i) {
            if (phases[i] != 0) {
                body.set(QStringLiteral("mradrl%1").arg(i + 1), phases[i]);
                anyPhase = true;
            }
        }
        if (anyPhase)
            body.set(QStringLiteral("mrtypel"),
                     dataTypeCode(c.phaseRegisterType, c.phaseMagnitudeSign, c.phaseSwapWords));
        // Scale registers are handled independently of the phase registers, and their shared type
        // is sent only if at least one of them is set.
        for (int i = 0; i < 3; ++i) {
            if (scales[i] != 0) {
                body.set(QStringLiteral("sradrl%1").arg(i + 1), scales[i]);
                anyScale = true;
            }
        }
        if (anyScale)
            body.set(QStringLiteral("srtypel"), deviceCode(c.phaseScaleRegisterType));
    }
    if (c.batteryRegister != 0) {
        body.set(QStringLiteral("mradrbat"), c.batteryRegister);
        body.set(QStringLiteral("mrtypebat"),
                 dataTypeCode(c.batteryRegisterType, c.batteryMagnitudeSign, c.batterySwapWords));
        body.set(QStringLiteral("mrsignbat"), deviceCode(c.batterySign));
        // The battery's scale register counts only inside this block: without a battery register
        // it is not sent, even if it has a value.
        if (c.batteryScaleRegister != 0) {
            body.set(QStringLiteral("sradrbat"), c.batteryScaleRegister);
            body.set(QStringLiteral("srtypebat"), deviceCode(c.batteryScaleRegisterType));
        }
    }
    body.set(QStringLiteral("tout"), c.powerTimeoutSeconds);
    body.set(QStringLiteral("ptarget"), c.controlTargetWatts);
    body.set(QStringLiteral("ptarget2_mode"), c.intervalTargetEnabled ? 1 : 0);
    body.set(QStringLiteral("blockon"), c.blockStartHour);
    body.set(QStringLiteral("blockof"), c.blockStopHour);

    RawResult r;
    // Only TCP carries an address and a port; for RTU `iip` stays empty, even if an address was
    // typed before the transport was changed.
    if (c.transport == ModbusTransport::tcp) {
        r.ctrl = kModbusTcpCtrl;
        r.params.set(QStringLiteral("amp"), c.tcpPort);
        r.params.set(QStringLiteral("amid"), c.unitId);
        r.iip = c.ip;
    } else {
        r.ctrl = kModbusRtuCtrl;
        r.params.set(QStringLiteral("amid"), c.unitId);
        r.params.set(QStringLiteral("baud"), bitsPerSecond(c.baudRate));
        r.params.set(QStringLiteral("parity"), deviceCode(c.parity));
        r.params.set(QStringLiteral("stopbit"), deviceCode(c.stopBits));
    }
    r.params.append(body);
    return r;
}

std::optional<RawResult> rawPeripheralParams(const std::optional<PeripheryConfig> &config, bool magnitudeSign)
{
    if (!config)
        return std::nullopt;
    if (const AutoPeripheryConfig *found = config->asAuto()) {
        // A device found on the network without a matching catalogue product offers nothing to
        // derive parameters from.
        if (!found->device.product)
            return std::nullopt;
        return paramsFor(*found->device.product, found->device.ip, magnitudeSign);
    }
    if (const ManualPeripheryConfig *manual = config->asManual()) {
        if (!manual->product)
            return std::nullopt;
        const Product &product = *manual->product;
        // These kinds must be handled before the check for an empty address below, which would
        // otherwise reject them although they need none.
        if (product.asHttpSlave() || product.asModbusSlave() || product.asModbusRtu())
            return paramsFor(product, QString(), magnitudeSign); // the typed address is not used
        if (manual->probe.ip.isEmpty())
            return std::nullopt;
        return paramsFor(product, manual->probe.ip, magnitudeSign);
    }
    if (const AdvancedPeripheryConfig *advanced = config->asAdvanced()) {
        const AdvancedModbusConfig &c = advanced->config;
        // RTU works without an address, whereas TCP gives no result until one has been entered.
        if (c.transport == ModbusTransport::rtu || !c.ip.isEmpty())
            return paramsForAdvanced(c);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// The first match is enough, since lists built by peripheralParams hold each key once.
QString PeripheralParams::value(const QString &key) const
{
    for (const auto &[k, v] : params)
        if (k == key)
            return v;
    return {};
}

QStringList PeripheralParams::keys() const
{
    QStringList out;
    for (const auto &pair : params)
        out << pair.first;
    return out;
}

// Example: "int32_nc" with word order "little_endian" gives 7 when the magnitude-sign forms are
// allowed. When they are not, it matches none of the branches and ends at 0.
int catalogueRegisterTypeCode(const ModbusRegister &reg, const QString &wordOrder, bool magnitudeSignRegisters)
{
    const bool swapped = swappedWords(wordOrder);
    const QString &type = reg.dataType;
    if (type == QLatin1String("float32"))
        return swapped ? 2 : 1;
    if (type == QLatin1String("int32") || type == QLatin1String("uint32"))
        return swapped ? 4 : 3;
    // A 16-bit value fills a single register, so there are no words to swap and the flag is fixed
    // to false.
    if (magnitudeSignRegisters && type == QLatin1String("int16_nc"))
        return dataTypeCode(ModbusDataType::int16, true, false);
    if (magnitudeSignRegisters && type == QLatin1String("int32_nc"))
        return dataTypeCode(ModbusDataType::int32, true, swapped);
    return 0; // int16, uint16, and whatever else the catalogue names
}

std::optional<PeripheralParams> peripheralParams(const std::optional<PeripheryConfig> &config,
                                                 bool magnitudeSignRegisters)
{
    const std::optional<RawResult> raw = rawPeripheralParams(config, magnitudeSignRegisters);
    if (!raw)
        return std::nullopt;
    ParamList params;
    // Both slots are declared unused first and then overridden by what was derived. For a product
    // with only a solar reading, "m1devtype" becomes 2 in first place and "m2devtype" stays 0.
    // Appending in the other order would reset every slot to 0.
    params.set(QStringLiteral("m1devtype"), 0);
    params.set(QStringLiteral("m2devtype"), 0);
    params.append(raw->params);
    return PeripheralParams{raw->ctrl, params.items(), raw->iip};
}

} // namespace ondrel
