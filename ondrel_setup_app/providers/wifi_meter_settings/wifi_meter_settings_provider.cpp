/*
 * Loads a meter's network settings and transformer ratio, judges what the form holds, and writes
 * the result back. The form's texts go through parseDecimalInput() into ctRatioOf(), whose result
 * both the validity check and the save use. Loading and saving both take the network first and the
 * ratio second.
 */
#include "ondrel_setup_app/providers/wifi_meter_settings/wifi_meter_settings_provider.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"

#include <QLocale>
#include <cmath>

namespace ondrel {

QCoro::Task<WifiMeterSettingsRecord> loadWifiMeterSettings(std::shared_ptr<DeviceRepository> repository,
                                                           DevDevice meter)
{
    WifiMeterSettingsRecord record;
    record.network = co_await repository->readWifiMeterSettings(meter);
    try {
        record.ctRatio = co_await repository->readCtRatio(meter);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Wi-Fi Meter CT ratio read failed: ") + describeFailure(e));
    }
    co_return record;
}

const FutureProviderFamily<WifiMeterSettingsRecord, DevDevice> wifiMeterSettingsProvider{
    QStringLiteral("wifiMeterSettingsProvider"), Lifetime::AutoDispose,
    [](Ref &ref, DevDevice meter) { return loadWifiMeterSettings(ref.read(deviceRepositoryProvider), std::move(meter)); }};

std::optional<double> parseDecimalInput(const QString &text)
{
    QString t = text.trimmed();
    // "1,5" reads as 1.5, while "1.000,5" becomes "1.000.5" and is refused.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> ctRatioOf(const CtRatioInput &input)
{
    // A preset wins over whatever the two fields still contain.
    if (input.preset)
        return ctClampRatio(*input.preset);
    const std::optional<double> primary = parseDecimalInput(input.primary);
    const std::optional<double> secondary = parseDecimalInput(input.secondary);
    if (primary && secondary && *primary > 0 && *secondary > 0) {
        // Amperes and milliamperes go in unconverted: 200 and 50 give 200 / 50 / 2 = 2. Extreme
        // inputs can overflow the division, hence the finite check.
        const double ratio = *primary / *secondary / 2;
        return std::isfinite(ratio) ? std::optional<double>(ratio) : std::nullopt;
    }
    // Tests the raw text: one filled field, or one with only spaces, no longer falls back to the
    // loaded ratio.
    if (input.primary.isEmpty() && input.secondary.isEmpty())
        return input.loaded;
    return std::nullopt;
}

bool ctRatioValid(const CtRatioInput &input)
{
    if (input.preset)
        return true;
    const std::optional<double> ratio = ctRatioOf(input);
    // Both ends count: 900 and 50 give 9 and pass, 1000 and 50 give 10 and fail. A loaded ratio
    // must pass too.
    return ratio && *ratio >= 1 && *ratio <= 9;
}

bool meterNetworkValid(bool dhcp, const QStringList &addresses)
{
    if (dhcp)
        return true;
    for (const QString &address : addresses) {
        // split() keeps empty parts, so "192.168..1" has four parts and fails on the empty one,
        // while "192.168.1" fails on the count.
        const QStringList parts = address.split(QLatin1Char('.'));
        if (parts.size() != 4 || std::any_of(parts.begin(), parts.end(), [](const QString &p) { return p.isEmpty(); }))
            return false;
    }
    return true;
}

bool meterSaveEnabled(bool saving, bool dhcp, const QStringList &addresses, const CtRatioInput &clamp)
{
    return !saving && meterNetworkValid(dhcp, addresses) && ctRatioValid(clamp);
}

WifiMeterSettings editedMeterNetwork(const WifiMeterSettings &loaded, bool dhcp, const QStringList &addresses)
{
    // value() yields an empty text for an entry the list lacks, where at() would be out of range.
    return loaded.copyWith(dhcp, addresses.value(0), addresses.value(1), addresses.value(2), addresses.value(3));
}

QCoro::Task<> saveWifiMeterSettings(std::shared_ptr<DeviceRepository> repository, DevDevice meter,
                                    WifiMeterSettingsRecord loaded, WifiMeterSettings network,
                                    std::optional<double> ratio)
{
    co_await repository->writeWifiMeterNetwork(meter, network);
    // An absent loaded ratio counts as different. An untouched one comes back from ctRatioOf()
    // unchanged, so the exact comparison holds.
    if (ratio && (!loaded.ctRatio || *loaded.ctRatio != *ratio))
        co_await repository->writeCtRatio(meter, *ratio);
}

} // namespace ondrel
