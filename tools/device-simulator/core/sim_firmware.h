#pragma once
// The firmware update side of a simulated device: the versions it has installed, the
// versions it finds offered after "check_fwupd", and the update of each part, driven by
// the set-up keys and advanced by each reading of "/data.jsn".
//
//   SimFirmware &fw = device.firmware();
//   fw.setOffer("fwversion", "b0022510");       // found after check_fwupd
//   fw.setOffer("psversion", "p0001300");
//   fw.config().filesTotal = 10;                 // firmware_download counts down from here
//   fw.config().restartRequests = 3;             // refused after firmware_update
//   fw.setTriggerAnswer("firmware_download", "500");  // or "204", "hang", "close"
//
// Controller: "firmware_download" counts "upd_files_left" down from filesTotal by
// filesPerReading each reading after the first (or "upd_percentage" up), then reports "upd_state" 10; "firmware_update"
// refuses the next restartRequests requests (the device restarts), then reports the
// offered version. A part key ("ps_fw", "p9s_fw", "co_fw") steps the part's state
// 3 -> 1 over two readings, then reports the part's new version. Switches inject the
// states 5 or 99, a stalled download, or another answer to one trigger.
#include "tools/device-simulator/core/sim_http_server.h"

#include "ondrel_core/utils/json.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

namespace ondrel::sim {

struct SimFirmwareConfig {
    int filesTotal = 10;
    int filesPerReading = 2;
    /// Report "upd_percentage" instead of "upd_files_left".
    bool percentageOnly = false;
    /// The download stops moving (the same count or percent every reading).
    bool stallDownload = false;
    /// Requests refused (connection closed at once) while the device restarts.
    int restartRequests = 3;
    /// Readings after the restart that still report the old controller version.
    int verifyReadings = 1;
    /// "upd_state" reported once the download is half done (e.g. 5); none: no fault.
    std::optional<int> controllerFault;
    /// Part state reported after the part's download step (5 or 99); none: no fault.
    std::optional<int> partFault;
};

class SimFirmware {
public:
    SimFirmwareConfig &config() { return m_config; }
    const SimFirmwareConfig &config() const { return m_config; }

    /// The installed version under a live-data key ("fwversion", "psversion", ...).
    void setInstalled(const QString &dataKey, const QString &version);
    std::optional<QString> installed(const QString &dataKey) const;
    /// The version the device finds for that key after "check_fwupd".
    void setOffer(const QString &dataKey, const QString &version);
    /// Another answer to one trigger key: a status ("204", "401", "500"), "hang" (never
    /// answer) or "close" (drop the connection). An empty answer removes the switch.
    void setTriggerAnswer(const QString &key, const QString &answer);
    /// Called with the new controller version once the controller update is done.
    void setControllerChanged(std::function<void(const QString &)> callback) { m_controllerChanged = std::move(callback); }

    /// Consumes one refusal while the device restarts: true when the request is to be
    /// refused.
    bool refuseRequest();
    /// Takes the firmware keys of a set-up write; an answer when a switch replaces the
    /// device's own.
    std::optional<SimResponse> onSetup(const QList<QPair<QString, QString>> &params);
    /// One reading happens: advances a running update.
    void advance();
    /// Writes versions, offered versions and update states into a reading.
    void decorate(Json &data) const;
    /// The state of the update side, for the control endpoint.
    Json stateJson() const;

private:
    enum class Controller { Idle, Downloading, Downloaded, Failed, Restarting, Verifying };
    struct Part {
        QString dataKey;
        QString stateKey;
        int step = 0; ///< readings since the part's key was written; -1: not running
        std::optional<int> state;
    };
    static QString dataKeyOfPart(const QString &setupKey);
    static QString stateKeyOf(const QString &setupKey);

    SimFirmwareConfig m_config;
    QList<QPair<QString, QString>> m_installed; ///< data key -> version, in first-set order
    QHash<QString, QString> m_offers;
    QHash<QString, QString> m_latest;
    QHash<QString, QString> m_triggerAnswers;
    Controller m_controller = Controller::Idle;
    int m_filesLeft = 0;
    bool m_downloadStarted = false;
    int m_refusalsLeft = 0;
    int m_verifyLeft = 0;
    std::optional<int> m_updState;
    QHash<QString, Part> m_parts; ///< by set-up key
    std::function<void(const QString &)> m_controllerChanged;
};

} // namespace ondrel::sim
