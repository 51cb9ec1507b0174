#pragma once
// The "System" card of the device page: the energy-flow picture fed by the device's
// live data (every node dimmed while the device is offline or not yet read).
//
//   auto *card = new SnowflakeCard(container, device, parent);
#include "ondrel_core/components/energy_snowflake.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/device_screen/snowflake_power.h"

#include <QFrame>
#include <optional>

namespace ondrel {

/// The picture's values from a power record (every value absent without one).
EnergySnowflakeValues snowflakeValuesFor(const std::optional<SnowflakePower> &power);

class SnowflakeCard : public QFrame {
    Q_OBJECT
public:
    SnowflakeCard(ProviderContainer &container, DevDevice device, QWidget *parent = nullptr);
    EnergySnowflake *snowflake() const { return m_flow; }

private:
    void refresh();

    Watch<AsyncValue<SnowflakePower>> m_power;
    EnergySnowflake *m_flow;
};

} // namespace ondrel
