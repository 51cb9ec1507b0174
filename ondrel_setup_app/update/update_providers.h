#pragma once
// The self-update's services in the application-wide state container.
//
//   auto backend = container.read(windowsUpdateBackendProvider);
//   auto installer = container.read(windowsUpdateInstallerProvider);
//   PackageInfo info = co_await container.future(installedPackageInfoProvider);
//
// Tests inject a Windows-like package and a platform whose opener, browser, exit and
// sleeper are fakes:
//   ProviderContainer c({installedPackageInfoProvider.overrideWithBuild(
//                            [](Ref &) -> QCoro::Task<PackageInfo> { co_return PackageInfo{...}; }),
//                        updatePlatformProvider.overrideWithValue(platform),
//                        ondrelCloudClientProvider.overrideWithValue(client)});
#include "ondrel_core/platform/platform_services.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/update/windows_update.h"

#include <memory>

namespace ondrel {

/// Keep-alive: the release request and download over ondrelCloudClientProvider.
extern const Provider<std::shared_ptr<WindowsUpdateBackend>> windowsUpdateBackendProvider;

/// Keep-alive: the platform parts of the update (temporary folder, file opener, browser,
/// exit, sleeper); UpdatePlatform::system() unless overridden.
extern const Provider<UpdatePlatform> updatePlatformProvider;

/// Keep-alive: the installer over windowsUpdateBackendProvider and updatePlatformProvider.
extern const Provider<std::shared_ptr<WindowsUpdateInstaller>> windowsUpdateInstallerProvider;

/// Keep-alive: the installed package (version, build number, installer store) from the
/// platform services. A platform that cannot tell (Linux, a development build) gives the
/// application's version with build number "0", so the update check stays off.
extern const FutureProvider<PackageInfo> installedPackageInfoProvider;

} // namespace ondrel
