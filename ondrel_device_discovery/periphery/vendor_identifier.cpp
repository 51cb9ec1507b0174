/*
 * Turns a host address into a catalogue product by asking the host for its model text and
 * comparing that text with the vendor's products. identifyProduct walks the vendor's
 * identifications in order, awaits one request at a time over HTTP or Modbus and hands each model
 * to matchVendorProduct until a product is found. A request that fails on either path ends as an
 * empty optional, so the walk goes on to the next identification. The HTTP requests share one
 * client, which dispose closes.
 */
#include "ondrel_device_discovery/periphery/vendor_identifier.h"

#include "ondrel_core/http/http_client.h"
#include "ondrel_core/utils/app_logger.h"

namespace ondrel {

std::optional<Product> matchVendorProduct(const Vendor &vendor, const QString &model, const QStringList &protocols,
                                          bool showHidden)
{
    // The order of the catalogue decides: when two patterns fit the same model, the product listed
    // first is returned, so a broad pattern placed early hides a narrower one behind it.
    for (const Product &p : vendor.products) {
        if (!p.discoverable() && !showHidden)
            continue;
        if (!protocols.contains(p.protocolName()))
            continue;
        if (p.matchesModel(model)) {
            AppLogger::info(QStringLiteral("Matched product: %1 (%2, pattern: %3, model: %4)")
                                .arg(p.name(), p.protocolName(), p.modelMatch(), model));
            return p;
        }
    }
    AppLogger::debug(QStringLiteral("No %1 product matched for vendor %2 with model: %3")
                         .arg(protocols.join(QLatin1Char('/')), vendor.name, model));
    return std::nullopt;
}

VendorIdentifier::VendorIdentifier(VendorIdentifierOptions options) : m_options(options)
{
    HttpClientOptions o;
    o.connectTimeout = options.httpConnectTimeout;
    o.receiveTimeout = options.httpReceiveTimeout;
    // The whole request gets the sum of both budgets: 5000 ms + 5000 ms = 10000 ms with the
    // default options.
    o.deadline = options.httpConnectTimeout + options.httpReceiveTimeout;
    o.maxBodyBytes = 1024 * 1024;
    // The body is taken as raw bytes because decodeIdentityBody parses it itself and has to see
    // text that is not JSON as well.
    o.responseType = HttpResponseType::Bytes;
    m_http = std::make_shared<HttpClient>(o);
}

VendorIdentifier::~VendorIdentifier() = default;

void VendorIdentifier::dispose()
{
    m_http->close();
}

// A body that does not parse becomes a JSON string holding the text as it came, so this step does
// not fail. A path such as "data.0.model" then finds no map to step into and gives none.
static Json decodeIdentityBody(const QByteArray &body)
{
    try {
        return parseJson(body);
    } catch (...) {
        return Json(body.toStdString());
    }
}

static std::optional<QString> modelFromBody(const HttpResponse &r, const QString &path, const QString &host)
{
    if (r.status() != 200 || r.rawBody().isEmpty())
        return std::nullopt;
    const std::optional<Json> v = extractJsonPath(decodeIdentityBody(r.rawBody()), path);
    if (!v)
        return std::nullopt;
    // The value need not be a string: a model reported as the number 3000 becomes the text "3000"
    // and can be matched like any other.
    const QString model = jsonValueText(*v);
    AppLogger::info(QStringLiteral("HTTP identified model: %1 at %2").arg(model, host));
    return model;
}

QCoro::Task<std::optional<QString>> VendorIdentifier::identifyHttp(QString host, HttpIdentificationConfig config)
{
    // This copy keeps the client alive while the request is awaited, even if the identifier is
    // destroyed meanwhile. Nothing after the co_await touches a member.
    std::shared_ptr<HttpClient> http = m_http;
    const QString url = (config.tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
                        QLatin1Char(':') + QString::number(config.port) + config.path;
    AppLogger::debug(QStringLiteral("HTTP identify: ") + url);
    std::optional<QString> model;
    try {
        const HttpResponse r = co_await http->send(HttpRequest::get(url));
        model = modelFromBody(r, config.modelJsonPath, host);
    } catch (...) {
        AppLogger::debug(QStringLiteral("HTTP identify failed for %1: %2").arg(host, currentFailureText()));
    }
    co_return model;
}

static QCoro::Task<std::optional<QString>> readModel(ModbusTcpConnection &c, ModbusRegister reg, QString host)
{
    // buildModbusRegister throws for a text register of unusable length; withModbusClient, which
    // runs this action, turns that into none.
    const ModbusReadResult r = co_await c.read(buildModbusRegister(reg));
    if (!r.ok()) {
        AppLogger::debug(QStringLiteral("Modbus identify failed for %1: %2").arg(host, modbusResponseCodeName(r.code)));
        co_return std::nullopt;
    }
    const std::optional<QString> model = extractRegisterValue(r.element);
    if (model)
        AppLogger::info(QStringLiteral("Modbus identified model: %1 at %2").arg(*model, host));
    co_return model;
}

static std::function<QCoro::Task<std::optional<QString>>(ModbusTcpConnection &)> modelAction(ModbusRegister reg,
                                                                                              QString host)
{
    // The lambda is no coroutine itself. It passes copies of reg and host to readModel, whose
    // frame owns them, so the read does not depend on the lambda's captures.
    return [reg, host](ModbusTcpConnection &c) { return readModel(c, reg, host); };
}

QCoro::Task<std::optional<QString>> VendorIdentifier::identifyModbus(QString host, ModbusIdentificationConfig config)
{
    AppLogger::debug(QStringLiteral("Modbus identify: %1:%2 unit=%3 addr=%4")
                         .arg(host, QString::number(config.port), QString::number(config.unitId),
                              QString::number(config.reg.address)));
    // No failure callback is given, so the caller gets the same empty result for a refused
    // connection and a failed read.
    co_return co_await withModbusClient<QString>(host, config.port, config.unitId, modelAction(config.reg, host),
                                                 QStringLiteral("Modbus identify"), {}, m_options.modbus);
}

// A model learned over HTTP may also lead to a Modbus product, while one read over Modbus leads to
// Modbus products alone.
static const QStringList kHttpModelProtocols = {QStringLiteral("http"), QStringLiteral("modbus_tcp"),
                                                QStringLiteral("modbus_rtu")};
static const QStringList kModbusModelProtocols = {QStringLiteral("modbus_tcp"), QStringLiteral("modbus_rtu")};

static std::optional<VendorMatch> matchModel(const Vendor &vendor, const QString &model, const QStringList &protocols,
                                            bool showHidden)
{
    if (std::optional<Product> p = matchVendorProduct(vendor, model, protocols, showHidden))
        return VendorMatch{model, *p};
    return std::nullopt;
}

QCoro::Task<std::optional<VendorMatch>> VendorIdentifier::identifyProduct(QString address, Vendor vendor,
                                                                          bool showHidden)
{
    std::optional<VendorMatch> match;
    // vendor was taken by value and lives in the coroutine frame, so this reference stays valid
    // across the awaits below.
    for (const Identification &id : vendor.identifications) {
        std::optional<QString> model;
        const bool overHttp = id.asHttp() != nullptr;
        if (!match && overHttp)
            model = co_await identifyHttp(address, id.asHttp()->http);
        if (!match && !overHttp && id.asModbus())
            model = co_await identifyModbus(address, id.asModbus()->modbus);
        // model is set only while match is still empty, so an earlier match cannot be overwritten.
        // A model without a product leaves match empty and the next identification is asked.
        if (model)
            match = matchModel(vendor, *model, overHttp ? kHttpModelProtocols : kModbusModelProtocols, showHidden);
    }
    co_return match;
}

} // namespace ondrel
