#pragma once
// Feedback and the provisioning telemetry document, posted signed to the setup back-end.
//
//   TelemetryApi api(client);
//   co_await api.submitFeedback(Json{{"message", text}, ...});      // "/api/v1/feedback"
//   co_await api.uploadProvisionConfig(document);                     // "/api/v1/telemetry"
//
// Both complete when the back-end took the document in (any 2xx) and pass every failure
// of the client to the caller.
#include "ondrel_core/api/ondrel_cloud_client.h"

#include <QCoroTask>
#include <memory>

namespace ondrel {

class TelemetryApi {
public:
    explicit TelemetryApi(std::shared_ptr<OndrelCloudClient> client);

    QCoro::Task<> submitFeedback(Json feedback);
    QCoro::Task<> uploadProvisionConfig(Json document);

private:
    std::shared_ptr<OndrelCloudClient> m_client;
};

} // namespace ondrel
