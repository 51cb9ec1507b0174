#include "ondrel_setup_app/screens/device_web/device_web_screen.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"

#include <QFrame>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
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
        static const QStringList network{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ws"),
                                         QStringLiteral("wss"), QStringLiteral("ftp")};
        if (!network.contains(url.scheme().toLower()) || m_hosts.contains(url.host().toLower()))
            return;
        info.block(true);
        // A page may ask for many; each host is logged once (and only so many hosts).
        const QString host = url.host().toLower();
        if (m_logged.size() < kLoggedHostsMax && !m_logged.contains(host)) {
            m_logged.insert(host);
            AppLogger::warn(QStringLiteral("Web view refused a request to %1 (not the device)").arg(host));
        }
    }

private:
    static constexpr qsizetype kLoggedHostsMax = 32;
    QStringList m_hosts;
    QSet<QString> m_logged;
};

DeviceHostFilter *hostFilter(QWebEngineProfile *profile)
{
    return profile ? profile->findChild<DeviceHostFilter *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

/// What the view gives a page that asks for a new window (a link with target=_blank,
/// window.open): a hidden page that loads nothing. The first address it is sent to is
/// handed to `judge` before any request is made, and the page is let go. (Content its
/// opener writes into it is held to the profile's host filter like the opener.)
class NewWindowStandIn : public QWebEnginePage {
public:
    NewWindowStandIn(QWebEngineProfile *profile, std::function<void(const QUrl &)> judge, QObject *parent)
        : QWebEnginePage(profile, parent), m_judge(std::move(judge))
    {
        connect(this, &QWebEnginePage::windowCloseRequested, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (url.isEmpty() || url.toString() == QLatin1String("about:blank"))
            return true; // nothing is fetched
        if (isMainFrame && !m_judged) {
            m_judged = true;
            if (m_judge)
                m_judge(url);
            deleteLater();
        }
        return false;
    }

    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    std::function<void(const QUrl &)> m_judge;
    bool m_judged = false;
};

/// The page of the view: judges navigations, new windows and certificate problems.
/// A page is made for one pinned certificate of the device (or none) and keeps it: it
/// accepts that certificate only while it is still the device's pin (`currentPin`).
class DeviceWebPage : public QWebEnginePage {
public:
    DeviceWebPage(QWebEngineProfile *profile, DevDevice device, QUrl initialUrl, std::optional<QString> pinned,
                  std::function<std::optional<QString>()> currentPin,
                  std::function<void(const QUrl &)> openExternal, std::function<void()> deviceCertificateRefused,
                  QObject *parent)
        : QWebEnginePage(profile, parent), m_device(std::move(device)), m_initialUrl(std::move(initialUrl)),
          m_openExternal(std::move(openExternal)), m_deviceCertificateRefused(std::move(deviceCertificateRefused)),
          m_pinned(std::move(pinned)), m_hosts{m_device.ipAddress(), m_initialUrl.host()},
          m_currentPin(std::move(currentPin))
    {
        if (DeviceHostFilter *filter = hostFilter(profile))
            filter->addHosts(m_hosts);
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
                m_deviceCertificateRefused();
        });
    }

    ~DeviceWebPage() override
    {
        if (DeviceHostFilter *filter = hostFilter(profile()))
            filter->removeHosts(m_hosts);
    }

    /// The certificate pinned for the device when the page was made (hex SHA-256 of the leaf).
    const std::optional<QString> &pinned() const { return m_pinned; }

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
            m_deviceCertificateRefused();
        return true;
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (refusedForStalePin(url, isMainFrame))
            return false;
        switch (decideNavigation(url, m_device.ipAddress(), m_initialUrl)) {
        case NavigationDecision::allow:
            return true;
        case NavigationDecision::openExternally:
            if (isMainFrame && m_openExternal) {
                AppLogger::info(QStringLiteral("Web view opens %1 in the browser").arg(url.host()));
                try {
                    m_openExternal(url);
                } catch (const std::exception &e) {
                    AppLogger::warn(QStringLiteral("Opening %1 failed: %2").arg(url.toString(), describeFailure(e)));
                }
            }
            return false;
        case NavigationDecision::refuse:
            break;
        }
        AppLogger::warn(QStringLiteral("Web view refused to open %1").arg(url.toDisplayString()));
        return false;
    }

    QWebEnginePage *createWindow(WebWindowType) override
    {
        // A page that wants a new window gets none; its address is judged like a link
        // (the device's own addresses open in this view), before anything is loaded.
        QPointer<DeviceWebPage> self(this);
        return new NewWindowStandIn(
            profile(),
            [self](const QUrl &url) {
                if (self && self->acceptNavigationRequest(url, NavigationTypeLinkClicked, true))
                    self->setUrl(url);
            },
            this);
    }

private:
    const DevDevice m_device;
    const QUrl m_initialUrl;
    std::function<void(const QUrl &)> m_openExternal;
    std::function<void()> m_deviceCertificateRefused;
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

bool showsUpdateHint(const DevDevice &device)
{
    const std::optional<DeviceType> type = device.deviceType();
    return type == DeviceType::actyrmel2 || type == DeviceType::kestro || type == DeviceType::dravikIot35 ||
           type == DeviceType::dravikIot9;
}

} // namespace

void prepareWebEngineForProcess()
{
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
    m_progressBar = new QProgressBar(body());
    m_progressBar->setObjectName(QStringLiteral("WebLoadProgress"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(2);
    m_progressBar->setAccessibleName(t.device.webInterface());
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
    m_view->setAccessibleName(m_device.displayName());
    column->addWidget(m_view, 1);
    buildFailureView(body());
    column->addWidget(m_failure, 1);
    (void)start();
}

void DeviceWebScreen::buildFailureView(QWidget *parent)
{
    const Translations &t = texts();
    const ColorScheme &c = currentTheme().colorScheme;
    m_failure = new QWidget(parent);
    m_failure->setObjectName(QStringLiteral("WebFailure"));
    m_failure->setAccessibleName(t.device.webInterfaceFailed());
    auto *column = new QVBoxLayout(m_failure);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);
    m_failureIcon = new QLabel(m_failure);
    m_failureIcon->setObjectName(QStringLiteral("WebFailureIcon"));
    column->addWidget(m_failureIcon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *heading = new QLabel(t.device.webInterfaceFailed(), m_failure);
    heading->setObjectName(QStringLiteral("WebFailureHeading"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    setTextRole(heading, TextRole::Title);
    column->addWidget(heading);
    column->addSpacing(8);
    m_failureReason = new QLabel(m_failure);
    m_failureReason->setObjectName(QStringLiteral("WebFailureReason"));
    m_failureReason->setAlignment(Qt::AlignCenter);
    m_failureReason->setWordWrap(true);
    column->addWidget(m_failureReason);
    m_failureDetail = new QLabel(m_failure);
    m_failureDetail->setObjectName(QStringLiteral("WebFailureDetail"));
    m_failureDetail->setAlignment(Qt::AlignCenter);
    m_failureDetail->setWordWrap(true);
    m_failureDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextRole(m_failureDetail, TextRole::BodySmall);
    setMuted(m_failureDetail);
    column->addWidget(m_failureDetail);
    column->addSpacing(16);
    m_retry =
        new QPushButton(materialIcon(QStringLiteral("refresh"), c.onPrimary, 18), t.device.status.retry(), m_failure);
    m_retry->setObjectName(QStringLiteral("WebRetry"));
    m_retry->setAccessibleName(t.device.status.retry());
    setButtonVariant(m_retry, ButtonVariant::Filled);
    connect(m_retry, &QPushButton::clicked, this, [this] { (void)retry(); });
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(2);
    m_failure->hide();
}

void DeviceWebScreen::showFailure(const QString &icon, const QString &reason, const QString &detail)
{
    m_failureIcon->setPixmap(materialPixmap(icon, currentTheme().colorScheme.outline, 56, devicePixelRatioF()));
    m_failureReason->setText(reason);
    m_failureDetail->setText(detail);
    m_failureDetail->setVisible(!detail.isEmpty());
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

QString DeviceWebScreen::failureDetail() const
{
    return m_failureDetail->isHidden() ? QString() : m_failureDetail->text();
}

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
    m_progressBar->setValue(std::clamp(percent, 0, 100));
    m_progressBar->setVisible(m_progress < 1);
}

QCoro::Task<> DeviceWebScreen::retry()
{
    if (m_starting)
        co_return;
    co_await start();
}

QCoro::Task<> DeviceWebScreen::start()
{
    QPointer<DeviceWebScreen> self(this);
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
        if (!self)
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
            if (!self)
                co_return;
            pinned = co_await readPinnedCertificate(cache, m_device.sn());
            if (!self)
                co_return;
            if (!pinned) {
                AppLogger::warn(QStringLiteral("Web view could not reach %1: %2").arg(m_device.ipAddress(), failure));
                m_starting = false;
                showFailure(QStringLiteral("cloud_off"), texts().device.auth.unreachable(), failure);
                co_return;
            }
        }
    }
    if (m_page && static_cast<DeviceWebPage *>(m_page.data())->pinned() != pinned) {
        // Made for another certificate: the page goes, and its profile with it.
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
            [screen] {
                if (screen)
                    screen->showFailure(QStringLiteral("warning"), texts().device.auth.certificateChangedTitle(),
                                        QStringLiteral("The device presented another certificate than the one "
                                                       "trusted"));
            },
            m_view);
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
