/*
 * Turns one catalogue product and an address into a watts reading, raced against a time limit.
 * readLivePower clears the failure reason, arms the limit on a Completion and starts runInto,
 * which goes through innerRead to one of three paths: HTTP with a JSON path, plain Modbus
 * registers, or the maker's scrambled meter. Each path checks its configuration before it opens a
 * Modbus connection or trusts a reply, and the reading comes back through the same Completion.
 * State is shared by pointer between the reader and its running coroutines; it holds one reason
 * slot, so read lastFailureReason() before starting the next read on the same reader.
 */
#include "ondrel_device_discovery/periphery/live_power_reader.h"

#include "ondrel_core/http/http_client.h"
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/periphery/completion.h"
#include "ondrel_device_discovery/scanner/device_scanner.h"
#include "ondrel_settings.h"

#include <QHash>
#include <QLocale>
#include <cmath>

namespace ondrel {

namespace {

const QString kReasonTimeout = QStringLiteral("timeout: no response within 10s");
const QString kReasonNoJsonPath = QStringLiteral("config: no jsonPath (vendors.json mismatch)");
const QString kReasonValueNotFound = QStringLiteral("http: value not found at jsonPath");
const QString kReasonRequestFailed = QStringLiteral("http: request failed");
const QString kReasonNonModbus = QStringLiteral("config: non-modbus data point (vendors.json mismatch)");
const QString kReasonNoRegister = QStringLiteral("config: no register (vendors.json mismatch)");
const QString kReasonConnect = QStringLiteral("connect: no Modbus TCP connection (disabled / wrong port / unreachable)");
// Stands for Modbus failures other than connecting, and is also what runInto records for an
// exception that left no reason of its own.
const QString kReasonReadFailed = QStringLiteral("read: register read failed (unit id / registers)");
// The last resort of both Modbus paths: used when the read gave nothing and no more exact reason
// was recorded during it.
const QString kReasonUnavailable = QStringLiteral("read: register value unavailable (unit id / registers)");
const QString kReasonNoSerial = QStringLiteral("read: could not read device serial (deobfuscation)");

// Names the offending register in the text, such as "config: register 70000 outside the Modbus
// address range ...", so the catalogue entry can be found from the reason alone.
QString unaddressableReason(qint64 address)
{
    return QStringLiteral("config: register %1 outside the Modbus address range 0..%2")
        .arg(QString::number(address), QString::number(kModbusLastRegister));
}

// Number text for the logs. Whole values below 1e15 keep one decimal, so 1500 prints as "1500.0"
// and not in exponent form; other values, NaN and infinity included, take the shortest text that
// reads back as the same double.
QString num(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(v, 'f', 1);
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString hexBytes(const QByteArray &bytes)
{
    QStringList parts;
    // The quint8 cast matters where char is signed: without it a byte such as 0xf4 would be
    // formatted as a negative number. Bytes 0x01 0xf4 give "01 f4".
    for (char c : bytes)
        parts << QStringLiteral("%1").arg(quint8(c), 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char(' '));
}

// Describes for a log line what came back in place of the expected bytes: the byte count if the
// element holds bytes, "Null" for whatever else it holds.
QString byteValueType(const ModbusRegisterElement &e)
{
    if (const QByteArray *b = std::get_if<QByteArray>(&e.value))
        return QStringLiteral("List<int>(%1)").arg(b->size());
    return QStringLiteral("Null");
}

} // namespace

// Keeps just the low byte of the setting, since the mask is applied byte by byte; a setting of
// 0x1a5 would give 0xa5.
LivePowerReaderOptions::LivePowerReaderOptions() : meterXorMask(quint8(settings::meterXorMask & 0xffu)) {}

// The inverse of the decoding in meterReadAction. With serial 1000, 500 W and mask 0x5a the sum is
// 1500 = 0x000005dc, and the masked bytes are 5a 5a 5f 86. Negative watts work as long as serial +
// watts stays within 0..4294967295; outside that range the quint32 wraps and decoding gives
// another value.
QByteArray scrambleOndrelMeterValue(qint64 watts, quint32 serial, quint8 mask)
{
    const quint32 raw = quint32(qint64(serial) + watts);
    QByteArray out;
    // Highest byte first, the order in which meterReadAction shifts the bytes back in.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(quint8((raw >> shift) & 0xff) ^ mask));
    return out;
}

// Held by shared_ptr so that a read still running after the reader is gone keeps its options, HTTP
// client and cache. serialCache maps an address to the meter's parsed serial and gains entries
// only from successful probes.
struct LivePowerReader::State {
    LivePowerReaderOptions options;
    std::unique_ptr<HttpClient> http;
    QHash<QString, qint64> serialCache;
    std::optional<QString> reason;
};

LivePowerReader::LivePowerReader(LivePowerReaderOptions options) : d(std::make_shared<State>())
{
    d->options = std::move(options);
    // The time limit and the Modbus connections on the same timers.
    if (!d->options.timers)
        d->options.timers = &TimerSource::system();
    // Must come after the default above, so that Modbus waits inherit the final timer source; a
    // source set explicitly for Modbus is kept.
    if (!d->options.modbus.timers)
        d->options.modbus.timers = d->options.timers;
    HttpClientOptions o;
    o.connectTimeout = d->options.httpConnectTimeout;
    o.receiveTimeout = d->options.httpReceiveTimeout;
    // The deadline is the sum of both phases, 5000 + 5000 = 10000 ms by default, which equals the
    // default time limit of the whole read.
    o.deadline = d->options.httpConnectTimeout + d->options.httpReceiveTimeout;
    // Caps a reply at 1 MiB, so a device that streams without end cannot fill memory.
    o.maxBodyBytes = 1024 * 1024;
    // Raw bytes, because decodeBody does the JSON parsing itself and has its own answer for bodies
    // that are not JSON.
    o.responseType = HttpResponseType::Bytes;
    d->http = std::make_unique<HttpClient>(o);
}

LivePowerReader::~LivePowerReader() = default;

std::optional<QString> LivePowerReader::lastFailureReason() const
{
    return d->reason;
}

void LivePowerReader::dispose()
{
    // Only HTTP has a client that lives as long as the reader; the Modbus paths get their
    // connection from withModbusClient for each read, so there is none to close here.
    d->http->close();
}

// Collects the registers that the matching read path would ask for, in reading order, and returns
// the start of the first span that does not fit. It returns the start even if only the end
// overshoots: register 65535 with length 2 is reported as 65535. The choice of registers must stay
// in step with modbusReadAction and readOndrelMeter, or a read could send a request this check
// never saw.
static std::optional<qint64> unaddressableRegister(const ModbusDataPoint *dp)
{
    if (!dp)
        return std::nullopt;
    QList<std::pair<qint64, qint64>> spans; // first register, count
    // Absent registers are skipped, not reported; a data point lacking registers is turned down by
    // the read paths themselves.
    auto raw = [&](const std::optional<ModbusRegister> &r) {
        if (r)
            spans.append({r->address, r->length});
    };
    if (dp->obfuscation == QStringLiteral("ondrel_xor_serial")) {
        raw(dp->reg);
    } else {
        // Per-phase registers win over the single one when both are given, as in modbusReadAction.
        if (dp->registerL1) {
            raw(dp->registerL1);
            raw(dp->registerL2);
            raw(dp->registerL3);
        } else {
            raw(dp->reg);
        }
    }
    for (const auto &[first, count] : spans)
        if (!modbusRegistersAddressable(first, count))
            return first;
    return std::nullopt;
}

// Lets a caller ask beforehand what the read would decide, through the same check. None also for
// products that are not Modbus TCP or whose live power is not a Modbus data point, so none does
// not mean that the product can be read.
std::optional<qint64> unaddressableLivePowerRegister(const Product &product)
{
    const ModbusProduct *m = product.asModbusTcp();
    return m ? unaddressableRegister(m->registers.livePower.asModbus()) : std::nullopt;
}

// ------------------------------------------------------------------------ HTTP

static Json decodeBody(const QByteArray &body)
{
    // A body that does not parse becomes one JSON string instead of an exception, so the JSON path
    // lookup and numberOf decide whether a number can be had from it.
    try {
        return parseJson(body);
    } catch (...) {
        return Json(body.toStdString());
    }
}

static std::optional<double> numberOf(const Json &value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

// Sends one GET, follows the JSON path in the reply and scales the number found. Parameters are
// taken by value because the coroutine outlives the caller's arguments once it suspends.
static QCoro::Task<std::optional<double>> readHttp(std::shared_ptr<LivePowerReader::State> d, QString address,
                                                   HttpProduct product)
{
    const HttpDataPoint *dp = product.registers.livePower.asHttp();
    if (!dp)
        co_return std::nullopt;
    QString path = dp->httpPath;
    // A path starting with a slash is used as it stands; others are appended to basePath with
    // nothing put between them, so basePath must bring its own slashes: "/api/" and "power" give
    // "/api/power".
    if (!path.startsWith(QLatin1Char('/')))
        path = product.httpConfig.basePath + path;
    const QString host = d->options.httpPort > 0 ? address + QLatin1Char(':') + QString::number(d->options.httpPort)
                                                 : address;
    const QString url = QStringLiteral("http://") + host + path;
    const QString jsonPathText = dp->jsonPath.value_or(QStringLiteral("null"));
    AppLogger::info(QStringLiteral("HTTP livePower GET %1 jsonPath=%2 scale=%3 invertSign=%4")
                        .arg(url, jsonPathText, jsonValueText(dp->scale),
                             dp->invertsSign() ? QStringLiteral("true") : QStringLiteral("false")));
    std::optional<HttpResponse> response;
    QString failure;
    // A throwing request leaves `response` empty and its text in `failure`, so that network errors
    // end in a recorded reason like the other failures and do not escape to runInto.
    try {
        response = co_await d->http->send(HttpRequest::get(url));
    } catch (...) {
        failure = currentFailureText();
    }
    if (!response) {
        AppLogger::warn(QStringLiteral("HTTP livePower %1 failed: %2").arg(url, failure));
        d->reason = kReasonRequestFailed;
        co_return std::nullopt;
    }
    // Only status 200 with a body counts; a 204 or an empty 200 is a bad response, since there is
    // nothing to look up.
    if (response->status() != 200 || response->rawBody().isEmpty()) {
        AppLogger::warn(QStringLiteral("HTTP livePower %1 → status=%2 data=%3")
                            .arg(url, QString::number(response->status()),
                                 response->rawBody().isEmpty() ? QStringLiteral("null") : QStringLiteral("non-null")));
        d->reason = QStringLiteral("http: bad response (status %1)").arg(response->status());
        co_return std::nullopt;
    }
    if (!dp->jsonPath) {
        AppLogger::warn(QStringLiteral("HTTP livePower %1: no jsonPath in vendor config").arg(url));
        d->reason = kReasonNoJsonPath;
        co_return std::nullopt;
    }
    const Json body = decodeBody(response->rawBody());
    const std::optional<Json> found = extractJsonPath(body, *dp->jsonPath);
    const std::optional<double> value = found ? numberOf(*found) : std::nullopt;
    if (!value) {
        AppLogger::warn(QStringLiteral("HTTP livePower %1: jsonPath=%2 resolved to %3 (%4) — not a num")
                            .arg(url, *dp->jsonPath, found ? jsonTypeName(*found) : QStringLiteral("Null"),
                                 found ? jsonValueText(*found) : QStringLiteral("null")));
        d->reason = kReasonValueNotFound;
        co_return std::nullopt;
    }
    const double scale = dp->scaleValue();
    const int sign = dp->invertsSign() ? -1 : 1;
    // A raw value of 1234 with scale 0.1 and an inverted sign gives -123.4 W.
    const double watts = *value * scale * sign;
    AppLogger::info(QStringLiteral("HTTP livePower DONE | %1 | raw=%2 scale=%3 sign=%4 → %5W")
                        .arg(url, jsonValueText(*found), jsonValueText(dp->scale), QString::number(sign), num(watts)));
    co_return watts;
}

// ---------------------------------------------------------------------- Modbus

static QCoro::Task<std::optional<double>> readRegister(ModbusTcpConnection &c, ModbusRegister reg,
                                                       ModbusEndianness order, QString label)
{
    // Only the exact text "input" selects the input registers; any other type reads holding
    // registers.
    const ModbusRegisterRange range =
        reg.type == QLatin1String("input") ? ModbusRegisterRange::input : ModbusRegisterRange::holding;
    // Asks for undecoded bytes, so that the product's byte and word order can be applied here
    // before decoding.
    const ModbusReadResult r =
        co_await c.read(rawModbusElement(range, reg.address, reg.length, QStringLiteral("ondrel_livepower_raw")));
    if (!r.ok()) {
        AppLogger::warn(QStringLiteral("%1 addr=%2 type=%3 dataType=%4 → %5 (code=%6)")
                            .arg(label, QString::number(reg.address), reg.type, reg.dataType,
                                 modbusResponseCodeName(r.code), modbusCodeHex(r.code)));
        co_return std::nullopt;
    }
    const QByteArray *bytes = std::get_if<QByteArray>(&r.element.value);
    // A Modbus register is two bytes, so length 2 must give exactly 4. A reply of another size is
    // dropped, as decoding it would yield a plausible but wrong number.
    if (!bytes || bytes->size() != 2 * reg.length) {
        AppLogger::warn(QStringLiteral("%1 addr=%2 expected %3 bytes, got %4")
                            .arg(label, QString::number(reg.address), QString::number(2 * reg.length),
                                 byteValueType(r.element)));
        co_return std::nullopt;
    }
    const std::optional<double> value = decodeModbusNumber(orderModbusBytes(*bytes, order), reg.dataType);
    if (!value) {
        AppLogger::warn(QStringLiteral("%1 addr=%2 cannot decode dataType=%3 from bytes [%4]")
                            .arg(label, QString::number(reg.address), reg.dataType, hexBytes(*bytes)));
        co_return std::nullopt;
    }
    AppLogger::debug(QStringLiteral("%1 addr=%2 dataType=%3 bytes=[%4] endianness=%5 → raw=%6")
                         .arg(label, QString::number(reg.address), reg.dataType, hexBytes(*bytes),
                              endiannessName(order), num(*value)));
    co_return *value;
}

struct ScaleResolution {
    double scale = 1;
    QString note; // "(scaleReg=<address>) " or empty
};

// Finds the factor for the raw value: a fixed number first, then a scale register holding a power
// of ten, otherwise 1. A scale register that cannot be read does not fail the reading; it goes on
// with scale 1, and the note and a warning in the log tell that case apart from a fixed scale.
static QCoro::Task<ScaleResolution> resolveModbusScale(ModbusTcpConnection &c, ModbusDataPoint dp, QString label)
{
    if (const std::optional<double> s = dp.scaleNumber())
        co_return ScaleResolution{*s, {}};
    if (!dp.scaleRegister)
        co_return ScaleResolution{1, {}};
    const ModbusRegister sr = *dp.scaleRegister;
    const QString note = QStringLiteral("(scaleReg=%1) ").arg(sr.address);
    const ModbusReadResult r = co_await c.read(buildModbusRegister(sr));
    if (!r.ok()) {
        AppLogger::warn(QStringLiteral("%1 scaleReg addr=%2 read failed (%3) — falling back to scale=1")
                            .arg(label, QString::number(sr.address), modbusResponseCodeName(r.code)));
        co_return ScaleResolution{1, note};
    }
    const std::optional<double> e = registerAsNum(r.element);
    if (!e) {
        AppLogger::warn(QStringLiteral("%1 scaleReg addr=%2 returned %3 — falling back to scale=1")
                            .arg(label, QString::number(sr.address),
                                 r.element.hasValue() ? QStringLiteral("List<int>") : QStringLiteral("Null")));
        co_return ScaleResolution{1, note};
    }
    // The register holds an exponent, not a factor: -1 gives 0.1, so a raw 2305 becomes 230.5 W.
    const double scale = std::pow(10.0, *e);
    AppLogger::info(QStringLiteral("%1 scaleReg addr=%2 exponent=%3 → ×10^%3 = %4")
                        .arg(label, QString::number(sr.address), QString::number(qint64(*e)), num(scale)));
    co_return ScaleResolution{scale, note};
}

static QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Runs inside an open connection: reads one register or three phases, then the scale, and combines
// them. The caller must have made sure that registerL1 or reg is set, because the single-register
// branch dereferences reg unchecked.
static QCoro::Task<std::optional<double>> modbusReadAction(ModbusTcpConnection &c, ModbusConfig config,
                                                           ModbusDataPoint dp, QString label)
{
    const ModbusEndianness order = modbusEndianness(config.byteOrder, config.wordOrder);
    const bool perPhase = dp.registerL1.has_value();
    double raw = 0;
    QString detail;
    if (perPhase) {
        if (!dp.registerL2 || !dp.registerL3) {
            AppLogger::warn(QStringLiteral("Modbus livePower: %1 — per-phase data point missing L2/L3").arg(label));
            co_return std::nullopt;
        }
        // The phases are read one after another on the one connection, and the first failure ends
        // the read. A sum of two phases would look like a valid but too small power.
        const std::optional<double> l1 = co_await readRegister(c, *dp.registerL1, order, label + QStringLiteral(" l1"));
        if (!l1)
            co_return std::nullopt;
        const std::optional<double> l2 = co_await readRegister(c, *dp.registerL2, order, label + QStringLiteral(" l2"));
        if (!l2)
            co_return std::nullopt;
        const std::optional<double> l3 = co_await readRegister(c, *dp.registerL3, order, label + QStringLiteral(" l3"));
        if (!l3)
            co_return std::nullopt;
        raw = *l1 + *l2 + *l3;
        detail = QStringLiteral("l1=%1(%2) l2=%3(%4) l3=%5(%6)")
                     .arg(QString::number(dp.registerL1->address), num(*l1), QString::number(dp.registerL2->address),
                          num(*l2), QString::number(dp.registerL3->address), num(*l3));
    } else {
        const ModbusRegister reg = *dp.reg;
        const std::optional<double> v = co_await readRegister(c, reg, order, label);
        if (!v)
            co_return std::nullopt;
        raw = *v;
        detail = QStringLiteral("addr=%1 type=%2 dataType=%3 length=%4")
                     .arg(QString::number(reg.address), reg.type, reg.dataType, QString::number(reg.length));
    }
    const ScaleResolution scale = co_await resolveModbusScale(c, dp, label);
    const int sign = dp.invertsSign() ? -1 : 1;
    // One scale and one sign apply to the whole sum: phases 500, -200 and 100 give 400, and with
    // scale 0.1 and an inverted sign the result is -40 W.
    const double watts = raw * scale.scale * sign;
    AppLogger::info(QStringLiteral("Modbus livePower DONE | %1 | shape=%2 %3 | endianness=%4 | scaleSpec=%5 %6| "
                                   "invertSign=%7 | raw=%8 scale=%9 sign=%10 → %11W")
                        .arg(label, perPhase ? QStringLiteral("perPhase") : QStringLiteral("summed"), detail,
                             endiannessName(order), jsonValueText(dp.scale), scale.note, boolText(dp.invertsSign()),
                             num(raw), num(scale.scale))
                        .arg(QString::number(sign), num(watts)));
    co_return watts;
}

// Translates the kind of failure reported by withModbusClient into a reason. The weak pointer
// keeps the callback from holding State alive; if State is gone, the report is dropped.
static ModbusFailureCallback reasonSetter(const std::shared_ptr<LivePowerReader::State> &d)
{
    std::weak_ptr<LivePowerReader::State> weak = d;
    return [weak](const QString &kind) {
        if (auto s = weak.lock())
            s->reason = kind == kModbusFailureConnect ? kReasonConnect : kReasonReadFailed;
    };
}

using WattsAction = std::function<QCoro::Task<std::optional<double>>(ModbusTcpConnection &)>;

static WattsAction makeModbusAction(ModbusConfig config, ModbusDataPoint dp, QString label)
{
    // The lambda is not itself a coroutine: it passes its captures by value to modbusReadAction,
    // whose frame then owns the copies. A coroutine lambda would reach its captures through the
    // closure, which may be destroyed while the read is suspended.
    return [config, dp, label](ModbusTcpConnection &c) { return modbusReadAction(c, config, dp, label); };
}

// Checks the data point's kind, its registers and their range before connecting, so a catalogue
// mistake is reported as "config:" at once and not as a connection or read failure.
static QCoro::Task<std::optional<double>> readModbus(std::shared_ptr<LivePowerReader::State> d, QString address,
                                                     ModbusProduct product)
{
    const ModbusDataPoint *dpp = product.registers.livePower.asModbus();
    if (!dpp) {
        AppLogger::warn(QStringLiteral("Modbus livePower: %1 product is wired up with a non-modbus data point — "
                                       "vendors.json schema mismatch")
                            .arg(address));
        d->reason = kReasonNonModbus;
        co_return std::nullopt;
    }
    const ModbusDataPoint dp = *dpp;
    if (!dp.registerL1 && !dp.reg) {
        AppLogger::warn(
            QStringLiteral("Modbus livePower: %1 data point has neither register nor register_l1 — schema mismatch")
                .arg(address));
        d->reason = kReasonNoRegister;
        co_return std::nullopt;
    }
    // A unit id on the data point overrides the one of the product's connection settings.
    const int unitId = dp.unitId.value_or(product.modbusConfig.unitId);
    const int port = product.modbusConfig.port;
    if (const std::optional<qint64> outside = unaddressableRegister(&dp)) {
        AppLogger::warn(QStringLiteral("Modbus livePower: %1:%2 unit=%3 register %4 lies outside the Modbus address "
                                       "range 0..65535 — not read")
                            .arg(address, QString::number(port), QString::number(unitId), QString::number(*outside)));
        d->reason = unaddressableReason(*outside);
        co_return std::nullopt;
    }
    if (dp.registerL1) {
        AppLogger::info(QStringLiteral("Modbus livePower: %1:%2 unit=%3 per-phase l1=%4 l2=%5 l3=%6 dataType=%7 length=%8")
                            .arg(address, QString::number(port), QString::number(unitId),
                                 QString::number(dp.registerL1->address),
                                 dp.registerL2 ? QString::number(dp.registerL2->address) : QStringLiteral("null"),
                                 dp.registerL3 ? QString::number(dp.registerL3->address) : QStringLiteral("null"),
                                 dp.registerL1->dataType, QString::number(dp.registerL1->length)));
    } else {
        AppLogger::info(QStringLiteral("Modbus livePower: %1:%2 unit=%3 addr=%4 type=%5 dataType=%6 length=%7")
                            .arg(address, QString::number(port), QString::number(unitId),
                                 QString::number(dp.reg->address), dp.reg->type, dp.reg->dataType,
                                 QString::number(dp.reg->length)));
    }
    const QString label = QStringLiteral("%1:%2 unit=%3").arg(address, QString::number(port), QString::number(unitId));
    const std::optional<double> watts = co_await withModbusClient<double>(
        address, port, unitId, makeModbusAction(product.modbusConfig, dp, label), QStringLiteral("Modbus livePower"),
                                          reasonSetter(d), d->options.modbus);
    // Keeps the reason that the failure callback recorded. An action that returned none without
    // such a report would otherwise leave the caller with no reason.
    if (!watts && !d->reason)
        d->reason = kReasonUnavailable;
    co_return watts;
}

// ------------------------------------------------------------- the maker's meter

// The maker's device descriptor probe: the serial number of the device found there.
static QCoro::Task<std::optional<QString>> defaultSerialProbe(QString address)
{
    DeviceScanner scanner;
    const std::optional<DevDevice> device = co_await scanner.probeIp(address);
    scanner.dispose();
    if (!device)
        co_return std::nullopt;
    co_return device->sn();
}

// Reads the meter's register and undoes the scrambling: unmask four bytes, join them high byte
// first, subtract the serial. The result is already in watts; the data point's scale and sign are
// not passed in.
static QCoro::Task<std::optional<double>> meterReadAction(ModbusTcpConnection &c, ModbusRegister reg, qint64 serial,
                                                          quint8 mask, QString label)
{
    const ModbusReadResult r =
        co_await c.read(rawModbusElement(ModbusRegisterRange::holding, reg.address, reg.length, QStringLiteral("ondrel_power")));
    if (!r.ok()) {
        AppLogger::warn(QStringLiteral("%1 addr=%2 → %3 (code=%4)")
                            .arg(label, QString::number(reg.address), modbusResponseCodeName(r.code),
                                 modbusCodeHex(r.code)));
        co_return std::nullopt;
    }
    const QByteArray *bytes = std::get_if<QByteArray>(&r.element.value);
    if (!bytes || bytes->size() != 2 * reg.length) {
        AppLogger::warn(QStringLiteral("%1 addr=%2 expected %3 bytes, got %4")
                            .arg(label, QString::number(reg.address), QString::number(2 * reg.length),
                                 byteValueType(r.element)));
        co_return std::nullopt;
    }
    // A register of length 1 passes the size check above with its 2 bytes and is stopped here.
    // With lengths above 2 only the first four bytes count.
    if (bytes->size() < 4)
        throw ModbusException(QStringLiteral("meter register gave %1 bytes, 4 needed").arg(bytes->size()));
    quint32 raw = 0;
    for (int i = 0; i < 4; ++i)
        raw = (raw << 8) | (quint8(bytes->at(i)) ^ mask);
    // Subtracted in 64 bits so that negative power survives: serial 1000 and raw 800 give -200 W,
    // where unsigned 32-bit arithmetic would wrap to a huge number.
    const double watts = double(qint64(raw) - serial);
    AppLogger::info(QStringLiteral("%1 DONE | addr=%2 bytes=[%3] rawDeobfuscated=%4 sn=%5 → %6W")
                        .arg(label, QString::number(reg.address), hexBytes(*bytes), QString::number(raw),
                             QString::number(serial), num(watts)));
    co_return watts;
}

static WattsAction makeMeterAction(ModbusRegister reg, qint64 sn, quint8 mask, QString label)
{
    return [reg, sn, mask, label](ModbusTcpConnection &c) { return meterReadAction(c, reg, sn, mask, label); };
}

// Needs the meter's serial number before the register can be understood, so it gets that first,
// from the cache or a probe, and only then opens the Modbus connection.
static QCoro::Task<std::optional<double>> readOndrelMeter(std::shared_ptr<LivePowerReader::State> d, QString address,
                                                          ModbusProduct product)
{
    const int port = product.modbusConfig.port;
    const int unitId = product.modbusConfig.unitId;
    const QString label = QStringLiteral("Ondrel obfuscated meter %1:%2 unit=%3")
                              .arg(address, QString::number(port), QString::number(unitId));
    const ModbusDataPoint *dp = product.registers.livePower.asModbus();
    if (!dp) {
        AppLogger::warn(label + QStringLiteral(": livePower is not a ModbusDataPoint"));
        d->reason = kReasonNonModbus;
        co_return std::nullopt;
    }
    if (!dp->reg) {
        AppLogger::warn(label + QStringLiteral(": livePower lacks `register` (per-phase not supported here)"));
        d->reason = kReasonNoRegister;
        co_return std::nullopt;
    }
    const ModbusRegister reg = *dp->reg;
    if (const std::optional<qint64> outside = unaddressableRegister(dp)) {
        AppLogger::warn(QStringLiteral("%1: register %2 lies outside the Modbus address range 0..65535 — not read")
                            .arg(label, QString::number(*outside)));
        d->reason = unaddressableReason(*outside);
        co_return std::nullopt;
    }
    std::optional<qint64> serial;
    if (d->serialCache.contains(address)) {
        serial = d->serialCache.value(address);
    } else {
        std::optional<QString> sn;
        if (d->options.serialProbe)
            sn = co_await d->options.serialProbe(address);
        else
            sn = co_await defaultSerialProbe(address);
        // `ok` stays false when the probe gave nothing or text that is not a whole number, so the
        // placeholder 0 is never used as a serial. Nothing is cached then, and the next read
        // probes again.
        bool ok = false;
        const qint64 parsed = sn ? sn->trimmed().toLongLong(&ok) : 0;
        if (ok) {
            serial = parsed;
            d->serialCache.insert(address, parsed);
        }
    }
    if (!serial) {
        AppLogger::warn(label + QStringLiteral(": SN probe failed — cannot deobfuscate reading"));
        d->reason = kReasonNoSerial;
        co_return std::nullopt;
    }
    AppLogger::info(QStringLiteral("%1: SN=%2 addr=%3 length=%4")
                        .arg(label, QString::number(*serial), QString::number(reg.address), QString::number(reg.length)));
    const qint64 sn = *serial;
    const quint8 mask = d->options.meterXorMask;
    const std::optional<double> watts = co_await withModbusClient<double>(
        address, port, unitId, makeMeterAction(reg, sn, mask, label), QStringLiteral("Ondrel obfuscated meter read"), reasonSetter(d),
        d->options.modbus);
    if (!watts && !d->reason)
        d->reason = kReasonUnavailable;
    co_return watts;
}

// ------------------------------------------------------------------- the read

static QCoro::Task<std::optional<double>> innerRead(std::shared_ptr<LivePowerReader::State> d, QString address,
                                                    Product product)
{
    if (const ModbusProduct *m = product.asModbusTcp()) {
        const ModbusDataPoint *dp = m->registers.livePower.asModbus();
        if (dp && dp->obfuscation == QStringLiteral("ondrel_xor_serial"))
            co_return co_await readOndrelMeter(d, address, *m);
        co_return co_await readModbus(d, address, *m);
    }
    if (const HttpProduct *h = product.asHttp())
        co_return co_await readHttp(d, address, *h);
    co_return std::nullopt;
}

using ReadCompletion = Completion<std::optional<std::optional<double>>>;

// Carries the result of innerRead into `done`. It catches every exception because nobody awaits
// this task: an uncaught one would skip complete() and leave readLivePower waiting for the full
// time limit.
static QCoro::Task<> runInto(std::shared_ptr<LivePowerReader::State> d, QString address, Product product,
                             std::shared_ptr<ReadCompletion> done)
{
    std::optional<double> watts;
    try {
        watts = co_await innerRead(d, address, product);
    } catch (...) {
        AppLogger::warn(QStringLiteral("readLivePower failed for %1: %2")
                            .arg(address, currentFailureText()));
        if (!d->reason)
            d->reason = kReasonReadFailed;
    }
    // The inner optional is wrapped, so even a read without a value fills the outer one and is not
    // taken for a time-out. If the limit has already passed, this call is ignored.
    done->complete(watts);
}

QCoro::Task<std::optional<double>> LivePowerReader::readLivePower(QString address, Product product)
{
    // The local copy shadows the member, so nothing after this line touches `this` and the reader
    // may be destroyed while the read is suspended.
    std::shared_ptr<State> d = this->d;
    d->reason.reset();
    auto done = std::make_shared<ReadCompletion>();
    // The time limit; the timers' end brings it at once.
    done->completeAfter(*d->options.timers, d->options.timeLimit, std::nullopt);
    // Not awaited on purpose: a QCoro task starts at once and runs on by itself, so that the wait
    // below can end at the limit even if the read hangs. After a time-out nothing here stops the
    // run; it holds its own share of State and of `done`.
    runInto(d, address, product, done);
    const std::optional<std::optional<double>> outcome = co_await *done;
    if (!outcome) {
        AppLogger::warn(QStringLiteral("readLivePower: timed out after %1s for %2 / %3")
                            .arg(QString::number(double(d->options.timeLimit.count()) / 1000.0), address, product.name()));
        d->reason = kReasonTimeout;
        co_return std::nullopt;
    }
    // May still be empty: the read then finished in time without a value, and its reason was left
    // as the read path set it.
    co_return *outcome;
}

} // namespace ondrel
