/*
 * Builds Qt resource paths under one fixed prefix, without checking that the file exists.
 */
#include "ondrel_setup_app/assets/assets.h"

namespace ondrel::assets {

QString vendorConfigPath()
{
    return QStringLiteral(":/assets/vendor_config.json");
}

QString assetPath(QStringView relativePath)
{
    return QStringLiteral(":/assets/") + relativePath.toString();
}

} // namespace ondrel::assets
