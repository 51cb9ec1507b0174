// ondrel-backend-sim: the simulated setup back-end (see core/backend_sim.h and
// docs/simulators.md, "Simulated back-end").
#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/assets/assets.h"
#include "tools/backend-simulator/core/backend_sim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

using namespace ondrel;
using namespace ondrel::sim;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw IoException(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

// Brings the simulator up in a fixed order: options, configuration, listeners, then the event
// loop. A failure before the loop leaves as an exception, which main() reports with exit code 1;
// otherwise the return value is the loop's own.
int run(QCoreApplication &app)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Simulated setup back-end of the Ondrel Setup App"));
    p.addHelpOption();
    const QCommandLineOption address({QStringLiteral("address")}, QStringLiteral("Address to bind (default 127.0.0.1)."),
                                     QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption httpPort({QStringLiteral("http-port")}, QStringLiteral("Plain HTTP port (-1: off; default 8080)."),
                                      QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption httpsPort({QStringLiteral("https-port")}, QStringLiteral("HTTPS port (-1: off, the default)."),
                                       QStringLiteral("port"), QStringLiteral("-1"));
    const QCommandLineOption cert({QStringLiteral("cert")}, QStringLiteral("PEM certificate for HTTPS (default: a new self-signed one made with openssl)."),
                                  QStringLiteral("file"));
    const QCommandLineOption certKey({QStringLiteral("cert-key")}, QStringLiteral("PEM private key for --cert."),
                                     QStringLiteral("file"));
    const QCommandLineOption certOut({QStringLiteral("write-cert")}, QStringLiteral("Write the HTTPS certificate (PEM) here, to trust it in a client."),
                                     QStringLiteral("file"));
    const QCommandLineOption key({QStringLiteral("key")}, QStringLiteral("The back-end key (required; the same text the app was built with)."),
                                 QStringLiteral("text"));
    const QCommandLineOption skew({QStringLiteral("skew")}, QStringLiteral("Clock skew in seconds (may be negative)."),
                                  QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption window({QStringLiteral("window")}, QStringLiteral("Accepted signature age in seconds (default 30)."),
                                    QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption catalogue({QStringLiteral("catalogue")}, QStringLiteral("Catalogue JSON file (default: the app's bundled catalogue)."),
                                       QStringLiteral("file"));
    const QCommandLineOption docs({QStringLiteral("docs")}, QStringLiteral("Folder served under /docs/."), QStringLiteral("dir"));
    const QCommandLineOption installer({QStringLiteral("installer")}, QStringLiteral("Installer package served as the latest Windows release."),
                                       QStringLiteral("file"));
    const QCommandLineOption msix({QStringLiteral("msix-version")}, QStringLiteral("Version of the release (default 1.0.0)."),
                                  QStringLiteral("text"), QStringLiteral("1.0.0"));
    const QCommandLineOption build({QStringLiteral("build")}, QStringLiteral("Build number of the release (default 1)."),
                                   QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption minBuild({QStringLiteral("min-build")}, QStringLiteral("Minimum supported build (default 1)."),
                                      QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption store({QStringLiteral("store")}, QStringLiteral("Folder where received feedback and telemetry are written."),
                                   QStringLiteral("dir"));
    p.addOptions({address, httpPort, httpsPort, cert, certKey, certOut, key, skew, window, catalogue, docs, installer, msix,
                  build, minBuild, store});
    // process() ends the program itself for --help and for unknown options, so the lines below see
    // options that parsed.
    p.process(app);

    QTextStream out(stdout);
    // Checked before a port is bound or a file written. With an empty key signatureValid() refuses
    // every signature, so the signed paths would answer 401.
    if (!p.isSet(key))
        throw ArgumentError(QStringLiteral("--key is required (e.g. the output of `openssl rand -hex 32`)"));
    BackendSimConfig config;
    // The key is used as its text bytes and isn't decoded from hex: 64 hex digits make a 64-byte
    // key. The client has to use the same text.
    config.hmacKey = p.value(key).toUtf8();
    config.clockSkewSeconds = p.value(skew).toLongLong();
    config.signatureWindowSeconds = p.value(window).toInt();
    // Read once at the start, so later edits of the file don't reach a running simulator, whereas
    // the installer and the docs are read per request. An unreadable file throws and stops the
    // start.
    config.catalogue = readAll(p.isSet(catalogue) ? p.value(catalogue) : assets::vendorConfigPath());
    config.docsDir = p.value(docs);
    config.installerFile = p.value(installer);
    config.msixVersion = p.value(msix);
    config.build = p.value(build).toLongLong();
    config.minSupportedBuild = p.value(minBuild).toLongLong();
    config.storeDir = p.value(store);

    // The application is the parent and deletes the simulator, which is why there is no delete
    // here, nor on the exceptions thrown below.
    auto *sim = new BackendSimulator(config, &Clock::system(), &app);
    // Captures the stream by reference, which holds because requests arrive while app.exec() below
    // keeps this function on the stack. Qt::endl flushes, so a program reading through a pipe gets
    // each line at once.
    QObject::connect(sim, &BackendSimulator::requestHandled, &app, [&out](const QString &line) {
        out << line << Qt::endl;
    });
    const QHostAddress host(p.value(address));
    if (host.isNull())
        throw ArgumentError(QStringLiteral("Not an IP address: %1").arg(p.value(address)));
    const int hp = p.value(httpPort).toInt();
    const int sp = p.value(httpsPort).toInt();
    // A negative port switches the listener off and 0 lets the system pick one, so the printed URL
    // comes from httpUrl(), which holds the port really bound, and not from hp.
    if (hp >= 0) {
        if (!sim->listenHttp(host, quint16(hp)))
            throw IoException(QStringLiteral("Cannot listen on %1:%2").arg(host.toString()).arg(hp));
        out << "HTTP  " << sim->httpUrl().toString() << Qt::endl;
    }
    if (sp >= 0) {
        // --cert needs --cert-key with it: otherwise the key path is empty, can't be read and ends
        // the start. The generated certificate names just the bound address, so clients that check
        // it have to connect by that address.
        const BackendSimIdentity id = p.isSet(cert) ? loadBackendIdentity(p.value(cert), p.value(certKey))
                                                    : generateBackendIdentity({host.toString()});
        // Written, and closed at the end of the block, before the HTTPS line is printed, so a
        // program that waits for that line can read the certificate file right away.
        if (p.isSet(certOut)) {
            QFile f(p.value(certOut));
            if (!f.open(QIODevice::WriteOnly) || f.write(id.certificate.toPem()) < 0)
                throw IoException(QStringLiteral("Cannot write %1").arg(p.value(certOut)));
        }
        if (!sim->listenHttps(host, quint16(sp), id))
            throw IoException(QStringLiteral("Cannot listen on %1:%2 (TLS)").arg(host.toString()).arg(sp));
        out << "HTTPS " << sim->httpsUrl().toString() << Qt::endl;
    }
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ondrel-backend-sim"));
    // app is created outside the try block, so it outlives a failed run(), and the simulator it
    // owns is deleted at the end of main().
    try {
        return run(app);
    } catch (const std::exception &e) {
        QTextStream(stderr) << "ondrel-backend-sim: " << describeFailure(e) << Qt::endl;
        return 1;
    }
}
