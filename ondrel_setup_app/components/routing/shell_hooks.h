#pragma once
// What the navigation frame opens outside itself. Each hook has a working default and
// is replaced by the feature that owns it (or by tests).
//
//   ShellHooks::instance().openFeedback = [](QWidget *ctx) { showFeedbackDialog(ctx); };
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace ondrel {

struct InstalledPackageInfo {
    QString version;
    QString buildNumber;
};

struct ShellHooks {
    /// Opens an address in the external browser (default: the desktop's opener).
    std::function<void(const QUrl &)> openExternal;
    /// Opens an address in an in-application browser view (default: external browser).
    std::function<void(const QUrl &, QWidget *context)> openInApp;
    /// The side menu's feedback entry (default: logs that no dialog is registered).
    std::function<void(QWidget *context)> openFeedback;
    /// The installed version and build number, asked once per process.
    std::function<InstalledPackageInfo()> packageInfo;

    static ShellHooks &instance();
};

/// The installed package information, read once through the hook and then shared.
const InstalledPackageInfo &installedPackageInfo();

} // namespace ondrel
