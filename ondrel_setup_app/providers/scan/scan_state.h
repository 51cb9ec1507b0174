#pragma once
// The state of the own-device scan that the home and search screens show.
//
//   ScanState s;                                  // idle, nothing probed, 254 addresses
//   s = s.copyWith({.isScanning = true, .subnet = QStringLiteral("192.168.1")});
//   s.toString();  // "ScanState(devices: [...], isScanning: true, ...)"
#include "ondrel_core/models/device/dev_device.h"

#include <QList>
#include <QString>
#include <optional>

namespace ondrel {

struct ScanStateChanges;

class ScanState {
public:
    static constexpr int kTotalCount = 254;

    ScanState() = default;
    ScanState(QList<DevDevice> devices, bool isScanning, int scannedCount, int totalCount, QString subnet,
              bool requiresLan, bool localNetworkDenied, std::optional<QString> error);

    /// The initial state, with the given devices (the demonstration devices or none).
    static ScanState initial(QList<DevDevice> devices = {});

    const QList<DevDevice> &devices() const { return m_devices; }
    bool isScanning() const { return m_isScanning; }
    int scannedCount() const { return m_scannedCount; }
    int totalCount() const { return m_totalCount; }
    const QString &subnet() const { return m_subnet; }
    bool requiresLan() const { return m_requiresLan; }
    bool localNetworkDenied() const { return m_localNetworkDenied; }
    const std::optional<QString> &error() const { return m_error; }

    /// A copy with the given fields replaced; `error` set to an empty optional inside
    /// the changes clears it.
    ScanState copyWith(const ScanStateChanges &changes) const;

    QString toString() const;
    friend bool operator==(const ScanState &, const ScanState &) = default;

private:
    QList<DevDevice> m_devices;
    bool m_isScanning = false;
    int m_scannedCount = 0;
    int m_totalCount = kTotalCount;
    QString m_subnet;
    bool m_requiresLan = false;
    bool m_localNetworkDenied = false;
    std::optional<QString> m_error;
};

struct ScanStateChanges {
    std::optional<QList<DevDevice>> devices{};
    std::optional<bool> isScanning{};
    std::optional<int> scannedCount{};
    std::optional<int> totalCount{};
    std::optional<QString> subnet{};
    std::optional<bool> requiresLan{};
    std::optional<bool> localNetworkDenied{};
    /// Outer optional: whether to change it; inner: the new value (none clears).
    std::optional<std::optional<QString>> error{};
};

} // namespace ondrel
