/*
 * Searches the local subnet for devices and starts over when the network changes. resolveAndScan
 * and onConnectivityChanged both get an address through lanIpOrFlag and pass its subnet to
 * startScan, whose scanner reports devices and progress through callbacks that publish a new
 * ScanState. The address look-up, scanner factory and connectivity monitor come from a
 * ScanEnvironment, so they can be replaced together. m_scanner marks the current scan:
 * startScanImpl and the callbacks compare their own scanner with it, so a replaced scan stops
 * publishing. m_currentSubnet holds the subnet last scanned and decides whether a network change
 * needs a new scan.
 */
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/scanner/lan_utils.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"

#include <QNetworkInformation>

using namespace std::chrono_literals;

namespace ondrel {

// ------------------------------------------------------------------ connectivity

namespace {

// Turns Qt's reachability and transport signals into one-element lists of kinds. Where no network
// information backend can be loaded, nothing is connected and it stays silent.
class SystemConnectivityMonitor final : public ConnectivityMonitor {
public:
    SystemConnectivityMonitor()
    {
        // instance() is null until a backend has been loaded, so loading is tried only when
        // nothing else in the process has done it.
        if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
            return;
        QNetworkInformation *info = QNetworkInformation::instance();
        if (!info)
            return;
        // Passing this as the context ends the connection with the monitor; the
        // QNetworkInformation instance is process-wide and outlives it.
        connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { emitKinds(); });
        connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { emitKinds(); });
    }

private:
    void emitKinds()
    {
        QNetworkInformation *info = QNetworkInformation::instance();
        if (!info)
            return;
        // Checked before the medium, so a lost connection is reported as "none" whatever medium Qt
        // still names.
        if (info->reachability() == QNetworkInformation::Reachability::Disconnected) {
            emit connectivityChanged({QStringLiteral("none")});
            return;
        }
        switch (info->transportMedium()) {
        case QNetworkInformation::TransportMedium::Ethernet:
            emit connectivityChanged({QStringLiteral("ethernet")});
            break;
        case QNetworkInformation::TransportMedium::WiFi:
            emit connectivityChanged({QStringLiteral("wifi")});
            break;
        case QNetworkInformation::TransportMedium::Cellular:
            emit connectivityChanged({QStringLiteral("mobile")});
            break;
        case QNetworkInformation::TransportMedium::Bluetooth:
            emit connectivityChanged({QStringLiteral("bluetooth")});
            break;
        // An unknown medium is still reported, because the listener decides by the subnet and uses
        // the kind only for its log.
        default:
            emit connectivityChanged({QStringLiteral("other")});
            break;
        }
    }
};

} // namespace

std::unique_ptr<ConnectivityMonitor> createSystemConnectivityMonitor()
{
    return std::make_unique<SystemConnectivityMonitor>();
}

namespace {

/// A scanner that keeps the certificate services its options point to alive.
struct ScannerWithServices {
    std::shared_ptr<DevicePasswordCache> certificates;
    std::shared_ptr<DeviceAccessBook> changes;
    std::unique_ptr<DeviceScanner> scanner; // last: goes first
};

} // namespace

std::shared_ptr<ScanEnvironment> ScanEnvironment::system(std::shared_ptr<DevicePasswordCache> certificates,
                                                         std::shared_ptr<DeviceAccessBook> changes,
                                                         Sleeper &sleeper)
{
    auto env = std::make_shared<ScanEnvironment>();
    env->localIpAddress = [] { return getLocalIpAddress(); };
    // Only the address is kept, so the sleeper must outlive the environment and the scans that
    // wait on it.
    env->sleeper = &sleeper;
    // The lambda holds shared ownership of both services, so scanners can be created for as long
    // as the environment exists.
    env->createScanner = [certificates, changes](std::shared_ptr<KnownDeviceIpStore> store) {
        auto holder = std::make_shared<ScannerWithServices>();
        holder->certificates = certificates;
        holder->changes = changes;
        DeviceScannerOptions options;
        options.certificateStore = certificates.get();
        options.access = changes.get();
        holder->scanner = std::make_unique<DeviceScanner>(std::move(store), options);
        // The aliasing constructor returns a pointer to the scanner that owns the whole holder.
        // The last release destroys the scanner first and then the services its options point to.
        return std::shared_ptr<DeviceScanner>(holder, holder->scanner.get());
    };
    env->createConnectivityMonitor = [] { return createSystemConnectivityMonitor(); };
    return env;
}

const Provider<std::shared_ptr<ScanEnvironment>> scanEnvironmentProvider{
    QStringLiteral("scanEnvironmentProvider"), Lifetime::KeepAlive, [](Ref &ref) {
        return ScanEnvironment::system(ref.watch(devicePasswordCacheProvider),
                                       ref.watch(deviceAccessProvider),
                                       ref.container().timers().sleeper());
    }};

const NotifierProvider<ShowDebugDummies> showDebugDummiesProvider{QStringLiteral("showDebugDummiesProvider"),
                                                                  Lifetime::AutoDispose};

const NotifierProvider<NetworkScannerNotifier> networkScannerProvider{QStringLiteral("networkScannerProvider"),
                                                                      Lifetime::AutoDispose};

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const QList<DevDevice> &demoDevices()
{
    static const QList<DevDevice> devices{
        DevDevice(QStringLiteral("Brenvo 9s (dummy)"), 1, QStringLiteral("4242424242"), QStringLiteral("b0022500"),
                  QStringLiteral("192.0.2.10"), false, std::nullopt, true),
        DevDevice(QStringLiteral("Tyrmel 2 (dummy)"), 0, QStringLiteral("1601502309010042"), QStringLiteral("0002500"),
                  QStringLiteral("11.11.11.2"), false, std::nullopt, true),
    };
    return devices;
}

// ------------------------------------------------------------------ notifier

namespace {

std::optional<int> ownOctetFor(const std::optional<QString> &ownAddress, const QString &subnet)
{
    if (!ownAddress || parseSubnet(*ownAddress) != subnet)
        return std::nullopt;
    bool ok = false;
    const int octet = ownAddress->section(QLatin1Char('.'), -1).toInt(&ok);
    return ok ? std::optional<int>(octet) : std::nullopt;
}

bool isDemoAddress(const QString &ip)
{
    for (const DevDevice &demo : demoDevices()) {
        if (demo.ipAddress() == ip)
            return true;
    }
    return false;
}

QString failureText(const std::exception &e)
{
    return describeFailure(e);
}

} // namespace

// Goes through parseSubnet so that the result has the same form as the subnets it is compared with
// in startScanImpl.
QString NetworkScannerNotifier::apSubnet()
{
    return parseSubnet(QStringLiteral("11.11.11.2")).value_or(QString());
}

// Prepares the environment and the listeners but starts no scan; that takes a call to
// resolveAndScan or startScan, or a change of network.
ScanState NetworkScannerNotifier::build()
{
    m_env = ref().read(scanEnvironmentProvider);
    m_monitor = m_env->createConnectivityMonitor ? m_env->createConnectivityMonitor() : nullptr;
    if (m_monitor) {
        QObject::connect(m_monitor.get(), &ConnectivityMonitor::connectivityChanged, this,
                         [this](const QStringList &kinds) { onConnectivityChanged(kinds); });
    }
    ref().onDispose([this] {
        // The scan is stopped and the monitor destroyed first, so neither reports into a notifier
        // that is being disposed of.
        stopCurrentScanner();
        m_monitor.reset();
        unbindProcessFromWifi(); // not awaited
    });
    // A missing previous value counts as off, so a first report of "off" changes nothing.
    ref().listen(showDebugDummiesProvider,
                 [this](const bool *previous, const bool &next) { onDummiesChanged(previous ? *previous : false, next); });
    return ScanState::initial(startDevices());
}

QList<DevDevice> NetworkScannerNotifier::startDevices() const
{
    const std::optional<bool> on = ref().container().peek(showDebugDummiesProvider);
    return on.value_or(false) ? demoDevices() : QList<DevDevice>();
}

void NetworkScannerNotifier::publish(const ScanStateChanges &changes)
{
    setState(state().copyWith(changes));
}

// Clearing m_scanner is what makes the old scan stale: its comparison in isCurrentScan then fails.
// The running startScanImpl holds its own reference, so the scanner object survives until that
// coroutine has resumed.
void NetworkScannerNotifier::stopCurrentScanner()
{
    if (!m_scanner)
        return;
    m_scanner->abort();
    m_scanner->dispose();
    m_scanner.reset();
}

// The token is asked first, so self is read only while its build is current.
bool NetworkScannerNotifier::isCurrentScan(const BuildToken &token, const NetworkScannerNotifier *self,
                                           const std::shared_ptr<DeviceScanner> &scanner)
{
    if (!token.isCurrent())
        return false;
    return self->m_scanner == scanner;
}

// Leaves m_currentSubnet alone; lanIpOrFlag clears it separately when there is no network.
void NetworkScannerNotifier::reset()
{
    stopCurrentScanner();
    setState(ScanState::initial(startDevices()));
}

// Takes the demo devices out by address and appends them again when switched on, so they cannot
// appear twice. Devices already found and the progress of a running scan are kept.
void NetworkScannerNotifier::onDummiesChanged(bool previous, bool next)
{
    if (previous == next)
        return;
    QList<DevDevice> devices;
    for (const DevDevice &d : state().devices()) {
        if (!isDemoAddress(d.ipAddress()))
            devices.append(d);
    }
    if (next)
        devices.append(demoDevices());
    publish({.devices = devices});
}

QCoro::Task<> NetworkScannerNotifier::resolveAndScan()
{
    const BuildToken token = ref().token();
    std::optional<QString> subnet;
    try {
        // An empty result needs no handling here, since lanIpOrFlag has already put the missing
        // network into the state.
        const std::optional<QString> ip = co_await lanIpOrFlag();
        if (ip && token.isCurrent())
            subnet = parseSubnet(*ip);
    } catch (const std::exception &e) {
        // A look-up whose scan has gone (its wait ended with the app) failed nothing.
        if (token.isCurrent())
            AppLogger::error(QStringLiteral("Device discovery failed: %1").arg(failureText(e)));
    }
    // Outside the try block because startScan catches and logs its own exceptions.
    if (subnet && token.isCurrent())
        co_await startScan(*subnet);
}

// Returns the LAN address, or resets the state and sets requiresLan when there is none. If the
// build ends while waiting, it returns nothing and leaves the state untouched.
QCoro::Task<std::optional<QString>> NetworkScannerNotifier::lanIpOrFlag()
{
    const BuildToken token = ref().token();
    const std::shared_ptr<ScanEnvironment> env = m_env;
    std::optional<QString> ip;
    // Asks at once, then twice more after 1.5 s each, so a missing address is reported after about
    // 3 s. Once an address is found, the remaining rounds do nothing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ip && token.isCurrent()) {
            if (attempt > 0)
                co_await env->sleeper->sleep(1500ms);
            if (token.isCurrent())
                ip = env->localIpAddress();
        }
    }
    if (!token.isCurrent())
        co_return std::nullopt;
    if (ip)
        co_return ip;
    AppLogger::info(QStringLiteral("No LAN address on any interface — clearing scan state"));
    // The reset has to come before requiresLan is published, because it replaces the whole state
    // and would wipe the flag.
    reset();
    publish({.requiresLan = true});
    // Forgetting the subnet lets a return to the same network start a scan; otherwise
    // onConnectivityChanged would see no difference and stop.
    m_currentSubnet.reset();
    co_return std::nullopt;
}

// Catches what goes wrong around the scan, such as creating the scanner or binding to the network,
// and only logs it. Exceptions from scanSubnet itself are handled in startScanImpl and reach the
// state as its error.
QCoro::Task<> NetworkScannerNotifier::startScan(QString subnet)
{
    try {
        co_await startScanImpl(std::move(subnet));
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Device discovery failed: %1").arg(failureText(e)));
    }
}

DeviceScanner::FoundCallback NetworkScannerNotifier::foundCallback(BuildToken token, std::shared_ptr<DeviceScanner> scanner)
{
    // A weak reference, so the callback handed to the scanner does not keep that scanner alive.
    std::weak_ptr<DeviceScanner> weak = scanner;
    return [this, token, weak](const DevDevice &device) {
        if (!token.isCurrent() || m_scanner != weak.lock())
            return;
        QList<DevDevice> devices = state().devices();
        devices.append(device);
        publish({.devices = devices});
    };
}

DeviceScanner::ProgressCallback NetworkScannerNotifier::progressCallback(BuildToken token,
                                                                         std::shared_ptr<DeviceScanner> scanner)
{
    std::weak_ptr<DeviceScanner> weak = scanner;
    return [this, token, weak](int probed) {
        if (!token.isCurrent() || m_scanner != weak.lock())
            return;
        // The scanner reports a running total, so the count is replaced and not added to.
        publish({.scannedCount = probed});
    };
}

// Replaces a running scan, moves the network binding over, then scans and publishes the outcome.
// After each wait it checks that it is still the current scan.
QCoro::Task<> NetworkScannerNotifier::startScanImpl(QString subnet)
{
    const BuildToken token = ref().token();
    const std::shared_ptr<ScanEnvironment> env = m_env;
    stopCurrentScanner();
    auto store = std::make_shared<PrefsKnownDeviceIpStore>(ref().read(settingsStoreProvider));
    const std::shared_ptr<DeviceScanner> scanner = env->createScanner(store);
    // Stored before the first wait, so a later startScan can stop this one, and this one notices
    // when it resumes.
    m_scanner = scanner;

    const QString trimmed = subnet.trimmed();
    // Read before it is overwritten, because the unbinding below depends on the subnet being left.
    const std::optional<QString> previous = m_currentSubnet;
    m_currentSubnet = trimmed;
    // Going from "11.11.11" to "192.168.1" releases the hotspot binding; rescanning the hotspot,
    // or coming from another network, does not.
    if (previous == apSubnet() && trimmed != apSubnet())
        co_await unbindProcessFromWifi();
    co_await bindToCurrentWifi();

    if (!isCurrentScan(token, this, scanner))
        co_return;
    const std::optional<QString> ownAddress = env->localIpAddress();
    if (!isCurrentScan(token, this, scanner))
        co_return;
    const std::optional<int> ownOctet = ownOctetFor(ownAddress, trimmed);

    // Starts from a fresh state: devices of the earlier scan are dropped, and only demo devices,
    // if switched on, are listed from the start.
    setState(ScanState(startDevices(), true, 0, ScanState::kTotalCount, trimmed, false, false, std::nullopt));
    AppLogger::info(QStringLiteral("Starting ondrel Device discovery"));
    std::optional<QString> failure;
    try {
        co_await scanner->scanSubnet(trimmed, ownOctet, foundCallback(token, scanner), progressCallback(token, scanner));
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // A replaced scan must leave without touching isScanning, which by now describes the newer
    // scan.
    if (!isCurrentScan(token, this, scanner))
        co_return;
    // Devices found before the failure stay in the list; only the error is added.
    if (failure)
        publish({.error = std::optional<QString>(*failure)});
    publish({.isScanning = false});
    AppLogger::info(QStringLiteral("ondrel Device scan finished (lanDenied=false)"));
}

// Looks up the address one second after the signal and rescans only if the subnet differs. Several
// signals for one change each run this; once the first has started a scan, the others find the
// same subnet and stop.
QCoro::Task<> NetworkScannerNotifier::onConnectivityChanged(QStringList kinds)
{
    const BuildToken token = ref().token();
    const std::shared_ptr<ScanEnvironment> env = m_env;
    co_await env->sleeper->sleep(1s);
    if (!token.isCurrent())
        co_return;
    AppLogger::debug(QStringLiteral("Connectivity changed: %1").arg(kinds.join(QStringLiteral(", "))));
    std::optional<QString> subnet;
    try {
        const std::optional<QString> ip = co_await lanIpOrFlag();
        if (ip && token.isCurrent())
            subnet = parseSubnet(*ip);
    } catch (const std::exception &e) {
        if (token.isCurrent())
            AppLogger::error(QStringLiteral("Device discovery failed: %1").arg(failureText(e)));
    }
    // Changing from Wi-Fi to a cable within 192.168.1 starts nothing. With no subnet remembered, a
    // subnet that is found counts as a change.
    if (!subnet || !token.isCurrent() || m_currentSubnet == subnet)
        co_return;
    AppLogger::info(QStringLiteral("Network changed: %1 -> %2, restarting scan")
                        .arg(m_currentSubnet.value_or(QStringLiteral("null")), *subnet));
    // Clears the old network's devices right away, since startScan replaces the state only after
    // its waits for the network binding.
    reset();
    co_await startScan(*subnet);
}

} // namespace ondrel
