#pragma once
// The Windows self-update: the release request, the package download, its digest check
// and the hand-off to the system's installer.
//
//   auto backend = std::make_shared<CloudWindowsUpdateBackend>(cloudClient);
//   std::optional<WindowsRelease> r = co_await backend->fetchLatest(UpdateChannel::stable);
//
//   WindowsUpdateInstaller installer(backend, platform);      // platform: UpdatePlatform
//   co_await installer.install(*r, [](double f) { ... }, [] { ... verifying ... });
//   // throws UpdateException(download | integrity | launch)
//
// The package is opened only after its SHA-256 matched the release document; nothing
// else that was downloaded is ever opened or run.
#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_setup_app/update/windows_release.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

/// Progress as a fraction between 0 and 1.
using UpdateProgress = std::function<void(double fraction)>;

class WindowsUpdateBackend {
public:
    virtual ~WindowsUpdateBackend() = default;
    /// The channel's current release, or none (unreachable back-end, unusable answer).
    virtual QCoro::Task<std::optional<WindowsRelease>> fetchLatest(UpdateChannel channel) = 0;
    /// Downloads the release's package into `filePath`, reporting progress as a fraction.
    virtual QCoro::Task<> download(WindowsRelease release, QString filePath, UpdateProgress progress) = 0;
};

/// The back-end's release document and download over the signed client.
class CloudWindowsUpdateBackend : public WindowsUpdateBackend {
public:
    explicit CloudWindowsUpdateBackend(std::shared_ptr<OndrelCloudClient> client);

    /// Signed GET of "/api/v1/app/windows/latest?channel=<name>". An HTTP client failure
    /// is logged at info level ("Windows update check skipped: <status or kind>") and an
    /// unusable answer as a warning; both give none. Other failures reach the caller.
    QCoro::Task<std::optional<WindowsRelease>> fetchLatest(UpdateChannel channel) override;
    /// Signed download of the release's path; the progress total is the announced length,
    /// else the release's size (nothing is reported when neither is above 0).
    QCoro::Task<> download(WindowsRelease release, QString filePath, UpdateProgress progress) override;

private:
    std::shared_ptr<OndrelCloudClient> m_client;
};

/// What the update needs from the platform; tests replace every part.
struct UpdatePlatform {
    /// The folder for the downloaded package.
    std::function<QString()> tempDir;
    /// Opens a local file with the system's default handler (the Windows installer);
    /// false when it could not.
    std::function<bool(const QString &path)> openFile;
    /// Opens an address in the external browser; false when it could not.
    std::function<bool(const QUrl &url)> openUrl;
    /// Ends the application (exit code 0).
    std::function<void()> exitApp;
    /// The wait between the installer's start and the end of the application.
    Sleeper *sleeper = &Sleeper::system();
    /// The back-end's base address for "Download in browser".
    QString backendBaseUrl;
    /// True when the system asks for a dark look; empty: the wall asks the system itself.
    std::function<bool()> prefersDarkLook;

    /// The running platform: the system's temporary folder; on Windows the shell opens
    /// the package, elsewhere opening an installer package is not available (false);
    /// the desktop's browser; QCoreApplication::exit(0); the build setting's back-end.
    static UpdatePlatform system();
};

class WindowsUpdateInstaller {
public:
    WindowsUpdateInstaller(std::shared_ptr<WindowsUpdateBackend> backend, UpdatePlatform platform);

    /// Downloads the package into the temporary folder (replacing an earlier file),
    /// verifies its SHA-256, then opens it. Completes when the installer was opened.
    /// Throws UpdateException: `download` (the file is deleted), `integrity` (the file
    /// is deleted), `launch` (the file stays). Other failures (the file unreadable while
    /// hashing, say) pass through unchanged.
    QCoro::Task<> install(WindowsRelease release, UpdateProgress progress, std::function<void()> onVerifying);

    /// The package's local path for a release.
    QString filePathFor(const WindowsRelease &release) const;

private:
    std::shared_ptr<WindowsUpdateBackend> m_backend;
    UpdatePlatform m_platform;
};

/// Deletes a file if it exists; a failure is logged as "Could not delete <path>: <error>".
void discardFile(const QString &path);

} // namespace ondrel
