/*
 * Translates between typed settings and the flags, integers and texts held in a shared
 * PreferencesStore. No value is cached here: a getter asks the store again on each call and falls
 * back when the key is absent. The address map and the last provisioning summary are stored as
 * JSON texts, and one that fails to decode is logged and treated as absent. rememberDeviceIps and
 * recordGoodProvision build the new value from the stored one, while the other setters simply
 * overwrite.
 */
#include "ondrel_setup_app/api/settings_store.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/json.h"

namespace ondrel {

namespace {
QString joined(const QStringList &list) { return list.join(QStringLiteral(", ")); }
} // namespace

SettingsStore::SettingsStore(std::shared_ptr<PreferencesStore> preferences)
    : m_prefs(std::move(preferences))
{
    // Checked here once, because the other methods dereference m_prefs without a test.
    if (!m_prefs)
        throw ArgumentError(QStringLiteral("SettingsStore needs a preferences store"));
}

bool SettingsStore::telemetryEnabled() const { return m_prefs->getBool(kTelemetryEnabled).value_or(true); }

QCoro::Task<> SettingsStore::setTelemetryEnabled(bool enabled) { return m_prefs->setBool(kTelemetryEnabled, enabled); }

// The order of the object's members is the age order of the subnets, oldest first, so Json has to
// keep insertion order for the eviction in rememberDeviceIps to pick the right one.
SettingsStore::KnownIps SettingsStore::knownIpsBySubnet() const
{
    const std::optional<QString> text = m_prefs->getString(kKnownDeviceIps);
    if (!text)
        return {};
    // Decoding is all or nothing: one subnet whose value is not an array discards the entries read
    // before it as well, and the caller gets an empty map.
    try {
        const Json doc = parseJson(text->toUtf8());
        if (!doc.is_object())
            throw FormatException(QStringLiteral("Expected an object, got %1").arg(json::typeName(doc)));
        KnownIps result;
        for (const auto &[subnet, value] : doc.items()) {
            if (!value.is_array())
                throw FormatException(QStringLiteral("Expected \"%1\" to be an array, got %2")
                                          .arg(fromStd(subnet), json::typeName(value)));
            QStringList ips;
            for (const Json &ip : value)
                ips << json::asString(ip, fromStd(subnet));
            result.append({fromStd(subnet), ips});
        }
        return result;
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Failed to decode knownDeviceIps: ") + e.message());
    }
    return {};
}

// A linear search is enough, since at most kMaxSubnets entries are written. An unknown subnet
// gives an empty list, the same as an undecodable map.
QStringList SettingsStore::knownDeviceIps(const QString &subnet) const
{
    for (const auto &[key, ips] : knownIpsBySubnet())
        if (key == subnet)
            return ips;
    return {};
}

QCoro::Task<> SettingsStore::rememberDeviceIps(QString subnet, QStringList ips)
{
    // One decode (and at most one warning) for both the previous list and the map.
    KnownIps map = knownIpsBySubnet();
    QStringList previous;
    for (const auto &[key, list] : map)
        if (key == subnet)
            previous = list;
    // Removing the old entry first and appending the new one moves the subnet to the newest end.
    // It also means that refreshing one of five known subnets leaves five entries and evicts none.
    map.removeIf([&subnet](const auto &entry) { return entry.first == subnet; });
    const QStringList kept = ips.mid(0, kMaxIpsPerSubnet);
    // An empty list is not appended, so the removal above is what forgets the subnet.
    if (!kept.isEmpty())
        map.append({subnet, kept});
    if (ips.size() > kMaxIpsPerSubnet)
        AppLogger::debug(QStringLiteral("Known device IPs: %1 has %2 devices, remembering the first %3")
                             .arg(subnet)
                             .arg(ips.size())
                             .arg(kMaxIpsPerSubnet));
    // With five other subnets stored, appending a sixth makes the size 6, and one pass drops the
    // first, which is the oldest.
    while (map.size() > kMaxSubnets) {
        const auto oldest = map.takeFirst();
        AppLogger::info(QStringLiteral("Known device IPs: forgetting subnet %1 (%2 IP(s)), only %3 subnets are kept")
                            .arg(oldest.first)
                            .arg(oldest.second.size())
                            .arg(kMaxSubnets));
    }
    // Logged before the save, so the line describes the intended change even if the save then
    // fails.
    logIpChange(subnet, kept, previous);

    // The map is written in list order, which is what carries the age order to the next read.
    Json doc = Json::object();
    for (const auto &[key, list] : map) {
        Json array = Json::array();
        for (const QString &ip : list)
            array.push_back(toStd(ip));
        doc[toStd(key)] = std::move(array);
    }
    co_await m_prefs->setString(kKnownDeviceIps, QString::fromUtf8(dumpJson(doc)));
}

// Compares the lists as sets. With previous [a, b] and kept [b, c], the line reports c as added
// and a as removed.
void SettingsStore::logIpChange(const QString &subnet, const QStringList &kept, const QStringList &previous)
{
    if (kept.isEmpty() && previous.isEmpty())
        return;
    if (kept.isEmpty()) {
        AppLogger::info(QStringLiteral("Known device IPs: nothing answered on %1 \u2014 forgetting %2").arg(subnet, joined(previous)));
        return;
    }
    QStringList added, removed;
    for (const QString &ip : kept)
        if (!previous.contains(ip))
            added << ip;
    for (const QString &ip : previous)
        if (!kept.contains(ip))
            removed << ip;
    // A mere change of order also lands here and counts as unchanged in the log, although the new
    // order is still saved.
    if (added.isEmpty() && removed.isEmpty()) {
        AppLogger::debug(QStringLiteral("Known device IPs: %1 unchanged (%2)").arg(subnet, joined(kept)));
        return;
    }
    QString line = QStringLiteral("Known device IPs for %1: %2 cached (%3)").arg(subnet).arg(kept.size()).arg(joined(kept));
    if (!added.isEmpty())
        line += QStringLiteral(" | added ") + joined(added);
    if (!removed.isEmpty())
        line += QStringLiteral(" | removed ") + joined(removed);
    AppLogger::info(line);
}

std::optional<ProvisionSummary> SettingsStore::lastProvision() const
{
    const std::optional<QString> text = m_prefs->getString(kLastProvision);
    if (!text)
        return std::nullopt;
    // Covers both text that is not JSON and JSON that is not an object; either way the caller sees
    // no summary.
    try {
        return ProvisionSummary::fromJson(parseJson(text->toUtf8()));
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Failed to decode lastProvision: ") + e.message());
    }
    return std::nullopt;
}

QCoro::Task<> SettingsStore::saveLastProvision(ProvisionSummary summary)
{
    return m_prefs->setString(kLastProvision, QString::fromUtf8(dumpJson(summary.toJson())));
}

int SettingsStore::goodProvisions() const { return int(m_prefs->getInt(kSuccessfulProvisions).value_or(0)); }

// The count is read when the method is called, not when its task is awaited; an absent counter
// becomes 1.
QCoro::Task<> SettingsStore::recordGoodProvision() { return m_prefs->setInt(kSuccessfulProvisions, goodProvisions() + 1); }

std::optional<QDateTime> SettingsStore::lastStoreReviewRequest() const
{
    const std::optional<qint64> ms = m_prefs->getInt(kLastStoreReviewMs);
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms).toLocalTime();
}

// Stores the instant as milliseconds since the epoch, independent of the time zone; the getter
// converts back to local time.
QCoro::Task<> SettingsStore::markStoreReviewRequested(QDateTime time)
{
    return m_prefs->setInt(kLastStoreReviewMs, time.toMSecsSinceEpoch());
}

QCoro::Task<> SettingsStore::markStoreReviewRequestedAtMicros(qint64 microsSinceEpoch)
{
    // Integer division rounds towards zero, which for times before 1970 is towards the future. For
    // -1500 the quotient is -1 and the remainder -500, so the step below gives -2; 1500 gives 1
    // and -2000 stays -2.
    qint64 ms = microsSinceEpoch / 1000;
    if (microsSinceEpoch % 1000 < 0)
        --ms;
    return m_prefs->setInt(kLastStoreReviewMs, ms);
}

bool SettingsStore::feedbackPromptShown() const { return m_prefs->getBool(kFeedbackPromptShown).value_or(false); }

QCoro::Task<> SettingsStore::markFeedbackPromptShown() { return m_prefs->setBool(kFeedbackPromptShown, true); }

bool SettingsStore::provisioningWizardVisited() const
{
    return m_prefs->getBool(kProvisionWizardVisited).value_or(false);
}

QCoro::Task<> SettingsStore::markProvisioningWizardVisited() { return m_prefs->setBool(kProvisionWizardVisited, true); }

} // namespace ondrel
