#pragma once
// The self-update gate at the root of the window, and the update wall it shows instead
// of the app when the installed build is below the minimum supported build.
//
//   QWidget *root = new ForceUpdateGate(shell, container);   // shows `shell` meanwhile
//
// The gate asks the back-end once, when it is first shown, for the latest release
// (windowsUpdateBackendProvider) after reading the installed package
// (installedPackageInfoProvider). The wall (WindowsUpdateWall) downloads, verifies and
// opens the installer (windowsUpdateInstallerProvider) and ends the app through
// updatePlatformProvider's exit hook. The wall follows the system's light or dark setting.
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/update/windows_update.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace ondrel {

class Spinner;

/// The wall's stages, in this order.
enum class UpdateStage { idle, downloading, verifying, installing, failed };
QString updateStageName(UpdateStage stage);

/// What the wall shows.
struct UpdateWallState {
    UpdateStage stage = UpdateStage::idle;
    int percent = 0;
    std::optional<UpdateFailure> failure;
    bool operator==(const UpdateWallState &) const = default;
};

class WindowsUpdateWall : public QWidget {
    Q_OBJECT
public:
    /// `dark` chooses the theme; none follows the system's setting.
    WindowsUpdateWall(WindowsRelease release, QString installedVersion, UpdateChannel channel,
                      ProviderContainer &container, std::optional<bool> dark = std::nullopt,
                      QWidget *parent = nullptr);

    const UpdateWallState &state() const { return m_state; }
    const WindowsRelease &release() const { return m_release; }
    /// How often the progress redrew (at most once per whole percent).
    int progressRedraws() const { return m_progressRedraws; }
    bool isDark() const { return m_dark; }

    /// Starts the update run ("Update now", "Try again"); nothing while one runs.
    void startUpdate();
    /// "Download in browser".
    void openInBrowser();
    /// Shows a state as it is (screenshots).
    void showState(const UpdateWallState &state);

    QPushButton *updateButton() const { return m_updateButton; }
    QPushButton *retryButton() const { return m_retryButton; }
    QPushButton *browserButton() const { return m_browserButton; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QString versionsText() const;
    QProgressBar *progressBar() const { return m_progress; }

    /// True when the system asks for a dark look (Windows: the apps' light-theme setting;
    /// Linux: the desktop portal's colour-scheme preference; light when nothing tells).
    static bool systemPrefersDark();

signals:
    void stateChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend struct UpdateRun;
    void setState(UpdateWallState state);
    void applyLook();
    void render();

    WindowsRelease m_release;
    QString m_installedVersion;
    UpdateChannel m_channel;
    ProviderContainer &m_container;
    std::optional<bool> m_forcedDark;
    bool m_dark = true;
    bool m_running = false;
    UpdateWallState m_state;
    int m_progressRedraws = 0;

    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    QLabel *m_versions = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_statusLabel = nullptr;
    Spinner *m_spinner = nullptr;
    QPushButton *m_updateButton = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_browserButton = nullptr;
};

/// Shows its child, or the update wall once the start-up check found that this build
/// must update. `debug` appears only in a log line.
class WindowsUpdateGate : public QWidget {
    Q_OBJECT
public:
    WindowsUpdateGate(QWidget *child, ProviderContainer &container, bool debug = false, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    /// The wall, once shown; null before.
    WindowsUpdateWall *wall() const { return m_wall; }
    /// The release that requires the wall; none until the check found one.
    const std::optional<WindowsRelease> &requiredRelease() const { return m_release; }
    const QString &installedVersion() const { return m_installedVersion; }
    /// The start-up check has ended (with or without the wall).
    bool checkFinished() const { return m_checkFinished; }

signals:
    void checkDone();

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend struct GateCheck;
    void startCheck();
    void requireUpdate(const WindowsRelease &release, const QString &installedVersion);
    void finishCheck();

    QPointer<QWidget> m_child;
    ProviderContainer &m_container;
    bool m_debug;
    bool m_started = false;
    bool m_checkFinished = false;
    std::optional<WindowsRelease> m_release;
    QString m_installedVersion;
    QStackedLayout *m_stack;
    WindowsUpdateWall *m_wall = nullptr;
};

/// The gate of the root view: WindowsUpdateGate with the debug flag off.
class ForceUpdateGate : public WindowsUpdateGate {
    Q_OBJECT
public:
    ForceUpdateGate(QWidget *child, ProviderContainer &container, QWidget *parent = nullptr)
        : WindowsUpdateGate(child, container, false, parent) {}
};

/// What the gate decides for an installed build and a release: the wall (true), or the
/// app with the optional-update line logged (false).
bool updateRequired(qint64 installedBuild, const WindowsRelease &release);

} // namespace ondrel
