/*
 * Gives the periphery tests their surroundings: a check that sockets stay on loopback, Python
 * peers run as child processes, a view of the log, and small builders for catalogue products. A
 * test checks the network first, then looks for an interpreter with pythonWith and hands it to
 * PeerProcess, which waits until the peer reports that it is ready. Helpers report failure through
 * false or an empty value, so that the test itself decides whether to skip or fail.
 */
#include "ondrel_device_discovery/tests/periphery/support/periphery_test_support.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/assets/assets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QStandardPaths>

namespace ondrel::test {

// One interface without the loopback flag is enough for false, even when it is down. An empty
// interface list gives true.
bool inPrivateNetwork()
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : all) {
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

// True needs a normal exit with code 0 within 5 seconds. A program that cannot be started makes
// waitForFinished return false, so it needs no check of its own.
static bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The guard comes first because the commands below change the routing and multicast settings of
// the whole network namespace; outside a private one they would alter the machine itself.
bool enableLoopbackMulticast()
{
    if (!inPrivateNetwork())
        return false;
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty())
        return false;
    if (!run(ip, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("multicast"),
                  QStringLiteral("on")}))
        return false;
    // The route may exist already (a second test in the same namespace).
    run(ip, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("224.0.0.0/4"), QStringLiteral("dev"),
             QStringLiteral("lo")});
    return true;
}

QString pythonWith(const QString &module)
{
    QStringList candidates = {QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty())
        candidates << onPath;
    for (const QString &python : candidates) {
        // Importing the module in the interpreter itself also catches one that is installed but
        // lacks something it needs.
        if (QFile::exists(python) && run(python, {QStringLiteral("-c"), QStringLiteral("import ") + module}))
            return python;
    }
    return {};
}

// Waiting after the kill lets the process end before its QProcess is destroyed, so its port is
// free for a later peer.
PeerProcess::~PeerProcess()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

bool PeerProcess::start(const QString &python, const QString &script, const QStringList &args,
                        const QProcessEnvironment &environment)
{
    // A second start replaces the old QProcess, whose destructor kills a peer still running.
    m_process = std::make_unique<QProcess>();
    m_script = script;
    m_stderr.clear();
    const QString path = qEnvironmentVariable("ONDREL_TEST_SOURCE_DIR") +
                         QStringLiteral("/ondrel_device_discovery/tests/periphery/peers/") + script;
    m_process->setProcessEnvironment(environment);
    m_process->start(python, QStringList{path} + args);
    if (!m_process->waitForStarted(60000))
        return false;
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // A slow start (python imports on a loaded machine) is not a failure; an early end is.
    while (t.elapsed() < 120000 && m_process->state() == QProcess::Running) {
        // The short wait lets the loop look at the process state and the elapsed time again even
        // when the peer prints nothing.
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
        m_stderr += m_process->readAllStandardError();
        // The search runs over all output so far, so a "READY" split between two reads is still
        // found.
        if (out.contains("READY"))
            return true;
    }
    // Picks up what the peer wrote between the last read and its end, usually the very message
    // that explains the failure.
    m_stderr += m_process->readAllStandardError();
    return false;
}

QString PeerProcess::output() const
{
    if (!m_process)
        return QStringLiteral("peer not started");
    QString how;
    // Must be asked before the state: a process that failed to start is also NotRunning, and its
    // exit code would mean nothing.
    if (m_process->error() == QProcess::FailedToStart)
        how = QStringLiteral("%1 did not start: %2").arg(m_process->program(), m_process->errorString());
    else if (m_process->state() == QProcess::NotRunning)
        how = QStringLiteral("%1 ended with exit code %2").arg(m_script).arg(m_process->exitCode());
    else
        how = QStringLiteral("%1 did not print READY within 10 s").arg(m_script);
    const QString err = QString::fromUtf8(m_stderr + m_process->readAllStandardError()).trimmed();
    return err.isEmpty() ? how : how + QStringLiteral(":\n") + err;
}

LogCapture::LogCapture() : m_store(std::make_shared<QStringList>()), m_lines(*m_store)
{
    // The listener holds its own reference to the list, so a line delivered late never reaches a
    // destroyed list. m_lines refers to the same list, which is why m_store has to be declared
    // before it.
    auto store = m_store;
    m_id = LogBuffer::instance().listen(nullptr, [store](const QString &line) { store->append(line); });
}

LogCapture::~LogCapture()
{
    LogBuffer::instance().unlisten(m_id);
}

bool LogCapture::contains(const QString &fragment) const
{
    // Listeners hear lines from the event loop; the buffer has them at once.
    for (const QString &l : LogBuffer::instance().lines()) {
        if (l.contains(fragment))
            return true;
    }
    return false;
}

ModbusRegister reg(int address, const QString &dataType, int length, const QString &type)
{
    // A negative length means "derive it": "int32", "uint32" and "float32" take two registers by
    // their ending, "int32_nc" is named because it ends differently, and the rest take one. An
    // explicit length is kept even if it does not suit the type, which tests use to provoke
    // decoding errors.
    if (length < 0)
        length = (dataType.endsWith(QLatin1String("32")) || dataType == QLatin1String("int32_nc")) ? 2 : 1;
    return ModbusRegister{address, type, dataType, length};
}

Product modbusProduct(const QString &name, int port, int unitId, ModbusDataPoint point, const QString &byteOrder,
                      const QString &wordOrder, const QString &modelMatch)
{
    ModbusProduct p;
    p.name = name;
    p.modelMatch = modelMatch;
    p.modbusConfig = ModbusConfig{port, unitId, byteOrder, wordOrder};
    p.registers.livePower = DataPoint(std::move(point));
    return Product(p);
}

Product httpProduct(const QString &name, const QString &basePath, HttpDataPoint point, const QString &modelMatch)
{
    HttpProduct p;
    p.name = name;
    p.modelMatch = modelMatch;
    p.httpConfig = HttpConfig{basePath};
    p.registers.livePower = DataPoint(std::move(point));
    return Product(p);
}

VendorsConfig bundledCatalogue()
{
    QFile f(assets::vendorConfigPath());
    // A catalogue that cannot be opened gives an empty one, so a test should check that it found
    // its vendor.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return VendorsConfig::fromJson(parseJson(f.readAll()));
}

} // namespace ondrel::test
