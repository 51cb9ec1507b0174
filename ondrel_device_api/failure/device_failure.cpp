/*
 * Reduces an exception from a device call to one DeviceFailureKind, with the HTTP status if the
 * device answered. The two from() overloads are the way in: the exception_ptr one unwraps and
 * calls the other, which sorts by exception type and hands HTTP failures to fromHttp. That looks
 * at the answer first, then at the failure type, and last at the inner error through fromInner.
 * Whatever fits nowhere becomes `other`.
 */
#include "ondrel_device_api/failure/device_failure.h"

#include "ondrel_device_api/failure/timeout_exception.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"

namespace ondrel {

namespace {
using Kind = DeviceFailureKind;

// osError is left empty here, so failures classified in this way carry at most a status.
DeviceFailure of(Kind kind, std::optional<int> status = std::nullopt) { return DeviceFailure{kind, status, std::nullopt}; }

// Certificate or decoding faults named in a TLS error text.
Kind tlsKindFromText(const QString &text)
{
    // The text is raised to upper case to match the tokens: "certificate verify failed" gives
    // tlsCertInvalid, while a text with none of the tokens counts as a failed handshake.
    const QString upper = text.toUpper();
    for (const char *token : {"DECODE_ERROR", "INVALID_INTEGER", "X509", "CERTIFICATE"})
        if (upper.contains(QLatin1String(token)))
            return Kind::tlsCertInvalid;
    return Kind::tlsHandshakeFailed;
}

std::optional<Kind> socketKindFromText(const QString &text)
{
    // The phrases are matched in lower case and may be parts of words: "connection abort" also
    // finds "Connection aborted". No match returns nullopt, which lets socketKind go on to the
    // error code.
    const QString lower = text.toLower();
    auto has = [&lower](const char *phrase) { return lower.contains(QLatin1String(phrase)); };
    if (has("no route to host") || has("network is unreachable") || has("network unreachable"))
        return Kind::hostUnreachable;
    if (has("connection refused"))
        return Kind::connectionRefused;
    if (has("connection reset") || has("connection abort") || has("broken pipe"))
        return Kind::connectionClosed;
    return std::nullopt;
}

// Proxy errors count as the same kinds as those of the device itself. Codes not listed return
// nullopt, which fromInner also uses to tell whether a TLS error is really a socket failure.
std::optional<Kind> socketKindFromCode(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return Kind::connectionRefused;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return Kind::connectionClosed;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return Kind::hostUnreachable;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return Kind::responseTimeout;
    default:
        return std::nullopt;
    }
}

// The text is asked before the code, so it wins when they differ: "No route to host" gives
// hostUnreachable even with a code that is not listed above. With neither known, the result is
// socketError.
Kind socketKind(const HttpInnerError &inner)
{
    if (const auto k = socketKindFromText(inner.text))
        return *k;
    if (const auto k = socketKindFromCode(inner.code))
        return *k;
    return Kind::socketError;
}

DeviceFailure fromHttp(const HttpException &e)
{
    // An answer from the device outranks the failure type: 401 and 403 become authRequired, any
    // other status, such as 500, becomes badStatus. A status without a response is ignored.
    if (const auto status = e.status(); status && e.response()) {
        return of(*status == 401 || *status == 403 ? Kind::authRequired : Kind::badStatus, *status);
    }
    switch (e.type()) {
    case HttpFailureType::ConnectionTimeout: return of(Kind::connectTimeout);
    case HttpFailureType::SendTimeout:
    case HttpFailureType::ReceiveTimeout: return of(Kind::responseTimeout);
    case HttpFailureType::BadCertificate: return of(Kind::tlsCertInvalid);
    default: break;
    }
    if (e.innerError())
        return DeviceFailure::fromInner(*e.innerError());
    return of(Kind::other);
}
} // namespace

DeviceFailure DeviceFailure::fromInner(const HttpInnerError &inner)
{
    switch (inner.kind) {
    // For example, a TLS error with the code ConnectionRefusedError goes to socketKind, while one
    // with SslHandshakeFailedError is judged by its text.
    case HttpInnerError::Kind::Tls:
        // The transport reports every error after a certificate exchange as TLS; only a
        // failed handshake is one. A reset or refusal stays a socket failure.
        if (inner.code != QNetworkReply::SslHandshakeFailedError && socketKindFromCode(inner.code))
            return of(socketKind(inner));
        return of(tlsKindFromText(inner.text));
    case HttpInnerError::Kind::Socket:
        return of(socketKind(inner));
    case HttpInnerError::Kind::Protocol:
        return of(Kind::connectionClosed);
    case HttpInnerError::Kind::Decode:
    case HttpInnerError::Kind::Other:
        break;
    }
    return of(Kind::other);
}

DeviceFailure DeviceFailure::from(const std::exception &error) noexcept
{
    // This function is noexcept, so an exception leaving it would end the program. Anything thrown
    // while classifying, such as a failed allocation for the texts, is swallowed and the result is
    // `other`.
    try {
        if (dynamic_cast<const DeviceAuthRequiredException *>(&error))
            return of(Kind::authRequired);
        if (auto *http = dynamic_cast<const HttpException *>(&error))
            return fromHttp(*http);
        if (dynamic_cast<const TimeoutException *>(&error))
            return of(Kind::responseTimeout);
    } catch (...) {
    }
    return of(Kind::other);
}

DeviceFailure DeviceFailure::from(const std::exception_ptr &error) noexcept
{
    // Rethrowing a null exception_ptr is undefined, so it is answered before the try.
    if (!error)
        return of(Kind::other);
    try {
        // Rethrowing is how the held object is reached. One not derived from std::exception, such
        // as a thrown int, ends in the second catch and becomes `other`.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return from(e);
    } catch (...) {
    }
    return of(Kind::other);
}

Json DeviceFailure::toJson() const
{
    Json j = Json::object();
    j["kind"] = toStd(deviceFailureKindName(kind));
    // Absent values leave their key out instead of writing null:
    // {"kind":"badStatus","statusCode":500}.
    if (statusCode)
        j["statusCode"] = *statusCode;
    if (osError)
        j["osError"] = *osError;
    return j;
}

QString DeviceFailure::toString() const
{
    QString text = QStringLiteral("DeviceFailure(") + deviceFailureKindName(kind);
    if (statusCode)
        text += QStringLiteral(", status: %1").arg(*statusCode);
    if (osError)
        text += QStringLiteral(", errno: %1").arg(*osError);
    return text + QLatin1Char(')');
}

} // namespace ondrel
