#pragma once
// Services that only the operating system can give: the installed package, the OS
// version, the store's in-app review, and handing a file to the user (share sheet, or
// the file manager with the file selected).
//
//   PlatformServices &p = platformServices();
//   const PackageInfo info = p.packageInfo();        // throws PlatformUnavailable
//   if (p.isStoreReviewAvailable()) p.requestStoreReview();
//   p.shareFile(zipPath, buttonRectOnScreen);        // Linux: shows it in the file manager
//
// Tests replace the process-wide services with a fake:
//   setPlatformServices(std::make_shared<MyFake>());  ...  setPlatformServices(nullptr);
//
// Every service that the platform does not offer reports so honestly: isStoreReviewAvailable()
// is false and the others throw PlatformUnavailable with an English message.
#include "ondrel_core/utils/errors.h"

#include <QRect>
#include <QString>
#include <memory>

namespace ondrel {

/// A service that this platform, or this installation, does not offer.
class PlatformUnavailable : public Exception {
public:
    using Exception::Exception;
};

/// The installed application package.
struct PackageInfo {
    QString version;        ///< e.g. "1.4.2"
    QString buildNumber;    ///< e.g. "57"; development builds give "0" or "1"
    QString installerStore; ///< the store that installed the package; empty when unknown

    bool operator==(const PackageInfo &) const = default;
    QString toString() const;
};

class PlatformServices {
public:
    virtual ~PlatformServices() = default;

    /// "windows", "linux", ... (lower case).
    virtual QString platformName() const = 0;
    /// The installed package; throws PlatformUnavailable when it cannot be read.
    virtual PackageInfo packageInfo() const = 0;
    /// The operating system's version text; throws PlatformUnavailable when unknown.
    virtual QString osVersion() const = 0;

    /// Whether the store's in-app review prompt can be requested on this install.
    virtual bool isStoreReviewAvailable() const = 0;
    /// Asks the store for its review prompt; throws PlatformUnavailable where there is none.
    virtual void requestStoreReview() = 0;

    /// Hands one file to the platform's share facility, anchored at `anchor` (screen
    /// coordinates). Where there is no share sheet the file is shown in the file manager.
    /// Throws an ondrel::Exception when the file is missing or nothing could be opened.
    virtual void shareFile(const QString &path, const QRect &anchor) = 0;
    /// Opens the file manager at the file's folder with the file selected where the file
    /// manager can select; throws IoException when the file is missing or nothing opened.
    virtual void revealInFileManager(const QString &path) = 0;
};

/// The process-wide services: the ones given to setPlatformServices, else the running
/// platform's own (built on first use).
PlatformServices &platformServices();
/// Replaces the process-wide services; nullptr brings back the platform's own.
void setPlatformServices(std::shared_ptr<PlatformServices> services);

/// The platform's own implementations (both build on every system; the Windows one only
/// uses what Qt and the system's DLLs give at run time).
std::shared_ptr<PlatformServices> createLinuxPlatformServices();
std::shared_ptr<PlatformServices> createWindowsPlatformServices();

} // namespace ondrel
