/*
 * Implements the platform services with D-Bus and Qt's desktop calls. Sharing a file is passed on
 * to revealInFileManager, which first asks for the file to be selected and, if that request cannot
 * be made, opens its folder. Both steps go through functions fixed at construction.
 */
#include "ondrel_core/platform/linux_platform_services.h"

#include "ondrel_core/platform/build_package_info.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSysInfo>

namespace ondrel {

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool showItemOverSessionBus(const QUrl &file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    // A file manager that is not running still counts if the bus can start it on demand, hence the
    // two checks.
    if (!bus.interface()->isServiceRegistered(kFileManagerService).value() &&
        !activatable.contains(kFileManagerService))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kFileManagerService, QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, left empty here. A true result means only
    // that the message was queued, so a later failure in the file manager does not lead to the
    // folder being opened.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Sent without waiting: a file manager that starts slowly must not hold up the window.
    return bus.send(call);
}

} // namespace

// An empty function selects the default, so both members can be called without a check.
LinuxPlatformServices::LinuxPlatformServices(std::function<bool(const QUrl &)> showItem,
                                             std::function<bool(const QUrl &)> openFolder)
    : m_showItem(showItem ? std::move(showItem) : showItemOverSessionBus),
      m_openFolder(openFolder ? std::move(openFolder) : [](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
}

PackageInfo LinuxPlatformServices::packageInfo() const { return builtPackageInfo(); }

QString LinuxPlatformServices::osVersion() const
{
    const QString name = QSysInfo::prettyProductName();
    const QString kernel = QSysInfo::kernelVersion();
    // Either part alone is enough; only when both are empty is the version unknown. With both, the
    // text has the form "Name (linux 6.8.0)".
    if (name.isEmpty() && kernel.isEmpty())
        throw PlatformUnavailable(QStringLiteral("The operating system does not report its version"));
    if (kernel.isEmpty())
        return name;
    return name + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ') + kernel + QLatin1Char(')');
}

void LinuxPlatformServices::requestStoreReview()
{
    throw PlatformUnavailable(QStringLiteral("No app store review on this platform"));
}

void LinuxPlatformServices::shareFile(const QString &path, const QRect &anchor)
{
    (void)anchor; // no share sheet: the file manager shows the file instead
    revealInFileManager(path);
}

void LinuxPlatformServices::revealInFileManager(const QString &path)
{
    const QFileInfo info(path);
    // Tested up front, since the request to the file manager brings back no answer about a missing
    // file.
    if (!info.exists())
        throw IoException(QStringLiteral("File not found: %1").arg(path));
    if (m_showItem(QUrl::fromLocalFile(info.absoluteFilePath())))
        return;
    // The containing folder: "/tmp/a.zip" gives "/tmp". An exception follows only if this second
    // attempt fails too.
    const QString folder = info.absolutePath();
    if (!m_openFolder(QUrl::fromLocalFile(folder)))
        throw IoException(QStringLiteral("No file manager could be opened for %1").arg(folder));
}

std::shared_ptr<PlatformServices> createLinuxPlatformServices() { return std::make_shared<LinuxPlatformServices>(); }

} // namespace ondrel
