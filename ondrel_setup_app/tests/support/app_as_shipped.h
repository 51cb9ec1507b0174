#pragma once
// What the tests share that run the app as users start it, with its web view loaded as a
// module on first use, on an X server of their own (own_x_server.h): the program's main,
// and what such a test looks for in the window without linking the web engine.
//
//   int main(int argc, char *argv[])
//   {
//       return ondrel::testing::runAsShipped<TstMine>(argc, argv, {.windowManager = true});
//   }
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/tests/support/own_x_server.h"

#include <QApplication>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace ondrel::testing {

/// The shown web view in `root` other than those in `earlier` (looked for by its class
/// name: the test does not link the engine), or null.
inline QWidget *webViewIn(QWidget *root, const QList<QPointer<QWidget>> &earlier = {})
{
    if (!root)
        return nullptr;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->inherits("QWebEngineView") && w->isVisible() && !earlier.contains(w))
            return w;
    return nullptr;
}

/// The process id of the engine's process that draws `view`'s page (0 when it has none).
inline qint64 pageProcessOf(QWidget *view)
{
    qint64 pid = 0;
    for (QObject *o : view->findChildren<QObject *>())
        if (o->inherits("QWebEnginePage"))
            pid = std::max(pid, o->property("renderProcessPid").toLongLong());
    return pid;
}

/// Whether the process has the web engine's library mapped.
inline bool engineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

/// Starts the X server, then the application as the program does (after
/// prepareDeviceWebBeforeApplication), with the app's settings, logs and web storage in
/// folders of this run's own and its texts in English, and runs `Test`.
template <class Test>
int runAsShipped(int argc, char *argv[], OwnXServerOptions options)
{
    OwnXServer server;
    if (!server.start(options))
        return 1;
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("LANGUAGE", "en");
    qputenv("LANG", "en_US.UTF-8");
    prepareDeviceWebBeforeApplication();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace ondrel::testing
