/*
 * Reads Modbus registers over TCP and turns register and JSON values into numbers and text. An
 * element describes what to read; buildModbusRegister or rawModbusElement prepares it,
 * ModbusTcpConnection::read sends the request, and setFromBytes stores the decoded answer in it
 * for registerAsNum and extractRegisterValue. The connection reports outcomes as response codes
 * rather than exceptions, and its waits are Completion objects settled by Qt signals or timers.
 * runWithModbusClient puts connect, a caller's action and disconnect around one connection and
 * turns failures into log lines and a callback.
 */
#include "ondrel_device_discovery/periphery/probe_primitives.h"

#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/periphery/completion.h"

#include <QLocale>
#include <QModbusDataUnit>
#include <QModbusReply>
#include <QModbusTcpClient>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>
#include <cmath>

namespace ondrel {

// Call this only from inside a catch handler: it rethrows the current exception to find its type,
// and a bare throw with no active exception terminates the program.
QString currentFailureText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return describeFailure(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// ------------------------------------------------------------------ JSON paths

std::optional<Json> extractJsonPath(const Json &document, const QString &path)
{
    // Narrower than toLongLong, which also accepts surrounding spaces. A segment such as -1 passes
    // here and is then refused by the range check.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    // Empty parts are kept, so a..b looks up an empty key between a and b, and an empty path looks
    // up an empty key in the root rather than returning the whole document.
    const QStringList segments = path.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // Walks by pointer so that nothing is copied on the way; only the value found is copied on
    // return. For items.0.id it steps from object to array element to member.
    const Json *current = &document;
    for (const QString &segment : segments) {
        if (current->is_object()) {
            const auto it = current->find(segment.toStdString());
            if (it == current->end())
                return std::nullopt;
            current = &*it;
        } else if (current->is_array()) {
            if (!integer.match(segment).hasMatch())
                return std::nullopt;
            bool ok = false;
            const qlonglong index = segment.toLongLong(&ok);
            if (!ok || index < 0 || index >= qlonglong(current->size()))
                return std::nullopt;
            current = &(*current)[size_t(index)];
        } else {
            // A string, number or boolean has nothing below it, so a path that goes on past one
            // finds nothing.
            return std::nullopt;
        }
        // Null counts as missing at any depth, including the last segment, so callers never
        // receive a null value.
        if (current->is_null())
            return std::nullopt;
    }
    return *current;
}

static QString doubleText(double d)
{
    // NaN and the infinities are handled first because the whole-number test and QString::number
    // would not give these spellings.
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Whole numbers keep a .0 so that they still read as doubles: 230 becomes 230.0, while 0.5
    // falls through and stays 0.5. From 1e21 on the shortest form is used, such as 1e+21.
    if (d == std::floor(d) && std::fabs(d) < 1e21)
        return QString::number(d, 'f', 0) + QStringLiteral(".0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Strings come back without JSON quotes, while objects and arrays are written as JSON.
QString jsonValueText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // The integer test is true for signed and unsigned values alike. The unsigned branch is needed
    // for values above the signed 64-bit maximum, such as 18446744073709551615, which would
    // otherwise turn negative.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? QString::number(value.get<quint64>()) : QString::number(value.get<qint64>());
    if (value.is_number_float())
        return doubleText(value.get<double>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_null())
        return QStringLiteral("null");
    return QString::fromUtf8(dumpJson(value));
}

QString jsonTypeName(const Json &value)
{
    if (value.is_object())
        return QStringLiteral("Map");
    if (value.is_array())
        return QStringLiteral("List");
    if (value.is_string())
        return QStringLiteral("String");
    if (value.is_number_integer())
        return QStringLiteral("int");
    if (value.is_number_float())
        return QStringLiteral("double");
    if (value.is_boolean())
        return QStringLiteral("bool");
    return QStringLiteral("Null");
}

// ------------------------------------------------------------- register elements

bool ModbusRegisterElement::setFromBytes(const QByteArray &wire)
{
    // The answer must have exactly the length asked for. On this and every other failure value is
    // left as it was.
    if (wire.size() != byteCount)
        return false;
    // Text and raw bytes are stored in the order they arrived; the endianness setting is applied
    // only to numbers, further down.
    switch (kind) {
    case ModbusElementKind::text:
    case ModbusElementKind::raw:
        value = wire;
        return true;
    default:
        break;
    }
    static const QHash<ModbusElementKind, CatalogueDataType> types = {
        {ModbusElementKind::float32, CatalogueDataType::float32}, {ModbusElementKind::int16, CatalogueDataType::int16},
        {ModbusElementKind::uint16, CatalogueDataType::uint16},   {ModbusElementKind::int32, CatalogueDataType::int32},
        {ModbusElementKind::uint32, CatalogueDataType::uint32},   {ModbusElementKind::int16Nc, CatalogueDataType::int16Nc},
        {ModbusElementKind::int32Nc, CatalogueDataType::int32Nc},
    };
    const std::optional<double> number = decodeModbusNumber(orderModbusBytes(wire, endianness), types.value(kind));
    if (!number)
        return false;
    // The integer kinds are at most 32 bits wide, and a double holds every such integer exactly,
    // so going through double loses nothing before the cast to qint64.
    if (kind == ModbusElementKind::float32)
        value = *number;
    else
        value = qint64(*number);
    return true;
}

// Prepares a read whose bytes are kept undecoded. Each register is two bytes, so the 250-byte
// limit allows 125 registers.
ModbusRegisterElement rawModbusElement(ModbusRegisterRange range, int address, int registers, QString name)
{
    if (registers < 1 || registers * 2 > kModbusMaxReadBytes)
        throw ModbusException(QStringLiteral("Modbus read of %1 registers is outside 1..125").arg(registers));
    ModbusRegisterElement e;
    e.range = range;
    e.address = address;
    e.byteCount = registers * 2;
    e.name = std::move(name);
    e.kind = ModbusElementKind::raw;
    return e;
}

ModbusRegisterElement buildModbusRegister(const ModbusRegister &description)
{
    ModbusRegisterElement e;
    // Anything other than input, including an empty or unknown type, is read from the holding
    // registers.
    e.range = description.type == QLatin1String("input") ? ModbusRegisterRange::input : ModbusRegisterRange::holding;
    e.address = description.address;
    const QString &t = description.dataType;
    if (t == QLatin1String("string")) {
        // The length is given in registers: 125 gives 250 bytes and is accepted, 126 gives 252 and
        // throws before any request is made.
        const int bytes = description.length * 2;
        if (bytes > kModbusMaxReadBytes)
            throw ModbusException(
                QStringLiteral("Text register of %1 bytes is longer than the 250 bytes one Modbus read may return")
                    .arg(bytes));
        // A zero or negative length would make an element that covers no registers, so it is
        // refused here.
        if (bytes <= 0)
            throw ModbusException(QStringLiteral("Text register without registers (length %1)").arg(description.length));
        e.kind = ModbusElementKind::text;
        e.byteCount = bytes;
    } else if (t == QLatin1String("float32")) {
        e.kind = ModbusElementKind::float32;
        e.byteCount = 4;
    } else if (t == QLatin1String("int32")) {
        e.kind = ModbusElementKind::int32;
        e.byteCount = 4;
    } else if (t == QLatin1String("uint32")) {
        e.kind = ModbusElementKind::uint32;
        e.byteCount = 4;
    } else if (t == QLatin1String("int32_nc")) {
        e.kind = ModbusElementKind::int32Nc;
        e.byteCount = 4;
    } else if (t == QLatin1String("int16")) {
        e.kind = ModbusElementKind::int16;
    } else if (t == QLatin1String("int16_nc")) {
        e.kind = ModbusElementKind::int16Nc;
    } else {
        // Unknown data types are read as uint16 rather than rejected. The three 16-bit branches
        // leave byteCount at the element's default.
        e.kind = ModbusElementKind::uint16;
    }
    return e;
}

// Gives a number only when the element holds one; text, raw bytes and an element with neither
// number type give nullopt.
std::optional<double> registerAsNum(const ModbusRegisterElement &element)
{
    if (const qint64 *i = std::get_if<qint64>(&element.value))
        return double(*i);
    if (const double *d = std::get_if<double>(&element.value))
        return *d;
    return std::nullopt;
}

std::optional<QString> extractRegisterValue(const ModbusRegisterElement &element)
{
    // Raw elements hold bytes as text elements do, so both are decoded as a string here.
    if (const QByteArray *bytes = std::get_if<QByteArray>(&element.value))
        return decodeModbusString(*bytes);
    if (const qint64 *i = std::get_if<qint64>(&element.value))
        return QString::number(*i);
    // A float register that holds a whole number shows a decimal, 230.0, while an integer register
    // shows 230.
    if (const double *d = std::get_if<double>(&element.value))
        return doubleText(*d).trimmed();
    return std::nullopt;
}

// --------------------------------------------------------------- response codes

QString modbusResponseCodeName(ModbusResponseCode code)
{
    // There is no default label, so a compiler that checks switches can point out an enumerator
    // added without a name. The return after the switch covers values outside the enum.
    switch (code) {
    case ModbusResponseCode::requestSucceed: return QStringLiteral("requestSucceed");
    case ModbusResponseCode::illegalFunction: return QStringLiteral("illegalFunction");
    case ModbusResponseCode::illegalDataAddress: return QStringLiteral("illegalDataAddress");
    case ModbusResponseCode::illegalDataValue: return QStringLiteral("illegalDataValue");
    case ModbusResponseCode::serverDeviceFailure: return QStringLiteral("serverDeviceFailure");
    case ModbusResponseCode::acknowledge: return QStringLiteral("acknowledge");
    case ModbusResponseCode::serverDeviceBusy: return QStringLiteral("serverDeviceBusy");
    case ModbusResponseCode::memoryParityError: return QStringLiteral("memoryParityError");
    case ModbusResponseCode::gatewayPathUnavailable: return QStringLiteral("gatewayPathUnavailable");
    case ModbusResponseCode::gatewayTargetDeviceFailedToRespond:
        return QStringLiteral("gatewayTargetDeviceFailedToRespond");
    case ModbusResponseCode::connectionFailed: return QStringLiteral("connectionFailed");
    case ModbusResponseCode::requestTimeout: return QStringLiteral("requestTimeout");
    case ModbusResponseCode::requestRxFailed: return QStringLiteral("requestRxFailed");
    case ModbusResponseCode::requestTxFailed: return QStringLiteral("requestTxFailed");
    }
    return QStringLiteral("unknown");
}

// The values up to 0x0b are the exception codes a Modbus device or gateway sends, with 0 for
// success. Those from 0xe0 on stand for failures noticed on this side, and 0xff for a value
// outside the enum.
int modbusResponseCodeValue(ModbusResponseCode code)
{
    switch (code) {
    case ModbusResponseCode::requestSucceed: return 0x00;
    case ModbusResponseCode::illegalFunction: return 0x01;
    case ModbusResponseCode::illegalDataAddress: return 0x02;
    case ModbusResponseCode::illegalDataValue: return 0x03;
    case ModbusResponseCode::serverDeviceFailure: return 0x04;
    case ModbusResponseCode::acknowledge: return 0x05;
    case ModbusResponseCode::serverDeviceBusy: return 0x06;
    case ModbusResponseCode::memoryParityError: return 0x08;
    case ModbusResponseCode::gatewayPathUnavailable: return 0x0a;
    case ModbusResponseCode::gatewayTargetDeviceFailedToRespond: return 0x0b;
    case ModbusResponseCode::connectionFailed: return 0xe0;
    case ModbusResponseCode::requestTimeout: return 0xe1;
    case ModbusResponseCode::requestRxFailed: return 0xe2;
    case ModbusResponseCode::requestTxFailed: return 0xe3;
    }
    return 0xff;
}

QString modbusCodeHex(ModbusResponseCode code)
{
    // Padded to two digits, so illegalDataAddress gives 0x02 and requestTimeout gives 0xe1.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(modbusResponseCodeValue(code), 2, 16, QLatin1Char('0'));
}

static ModbusResponseCode codeFromException(QModbusPdu::ExceptionCode e)
{
    switch (e) {
    case QModbusPdu::IllegalFunction: return ModbusResponseCode::illegalFunction;
    case QModbusPdu::IllegalDataAddress: return ModbusResponseCode::illegalDataAddress;
    case QModbusPdu::IllegalDataValue: return ModbusResponseCode::illegalDataValue;
    case QModbusPdu::ServerDeviceFailure: return ModbusResponseCode::serverDeviceFailure;
    case QModbusPdu::Acknowledge: return ModbusResponseCode::acknowledge;
    case QModbusPdu::ServerDeviceBusy: return ModbusResponseCode::serverDeviceBusy;
    case QModbusPdu::MemoryParityError: return ModbusResponseCode::memoryParityError;
    case QModbusPdu::GatewayPathUnavailable: return ModbusResponseCode::gatewayPathUnavailable;
    case QModbusPdu::GatewayTargetDeviceFailedToRespond:
        return ModbusResponseCode::gatewayTargetDeviceFailedToRespond;
    // An exception code without a counterpart in ModbusResponseCode is reported as a failed
    // receive, so the device's own number is not passed on.
    default: return ModbusResponseCode::requestRxFailed;
    }
}

// ------------------------------------------------------------- the connection

ModbusTcpConnection::ModbusTcpConnection(QString host, int port, int unitId, ModbusTimeouts timeouts)
    : m_host(std::move(host)), m_port(port), m_unitId(unitId), m_timeouts(timeouts),
      m_timers(timeouts.timers ? timeouts.timers : &TimerSource::system()),
      m_client(std::make_unique<QModbusTcpClient>())
{
    // Only configures the client; no socket is opened until connect or the first read.
    m_client->setConnectionParameter(QModbusDevice::NetworkAddressParameter, m_host);
    m_client->setConnectionParameter(QModbusDevice::NetworkPortParameter, m_port);
    m_client->setTimeout(int(m_timeouts.response.count()));
    // Without retries an unanswered request fails after one response time-out; Qt's client would
    // otherwise send it again and the wait would multiply.
    m_client->setNumberOfRetries(0);
}

ModbusTcpConnection::~ModbusTcpConnection()
{
    // A destructor cannot await, so it only starts the disconnect. Callers who need the connection
    // to be closed await disconnect first.
    if (m_client && m_client->state() != QModbusDevice::UnconnectedState)
        m_client->disconnectDevice();
}

bool ModbusTcpConnection::isConnected() const
{
    // Connecting and closing count as not connected.
    return m_client->state() == QModbusDevice::ConnectedState;
}

// Arms the signals and the time-out that settle one connection attempt.
static std::shared_ptr<Completion<bool>> watchConnect(QModbusTcpClient *client, TimerSource &timers,
                                                      std::chrono::milliseconds limit)
{
    auto done = std::make_shared<Completion<bool>>();
    // A context object that is a child of the client and owns the signal connection. Deleting it
    // ends the watch after the first settling state; if the time limit comes first, it remains
    // until such a state or until the client is destroyed.
    auto *ctx = new QObject(client);
    QObject::connect(client, &QModbusDevice::stateChanged, ctx, [done, ctx](QModbusDevice::State s) {
        // The connecting and closing states in between are ignored. The same watch serves
        // disconnect, where reaching the unconnected state settles it with false.
        if (s == QModbusDevice::ConnectedState || s == QModbusDevice::UnconnectedState) {
            done->complete(s == QModbusDevice::ConnectedState);
            ctx->deleteLater();
        }
    });
    done->completeAfter(timers, limit, false);
    return done;
}

QCoro::Task<bool> ModbusTcpConnection::connect()
{
    if (isConnected())
        co_return true;
    // The watch is armed before connectDevice, because the state can change during that call and
    // the signal would be missed.
    auto done = watchConnect(m_client.get(), *m_timers, m_timeouts.connect);
    // When the attempt cannot even start, no state change may follow, so the wait is settled here
    // instead of running to the time limit.
    if (!m_client->connectDevice())
        done->complete(false);
    const bool ok = co_await *done;
    // After a time-out the attempt is still under way. It is cancelled because connectDevice
    // starts only from the unconnected state, and a later connect would otherwise be refused.
    if (!ok && m_client->state() != QModbusDevice::UnconnectedState)
        m_client->disconnectDevice();
    co_return ok;
}

// The client's own time-out settles an unanswered request; the timers' end settles it
// at once (false: the reply never finished).
static std::shared_ptr<Completion<bool>> watchReply(QModbusReply *reply, TimerSource &timers)
{
    auto done = std::make_shared<Completion<bool>>();
    // A reply that has already finished will not emit finished again, so waiting for the signal
    // would hang.
    if (reply->isFinished()) {
        done->complete(true);
    } else {
        QObject::connect(reply, &QModbusReply::finished, reply, [done] { done->complete(true); });
        done->completeAtEnd(timers, false);
    }
    return done;
}

// Maps Qt's outcome to a response code. The element is handed back in every case, but it holds a
// new value only with requestSucceed.
static ModbusReadResult settleRead(QModbusReply *reply, ModbusRegisterElement element)
{
    ModbusReadResult r;
    r.element = std::move(element);
    switch (reply->error()) {
    case QModbusDevice::NoError: {
        const QModbusDataUnit unit = reply->result();
        QByteArray wire;
        // Qt delivers registers as integers, so they are written back high byte first to restore
        // wire order: 0x1234 becomes 12 34. setFromBytes expects that form.
        for (quint16 v : unit.values()) {
            wire.append(char(v >> 8));
            wire.append(char(v & 0xff));
        }
        // A reply without a Qt error can still fail here, for instance when the device returned
        // fewer registers than asked for; that counts as requestRxFailed.
        r.code = r.element.setFromBytes(wire) ? ModbusResponseCode::requestSucceed : ModbusResponseCode::requestRxFailed;
        break;
    }
    case QModbusDevice::ProtocolError:
        r.code = codeFromException(reply->rawResult().exceptionCode());
        break;
    case QModbusDevice::TimeoutError:
        r.code = ModbusResponseCode::requestTimeout;
        break;
    case QModbusDevice::ConnectionError:
        r.code = ModbusResponseCode::connectionFailed;
        break;
    default:
        r.code = ModbusResponseCode::requestRxFailed;
        break;
    }
    return r;
}

// Opens the connection when needed, so callers may read without calling connect, and a link lost
// between two reads is reopened by the next one. Each early return moves the element into the
// result, so the caller gets it back unchanged.
QCoro::Task<ModbusReadResult> ModbusTcpConnection::read(ModbusRegisterElement element)
{
    // A request names its first register in 16 bits: an element beyond them is not sent
    // at all rather than read at a cut-down address.
    if (!modbusRegistersAddressable(element.address, element.registerCount()))
        co_return ModbusReadResult{ModbusResponseCode::requestTxFailed, std::move(element)};
    if (!isConnected()) {
        const bool ok = co_await connect();
        if (!ok)
            co_return ModbusReadResult{ModbusResponseCode::connectionFailed, std::move(element)};
    }
    const QModbusDataUnit unit(element.range == ModbusRegisterRange::input ? QModbusDataUnit::InputRegisters
                                                                           : QModbusDataUnit::HoldingRegisters,
                               element.address, quint16(element.registerCount()));
    // A null reply means that the request was not sent, so there is nothing to wait for or delete.
    QModbusReply *reply = m_client->sendReadRequest(unit, m_unitId);
    if (!reply)
        co_return ModbusReadResult{ModbusResponseCode::requestTxFailed, std::move(element)};
    // A device that does not answer still finishes its reply, with a time-out error, so that case
    // continues to settleRead. False comes only from the end of the timers.
    if (!co_await *watchReply(reply, *m_timers)) {
        // Ended before an answer came: the reply stays with the client, which goes with
        // this connection.
        co_return ModbusReadResult{ModbusResponseCode::requestTimeout, std::move(element)};
    }
    ModbusReadResult r = settleRead(reply, std::move(element));
    // The caller owns a finished reply. It is released only after settleRead has taken its data,
    // and through the event loop because its own finished signal may still be running.
    reply->deleteLater();
    co_return r;
}

QCoro::Task<> ModbusTcpConnection::disconnect()
{
    if (m_client->state() == QModbusDevice::UnconnectedState)
        co_return;
    // Waits at most one second for the socket to close. The result is ignored, since false comes
    // both from the time limit and from reaching the unconnected state.
    auto done = watchConnect(m_client.get(), *m_timers, std::chrono::milliseconds(1000));
    m_client->disconnectDevice();
    co_await *done;
}

// ------------------------------------------------------------ withModbusClient

namespace detail {

// An exception from the callback is logged and dropped, so it cannot keep runWithModbusClient from
// reaching its disconnect. An empty callback is allowed.
static void reportFailure(const ModbusFailureCallback &onFailure, const QString &kind)
{
    if (!onFailure)
        return;
    try {
        onFailure(kind);
    } catch (...) {
        AppLogger::warn(QStringLiteral("Modbus failure callback raised: ") + currentFailureText());
    }
}

// Failures of the connection or the action do not reach the caller as exceptions; onFailure is the
// only way to learn of them. The action is kept in this coroutine's frame, so a lambda's captures
// stay valid while its task runs.
QCoro::Task<> runWithModbusClient(QString host, int port, int unitId,
                                  std::function<QCoro::Task<>(ModbusTcpConnection &)> action, QString tag,
                                  ModbusFailureCallback onFailure, ModbusTimeouts timeouts)
{
    const QString where = host + QLatin1Char(':') + QString::number(port);
    AppLogger::debug(tag + QStringLiteral(": connecting to ") + where + QStringLiteral(" unit=") +
                     QString::number(unitId));
    // Lives until this coroutine ends, so the action must not keep its reference after its own
    // task has completed.
    ModbusTcpConnection connection(host, port, unitId, timeouts);
    bool connected = false;
    try {
        connected = co_await connection.connect();
    } catch (...) {
        connected = false;
    }
    if (!connected) {
        AppLogger::warn(tag + QStringLiteral(" connect-refused: ") + where + QStringLiteral(" unit=") +
                        QString::number(unitId) +
                        QStringLiteral(" — TCP socket did not open (Modbus TCP disabled on the device, wrong "
                                       "port, or host unreachable)"));
        reportFailure(onFailure, kModbusFailureConnect);
    } else {
        // The handlers only record the text, and logging and the callback follow after the try
        // block. At most one of the two is set; they differ in the log wording, and both report
        // kModbusFailureRead.
        std::optional<QString> actionError;
        std::optional<QString> zoneError;
        try {
            co_await action(connection);
        } catch (const Exception &e) {
            actionError = e.message();
        } catch (const ProgrammingError &e) {
            actionError = e.message();
        } catch (...) {
            zoneError = currentFailureText();
        }
        if (actionError) {
            AppLogger::warn(tag + QStringLiteral(" action-error for ") + where + QStringLiteral(": ") + *actionError);
            reportFailure(onFailure, kModbusFailureRead);
        } else if (zoneError) {
            AppLogger::warn(tag + QStringLiteral(" zone-error for ") + where + QStringLiteral(": ") + *zoneError);
            reportFailure(onFailure, kModbusFailureRead);
        }
    }
    // Reached after a failed connect, a failed action and a success alike. After a failed connect
    // it returns at once if the client is already unconnected. Errors while closing are dropped
    // because the outcome has been reported by then.
    try {
        co_await connection.disconnect();
    } catch (...) {
    }
}

} // namespace detail
} // namespace ondrel
