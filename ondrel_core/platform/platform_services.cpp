/*
 * Hands out one process-wide services object: the replacement if one is set, otherwise the
 * platform's own, created on first need and then kept.
 */
#include "ondrel_core/platform/platform_services.h"

#include <QGuiApplication>

namespace ondrel {

namespace {
std::shared_ptr<PlatformServices> &replaced()
{
    static std::shared_ptr<PlatformServices> services;
    return services;
}
} // namespace

QString PackageInfo::toString() const
{
    QString text = version + QLatin1Char('#') + buildNumber;
    if (!installerStore.isEmpty())
        text += QStringLiteral(" (") + installerStore + QLatin1Char(')');
    return text;
}

PlatformServices &platformServices()
{
    if (replaced())
        return *replaced();
#ifdef Q_OS_WIN
    static const std::shared_ptr<PlatformServices> own = createWindowsPlatformServices();
#else
    static const std::shared_ptr<PlatformServices> own = createLinuxPlatformServices();
#endif
    return *own;
}

// This drops the previous replacement, which may destroy it, so a reference from
// platformServices() should not be kept across the call.
void setPlatformServices(std::shared_ptr<PlatformServices> services) { replaced() = std::move(services); }

} // namespace ondrel
