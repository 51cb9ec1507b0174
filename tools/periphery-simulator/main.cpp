// The simulated periphery as a program: one catalogue product answering on one loopback
// address, over HTTP (identification and live power) and Modbus TCP.
//
//   ondrel-periphery-sim --bind 127.0.0.7 --vendor Norvalt --product "NX Series"
//                        --model NX-5 --watts 1234 [--catalogue file.json] [--serial 1234567]
//
// Run it inside a private network namespace, like every test peer.
#include "ondrel_setup_app/assets/assets.h"
#include "tools/periphery-simulator/core/sim_periphery.h"
#include "ondrel_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <memory>
#include <vector>

using namespace ondrel;

// Checks the options and looks up the catalogue entries first, then fills the servers with
// answers, and only then enters the event loop, so a bad option ends the program with code 2
// before any port is opened. The two vectors declared below own the servers and keep them alive
// until app.exec() returns.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({"bind", "Loopback address to bind (127.0.0.N).", "address", "127.0.0.7"});
    p.addOption({"vendor", "Catalogue vendor name.", "name"});
    p.addOption({"product", "Catalogue product name.", "name"});
    p.addOption({"model", "Model text the device reports.", "text"});
    p.addOption({"watts", "Live power in watts.", "number", "1234"});
    p.addOption({"serial", "Serial number of the maker's meter.", "number", "1234567"});
    p.addOption({"catalogue", "Catalogue JSON file (default: the bundled one).", "file"});
    p.process(app);
    QTextStream err(stderr);

    const QHostAddress bind(p.value("bind"));
    if (bind.isNull() || !bind.isLoopback()) {
        err << "--bind must be a loopback address (127.0.0.N)\n";
        return 2;
    }
    QFile file(p.isSet("catalogue") ? p.value("catalogue") : assets::vendorConfigPath());
    if (!file.open(QIODevice::ReadOnly)) {
        err << "cannot read " << file.fileName() << "\n";
        return 2;
    }
    VendorsConfig config;
    try {
        config = VendorsConfig::fromJson(parseJson(file.readAll()));
    } catch (const std::exception &e) {
        err << "catalogue: " << e.what() << "\n";
        return 2;
    }
    // Points into config.vendors, so config must not change after this. The loop does not stop at
    // a match: of two vendors with the same name the later one wins, and the product search below
    // works the same way.
    const Vendor *vendor = nullptr;
    for (const Vendor &v : config.vendors)
        if (v.name == p.value("vendor"))
            vendor = &v;
    if (!vendor) {
        err << "no vendor " << p.value("vendor") << "\n";
        return 2;
    }
    const Product *product = nullptr;
    for (const Product &pr : vendor->products)
        if (pr.name() == p.value("product"))
            product = &pr;
    if (!product) {
        err << "no product " << p.value("product") << "\n";
        return 2;
    }
    const QString model = p.isSet("model") ? p.value("model") : product->name();
    const double watts = p.value("watts").toDouble();
    std::vector<std::unique_ptr<SimHttpPeripheral>> https;
    std::vector<std::unique_ptr<SimModbusPeripheral>> modbuses;
    // Finds or creates the server for a port. Identification, serial number and live power often
    // share port 80, and a second server could not bind the same address and port. The vector
    // holds pointers, so a returned reference stays valid when a later call adds another server.
    auto httpAt = [&](quint16 port) -> SimHttpPeripheral & {
        for (auto &h : https)
            if (h->port() == port)
                return *h;
        https.push_back(std::make_unique<SimHttpPeripheral>(bind, port));
        if (!https.back()->listen())
            err << "cannot listen on HTTP port " << port << "\n";
        return *https.back();
    };
    for (const Identification &id : vendor->identifications) {
        if (const HttpIdentification *h = id.asHttp()) {
            // The simulated server speaks plain HTTP, so identifications that ask for TLS are left
            // out.
            if (!h->http.tls)
                simulateIdentification(httpAt(quint16(h->http.port)), h->http, model);
        } else if (const ModbusIdentification *m = id.asModbus()) {
            modbuses.push_back(std::make_unique<SimModbusPeripheral>(bind, quint16(m->modbus.port), m->modbus.unitId));
            simulateIdentification(*modbuses.back(), m->modbus, model);
            const ModbusProduct *mp = product->asModbusTcp();
            const ModbusDataPoint *mdp = mp ? mp->registers.livePower.asModbus() : nullptr;
            // A unit id on the data point overrides the one of the product: with unit 1 on the
            // product and unit 3 on the data point, live power is expected on unit 3.
            const int liveUnit = mdp && mdp->unitId ? *mdp->unitId : (mp ? mp->modbusConfig.unitId : m->modbus.unitId);
            if (mp && mp->modbusConfig.port == m->modbus.port && liveUnit != m->modbus.unitId)
                err << "note: one Modbus TCP server answers one unit id; live power on unit " << liveUnit
                    << " is not served next to the identification on unit " << m->modbus.unitId << "\n";
            // When both use the same port, say 502, the live power registers must go into this
            // server, because a second one could not bind there. They are written before listen(),
            // so the first client already finds them.
            if (mp && mp->modbusConfig.port == m->modbus.port)
                simulateLivePower(*modbuses.back(), *mp, watts, 0, p.value("serial").toUInt(),
                                  quint8(settings::meterXorMask & 0xff));
            modbuses.back()->listen();
        }
    }
    if (const ModbusProduct *mp = product->asModbusTcp()) {
        const ModbusDataPoint *dp = mp->registers.livePower.asModbus();
        // The registers of this meter hold the watts with the serial number added, so a reader
        // needs the serial from this document to get back to the watts.
        if (dp && dp->obfuscation == QStringLiteral("ondrel_xor_serial"))
            httpAt(80).setJson(QStringLiteral("/ondrel_dev.jsn"),
                               Json{{"device", model.toStdString()}, {"sn", p.value("serial").toStdString()}});
    }
    if (const HttpProduct *hp = product->asHttp())
        simulateLivePower(httpAt(80), *hp, watts);
    if (const ModbusProduct *mp = product->asModbusTcp()) {
        // Stays false when no identification server above uses the product's port. Otherwise the
        // live power registers were already written there and a second server must not be made.
        bool served = false;
        for (auto &m : modbuses)
            served = served || m->port() == mp->modbusConfig.port;
        if (!served) {
            const ModbusDataPoint *dp = mp->registers.livePower.asModbus();
            // This server carries live power only, so it can take the data point's unit id
            // directly, with the product's unit id as the fallback.
            modbuses.push_back(std::make_unique<SimModbusPeripheral>(
                bind, quint16(mp->modbusConfig.port), dp && dp->unitId ? *dp->unitId : mp->modbusConfig.unitId));
            simulateLivePower(*modbuses.back(), *mp, watts, 0, p.value("serial").toUInt(),
                              quint8(settings::meterXorMask & 0xff));
            if (!modbuses.back()->listen())
                err << "cannot listen on Modbus port " << mp->modbusConfig.port << "\n";
        }
    }
    err << "Simulating " << product->name() << " (" << model << ") at " << bind.toString() << "\n";
    // The stream is buffered and exec() blocks, so without the flush this line and earlier
    // warnings could stay unseen while the program runs.
    err.flush();
    return app.exec();
}
