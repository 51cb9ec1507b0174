#pragma once
// The app's only access to its persistent preferences: one typed operation per
// preference, with its default. Reads are synchronous; writes pass the value to the
// preferences store at once and return its save (which fails with the store's error).
//
//   SettingsStore settings(prefs);   // prefs: std::shared_ptr<PreferencesStore>
//   if (settings.telemetryEnabled()) ...
//   co_await settings.rememberDeviceIps(QStringLiteral("192.168.1"), answered);
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/api/provision_summary.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

namespace ondrel {

class SettingsStore {
public:
    static constexpr int kMaxSubnets = 5;
    static constexpr int kMaxIpsPerSubnet = 16;

    static inline const QString kTelemetryEnabled = QStringLiteral("telemetryEnabled");
    static inline const QString kKnownDeviceIps = QStringLiteral("knownDeviceIps");
    static inline const QString kLastProvision = QStringLiteral("lastProvision");
    static inline const QString kSuccessfulProvisions = QStringLiteral("successfulProvisions");
    static inline const QString kLastStoreReviewMs = QStringLiteral("lastStoreReviewMs");
    static inline const QString kFeedbackPromptShown = QStringLiteral("feedbackPromptShown");
    static inline const QString kProvisionWizardVisited = QStringLiteral("provisionWizardVisited");

    /// Subnet key and its addresses, oldest subnet first.
    using KnownIps = QList<std::pair<QString, QStringList>>;

    explicit SettingsStore(std::shared_ptr<PreferencesStore> preferences);

    const std::shared_ptr<PreferencesStore> &preferences() const { return m_prefs; }

    /// True when absent.
    bool telemetryEnabled() const;
    QCoro::Task<> setTelemetryEnabled(bool enabled);

    /// The addresses remembered for the subnet (e.g. "192.168.1"), in their given order.
    QStringList knownDeviceIps(const QString &subnet) const;
    /// Remembers the first 16 addresses as the subnet's newest entry (an empty list
    /// forgets the subnet); keeps the 5 newest subnets. Completes when saved.
    QCoro::Task<> rememberDeviceIps(QString subnet, QStringList ips);
    /// The stored map; empty (with a warning) when the stored text does not decode.
    KnownIps knownIpsBySubnet() const;

    std::optional<ProvisionSummary> lastProvision() const;
    QCoro::Task<> saveLastProvision(ProvisionSummary summary);

    /// Number of successful provisioning runs, 0 when absent.
    int goodProvisions() const;
    QCoro::Task<> recordGoodProvision();

    /// Local time of the last store-review request, or none.
    std::optional<QDateTime> lastStoreReviewRequest() const;
    QCoro::Task<> markStoreReviewRequested(QDateTime time);
    /// The same for a time in microseconds since the epoch; the fraction of a
    /// millisecond is dropped towards the past.
    QCoro::Task<> markStoreReviewRequestedAtMicros(qint64 microsSinceEpoch);

    bool feedbackPromptShown() const;
    QCoro::Task<> markFeedbackPromptShown();

    bool provisioningWizardVisited() const;
    QCoro::Task<> markProvisioningWizardVisited();

private:
    static void logIpChange(const QString &subnet, const QStringList &kept, const QStringList &previous);
    std::shared_ptr<PreferencesStore> m_prefs;
};

} // namespace ondrel
