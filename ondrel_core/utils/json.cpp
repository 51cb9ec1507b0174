/*
 * Reads and writes JSON text and gives checked access to the members of a parsed value. Text
 * passes a nesting check before the parser builds anything from it. The typed readers look up a
 * member, with absent and null treated alike, then hand it to the whole-value conversion that
 * checks its type. Bad text ends in FormatException, a missing or mistyped member in its subclass
 * JsonTypeError. No state is kept between calls, and returned references and pointers lead into
 * the object passed in.
 */
#include "ondrel_core/utils/json.h"

#include <cmath>
#include <limits>

namespace ondrel {

namespace {

/// Finds nesting deeper than the limit without building anything: the parser itself
/// copes with any depth, but copying, comparing and writing out a value recurse once
/// per level, so a small document of deep brackets would end the process later.
bool nestsDeeperThan(const QByteArray &text, int limit)
{
    // Brackets inside strings do not count, so ["[["] has depth 1. Comparing single bytes works
    // for UTF-8, because the bytes of a multi-byte character are all 0x80 or above.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash shields just the next byte: in "a\"[" the middle quote does not end the
            // string, while in "\\" the last quote does.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            // With a limit of 256 the 256th open level passes and the 257th returns at once.
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            // An unmatched closing bracket leaves the depth at 0; rejecting such text is left to
            // the parser.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    return false;
}

} // namespace

Json parseJson(const QByteArray &text)
{
    if (nestsDeeperThan(text, kMaxJsonDepth))
        throw FormatException(QStringLiteral("Invalid JSON: nested deeper than %1 levels").arg(kMaxJsonDepth));
    try {
        return Json::parse(text.constData(), text.constData() + text.size());
    } catch (const nlohmann::json::exception &e) {
        // The library's exceptions are not ondrel::Exception, so handlers for that family would
        // miss them without this conversion. The caught base class covers syntax errors as well as
        // a number too large for a double, such as 1e999.
        throw FormatException(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
}

QByteArray dumpJson(const Json &value, int indent)
{
    const std::string s = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

namespace json {

QString typeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::object: return QStringLiteral("object");
    case Json::value_t::array: return QStringLiteral("array");
    case Json::value_t::string: return QStringLiteral("string");
    case Json::value_t::boolean: return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return QStringLiteral("number");
    case Json::value_t::binary: return QStringLiteral("binary");
    case Json::value_t::discarded: return QStringLiteral("discarded");
    }
    return QStringLiteral("unknown");
}

// Builds the error without throwing it, so the throw stays visible at the place of the check.
static JsonTypeError typeError(const QString &what, const char *expected, const Json &got)
{
    return JsonTypeError(QStringLiteral("Expected %1 to be %2, got %3")
                             .arg(what, QLatin1String(expected), typeName(got)));
}

static QString keyName(const char *key) { return QStringLiteral("\"%1\"").arg(QLatin1String(key)); }

const Json &requireObject(const Json &value, const QString &what)
{
    if (!value.is_object())
        throw typeError(what, "an object", value);
    return value;
}

// Returns nullptr for an absent or null member, which lets require and the opt readers differ in
// just their answer to nullptr. A holder that is no object throws even for the opt readers. The
// pointer stays usable while the object lives and its members are not added to or removed.
static const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        throw typeError(QStringLiteral("the value holding %1").arg(keyName(key)), "an object", object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json &require(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        throw JsonTypeError(QStringLiteral("Missing required key %1").arg(keyName(key)));
    return *v;
}

QString asString(const Json &value, const QString &what)
{
    if (!value.is_string())
        throw typeError(what, "a string", value);
    return fromStd(value.get_ref<const std::string &>());
}

qint64 asInt(const Json &value, const QString &what)
{
    // is_number_integer() also holds for unsigned values, so those are read first: the
    // parser keeps 2^63 .. 2^64-1 as unsigned, which would wrap to negatives as qint64.
    if (value.is_number_unsigned()) {
        const quint64 u = value.get<quint64>();
        // The comparison is made unsigned, before the cast: 2^63-1 passes and 2^63 throws.
        if (u > quint64(std::numeric_limits<qint64>::max()))
            throw typeError(what, "a number in the integer range", value);
        return qint64(u);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Beyond the 64-bit range the conversion would be undefined. 2^63 is exact as a
        // double; a double equal to -2^63 came from a text below the range (the parser
        // keeps -2^63 itself as an integer).
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        if (!std::isfinite(d) || d >= kLimit || d <= -kLimit)
            throw typeError(what, "a number in the integer range", value);
        // Drops the fraction towards zero, so 3.9 gives 3 and -3.9 gives -3. Text with an exponent
        // also arrives here, as the parser reads 1e3 as a double.
        return qint64(std::trunc(d));
    }
    throw typeError(what, "a number", value);
}

double asNumber(const Json &value, const QString &what)
{
    if (!value.is_number())
        throw typeError(what, "a number", value);
    // Integers are accepted too; above 2^53 they may be rounded to the nearest double.
    return value.get<double>();
}

bool asBool(const Json &value, const QString &what)
{
    if (!value.is_boolean())
        throw typeError(what, "a bool", value);
    return value.get<bool>();
}

QString requireString(const Json &object, const char *key) { return asString(require(object, key), keyName(key)); }
qint64 requireInt(const Json &object, const char *key) { return asInt(require(object, key), keyName(key)); }
double requireNumber(const Json &object, const char *key) { return asNumber(require(object, key), keyName(key)); }
bool requireBool(const Json &object, const char *key) { return asBool(require(object, key), keyName(key)); }

std::optional<QString> optString(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    // A member of the wrong type still throws, so malformed data is not mistaken for a missing
    // value.
    return v ? std::optional(asString(*v, keyName(key))) : std::nullopt;
}

std::optional<qint64> optInt(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    return v ? std::optional(asInt(*v, keyName(key))) : std::nullopt;
}

std::optional<double> optNumber(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    return v ? std::optional(asNumber(*v, keyName(key))) : std::nullopt;
}

std::optional<bool> optBool(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    return v ? std::optional(asBool(*v, keyName(key))) : std::nullopt;
}

const Json &requireArray(const Json &object, const char *key)
{
    const Json &v = require(object, key);
    if (!v.is_array())
        throw typeError(keyName(key), "an array", v);
    return v;
}

const Json *optArray(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (v && !v->is_array())
        throw typeError(keyName(key), "an array", *v);
    return v;
}

const Json *optObject(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (v && !v->is_object())
        throw typeError(keyName(key), "an object", *v);
    return v;
}

QStringList requireStringList(const Json &object, const char *key)
{
    QStringList out;
    // Items do not go through member, so a null item is an error: ["a", null] throws with "got
    // null". An empty array gives an empty list.
    for (const Json &item : requireArray(object, key))
        out << asString(item, QStringLiteral("an item of %1").arg(keyName(key)));
    return out;
}

// Both branches are spelled as Json to give the conditional one type. The null written here reads
// back as nullopt through the matching opt reader.
Json fromOpt(const std::optional<QString> &value) { return value ? Json(toStd(*value)) : Json(nullptr); }
Json fromOpt(const std::optional<qint64> &value) { return value ? Json(*value) : Json(nullptr); }
Json fromOpt(const std::optional<int> &value) { return value ? Json(*value) : Json(nullptr); }
Json fromOpt(const std::optional<double> &value) { return value ? Json(*value) : Json(nullptr); }
Json fromOpt(const std::optional<bool> &value) { return value ? Json(*value) : Json(nullptr); }

} // namespace json
} // namespace ondrel
