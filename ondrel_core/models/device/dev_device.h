#pragma once
// DevDevice: one of the maker's devices as found by the device search or configured.
//
//   DevDevice d = DevDevice::fromDiscovery(descriptor, "192.168.0.20", false);
//   d.deviceType();            // from the serial number, never from the model text
//   d.capabilities();          // firmware-dependent features
//   d.displayName();           // "Brenvo 9s", or the reported model text
//   Json j = d.toJson();       // never carries the device key or the dummy flag
//   DevDevice withKey = d.withPassword(key);   // a different value (and hash)
//
// Immutable; equality and hash cover all eight fields (the key and the dummy flag
// included), so providers and QHash keyed by a device treat a copy with another key
// as another device. The text form never reveals the key.
#include "ondrel_capabilities/capability.h"
#include "ondrel_capabilities/device_type.h"
#include "ondrel_core/utils/json.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <functional>
#include <optional>

namespace ondrel {

class DevDevice {
public:
    /// The model text used when a descriptor does not report one.
    static QString unknownModel() { return QStringLiteral("Unknown"); }

    /// A device with the descriptor defaults: model "Unknown", brenvo9s -1, empty
    /// serial, firmware and address, plain HTTP, no key, no dummy.
    DevDevice() = default;
    DevDevice(QString device, int brenvo9s, QString sn, QString fwversion, QString ipAddress,
              bool isHttps, std::optional<QString> password = std::nullopt, bool isDummy = false);

    /// From the JSON object of a device descriptor ("/ondrel_dev.jsn"). Reads
    /// "device", "brenvo9s", "sn", "fwversion"; absent or null members take the
    /// defaults. Throws JsonTypeError when the descriptor is not an object or a
    /// present member has another JSON type.
    static DevDevice fromDiscovery(const Json &descriptor, const QString &ipAddress, bool isHttps);

    /// From the JSON form written by toJson(). All six keys are required; "brenvo9s"
    /// may be any number (truncated). The result has no key and is no dummy.
    /// Throws JsonTypeError on a missing key or a value of another type.
    static DevDevice fromJson(const Json &json);
    /// {"device", "brenvo9s", "sn", "fwversion", "ipAddress", "isHttps"} in this order.
    Json toJson() const;

    const QString &device() const { return m_device; }
    int brenvo9s() const { return m_brenvo9s; }
    const QString &sn() const { return m_sn; }
    const QString &fwversion() const { return m_fwversion; }
    const QString &ipAddress() const { return m_ipAddress; }
    bool isHttps() const { return m_isHttps; }
    /// The device key used for HTTPS access. Never log or show it.
    const std::optional<QString> &password() const { return m_password; }
    bool isDummy() const { return m_isDummy; }

    /// Copies with one field replaced; every other field (isDummy included) is kept.
    DevDevice withIsHttps(bool isHttps) const;
    /// nullopt removes the key.
    DevDevice withPassword(std::optional<QString> password) const;

    /// The product type, derived from the serial number; nullopt for unknown serials.
    std::optional<DeviceType> deviceType() const;
    /// resolveCapabilities(fwversion, sn).
    QList<Capability> capabilities() const;
    /// The product name for the serial's type, else the reported model text.
    QString displayName() const;

    /// "DevDevice(device: ..., ..., password: <set>|null, isDummy: ...)"; shows only
    /// whether a key is set, never the key.
    QString toString() const;

    friend bool operator==(const DevDevice &, const DevDevice &) = default;

private:
    QString m_device = unknownModel();
    int m_brenvo9s = -1;
    QString m_sn;
    QString m_fwversion;
    QString m_ipAddress;
    bool m_isHttps = false;
    std::optional<QString> m_password;
    bool m_isDummy = false;
};

/// Combines a kind tag with all eight fields.
size_t qHash(const DevDevice &device, size_t seed = 0) noexcept;

/// The product name of a type ("Brenvo 9s", "Ondrel WiFi Meter", ...).
QString deviceTypeDisplayName(DeviceType type);

/// True when the address belongs to a device's own access point ("11.11.11.x").
bool isApModeIp(QStringView address);

} // namespace ondrel

template <>
struct std::hash<ondrel::DevDevice> {
    size_t operator()(const ondrel::DevDevice &d) const noexcept { return ondrel::qHash(d); }
};

Q_DECLARE_METATYPE(ondrel::DevDevice)
