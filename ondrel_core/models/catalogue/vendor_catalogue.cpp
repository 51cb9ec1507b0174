/*
 * Converts the vendor catalogue between JSON and typed values, and answers questions about a
 * product, such as whether its pattern fits a model name. Parsing descends from VendorsConfig
 * through Vendor to Product, Identification, Registers and DataPoint, each fromJson passing nested
 * objects on to the next type. Nothing here catches exceptions, so one bad member deep inside ends
 * the whole parse. Types with variants choose one by the text under "protocol" or "source", and
 * throw a CatalogueUnionError if it names none. The toJson methods walk the same tree and write
 * the same keys, so names changed on one side must change on the other.
 */
#include "ondrel_core/models/catalogue/vendor_catalogue.h"

#include <QRegularExpression>
#include <limits>

namespace ondrel {

// Keeps the rejected object, the discriminator's key and the type's name next to the message, so a
// handler can tell which entry failed without parsing text. The arguments are taken by value and
// moved into place, which leaves the caller's JSON untouched.
CatalogueUnionError::CatalogueUnionError(Json object, QString key, QString typeName, const QString &message)
    : FormatException(message), m_json(std::move(object)), m_key(std::move(key)), m_typeName(std::move(typeName))
{
}

namespace {

// Discriminator key of both Identification and Product, used for reading and writing alike, so
// changing it alters the accepted input and the output together.
const char kProtocol[] = "protocol";
// The same role for DataPoint, whose variants are told apart by where the reading comes from.
const char kSource[] = "source";

// Puts a key in double quotes for error texts, so port appears as "port".
QString quoted(const char *key) { return QStringLiteral("\"%1\"").arg(QLatin1String(key)); }

// Integers are 32-bit here; a catalogue number outside that range is a type failure
// rather than a silently wrapped port or address.
int toInt(qint64 value, const char *key)
{
    // The comparison is made in 64 bits, before the cast can lose anything: 2147483647 passes and
    // 2147483648 throws. Without it, 4294967798 would turn into 502.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw JsonTypeError(QStringLiteral("Expected %1 to be a 32-bit integer, got %2").arg(quoted(key)).arg(value));
    return int(value);
}

int reqInt(const Json &o, const char *key) { return toInt(json::requireInt(o, key), key); }

// An absent number stays absent, but one that is present must still fit into 32 bits. Out of range
// it throws and is not treated as missing.
std::optional<int> optInt(const Json &o, const char *key)
{
    const std::optional<qint64> v = json::optInt(o, key);
    return v ? std::optional<int>(toInt(*v, key)) : std::nullopt;
}

// Looks the member up first and then checks its type, with the quoted key as the label. The result
// is a reference, so treat it as borrowed from o.
const Json &reqObject(const Json &o, const char *key)
{
    return json::requireObject(json::require(o, key), quoted(key));
}

// Reads a nested object that may be missing. Leniency ends there: an object that is present but
// malformed makes T::fromJson throw, and the exception passes through.
template <typename T>
std::optional<T> optValue(const Json &o, const char *key)
{
    const Json *v = json::optObject(o, key);
    return v ? std::optional<T>(T::fromJson(*v)) : std::nullopt;
}

// Writes an absent value as an explicit null, so the key stays in the output.
template <typename T>
Json optJson(const std::optional<T> &v)
{
    return v ? v->toJson() : Json(nullptr);
}

// Keeps two cases apart: no map at all gives nullopt, while an empty object gives an empty map.
// writeMinFw preserves the difference.
std::optional<MinFwMap> readMinFw(const Json &o)
{
    const Json *v = json::optObject(o, "min_fw");
    if (!v)
        return std::nullopt;
    MinFwMap out;
    for (auto it = v->begin(); it != v->end(); ++it) {
        const QString key = fromStd(it.key());
        // The label carries the path of the entry, for example "min_fw"."brenvo", so a failure
        // points to one device type and not just to the map.
        out.insert(key, json::asString(it.value(), QStringLiteral("\"min_fw\".\"%1\"").arg(key)));
    }
    return out;
}

Json writeMinFw(const std::optional<MinFwMap> &minFw)
{
    if (!minFw)
        return nullptr;
    // Starting from an explicit object matters for an empty map, which is then written as {}. A
    // default-constructed Json would be null and would read back as no map.
    Json out = Json::object();
    for (auto it = minFw->cbegin(); it != minFw->cend(); ++it)
        out[toStd(it.key())] = toStd(it.value());
    return out;
}

Json writeStrings(const QStringList &list)
{
    // Json::array() makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const QString &s : list)
        out.push_back(toStd(s));
    return out;
}

// Counterpart of writeStrings for element types that have a toJson of their own. QString and int
// have none, which is why those lists are written separately.
template <typename T>
Json writeList(const QList<T> &list)
{
    Json out = Json::array();
    for (const T &v : list)
        out.push_back(v.toJson());
    return out;
}

/// The discriminator's value as the failure text shows it.
QString discriminatorText(const Json &object, const char *key)
{
    // Missing and null look the same in the message, and a text appears without JSON quotes. Other
    // values are shown as JSON, so a numeric discriminator 5 reads as 5.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QStringLiteral("null");
    if (it->is_string())
        return fromStd(it->get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(*it));
}

/// The discriminator when it is a text, else an empty text (which names no variant).
QString discriminator(const Json &object, const char *key)
{
    // find is used because the const operator[] of the JSON library does not tolerate a missing
    // key, and at() would throw the library's own exception in place of the union error.
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return fromStd(it->get_ref<const std::string &>());
}

// [[noreturn]] lets the fromJson functions finish with this call and no return statement. A
// protocol of "ftp" gives the message: Invalid union type "ftp"!
[[noreturn]] void throwUnionError(const Json &object, const char *key, const char *typeName)
{
    throw CatalogueUnionError(object, QLatin1String(key), QLatin1String(typeName),
                              QStringLiteral("Invalid union type \"%1\"!").arg(discriminatorText(object, key)));
}

// Fields shared by every product variant, read in declaration order around the
// variant's own connection settings and registers.
template <typename P>
void readProductHead(P &p, const Json &o)
{
    // Called before the variant's own members are read, so with several faulty members it is the
    // name that gets reported first.
    p.name = json::requireString(o, "name");
    p.modelMatch = json::requireString(o, "model_match");
}

template <typename P>
void readProductTail(P &p, const Json &o)
{
    p.ondrelCtrl = optInt(o, "ondrel_ctrl");
    p.deviceType = json::optString(o, "device_type");
    // A missing flag counts as true, so a product is hidden only by an explicit false. Absence is
    // not remembered: writeProductTail puts out true, which reads back the same.
    p.discoverable = json::optBool(o, "discoverable").value_or(true);
    p.selectable = json::optBool(o, "selectable").value_or(true);
}

// Both slave variants have identical fields, so one template fills either. They go straight from
// head to tail because they own no connection settings or registers.
template <typename P>
P readSlaveProduct(const Json &o)
{
    P p;
    readProductHead(p, o);
    readProductTail(p, o);
    p.note = json::optString(o, "note");
    p.minFw = readMinFw(o);
    return p;
}

// Adds to the object passed in and does not create a new one, which lets toJson place the
// variant's settings between head and tail.
template <typename P>
void writeProductHead(Json &out, const P &p)
{
    out["name"] = toStd(p.name);
    out["model_match"] = toStd(p.modelMatch);
}

template <typename P>
void writeProductTail(Json &out, const P &p)
{
    out["ondrel_ctrl"] = json::fromOpt(p.ondrelCtrl);
    out["device_type"] = json::fromOpt(p.deviceType);
    out["discoverable"] = p.discoverable;
    out["selectable"] = p.selectable;
}

// Merges several lambdas into one object with all their call operators, so std::visit picks by
// overload resolution. A lambda naming the exact type wins over one taking const auto &, which
// therefore acts as the fallback.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduction guide that lets Overloaded{...} work out its base types from the lambdas. C++17 needs
// it spelled out.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// ECMAScript pattern to the regular-expression engine's dialect: "$" anchors at the
// very end only (not before a final line break), "\uXXXX" escapes, the empty class
// "[]" and the any-character class "[^]". Line ends for "." are CR and LF.
QString ecmaToPcre(const QString &js)
{
    // This option sets which characters count as line ends, and the engine accepts it only at the
    // very start of a pattern. Nothing may be put before it.
    QString out = QStringLiteral("(*ANYCRLF)");
    out.reserve(js.size() + 16);
    // True between an opening bracket and its closing one. Inside a class "$" and "[" are ordinary
    // characters, so "[$]" must come through unchanged.
    bool inClass = false;
    const qsizetype n = js.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = js.at(i);
        if (c == QLatin1Char('\\')) {
            if (i + 5 < n && js.at(i + 1) == QLatin1Char('u')) {
                bool ok = false;
                const QString hex = js.mid(i + 2, 4);
                hex.toUInt(&ok, 16);
                if (ok && hex.size() == 4) {
                    out += QStringLiteral("\\x{%1}").arg(hex);
                    // Stops on the last digit, and the loop's own ++i then steps past it.
                    i += 5;
                    continue;
                }
            }
            out += c;
            // Copies the escaped character along with its backslash, so it is never examined on
            // its own: "\$" stays a literal dollar sign and "\]" does not close a class. A lone
            // backslash at the end is copied as it is and leaves an invalid pattern.
            if (i + 1 < n)
                out += js.at(++i);
            continue;
        }
        if (inClass) {
            if (c == QLatin1Char(']'))
                inClass = false;
            out += c;
            continue;
        }
        if (c == QLatin1Char('[')) {
            // The engine would take a "]" straight after "[" as a member of the class and read on.
            // In ECMAScript "[]" matches nothing, which is expressed by the lookahead "(?!)" that
            // cannot succeed.
            if (js.mid(i + 1, 1) == QLatin1String("]")) {
                out += QStringLiteral("(?!)");
                i += 1;
                continue;
            }
            // The same trap with a negated class: "[^]" means one character of any kind, line
            // breaks included, and "[\s\S]" says so in both dialects.
            if (js.mid(i + 1, 2) == QLatin1String("^]")) {
                out += QStringLiteral("[\\s\\S]");
                i += 2;
                continue;
            }
            inClass = true;
            out += c;
            continue;
        }
        if (c == QLatin1Char('$')) {
            // With "\z", the pattern "XY$" accepts "XY" but not "XY" followed by a line feed,
            // which the engine's own "$" would let through.
            out += QStringLiteral("\\z");
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- ModbusRegister

ModbusRegister ModbusRegister::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("ModbusRegister"));
    ModbusRegister r;
    // Address and length pass through reqInt, so both must fit into 32 bits.
    r.address = reqInt(o, "address");
    r.type = json::requireString(o, "type");
    r.dataType = json::requireString(o, "data_type");
    r.length = reqInt(o, "length");
    return r;
}

Json ModbusRegister::toJson() const
{
    Json out = Json::object();
    out["address"] = address;
    out["type"] = toStd(type);
    out["data_type"] = toStd(dataType);
    out["length"] = length;
    return out;
}

// ------------------------------------------------------------- Identifications

HttpIdentificationConfig HttpIdentificationConfig::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("HttpIdentificationConfig"));
    HttpIdentificationConfig c;
    c.method = json::requireString(o, "method");
    c.port = reqInt(o, "port");
    c.tls = json::requireBool(o, "tls");
    c.path = json::requireString(o, "path");
    c.modelJsonPath = json::requireString(o, "model_json_path");
    return c;
}

Json HttpIdentificationConfig::toJson() const
{
    Json out = Json::object();
    out["method"] = toStd(method);
    out["port"] = port;
    out["tls"] = tls;
    out["path"] = toStd(path);
    out["model_json_path"] = toStd(modelJsonPath);
    return out;
}

ModbusIdentificationConfig ModbusIdentificationConfig::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("ModbusIdentificationConfig"));
    ModbusIdentificationConfig c;
    c.port = reqInt(o, "port");
    c.unitId = reqInt(o, "unit_id");
    // reqObject reports a bad member under its key "register" before ModbusRegister::fromJson
    // looks at the content.
    c.reg = ModbusRegister::fromJson(reqObject(o, "register"));
    return c;
}

Json ModbusIdentificationConfig::toJson() const
{
    Json out = Json::object();
    out["port"] = port;
    out["unit_id"] = unitId;
    out["register"] = reg.toJson();
    return out;
}

QString Identification::protocolName() const
{
    // Whatever is not HTTP is called modbus_tcp, which holds for two kinds. The names must equal
    // the ones fromJson compares with, or written output could not be read back.
    return asHttp() ? QStringLiteral("http") : QStringLiteral("modbus_tcp");
}

Identification Identification::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("Identification"));
    // The discriminator also decides which member holds the settings: "http" reads the member
    // "http", while "modbus_tcp" reads "modbus".
    const QString protocol = discriminator(o, kProtocol);
    if (protocol == QLatin1String("http"))
        return HttpIdentification{HttpIdentificationConfig::fromJson(reqObject(o, "http"))};
    if (protocol == QLatin1String("modbus_tcp"))
        return ModbusIdentification{ModbusIdentificationConfig::fromJson(reqObject(o, "modbus"))};
    throwUnionError(o, kProtocol, "Identification");
}

Json Identification::toJson() const
{
    Json out = Json::object();
    if (const auto *h = asHttp())
        out["http"] = h->http.toJson();
    else if (const auto *m = asModbus())
        out["modbus"] = m->modbus.toJson();
    // The settings objects do not know their protocol, so the name is added here, after the
    // payload.
    out[kProtocol] = toStd(protocolName());
    return out;
}

// ------------------------------------------------------------ connection settings

ModbusConfig ModbusConfig::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("ModbusConfig"));
    ModbusConfig c;
    c.port = reqInt(o, "port");
    c.unitId = reqInt(o, "unit_id");
    c.byteOrder = json::requireString(o, "byte_order");
    c.wordOrder = json::requireString(o, "word_order");
    return c;
}

Json ModbusConfig::toJson() const
{
    Json out = Json::object();
    out["port"] = port;
    out["unit_id"] = unitId;
    out["byte_order"] = toStd(byteOrder);
    out["word_order"] = toStd(wordOrder);
    return out;
}

ModbusRtuConfig ModbusRtuConfig::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("ModbusRtuConfig"));
    ModbusRtuConfig c;
    c.baud = reqInt(o, "baud");
    c.parity = json::requireString(o, "parity");
    c.stopbits = reqInt(o, "stopbits");
    c.unitId = reqInt(o, "unit_id");
    c.byteOrder = json::requireString(o, "byte_order");
    c.wordOrder = json::requireString(o, "word_order");
    return c;
}

Json ModbusRtuConfig::toJson() const
{
    Json out = Json::object();
    out["baud"] = baud;
    out["parity"] = toStd(parity);
    out["stopbits"] = stopbits;
    out["unit_id"] = unitId;
    out["byte_order"] = toStd(byteOrder);
    out["word_order"] = toStd(wordOrder);
    return out;
}

HttpConfig HttpConfig::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("HttpConfig"));
    return HttpConfig{json::requireString(o, "base_path")};
}

Json HttpConfig::toJson() const
{
    Json out = Json::object();
    out["base_path"] = toStd(basePath);
    return out;
}

// ------------------------------------------------------------------ data points

std::optional<double> ModbusDataPoint::scaleNumber() const
{
    // scale is stored as raw JSON and need not be a number. Callers get nullopt for a text or
    // another kind and have to decide what that means.
    return scale.is_number() ? std::optional<double>(scale.get<double>()) : std::nullopt;
}

ModbusDataPoint ModbusDataPoint::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("ModbusDataPoint"));
    ModbusDataPoint d;
    d.unit = json::requireString(o, "unit");
    // Takes the member without asking for a number, unlike HttpDataPoint, and toJson writes it
    // back as it was.
    d.scale = json::require(o, "scale");
    // Each register is optional on its own and nothing here demands that at least one be present,
    // so code using a point must cope with an empty reg.
    d.reg = optValue<ModbusRegister>(o, "register");
    d.registerL1 = optValue<ModbusRegister>(o, "register_l1");
    d.registerL2 = optValue<ModbusRegister>(o, "register_l2");
    d.registerL3 = optValue<ModbusRegister>(o, "register_l3");
    d.scaleRegister = optValue<ModbusRegister>(o, "scale_register");
    d.invertSign = json::optBool(o, "invert_sign");
    d.unitId = optInt(o, "unit_id");
    d.obfuscation = json::optString(o, "obfuscation");
    d.note = json::optString(o, "note");
    return d;
}

Json ModbusDataPoint::toJson() const
{
    Json out = Json::object();
    out["unit"] = toStd(unit);
    out["scale"] = scale;
    out["register"] = optJson(reg);
    out["register_l1"] = optJson(registerL1);
    out["register_l2"] = optJson(registerL2);
    out["register_l3"] = optJson(registerL3);
    out["scale_register"] = optJson(scaleRegister);
    out["invert_sign"] = json::fromOpt(invertSign);
    out["unit_id"] = json::fromOpt(unitId);
    out["obfuscation"] = json::fromOpt(obfuscation);
    out["note"] = json::fromOpt(note);
    return out;
}

double HttpDataPoint::scaleValue() const
{
    // fromJson insists on a number, so the neutral factor 1.0 applies to points built in code with
    // some other scale.
    return scale.is_number() ? scale.get<double>() : 1.0;
}

HttpDataPoint HttpDataPoint::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("HttpDataPoint"));
    HttpDataPoint d;
    d.httpPath = json::requireString(o, "http_path");
    d.unit = json::requireString(o, "unit");
    // Called for its check alone. The value is then copied as raw JSON, so an integer 1 stays an
    // integer and is not rewritten as 1.0.
    json::requireNumber(o, "scale");
    d.scale = o.at("scale");
    d.jsonPath = json::optString(o, "json_path");
    d.regex = json::optString(o, "regex");
    d.invertSign = json::optBool(o, "invert_sign");
    d.note = json::optString(o, "note");
    return d;
}

Json HttpDataPoint::toJson() const
{
    Json out = Json::object();
    out["http_path"] = toStd(httpPath);
    out["unit"] = toStd(unit);
    out["scale"] = scale;
    out["json_path"] = json::fromOpt(jsonPath);
    out["regex"] = json::fromOpt(regex);
    out["invert_sign"] = json::fromOpt(invertSign);
    out["note"] = json::fromOpt(note);
    return out;
}

QString DataPoint::sourceName() const
{
    return asModbus() ? QStringLiteral("modbus") : QStringLiteral("http");
}

DataPoint DataPoint::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("DataPoint"));
    // The variant's fields sit beside "source" in the same object, so o itself is handed on and
    // not a nested member.
    const QString source = discriminator(o, kSource);
    if (source == QLatin1String("modbus"))
        return ModbusDataPoint::fromJson(o);
    if (source == QLatin1String("http"))
        return HttpDataPoint::fromJson(o);
    throwUnionError(o, kSource, "DataPoint");
}

Json DataPoint::toJson() const
{
    // The variants leave out "source". The JSON of a bare ModbusDataPoint therefore cannot be read
    // by DataPoint::fromJson until the next line has added it.
    Json out = std::visit([](const auto &d) { return d.toJson(); }, m_v);
    out[kSource] = toStd(sourceName());
    return out;
}

Registers Registers::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("Registers"));
    Registers r;
    // Live power is the one reading each Registers object must have. The other two may be absent,
    // but if present they are parsed just as strictly.
    r.livePower = DataPoint::fromJson(reqObject(o, "live_power"));
    r.liveSolar = optValue<DataPoint>(o, "live_solar");
    r.liveBattery = optValue<DataPoint>(o, "live_battery");
    return r;
}

Json Registers::toJson() const
{
    Json out = Json::object();
    out["live_power"] = livePower.toJson();
    out["live_solar"] = optJson(liveSolar);
    out["live_battery"] = optJson(liveBattery);
    return out;
}

// --------------------------------------------------------------------- products

const QString &Product::name() const
{
    // The lambda must spell out its reference return type. With plain deduction it would return a
    // copy, and the method would hand out a reference to a destroyed temporary. The other
    // accessors returning references depend on the same detail.
    return std::visit([](const auto &p) -> const QString & { return p.name; }, m_v);
}

const QString &Product::modelMatch() const
{
    return std::visit([](const auto &p) -> const QString & { return p.modelMatch; }, m_v);
}

std::optional<int> Product::ondrelCtrl() const
{
    // Returned by value, so nothing is tied to the product's lifetime.
    return std::visit([](const auto &p) { return p.ondrelCtrl; }, m_v);
}

const std::optional<QString> &Product::deviceType() const
{
    return std::visit([](const auto &p) -> const std::optional<QString> & { return p.deviceType; }, m_v);
}

bool Product::discoverable() const
{
    return std::visit([](const auto &p) { return p.discoverable; }, m_v);
}

bool Product::selectable() const
{
    return std::visit([](const auto &p) { return p.selectable; }, m_v);
}

const std::optional<MinFwMap> &Product::minFw() const
{
    return std::visit([](const auto &p) -> const std::optional<MinFwMap> & { return p.minFw; }, m_v);
}

const Registers *Product::registers() const
{
    // The pointer leads into this product and is valid only while the product lives and keeps its
    // variant. Slave products fall to the generic lambda and give null, so callers must test the
    // result.
    return std::visit(Overloaded{
                          [](const ModbusProduct &p) -> const Registers * { return &p.registers; },
                          [](const HttpProduct &p) -> const Registers * { return &p.registers; },
                          [](const ModbusRtuProduct &p) -> const Registers * { return &p.registers; },
                          [](const auto &) -> const Registers * { return nullptr; },
                      },
                      m_v);
}

std::optional<QString> Product::note() const
{
    // By value, because the variants without a note have no member to refer to and produce an
    // empty optional on the spot.
    return std::visit(Overloaded{
                          [](const ModbusSlaveProduct &p) { return p.note; },
                          [](const HttpSlaveProduct &p) { return p.note; },
                          [](const auto &) { return std::optional<QString>(); },
                      },
                      m_v);
}

QString Product::protocolName() const
{
    // The numbers are positions in the variant's type list. Reordering that list would silently
    // rename protocols, and a variant added at the end would be reported as http_slave. The texts
    // must match the ones Product::fromJson tests for.
    switch (m_v.index()) {
    case 0: return QStringLiteral("modbus_tcp");
    case 1: return QStringLiteral("http");
    case 2: return QStringLiteral("modbus_rtu");
    case 3: return QStringLiteral("modbus_slave");
    default: return QStringLiteral("http_slave");
    }
}

bool Product::matchesModel(const QString &model) const
{
    // The pattern comes from the catalogue in ECMAScript syntax, so it is translated first. It is
    // compiled anew on each call, which counts when many products are tried against many devices.
    const QRegularExpression re(ecmaToPcre(modelMatch()), QRegularExpression::CaseInsensitiveOption);
    // A pattern that does not compile fits no model, so one bad entry does not raise an error
    // during matching.
    if (!re.isValid())
        return false;
    // The search is unanchored: the pattern "AB" also fits "xab1". An entry that should cover the
    // whole name has to use "^" and "$" itself.
    return re.match(model).hasMatch();
}

std::optional<QString> Product::requiredFwFor(const QString &deviceTypeName) const
{
    // Bound by reference to the product's own map, so the iterators below belong to the same
    // container as cend().
    const std::optional<MinFwMap> &fw = minFw();
    if (!fw)
        return std::nullopt;
    auto it = fw->constFind(deviceTypeName);
    if (it != fw->cend())
        return *it;
    // An exact entry has priority. Failing that, "brenvo9s" borrows the entry of "brenvo": with
    // only "brenvo" mapped to "1.2", asking for "brenvo9s" gives "1.2". The fallback does not work
    // in the other direction.
    if (deviceTypeName == QLatin1String("brenvo9s")) {
        it = fw->constFind(QStringLiteral("brenvo"));
        if (it != fw->cend())
            return *it;
    }
    return std::nullopt;
}

Product Product::withModbusConfig(const ModbusConfig &config) const
{
    // Gives a changed copy and leaves this product as it was. On another variant there is no such
    // setting to replace, so it throws a StateError naming the actual protocol.
    const ModbusProduct *p = asModbusTcp();
    if (!p)
        throw StateError(QStringLiteral("withModbusConfig on a %1 product").arg(protocolName()));
    ModbusProduct copy = *p;
    copy.modbusConfig = config;
    return copy;
}

Product Product::withModbusRtuConfig(const ModbusRtuConfig &config) const
{
    // Same contract as withModbusConfig, for the RTU variant. The two are not interchangeable: a
    // modbus_tcp product throws here.
    const ModbusRtuProduct *p = asModbusRtu();
    if (!p)
        throw StateError(QStringLiteral("withModbusRtuConfig on a %1 product").arg(protocolName()));
    ModbusRtuProduct copy = *p;
    copy.modbusRtuConfig = config;
    return copy;
}

Product Product::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("Product"));
    // The discriminator is read before anything else because it determines which members are
    // required. Each branch then reads head, connection settings, registers, tail and min_fw in
    // that order, which also fixes the error reported first.
    const QString protocol = discriminator(o, kProtocol);
    if (protocol == QLatin1String("modbus_tcp")) {
        ModbusProduct p;
        readProductHead(p, o);
        p.modbusConfig = ModbusConfig::fromJson(reqObject(o, "modbus_config"));
        p.registers = Registers::fromJson(reqObject(o, "registers"));
        readProductTail(p, o);
        p.minFw = readMinFw(o);
        return p;
    }
    if (protocol == QLatin1String("http")) {
        HttpProduct p;
        readProductHead(p, o);
        p.httpConfig = HttpConfig::fromJson(reqObject(o, "http_config"));
        p.registers = Registers::fromJson(reqObject(o, "registers"));
        readProductTail(p, o);
        p.minFw = readMinFw(o);
        return p;
    }
    if (protocol == QLatin1String("modbus_rtu")) {
        ModbusRtuProduct p;
        readProductHead(p, o);
        p.modbusRtuConfig = ModbusRtuConfig::fromJson(reqObject(o, "modbus_rtu_config"));
        p.registers = Registers::fromJson(reqObject(o, "registers"));
        readProductTail(p, o);
        p.minFw = readMinFw(o);
        return p;
    }
    if (protocol == QLatin1String("modbus_slave"))
        return readSlaveProduct<ModbusSlaveProduct>(o);
    if (protocol == QLatin1String("http_slave"))
        return readSlaveProduct<HttpSlaveProduct>(o);
    throwUnionError(o, kProtocol, "Product");
}

Json Product::toJson() const
{
    Json out = Json::object();
    // Each lambda writes the members that only its variant has, between the shared head and tail.
    // A new variant without a lambda of its own would land in the generic one.
    std::visit(Overloaded{
                   [&out](const ModbusProduct &p) {
                       writeProductHead(out, p);
                       out["modbus_config"] = p.modbusConfig.toJson();
                       out["registers"] = p.registers.toJson();
                       writeProductTail(out, p);
                   },
                   [&out](const HttpProduct &p) {
                       writeProductHead(out, p);
                       out["http_config"] = p.httpConfig.toJson();
                       out["registers"] = p.registers.toJson();
                       writeProductTail(out, p);
                   },
                   [&out](const ModbusRtuProduct &p) {
                       writeProductHead(out, p);
                       out["modbus_rtu_config"] = p.modbusRtuConfig.toJson();
                       out["registers"] = p.registers.toJson();
                       writeProductTail(out, p);
                   },
                   [&out](const auto &p) {
                       // Taken by the two slave products, which write a note where the others have
                       // settings and registers. It compiles only for types that have a note.
                       writeProductHead(out, p);
                       writeProductTail(out, p);
                       out["note"] = json::fromOpt(p.note);
                   },
               },
               m_v);
    // Common to all five variants, so it is written once after the visit, followed by the
    // discriminator that fromJson needs.
    out["min_fw"] = writeMinFw(minFw());
    out[kProtocol] = toStd(protocolName());
    return out;
}

// ---------------------------------------------------------------------- vendors

bool Vendor::hasVisibleProducts() const
{
    // One flag on one product is enough, so a product that can be selected but not discovered
    // still makes the vendor visible. A vendor without products is not.
    for (const Product &p : products) {
        if (p.discoverable() || p.selectable())
            return true;
    }
    return false;
}

Vendor Vendor::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("Vendor"));
    Vendor v;
    v.name = json::requireString(o, "name");
    v.logo = json::requireString(o, "logo");
    v.macPrefixes = json::requireStringList(o, "mac_prefixes");
    // "identification" is lenient: an object is one identification, an array keeps
    // its objects and skips anything else, every other value is none.
    auto it = o.find("identification");
    // Only the shape is treated leniently. An object that is present but names an unknown protocol
    // still throws from Identification::fromJson.
    if (it != o.end()) {
        if (it->is_object()) {
            v.identifications.append(Identification::fromJson(*it));
        } else if (it->is_array()) {
            for (const Json &item : *it) {
                if (item.is_object())
                    v.identifications.append(Identification::fromJson(item));
            }
        }
    }
    // No leniency here: each element must parse as a product, and a single bad one rejects the
    // vendor and with it the catalogue.
    for (const Json &item : json::requireArray(o, "products"))
        v.products.append(Product::fromJson(item));
    v.manual = json::optString(o, "manual");
    return v;
}

Json Vendor::toJson() const
{
    Json out = Json::object();
    out["name"] = toStd(name);
    out["logo"] = toStd(logo);
    out["mac_prefixes"] = writeStrings(macPrefixes);
    // Written as an array even if the source held a single object. Reading it back gives the same
    // one-element list.
    out["identification"] = writeList(identifications);
    out["products"] = writeList(products);
    out["manual"] = json::fromOpt(manual);
    return out;
}

VendorsConfig VendorsConfig::fromJson(const Json &json)
{
    const Json &o = json::requireObject(json, QStringLiteral("VendorsConfig"));
    VendorsConfig c;
    // The version is read and stored without being compared with anything, so deciding whether it
    // is supported is up to the caller.
    c.schemaVersion = reqInt(o, "schema_version");
    for (const Json &item : json::requireArray(o, "vendors"))
        c.vendors.append(Vendor::fromJson(item));
    return c;
}

Json VendorsConfig::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["vendors"] = writeList(vendors);
    return out;
}

Json NetworkDevice::toJson() const
{
    Json out = Json::object();
    out["ip"] = toStd(ip);
    out["mac"] = json::fromOpt(mac);
    out["hostname"] = json::fromOpt(hostname);
    out["vendor"] = json::fromOpt(vendor);
    // The keys of this type are in camel case, "modelId" and "openPorts", unlike the underscored
    // keys of the catalogue.
    out["modelId"] = json::fromOpt(modelId);
    // Embeds the complete product, discriminator included, so Product::fromJson can read this
    // member.
    out["product"] = optJson(product);
    // Starts as an array so that a device without open ports gets [] and not null.
    Json ports = Json::array();
    for (int p : openPorts)
        ports.push_back(p);
    out["openPorts"] = ports;
    return out;
}

} // namespace ondrel
