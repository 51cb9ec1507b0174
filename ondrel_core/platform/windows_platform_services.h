#pragma once
// Windows: the package identity of an installed (MSIX) package, read through kernel32 at
// run time; an install without identity reports the version it was built with. The
// store's review prompt and the share sheet are WinRT services whose headers this build
// does not have: review reports "unavailable", and sharing shows the file selected in
// Explorer.
#include "ondrel_core/platform/platform_services.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace ondrel {

class WindowsPlatformServices : public PlatformServices {
public:
    /// `packageIdentity` answers the package identity, or nothing for an install without
    /// one (default: kernel32's GetCurrentPackageId); `startDetached` starts a program
    /// (default: QProcess::startDetached). Tests pass fakes.
    WindowsPlatformServices(std::function<std::optional<PackageInfo>()> packageIdentity = {},
                            std::function<bool(const QString &program, const QStringList &args)> startDetached = {});

    QString platformName() const override { return QStringLiteral("windows"); }
    PackageInfo packageInfo() const override;
    QString osVersion() const override;
    bool isStoreReviewAvailable() const override { return false; }
    void requestStoreReview() override;
    void shareFile(const QString &path, const QRect &anchor) override;
    void revealInFileManager(const QString &path) override;

    /// The identity of the running package from kernel32, or nothing (no identity, or not Windows).
    static std::optional<PackageInfo> currentPackageIdentity();

private:
    std::function<std::optional<PackageInfo>()> m_packageIdentity;
    std::function<bool(const QString &, const QStringList &)> m_startDetached;
};

} // namespace ondrel
