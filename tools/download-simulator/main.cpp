// ondrel-download-sim: the firmware download server's legacy set-up look-up (HTTPS) and
// a stand-in legacy set-up page (HTTP). Run it in a private network namespace.
#include "tools/device-simulator/core/sim_certificate.h"
#include "tools/download-simulator/core/download_sim.h"

#include "ondrel_core/utils/errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace ondrel::sim;

// Options become a DownloadSimConfig, the simulator starts, and the event loop then serves
// requests until the process ends. Failures thrown as ondrel::Exception end it with exit code 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated firmware download server and legacy set-up page"));
    parser.addHelpOption();
    QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Address to bind"), QStringLiteral("ip"),
                               QStringLiteral("127.0.0.3"));
    QCommandLineOption httpsPort(QStringLiteral("https-port"), QStringLiteral("Look-up port (-1: off)"),
                                 QStringLiteral("port"), QStringLiteral("443"));
    QCommandLineOption httpPort(QStringLiteral("http-port"), QStringLiteral("Legacy page port (-1: off)"),
                                QStringLiteral("port"), QStringLiteral("80"));
    QCommandLineOption writeCert(QStringLiteral("write-cert"), QStringLiteral("Save the HTTPS certificate (PEM)"),
                                 QStringLiteral("file"));
    parser.addOptions({address, httpsPort, httpPort, writeCert});
    // Handles --help and unknown options by exiting the process here, before a certificate is made
    // or a port opened.
    parser.process(app);
    try {
        DownloadSimConfig cfg;
        cfg.address = QHostAddress(parser.value(address));
        cfg.httpsPort = parser.value(httpsPort).toInt();
        cfg.httpPort = parser.value(httpPort).toInt();
        // The identity is needed only for the look-up listener, so with --https-port -1 nothing is
        // generated and --write-cert writes no file.
        if (cfg.httpsPort >= 0) {
            const SimIdentity identity = generateSelfSignedIdentity(parser.value(address));
            cfg.tls = identity.serverConfiguration();
            if (parser.isSet(writeCert)) {
                // Saved before start(), so the certificate is on disk by the time the ready line
                // is printed and a client can load it then.
                QFile f(parser.value(writeCert));
                if (f.open(QIODevice::WriteOnly))
                    f.write(identity.certificate.toPem());
            }
        }
        DownloadSim sim(cfg);
        sim.start();
        // Reports the ports the servers return, not the option values.
        std::printf("download simulator on %s (https %d, http %d)\n", qPrintable(parser.value(address)),
                    int(sim.httpsPort()), int(sim.httpPort()));
        // Output to a pipe is block-buffered and exec() does not return while serving, so without
        // the flush a parent process waiting for this line would not see it.
        std::fflush(stdout);
        return app.exec();
    } catch (const ondrel::Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
}
