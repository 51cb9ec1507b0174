#pragma once
// The vendor catalogue from the setup back-end, asked for with its entity tag.
//
//   VendorConfigApi api(client);                          // shared_ptr<OndrelCloudClient>
//   VendorConfigResponse r = co_await api.fetchVendorConfig(storedTag);
//   if (r.notModified) ...; else use(*r.config), store(r.etag);
#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"

#include <QCoroTask>
#include <memory>
#include <optional>

namespace ondrel {

/// The result of one catalogue fetch.
struct VendorConfigResponse {
    /// The catalogue; none when not modified.
    std::optional<VendorsConfig> config;
    /// The answer's "etag" header exactly as sent; none when absent.
    std::optional<QString> etag;
    /// The back-end answered 304.
    bool notModified = false;

    /// The one not-modified result: no catalogue, no tag.
    static VendorConfigResponse notModifiedResult() { return VendorConfigResponse{std::nullopt, std::nullopt, true}; }
    bool operator==(const VendorConfigResponse &) const = default;
};

class VendorConfigApi {
public:
    explicit VendorConfigApi(std::shared_ptr<OndrelCloudClient> client);

    /// Signed GET "/api/v1/vendors", with "If-None-Match" when `etag` is given. A 304
    /// gives the not-modified result; a 200 the decoded catalogue and its tag. Failures
    /// of the client and of decoding reach the caller.
    QCoro::Task<VendorConfigResponse> fetchVendorConfig(std::optional<QString> etag);

private:
    std::shared_ptr<OndrelCloudClient> m_client;
};

/// The catalogue of a 200 answer of "/api/v1/vendors" (its tag from the "etag" header).
/// Throws FormatException for a missing or undecodable body (logged as a warning).
VendorConfigResponse vendorConfigFromResponse(const HttpResponse &response);

} // namespace ondrel
