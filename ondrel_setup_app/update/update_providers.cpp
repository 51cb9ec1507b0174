/*
 * Builds the update services out of one another: the cloud client feeds the backend, and the
 * backend and the platform description together feed the installer. Dependencies are fetched with
 * ref.watch, so overriding one provider also changes what is built on it. The package information
 * stands apart and watches no other provider.
 */
#include "ondrel_setup_app/update/update_providers.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_settings.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"

namespace ondrel {

namespace {

// Catches PlatformUnavailable alone; another exception passes through the coroutine below to
// whoever awaits the future.
PackageInfo readPackageInfo()
{
    try {
        return platformServices().packageInfo();
    } catch (const PlatformUnavailable &e) {
        AppLogger::debug(QStringLiteral("Installed package information unavailable: %1").arg(e.message()));
        return PackageInfo{QString::fromUtf8(settings::appVersion), QStringLiteral("0"), QString()};
    }
}

} // namespace

const Provider<std::shared_ptr<WindowsUpdateBackend>> windowsUpdateBackendProvider{
    QStringLiteral("windowsUpdateBackendProvider"), Lifetime::KeepAlive, [](Ref &ref) {
        return std::shared_ptr<WindowsUpdateBackend>(
            std::make_shared<CloudWindowsUpdateBackend>(ref.watch(ondrelCloudClientProvider)));
    }};

const Provider<UpdatePlatform> updatePlatformProvider{QStringLiteral("updatePlatformProvider"), Lifetime::KeepAlive,
                                                      [](Ref &ref) {
                                                          // The sleeper is borrowed from the container's
                                                          // timers, so a copy of this value, such as the
                                                          // installer's, must not use it once the container is
                                                          // gone.
                                                          UpdatePlatform platform = UpdatePlatform::system();
                                                          // Ended with the app, as every wait.
                                                          platform.sleeper = &ref.container().timers().sleeper();
                                                          return platform;
                                                      }};

const Provider<std::shared_ptr<WindowsUpdateInstaller>> windowsUpdateInstallerProvider{
    QStringLiteral("windowsUpdateInstallerProvider"), Lifetime::KeepAlive, [](Ref &ref) {
        return std::make_shared<WindowsUpdateInstaller>(ref.watch(windowsUpdateBackendProvider),
                                                        ref.watch(updatePlatformProvider));
    }};

const FutureProvider<PackageInfo> installedPackageInfoProvider{
    QStringLiteral("installedPackageInfoProvider"), Lifetime::KeepAlive,
    [](Ref &) -> QCoro::Task<PackageInfo> { co_return readPackageInfo(); }};

} // namespace ondrel
