#pragma once
// The Windows release document of the setup back-end and the small rules around it.
//
//   const std::optional<WindowsRelease> r = WindowsRelease::tryParse(response.json());
//   if (r && installedBuild < r->minSupportedBuild) ...   // the update wall
//   sha256Matches(filePath, r->sha256);                    // streamed, never loaded whole
//   shouldCheckForUpdates(QStringLiteral("57"));           // true; "0", "1", "" are dev builds
//
// Failures of an update run travel as UpdateException (download, integrity, launch).
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/json.h"

#include <QString>
#include <QUrl>
#include <exception>
#include <memory>
#include <optional>

class QCryptographicHash;
class QFile;

namespace ondrel {

/// The release channel; its name is the query value of the release request.
enum class UpdateChannel { stable };
QString updateChannelName(UpdateChannel channel);

/// Why an update run failed, in this order.
enum class UpdateFailure { download, integrity, launch };
QString updateFailureName(UpdateFailure failure);

/// The latest release of the Windows package as the back-end describes it.
struct WindowsRelease {
    QString msixVersion;          ///< shown to the user and used in the file name
    qint64 build = 0;             ///< build number of the latest release
    qint64 minSupportedBuild = 0; ///< installed builds below it must update
    qint64 size = 0;              ///< bytes; progress total when the download announces none
    QString sha256;               ///< 64 lower-case hex digits
    QString downloadPath;         ///< back-end path below "/api/v1/app/windows/download/"

    /// The release, or none unless every field is present with its type and rule
    /// ("build" as text or with a fraction, an upper-case digest, a path elsewhere: none).
    /// Never throws.
    static std::optional<WindowsRelease> tryParse(const Json &document);
    Json toJson() const;
    QString toString() const;
    bool operator==(const WindowsRelease &) const = default;
};

/// The prefix every release download path must have.
inline constexpr const char *kWindowsDownloadPrefix = "/api/v1/app/windows/download/";

/// A failed update run. `cause` is the caught failure of a download (absent otherwise).
class UpdateException : public Exception {
public:
    UpdateException(UpdateFailure failure, std::exception_ptr cause = nullptr);
    UpdateFailure failure() const { return m_failure; }
    const std::exception_ptr &cause() const { return m_cause; }
    /// The cause's English text; empty when there is none.
    QString causeText() const { return m_causeText; }
    /// "UpdateException(<failure name>: <cause>)", an absent cause written as null.
    QString toString() const { return message(); }

private:
    UpdateFailure m_failure;
    std::exception_ptr m_cause;
    QString m_causeText;
};

/// The English text of any caught failure, with the HTTP client's full description.
QString describeUpdateCause(const std::exception_ptr &cause);

/// True when the installed build number text is an integer above 1 (0 and 1 mark
/// development builds).
bool shouldCheckForUpdates(const QString &buildNumber);

/// The public address of the latest stable package: the setup back-end's base address
/// followed by "/api/v1/app/windows/download/stable/latest".
QUrl publicStableDownloadUri(const QString &backendBaseUrl);
/// The same with the back-end address of the build settings.
QUrl publicStableDownloadUri();

/// The SHA-256 of a file as lower-case hex, read in blocks. Throws IoException when the
/// file cannot be read.
QString sha256OfFile(const QString &path);
/// Hashes a file block by block; step() reads the next block and tells whether more
/// remain. Throws IoException when the file cannot be opened or read.
class Sha256FileStream {
public:
    explicit Sha256FileStream(const QString &path);
    bool step();
    /// Lower-case hex; valid once step() gave false.
    QString hex() const;

private:
    QString m_path;
    std::shared_ptr<QFile> m_file;
    std::shared_ptr<QCryptographicHash> m_hash;
};

/// True when the file's SHA-256 (lower-case hex) equals `expected` in lower case.
/// Throws IoException when the file cannot be read.
bool sha256Matches(const QString &path, const QString &expected);

/// The download progress as a fraction: the total is `announced` when above 0, else the
/// release's `size`; none when that total is not above 0. Clamped to 0..1.
std::optional<double> downloadFraction(qint64 received, qint64 announced, qint64 releaseSize);

/// The package's file name "ondrel_setup_app_<version>.msix". The version comes from the
/// back-end: every character outside letters, digits, '.', '-' and '_' (path separators
/// above all) becomes '_', so the file always stays in its folder.
QString installerFileName(const QString &msixVersion);

} // namespace ondrel
