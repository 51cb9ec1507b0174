/*
 * Plays HTTP and Modbus TCP devices whose contents are set from product descriptions. The HTTP
 * side keeps one canned answer per path and serves it on request; the Modbus side keeps holding
 * and input register tables. The simulate functions work backwards from the layout a reader
 * expects: they undo scale and sign, then place the raw value at the described JSON path or
 * register. Numbers pass through encoding and byte ordering before they reach the tables, while
 * text goes in directly.
 */
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QModbusDataUnitMap>
#include <QModbusTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QVariant>
#include <cmath>
#include <cstring>

namespace ondrel {

// ------------------------------------------------------------------------ HTTP

SimHttpPeripheral::SimHttpPeripheral(QHostAddress address, quint16 port, QObject *parent)
    : QObject(parent), m_address(std::move(address)), m_port(port)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is drained until it
        // returns null. Each socket deletes itself after disconnecting.
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

SimHttpPeripheral::~SimHttpPeripheral() = default;

bool SimHttpPeripheral::listen()
{
    return m_server.listen(m_address, m_port);
}

quint16 SimHttpPeripheral::port() const
{
    return m_server.serverPort();
}

// Replaces the whole answer for the path; JSON bodies set one after another on the same path are
// not merged.
void SimHttpPeripheral::setResponse(const QString &path, int status, QByteArray body, QByteArray contentType)
{
    m_answers.insert(path, Answer{status, std::move(body), std::move(contentType)});
}

void SimHttpPeripheral::setJson(const QString &path, const Json &body, int status)
{
    setResponse(path, status, dumpJson(body));
}

// A request may arrive in pieces, so unfinished headers are kept in a property of the socket and
// joined with the next read. Nothing is answered until the blank line that ends the headers.
void SimHttpPeripheral::serve(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", buffer.mid(end + 4));
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QByteArray method = requestLine.value(0);
    // Only the path is looked up: "/status?id=0" finds the answer stored for "/status". value()
    // yields an empty array for a missing part, so a malformed request line ends in the 404
    // answer.
    const QString path = QUrl(QString::fromLatin1(requestLine.value(1))).path();
    Answer a{404, QByteArrayLiteral("{\"error\":\"not found\"}"), "application/json"};
    if (m_answers.contains(path))
        a = m_answers.value(path);
    // GETs are counted even when the path has no answer; other methods are not.
    if (method == "GET")
        m_counts[path] += 1;
    // Content-Length gives the full body size for HEAD as well, although the body is then left
    // out.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Sim\r\nContent-Type: " + a.contentType +
                     "\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (method != "HEAD")
        out += a.body;
    socket->write(out);
    // Closes only after the pending bytes are written, matching the "Connection: close" header.
    socket->disconnectFromHost();
}

// ---------------------------------------------------------------------- Modbus

SimModbusPeripheral::SimModbusPeripheral(QHostAddress address, quint16 port, int unitId, QObject *parent)
    : QObject(parent), m_address(std::move(address)), m_port(port), m_server(std::make_unique<QModbusTcpServer>())
{
    // The map must exist before values are set, since the server refuses addresses outside it.
    // Both tables cover addresses 0 to 65534.
    QModbusDataUnitMap map;
    map.insert(QModbusDataUnit::HoldingRegisters, QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 0, 65535));
    map.insert(QModbusDataUnit::InputRegisters, QModbusDataUnit(QModbusDataUnit::InputRegisters, 0, 65535));
    m_server->setMap(map);
    m_server->setServerAddress(unitId);
    m_server->setConnectionParameter(QModbusDevice::NetworkAddressParameter, m_address.toString());
    m_server->setConnectionParameter(QModbusDevice::NetworkPortParameter, m_port);
}

SimModbusPeripheral::~SimModbusPeripheral()
{
    m_server->disconnectDevice();
}

bool SimModbusPeripheral::listen()
{
    return m_server->connectDevice();
}

// The count is shared with the caller, so it stays readable after the server has deleted the
// observer. Installing another observer replaces this one, and the earlier count then stops
// rising.
std::shared_ptr<int> countModbusConnections(SimModbusPeripheral &sim)
{
    struct Counter : QModbusTcpConnectionObserver {
        std::shared_ptr<int> count = std::make_shared<int>(0);
        bool acceptNewConnection(QTcpSocket *) override
        {
            ++*count;
            return true;
        }
    };
    auto *counter = new Counter; // the server owns it
    // Taken before the observer is handed over, because the server owns it from then on.
    std::shared_ptr<int> count = counter->count;
    sim.server()->installConnectionObserver(counter);
    return count;
}

ModbusRegisterRange simRange(const QString &type)
{
    return type == QLatin1String("input") ? ModbusRegisterRange::input : ModbusRegisterRange::holding;
}

// Takes big-endian register bytes: 12 34 56 78 (hex) at address 100 stores 0x1234 in 100 and
// 0x5678 in 101. A trailing odd byte is ignored. The quint8 casts keep bytes above 0x7f from being
// sign-extended.
void SimModbusPeripheral::setBytes(ModbusRegisterRange range, int address, const QByteArray &wire)
{
    const auto table =
        range == ModbusRegisterRange::input ? QModbusDataUnit::InputRegisters : QModbusDataUnit::HoldingRegisters;
    for (int i = 0; i + 1 < wire.size(); i += 2)
        m_server->setData(table, quint16(address + i / 2), quint16((quint8(wire[i]) << 8) | quint8(wire[i + 1])));
}

// Returns the value in big-endian order before any reordering. Integer types round to the nearest
// whole number, and an unknown type gives an empty array, so setNumber() then writes no register.
QByteArray encodeModbusNumber(double value, const QString &dataType)
{
    auto be = [](quint32 v, int bytes) {
        QByteArray out;
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xff));
        return out;
    };
    const qint64 i = qint64(std::llround(value));
    if (dataType == QLatin1String("float32")) {
        const float f = float(value);
        quint32 bits = 0;
        std::memcpy(&bits, &f, 4);
        return be(bits, 4);
    }
    // Keeps the low 16 bits, so signed and unsigned share one path: -5 becomes 0xFFFB and 70000
    // wraps to 4464.
    if (dataType == QLatin1String("int16") || dataType == QLatin1String("uint16"))
        return be(quint32(quint16(qint16(i))), 2);
    if (dataType == QLatin1String("int32") || dataType == QLatin1String("uint32"))
        return be(quint32(i), 4);
    // The _nc types hold a sign bit and a magnitude instead of two's complement: -5 becomes 0x8005
    // here and 0x80000005 in the 32-bit form.
    if (dataType == QLatin1String("int16_nc"))
        return be(quint32((i < 0 ? 0x8000u : 0u) | (quint32(std::llabs(i)) & 0x7fffu)), 2);
    if (dataType == QLatin1String("int32_nc"))
        return be((i < 0 ? 0x80000000u : 0u) | (quint32(std::llabs(i)) & 0x7fffffffu), 4);
    return {};
}

void SimModbusPeripheral::setNumber(ModbusRegisterRange range, int address, const QString &dataType, double value,
                                    const QString &byteOrder, const QString &wordOrder)
{
    // Every reordering is its own inverse, so ordering the value gives the wire bytes.
    setBytes(range, address, orderModbusBytes(encodeModbusNumber(value, dataType), modbusEndianness(byteOrder, wordOrder)));
}

// Cuts or pads with NULs to exactly the given number of registers, so a shorter text leaves no
// remains of a longer one. "ABC" in two registers is stored as 0x4142, 0x4300.
void SimModbusPeripheral::setText(ModbusRegisterRange range, int address, int registers, const QString &text)
{
    QByteArray bytes = text.toLatin1().left(registers * 2);
    bytes.append(QByteArray(registers * 2 - bytes.size(), '\0'));
    setBytes(range, address, bytes);
}

// ----------------------------------------------------------- catalogue layouts

Json jsonWithPath(const QString &path, const Json &value)
{
    const QStringList segments = path.split(QLatin1Char('.'));
    Json out = value;
    for (qsizetype i = segments.size() - 1; i >= 0; --i) {
        bool isIndex = false;
        const int index = segments[i].toInt(&isIndex);
        Json wrap;
        if (isIndex && index >= 0) {
            wrap = Json::array();
            // Empty objects fill the places before the index so that the value lands at its own
            // position.
            for (int k = 0; k < index; ++k)
                wrap.push_back(Json::object());
            wrap.push_back(out);
        } else {
            wrap = Json::object();
            wrap[segments[i].toStdString()] = out;
        }
        out = wrap;
    }
    return out;
}

void simulateIdentification(SimHttpPeripheral &http, const HttpIdentificationConfig &id, const QString &model)
{
    // Any query in the configured path is dropped, because serve() looks answers up by bare path.
    http.setJson(QUrl(id.path).path(), jsonWithPath(id.modelJsonPath, Json(model.toStdString())));
}

void simulateIdentification(SimModbusPeripheral &modbus, const ModbusIdentificationConfig &id, const QString &model)
{
    const ModbusRegister &r = id.reg;
    if (r.dataType == QLatin1String("string"))
        modbus.setText(simRange(r.type), r.address, r.length, model);
    else
        modbus.setNumber(simRange(r.type), r.address, r.dataType, model.toDouble());
}

void simulateLivePower(SimHttpPeripheral &http, const HttpProduct &product, double watts)
{
    const HttpDataPoint *dp = product.registers.livePower.asHttp();
    if (!dp || !dp->jsonPath)
        return;
    // A path with a leading slash is used as it stands; otherwise the product's base path goes in
    // front, so "status" under "/api/" becomes "/api/status".
    QString path = dp->httpPath;
    if (!path.startsWith(QLatin1Char('/')))
        path = product.httpConfig.basePath + path;
    // Inverse of the reader's conversion: 1000 W at scale 0.1 is stored as 10000, or as -10000
    // when the point inverts its sign.
    const double raw = watts / dp->scaleValue() * (dp->invertsSign() ? -1 : 1);
    http.setJson(path, jsonWithPath(*dp->jsonPath, Json(raw)));
}

void simulateLivePower(SimModbusPeripheral &modbus, const ModbusProduct &product, double watts, int scaleExponent,
                       quint32 serial, quint8 mask)
{
    const ModbusDataPoint *dp = product.registers.livePower.asModbus();
    if (!dp)
        return;
    const ModbusConfig &c = product.modbusConfig;
    // This layout stores serial plus watts as four big-endian bytes, each XORed with the mask.
    // Serial 1000 and 500 W give 1500, or 00 00 05 DC; with mask 0xFF the wire holds FF FF FA 23.
    // Negative watts subtract from the serial, modulo 2^32.
    if (dp->obfuscation == QStringLiteral("ondrel_xor_serial") && dp->reg) {
        const quint32 raw = quint32(qint64(serial) + qint64(std::llround(watts)));
        QByteArray wire;
        for (int shift = 24; shift >= 0; shift -= 8)
            wire.append(char(quint8((raw >> shift) & 0xff) ^ mask));
        // Fills the registers beyond the first two with the mask itself, which XORs back to zero.
        wire.append(QByteArray(qMax(0, dp->reg->length * 2 - 4), char(mask)));
        modbus.setBytes(ModbusRegisterRange::holding, dp->reg->address, wire);
        return;
    }
    double scale = dp->scaleNumber().value_or(1.0);
    // A fixed scale takes precedence. Otherwise the exponent is written to the scale register and
    // applied here too, so both agree: exponent -1 means 0.1, and 500 W is stored as 5000.
    if (!dp->scaleNumber() && dp->scaleRegister) {
        scale = std::pow(10.0, scaleExponent);
        modbus.setNumber(simRange(dp->scaleRegister->type), dp->scaleRegister->address, dp->scaleRegister->dataType,
                         scaleExponent, c.byteOrder, c.wordOrder);
    }
    const double raw = watts / scale * (dp->invertsSign() ? -1 : 1);
    if (dp->registerL1 && dp->registerL2 && dp->registerL3) {
        // Uneven shares keep the phases distinguishable: 600 splits into 300, 200 and 100. The
        // third is the remainder, so the three add up to raw before each is encoded.
        const double l1 = raw / 2, l2 = raw / 3, l3 = raw - l1 - l2;
        modbus.setNumber(simRange(dp->registerL1->type), dp->registerL1->address, dp->registerL1->dataType, l1,
                         c.byteOrder, c.wordOrder);
        modbus.setNumber(simRange(dp->registerL2->type), dp->registerL2->address, dp->registerL2->dataType, l2,
                         c.byteOrder, c.wordOrder);
        modbus.setNumber(simRange(dp->registerL3->type), dp->registerL3->address, dp->registerL3->dataType, l3,
                         c.byteOrder, c.wordOrder);
    } else if (dp->reg) {
        modbus.setNumber(simRange(dp->reg->type), dp->reg->address, dp->reg->dataType, raw, c.byteOrder, c.wordOrder);
    }
}

} // namespace ondrel
