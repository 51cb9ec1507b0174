/*
 * Builds the package description from the application's version, or the settings constant when
 * that is empty, and leaves the installer store empty.
 */
#include "ondrel_core/platform/build_package_info.h"

#include "ondrel_settings.h"

#include <QCoreApplication>

#ifndef ONDREL_BUILD_NUMBER
#define ONDREL_BUILD_NUMBER "1"
#endif

namespace ondrel {

PackageInfo builtPackageInfo()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QString::fromLatin1(settings::appVersion);
    return PackageInfo{version, QStringLiteral(ONDREL_BUILD_NUMBER), QString()};
}

} // namespace ondrel
