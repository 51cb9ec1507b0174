/*
 * Finds an IPv4 address of this computer fit for a LAN scan and cuts an address down to its /24
 * prefix. Interfaces pass through in stages: a lister supplies them, loopback addresses are
 * dropped, then one address is selected by interface name. Failures come back as an empty
 * optional, so callers must test the result before using it. The functions share no state, and the
 * two Wi-Fi binding calls do nothing.
 */
#include "ondrel_device_discovery/scanner/lan_utils.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace ondrel {

QList<InterfaceAddresses> systemInterfaces()
{
    QList<InterfaceAddresses> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        // An interface that is up but has no usable address still enters the result, with an empty
        // list; getLocalIpAddress and selectLanIpv4 filter such entries out themselves.
        InterfaceAddresses entry{iface.name(), {}};
        for (const QNetworkAddressEntry &address : iface.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLinkLocal())
                continue;
            entry.addresses.append(ip.toString());
        }
        result.append(entry);
    }
    return result;
}

// A throwing lister ends in the same warning and empty result as a machine without a LAN. An empty
// std::function counts too, as calling it throws std::bad_function_call.
std::optional<QString> getLocalIpAddress(const InterfaceLister &lister)
{
    std::optional<QString> chosen;
    try {
        const QList<InterfaceAddresses> interfaces = lister();
        QList<InterfaceAddresses> candidates;
        for (const InterfaceAddresses &iface : interfaces) {
            InterfaceAddresses kept{iface.name, {}};
            for (const QString &address : iface.addresses) {
                AppLogger::debug(QStringLiteral("Interface %1: %2").arg(iface.name, address));
                if (QHostAddress(address).isLoopback())
                    continue;
                kept.addresses.append(address);
            }
            // Dropping emptied interfaces here keeps "lo" from being selected as the first
            // remaining one.
            if (!kept.addresses.isEmpty())
                candidates.append(kept);
        }
        chosen = selectLanIpv4(candidates);
    } catch (const Exception &) {
        chosen.reset();
    } catch (const std::exception &) {
        chosen.reset();
    }
    if (!chosen)
        AppLogger::warn(QStringLiteral("Failed to get local IP address (no Wi-Fi/LAN interface)"));
    return chosen;
}

namespace {

// Expects a name already in lower case; the comparisons are case-sensitive.
bool isMobileData(const QString &lowerName)
{
    return lowerName.startsWith(QLatin1String("pdp_ip")) || lowerName.startsWith(QLatin1String("ccmni")) ||
           lowerName.contains(QLatin1String("rmnet"));
}

} // namespace

std::optional<QString> selectLanIpv4(const QList<InterfaceAddresses> &interfaces)
{
    // The pointers refer into the caller's list, which stays unchanged during the call.
    QList<const InterfaceAddresses *> remaining;
    for (const InterfaceAddresses &iface : interfaces) {
        if (!isMobileData(iface.name.toLower()) && !iface.addresses.isEmpty())
            remaining.append(&iface);
    }
    for (const InterfaceAddresses *iface : remaining) {
        const QString lower = iface->name.toLower();
        // The whole name must be "en0", so "en1" gets no preference, while "wlan" is a prefix and
        // matches "wlan0" and "wlan1". The first match in list order wins.
        if (lower == QLatin1String("en0") || lower.startsWith(QLatin1String("wlan")))
            return iface->addresses.first();
    }
    if (remaining.isEmpty())
        return std::nullopt;
    return remaining.first()->addresses.first();
}

std::optional<QString> parseSubnet(const QString &text)
{
    const QString host = text.section(QLatin1Char('/'), 0, 0).trimmed();
    // Four decimal octets only: shorthand forms such as "10.1" are not addresses here.
    static const QRegularExpression ipv4(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = ipv4.match(host);
    if (!m.hasMatch())
        return std::nullopt;
    QStringList octets;
    for (int i = 1; i <= 4; ++i) {
        // At most three digits reach this point, so the conversion cannot overflow; 256 to 999 are
        // refused below.
        const int value = m.captured(i).toInt();
        if (value > 255)
            return std::nullopt;
        octets.append(QString::number(value));
    }
    octets.removeLast();
    return octets.join(QLatin1Char('.'));
}

QCoro::Task<bool> bindToCurrentWifi()
{
    co_return false;
}

QCoro::Task<> unbindProcessFromWifi()
{
    co_return;
}

} // namespace ondrel
