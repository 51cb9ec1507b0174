/*
 * Maps asset paths to Qt resource paths and loads them as pixmaps sized for the screen.
 */
#include "ondrel_setup_app/resources/pictures.h"

namespace ondrel {

QString assetResourcePath(const QString &assetPath)
{
    return assetPath.startsWith(QLatin1String(":/")) ? assetPath : QStringLiteral(":/") + assetPath;
}

QPixmap assetPixmap(const QString &assetPath, int height, qreal dpr)
{
    QPixmap pm(assetResourcePath(assetPath));
    if (pm.isNull())
        return pm;
    // Height 40 at ratio 1.5 gives 60 pixels, shown as 40.
    QPixmap scaled = pm.scaledToHeight(qMax(1, qRound(height * dpr)), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    return scaled;
}

} // namespace ondrel
