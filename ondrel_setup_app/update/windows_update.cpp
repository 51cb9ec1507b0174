/*
 * Carries an update from the release request to the opened package. The backend turns HTTP
 * failures and unusable answers to the release request into an empty result, and downloads the
 * package through the same client. The installer then follows a fixed order: remove the old file,
 * download, hash, open; the digest check must stay between download and opening. What depends on
 * the system reaches the installer as callables, which may be replaced or, for the folder and the
 * opener, left empty.
 */
#include "ondrel_setup_app/update/windows_update.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_settings.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ondrel {

namespace {

const QString kLatestPath = QStringLiteral("/api/v1/app/windows/latest");

QString skipReason(const HttpException &e)
{
    // A failure that carries a status, 503 for instance, is logged as "503"; without one the type
    // name has to do.
    if (const std::optional<int> status = e.status())
        return QString::number(*status);
    return e.typeName();
}

std::optional<WindowsRelease> releaseFrom(const HttpResponse &response)
{
    if (!response.isJson()) {
        AppLogger::warn(QStringLiteral("Windows update check: unusable answer, ignoring"));
        return std::nullopt;
    }
    std::optional<WindowsRelease> release = WindowsRelease::tryParse(response.json());
    if (!release)
        AppLogger::warn(QStringLiteral("Windows update check: unusable answer, ignoring"));
    return release;
}

HttpProgress byteProgress(UpdateProgress progress, qint64 releaseSize)
{
    // Calling an empty std::function throws, so a missing callback gives an empty HttpProgress and
    // not a lambda around it.
    if (!progress)
        return {};
    return [progress = std::move(progress), releaseSize](qint64 received, qint64 total) {
        if (const std::optional<double> f = downloadFraction(received, total, releaseSize))
            progress(*f);
    };
}

bool openWithSystem(const QString &path)
{
#ifdef Q_OS_WIN
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#else
    // The false makes install() end with UpdateFailure::launch.
    AppLogger::info(QStringLiteral("Opening installer packages is not available on this platform (%1)").arg(path));
    return false;
#endif
}

/// sha256Matches without blocking the window: one block per event-loop turn.
QCoro::Task<bool> digestMatches(QString path, QString expected)
{
    // Path and digest are taken by value, so they live in the coroutine frame and outlast the
    // waits below.
    Sha256FileStream stream(path);
    bool more = stream.step();
    while (more) {
        // A zero wait goes back to the event loop, which can then handle painting and input. A
        // file of 1 MiB is hashed in four blocks with three such waits between them.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        more = stream.step();
    }
    co_return stream.hex() == expected.toLower();
}

} // namespace

CloudWindowsUpdateBackend::CloudWindowsUpdateBackend(std::shared_ptr<OndrelCloudClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<std::optional<WindowsRelease>> CloudWindowsUpdateBackend::fetchLatest(UpdateChannel channel)
{
    const HttpParams query{{QStringLiteral("channel"), updateChannelName(channel)}};
    std::optional<HttpResponse> response;
    std::optional<QString> skipped;
    // Afterwards either `response` or `skipped` holds a value, which is what permits dereferencing
    // `response` at the end.
    try {
        response = co_await m_client->authedGet(kLatestPath, std::nullopt, query);
    } catch (const HttpException &e) {
        skipped = skipReason(e);
    }
    if (skipped) {
        AppLogger::info(QStringLiteral("Windows update check skipped: %1").arg(*skipped));
        co_return std::nullopt;
    }
    co_return releaseFrom(*response);
}

QCoro::Task<> CloudWindowsUpdateBackend::download(WindowsRelease release, QString filePath, UpdateProgress progress)
{
    co_await m_client->authedDownload(release.downloadPath, filePath, byteProgress(std::move(progress), release.size));
}

UpdatePlatform UpdatePlatform::system()
{
    // The sleeper keeps its member default and prefersDarkLook stays empty; updatePlatformProvider
    // puts the container's sleeper in afterwards.
    UpdatePlatform p;
    p.tempDir = [] { return QDir::tempPath(); };
    p.openFile = openWithSystem;
    p.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // exit() only tells the event loop to stop and then returns, so code after the call still
    // runs.
    p.exitApp = [] { QCoreApplication::exit(0); };
    p.backendBaseUrl = QString::fromUtf8(settings::backendUrl);
    return p;
}

void discardFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return;
    // A failed removal is not thrown, so that install() can still raise its own UpdateException.
    if (!file.remove())
        AppLogger::warn(QStringLiteral("Could not delete %1: %2").arg(path, file.errorString()));
}

WindowsUpdateInstaller::WindowsUpdateInstaller(std::shared_ptr<WindowsUpdateBackend> backend, UpdatePlatform platform)
    : m_backend(std::move(backend)), m_platform(std::move(platform))
{
}

QString WindowsUpdateInstaller::filePathFor(const WindowsRelease &release) const
{
    // The folder is asked for at each call, so two calls agree on the path only while tempDir
    // gives the same answer.
    const QString dir = m_platform.tempDir ? m_platform.tempDir() : QDir::tempPath();
    return QDir::toNativeSeparators(QDir(dir).filePath(installerFileName(release.msixVersion)));
}

QCoro::Task<> WindowsUpdateInstaller::install(WindowsRelease release, UpdateProgress progress,
                                              std::function<void()> onVerifying)
{
    const QString file = filePathFor(release);
    // Clears a package left by an earlier run under the same name before the new download begins.
    discardFile(file);
    std::exception_ptr downloadFailure;
    try {
        co_await m_backend->download(release, file, std::move(progress));
    } catch (const std::exception &) {
        // Only stored here; the cleanup and the throw follow outside the handler, with the
        // original failure kept as the cause.
        downloadFailure = std::current_exception();
    }
    if (downloadFailure) {
        discardFile(file);
        throw UpdateException(UpdateFailure::download, downloadFailure);
    }
    if (onVerifying)
        onVerifying();
    // An IoException from hashing is not caught, so in that case the file is not deleted.
    const bool intact = co_await digestMatches(file, release.sha256);
    if (!intact) {
        discardFile(file);
        throw UpdateException(UpdateFailure::integrity);
    }
    // Only the package whose digest matched the release document is ever opened.
    const bool opened = m_platform.openFile && m_platform.openFile(file);
    // An empty openFile counts as a failed opening.
    if (!opened)
        throw UpdateException(UpdateFailure::launch);
    // Neither exitApp nor the sleeper is used in this method; pausing and ending the application
    // are left to the caller.
    AppLogger::info(QStringLiteral("Opened installer for %1").arg(release.msixVersion));
}

} // namespace ondrel
