#include "ondrel_setup_app/screens/device_web/device_web_screen.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"

#include <QFrame>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace ondrel {

namespace {

/// The page of the view: judges navigations and certificate problems.
class DeviceWebPage : public QWebEnginePage {
public:
    DeviceWebPage(QWebEngineProfile *profile, DevDevice device, QUrl initialUrl,
                  std::function<void(const QUrl &)> openExternal, std::optional<QString> pinnedSha256,
                  QObject *parent)
        : QWebEnginePage(profile, parent), m_device(std::move(device)), m_initialUrl(std::move(initialUrl)),
          m_openExternal(std::move(openExternal)), m_pinned(std::move(pinnedSha256))
    {
        connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
            const QList<QSslCertificate> chain = error.certificateChain();
            const QString presented = chain.isEmpty() ? QString() : certificateSha256(chain.first());
            if (deviceCertificateAccepted(error.url(), m_device, presented, m_pinned)) {
                error.acceptCertificate();
                return;
            }
            AppLogger::warn(QStringLiteral("Web view refused the certificate of %1: %2")
                                .arg(error.url().host(), error.description()));
            error.rejectCertificate();
        });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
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
        // A page that wants a new window gets none; its address is judged like a link.
        auto *probe = new QWebEnginePage(profile(), this);
        connect(probe, &QWebEnginePage::urlChanged, this, [this, probe](const QUrl &url) {
            if (!url.isEmpty() && acceptNavigationRequest(url, NavigationTypeLinkClicked, true))
                setUrl(url);
            probe->deleteLater();
        });
        return probe;
    }

private:
    const DevDevice m_device;
    const QUrl m_initialUrl;
    std::function<void(const QUrl &)> m_openExternal;
    const std::optional<QString> m_pinned;
};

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
        return std::shared_ptr<QWebEngineProfile>(new QWebEngineProfile(QStringLiteral("ondrel-device-web")),
                                                  [](QWebEngineProfile *p) { p->deleteLater(); });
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

    m_profile = m_container.read(deviceWebProfileProvider);
    m_view = new QWebEngineView(body());
    m_view->setObjectName(QStringLiteral("DeviceWebView"));
    m_view->setAccessibleName(m_device.displayName());
    column->addWidget(m_view, 1);
    (void)start();
}

DeviceWebScreen::~DeviceWebScreen()
{
    // The view and its page go before the profile is let go.
    delete m_view;
}

QWebEnginePage *DeviceWebScreen::page() const { return m_view ? m_view->page() : nullptr; }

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

QCoro::Task<> DeviceWebScreen::start()
{
    QPointer<DeviceWebScreen> self(this);
    std::optional<QString> pinned;
    if (m_device.isHttps() && !m_device.sn().isEmpty()) {
        try {
            std::shared_ptr<DevicePasswordCache> cache = m_container.read(devicePasswordCacheProvider);
            pinned = co_await cache->readFingerprint(m_device.sn());
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Pinned certificate of %1 unreadable: %2")
                                .arg(m_device.sn(), describeFailure(e)));
        }
    }
    if (!self)
        co_return;
    auto *page = new DeviceWebPage(m_profile.get(), m_device, m_initialUrl, m_router.hooks().openExternal, pinned,
                                   m_view);
    QWebEngineScriptCollection &scripts = page->scripts();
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
    connect(page, &QWebEnginePage::loadProgress, this, [this](int percent) { setProgress(percent); });
    connect(page, &QWebEnginePage::loadStarted, this, [this] { setProgress(0); });
    m_view->setPage(page);
    AppLogger::info(QStringLiteral("Web view opens %1").arg(m_initialUrl.toDisplayString(QUrl::RemoveQuery)));
    page->setUrl(m_initialUrl);
    emit started();
}

QCoro::Task<> DeviceWebScreen::openWebsetup()
{
    if (!m_legacyUrl)
        co_return;
    co_await m_router.pushPage(new DeviceWebScreen(m_container, m_router, m_device, m_legacyUrl, true));
}

} // namespace ondrel
