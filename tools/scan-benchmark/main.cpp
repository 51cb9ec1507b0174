// Times DeviceScanner::scanSubnet over a /24 with simulated devices on a few addresses.
//
//   ondrel-scan-benchmark --subnet 10.77.0 --own 10 --devices 23,140,201 --https 140
//
// Nothing here looks at the real network: the subnet's addresses must be set up by the
// caller inside a private network namespace (see run.sh): the device addresses and the
// own address on the loopback interface, the rest of the /24 routed into it so that they
// stay silent (every connect waits for its time-out), or left unrouted on 127.x so that
// they refuse at once.
#include "ondrel_device_discovery/scanner/device_scanner.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>

using namespace ondrel;

namespace {

struct Figures {
    qint64 allFoundMs = -1;
    qint64 finishedMs = 0;
    int found = 0;
};

Figures runScan(DeviceScanner &scanner, const QString &subnet, int own, int expected)
{
    Figures f;
    QElapsedTimer clock;
    clock.start();
    int found = 0;
    const QList<DevDevice> devices = waitForTask(scanner.scanSubnet(subnet, own, [&](const DevDevice &) {
        if (++found == expected)
            f.allFoundMs = clock.elapsed();
    }));
    f.finishedMs = clock.elapsed();
    f.found = int(devices.size());
    return f;
}

void print(const char *label, const Figures &f, int expected)
{
    std::printf("%-34s found %d/%d, all found after %6lld ms, scan finished after %6lld ms\n", label, f.found, expected,
                static_cast<long long>(f.allFoundMs), static_cast<long long>(f.finishedMs));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"subnet", "The /24 to scan (three octets).", "subnet", "10.77.0"});
    parser.addOption({"own", "This computer's last octet.", "octet", "10"});
    parser.addOption({"devices", "Last octets of the simulated devices.", "list", "23,140,201"});
    parser.addOption({"https", "Last octets of devices that also answer HTTPS.", "list", "140"});
    parser.addOption({"quiet", "Keep the scanner's log lines off the console."});
    parser.process(app);
    if (parser.isSet("quiet"))
        AppLogger::setConsoleSink([](const QString &) {});

    const QString subnet = parser.value("subnet");
    const int own = parser.value("own").toInt();
    QList<int> httpsOctets;
    for (const QString &s : parser.value("https").split(',', Qt::SkipEmptyParts))
        httpsOctets.append(s.toInt());

    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    for (const QString &s : parser.value("devices").split(',', Qt::SkipEmptyParts)) {
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s");
        cfg.serial = QStringLiteral("42424242%1").arg(s.toInt(), 3, 10, QLatin1Char('0'));
        cfg.address = QHostAddress(subnet + QLatin1Char('.') + s);
        cfg.httpsPort = httpsOctets.contains(s.toInt()) ? 443 : -1;
        devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        try {
            devices.back()->start();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "cannot start the device at %s: %s (run inside run.sh)\n",
                         qPrintable(cfg.address.toString()), e.what());
            return 2;
        }
    }
    const int expected = int(devices.size());

    DevicePasswordCache certificates(std::make_shared<MemoryCredentialStore>());
    DeviceScannerOptions options;
    options.certificateStore = &certificates;
    auto store = std::make_shared<MemoryKnownDeviceIpStore>();

    std::printf("subnet %s.0/24, own address .%d, %d device(s), batches of %d, connect time-out %lld ms\n",
                qPrintable(subnet), own, expected, options.batchSize,
                static_cast<long long>(options.connectTimeout.count()));
    Figures cold;
    {
        DeviceScanner scanner(store, options);
        cold = runScan(scanner, subnet, own, expected);
    }
    print("without remembered addresses:", cold, expected);
    Figures warm;
    {
        DeviceScanner scanner(store, options);
        warm = runScan(scanner, subnet, own, expected);
    }
    print("with remembered addresses:", warm, expected);
    return cold.found == expected && warm.found == expected ? 0 : 1;
}
