#pragma once
// The periphery vendor catalogue: vendors, how their devices are identified on the
// network, their products, how each product is reached and where its power values
// are read. One JSON form serves the bundled asset, the back-end answer and the cache.
//
// Every type is a plain value: copy it, compare it with ==, hash it with qHash (or
// std::hash), print it with toString(). Build one in code with designated
// initialisers; defaults are the catalogue's (a product is discoverable and
// selectable unless said otherwise):
//
//   ModbusRegister reg{.address = 30775, .type = "input", .dataType = "int32", .length = 2};
//   Product p = ModbusProduct{.name = "Xon 10", .modelMatch = "^XON", ...};
//   if (const ModbusProduct *m = p.asModbusTcp()) use(m->modbusConfig.port);
//   Product q = p.copyWith([](auto &v) { v.selectable = false; });   // same variant
//
// Reading: T::fromJson(json) throws JsonTypeError for a missing or mistyped key and
// CatalogueUnionError for a "protocol"/"source" that names no variant; a failure
// anywhere fails the whole document. Writing: toJson() writes every field in
// declaration order, absent values as null, a union's discriminator last; reading
// what was written gives an equal value.
//
// A field that the catalogue calls "register" is named `reg` here (C++ keyword).
// The Modbus texts (register kind, data type, orders, parity) keep their catalogue
// form; ondrel_core/firmware/modbus.h gives their meaning.
#include "ondrel_core/utils/json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

namespace ondrel {

/// A union's discriminator ("protocol" or "source") names no variant or is absent.
/// message() is e.g. `Invalid union type "modbus"!`.
class CatalogueUnionError : public FormatException {
public:
    CatalogueUnionError(Json object, QString key, QString typeName, const QString &message);
    /// The JSON object that was being read.
    const Json &json() const { return m_json; }
    /// "protocol" or "source".
    const QString &key() const { return m_key; }
    /// "Product", "Identification" or "DataPoint".
    const QString &typeName() const { return m_typeName; }

private:
    Json m_json;
    QString m_key{};
    QString m_typeName{};
};

/// Minimum firmware of the maker's device per device-type value name ("brenvo" -> "B0012345").
using MinFwMap = QMap<QString, QString>;

/// A block of consecutive 16-bit registers.
struct ModbusRegister {
    int address = 0;
    QString type{};     ///< "holding" or "input"
    QString dataType{}; ///< "int16", "uint16", "int32", "uint32", "float32", "int16_nc", "int32_nc", "string"
    int length = 0;   ///< number of 16-bit registers

    static ModbusRegister fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const ModbusRegister &) const = default;
};

/// An HTTP request whose JSON answer holds the model text.
struct HttpIdentificationConfig {
    QString method{}; ///< kept and written back; identification always sends GET
    int port = 0;
    bool tls = false;
    QString path{};          ///< appended unchanged to scheme, host and port
    QString modelJsonPath{}; ///< dotted path of the model in the answer

    static HttpIdentificationConfig fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const HttpIdentificationConfig &) const = default;
};

/// A Modbus TCP register that holds the model text.
struct ModbusIdentificationConfig {
    int port = 0;
    int unitId = 0;
    ModbusRegister reg{}; ///< JSON "register"

    static ModbusIdentificationConfig fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const ModbusIdentificationConfig &) const = default;
};

/// Identification variant "http".
struct HttpIdentification {
    HttpIdentificationConfig http{};
    bool operator==(const HttpIdentification &) const = default;
};

/// Identification variant "modbus_tcp".
struct ModbusIdentification {
    ModbusIdentificationConfig modbus{};
    bool operator==(const ModbusIdentification &) const = default;
};

/// How a device of a vendor tells its model; union on "protocol".
class Identification {
public:
    using Variant = std::variant<HttpIdentification, ModbusIdentification>;

    Identification() = default;
    Identification(HttpIdentification v) : m_v(std::move(v)) {}
    Identification(ModbusIdentification v) : m_v(std::move(v)) {}
    static Identification http(HttpIdentificationConfig config) { return HttpIdentification{std::move(config)}; }
    static Identification modbusTcp(ModbusIdentificationConfig config) { return ModbusIdentification{std::move(config)}; }

    const HttpIdentification *asHttp() const { return std::get_if<HttpIdentification>(&m_v); }
    const ModbusIdentification *asModbus() const { return std::get_if<ModbusIdentification>(&m_v); }
    const Variant &variant() const { return m_v; }
    /// "http" or "modbus_tcp".
    QString protocolName() const;

    /// A copy with fields changed by `change`, called with the variant's struct.
    template <typename F>
    Identification copyWith(F &&change) const
    {
        Identification out = *this;
        std::visit(std::forward<F>(change), out.m_v);
        return out;
    }

    static Identification fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const Identification &) const = default;

private:
    Variant m_v;
};

/// Modbus TCP settings of a product.
struct ModbusConfig {
    int port = 0;
    int unitId = 0;
    QString byteOrder{}; ///< "big_endian" or "little_endian"
    QString wordOrder{}; ///< "big_endian" or "little_endian"

    static ModbusConfig fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const ModbusConfig &) const = default;
};

/// Serial-line settings of a Modbus RTU product.
struct ModbusRtuConfig {
    int baud = 0;
    QString parity{}; ///< "none", "even", "odd"
    int stopbits = 0;
    int unitId = 0;
    QString byteOrder{}; ///< kept and written back
    QString wordOrder{}; ///< kept and written back

    static ModbusRtuConfig fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const ModbusRtuConfig &) const = default;
};

/// HTTP settings of a product.
struct HttpConfig {
    QString basePath{}; ///< prefix of data-point paths that do not begin with "/"

    static HttpConfig fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const HttpConfig &) const = default;
};

/// A value read over Modbus; DataPoint variant "modbus".
struct ModbusDataPoint {
    QString unit{}; ///< e.g. "W"
    /// A number (the factor), or the text "register" (10 to the power of scaleRegister's
    /// value); kept in the JSON form read.
    Json scale = 1;
    std::optional<ModbusRegister> reg{}; ///< JSON "register": the whole value
    std::optional<ModbusRegister> registerL1{}; ///< when present: sum of the three phases
    std::optional<ModbusRegister> registerL2{};
    std::optional<ModbusRegister> registerL3{};
    std::optional<ModbusRegister> scaleRegister{};
    std::optional<bool> invertSign{};
    std::optional<int> unitId{}; ///< replaces the product's unit id for this value
    std::optional<QString> obfuscation{}; ///< "ondrel_xor_serial" for the maker's own meter
    std::optional<QString> note{};

    /// The scale when it is a number, else nullopt.
    std::optional<double> scaleNumber() const;
    bool invertsSign() const { return invertSign.value_or(false); }

    static ModbusDataPoint fromJson(const Json &json);
    Json toJson() const; ///< without the discriminator
    QString toString() const;
    bool operator==(const ModbusDataPoint &) const = default;
};

/// A value read over HTTP; DataPoint variant "http".
struct HttpDataPoint {
    QString httpPath{}; ///< appended to the product's basePath unless it begins with "/"
    QString unit{};
    Json scale = 1; ///< a number, integer or fractional as read
    std::optional<QString> jsonPath{};
    std::optional<QString> regex{}; ///< kept and written back, never evaluated
    std::optional<bool> invertSign{};
    std::optional<QString> note{};

    double scaleValue() const;
    bool invertsSign() const { return invertSign.value_or(false); }

    static HttpDataPoint fromJson(const Json &json);
    Json toJson() const; ///< without the discriminator
    QString toString() const;
    bool operator==(const HttpDataPoint &) const = default;
};

/// Where one power value is read; union on "source".
class DataPoint {
public:
    using Variant = std::variant<ModbusDataPoint, HttpDataPoint>;

    DataPoint() = default;
    DataPoint(ModbusDataPoint v) : m_v(std::move(v)) {}
    DataPoint(HttpDataPoint v) : m_v(std::move(v)) {}
    static DataPoint modbus(ModbusDataPoint v) { return DataPoint(std::move(v)); }
    static DataPoint http(HttpDataPoint v) { return DataPoint(std::move(v)); }

    const ModbusDataPoint *asModbus() const { return std::get_if<ModbusDataPoint>(&m_v); }
    const HttpDataPoint *asHttp() const { return std::get_if<HttpDataPoint>(&m_v); }
    const Variant &variant() const { return m_v; }
    /// "modbus" or "http".
    QString sourceName() const;

    /// A copy with fields changed by `change`, called with the variant's struct.
    template <typename F>
    DataPoint copyWith(F &&change) const
    {
        DataPoint out = *this;
        std::visit(std::forward<F>(change), out.m_v);
        return out;
    }

    static DataPoint fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const DataPoint &) const = default;

private:
    Variant m_v;
};

/// The data points of a product.
struct Registers {
    DataPoint livePower{}; ///< grid power the maker's device regulates on
    std::optional<DataPoint> liveSolar{};
    std::optional<DataPoint> liveBattery{};

    static Registers fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const Registers &) const = default;
};

/// Product variant "modbus_tcp": the maker's device reads it as a Modbus TCP client.
struct ModbusProduct {
    QString name{};
    QString modelMatch{};
    ModbusConfig modbusConfig{};
    Registers registers{};
    std::optional<int> ondrelCtrl{};
    std::optional<QString> deviceType{}; ///< "inverter", "meter", "gateway"
    bool discoverable = true;
    bool selectable = true;
    std::optional<MinFwMap> minFw{};
    bool operator==(const ModbusProduct &) const = default;
};

/// Product variant "http": the maker's device reads it as an HTTP client.
struct HttpProduct {
    QString name{};
    QString modelMatch{};
    HttpConfig httpConfig{};
    Registers registers{};
    std::optional<int> ondrelCtrl{};
    std::optional<QString> deviceType{};
    bool discoverable = true;
    bool selectable = true;
    std::optional<MinFwMap> minFw{};
    bool operator==(const HttpProduct &) const = default;
};

/// Product variant "modbus_rtu": read as a Modbus RTU master on the RS485 line.
struct ModbusRtuProduct {
    QString name{};
    QString modelMatch{};
    ModbusRtuConfig modbusRtuConfig{};
    Registers registers{}; ///< carried, not read by the application
    std::optional<int> ondrelCtrl{};
    std::optional<QString> deviceType{};
    bool discoverable = true;
    bool selectable = true;
    std::optional<MinFwMap> minFw{};
    bool operator==(const ModbusRtuProduct &) const = default;
};

/// Product variant "modbus_slave": the product writes to the maker's device over Modbus.
struct ModbusSlaveProduct {
    QString name{};
    QString modelMatch{};
    std::optional<int> ondrelCtrl{};
    std::optional<QString> deviceType{};
    bool discoverable = true;
    bool selectable = true;
    std::optional<QString> note{};
    std::optional<MinFwMap> minFw{};
    bool operator==(const ModbusSlaveProduct &) const = default;
};

/// Product variant "http_slave": the product writes to the maker's device over HTTP.
struct HttpSlaveProduct {
    QString name{};
    QString modelMatch{};
    std::optional<int> ondrelCtrl{};
    std::optional<QString> deviceType{};
    bool discoverable = true;
    bool selectable = true;
    std::optional<QString> note{};
    std::optional<MinFwMap> minFw{};
    bool operator==(const HttpSlaveProduct &) const = default;
};

/// One product of a vendor; union on "protocol".
class Product {
public:
    using Variant = std::variant<ModbusProduct, HttpProduct, ModbusRtuProduct, ModbusSlaveProduct, HttpSlaveProduct>;

    Product() = default;
    Product(ModbusProduct v) : m_v(std::move(v)) {}
    Product(HttpProduct v) : m_v(std::move(v)) {}
    Product(ModbusRtuProduct v) : m_v(std::move(v)) {}
    Product(ModbusSlaveProduct v) : m_v(std::move(v)) {}
    Product(HttpSlaveProduct v) : m_v(std::move(v)) {}
    static Product modbusTcp(ModbusProduct v) { return Product(std::move(v)); }
    static Product http(HttpProduct v) { return Product(std::move(v)); }
    static Product modbusRtu(ModbusRtuProduct v) { return Product(std::move(v)); }
    static Product modbusSlave(ModbusSlaveProduct v) { return Product(std::move(v)); }
    static Product httpSlave(HttpSlaveProduct v) { return Product(std::move(v)); }

    const ModbusProduct *asModbusTcp() const { return std::get_if<ModbusProduct>(&m_v); }
    const HttpProduct *asHttp() const { return std::get_if<HttpProduct>(&m_v); }
    const ModbusRtuProduct *asModbusRtu() const { return std::get_if<ModbusRtuProduct>(&m_v); }
    const ModbusSlaveProduct *asModbusSlave() const { return std::get_if<ModbusSlaveProduct>(&m_v); }
    const HttpSlaveProduct *asHttpSlave() const { return std::get_if<HttpSlaveProduct>(&m_v); }
    const Variant &variant() const { return m_v; }

    // Fields every variant has.
    const QString &name() const;
    const QString &modelMatch() const;
    std::optional<int> ondrelCtrl() const;
    const std::optional<QString> &deviceType() const;
    bool discoverable() const;
    bool selectable() const;
    const std::optional<MinFwMap> &minFw() const;
    /// The data points; nullptr for the slave variants.
    const Registers *registers() const;
    /// The remark of a slave variant; nullopt for the others.
    std::optional<QString> note() const;

    /// "modbus_tcp", "http", "modbus_rtu", "modbus_slave" or "http_slave".
    QString protocolName() const;

    /// Whether `modelMatch`, as a case-insensitive regular expression, finds a match
    /// anywhere in `model`. An invalid pattern never matches.
    bool matchesModel(const QString &model) const;

    /// Minimum firmware this product needs on a maker's device of the given
    /// device-type value name ("brenvo9s" falls back to the "brenvo" entry).
    std::optional<QString> requiredFwFor(const QString &deviceTypeName) const;

    /// A copy with fields changed by `change`, called with the variant's struct:
    ///   p.copyWith([](auto &v) { v.selectable = false; })
    template <typename F>
    Product copyWith(F &&change) const
    {
        Product out = *this;
        std::visit(std::forward<F>(change), out.m_v);
        return out;
    }
    /// A copy with new Modbus TCP settings; StateError unless this is a Modbus TCP product.
    Product withModbusConfig(const ModbusConfig &config) const;
    /// A copy with new serial-line settings; StateError unless this is a Modbus RTU product.
    Product withModbusRtuConfig(const ModbusRtuConfig &config) const;

    static Product fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const Product &) const = default;

private:
    Variant m_v;
};

/// One manufacturer.
struct Vendor {
    QString name{};
    QString logo{}; ///< address of the logo; a path ending in ".svg" is a vector image
    QStringList macPrefixes{};
    QList<Identification> identifications{}; ///< JSON "identification"
    QList<Product> products{};
    std::optional<QString> manual{}; ///< relative documentation reference or absolute address

    /// True when at least one product is discoverable or selectable.
    bool hasVisibleProducts() const;

    static Vendor fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const Vendor &) const = default;
};

/// The whole catalogue.
struct VendorsConfig {
    int schemaVersion = 1;
    QList<Vendor> vendors{};

    static VendorsConfig fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const VendorsConfig &) const = default;
};

/// One periphery device found on the local network, with what it was identified as.
struct NetworkDevice {
    QString ip{};
    std::optional<QString> mac{};
    std::optional<QString> hostname{}; ///< announced service name when found by mDNS
    std::optional<QString> vendor{};   ///< name of the catalogue vendor
    std::optional<QString> modelId{};  ///< model text the device reported
    std::optional<Product> product{};
    QList<int> openPorts{};

    /// Keys are the field names ("ip", "mac", ..., "openPorts"); no reader exists.
    Json toJson() const;
    QString toString() const;
    bool operator==(const NetworkDevice &) const = default;
};

size_t qHash(const ModbusRegister &v, size_t seed = 0);
size_t qHash(const HttpIdentificationConfig &v, size_t seed = 0);
size_t qHash(const ModbusIdentificationConfig &v, size_t seed = 0);
size_t qHash(const Identification &v, size_t seed = 0);
size_t qHash(const ModbusConfig &v, size_t seed = 0);
size_t qHash(const ModbusRtuConfig &v, size_t seed = 0);
size_t qHash(const HttpConfig &v, size_t seed = 0);
size_t qHash(const ModbusDataPoint &v, size_t seed = 0);
size_t qHash(const HttpDataPoint &v, size_t seed = 0);
size_t qHash(const DataPoint &v, size_t seed = 0);
size_t qHash(const Registers &v, size_t seed = 0);
size_t qHash(const Product &v, size_t seed = 0);
size_t qHash(const Vendor &v, size_t seed = 0);
size_t qHash(const VendorsConfig &v, size_t seed = 0);
size_t qHash(const NetworkDevice &v, size_t seed = 0);

/// Hash of a JSON value consistent with Json's ==: numbers by numeric value.
size_t hashJsonValue(const Json &value, size_t seed = 0);

} // namespace ondrel

#define ONDREL_CATALOGUE_STD_HASH(T)                                                     \
    template <>                                                                          \
    struct std::hash<ondrel::T> {                                                        \
        size_t operator()(const ondrel::T &v) const { return ondrel::qHash(v); }        \
    };
ONDREL_CATALOGUE_STD_HASH(ModbusRegister)
ONDREL_CATALOGUE_STD_HASH(Identification)
ONDREL_CATALOGUE_STD_HASH(DataPoint)
ONDREL_CATALOGUE_STD_HASH(Product)
ONDREL_CATALOGUE_STD_HASH(Vendor)
ONDREL_CATALOGUE_STD_HASH(VendorsConfig)
ONDREL_CATALOGUE_STD_HASH(NetworkDevice)
#undef ONDREL_CATALOGUE_STD_HASH
