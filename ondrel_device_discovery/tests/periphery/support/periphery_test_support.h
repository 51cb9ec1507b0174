#pragma once
// Helpers of the periphery tests: the private-network guard, the Python peers (an
// independent Modbus TCP server and an independent mDNS responder), log capture, and
// the catalogue pieces the tests build.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ondrel::test {

/// True when every network interface of this process is a loopback one (the tests run
/// inside `unshare -rn`); a test that opens sockets must not run otherwise.
bool inPrivateNetwork();
/// Inside the private namespace: multicast on lo and a route for 224.0.0.0/4 via lo, so
/// that mDNS questions and answers stay on loopback. False when that is not possible. A
/// program that calls it runs in a namespace of its own (ONDREL_OWN_NAMESPACE_TESTS in
/// cmake/TestNets.cmake), so that no other program depends on whether it ran first.
bool enableLoopbackMulticast();

/// The Debian interpreter with `module` importable, or empty.
QString pythonWith(const QString &module);

/// A Python peer started from tests/periphery/peers; stopped when destroyed.
class PeerProcess {
public:
    ~PeerProcess();
    /// Starts `script` with `args` and waits (up to 10 s) for its "READY" line. A peer
    /// that cannot import a module says which on its standard error and exits.
    bool start(const QString &python, const QString &script, const QStringList &args,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    /// Why the start failed: how the peer ended, then its standard error.
    QString output() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_script;
    QByteArray m_stderr;
};

/// Every log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const { return m_lines; }
    bool contains(const QString &fragment) const;

private:
    std::shared_ptr<QStringList> m_store;
    quint64 m_id = 0;
    QStringList &m_lines;
};

ModbusRegister reg(int address, const QString &dataType, int length = -1, const QString &type = QStringLiteral("holding"));
/// A Modbus TCP product whose live power is `point`.
Product modbusProduct(const QString &name, int port, int unitId, ModbusDataPoint point,
                      const QString &byteOrder = QStringLiteral("big_endian"),
                      const QString &wordOrder = QStringLiteral("big_endian"), const QString &modelMatch = {});
/// An HTTP product whose live power is `point`.
Product httpProduct(const QString &name, const QString &basePath, HttpDataPoint point, const QString &modelMatch = {});

/// The bundled catalogue.
VendorsConfig bundledCatalogue();

} // namespace ondrel::test
