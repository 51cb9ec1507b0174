#pragma once
// What the device must know about the periphery that measures the surplus power: its
// control code ("ctrl"), its address ("iip") and the Modbus register map and transport
// settings, derived from the run's periphery choice.
//
//   std::optional<PeripheralParams> p = peripheralParams(state.peripheryConfig(), magnitudeSign);
//   if (p) { params << {"ctrl", QString::number(p->ctrl)} << {"iip", p->iip}; params += p->params; }
//
// The params always begin with "m1devtype" and "m2devtype" (0: slot unused, 2: read
// over Modbus). Pure: never fails; a catalogue data point without usable registers is
// left out with a warning in the log.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace ondrel {

/// Ordered key/value pairs; every value is a decimal text (or an address).
using PeripheralParamList = QList<QPair<QString, QString>>;

struct PeripheralParams {
    qint64 ctrl = 0;
    PeripheralParamList params{};
    QString iip{}; ///< empty for Modbus RTU and slave peripheries

    /// The value of a key, or a null text when it is not sent.
    QString value(const QString &key) const;
    QStringList keys() const;
    bool operator==(const PeripheralParams &) const = default;
};

/// The control code, address and parameters for a periphery choice; none when nothing
/// about the periphery is sent (no choice, no product yet, no address typed, a product
/// without the control code it needs). `magnitudeSignRegisters`: the device reads the
/// sign-and-magnitude register forms, so the catalogue's "int16_nc" and "int32_nc" are
/// sent as their own type codes (5, and 6 or 7 with swapped words); without it they go
/// as 0 like "int16", the only code older firmware knows for them.
std::optional<PeripheralParams> peripheralParams(const std::optional<PeripheryConfig> &config,
                                                 bool magnitudeSignRegisters = false);

/// The device's type code of a catalogue register: "int16"/"uint16" 0, "float32" 1
/// (2 with swapped words), "int32"/"uint32" 3 (4 swapped); "int16_nc" 5 and "int32_nc"
/// 6 (7 swapped) with `magnitudeSignRegisters`, else 0; any other type 0. The words are
/// swapped when `wordOrder` is "little_endian".
int catalogueRegisterTypeCode(const ModbusRegister &reg, const QString &wordOrder, bool magnitudeSignRegisters);

} // namespace ondrel
