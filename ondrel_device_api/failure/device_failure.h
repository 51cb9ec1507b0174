#pragma once
// A small classification of the failure of a device call, reported (as JSON) with a
// failed provisioning upload.
//
//   } catch (const DeviceAuthRequiredException &) { throw; }   // asked for a key instead
//     catch (const Exception &e) {
//       const DeviceFailure failure = DeviceFailure::from(e);
//       report["failure"] = failure.toJson();                   // {"kind":"connectionRefused"}
//   }
//
// The kind comes from the HTTP layer's own error kinds (refused, closed, host not found,
// TLS, time-outs, answer status), which are the same on every platform; socket errors
// carry no operating-system error number there, so `osError` stays absent for them.
#include "ondrel_capabilities/enum_info.h"
#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/json.h"

#include <QString>
#include <exception>
#include <optional>

namespace ondrel {

enum class DeviceFailureKind {
    authRequired,
    badStatus,
    tlsCertInvalid,
    tlsHandshakeFailed,
    connectTimeout,
    responseTimeout,
    hostUnreachable,
    connectionRefused,
    connectionClosed,
    socketError,
    other,
};

template <>
struct EnumInfo<DeviceFailureKind> {
    static constexpr std::string_view typeName = "DeviceFailureKind";
    static constexpr std::array<std::string_view, 11> names = {
        "authRequired",      "badStatus",       "tlsCertInvalid",    "tlsHandshakeFailed",
        "connectTimeout",    "responseTimeout", "hostUnreachable",   "connectionRefused",
        "connectionClosed",  "socketError",     "other"};
    static constexpr int codeOffset = 0;
};

/// "authRequired", "badStatus", ... (valueName); the text form
/// "DeviceFailureKind.authRequired" is enumToString(kind).
inline QString deviceFailureKindName(DeviceFailureKind kind) { return valueName(kind); }

struct DeviceFailure {
    DeviceFailureKind kind = DeviceFailureKind::other;
    /// The HTTP status of the device's answer (authRequired and badStatus from an answer).
    std::optional<int> statusCode;
    /// The operating-system error number of a socket or TLS error, when known.
    std::optional<int> osError;

    /// Classifies any failure; never throws.
    static DeviceFailure from(const std::exception &error) noexcept;
    static DeviceFailure from(const std::exception_ptr &error) noexcept;
    /// The lower-level error of an HTTP failure alone (socket, TLS, protocol);
    /// `other` when it is none of these.
    static DeviceFailure fromInner(const HttpInnerError &inner);

    /// {"kind": name} plus "statusCode" and "osError" when present.
    Json toJson() const;
    /// "DeviceFailure(badStatus, status: 500)", "DeviceFailure(connectionRefused, errno: 111)".
    QString toString() const;

    friend bool operator==(const DeviceFailure &, const DeviceFailure &) = default;
};

} // namespace ondrel
