// Text forms and hash codes of the catalogue values.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/utils/hash.h"
#include "ondrel_core/utils/text_form.h"

#include <cmath>

namespace ondrel {

// Connects the hashing templates to hashJsonValue, whose parameters come in the opposite order. An
// explicit specialisation has to be declared before the first use that would instantiate the
// general template, so keep it above h and hashAll.
template <>
struct HashOf<Json> {
    static size_t of(size_t seed, const Json &v) { return hashJsonValue(v, seed); }
};

// Hashes the version map entry by entry, threading one seed through the whole walk. An empty map
// still changes the seed, because its size is mixed in.
template <>
struct HashOf<MinFwMap> {
    static size_t of(size_t seed, const MinFwMap &map)
    {
        // The size goes in before the entries, which separates this map's content from the fields
        // hashed after it.
        seed = hashCombine(seed, size_t(map.size()));
        // Key and value are chained in iteration order, so two equal maps hash alike as long as
        // they iterate in the same order.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            seed = hashField(hashField(seed, it.key()), it.value());
        return seed;
    }
};

namespace {

// ------------------------------------------------------------------ hash codes

template <typename T>
size_t h(size_t seed, const T &v)
{
    return hashField(seed, v);
}

// Common body of the qHash overloads with their own fields. The fold runs from left to right and
// each result seeds the next step, so (port 502, unitId 1) feeds the hash differently from (port
// 1, unitId 502). Equal values must give equal hashes, so a field passed here must also count in
// the type's operator==.
template <typename... Ts>
size_t hashAll(size_t seed, const char *type, const Ts &...values)
{
    // The type tag goes in first, which keeps apart types whose field lists look the same, such as
    // the two slave products.
    seed = hashCombine(seed, qHash(QLatin1String(type)));
    ((seed = h(seed, values)), ...);
    return seed;
}

} // namespace

// Walks the JSON tree depth first and returns the seed after the last node, so nested values
// contribute in document order. The outcome has to agree with JSON equality: values that compare
// equal must take the same path through the switch or end in the same number.
size_t hashJsonValue(const Json &value, size_t seed)
{
    switch (value.type()) {
    case Json::value_t::null:
        // Null carries no content, so a fixed constant takes its place and still moves the seed.
        return hashCombine(seed, 0x6e756c6cu);
    case Json::value_t::boolean:
        return h(seed, value.get<bool>());
    // The three number kinds share one branch because JSON equality compares across them. An
    // integer 5 and a float 5.0 both become the double 5.0 and hash alike. Very large integers may
    // round to the same double, which costs a collision but breaks no rule.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
        // Equal numbers must hash alike whether read as 5 or 5.0.
        double d = value.get<double>();
        if (d == 0)
            d = 0; // -0.0 == 0.0
        return hashCombine(seed, ::qHash(d));
    }
    case Json::value_t::string:
        // get_ref borrows the stored text without copying it and would throw for another type,
        // which the enclosing case rules out.
        return hashCombine(seed, qHash(fromStd(value.get_ref<const std::string &>())));
    case Json::value_t::array: {
        // Mixing in the length keeps nesting visible. [[1],[2]] feeds the lengths 2, 1, 1 and
        // [[1,2]] feeds 1, 2, while the numbers 1 and 2 arrive in the same order in both. The
        // added constant differs from the one for objects, so [] and {} feed different numbers.
        seed = hashCombine(seed, value.size() + 0xa77a4u);
        for (const Json &item : value)
            seed = hashJsonValue(item, seed);
        return seed;
    }
    case Json::value_t::object: {
        // Object equality ignores nothing but is order-sensitive for ordered_json;
        // hashing in member order keeps equal objects equal.
        seed = hashCombine(seed, value.size() + 0x0b1ec7u);
        // Each key is folded into the seed that its value then starts from, which ties the two
        // together: {"a":1,"b":2} feeds a, 1, b, 2 and {"a":2,"b":1} feeds a, 2, b, 1.
        for (auto it = value.begin(); it != value.end(); ++it)
            seed = hashJsonValue(it.value(), hashCombine(seed, qHash(fromStd(it.key()))));
        return seed;
    }
    // Binary and discarded values end up here and share one constant. Unequal values may collide,
    // since only equal ones are bound to agree.
    default:
        return hashCombine(seed, 0xbadu);
    }
}

// ------------------------------------------------------------------ toString

QString ModbusRegister::toString() const
{
    return TextForm("ModbusRegister").f("address", address).f("type", type).f("dataType", dataType).f("length", length).done();
}

QString HttpIdentificationConfig::toString() const
{
    return TextForm("HttpIdentificationConfig")
        .f("method", method)
        .f("port", port)
        .f("tls", tls)
        .f("path", path)
        .f("modelJsonPath", modelJsonPath)
        .done();
}

QString ModbusIdentificationConfig::toString() const
{
    // The label is "register" while the member is reg, because register is a reserved word in C++.
    return TextForm("ModbusIdentificationConfig").f("port", port).f("unitId", unitId).f("register", reg).done();
}

QString Identification::toString() const
{
    // The last line dereferences asModbus() without a test, relying on there being two kinds of
    // identification. A third kind needs its own branch before it.
    if (const auto *v = asHttp())
        return TextForm("Identification.http").f("http", v->http).done();
    return TextForm("Identification.modbusTcp").f("modbus", asModbus()->modbus).done();
}

QString ModbusConfig::toString() const
{
    return TextForm("ModbusConfig")
        .f("port", port)
        .f("unitId", unitId)
        .f("byteOrder", byteOrder)
        .f("wordOrder", wordOrder)
        .done();
}

QString ModbusRtuConfig::toString() const
{
    return TextForm("ModbusRtuConfig")
        .f("baud", baud)
        .f("parity", parity)
        .f("stopbits", stopbits)
        .f("unitId", unitId)
        .f("byteOrder", byteOrder)
        .f("wordOrder", wordOrder)
        .done();
}

QString HttpConfig::toString() const
{
    return TextForm("HttpConfig").f("basePath", basePath).done();
}

static QString modbusDataPointText(const char *head, const ModbusDataPoint &d)
{
    // Optional registers are passed as they are, without unwrapping, so their presence is left to
    // TextForm to show.
    return TextForm(head)
        .f("unit", d.unit)
        .f("scale", d.scale)
        .f("register", d.reg)
        .f("registerL1", d.registerL1)
        .f("registerL2", d.registerL2)
        .f("registerL3", d.registerL3)
        .f("scaleRegister", d.scaleRegister)
        .f("invertSign", d.invertSign)
        .f("unitId", d.unitId)
        .f("obfuscation", d.obfuscation)
        .f("note", d.note)
        .done();
}

static QString httpDataPointText(const char *head, const HttpDataPoint &d)
{
    return TextForm(head)
        .f("httpPath", d.httpPath)
        .f("unit", d.unit)
        .f("scale", d.scale)
        .f("jsonPath", d.jsonPath)
        .f("regex", d.regex)
        .f("invertSign", d.invertSign)
        .f("note", d.note)
        .done();
}

QString ModbusDataPoint::toString() const { return modbusDataPointText("DataPoint.modbus", *this); }
QString HttpDataPoint::toString() const { return httpDataPointText("DataPoint.http", *this); }

QString DataPoint::toString() const
{
    // Adds no wrapper of its own: the text is that of the point held, whose head,
    // "DataPoint.modbus" or "DataPoint.http", already names the variant.
    return std::visit([](const auto &d) { return d.toString(); }, m_v);
}

QString Registers::toString() const
{
    return TextForm("Registers").f("livePower", livePower).f("liveSolar", liveSolar).f("liveBattery", liveBattery).done();
}

QString Product::toString() const
{
    // Each as... call yields a pointer that is null for the other variants, so the tests form a
    // chain. The three variants with registers print their own connection settings.
    if (const auto *p = asModbusTcp()) {
        return TextForm("Product.modbusTcp")
            .f("name", p->name)
            .f("modelMatch", p->modelMatch)
            .f("modbusConfig", p->modbusConfig)
            .f("registers", p->registers)
            .f("ondrelCtrl", p->ondrelCtrl)
            .f("deviceType", p->deviceType)
            .f("discoverable", p->discoverable)
            .f("selectable", p->selectable)
            .f("minFw", p->minFw)
            .done();
    }
    if (const auto *p = asHttp()) {
        return TextForm("Product.http")
            .f("name", p->name)
            .f("modelMatch", p->modelMatch)
            .f("httpConfig", p->httpConfig)
            .f("registers", p->registers)
            .f("ondrelCtrl", p->ondrelCtrl)
            .f("deviceType", p->deviceType)
            .f("discoverable", p->discoverable)
            .f("selectable", p->selectable)
            .f("minFw", p->minFw)
            .done();
    }
    if (const auto *p = asModbusRtu()) {
        return TextForm("Product.modbusRtu")
            .f("name", p->name)
            .f("modelMatch", p->modelMatch)
            .f("modbusRtuConfig", p->modbusRtuConfig)
            .f("registers", p->registers)
            .f("ondrelCtrl", p->ondrelCtrl)
            .f("deviceType", p->deviceType)
            .f("discoverable", p->discoverable)
            .f("selectable", p->selectable)
            .f("minFw", p->minFw)
            .done();
    }
    // A generic lambda serves both slave products, as they share the same field names. They have
    // no connection settings or registers, but they do carry a note.
    auto slave = [](const char *head, const auto &p) {
        return TextForm(head)
            .f("name", p.name)
            .f("modelMatch", p.modelMatch)
            .f("ondrelCtrl", p.ondrelCtrl)
            .f("deviceType", p.deviceType)
            .f("discoverable", p.discoverable)
            .f("selectable", p.selectable)
            .f("note", p.note)
            .f("minFw", p.minFw)
            .done();
    };
    if (const auto *p = asModbusSlave())
        return slave("Product.modbusSlave", *p);
    // Reached when the four tests above have failed, which leaves the HTTP slave as the variant to
    // dereference. A new variant must be tested before this line.
    return slave("Product.httpSlave", *asHttpSlave());
}

QString Vendor::toString() const
{
    // macPrefixes is passed explicitly as QList<QString>, as in qHash for Vendor. The copy is
    // cheap because Qt lists share their data.
    return TextForm("Vendor")
        .f("name", name)
        .f("logo", logo)
        .f("macPrefixes", QList<QString>(macPrefixes))
        .f("identifications", identifications)
        .f("products", products)
        .f("manual", manual)
        .done();
}

QString VendorsConfig::toString() const
{
    return TextForm("VendorsConfig").f("schemaVersion", schemaVersion).f("vendors", vendors).done();
}

QString NetworkDevice::toString() const
{
    return TextForm("NetworkDevice")
        .f("ip", ip)
        .f("mac", mac)
        .f("hostname", hostname)
        .f("vendor", vendor)
        .f("modelId", modelId)
        .f("product", product)
        .f("openPorts", openPorts)
        .done();
}

// ------------------------------------------------------------------ qHash

size_t qHash(const ModbusRegister &v, size_t seed)
{
    return hashAll(seed, "ModbusRegister", v.address, v.type, v.dataType, v.length);
}

size_t qHash(const HttpIdentificationConfig &v, size_t seed)
{
    return hashAll(seed, "HttpIdentificationConfig", v.method, v.port, v.tls, v.path, v.modelJsonPath);
}

size_t qHash(const ModbusIdentificationConfig &v, size_t seed)
{
    return hashAll(seed, "ModbusIdentificationConfig", v.port, v.unitId, v.reg);
}

size_t qHash(const Identification &v, size_t seed)
{
    // Uses the same tags as toString, so an HTTP and a Modbus identification start from different
    // seeds. The final line again counts on there being no third kind.
    if (const auto *i = v.asHttp())
        return hashAll(seed, "Identification.http", i->http);
    return hashAll(seed, "Identification.modbusTcp", v.asModbus()->modbus);
}

size_t qHash(const ModbusConfig &v, size_t seed)
{
    return hashAll(seed, "ModbusConfig", v.port, v.unitId, v.byteOrder, v.wordOrder);
}

size_t qHash(const ModbusRtuConfig &v, size_t seed)
{
    return hashAll(seed, "ModbusRtuConfig", v.baud, v.parity, v.stopbits, v.unitId, v.byteOrder, v.wordOrder);
}

size_t qHash(const HttpConfig &v, size_t seed)
{
    return hashAll(seed, "HttpConfig", v.basePath);
}

size_t qHash(const ModbusDataPoint &v, size_t seed)
{
    return hashAll(seed, "DataPoint.modbus", v.unit, v.scale, v.reg, v.registerL1, v.registerL2, v.registerL3,
                   v.scaleRegister, v.invertSign, v.unitId, v.obfuscation, v.note);
}

size_t qHash(const HttpDataPoint &v, size_t seed)
{
    return hashAll(seed, "DataPoint.http", v.httpPath, v.unit, v.scale, v.jsonPath, v.regex, v.invertSign, v.note);
}

size_t qHash(const DataPoint &v, size_t seed)
{
    // No extra tag is mixed in, so a DataPoint hashes exactly like the point it holds. The two
    // variants are still told apart by the tags in their own overloads.
    return std::visit([seed](const auto &d) { return qHash(d, seed); }, v.variant());
}

size_t qHash(const Registers &v, size_t seed)
{
    return hashAll(seed, "Registers", v.livePower, v.liveSolar, v.liveBattery);
}

size_t qHash(const Product &v, size_t seed)
{
    // The branches mirror Product::toString field by field. A field added to a variant belongs in
    // both, provided that equality compares it too.
    if (const auto *p = v.asModbusTcp())
        return hashAll(seed, "Product.modbusTcp", p->name, p->modelMatch, p->modbusConfig, p->registers, p->ondrelCtrl,
                       p->deviceType, p->discoverable, p->selectable, p->minFw);
    if (const auto *p = v.asHttp())
        return hashAll(seed, "Product.http", p->name, p->modelMatch, p->httpConfig, p->registers, p->ondrelCtrl,
                       p->deviceType, p->discoverable, p->selectable, p->minFw);
    if (const auto *p = v.asModbusRtu())
        return hashAll(seed, "Product.modbusRtu", p->name, p->modelMatch, p->modbusRtuConfig, p->registers,
                       p->ondrelCtrl, p->deviceType, p->discoverable, p->selectable, p->minFw);
    if (const auto *p = v.asModbusSlave())
        return hashAll(seed, "Product.modbusSlave", p->name, p->modelMatch, p->ondrelCtrl, p->deviceType,
                       p->discoverable, p->selectable, p->note, p->minFw);
    // Safe to dereference only because the other four variants have returned by now.
    const HttpSlaveProduct &p = *v.asHttpSlave();
    return hashAll(seed, "Product.httpSlave", p.name, p.modelMatch, p.ondrelCtrl, p.deviceType, p.discoverable,
                   p.selectable, p.note, p.minFw);
}

size_t qHash(const Vendor &v, size_t seed)
{
    return hashAll(seed, "Vendor", v.name, v.logo, QList<QString>(v.macPrefixes), v.identifications, v.products,
                   v.manual);
}

size_t qHash(const VendorsConfig &v, size_t seed)
{
    return hashAll(seed, "VendorsConfig", v.schemaVersion, v.vendors);
}

size_t qHash(const NetworkDevice &v, size_t seed)
{
    // product brings in the hash of the whole matched product, so two devices that agree on
    // everything except a product detail feed different data.
    return hashAll(seed, "NetworkDevice", v.ip, v.mac, v.hostname, v.vendor, v.modelId, v.product, v.openPorts);
}

} // namespace ondrel
