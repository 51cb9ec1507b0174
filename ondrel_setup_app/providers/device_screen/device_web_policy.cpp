/*
 * Builds the scripts injected into the embedded web view and decides which addresses and
 * certificates that view accepts. The functions hold no state: each answer follows from the
 * device, the address and the digests passed in. Text that varies by device enters a script only
 * as an escaped literal, and the key script checks its origin again at run time in the page. The
 * two navigation functions share the scheme test but differ in which hosts and frames they keep
 * inside the view.
 */
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"

#include "ondrel_core/utils/json.h"

namespace ondrel {

namespace {

QString jsString(const QString &text)
{
    // A JSON string literal is a valid JavaScript string literal; the slash is escaped
    // too, so "</script>" cannot end an inline script.
    QString literal = QString::fromUtf8(dumpJson(Json(toStd(text))));
    literal.replace(QLatin1String("/"), QLatin1String("\\/"));
    // JSON allows these two separators unescaped inside a string, while JavaScript before ES2019
    // treats them as line ends, which would break the literal.
    literal.replace(QChar(0x2028), QLatin1String("\\u2028"));
    literal.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return literal;
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

QUrl deviceWebInitialUrl(const DevDevice &device, bool legacy, const std::optional<QUrl> &legacyUrl)
{
    // The flag without an address falls through to the device's root page.
    if (legacy && legacyUrl)
        return *legacyUrl;
    QUrl url;
    url.setScheme(device.isHttps() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(device.ipAddress());
    return url;
}

// Has neither port nor trailing slash, the form location.origin takes for the default port; a page
// on another port fails the comparison in the key script and stores nothing.
QString deviceHttpsOrigin(const DevDevice &device) { return QStringLiteral("https://") + device.ipAddress(); }

QString deviceKeyScript(const DevDevice &device)
{
    if (!device.isHttps() || !device.password() || device.password()->isEmpty())
        return {};
    // All three values go in through a single arg call, so a key that contains "%1" stays as it
    // is; chained calls would substitute inside values already inserted.
    return QStringLiteral("(function () {\n"
                          "  try {\n"
                          "    if (window.top !== window || window.location.origin !== %1) return;\n"
                          "    window.sessionStorage.setItem(%2, %3);\n"
                          "  } catch (e) {}\n"
                          "})();\n")
        .arg(jsString(deviceHttpsOrigin(device)), jsString(kDeviceKeyStorageKey), jsString(*device.password()));
}

QString legacyAdvancedDefaultScript()
{
    // The marker is written last: if storing the setting throws, the next load tries again. Once
    // the marker is there, a user who turns the advanced view off keeps that choice.
    return QStringLiteral("(function () {\n"
                          "  try {\n"
                          "    var s = window.localStorage;\n"
                          "    if (!s || s.getItem('ondrelAppAdvancedDefaultApplied')) return;\n"
                          "    s.setItem('appSettingsIsShowSettingsAdvanced', '1');\n"
                          "    s.setItem('ondrelAppAdvancedDefaultApplied', '1');\n"
                          "  } catch (e) {}\n"
                          "})();\n");
}

QString legacyOpenSetupScript()
{
    // The counter rises before the try block and is tested after it, so a page that throws on
    // every pass still ends the timer after 60 runs, about 30 seconds. A missing menu entry only
    // means waiting for the next pass.
    return QStringLiteral("(function () {\n"
                          "  var runs = 0;\n"
                          "  var timer = setInterval(function () {\n"
                          "    runs += 1;\n"
                          "    try {\n"
                          "      if (window.activePage === 'setup') { clearInterval(timer); return; }\n"
                          "      var app = window.app;\n"
                          "      var setup = app && app.setupgot && app.setupgot.value;\n"
                          "      if (setup && setup.serialno) {\n"
                          "        var entry = document.querySelector('#mm_setup');\n"
                          "        if (entry) { clearInterval(timer); entry.click(); return; }\n"
                          "      }\n"
                          "    } catch (e) {}\n"
                          "    if (runs >= 60) clearInterval(timer);\n"
                          "  }, 500);\n"
                          "})();\n");
}

NavigationDecision decideNavigation(const QUrl &request, const QString &deviceIp, const QUrl &initialUrl)
{
    // Must precede the scheme test, which would refuse both an empty address and about:blank.
    if (request.isEmpty() || request.toString() == QLatin1String("about:blank"))
        return NavigationDecision::allow;
    if (!isWebScheme(request))
        return NavigationDecision::refuse;
    const QString host = request.host();
    if (host.compare(deviceIp, Qt::CaseInsensitive) == 0 ||
        (!initialUrl.host().isEmpty() && host.compare(initialUrl.host(), Qt::CaseInsensitive) == 0))
        return NavigationDecision::allow;
    return NavigationDecision::openExternally;
}

NavigationDecision decideSiteNavigation(const QUrl &request, const QString &siteHost, bool isMainFrame)
{
    if (request.isEmpty() || request.toString() == QLatin1String("about:blank"))
        return NavigationDecision::allow;
    // An e-mail address or a telephone number goes to the system's handler.
    const QString scheme = request.scheme().toLower();
    // Stands before the web scheme test, which would refuse these schemes. Inside a frame they are
    // refused, so embedded content cannot start a mail or telephone program.
    if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel"))
        return isMainFrame ? NavigationDecision::openExternally : NavigationDecision::refuse;
    if (!isWebScheme(request) || request.host().isEmpty())
        return NavigationDecision::refuse;
    // With an empty site host no top-level address matches, and each http or https one goes to the
    // external browser.
    if (!isMainFrame || (!siteHost.isEmpty() && request.host().compare(siteHost, Qt::CaseInsensitive) == 0))
        return NavigationDecision::allow;
    return NavigationDecision::openExternally;
}

bool deviceCertificateAccepted(const QUrl &url, const DevDevice &device, const QString &presentedSha256,
                               const std::optional<QString> &pinnedSha256)
{
    // Ties the pinned certificate to this device's address, so the same certificate presented by
    // another host is not accepted.
    if (url.scheme().toLower() != QLatin1String("https") || device.ipAddress().isEmpty() ||
        url.host().compare(device.ipAddress(), Qt::CaseInsensitive) != 0)
        return false;
    // Two empty digests would compare as equal below, so a missing digest on either side has to be
    // rejected first.
    if (!pinnedSha256 || pinnedSha256->isEmpty() || presentedSha256.isEmpty())
        return false;
    // Hex digits may come in either case: "AB12" matches "ab12".
    return pinnedSha256->compare(presentedSha256, Qt::CaseInsensitive) == 0;
}

} // namespace ondrel
