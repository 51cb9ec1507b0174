#pragma once
// The state of one provisioning run: the device, the pages visited and every choice
// made so far. The run's notifier replaces it with a changed copy on every action.
//
//   NewProvisionState s = NewProvisionState::startRun(device, DeviceType::brenvo,
//                                                     "networkScan", runId);
//   s = s.withLanguageConfig(LanguageConfig{DeviceLanguage::deutsch});
//   s = s.withPeripheryConfig(std::nullopt);          // nullable fields go back to none
//   if (s.canAdvance()) s = s.withPageStack(s.pageStack() + QList{*nextProvisionStep(s)});
//   Json j = s.toJson();                              // fixed key order, no Wi-Fi password
//
// Every type here is a value: equality and hash over all fields, a text form naming
// the fields in declaration order, an ordered JSON form (never read back). The Wi-Fi
// password is in no JSON and no text form. Whole numbers are 64-bit.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/device_enums.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_setup_app/providers/new_provision/advanced_modbus_config.h"
#include "ondrel_setup_app/providers/new_provision/provision_steps.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace ondrel {

/// Display language of the device.
struct LanguageConfig {
    std::optional<DeviceLanguage> selectedLanguage{};

    Json toJson() const; ///< {"selectedLanguage"}
    QString toString() const;
    bool operator==(const LanguageConfig &) const = default;
};

/// Operating mode and its options. A default value (auxRelayEnabled false, all else
/// absent) is what a setter starts from when the run has none yet.
struct ModeConfig {
    std::optional<MainMode> selectedMode{};
    bool auxRelayEnabled = false;          ///< mode 1: AUX output drives a relay
    std::optional<qint64> auxRelayMinPower{}; ///< mode 1, W
    std::optional<qint64> controlTolerance{}; ///< mode 3, W
    std::optional<qint64> m3RelayMode{};    ///< mode 3: 0 = load of given wattage, 1 = measured by a meter
    std::optional<qint64> m3RelayLoad{};    ///< mode 3, relay mode 0: W
    std::optional<qint64> m3RelayMeterId{}; ///< mode 3, relay mode 1: meter serial (7 or 10 digits)
    std::optional<qint64> schaltLev{};      ///< mode 4: threshold, W
    std::optional<qint64> schaltMde{};      ///< mode 4: 1 = keeps regulating while the relay is on
    std::optional<qint64> schaltT1{};       ///< mode 4, minutes: threshold exceeded for
    std::optional<qint64> schaltT2{};       ///< mode 4, minutes: minimum on-time
    std::optional<qint64> schaltT3{};       ///< mode 4, minutes: minimum off-time

    template <typename F>
    ModeConfig copyWith(F &&change) const
    {
        ModeConfig out = *this;
        change(out);
        return out;
    }

    Json toJson() const;
    QString toString() const;
    bool operator==(const ModeConfig &) const = default;
};

/// Compatibility mode of a Tyrmel 2.
struct CompatibilityModeConfig {
    CompatibilityMode selectedMode = CompatibilityMode::tyrmel2Default;

    Json toJson() const; ///< {"selectedMode"}
    QString toString() const;
    bool operator==(const CompatibilityModeConfig &) const = default;
};

/// The address page's connection test of a catalogue product.
struct IpProbe {
    QString ip{};
    bool verified = false; ///< the last test read a live power value
    bool forced = false;   ///< the user goes on although the test failed
    std::optional<double> readValue{}; ///< W, from the last good test
    std::optional<QString> error{};    ///< failure text of the last failed test

    template <typename F>
    IpProbe copyWith(F &&change) const
    {
        IpProbe out = *this;
        change(out);
        return out;
    }

    Json toJson() const; ///< {"ip", "verified", "forced", "readValue", "error"}
    QString toString() const;
    bool operator==(const IpProbe &) const = default;
};

/// A periphery found by the periphery scan.
struct AutoPeripheryConfig {
    NetworkDevice device{};
    bool operator==(const AutoPeripheryConfig &) const = default;
};

/// A catalogue vendor, its product once chosen, and the address test.
struct ManualPeripheryConfig {
    Vendor vendor{};
    std::optional<Product> product{};
    IpProbe probe{};
    bool operator==(const ManualPeripheryConfig &) const = default;
};

/// A hand-entered Modbus description.
struct AdvancedPeripheryConfig {
    AdvancedModbusConfig config{};
    bool operator==(const AdvancedPeripheryConfig &) const = default;
};

/// How the surplus power is measured; one of three variants.
class PeripheryConfig {
public:
    using Variant = std::variant<AutoPeripheryConfig, ManualPeripheryConfig, AdvancedPeripheryConfig>;

    PeripheryConfig(AutoPeripheryConfig v) : m_v(std::move(v)) {}
    PeripheryConfig(ManualPeripheryConfig v) : m_v(std::move(v)) {}
    PeripheryConfig(AdvancedPeripheryConfig v) : m_v(std::move(v)) {}

    /// A manual choice of `vendor` without product and with a fresh probe.
    static PeripheryConfig manualVendor(Vendor vendor);

    bool isAuto() const { return std::holds_alternative<AutoPeripheryConfig>(m_v); }
    bool isManual() const { return std::holds_alternative<ManualPeripheryConfig>(m_v); }
    bool isAdvanced() const { return std::holds_alternative<AdvancedPeripheryConfig>(m_v); }
    const AutoPeripheryConfig *asAuto() const { return std::get_if<AutoPeripheryConfig>(&m_v); }
    const ManualPeripheryConfig *asManual() const { return std::get_if<ManualPeripheryConfig>(&m_v); }
    const AdvancedPeripheryConfig *asAdvanced() const { return std::get_if<AdvancedPeripheryConfig>(&m_v); }
    const Variant &variant() const { return m_v; }

    /// "auto", "manual" or "advanced".
    QString runtimeType() const;

    /// The variant's keys, then "runtimeType".
    Json toJson() const;
    QString toString() const;
    bool operator==(const PeripheryConfig &) const = default;

private:
    Variant m_v;
};

/// The network connection to configure. The password lives only in memory: it is in
/// neither the JSON nor the text form.
struct NetworkConfig {
    std::optional<NetworkMode> mode{};
    QString wifiSsid{};
    QString wifiPassword{};

    Json toJson() const; ///< {"mode", "wifiSsid"}
    QString toString() const; ///< without the password
    bool operator==(const NetworkConfig &) const = default;
};

/// Cloud connection on or off.
struct CloudConfig {
    bool enabled = true;

    Json toJson() const; ///< {"enabled"}
    QString toString() const;
    bool operator==(const CloudConfig &) const = default;
};

/// Whether a meter serial number is acceptable: present, with 7 or 10 decimal digits
/// (its decimal text has 7 or 10 characters).
bool isValidMeterSerial(std::optional<qint64> value);

class NewProvisionState {
public:
    /// The initial value: nothing chosen, empty page stack, entry path "unknown".
    NewProvisionState() = default;

    /// A fresh run: the type's first page, the device and type given, default
    /// compatibility mode, cloud on. A type without page sequence (the DC Tyrmel) gets
    /// an empty page stack; such a run cannot go anywhere.
    static NewProvisionState startRun(DevDevice device, DeviceType type, QString entryPath, QString provisionId);

    bool uploadCompleted() const { return m_uploadCompleted; }
    /// The visited pages, oldest first; the last is the page shown.
    const QList<ProvisionStep> &pageStack() const { return m_pageStack; }
    const std::optional<DevDevice> &device() const { return m_device; }
    std::optional<DeviceType> deviceType() const { return m_deviceType; }
    const std::optional<LanguageConfig> &languageConfig() const { return m_languageConfig; }
    const std::optional<ModeConfig> &modeConfig() const { return m_modeConfig; }
    const CompatibilityModeConfig &compatibilityModeConfig() const { return m_compatibilityModeConfig; }
    const std::optional<PeripheryConfig> &peripheryConfig() const { return m_peripheryConfig; }
    /// The vendor last chosen on the manufacturer page (kept when the user then
    /// switches to the hand-entered description).
    const std::optional<Vendor> &peripheryVendor() const { return m_peripheryVendor; }
    const std::optional<NetworkConfig> &networkConfig() const { return m_networkConfig; }
    const CloudConfig &cloudConfig() const { return m_cloudConfig; }
    bool networkHandoverComplete() const { return m_networkHandoverComplete; }
    const QString &entryPath() const { return m_entryPath; }
    const std::optional<QString> &provisionId() const { return m_provisionId; }
    std::optional<bool> docStepAvailable() const { return m_docStepAvailable; }
    std::optional<bool> docsProductSplit() const { return m_docsProductSplit; }
    bool externalDocsAcknowledged() const { return m_externalDocsAcknowledged; }

    // Copy-with, one field at a time (the device type cannot be changed); nullopt
    // sets a nullable field back to none.
    NewProvisionState withUploadCompleted(bool v) const;
    NewProvisionState withPageStack(QList<ProvisionStep> v) const;
    NewProvisionState withDevice(std::optional<DevDevice> v) const;
    NewProvisionState withLanguageConfig(std::optional<LanguageConfig> v) const;
    NewProvisionState withModeConfig(std::optional<ModeConfig> v) const;
    NewProvisionState withCompatibilityModeConfig(CompatibilityModeConfig v) const;
    NewProvisionState withPeripheryConfig(std::optional<PeripheryConfig> v) const;
    NewProvisionState withPeripheryVendor(std::optional<Vendor> v) const;
    NewProvisionState withNetworkConfig(std::optional<NetworkConfig> v) const;
    NewProvisionState withCloudConfig(CloudConfig v) const;
    NewProvisionState withNetworkHandoverComplete(bool v) const;
    NewProvisionState withEntryPath(QString v) const;
    NewProvisionState withProvisionId(std::optional<QString> v) const;
    NewProvisionState withDocStepAvailable(std::optional<bool> v) const;
    NewProvisionState withDocsProductSplit(std::optional<bool> v) const;
    NewProvisionState withExternalDocsAcknowledged(bool v) const;

    // Derived tests, computed on each call.
    /// The page shown; nullopt on an empty page stack (before a run has started).
    std::optional<ProvisionStep> currentPage() const;
    int depth() const { return int(m_pageStack.size()); }
    /// The current page's input allows Next.
    bool canAdvance() const;
    /// The device is reached on its own access point (11.11.11.x).
    bool isApMode() const;
    /// The device must be moved from its access point to the chosen network.
    bool needsApNetworkHandover() const;
    /// Pages the step indicator counts (0 without a page sequence).
    int expectedStepCount() const;
    bool worthAskingForRating() const;

    /// The 17 keys in field order, every key written (absent values as null).
    Json toJson() const;
    /// "NewProvisionState(uploadCompleted: ..., ...)"; no Wi-Fi password, no device key.
    QString toString() const;

    bool operator==(const NewProvisionState &) const = default;

private:
    bool m_uploadCompleted = false;
    QList<ProvisionStep> m_pageStack{};
    std::optional<DevDevice> m_device{};
    std::optional<DeviceType> m_deviceType{};
    std::optional<LanguageConfig> m_languageConfig{};
    std::optional<ModeConfig> m_modeConfig{};
    CompatibilityModeConfig m_compatibilityModeConfig{};
    std::optional<PeripheryConfig> m_peripheryConfig{};
    std::optional<Vendor> m_peripheryVendor{};
    std::optional<NetworkConfig> m_networkConfig{};
    CloudConfig m_cloudConfig{};
    bool m_networkHandoverComplete = false;
    QString m_entryPath = QStringLiteral("unknown");
    std::optional<QString> m_provisionId{};
    std::optional<bool> m_docStepAvailable{};
    std::optional<bool> m_docsProductSplit{};
    bool m_externalDocsAcknowledged = false;
};

size_t qHash(const LanguageConfig &v, size_t seed = 0) noexcept;
size_t qHash(const ModeConfig &v, size_t seed = 0) noexcept;
size_t qHash(const CompatibilityModeConfig &v, size_t seed = 0) noexcept;
size_t qHash(const IpProbe &v, size_t seed = 0) noexcept;
size_t qHash(const PeripheryConfig &v, size_t seed = 0) noexcept;
size_t qHash(const NetworkConfig &v, size_t seed = 0) noexcept;
size_t qHash(const CloudConfig &v, size_t seed = 0) noexcept;
size_t qHash(const NewProvisionState &v, size_t seed = 0) noexcept;

} // namespace ondrel

template <>
struct std::hash<ondrel::NewProvisionState> {
    size_t operator()(const ondrel::NewProvisionState &s) const noexcept { return ondrel::qHash(s); }
};
template <>
struct std::hash<ondrel::PeripheryConfig> {
    size_t operator()(const ondrel::PeripheryConfig &p) const noexcept { return ondrel::qHash(p); }
};
