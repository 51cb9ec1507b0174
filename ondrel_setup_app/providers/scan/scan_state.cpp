/*
 * Builds, copies and prints the scan's state value. A state has no setters: initial() gives the
 * starting point, and copyWith() derives each following state from the one before, so a state
 * already handed out stays as it was. The text form is made from the same fields.
 */
#include "ondrel_setup_app/providers/scan/scan_state.h"

#include <QStringList>

namespace ondrel {

ScanState::ScanState(QList<DevDevice> devices, bool isScanning, int scannedCount, int totalCount, QString subnet,
                     bool requiresLan, bool localNetworkDenied, std::optional<QString> error)
    : m_devices(std::move(devices)), m_isScanning(isScanning), m_scannedCount(scannedCount), m_totalCount(totalCount),
      m_subnet(std::move(subnet)), m_requiresLan(requiresLan), m_localNetworkDenied(localNetworkDenied),
      m_error(std::move(error))
{
}

ScanState ScanState::initial(QList<DevDevice> devices)
{
    // Apart from the devices, the member defaults of the header apply: not scanning, 0 of 254
    // probed, an empty subnet, no flags, no error.
    ScanState s;
    s.m_devices = std::move(devices);
    return s;
}

// Each test asks whether a field was set, not whether its value is true, so false, 0 and an empty
// list do replace the old value.
ScanState ScanState::copyWith(const ScanStateChanges &c) const
{
    ScanState s = *this;
    if (c.devices)
        s.m_devices = *c.devices;
    if (c.isScanning)
        s.m_isScanning = *c.isScanning;
    if (c.scannedCount)
        s.m_scannedCount = *c.scannedCount;
    if (c.totalCount)
        s.m_totalCount = *c.totalCount;
    if (c.subnet)
        s.m_subnet = *c.subnet;
    if (c.requiresLan)
        s.m_requiresLan = *c.requiresLan;
    if (c.localNetworkDenied)
        s.m_localNetworkDenied = *c.localNetworkDenied;
    // Only the outer optional is tested. The inner one is assigned as it is, so an empty one
    // removes the old error.
    if (c.error)
        s.m_error = *c.error;
    return s;
}

QString ScanState::toString() const
{
    QStringList devices;
    for (const DevDevice &d : m_devices)
        devices.append(d.toString());
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // Each arg() call fills the lowest markers left, so the calls must follow the order of the
    // fields.
    return QStringLiteral("ScanState(devices: [%1], isScanning: %2, scannedCount: %3, totalCount: %4, subnet: %5, "
                          "requiresLan: %6, localNetworkDenied: %7, error: %8)")
        .arg(devices.join(QStringLiteral(", ")), flag(m_isScanning))
        .arg(m_scannedCount)
        .arg(m_totalCount)
        .arg(m_subnet, flag(m_requiresLan), flag(m_localNetworkDenied), m_error.value_or(QStringLiteral("null")));
}

} // namespace ondrel
