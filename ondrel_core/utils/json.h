#pragma once
// JSON with member order kept and integers kept apart from doubles.
//
// Every value type of the app reads and writes ondrel::Json (nlohmann's ordered_json).
// The accessors below throw JsonTypeError naming the key and the expected type, e.g.
//   "Expected \"serial\" to be a string, got number".
//
//   Json j = parseJson(bytes);                      // FormatException on bad text
//   QString serial = json::requireString(j, "serial");
//   std::optional<int> n = json::optInt(j, "fsetup");  // absent or null -> nullopt
//   QByteArray out = dumpJson(j);                   // compact, order kept
#include "ondrel_core/utils/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace ondrel {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

/// Deepest nesting of arrays and objects that parseJson accepts.
inline constexpr int kMaxJsonDepth = 256;

/// Parses JSON text; throws FormatException with the parser's message, also for a
/// document nested deeper than kMaxJsonDepth.
Json parseJson(const QByteArray &text);
/// Compact UTF-8 text; indent >= 0 pretty-prints.
QByteArray dumpJson(const Json &value, int indent = -1);

namespace json {

/// Name of a JSON value's type as used in error texts ("string", "number", ...).
QString typeName(const Json &value);

/// Throws JsonTypeError unless value is an object; `what` names the value in the text.
const Json &requireObject(const Json &value, const QString &what = QStringLiteral("value"));

/// Member access. require* throw when the member is absent, null or of another type;
/// opt* give nullopt for absent or null and throw for another type.
const Json &require(const Json &object, const char *key);
QString requireString(const Json &object, const char *key);
std::optional<QString> optString(const Json &object, const char *key);
/// Integers: a double with a fraction is truncated towards zero ("numbers truncated").
qint64 requireInt(const Json &object, const char *key);
std::optional<qint64> optInt(const Json &object, const char *key);
double requireNumber(const Json &object, const char *key);
std::optional<double> optNumber(const Json &object, const char *key);
bool requireBool(const Json &object, const char *key);
std::optional<bool> optBool(const Json &object, const char *key);
const Json &requireArray(const Json &object, const char *key);
const Json *optArray(const Json &object, const char *key);
const Json *optObject(const Json &object, const char *key);
QStringList requireStringList(const Json &object, const char *key);

/// Whole-value conversions with the same error texts; `what` names the value.
QString asString(const Json &value, const QString &what);
qint64 asInt(const Json &value, const QString &what);
double asNumber(const Json &value, const QString &what);
bool asBool(const Json &value, const QString &what);

/// Writers for optionals: nullopt becomes JSON null.
Json fromOpt(const std::optional<QString> &value);
Json fromOpt(const std::optional<qint64> &value);
Json fromOpt(const std::optional<int> &value);
Json fromOpt(const std::optional<double> &value);
Json fromOpt(const std::optional<bool> &value);

} // namespace json
} // namespace ondrel
