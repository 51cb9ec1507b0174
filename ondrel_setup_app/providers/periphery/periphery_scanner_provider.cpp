/*
 * Scans the local network for periphery devices and publishes hits as they arrive.
 * startPeripheryScan derives the subnet from the local address and passes it to startScan, which
 * builds a scanner for the matching catalogue vendors and appends each hit through deviceSink.
 * m_run rises with every scan and reset, so late results of an older scan are recognised and
 * ignored; the build token does the same for a notifier that has ended.
 */
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/scanner/lan_utils.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"

#include <QStringList>

namespace ondrel {

// An unset argument keeps the field. error_ is nested for that reason: an empty outer value keeps
// the error, while a set outer value holding nullopt clears it.
PeripheryScanState PeripheryScanState::copyWith(std::optional<QList<NetworkDevice>> devices_,
                                                std::optional<bool> isScanning_,
                                                std::optional<std::optional<QString>> error_) const
{
    return PeripheryScanState{devices_.value_or(devices), isScanning_.value_or(isScanning), error_.value_or(error)};
}

QString PeripheryScanState::toString() const
{
    QStringList items;
    for (const NetworkDevice &d : devices)
        items << d.toString();
    return QStringLiteral("PeripheryScanState(devices: [%1], isScanning: %2, error: %3)")
        .arg(items.join(QStringLiteral(", ")), isScanning ? QStringLiteral("true") : QStringLiteral("false"),
             error.value_or(QStringLiteral("null")));
}

const Provider<ArpScannerOptions> peripheryScannerOptionsProvider{
    "peripheryScannerOptionsProvider", Lifetime::KeepAlive, [](Ref &) { return ArpScannerOptions{}; }};

const Provider<std::function<std::optional<QString>()>> peripheryLocalAddressProvider{
    "peripheryLocalAddressProvider", Lifetime::KeepAlive,
    [](Ref &) { return std::function<std::optional<QString>()>([] { return getLocalIpAddress(); }); }};

const NotifierProvider<PeripheryScannerNotifier> peripheryScannerProvider{"peripheryScannerProvider",
                                                                          Lifetime::AutoDispose};

PeripheryScannerNotifier::~PeripheryScannerNotifier()
{
    disposeScanner();
}

// Leaves the pointer in place, so onDispose and the destructor may both dispose the same scanner.
void PeripheryScannerNotifier::disposeScanner()
{
    if (m_scanner)
        m_scanner->dispose();
}

PeripheryScanState PeripheryScannerNotifier::build()
{
    ref().onDispose([this] { disposeScanner(); });
    return PeripheryScanState{};
}

void PeripheryScannerNotifier::reset()
{
    disposeScanner();
    m_scanner.reset();
    // Marks a scan that is still suspended in startScan as outdated, so that it cannot write into
    // the fresh state.
    ++m_run;
    setState(PeripheryScanState{});
}

std::function<void(const NetworkDevice &)> PeripheryScannerNotifier::deviceSink(BuildToken token, quint64 run)
{
    return [this, token, run](const NetworkDevice &device) {
        // The token is tested first, because the notifier behind the captured this may be gone
        // when a late hit arrives.
        if (!token.isCurrent() || !isCurrentRun(token, run))
            return;
        QList<NetworkDevice> devices = state().devices;
        devices.append(device);
        setState(state().copyWith(devices));
    };
}

// Keeps every entry with exactly this name. A catalogue that has not loaded gives an empty list,
// and the scan is started with that.
static QList<Vendor> vendorsNamed(const std::optional<VendorsConfig> &catalogue, const QString &name)
{
    QList<Vendor> out;
    if (!catalogue)
        return out;
    for (const Vendor &v : catalogue->vendors) {
        if (v.name == name)
            out << v;
    }
    return out;
}

QCoro::Task<> PeripheryScannerNotifier::startScan(QString subnet, Vendor vendor, std::optional<Product> product)
{
    disposeScanner();
    const QList<Vendor> vendors = vendorsNamed(ref().read(vendorConfigProvider), vendor.name);
    const bool showHidden = ref().read(showHiddenProductsProvider);
    ArpScannerOptions options = ref().read(peripheryScannerOptionsProvider);
    // The scan's waits are the container's, so that the app's end ends them.
    if (!options.timers)
        options.timers = &ref().container().timers();
    // The local pointer keeps this scanner alive through the wait, even if a later scan or reset()
    // replaces m_scanner.
    auto scanner = std::make_shared<ArpScanner>(vendors, showHidden, product, std::move(options));
    m_scanner = scanner;
    // Run number and token are taken before the wait, so that both identify this scan.
    const quint64 run = ++m_run;
    const BuildToken token = ref().token();
    setState(PeripheryScanState{{}, true, std::nullopt});
    std::optional<QString> error;
    try {
        co_await scanner->scanSubnet(subnet.trimmed(), deviceSink(token, run));
    } catch (...) {
        error = currentFailureText();
        AppLogger::warn(QStringLiteral("Periphery scan failed: ") + *error);
    }
    // The notifier may be gone by now: the token says so without touching it.
    if (!token.isCurrent() || !isCurrentRun(token, run))
        co_return;
    // The error is published first and the end of scanning second, so watchers can briefly see an
    // error with isScanning still true. Devices found before the failure stay in the list.
    if (error)
        setState(state().copyWith({}, {}, error));
    setState(state().copyWith({}, false));
}

// Ends without touching the scanner state when there is no local address or no subnet can be
// parsed from it.
QCoro::Task<> startPeripheryScan(ProviderContainer &container, Vendor vendor, std::optional<Product> product)
{
    const std::optional<QString> ip = container.read(peripheryLocalAddressProvider)();
    if (!ip)
        co_return;
    const std::optional<QString> subnet = parseSubnet(*ip);
    if (!subnet)
        co_return;
    co_await container.notifier(peripheryScannerProvider)->startScan(*subnet, vendor, product);
}

// A given product decides alone: it must offer Modbus TCP even when hidden products are shown, and
// showHidden replaces only the discoverable flag. Without a product, one discoverable product of
// the vendor is enough; a vendor with an empty list gives false unless showHidden is set.
bool peripheryDiscoveryAvailable(bool showHidden, const Vendor &vendor, const std::optional<Product> &product)
{
    if (product) {
        if (!product->asModbusTcp())
            return false;
        return showHidden || product->discoverable();
    }
    if (showHidden)
        return true;
    for (const Product &p : vendor.products) {
        if (p.discoverable())
            return true;
    }
    return false;
}

} // namespace ondrel
