#pragma once
// Connection groups: requests under a certificate policy that carry different groups
// never share a connection, even to the same address, and a group seen for the first
// time starts on new connections, whose certificates reach the policy.
//
//   HttpRequest r = withConnectionGroup(HttpRequest::post(url, body), QStringLiteral("pool-7.device.invalid"));
//
// The group travels with the request's headers under a reserved name that the client
// takes out before anything is sent; it only works on HTTPS requests under a
// certificate policy (the client refuses a group without one).
#include "ondrel_core/http/http_types.h"

namespace ondrel {

/// The reserved header name (never sent).
inline constexpr char kConnectionGroupHeader[] = "x-ondrel-connection-group";

/// The request with its connection group set (replaces an earlier one; empty: none).
HttpRequest withConnectionGroup(HttpRequest request, const QString &group);
/// The request's connection group (empty: the transport's common connections).
QString connectionGroupOf(const HttpRequest &request);

} // namespace ondrel
