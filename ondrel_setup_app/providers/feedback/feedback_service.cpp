/*
 * Composes and posts user feedback, decides when the feedback and store-review prompts are due,
 * and describes the client for telemetry. The settings store supplies the state behind these
 * decisions: the last provisioning run, the count of good runs, and what was already shown or
 * requested. A review request passes the due check first, then records its time, then asks the
 * platform. Feedback errors reach the caller, whereas review errors are logged and turned into
 * false.
 */
#include "ondrel_setup_app/providers/feedback/feedback_service.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"

#include <QRegularExpression>

namespace ondrel {

bool isAcceptableFeedbackEmail(const QString &email)
{
    static const QRegularExpression pattern(kFeedbackEmailPattern);
    const QString trimmed = email.trimmed();
    // Empty passes because the address is optional; composeFeedback then leaves its line out.
    return trimmed.isEmpty() || pattern.match(trimmed).hasMatch();
}

// The message " Hi ", a blank e-mail and the serial "123" give "Hi\n\nSerial: 123".
QString composeFeedback(const QString &message, const QString &email, const std::optional<QString> &serial)
{
    QString text = message.trimmed();
    const QString mail = email.trimmed();
    if (!mail.isEmpty())
        text += QStringLiteral("\n\nEmail: ") + mail;
    if (serial && !serial->trimmed().isEmpty())
        text += QStringLiteral("\n\nSerial: ") + serial->trimmed();
    return text;
}

Json feedbackBody(const QString &message, const QString &email, const std::optional<QString> &serial)
{
    Json body = Json::object();
    body["feedback"] = composeFeedback(message, email, serial).toStdString();
    return body;
}

QCoro::Task<> FeedbackController::submit(QString message, QString email)
{
    // Both services are taken before the wait: the controller may be disposed meanwhile.
    const std::shared_ptr<SettingsStore> store = ref().read(settingsStoreProvider);
    const std::shared_ptr<TelemetryApi> api = ref().read(telemetryApiProvider);
    std::optional<QString> serial;
    if (const auto summary = store->lastProvision())
        serial = summary->serial;
    // The error of a failed post is not caught here, so whoever awaits submit must handle it.
    co_await api->submitFeedback(feedbackBody(message, email, serial));
}

const NotifierProvider<FeedbackController> feedbackControllerProvider{"feedbackControllerProvider",
                                                                      Lifetime::AutoDispose};

bool shouldShowFeedbackPrompt(const SettingsStore &store)
{
    return store.provisioningWizardVisited() && !store.feedbackPromptShown();
}

namespace {

/// Whether a request is allowed now (decided outside the coroutine body).
bool storeReviewDue(const SettingsStore &store, const QDateTime &now)
{
    // Without a counted good run the user is not asked, whatever the last request time.
    if (store.goodProvisions() < 1)
        return false;
    const std::optional<QDateTime> last = store.lastStoreReviewRequest();
    if (!last)
        return true;
    // The limit is inclusive: 21 days are 1,814,400,000 ms, and a request exactly that old is due
    // again. If the clock was set back before the last request, the difference is negative and
    // nothing is due.
    return last->msecsTo(now) >= std::chrono::duration_cast<std::chrono::milliseconds>(kStoreReviewInterval).count();
}

QString failureOf(const std::exception &e) { return describeFailure(e); }

} // namespace

// The store is kept alive by the coroutine's own pointer, but `platform` is a reference used again
// after the wait, so it must outlive the task.
QCoro::Task<bool> maybeRequestStoreReview(std::shared_ptr<SettingsStore> store, Clock &clock, PlatformServices &platform)
{
    // Read once, so the time tested is also the time stored.
    const QDateTime now = clock.now();
    if (!storeReviewDue(*store, now))
        co_return false;
    bool requested = false;
    QString failure;
    try {
        if (platform.isStoreReviewAvailable()) {
            // If storing throws, no prompt is requested. If the prompt itself throws, the time is
            // already stored, so the next attempt still waits out the interval.
            co_await store->markStoreReviewRequested(now);
            platform.requestStoreReview();
            requested = true;
        }
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    if (!failure.isEmpty()) {
        AppLogger::warn(QStringLiteral("Store review request failed: ") + failure);
        co_return false;
    }
    if (requested)
        AppLogger::info(QStringLiteral("Requested the store review prompt"));
    else
        AppLogger::debug(QStringLiteral("Store review unavailable on this install"));
    co_return requested;
}

Json collectClientInfo(PlatformServices &platform)
{
    Json info = Json::object();
    info["buildMode"] = "release";
    try {
        const PackageInfo package = platform.packageInfo();
        Json part = Json::object();
        part["appVersion"] = package.version.toStdString();
        part["appBuild"] = package.buildNumber.toStdString();
        if (!package.installerStore.isEmpty())
            part["installerStore"] = package.installerStore.toStdString();
        // Merged only after the whole package block was read, so a failure leaves out all its
        // members rather than some.
        info.update(part);
    } catch (const std::exception &e) {
        AppLogger::trace(QStringLiteral("client info: package info failed: ") + describeFailure(e));
    }
    info["platform"] = platform.platformName().toStdString();
    // Guarded separately from the package block: an unreadable system version costs only this
    // member.
    try {
        info["osVersion"] = platform.osVersion().toStdString();
    } catch (const std::exception &e) {
        AppLogger::trace(QStringLiteral("client info: device info failed: ") + describeFailure(e));
    }
    return info;
}

} // namespace ondrel
