#include "ondrel_setup_app/screens/device_web/device_web_screen.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_auth/device_access_watch.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"
#include "ondrel_setup_app/screens/device_web/web_view_parts.h"

#include <QFrame>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QToolButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace ondrel {

namespace {

/// The profile's filter: a request over the network reaches only a host that an open
/// device page may talk to (the device, and the host of the page's first address);
/// every other one is refused before it is sent. Pages register their hosts while
/// they live.
class DeviceHostFilter : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void addHosts(const QStringList &hosts)
    {
        for (const QString &host : hosts)
            if (!host.isEmpty())
                m_hosts.append(host.toLower());
    }
    void removeHosts(const QStringList &hosts)
    {
        for (const QString &host : hosts)
            if (!host.isEmpty())
                m_hosts.removeOne(host.toLower());
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString host = url.host().toLower();
        switch (info.resourceType()) {
        case QWebEngineUrlRequestInfo::ResourceTypeWorker:
        case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
        case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
            // A device page runs no worker: not every connection of a worker passes
            // here (those of a shared or service worker belong to no page).
            info.block(true);
            logOnce(m_loggedWorkers, host, QStringLiteral("Web view refused a worker of %1 (a device page runs none)"));
            return;
        default:
            break;
        }
        static const QStringList network{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ws"),
                                         QStringLiteral("wss"), QStringLiteral("ftp")};
        if (!network.contains(url.scheme().toLower()) || m_hosts.contains(host))
            return;
        info.block(true);
        logOnce(m_logged, host, QStringLiteral("Web view refused a request to %1 (not the device)"));
    }

private:
    /// A page may ask for many; each host is logged once (and only so many hosts).
    static void logOnce(QSet<QString> &logged, const QString &host, const QString &message)
    {
        if (logged.size() >= kLoggedHostsMax || logged.contains(host))
            return;
        logged.insert(host);
        AppLogger::warn(message.arg(host.left(255)));
    }

    static constexpr qsizetype kLoggedHostsMax = 32;
    QStringList m_hosts;
    QSet<QString> m_logged;
    QSet<QString> m_loggedWorkers;
};

DeviceHostFilter *hostFilter(QWebEngineProfile *profile)
{
    return profile ? profile->findChild<DeviceHostFilter *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

/// Document-creation script of every page and frame of the profile: a device page needs
/// no WebRTC, so its interfaces are gone before the page's own scripts run (no ICE,
/// STUN or TURN traffic can be started). A frame or window that loads no document of its
/// own (an empty frame, a new window) gets no script of the profile: its opener's script
/// takes the interfaces out of it as soon as it is put in the document, reached through
/// its element, or opened. The engine runs the script a moment after a document is
/// committed, and a frame sent back to an empty document (about:blank) fires its load
/// event in its parent before that: the parent's script takes the interfaces out of
/// every frame's window first thing on each load event in its document (the page's own
/// listeners come after it, its capture listeners included).
QString noWebRtcScript()
{
    return QStringLiteral(
        "(function () {\n"
        "  var names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCIceTransport',\n"
        "               'RTCSessionDescription', 'RTCIceCandidate'];\n"
        "  var mark = Symbol('guarded');\n"
        "  var frameNames = /^(IFRAME|FRAME|OBJECT)$/;\n"
        "  function strip(w) {\n"
        "    try {\n"
        "      if (!w || w[mark]) return;\n"
        "      Object.defineProperty(w, mark, {value: true});\n"
        "    } catch (e) { return; }\n"
        "    for (var i = 0; i < names.length; ++i) {\n"
        "      try { delete w[names[i]]; } catch (e) {}\n"
        "      try { if (w[names[i]]) w[names[i]] = undefined; } catch (e) {}\n"
        "    }\n"
        "    try { guard(w); } catch (e) {}\n"
        "  }\n"
        "  function getter(o, name) {\n"
        "    for (; o; o = Object.getPrototypeOf(o)) {\n"
        "      var d = Object.getOwnPropertyDescriptor(o, name);\n"
        "      if (d) return d.get;\n"
        "    }\n"
        "  }\n"
        "  function stripFrame(node) {\n"
        "    if (node && frameNames.test(node.nodeName || '')) {\n"
        "      try { strip(node.contentWindow); } catch (e) {}\n"
        "    }\n"
        "  }\n"
        "  function guard(w) {\n"
        "    var frameCount = getter(w, 'length');\n"
        "    w.document.addEventListener('load', function () {\n"
        "      for (var i = 0, n = frameCount.call(w); i < n; ++i) strip(w[i]);\n"
        "    }, true);\n"
        "    ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement'].forEach(function (type) {\n"
        "      var proto = w[type] && w[type].prototype;\n"
        "      if (!proto) return;\n"
        "      ['contentWindow', 'contentDocument'].forEach(function (prop) {\n"
        "        var d = Object.getOwnPropertyDescriptor(proto, prop);\n"
        "        if (!d || !d.get || !d.configurable) return;\n"
        "        var get = d.get;\n"
        "        Object.defineProperty(proto, prop, {\n"
        "          configurable: false, enumerable: d.enumerable, get: function () {\n"
        "            var v = get.call(this);\n"
        "            if (v) strip(prop === 'contentWindow' ? v : v.defaultView);\n"
        "            return v;\n"
        "          }});\n"
        "      });\n"
        "    });\n"
        "    w.addEventListener('DOMNodeInsertedIntoDocument', function (e) { stripFrame(e.target); }, true);\n"
        "    new w.MutationObserver(function (records) {\n"
        "      records.forEach(function (r) {\n"
        "        r.addedNodes.forEach(function (n) {\n"
        "          stripFrame(n);\n"
        "          if (n.querySelectorAll) n.querySelectorAll('iframe,frame,object').forEach(stripFrame);\n"
        "        });\n"
        "      });\n"
        "    }).observe(w.document, {childList: true, subtree: true});\n"
        "    var open = w.open;\n"
        "    w.open = function () {\n"
        "      var opened = open.apply(this, arguments);\n"
        "      strip(opened);\n"
        "      return opened;\n"
        "    };\n"
        "  }\n"
        "  strip(window);\n"
        "})();\n");
}

/// Document-creation script of a page and its frames: the document's own content
/// policy lets it load and connect only to its own origin and to `hosts` (any port), so
/// the engine drops a redirect to another host before it connects there. The policy
/// is put in by a head element that leaves the document at once (a policy, once set,
/// stays); the page's markup is not changed.
QString hostPolicyScript(const QStringList &hosts)
{
    static const QRegularExpression plainHost(QStringLiteral("^[A-Za-z0-9.:\\[\\]-]{1,255}$"));
    QStringList unique = hosts;
    unique.removeDuplicates();
    QStringList sources{QStringLiteral("'self'"), QStringLiteral("'unsafe-inline'"), QStringLiteral("'unsafe-eval'"),
                        QStringLiteral("data:"), QStringLiteral("blob:")};
    for (const QString &host : std::as_const(unique)) {
        if (!plainHost.match(host).hasMatch())
            continue;
        for (const char *scheme : {"http", "https", "ws", "wss"})
            sources << QStringLiteral("%1://%2:*").arg(QLatin1String(scheme), host);
    }
    const QString policy = QStringLiteral("default-src ") + sources.join(QLatin1Char(' '));
    return QStringLiteral("(function () {\n"
                          "  function apply() {\n"
                          "    var root = document.documentElement;\n"
                          "    var head = document.createElement('head');\n"
                          "    var meta = document.createElement('meta');\n"
                          "    meta.httpEquiv = 'Content-Security-Policy';\n"
                          "    meta.content = \"%1\";\n"
                          "    head.appendChild(meta);\n"
                          "    root.insertBefore(head, root.firstChild);\n"
                          "    root.removeChild(head);\n"
                          "  }\n"
                          "  try {\n"
                          "    if (document.documentElement) { apply(); return; }\n"
                          "    var watch = new MutationObserver(function () {\n"
                          "      if (!document.documentElement) return;\n"
                          "      watch.disconnect();\n"
                          "      try { apply(); } catch (e) {}\n"
                          "    });\n"
                          "    watch.observe(document, {childList: true});\n"
                          "  } catch (e) {}\n"
                          "})();\n")
        .arg(policy);
}

/// The page of the view: judges navigations, new windows and certificate problems.
/// A page is made for one pinned certificate of the device (or none) and keeps it: it
/// accepts that certificate only while it is still the device's pin (`currentPin`).
/// `deviceCertificateRefused` is told of the certificate the device presented (empty when
/// the page refused to open the device because it was made for a pin trusted before).
class DeviceWebPage : public AppWebPage {
public:
    DeviceWebPage(QWebEngineProfile *profile, DevDevice device, QUrl initialUrl, std::optional<QString> pinned,
                  std::function<std::optional<QString>()> currentPin,
                  std::function<void(const QUrl &)> openExternal,
                  std::function<void(const QString &presented)> deviceCertificateRefused, TimerSource &timers,
                  QWidget *view)
        : AppWebPage(profile, std::move(openExternal), timers, view), m_device(std::move(device)),
          m_initialUrl(std::move(initialUrl)), m_deviceCertificateRefused(std::move(deviceCertificateRefused)),
          m_pinned(std::move(pinned)), m_hosts{m_device.ipAddress(), m_initialUrl.host()},
          m_currentPin(std::move(currentPin))
    {
        if (DeviceHostFilter *filter = hostFilter(profile))
            filter->addHosts(m_hosts);
        QWebEngineScript policy;
        policy.setName(QStringLiteral("ondrelHostPolicy"));
        policy.setSourceCode(hostPolicyScript(m_hosts));
        policy.setInjectionPoint(QWebEngineScript::DocumentCreation);
        policy.setWorldId(QWebEngineScript::MainWorld);
        policy.setRunsOnSubFrames(true);
        scripts().insert(policy);
        connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
            const QList<QSslCertificate> chain = error.certificateChain();
            const QString presented = chain.isEmpty() ? QString() : certificateSha256(chain.first());
            if (deviceCertificateAccepted(error.url(), m_device, presented, m_pinned) && pinStillCurrent()) {
                error.acceptCertificate();
                return;
            }
            AppLogger::warn(QStringLiteral("Web view refused the certificate of %1: %2")
                                .arg(error.url().host(), error.description()));
            error.rejectCertificate();
            if (error.url().host().compare(m_device.ipAddress(), Qt::CaseInsensitive) == 0 &&
                m_deviceCertificateRefused)
                m_deviceCertificateRefused(presented);
        });
    }

    ~DeviceWebPage() override
    {
        if (DeviceHostFilter *filter = hostFilter(profile()))
            filter->removeHosts(m_hosts);
    }

    /// The certificate pinned for the device when the page was made (hex SHA-256 of the leaf).
    const std::optional<QString> &pinned() const { return m_pinned; }
    /// Made for a certificate that is no longer the device's pin: nothing of the device loads here.
    bool madeForAnotherPin() const { return m_pinned && !pinStillCurrent(); }

private:
    bool pinStillCurrent() const
    {
        if (!m_pinned || !m_currentPin)
            return false;
        const std::optional<QString> now = m_currentPin();
        return now && now->compare(*m_pinned, Qt::CaseInsensitive) == 0;
    }

    /// The engine remembers the certificates it accepted in this page's profile and does
    /// not ask again; once the device's pin is another, nothing of the device's https
    /// address loads here (the key script would run in it) until the page is made anew.
    bool refusedForStalePin(const QUrl &url, bool isMainFrame)
    {
        if (!m_pinned || pinStillCurrent() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
            url.host().compare(m_device.ipAddress(), Qt::CaseInsensitive) != 0)
            return false;
        AppLogger::warn(QStringLiteral("Web view refused to open %1: the certificate trusted for it has changed")
                            .arg(url.host()));
        if (isMainFrame && m_deviceCertificateRefused)
            m_deviceCertificateRefused(QString());
        return true;
    }

protected:
    NavigationDecision decide(const QUrl &url, bool) const override
    {
        return decideNavigation(url, m_device.ipAddress(), m_initialUrl);
    }

    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (refusedForStalePin(url, isMainFrame))
            return false;
        return AppWebPage::acceptNavigationRequest(url, type, isMainFrame);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override
    {
        // Addresses the engine refuses by itself (a local file, a data address in the
        // top frame) are reported only on the page's console: they are logged like ours.
        static const QLatin1String localFile("Not allowed to load local resource: ");
        static const QLatin1String dataTop("Not allowed to navigate top frame to data URL");
        static const QLatin1String policyRefused("Refused to ");
        if (level == ErrorMessageLevel && message.startsWith(localFile)) {
            logRefused(QUrl(message.mid(localFile.size()).left(2048)));
        } else if (level == ErrorMessageLevel && message.startsWith(dataTop)) {
            logRefused(QUrl(QStringLiteral("data:")));
        } else if (level == ErrorMessageLevel && message.startsWith(policyRefused) &&
                   message.contains(QLatin1String("Content Security Policy"))) {
            // The page's content policy (see hostPolicyScript) refused a request or a
            // redirect to another host: "Refused to load the image '<address>' because ...".
            const qsizetype open = message.indexOf(QLatin1Char('\''));
            const qsizetype close = open < 0 ? -1 : message.indexOf(QLatin1Char('\''), open + 1);
            if (close > open + 1 && close - open < 2048)
                logRefused(QUrl(message.mid(open + 1, close - open - 1)), QStringLiteral("a request to"));
        }
        QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
    }

private:
    const DevDevice m_device;
    const QUrl m_initialUrl;
    std::function<void(const QString &)> m_deviceCertificateRefused;
    std::optional<QString> m_pinned;
    const QStringList m_hosts;
    std::function<std::optional<QString>()> m_currentPin;
};

/// A profile of the device pages, with the host filter: kept on disk under
/// `storageName`, or off the record (nothing kept, not even in memory once it is gone)
/// when that is empty.
QWebEngineProfile *newDeviceWebProfile(const QString &storageName)
{
    auto *profile = storageName.isEmpty() ? new QWebEngineProfile : new QWebEngineProfile(storageName);
    profile->setUrlRequestInterceptor(new DeviceHostFilter(profile));
    QWebEngineScript noWebRtc;
    noWebRtc.setName(QStringLiteral("ondrelNoWebRtc"));
    noWebRtc.setSourceCode(noWebRtcScript());
    noWebRtc.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noWebRtc.setWorldId(QWebEngineScript::MainWorld);
    noWebRtc.setRunsOnSubFrames(true);
    profile->scripts()->insert(noWebRtc);
    return profile;
}

std::shared_ptr<QWebEngineProfile> ownedProfile(QWebEngineProfile *profile)
{
    return std::shared_ptr<QWebEngineProfile>(profile, [](QWebEngineProfile *p) { p->deleteLater(); });
}

QWebEngineScript makeScript(const QString &name, const QString &source, QWebEngineScript::InjectionPoint point)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(point);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

/// The certificate pinned for the serial number; none when none is or it is unreadable.
QCoro::Task<std::optional<QString>> readPinnedCertificate(std::shared_ptr<DevicePasswordCache> cache, QString serial)
{
    if (!cache)
        co_return std::nullopt;
    try {
        co_return co_await cache->readFingerprint(serial);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Pinned certificate of %1 unreadable: %2").arg(serial, describeFailure(e)));
    }
    co_return std::nullopt;
}

/// `flags` (a command line) with `values` in the comma-separated list of the switch
/// `prefix` ("--name="): added to the switch's list when the switch is there (the
/// engine reads only the last one), else as a new switch.
QByteArray withListedValues(const QByteArray &flags, const QByteArray &prefix, const QByteArrayList &values)
{
    QByteArrayList words = flags.simplified().split(' ');
    words.removeAll(QByteArray());
    qsizetype at = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words[i].startsWith(prefix))
            at = i;
    }
    if (at < 0) {
        words.append(prefix);
        at = words.size() - 1;
    }
    QByteArrayList listed = words[at].mid(prefix.size()).split(',');
    listed.removeAll(QByteArray());
    for (const QByteArray &value : values) {
        if (!listed.contains(value))
            listed.append(value);
    }
    words[at] = prefix + listed.join(',');
    return words.join(' ');
}

bool showsUpdateHint(const DevDevice &device)
{
    const std::optional<DeviceType> type = device.deviceType();
    return type == DeviceType::actyrmel2 || type == DeviceType::kestro || type == DeviceType::dravikIot35 ||
           type == DeviceType::dravikIot9;
}

} // namespace

void prepareWebEngineForProcess()
{
    // Read by the engine when it starts. A device page needs no WebRTC: besides the page
    // script that takes its interfaces away, the engine is told to send nothing over UDP
    // for it (no STUN, no TURN over UDP, no direct peer).
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("webrtc-ip-handling-policy"))
        flags += " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    // Nor shared workers (their connections belong to no page, so the host filter never
    // sees them) or WebTransport (QUIC, which the filter does not see either): the
    // engine offers them to no document and no worker, whatever a page's script does.
    flags = withListedValues(flags, "--disable-blink-features=", {"SharedWorker", "WebTransport"});
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
#if defined(Q_OS_LINUX)
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        AppLogger::info(QStringLiteral("Running as root: the web engine's sandbox is switched off"));
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
}

const Provider<std::shared_ptr<QWebEngineProfile>> deviceWebProfileProvider{
    QStringLiteral("deviceWebProfileProvider"), Lifetime::KeepAlive, [](Ref &) {
        prepareWebEngineForProcess();
        return ownedProfile(newDeviceWebProfile(QStringLiteral("ondrel-device-web")));
    }};

DeviceWebScreen::DeviceWebScreen(ProviderContainer &container, Router &router, DevDevice device,
                                 std::optional<QUrl> legacyUrl, bool legacy, QWidget *parent)
    : PageScaffold(device.displayName(), new QWidget, parent), m_container(container), m_router(router),
      m_device(std::move(device)), m_legacyUrl(std::move(legacyUrl)), m_legacy(legacy && m_legacyUrl.has_value())
{
    setObjectName(QStringLiteral("DeviceWebScreen"));
    const Translations &t = texts();
    m_initialUrl = deviceWebInitialUrl(m_device, m_legacy, m_legacyUrl);
    appBar()->setLeading(QStringLiteral("arrow_back"), [this] { m_router.back(); });
    QToolButton *browser = appBar()->addAction(
        QStringLiteral("open_in_new"),
        [this] {
            if (m_router.hooks().openExternal)
                m_router.hooks().openExternal(m_initialUrl);
        },
        t.device.openInBrowser());
    browser->setObjectName(QStringLiteral("OpenInBrowser"));
    browser->setAccessibleName(t.device.openInBrowser());
    if (!m_legacy && m_legacyUrl) {
        m_menuButton = appBar()->addAction(QStringLiteral("more_vert"), {}, t.device.websetup());
        m_menuButton->setObjectName(QStringLiteral("WebsetupMenuButton"));
        m_menuButton->setAccessibleName(t.device.websetup());
        auto *menu = new QMenu(m_menuButton);
        menu->setObjectName(QStringLiteral("WebsetupMenu"));
        QAction *entry = menu->addAction(t.device.websetup());
        connect(entry, &QAction::triggered, this, [this] { (void)openWebsetup(); });
        m_menuButton->setMenu(menu);
        m_menuButton->setPopupMode(QToolButton::InstantPopup);
    }

    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_progressBar = makeWebLoadProgress(body(), t.device.webInterface());
    column->addWidget(m_progressBar);

    if (m_legacy && showsUpdateHint(m_device)) {
        m_hint = new QFrame(body());
        m_hint->setObjectName(QStringLiteral("WebsetupHint"));
        m_hint->setAttribute(Qt::WA_StyledBackground, true);
        auto *row = new QHBoxLayout(m_hint);
        row->setContentsMargins(16, 8, 8, 8);
        row->setSpacing(12);
        auto *icon = new QLabel(m_hint);
        icon->setPixmap(materialPixmap(QStringLiteral("info"), currentTheme().colorScheme.onSecondaryContainer, 20,
                                       devicePixelRatioF()));
        row->addWidget(icon);
        auto *text = new QLabel(t.device.websetupUpdateHint(), m_hint);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto *close = new QToolButton(m_hint);
        close->setObjectName(QStringLiteral("WebsetupHintClose"));
        close->setIcon(materialIcon(QStringLiteral("close"), currentTheme().colorScheme.onSecondaryContainer, 18));
        close->setIconSize(QSize(18, 18));
        close->setAccessibleName(t.device.websetupHintClose());
        close->setToolTip(t.device.websetupHintClose());
        connect(close, &QToolButton::clicked, this, [this] { dismissHint(); });
        row->addWidget(close);
        column->addWidget(m_hint);
    }

    prepareWebEngineForProcess();
    m_view = new QWebEngineView(body());
    m_view->setObjectName(QStringLiteral("DeviceWebView"));
    keepPageFocus(m_view);
    coverUntilDrawn(m_view);
    m_view->setAccessibleName(m_device.displayName());
    column->addWidget(m_view, 1);
    buildFailureView(body());
    column->addWidget(m_failure, 1);

    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, [this] { reload(); });

    if (m_device.isHttps() && !m_device.sn().isEmpty()) {
        try {
            m_auth = std::make_unique<DeviceAuthServices>(DeviceAuthServices::of(m_container));
            QPointer<DeviceWebScreen> self(this);
            m_certificateWatch = new DeviceAccessWatch(
                *m_auth, m_device,
                [self](const DevDevice &trusted) {
                    if (self)
                        self->goOnWithTrusted(trusted);
                },
                this);
            // The question may come from the device's page beneath as well: its answer holds here.
            m_certificateWatch->followOtherQuestions();
            // Trusted with the key prompt declined (here or beneath): the key the page holds went
            // with the old certificate, and that is why nothing loads now.
            connect(m_certificateWatch, &DeviceAccessWatch::keyWanted, this, [this] { keyWanted(); });
            // What the page shows came from the certificate trusted before the change.
            connect(m_auth->access.get(), &DeviceAccessBook::changed, this,
                    [this](const QString &serial) {
                        if (serial == m_device.sn() && !m_starting && m_auth->access->hasChanged(serial))
                            showCertificateChanged();
                    });
        } catch (const std::exception &e) {
            m_auth.reset();
            AppLogger::warn(QStringLiteral("Changed certificates of %1 are not asked about on its web page: %2")
                                .arg(m_device.ipAddress(), describeFailure(e)));
        }
    }
    (void)start();
}

void DeviceWebScreen::buildFailureView(QWidget *parent)
{
    const Translations &t = texts();
    const WebFailureView v = makeWebFailureView(parent, t.device.webInterfaceFailed(), t.device.status.retry());
    m_failure = v.widget;
    m_failureIcon = v.icon;
    m_failureReason = v.reason;
    m_retry = v.retry;
    connect(m_retry, &QPushButton::clicked, this, [this] { (void)retry(); });
}

void DeviceWebScreen::showFailure(const QString &icon, const QString &reason)
{
    m_failureIcon->setPixmap(materialPixmap(icon, currentTheme().colorScheme.outline, 56, devicePixelRatioF()));
    m_failureReason->setText(reason);
    m_failureReason->setVisible(!reason.isEmpty());
    m_progressBar->hide();
    m_view->hide();
    m_failure->show();
    m_retry->setEnabled(true);
    if (m_retry->isVisible())
        m_retry->setFocus(Qt::OtherFocusReason);
    emit failed();
}

void DeviceWebScreen::hideFailure()
{
    m_failure->hide();
    m_view->show();
}

QString DeviceWebScreen::failureReason() const { return m_failureReason->text(); }

DeviceWebScreen::~DeviceWebScreen()
{
    // The view and its page go before the profile is let go.
    delete m_view;
}

QWebEnginePage *DeviceWebScreen::page() const { return m_page; }

bool DeviceWebScreen::hintVisible() const { return m_hint && !m_hintDismissed; }

void DeviceWebScreen::dismissHint()
{
    m_hintDismissed = true;
    if (m_hint)
        m_hint->hide();
}

void DeviceWebScreen::setProgress(int percent)
{
    m_progress = std::clamp(percent, 0, 100) / 100.0;
    showWebLoadProgress(m_progressBar, percent);
    m_progressBar->setVisible(m_progress < 1);
}

QCoro::Task<> DeviceWebScreen::retry()
{
    if (m_starting)
        co_return;
    co_await start();
}

void DeviceWebScreen::reload()
{
    if (m_starting)
        return;
    if (!m_page || !m_failure->isHidden() || certificateInQuestion() ||
        static_cast<DeviceWebPage *>(m_page.data())->madeForAnotherPin() || m_pageKey != m_device.password()) {
        (void)start();
        return;
    }
    if (m_certificateWatch) {
        // Whether the page's key may still go to the device is asked first.
        (void)reloadWithUsableKey();
        return;
    }
    m_page->triggerAction(QWebEnginePage::Reload);
}

QCoro::Task<> DeviceWebScreen::reloadWithUsableKey()
{
    QPointer<DeviceWebScreen> self(this);
    const quint64 run = m_startRun;
    const bool usable = co_await m_certificateWatch->heldKeyUsable();
    if (!self || self->m_startRun != run || self->m_starting)
        co_return;
    if (usable && self->m_page && self->m_failure->isHidden() && !self->certificateInQuestion())
        self->m_page->triggerAction(QWebEnginePage::Reload);
    else
        (void)self->start();
}

bool DeviceWebScreen::certificateInQuestion() const
{
    return m_certificateWatch && m_certificateWatch->certificateInQuestion();
}

void DeviceWebScreen::dropPage()
{
    // The device's own scripts would go on running in it, with the key in its session
    // storage: nothing of it stays once that key may not be sent or its pin is not current.
    // Later, not now: this may run inside the page's own call (a refused certificate). Its
    // profile stays until the page is gone.
    if (QWebEnginePage *page = m_page.data()) {
        m_page = nullptr;
        connect(page, &QObject::destroyed, [profile = std::move(m_profile)] { (void)profile; });
        page->deleteLater();
    }
    m_profile.reset();
    m_pageKey.reset();
}

void DeviceWebScreen::showKeyRequired()
{
    dropPage();
    const QString reason = texts().device.auth.title();
    if (!m_failure->isHidden() && m_failureReason->text() == reason && m_retry->isEnabled())
        return; // shown already (the prompt asked from it was declined)
    showFailure(QStringLiteral("lock"), reason);
}

void DeviceWebScreen::keyWanted()
{
    // A start under way asks for itself; a question open answers first.
    if (m_starting || certificateInQuestion())
        return;
    if (!m_device.password() || m_device.password()->isEmpty()) {
        // Opened without a key (the device's own pages ask for it): nothing of it was
        // withdrawn, and the certificate is trusted now.
        (void)start();
        return;
    }
    // What the view showed came with the old key: the reason stands in its place.
    showKeyRequired();
}

void DeviceWebScreen::showCertificateChanged()
{
    const QString reason = texts().device.auth.certificateChangedTitle();
    if (!m_failure->isHidden() && m_failureReason->text() == reason && m_retry->isEnabled())
        return; // shown already
    showFailure(QStringLiteral("warning"), reason);
}

void DeviceWebScreen::askAboutCertificate()
{
    showCertificateChanged();
    // From the event loop: a page being opened is shown under the question. A question open
    // already is followed by the watch.
    if (m_certificateWatch)
        QMetaObject::invokeMethod(m_certificateWatch, &DeviceAccessWatch::askAgain, Qt::QueuedConnection);
}

void DeviceWebScreen::deviceCertificateRefused(const QString &presented)
{
    // The page being replaced by a start under way no longer speaks for the device.
    if (m_starting)
        return;
    const std::optional<QString> pinned =
        m_auth && !presented.isEmpty() ? m_auth->cache->knownFingerprint(m_device.sn()) : std::nullopt;
    const bool anotherThanPinned = pinned && pinned->compare(presented, Qt::CaseInsensitive) != 0;
    // A page made for a certificate trusted before, still asking in the background (its
    // icon) while the error view stands: the reason shown holds (the key required, say).
    if (!anotherThanPinned && !m_failure->isHidden())
        return;
    // Once per attempt, however often the engine asks in it (the document, then its icon).
    showCertificateChanged();
    if (!anotherThanPinned)
        return; // the page was made for a certificate trusted before: Try again makes it anew
    // Told as every call of the app tells it: a new change is asked about at once (by the
    // watches of the device's pages, this one's included); one the user cancelled is asked
    // about when the user tries again (Try again and F5 ask before anything loads).
    m_auth->access->report({m_device.sn(), m_device.ipAddress(), presented, *pinned});
}

void DeviceWebScreen::goOnWithTrusted(const DevDevice &device)
{
    // The key was given for the certificate trusted now: the page loads anew with it.
    m_device = device;
    if (m_certificateWatch)
        m_certificateWatch->holdKeyOf(device);
    (void)start();
}

QCoro::Task<> DeviceWebScreen::start()
{
    QPointer<DeviceWebScreen> self(this);
    // A start of the page anew (after Trust and the key) supersedes one under way.
    const quint64 run = ++m_startRun;
    const auto current = [self, run] { return self && self->m_startRun == run; };
    if (certificateInQuestion()) {
        // Nothing of the device loads before the user's answer.
        m_starting = false;
        askAboutCertificate();
        co_return;
    }
    m_starting = true;
    m_retry->setEnabled(false);
    hideFailure();
    setProgress(0);
    std::optional<QString> pinned;
    std::shared_ptr<DevicePasswordCache> cache;
    if (m_device.isHttps() && !m_device.sn().isEmpty()) {
        try {
            cache = m_container.read(devicePasswordCacheProvider);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Device key cache unavailable: %1").arg(describeFailure(e)));
        }
        pinned = co_await readPinnedCertificate(cache, m_device.sn());
        if (!current())
            co_return;
        if (!pinned) {
            // No contact with the device succeeded yet: make the one that pins its
            // certificate (any answer pins it, an error status included).
            AppLogger::info(QStringLiteral("Web view contacts %1 first: its certificate is not pinned yet")
                                .arg(m_device.ipAddress()));
            QString failure;
            try {
                const std::shared_ptr<DeviceRepository> repository = m_container.read(deviceRepositoryProvider);
                co_await repository->readData(m_device);
            } catch (const std::exception &e) {
                failure = describeFailure(e);
            }
            if (!current())
                co_return;
            pinned = co_await readPinnedCertificate(cache, m_device.sn());
            if (!current())
                co_return;
            if (!pinned) {
                AppLogger::warn(QStringLiteral("Web view could not reach %1: %2").arg(m_device.ipAddress(), failure));
                m_starting = false;
                showFailure(QStringLiteral("cloud_off"), texts().device.auth.unreachable());
                co_return;
            }
        }
        if (certificateInQuestion()) {
            // Met meanwhile (the page beneath reads the device as well).
            m_starting = false;
            askAboutCertificate();
            co_return;
        }
    }
    if (m_certificateWatch) {
        // The key the page holds goes with the certificate it was given for: once another one
        // is trusted, only a key given since may be sent (the key cache's rule, asked through
        // the watch as every page of the device asks it), never the old one unasked.
        const bool usable = co_await m_certificateWatch->heldKeyUsable();
        if (!current())
            co_return;
        if (certificateInQuestion()) {
            m_starting = false;
            askAboutCertificate();
            co_return;
        }
        if (!usable) {
            AppLogger::info(QStringLiteral("Web view of %1 needs the device key again: another certificate is "
                                           "trusted since")
                                .arg(m_device.ipAddress()));
            m_starting = false;
            showKeyRequired();
            // Asked as every page of the device asks: one question per device, the key prompt
            // where none was given since; a key given goes on through goOnWithTrusted, a
            // declined prompt leaves this reason (keyWanted).
            QMetaObject::invokeMethod(m_certificateWatch, &DeviceAccessWatch::askAgain, Qt::QueuedConnection);
            co_return;
        }
        // The pin as it stands now (another certificate may have been trusted meanwhile).
        if (cache)
            if (std::optional<QString> now = cache->knownFingerprint(m_device.sn()))
                pinned = std::move(now);
    }
    if (m_page && (static_cast<DeviceWebPage *>(m_page.data())->pinned() != pinned ||
                   m_pageKey != m_device.password())) {
        // Made for another certificate or key: the page goes, and its profile with it.
        delete m_page.data();
        m_profile.reset();
    }
    if (!m_page) {
        // A page that may accept the device's certificate gets a profile of its own, off
        // the record, for that one pinned certificate: the engine remembers every
        // certificate accepted in a profile for as long as the profile lives and does not
        // ask again, so the profile must not outlive the pin. The shared profile serves
        // the pages that accept none.
        m_profile = pinned ? ownedProfile(newDeviceWebProfile(QString()))
                           : m_container.read(deviceWebProfileProvider);
        QPointer<DeviceWebScreen> screen(this);
        m_page = new DeviceWebPage(
            m_profile.get(), m_device, m_initialUrl, pinned,
            [cache, serial = m_device.sn()]() -> std::optional<QString> {
                return cache ? cache->knownFingerprint(serial) : std::nullopt;
            },
            m_router.hooks().openExternal,
            [screen](const QString &presented) {
                if (screen)
                    screen->deviceCertificateRefused(presented);
            },
            m_container.timers(), m_view);
        m_pageKey = m_device.password();
        QWebEngineScriptCollection &scripts = m_page->scripts();
        if (!m_legacy) {
            const QString keyScript = deviceKeyScript(m_device);
            if (!keyScript.isEmpty())
                scripts.insert(makeScript(QStringLiteral("ondrelDeviceKey"), keyScript,
                                          QWebEngineScript::DocumentCreation));
        } else {
            scripts.insert(makeScript(QStringLiteral("ondrelLegacyAdvancedDefault"), legacyAdvancedDefaultScript(),
                                      QWebEngineScript::DocumentCreation));
            scripts.insert(makeScript(QStringLiteral("ondrelLegacyOpenSetup"), legacyOpenSetupScript(),
                                      QWebEngineScript::DocumentReady));
        }
        connect(m_page, &QWebEnginePage::loadProgress, this, [this](int percent) { setProgress(percent); });
        connect(m_page, &QWebEnginePage::loadStarted, this, [this] { setProgress(0); });
        connect(m_page, &QWebEnginePage::loadingChanged, this, [](const QWebEngineLoadingInfo &info) {
            // The engine shows its own page for these; the log says why.
            constexpr int kAborted = -3;
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != kAborted &&
                info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                info.errorDomain() != QWebEngineLoadingInfo::CertificateErrorDomain)
                AppLogger::warn(QStringLiteral("Web view could not load %1: %2 (%3)")
                                    .arg(info.url().toDisplayString(QUrl::RemoveQuery), info.errorString())
                                    .arg(info.errorCode()));
        });
        whenPageProcessLost(m_page, this, [this] { showFailure(QStringLiteral("warning"), QString()); });
        m_view->setPage(m_page);
    }
    m_starting = false;
    AppLogger::info(QStringLiteral("Web view opens %1").arg(m_initialUrl.toDisplayString(QUrl::RemoveQuery)));
    m_page->setUrl(m_initialUrl);
    emit started();
}

QCoro::Task<> DeviceWebScreen::openWebsetup()
{
    if (!m_legacyUrl)
        co_return;
    co_await m_router.pushPage(new DeviceWebScreen(m_container, m_router, m_device, m_legacyUrl, true));
}

} // namespace ondrel
