#pragma once
// Feedback to the setup back-end, the one-time feedback prompt, the store-review rule and
// the client description of the provisioning telemetry report (no widgets; the dialog
// lives in components/feedback).
//
//   co_await container.notifier(feedbackControllerProvider)->submit(message, email);
//   if (shouldShowFeedbackPrompt(*store)) ...               // the prompt's rule
//   bool asked = co_await maybeRequestStoreReview(store);   // after a counted good run
//   Json client = collectClientInfo();                       // report member "client"
#include "ondrel_core/platform/platform_services.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_setup_app/api/settings_store.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ondrel {

/// One at sign with text before it; after it a point with text on each side; no blanks
/// and no second at sign.
inline const QString kFeedbackEmailPattern = QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$");

/// True for an e-mail text that is empty or matches kFeedbackEmailPattern once trimmed.
bool isAcceptableFeedbackEmail(const QString &email);

/// The trimmed message, then "\n\nEmail: <e-mail>" and "\n\nSerial: <serial>" for the
/// trimmed e-mail and serial number that are not empty.
QString composeFeedback(const QString &message, const QString &email, const std::optional<QString> &serial);

/// The posted body: {"feedback": composeFeedback(...)}.
Json feedbackBody(const QString &message, const QString &email, const std::optional<QString> &serial);

/// Sends feedback; holds no state of its own.
class FeedbackController : public Notifier<bool> {
public:
    /// Adds the serial number of the last good provisioning run (when there is one) and
    /// posts the text to "/api/v1/feedback". Completes when the back-end took it; raises
    /// the HTTP client's error otherwise. The telemetry consent is not consulted.
    QCoro::Task<> submit(QString message, QString email);

protected:
    bool build() override { return false; }
};
/// Auto-dispose.
extern const NotifierProvider<FeedbackController> feedbackControllerProvider;

/// The feedback prompt's rule: the wizard was visited and the prompt was never shown.
bool shouldShowFeedbackPrompt(const SettingsStore &store);

/// The least time between two store-review requests.
inline constexpr std::chrono::hours kStoreReviewInterval{21 * 24};

/// Asks the platform's store for its review prompt after good provisioning runs: only
/// when at least one run was counted and the last request is 21 days or more ago, and
/// only when the store offers the prompt. The request time is stored before the prompt
/// is asked for. True when the prompt was requested; every failure is logged and gives false.
QCoro::Task<bool> maybeRequestStoreReview(std::shared_ptr<SettingsStore> store, Clock &clock = Clock::system(),
                                          PlatformServices &platform = platformServices());

/// The client description: "buildMode", then "appVersion", "appBuild" and
/// "installerStore" when the package information can be read (the store only when
/// named), "platform", and "osVersion" when the system reports it. Never fails.
Json collectClientInfo(PlatformServices &platform = platformServices());

} // namespace ondrel
