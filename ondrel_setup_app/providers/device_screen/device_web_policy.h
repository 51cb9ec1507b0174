#pragma once
// The rules of the embedded device web view: the page scripts, which navigations stay
// in the view, and which certificate problems may be overridden.
//
//   QString js = deviceKeyScript(device);            // empty: nothing to inject
//   switch (decideNavigation(url, device.ipAddress(), initialUrl)) { ... }
//   bool ok = deviceCertificateAccepted(url, device, presentedSha256, pinnedSha256);
#include "ondrel_core/models/device/dev_device.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace ondrel {

/// The per-tab storage key under which the device's pages find the device key.
inline const QString kDeviceKeyStorageKey = QStringLiteral("ondrel_go_pw");

/// The first address of the view: the legacy address with the legacy flag, else the
/// device's root page over https or http as the device is reached.
QUrl deviceWebInitialUrl(const DevDevice &device, bool legacy, const std::optional<QUrl> &legacyUrl);

/// The device's own https origin ("https://<address>").
QString deviceHttpsOrigin(const DevDevice &device);

/// Document-start script that stores the device key (a JSON string literal) in the
/// per-tab storage, only in the top frame and only while the page's origin is the
/// device's own https origin. Empty for a device without a key or one reached over
/// plain HTTP: then nothing is injected.
QString deviceKeyScript(const DevDevice &device);

/// Document-start script of the legacy page: shows its advanced settings once by
/// default ("appSettingsIsShowSettingsAdvanced" = "1" unless the marker
/// "ondrelAppAdvancedDefaultApplied" is set); storage failures are ignored.
QString legacyAdvancedDefaultScript();

/// Document-end script of the legacy page: every 500 ms, at most 60 times, opens the
/// set-up section by clicking "#mm_setup" once the page has read the device's set-up;
/// stops at once when the page is already there.
QString legacyOpenSetupScript();

enum class NavigationDecision { allow, openExternally, refuse };

/// Requests without an address (or about:blank) stay; http and https requests to the
/// device's address or to the initial address's host stay; http and https requests to
/// any other host open in the external browser; anything else is refused.
NavigationDecision decideNavigation(const QUrl &request, const QString &deviceIp, const QUrl &initialUrl);

/// The in-application view of the maker's website: requests without an address (or
/// about:blank) stay; a top-level http or https request stays on the site's host and
/// opens in the external browser for any other host; an e-mail address or a telephone
/// number (mailto:, tel:) in the top frame goes to the system's handler; a
/// frame inside a page may show any http or https address (the site embeds videos and
/// maps); anything else is refused.
NavigationDecision decideSiteNavigation(const QUrl &request, const QString &siteHost, bool isMainFrame);

/// A certificate problem in the view may be overridden only for an https address on the
/// device's own address whose presented certificate is the one pinned for its serial
/// number. `presentedSha256` and `pinnedSha256` are hex SHA-256 digests of the leaf.
bool deviceCertificateAccepted(const QUrl &url, const DevDevice &device, const QString &presentedSha256,
                               const std::optional<QString> &pinnedSha256);

} // namespace ondrel
