/*
 * Simulates a firmware update as a state machine for the controller plus a step counter per part.
 * Set-up keys start the work, advance moves it on by one reading, and decorate copies the current
 * state into the reading without changing it. Leaving the restart is the exception: that happens
 * in refuseRequest, driven by requests rather than readings. Offers become visible through
 * check_fwupd, which fills m_latest; a finished controller update installs from there, so without
 * that check it ends with the old version.
 */
#include "tools/device-simulator/core/sim_firmware.h"

namespace ondrel::sim {

namespace {

bool isPartKey(const QString &key)
{
    return key == QLatin1String("ps_fw") || key == QLatin1String("p9s_fw") || key == QLatin1String("co_fw");
}

} // namespace

// Expects a key that isPartKey accepts; whatever is not one of the first two falls through to
// "coversion".
QString SimFirmware::dataKeyOfPart(const QString &setupKey)
{
    if (setupKey == QLatin1String("ps_fw"))
        return QStringLiteral("psversion");
    if (setupKey == QLatin1String("p9s_fw"))
        return QStringLiteral("p9sversion");
    return QStringLiteral("coversion");
}

// Keeps the text before the first underscore: "ps_fw" gives "ps_upd_state".
QString SimFirmware::stateKeyOf(const QString &setupKey)
{
    return setupKey.section(QLatin1Char('_'), 0, 0) + QStringLiteral("_upd_state");
}

// Overwrites in place, so a key occurs once and keeps its position in the list.
void SimFirmware::setInstalled(const QString &dataKey, const QString &version)
{
    for (auto &entry : m_installed) {
        if (entry.first == dataKey) {
            entry.second = version;
            return;
        }
    }
    m_installed.append({dataKey, version});
}

std::optional<QString> SimFirmware::installed(const QString &dataKey) const
{
    for (const auto &entry : m_installed)
        if (entry.first == dataKey)
            return entry.second;
    return std::nullopt;
}

void SimFirmware::setOffer(const QString &dataKey, const QString &version)
{
    m_offers.insert(dataKey, version);
}

void SimFirmware::setTriggerAnswer(const QString &key, const QString &answer)
{
    if (answer.isEmpty())
        m_triggerAnswers.remove(key);
    else
        m_triggerAnswers.insert(key, answer);
}

// With restartRequests 3, three calls return true; the fourth returns false and starts the
// verifying phase, so the request that ends the restart is itself answered. With 0 the first call
// already gets through.
bool SimFirmware::refuseRequest()
{
    if (m_controller != Controller::Restarting)
        return false;
    if (m_refusalsLeft > 0) {
        --m_refusalsLeft;
        return true;
    }
    // Up again: the new firmware runs, first still reporting the old version.
    m_controller = Controller::Verifying;
    m_verifyLeft = m_config.verifyReadings;
    return false;
}

std::optional<SimResponse> SimFirmware::onSetup(const QList<QPair<QString, QString>> &params)
{
    // A switched answer replaces the device's own; the device still acts on the key
    // (its interface may drop the answer while it does), unless it refuses the key.
    std::optional<SimResponse> answer;
    bool refused = false;
    for (const auto &[key, value] : params) {
        // The first key with a switch decides the answer; switches of later keys are passed over.
        const auto it = m_triggerAnswers.constFind(key);
        if (it == m_triggerAnswers.constEnd() || answer)
            continue;
        if (*it == QLatin1String("hang")) {
            answer = SimResponse::hang();
        } else if (*it == QLatin1String("close")) {
            answer.emplace();
            answer->action = SimResponse::Action::CloseNow;
        } else {
            const int status = it->toInt();
            refused = status == 401 || status == 403;
            answer = status >= 200 && status < 300
                         ? SimResponse::json(status, "")
                         : SimResponse::json(status, "{\"error\":\"" + reasonPhrase(status) + "\"}");
        }
    }
    // Only 401 and 403 stop here. With "500" set for "firmware_download" the client sees an error,
    // yet the download below still starts.
    if (refused)
        return answer;
    for (const auto &[key, value] : params) {
        if (value != QLatin1String("1"))
            continue;
        if (key == QLatin1String("check_fwupd")) {
            // Covers installed keys only. One without an offer gets its own version as the latest,
            // which reads as up to date.
            for (const auto &[dataKey, version] : m_installed)
                m_latest.insert(dataKey, m_offers.value(dataKey, version));
        } else if (key == QLatin1String("firmware_download")) {
            // A repeated key during a download is ignored, so the count does not start over; after
            // a failure it begins a new download.
            if (m_controller == Controller::Idle || m_controller == Controller::Failed) {
                m_controller = Controller::Downloading;
                m_filesLeft = m_config.filesTotal;
                m_downloadStarted = true;
                m_updState = 1;
            }
        } else if (key == QLatin1String("firmware_update")) {
            if (m_controller == Controller::Downloaded) {
                m_controller = Controller::Restarting;
                m_refusalsLeft = m_config.restartRequests;
            }
        } else if (isPartKey(key)) {
            // Writing the key again replaces the entry, so a running or faulted part starts over
            // from step 0 with no state.
            Part part;
            part.dataKey = dataKeyOfPart(key);
            part.stateKey = stateKeyOf(key);
            part.step = 0;
            m_parts.insert(key, part);
        }
    }
    return answer;
}

void SimFirmware::advance()
{
    switch (m_controller) {
    // With 10 files and 2 per reading, successive calls leave 10, 8, 6, 4, 2, 0, and the sixth
    // reports the download complete. A break here leaves only the switch, so parts still advance
    // below.
    case Controller::Downloading:
        // The first reading shows the whole count; each later one fewer files.
        if (std::exchange(m_downloadStarted, false))
            break;
        if (!m_config.stallDownload)
            m_filesLeft = std::max(0, m_filesLeft - m_config.filesPerReading);
        // For 10 files the fault appears at 4 left, since 6 * 2 is still above 10. A stalled count
        // stays at the total and does not get there.
        if (m_config.controllerFault && m_filesLeft * 2 <= m_config.filesTotal) {
            m_controller = Controller::Failed;
            m_updState = *m_config.controllerFault;
        } else if (m_filesLeft == 0) {
            m_controller = Controller::Downloaded;
            m_updState = 10;
        }
        break;
    case Controller::Verifying:
        // With verifyReadings 1 the first call only counts down and the second installs the
        // version. Until then "upd_state" keeps the 10 from the download.
        if (m_verifyLeft > 0) {
            --m_verifyLeft;
            break;
        }
        m_controller = Controller::Idle;
        m_updState = 0;
        if (const auto offered = m_latest.constFind(QStringLiteral("fwversion")); offered != m_latest.constEnd()) {
            // Installed before the callback runs, so a callback that asks for the version gets the
            // new one. It is also called when the latest version equals the old one.
            setInstalled(QStringLiteral("fwversion"), *offered);
            if (m_controllerChanged)
                m_controllerChanged(*offered);
        }
        break;
    default:
        break;
    }
    for (auto it = m_parts.begin(); it != m_parts.end(); ++it) {
        Part &part = it.value();
        if (part.step < 0)
            continue;
        ++part.step;
        if (part.step == 1) {
            part.state = 3;
        } else if (part.step == 2) {
            // Successive readings show 3, then 1, then the new version. With partFault 5 they show
            // 3, 5, 5 and so on, because the finishing branch is skipped while the fault is set.
            part.state = m_config.partFault.value_or(1);
        } else if (!m_config.partFault) {
            // Done: the part runs its new version.
            const QString offered = m_latest.value(part.dataKey, m_offers.value(part.dataKey));
            // Without an earlier check the offer itself is used; with neither, the installed
            // version stays and the part still finishes.
            if (!offered.isEmpty())
                setInstalled(part.dataKey, offered);
            part.state.reset();
            part.step = -1;
        }
    }
}

void SimFirmware::decorate(Json &data) const
{
    for (const auto &[dataKey, version] : m_installed) {
        data[toStd(dataKey)] = toStd(version);
        data[toStd(dataKey + QStringLiteral("latest"))] = toStd(m_latest.value(dataKey, version));
    }
    if (m_updState)
        data["upd_state"] = *m_updState;
    if (m_controller == Controller::Downloading || m_controller == Controller::Downloaded
        || m_controller == Controller::Failed) {
        if (m_config.percentageOnly) {
            // At least 1, to avoid dividing by zero. With 4 of 10 files left the result is 6 * 100
            // / 10 = 60.
            const int total = std::max(1, m_config.filesTotal);
            data["upd_percentage"] = (total - m_filesLeft) * 100 / total;
        } else {
            data["upd_files_left"] = m_filesLeft;
        }
    }
    for (const Part &part : m_parts)
        if (part.state)
            data[toStd(part.stateKey)] = *part.state;
}

Json SimFirmware::stateJson() const
{
    Json j = Json::object();
    for (const auto &[dataKey, version] : m_installed)
        j[toStd(dataKey)] = toStd(version);
    // Indexed by the enum value, so the names must keep the order of Controller.
    static const char *const names[] = {"idle", "downloading", "downloaded", "failed", "restarting", "verifying"};
    j["controller"] = names[int(m_controller)];
    j["filesLeft"] = m_filesLeft;
    return j;
}

} // namespace ondrel::sim
