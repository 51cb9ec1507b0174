/*
 * Posts two kinds of JSON document through the shared signed client and drops the answer, so a
 * caller learns only of success or an exception. The free coroutine post() holds its own pointer
 * to the client, so an upload under way does not need the TelemetryApi object.
 */
#include "ondrel_core/api/telemetry_api.h"

#include "ondrel_core/utils/app_logger.h"

namespace ondrel {

namespace {
QCoro::Task<> post(std::shared_ptr<OndrelCloudClient> client, QString path, Json body)
{
    co_await client->authedPost(path, std::move(body));
}
} // namespace

TelemetryApi::TelemetryApi(std::shared_ptr<OndrelCloudClient> client) : m_client(std::move(client))
{
    if (!m_client)
        throw ArgumentError(QStringLiteral("TelemetryApi needs a back-end client"));
}

QCoro::Task<> TelemetryApi::submitFeedback(Json feedback)
{
    AppLogger::info(QStringLiteral("Submitting user feedback"));
    return post(m_client, QStringLiteral("/api/v1/feedback"), std::move(feedback));
}

QCoro::Task<> TelemetryApi::uploadProvisionConfig(Json document)
{
    AppLogger::info(QStringLiteral("Uploading provision telemetry"));
    return post(m_client, QStringLiteral("/api/v1/telemetry"), std::move(document));
}

} // namespace ondrel
