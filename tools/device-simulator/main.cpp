// ondrel-device-sim: one simulated device of the Ondrel family on a local address.
//
//   ondrel-device-sim --type brenvo9s --address 127.0.0.2
//   ondrel-device-sim --type wifimeter --address 127.0.0.3 --control-port 8099
//
// Run it inside a private network namespace (see docs/device-simulator.md).
#include "tools/device-simulator/core/sim_control.h"
#include "tools/device-simulator/core/sim_device.h"

#include "ondrel_core/utils/errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using namespace ondrel;
using namespace ondrel::sim;

// Exit codes: 2 for an option value rejected here, 1 when the device or its control endpoint
// cannot be started, otherwise the result of the event loop.
int main(int argc, char **argv)
{
    // Must exist before the device is built, since Qt's sockets and timers depend on the
    // application's event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ondrel-device-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated Ondrel device over HTTP and HTTPS."));
    parser.addHelpOption();
    // The list of types in the help text comes from the simulator itself, so a newly added type
    // shows up without a change here.
    const QCommandLineOption typeOpt(QStringLiteral("type"),
                                     QStringLiteral("Device type: %1.").arg(SimDevice::knownTypes().join(QStringLiteral(", "))),
                                     QStringLiteral("type"), QStringLiteral("brenvo9s"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"), QStringLiteral("Serial number (default: one of the type)."), QStringLiteral("sn"));
    const QCommandLineOption fwOpt(QStringLiteral("firmware"), QStringLiteral("Firmware version (default: a current one of the type)."), QStringLiteral("version"));
    const QCommandLineOption modelOpt(QStringLiteral("model"), QStringLiteral("Model text of the descriptor."), QStringLiteral("text"));
    // An empty key turns the check off and the banner then prints "(any)". The default is the key
    // the tests send.
    const QCommandLineOption keyOpt(QStringLiteral("key"), QStringLiteral("Device key demanded over HTTPS (empty: any)."), QStringLiteral("key"), QStringLiteral("ondrel-sim"));
    const QCommandLineOption addrOpt(QStringLiteral("address"), QStringLiteral("Address to bind (127.0.0.N)."), QStringLiteral("ip"), QStringLiteral("127.0.0.2"));
    const QCommandLineOption httpOpt(QStringLiteral("http-port"), QStringLiteral("HTTP port, -1 for none."), QStringLiteral("port"), QStringLiteral("80"));
    const QCommandLineOption httpsOpt(QStringLiteral("https-port"), QStringLiteral("HTTPS port, -1 for none."), QStringLiteral("port"), QStringLiteral("443"));
    const QCommandLineOption controlOpt(QStringLiteral("control-port"), QStringLiteral("Port of the control endpoint, -1 for none."), QStringLiteral("port"), QStringLiteral("8099"));
    const QCommandLineOption certOpt(QStringLiteral("cert"), QStringLiteral("PEM certificate (default: a new self-signed one)."), QStringLiteral("file"));
    const QCommandLineOption pemKeyOpt(QStringLiteral("cert-key"), QStringLiteral("PEM private key of --cert."), QStringLiteral("file"));
    const QCommandLineOption refuseOpt(QStringLiteral("http-refusal"), QStringLiteral("Refuse plain-HTTP setup writes with 401 or 403."), QStringLiteral("status"), QStringLiteral("0"));
    const QCommandLineOption doneOpt(QStringLiteral("setup-done"), QStringLiteral("Start with the first setup done."));
    // The filter and the count come before "=", so "/setup.jsn@http#1=403" refuses one plain-HTTP
    // request for that path with 403.
    const QCommandLineOption faultOpt(QStringLiteral("fault"), QStringLiteral("Fault switch PATH[@http|@https][#COUNT]=ACTION (repeatable); ACTION: a status, hang, close, reset, delay:MS, reply:STATUS:BODY."), QStringLiteral("spec"));
    const QCommandLineOption tokenOpt(QStringLiteral("token"), QStringLiteral("A one-time token for /go."), QStringLiteral("token"));
    const QCommandLineOption downOpt(QStringLiteral("reboot-downtime"), QStringLiteral("Milliseconds away after a restart."), QStringLiteral("ms"), QStringLiteral("2000"));
    const QCommandLineOption textOpt(QStringLiteral("wifidata-as-text"), QStringLiteral("Serve /api/wifidata.jsn as text/html."));
    const QCommandLineOption restartOpt(QStringLiteral("restart"), QStringLiteral("How restart requests are met: answer, drop, stall, refuse:STATUS[:COUNT]."), QStringLiteral("behaviour"), QStringLiteral("answer"));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("No line per request."));
    // An option has to be in this list to be recognised; one that is declared above but left out
    // would be reported as unknown on the command line.
    parser.addOptions({typeOpt, serialOpt, fwOpt, modelOpt, keyOpt, addrOpt, httpOpt, httpsOpt, controlOpt,
                       certOpt, pemKeyOpt, refuseOpt, doneOpt, faultOpt, tokenOpt, downOpt, textOpt, restartOpt, quietOpt});
    // process() ends the program itself for --help and for unknown options, so the code below runs
    // with a command line that parsed.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    // The configuration is filled completely before the device is built from it. Texts such as the
    // fault specs and the restart behaviour are passed on unparsed.
    SimDeviceConfig cfg;
    cfg.type = parser.value(typeOpt);
    cfg.serial = parser.value(serialOpt);
    cfg.firmware = parser.value(fwOpt);
    cfg.model = parser.value(modelOpt);
    cfg.deviceKey = parser.value(keyOpt);
    // An address text that cannot be parsed gives a null address, which the check below reports.
    cfg.address = QHostAddress(parser.value(addrOpt));
    cfg.httpPort = parser.value(httpOpt).toInt();
    cfg.httpsPort = parser.value(httpsOpt).toInt();
    cfg.certPath = parser.value(certOpt);
    cfg.keyPath = parser.value(pemKeyOpt);
    cfg.httpWriteRefusal = parser.value(refuseOpt).toInt();
    cfg.setupDone = parser.isSet(doneOpt);
    // values() collects each --fault given, in order. The single-valued options use value(), where
    // the last occurrence wins.
    cfg.faults = parser.values(faultOpt);
    cfg.token = parser.value(tokenOpt);
    cfg.rebootDowntimeMs = parser.value(downOpt).toInt();
    cfg.wifiDataAsText = parser.isSet(textOpt);
    cfg.restartBehaviour = parser.value(restartOpt);
    // The option is the reverse of the setting: lines per request are on unless --quiet is given.
    cfg.verbose = !parser.isSet(quietOpt);
    // Checked before the device exists, so that a mistyped address is reported as a usage error
    // with code 2 and not as a failed bind. IPv6 addresses are turned down too.
    if (cfg.address.isNull() || cfg.address.protocol() != QAbstractSocket::IPv4Protocol) {
        err << "--address must be an IPv4 address\n";
        return 2;
    }
    // 0 is the default and means no refusal.
    if (cfg.httpWriteRefusal != 0 && cfg.httpWriteRefusal != 401 && cfg.httpWriteRefusal != 403) {
        err << "--http-refusal must be 0, 401 or 403\n";
        return 2;
    }

    // Exceptions thrown while the device is built or started end up in the handler below, as a
    // message on stderr and exit code 1.
    try {
        SimDevice device(cfg);
        device.start();
        // Declared after the device it points to, so it is destroyed first and its pointer stays
        // valid for its whole life.
        SimControl control(&device);
        const int controlPort = parser.value(controlOpt).toInt();
        // A negative port skips listen() altogether, and the control line is then left out of the
        // banner. The endpoint shares the device's address, so several simulators can use the same
        // control port on different addresses.
        if (controlPort >= 0 && !control.listen(cfg.address, quint16(controlPort))) {
            err << "Cannot open the control port: " << control.errorString() << '\n';
            return 1;
        }
        const QString addr = cfg.address.toString();
        // The banner reads back from the device instead of the configuration, so defaults chosen
        // for the type, such as the serial number, appear with their real values.
        out << "Simulated " << device.type() << " \"" << device.config().model << "\" SN " << device.serial()
            << " FW " << device.firmware() << '\n';
        // A port of 0 here means that the device does not listen on that scheme, and its line is
        // dropped.
        if (device.httpPort())
            out << "  http://" << addr << ':' << device.httpPort() << "/ondrel_dev.jsn\n";
        if (device.httpsPort())
            out << "  https://" << addr << ':' << device.httpsPort() << "/ondrel_dev.jsn (certificate SHA-256 "
                << device.certificateSha256() << ")\n";
        out << "  device key: " << (device.deviceKey().isEmpty() ? QStringLiteral("(any)") : device.deviceKey()) << '\n';
        // The program's own test waits for the text "control:" and expects the serial number and
        // the fingerprint to have been printed by then. Keep this line after them.
        if (controlPort >= 0)
            out << "  control: http://" << addr << ':' << control.port() << "/control/state\n";
        for (const QString &f : device.faults())
            out << "  fault: " << f << '\n';
        // The default behaviour is not mentioned, so this line marks a device that will meet
        // restart requests in another way.
        if (device.restartSwitch().current().mode != SimRestartBehaviour::Mode::Answer)
            out << "  restart requests: " << device.restartSwitch().current().toString() << '\n';
        // QTextStream buffers and exec() blocks, so without the flush a parent process reading the
        // pipe would wait for a banner that stays in the buffer.
        out.flush();
        // Returned from inside the try block so that the device and its control endpoint live as
        // long as the event loop runs.
        return app.exec();
    } catch (const std::exception &e) {
        err << "ondrel-device-sim: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
}
