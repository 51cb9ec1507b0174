/*
 * Draws a device's power record as an energy-flow picture. The card watches the power provider,
 * and each change is converted to picture values and passed on whole, so nothing from an earlier
 * record remains.
 */
#include "ondrel_setup_app/screens/device/snowflake_card.h"

#include "ondrel_core/theme/app_theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ondrel {

EnergySnowflakeValues snowflakeValuesFor(const std::optional<SnowflakePower> &power)
{
    if (!power)
        return {};
    EnergySnowflakeValues v;
    v.grid = power->surplus;
    if (power->m1sum)
        v.pv = -*power->m1sum;
    // The sign is turned for the picture: a sum of -3000 becomes a pv value of 3000. An absent sum
    // leaves pv absent.
    v.battery = power->m2sum;
    v.heater = power->heater;
    v.house = power->house;
    v.ev = power->m3sum;
    v.heatPump = power->m4sum;
    return v;
}

SnowflakeCard::SnowflakeCard(ProviderContainer &container, DevDevice device, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("SnowflakeCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    // The card's title is the same word in every language.
    auto *title = new QLabel(QStringLiteral("System"), this);
    setEmphasised(title);
    column->addWidget(title);
    column->addSpacing(8);
    m_flow = new EnergySnowflake(this);
    column->addWidget(m_flow);
    m_power = container.watch(snowflakePowerProvider(device), [this] { refresh(); });
    refresh();
}

void SnowflakeCard::refresh()
{
    std::optional<SnowflakePower> power;
    // A throwing read ends like an error or a missing value: power stays empty and the picture is
    // set to absent values.
    try {
        const AsyncValue<SnowflakePower> v = m_power.value();
        if (v.hasValue() && !v.hasError())
            power = v.value();
    } catch (...) {
    }
    m_flow->setValues(snowflakeValuesFor(power));
}

} // namespace ondrel
