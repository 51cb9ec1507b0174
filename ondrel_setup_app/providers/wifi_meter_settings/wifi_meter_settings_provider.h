#pragma once
// The settings of an Ondrel WiFi Meter that the app edits: its network addressing and
// the ratio of its current transformer, with the rules of the settings form and the
// save flow.
//
//   Watch<AsyncValue<WifiMeterSettingsRecord>> w = container.watch(wifiMeterSettingsProvider(meter), ...);
//   std::optional<double> r = ctRatioOf({preset, primary, secondary, loaded.ctRatio});
//   co_await saveWifiMeterSettings(repository, meter, loaded, edited, r);
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/device_enums.h"
#include "ondrel_core/models/device/wifi_meter_settings.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_device_api/repository/ct_ratio.h"
#include "ondrel_device_api/repository/device_repository.h"

#include <QCoroTask>
#include <QStringList>
#include <memory>
#include <optional>

namespace ondrel {

/// What the meter reported: its network settings and its transformer ratio (none when
/// the meter did not name one or the ratio could not be read).
struct WifiMeterSettingsRecord {
    std::optional<double> ctRatio;
    WifiMeterSettings network;
    friend bool operator==(const WifiMeterSettingsRecord &, const WifiMeterSettingsRecord &) = default;
};

/// The network settings, then the ratio, one after the other. A failure of the first
/// fails the load; any failure of the second leaves the ratio absent.
QCoro::Task<WifiMeterSettingsRecord> loadWifiMeterSettings(std::shared_ptr<DeviceRepository> repository,
                                                           DevDevice meter);

/// Per meter, released when its last watcher leaves; opening the page reads again.
extern const FutureProviderFamily<WifiMeterSettingsRecord, DevDevice> wifiMeterSettingsProvider;

/// A decimal number typed by the user; a comma counts as the decimal point. None for
/// empty or unreadable text.
std::optional<double> parseDecimalInput(const QString &text);

/// The clamp part of the form.
struct CtRatioInput {
    std::optional<CtClampPreset> preset; ///< none: "Other"
    QString primary;                     ///< amperes
    QString secondary;                   ///< milliamperes
    std::optional<double> loaded;        ///< the meter's own ratio
};

/// The preset's ratio; else primary / secondary / 2 when both read as numbers above 0;
/// else the meter's ratio while both fields are empty; else none.
std::optional<double> ctRatioOf(const CtRatioInput &input);
/// True with a preset; else when a ratio exists and lies in 1..9.
bool ctRatioValid(const CtRatioInput &input);
/// DHCP is always valid; a static address needs four texts of four non-empty parts.
bool meterNetworkValid(bool dhcp, const QStringList &addresses);
/// Save is possible when not saving, the network is valid and the ratio is valid.
bool meterSaveEnabled(bool saving, bool dhcp, const QStringList &addresses, const CtRatioInput &clamp);

/// The loaded network settings with the form's values (the four addresses as the
/// address field normalises them: address, netmask, gateway, DNS server), mac, serial
/// and version kept.
WifiMeterSettings editedMeterNetwork(const WifiMeterSettings &loaded, bool dhcp, const QStringList &addresses);

/// Writes the network settings (always), then the ratio when there is one and it
/// differs from the loaded one. Failures pass through (the ratio is not written when
/// the network write failed).
QCoro::Task<> saveWifiMeterSettings(std::shared_ptr<DeviceRepository> repository, DevDevice meter,
                                    WifiMeterSettingsRecord loaded, WifiMeterSettings network,
                                    std::optional<double> ratio);

} // namespace ondrel
