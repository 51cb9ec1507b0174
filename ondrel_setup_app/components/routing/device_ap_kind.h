#pragma once
// The two kinds of device access points (devices without a display are set up over a
// Wi-Fi access point of their own).
//
//   auto kind = DeviceApKind::fromId(query);          // nullopt for unknown names
//   kind->ssidPrefix(); kind->apAddresses();           // "ondrelMeter_", {"11.11.11.1", ...}
#include <QString>
#include <QStringList>
#include <optional>

namespace ondrel {

class Translations;

class DeviceApKind {
public:
    enum Value { wifiMeter = 0, dravikIot = 1 };

    constexpr DeviceApKind(Value v) : m_value(v) {}
    constexpr Value value() const { return m_value; }
    constexpr int index() const { return int(m_value); }

    static const QList<DeviceApKind> &values();
    /// The kind whose name equals `id` exactly, or nullopt.
    static std::optional<DeviceApKind> fromId(const QString &id);

    /// "wifiMeter" / "dravikIot": the text the route carries.
    QString name() const;
    QString ssidPrefix() const;
    bool secured() const;
    /// Addresses on the access-point network 11.11.11.0/24, in probe order.
    QStringList apAddresses() const;
    /// The tile label in the given texts.
    QString label(const Translations &texts) const;
    /// "DeviceApKind." + name.
    QString toString() const;

    friend constexpr bool operator==(DeviceApKind a, DeviceApKind b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

} // namespace ondrel
