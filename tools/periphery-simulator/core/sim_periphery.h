#pragma once
// A simulated periphery device: an HTTP peer (identification documents, live power
// documents) and a Modbus TCP peer (registers), each bound to one loopback address.
//
//   SimHttpPeripheral http(QHostAddress("127.0.0.7"), 8080);
//   http.listen();
//   simulateIdentification(http, vendor.identifications[0], "NX-5");   // JSON at the path
//   simulateLivePower(http, product.asHttp(), 1234.0);                 // value at json_path
//
//   SimModbusPeripheral meter(QHostAddress("127.0.0.7"), 502, /*unit*/ 1);
//   meter.listen();
//   simulateLivePower(meter, *product.asModbusTcp(), -850.0);  // registers in the layout
//
// The values are written the way the catalogue describes them: scale, sign, per-phase
// split, scale register, byte and word order, and for the maker's meter the serial
// scrambling with the one-byte mask.
#include "ondrel_core/firmware/modbus.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <memory>

class QModbusTcpServer;

namespace ondrel {

class SimHttpPeripheral : public QObject {
    Q_OBJECT
public:
    SimHttpPeripheral(QHostAddress address, quint16 port, QObject *parent = nullptr);
    ~SimHttpPeripheral() override;
    bool listen();
    quint16 port() const;
    QHostAddress address() const { return m_address; }

    /// Answers GET and HEAD of `path` (query ignored). Unknown paths answer 404.
    void setResponse(const QString &path, int status, QByteArray body,
                     QByteArray contentType = "application/json");
    void setJson(const QString &path, const Json &body, int status = 200);
    /// GET requests received per path.
    int requestCount(const QString &path) const { return m_counts.value(path); }

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType;
    };
    void serve(class QTcpSocket *socket);

    QHostAddress m_address;
    quint16 m_port;
    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_counts;
};

class SimModbusPeripheral : public QObject {
    Q_OBJECT
public:
    SimModbusPeripheral(QHostAddress address, quint16 port, int unitId, QObject *parent = nullptr);
    ~SimModbusPeripheral() override;
    bool listen();
    quint16 port() const { return m_port; }
    QModbusTcpServer *server() const { return m_server.get(); }

    /// Writes registers given as wire bytes (two per register, high byte first).
    void setBytes(ModbusRegisterRange range, int address, const QByteArray &wire);
    /// Writes a number of a catalogue data type in the given byte and word order.
    void setNumber(ModbusRegisterRange range, int address, const QString &dataType, double value,
                   const QString &byteOrder = QStringLiteral("big_endian"),
                   const QString &wordOrder = QStringLiteral("big_endian"));
    /// Writes text into `registers` registers, padded with NUL bytes.
    void setText(ModbusRegisterRange range, int address, int registers, const QString &text);

private:
    QHostAddress m_address;
    quint16 m_port;
    std::unique_ptr<QModbusTcpServer> m_server;
};

/// Counts the Modbus TCP connections `sim` accepts from now on (each live power read opens
/// one of its own).
std::shared_ptr<int> countModbusConnections(SimModbusPeripheral &sim);

/// The most significant byte first of `value` as a catalogue data type (2 or 4 bytes);
/// empty for "string" or an unknown type. Sign-magnitude for the "_nc" types.
QByteArray encodeModbusNumber(double value, const QString &dataType);

/// Range of a catalogue register type text.
ModbusRegisterRange simRange(const QString &type);

/// The identification answer for `model`: for HTTP a JSON document with the model at the
/// model path; for Modbus the model text in the identification register.
void simulateIdentification(SimHttpPeripheral &http, const HttpIdentificationConfig &id, const QString &model);
void simulateIdentification(SimModbusPeripheral &modbus, const ModbusIdentificationConfig &id, const QString &model);

/// The live power answer of an HTTP product: the raw value at the data point's JSON path
/// (watts / scale, with the sign inverted when the data point says so).
void simulateLivePower(SimHttpPeripheral &http, const HttpProduct &product, double watts);
/// The live power registers of a Modbus TCP product. A per-phase data point gets the
/// watts split 1/2, 1/3, 1/6 over L1..L3; a scale register gets exponent `scaleExponent`.
/// The maker's meter (obfuscation "ondrel_xor_serial") gets (watts + serial) scrambled
/// with `mask`.
void simulateLivePower(SimModbusPeripheral &modbus, const ModbusProduct &product, double watts, int scaleExponent = 0,
                       quint32 serial = 0, quint8 mask = 0);

/// A JSON document with `value` at the dotted `path` (numeric segments make lists).
Json jsonWithPath(const QString &path, const Json &value);

} // namespace ondrel
