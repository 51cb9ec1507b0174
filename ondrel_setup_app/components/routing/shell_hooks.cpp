/*
 * Builds the default set of hooks and answers two questions about a set: the address of a page on
 * the website, and the installed package, which is asked for once and then shared between copies.
 */
#include "ondrel_setup_app/components/routing/shell_hooks.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_settings.h"

#include <QCoreApplication>
#include <QDesktopServices>

#ifndef ONDREL_BUILD_NUMBER
#define ONDREL_BUILD_NUMBER "1"
#endif

namespace ondrel {

// maybeShowFeedbackPrompt stays empty here, so a caller has to test it before calling it.
ShellHooks ShellHooks::defaults()
{
    ShellHooks h;
    h.openExternal = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    h.websiteUrl = QUrl(QString::fromLatin1(settings::websiteUrl));
    h.openInApp = [](const QUrl &url, const QString &, Router &) { QDesktopServices::openUrl(url); };
    h.openFeedback = [](QWidget *) { AppLogger::warn(QStringLiteral("Feedback dialog is not available")); };
    h.packageInfo = [] {
        QString version = QCoreApplication::applicationVersion();
        if (version.isEmpty())
            version = QString::fromLatin1(settings::appVersion);
        return PackageInfo{version, QStringLiteral(ONDREL_BUILD_NUMBER), {}};
    };
    return h;
}

QUrl ShellHooks::websiteAddress(const QString &path) const
{
    QUrl url = websiteUrl;
    url.setPath(path);
    return url;
}

const PackageInfo &ShellHooks::installedPackageInfo() const
{
    // The result is stored after the catch, so a hook that threw a std::exception is not asked
    // again and its empty fields stay.
    if (!*m_packageInfo) {
        PackageInfo info;
        try {
            if (packageInfo)
                info = packageInfo();
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Package information unavailable: %1").arg(QString::fromUtf8(e.what())));
        }
        *m_packageInfo = info;
    }
    return **m_packageInfo;
}

} // namespace ondrel
