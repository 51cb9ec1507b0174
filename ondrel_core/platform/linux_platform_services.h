#pragma once
// Linux: a development build, no store and no share sheet. Sharing a file shows it in the
// file manager (the desktop's FileManager1 service selects it; otherwise its folder opens).
#include "ondrel_core/platform/platform_services.h"

#include <QUrl>
#include <functional>

namespace ondrel {

class LinuxPlatformServices : public PlatformServices {
public:
    /// `showItem` asks a file manager to select a file (default: the session bus's
    /// FileManager1 service; false when there is none); `openFolder` opens a folder
    /// (default: the desktop's opener). Tests pass recorders.
    LinuxPlatformServices(std::function<bool(const QUrl &file)> showItem = {},
                          std::function<bool(const QUrl &folder)> openFolder = {});

    QString platformName() const override { return QStringLiteral("linux"); }
    PackageInfo packageInfo() const override;
    QString osVersion() const override;
    bool isStoreReviewAvailable() const override { return false; }
    void requestStoreReview() override;
    void shareFile(const QString &path, const QRect &anchor) override;
    void revealInFileManager(const QString &path) override;

private:
    std::function<bool(const QUrl &)> m_showItem;
    std::function<bool(const QUrl &)> m_openFolder;
};

} // namespace ondrel
