#pragma once
// Pictures compiled into the app under their asset paths.
//
//   QPixmap logo = assetPixmap(QStringLiteral("assets/logo/Ondrel_mit Claim.png"), 40, dpr);
#include <QPixmap>
#include <QString>

namespace ondrel {

/// ":/" + assetPath, e.g. ":/assets/products/brenvo.png".
QString assetResourcePath(const QString &assetPath);
/// The asset scaled to `height` logical pixels (null when there is no such asset).
QPixmap assetPixmap(const QString &assetPath, int height, qreal devicePixelRatio = 1.0);

} // namespace ondrel
