#pragma once
// Paths of the files compiled into the application (see CMakeLists.txt in this folder).
// Link ondrel_assets to make them reachable.
#include <QString>

namespace ondrel::assets {

/// The vendor catalogue shipped with the application, in the catalogue's JSON form.
QString vendorConfigPath();

/// The resource path of any shipped file, e.g. assetPath(u"logo/x.png") -> ":/assets/logo/x.png".
QString assetPath(QStringView relativePath);

} // namespace ondrel::assets
