#pragma once
// Shared building blocks of periphery identification and live power reading.
//
//   std::optional<Json> v = extractJsonPath(doc, "data.0.p_grid");   // none on any mismatch
//
//   std::optional<QString> model = co_await withModbusClient<QString>(
//       host, 502, 1,
//       [reg](ModbusTcpConnection &c) -> QCoro::Task<std::optional<QString>> {
//           ModbusReadResult r = co_await c.read(buildModbusRegister(reg));
//           if (!r.ok()) co_return std::nullopt;
//           co_return extractRegisterValue(r.element);
//       },
//       QStringLiteral("Modbus identify"));
//
// withModbusClient never throws: a connection that does not open, an action that throws
// and anything else that escapes end in a warning, a call of onFailure ("connect" or
// "read"), a disconnected client and a result of none.
#include "ondrel_core/firmware/modbus.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QModbusTcpClient;

namespace ondrel {

/// The value at a dotted path ("a.0.b"): map keys by name, list elements by decimal
/// index. None when a step does not fit the document or the value there is null.
std::optional<Json> extractJsonPath(const Json &document, const QString &path);

/// Inside a catch block: the English text of the exception being handled.
QString currentFailureText();

/// The ordinary text form of a JSON value: a text as it is, integers as digits, other
/// numbers always with a fractional part (50.0), booleans as true/false, maps and lists
/// as compact JSON.
QString jsonValueText(const Json &value);

/// A short name of a JSON value's type for log lines ("Map", "List", "String", "int",
/// "double", "bool", "Null").
QString jsonTypeName(const Json &value);

/// Thrown for a register element the Modbus client cannot read (too long, empty).
class ModbusException : public Exception {
public:
    using Exception::Exception;
};

/// The Modbus read limit: 125 registers, 250 bytes.
inline constexpr int kModbusMaxReadBytes = 250;

/// The highest register address a Modbus request can carry (16 bits).
inline constexpr qint64 kModbusLastRegister = 65535;

/// Whether `count` registers from `first` on all lie in 0..65535, so that a request can
/// name them as they are (a larger address would be cut to 16 bits and read elsewhere).
constexpr bool modbusRegistersAddressable(qint64 first, qint64 count)
{
    return first >= 0 && count >= 1 && count <= kModbusLastRegister + 1 && first <= kModbusLastRegister - (count - 1);
}

/// What a register element's value is decoded as.
enum class ModbusElementKind { text, float32, int16, uint16, int32, uint32, int16Nc, int32Nc, raw };

/// A run of registers to read, and after a successful read its value: integer (qint64)
/// or floating point for numeric kinds, the bytes for text and raw elements.
struct ModbusRegisterElement {
    using Value = std::variant<std::monostate, qint64, double, QByteArray>;

    ModbusRegisterRange range = ModbusRegisterRange::holding;
    int address = 0;
    int byteCount = 2;
    QString name = QStringLiteral("ondrel");
    ModbusElementKind kind = ModbusElementKind::uint16;
    /// Always ABCD: the first register is the high word, each register's first byte its
    /// high byte.
    ModbusEndianness endianness = ModbusEndianness::abcd;
    Value value{};

    int registerCount() const { return byteCount / 2; }
    bool hasValue() const { return !std::holds_alternative<std::monostate>(value); }
    /// Fills `value` from the received bytes (wire order); false when they do not fit.
    bool setFromBytes(const QByteArray &wire);
};

/// A raw element of `registers` registers (value: the received bytes in wire order).
/// Throws ModbusException outside 1..125 registers.
ModbusRegisterElement rawModbusElement(ModbusRegisterRange range, int address, int registers, QString name);

/// The element that reads a catalogue register description: input registers for type
/// "input", holding registers otherwise; "string" reads `length` registers as text,
/// "float32" two registers, 32-bit integers ("int32", "uint32", "int32_nc") two
/// registers, "int16" and "int16_nc" one signed register, anything else one unsigned
/// register. Named "ondrel", endianness ABCD. Throws ModbusException for a text longer
/// than 250 bytes or without registers.
ModbusRegisterElement buildModbusRegister(const ModbusRegister &description);

/// The element's value when it is a number, else none.
std::optional<double> registerAsNum(const ModbusRegisterElement &element);

/// The element's value as trimmed text (text registers: Latin-1, NULs removed), or none
/// when it has no value.
std::optional<QString> extractRegisterValue(const ModbusRegisterElement &element);

/// The outcome code of one Modbus request.
enum class ModbusResponseCode {
    requestSucceed,
    illegalFunction,
    illegalDataAddress,
    illegalDataValue,
    serverDeviceFailure,
    acknowledge,
    serverDeviceBusy,
    memoryParityError,
    gatewayPathUnavailable,
    gatewayTargetDeviceFailedToRespond,
    connectionFailed,
    requestTimeout,
    requestRxFailed,
    requestTxFailed,
};
/// "requestSucceed", "illegalDataAddress", "requestTimeout", ...
QString modbusResponseCodeName(ModbusResponseCode code);
/// The Modbus exception code (1..11), 0 for success, 0xE0.. for the client's own codes.
int modbusResponseCodeValue(ModbusResponseCode code);
/// "0x02": at least two lower-case hexadecimal digits.
QString modbusCodeHex(ModbusResponseCode code);

struct ModbusReadResult {
    ModbusResponseCode code = ModbusResponseCode::requestTxFailed;
    ModbusRegisterElement element{};
    bool ok() const { return code == ModbusResponseCode::requestSucceed; }
};

class TimerSource;

struct ModbusTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds response{3000};
    /// What the connection's waits are timed on, so that the app's end ends them (the
    /// container's timers in the app); null: the event loop's timers. Not owned.
    TimerSource *timers = nullptr;
};

/// One Modbus TCP client for one host, port and unit id: connect, read, disconnect.
/// No hidden retries: a request that is not answered within the response time-out fails,
/// and so does one still waiting when the timers end (the app's end).
class ModbusTcpConnection {
public:
    ModbusTcpConnection(QString host, int port, int unitId, ModbusTimeouts timeouts = {});
    ~ModbusTcpConnection();
    ModbusTcpConnection(const ModbusTcpConnection &) = delete;
    ModbusTcpConnection &operator=(const ModbusTcpConnection &) = delete;

    /// True when the TCP connection opened within the connect time-out.
    QCoro::Task<bool> connect();
    /// Reads the element's registers (function code 3 or 4) of the unit; connects first
    /// when not connected. The answer carries the element with its value on success. An
    /// element whose registers leave 0..65535 is not sent: requestTxFailed at once.
    QCoro::Task<ModbusReadResult> read(ModbusRegisterElement element);
    /// Closes the connection; completes when it is closed.
    QCoro::Task<> disconnect();
    bool isConnected() const;

    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    int unitId() const { return m_unitId; }

private:
    QString m_host;
    int m_port;
    int m_unitId;
    ModbusTimeouts m_timeouts;
    TimerSource *m_timers;
    std::unique_ptr<QModbusTcpClient> m_client;
};

/// "connect" or "read".
using ModbusFailureCallback = std::function<void(const QString &kind)>;
inline const QString kModbusFailureConnect = QStringLiteral("connect");
inline const QString kModbusFailureRead = QStringLiteral("read");

namespace detail {
template <class T>
std::function<QCoro::Task<>(ModbusTcpConnection &)>
storeInto(std::function<QCoro::Task<std::optional<T>>(ModbusTcpConnection &)> action,
          std::shared_ptr<std::optional<T>> result)
{
    return [action = std::move(action), result](ModbusTcpConnection &c) -> QCoro::Task<> {
        *result = co_await action(c);
    };
}
QCoro::Task<> runWithModbusClient(QString host, int port, int unitId,
                                  std::function<QCoro::Task<>(ModbusTcpConnection &)> action, QString tag,
                                  ModbusFailureCallback onFailure, ModbusTimeouts timeouts);
}

/// Runs `action` on a fresh connection to host:port for the unit and always disconnects.
/// Answers the action's result, or none when the connection did not open or the action
/// failed. Never throws.
template <class T>
QCoro::Task<std::optional<T>> withModbusClient(QString host, int port, int unitId,
                                               std::function<QCoro::Task<std::optional<T>>(ModbusTcpConnection &)> action,
                                               QString tag, ModbusFailureCallback onFailure = {},
                                               ModbusTimeouts timeouts = {})
{
    auto result = std::make_shared<std::optional<T>>();
    co_await detail::runWithModbusClient(std::move(host), port, unitId, detail::storeInto<T>(std::move(action), result),
                                         std::move(tag),
                                         std::move(onFailure), timeouts);
    co_return std::move(*result);
}

} // namespace ondrel
