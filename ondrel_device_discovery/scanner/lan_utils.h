#pragma once
// This computer's LAN address and the /24 subnet of an address.
//
//   std::optional<QString> ip = getLocalIpAddress();          // "192.168.1.10" or none
//   std::optional<QString> subnet = parseSubnet(*ip);          // "192.168.1"
//   selectLanIpv4({{"eth0", {"192.168.1.10"}}, {"wlan0", {"192.168.2.20"}}}); // "192.168.2.20"
//
// Tests never read the real interfaces: they hand getLocalIpAddress an interface lister
// of their own (or give the scan notifier a fixed address).
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace ondrel {

/// One network interface: its name and its IPv4 addresses, in the platform's order.
struct InterfaceAddresses {
    QString name;
    QStringList addresses;
    bool operator==(const InterfaceAddresses &) const = default;
};

/// Lists the interfaces with their IPv4 addresses; may throw ondrel::Exception.
using InterfaceLister = std::function<QList<InterfaceAddresses>()>;

/// The platform's interfaces that are up, with their IPv4 addresses (link-local
/// 169.254.x.x left out).
QList<InterfaceAddresses> systemInterfaces();

/// The LAN address among the listed interfaces (loopback addresses dropped), chosen by
/// selectLanIpv4; none (with a warning) when there is none or listing failed.
std::optional<QString> getLocalIpAddress(const InterfaceLister &lister = systemInterfaces);

/// Skips mobile-data interfaces (pdp_ip*, ccmni*, *rmnet*); prefers en0 or wlan*; else
/// the first address of the first remaining interface.
std::optional<QString> selectLanIpv4(const QList<InterfaceAddresses> &interfaces);

/// The first three octets of an IPv4 address ("192.168.1.10/24" -> "192.168.1"); none
/// for IPv6 or anything that does not parse.
std::optional<QString> parseSubnet(const QString &text);

/// Would pin the process's traffic to the current Wi-Fi network; nothing on the desktop.
QCoro::Task<bool> bindToCurrentWifi();
/// Undoes bindToCurrentWifi; nothing on the desktop.
QCoro::Task<> unbindProcessFromWifi();

} // namespace ondrel
