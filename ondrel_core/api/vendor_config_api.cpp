/*
 * Fetches the vendor catalogue through the signed client and turns the answer into a
 * VendorConfigResponse. A 304 ends early; any other accepted answer goes through
 * vendorConfigFromResponse, which takes the body from bodyOf and decodes it.
 */
#include "ondrel_core/api/vendor_config_api.h"

#include "ondrel_core/utils/app_logger.h"

namespace ondrel {

namespace {

QCoro::Task<VendorConfigResponse> fetch(std::shared_ptr<OndrelCloudClient> client, std::optional<QString> etag)
{
    AppLogger::info(QStringLiteral("Fetching vendor config"));
    const HttpResponse response = co_await client->authedGet(QStringLiteral("/api/v1/vendors"), etag);
    // Tested before decoding, since a 304 carries no body and bodyOf would throw.
    if (response.status() == 304) {
        AppLogger::info(QStringLiteral("Vendor config not modified"));
        co_return VendorConfigResponse::notModifiedResult();
    }
    co_return vendorConfigFromResponse(response);
}

// An answer not marked as JSON is still parsed from its raw bytes, so a wrong content type alone
// does not lose the catalogue. A JSON null and a body of white space both count as missing.
Json bodyOf(const HttpResponse &response)
{
    if (response.isJson()) {
        if (response.json().is_null())
            throw FormatException(QStringLiteral("Vendor config answer has no body"));
        return response.json();
    }
    if (response.rawBody().trimmed().isEmpty())
        throw FormatException(QStringLiteral("Vendor config answer has no body"));
    return parseJson(response.rawBody());
}

} // namespace

VendorConfigApi::VendorConfigApi(std::shared_ptr<OndrelCloudClient> client) : m_client(std::move(client))
{
    if (!m_client)
        throw ArgumentError(QStringLiteral("VendorConfigApi needs a back-end client"));
}

QCoro::Task<VendorConfigResponse> VendorConfigApi::fetchVendorConfig(std::optional<QString> etag)
{
    return fetch(m_client, std::move(etag));
}

VendorConfigResponse vendorConfigFromResponse(const HttpResponse &response)
{
    std::optional<QString> etag;
    if (const auto h = response.header("etag"))
        etag = QString::fromUtf8(*h);
    // The handler only adds a log entry; the rethrow keeps the exception's type for the caller.
    try {
        const Json body = bodyOf(response);
        json::requireObject(body, QStringLiteral("vendor config"));
        return VendorConfigResponse{VendorsConfig::fromJson(body), etag, false};
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Failed to deserialize vendor config: %1\n%2")
                            .arg(describeFailure(e), AppLogger::currentStackTrace()));
        throw;
    }
}

} // namespace ondrel
