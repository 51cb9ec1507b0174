#pragma once
// The version and build number this program was built with (a development build unless
// the build passes ONDREL_BUILD_NUMBER).
#include "ondrel_core/platform/platform_services.h"

namespace ondrel {

PackageInfo builtPackageInfo();

} // namespace ondrel
