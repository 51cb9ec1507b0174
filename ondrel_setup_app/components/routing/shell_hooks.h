#pragma once
// What the navigation frame and its pages open outside themselves. The router carries
// one set for the whole run (Router(hooks), router.hooks()); each hook has a working
// default and the app's composition wires the features that own them, once.
//
//   ShellHooks hooks = ShellHooks::defaults();
//   hooks.openFeedback = [&container](QWidget *ctx) { showFeedbackDialog(ctx, container); };
//   Router router(hooks);
//   router.hooks().openExternal(url);
//   hooks.openInApp(hooks.websiteAddress("/de/info/downloads"), title, router);
#include "ondrel_core/platform/platform_services.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ondrel {

class Router;

struct ShellHooks {
    /// Opens an address in the external browser (default: the desktop's opener).
    std::function<void(const QUrl &)> openExternal;
    /// The maker's website (default: the build setting). The side menu's and the home
    /// page's links to it start here, and its in-application view stays on its host.
    QUrl websiteUrl;
    /// Opens an address of the maker's website in an in-application view: a page named
    /// `title` pushed on `router` (default: the desktop's opener, like openExternal).
    std::function<void(const QUrl &, const QString &title, Router &router)> openInApp;
    /// The side menu's and the home page's feedback entry (default: logs that no dialog
    /// is available).
    std::function<void(QWidget *context)> openFeedback;
    /// The feedback prompt check of the home page, after its first frame and after the
    /// device search page closes (default: nothing).
    std::function<QCoro::Task<>(QWidget *page)> maybeShowFeedbackPrompt;
    /// The installed version and build number (default: the application's version,
    /// build "1"); asked once, see installedPackageInfo().
    std::function<PackageInfo()> packageInfo;

    static ShellHooks defaults();

    /// The page `path` of the maker's website.
    QUrl websiteAddress(const QString &path) const;

    /// The installed package, asked through packageInfo at the first call and then kept
    /// (shared by every copy of these hooks). A failing hook gives empty fields.
    const PackageInfo &installedPackageInfo() const;

private:
    std::shared_ptr<std::optional<PackageInfo>> m_packageInfo = std::make_shared<std::optional<PackageInfo>>();
};

} // namespace ondrel
