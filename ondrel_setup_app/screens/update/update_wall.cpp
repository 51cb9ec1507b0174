/*
 * Checks on the gate's first show whether the installed Windows build is still supported, and if
 * not puts a wall with the update in place of the app. The gate's coroutine reads the package
 * info, fetches the latest stable release and compares build numbers; requireUpdate() then stacks
 * the wall over the child. The wall hands the installer to a second coroutine, whose steps come
 * back through setState(), which stores the state, redraws and signals. Both coroutines hold a
 * QPointer to their widget and test it after a wait. After a successful install the platform's
 * exitApp closes the app.
 */
#include "ondrel_setup_app/screens/update/update_wall.h"

#include "ondrel_core/components/spinner.h"
#include "ondrel_core/platform/platform_services.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/update/update_providers.h"

#include <QEvent>
#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

// Kept at global scope, since Q_INIT_RESOURCE doesn't work inside a namespace.
static void initUpdateIcons() { Q_INIT_RESOURCE(update_icons); }

namespace ondrel {

QString updateStageName(UpdateStage stage)
{
    switch (stage) {
    case UpdateStage::idle:
        return QStringLiteral("idle");
    case UpdateStage::downloading:
        return QStringLiteral("downloading");
    case UpdateStage::verifying:
        return QStringLiteral("verifying");
    case UpdateStage::installing:
        return QStringLiteral("installing");
    case UpdateStage::failed:
        return QStringLiteral("failed");
    }
    // Reached by a value that matches no case above. The switch has no default, so a compiler can
    // warn about a stage that was left out.
    return QString();
}

// The minimum itself is still supported: with a minimum of 120, build 119 has to update and build
// 120 doesn't.
bool updateRequired(qint64 installedBuild, const WindowsRelease &release)
{
    return installedBuild < release.minSupportedBuild;
}

namespace {

// An empty optional equals none of the enumerators, so a failure of unknown kind gets the download
// text.
QString failureText(const std::optional<UpdateFailure> &failure)
{
    const Translations &t = texts();
    if (failure == UpdateFailure::integrity)
        return t.update.integrityFailed();
    if (failure == UpdateFailure::launch)
        return t.update.launchFailed();
    return t.update.downloadFailed();
}

} // namespace

// ---------------------------------------------------------------- the update run

struct UpdateRun {
    // Runs one installation and closes the app after it. The parameters are taken by value so that
    // they live in the coroutine's frame after startUpdate() has returned. A failure clears
    // m_running and lets the user retry; success leaves it set, so no second run can start while
    // the app is closing.
    static QCoro::Task<> run(QPointer<WindowsUpdateWall> wall, std::shared_ptr<WindowsUpdateInstaller> installer,
                             WindowsRelease release, UpdateProgress progress, std::function<void()> onVerifying,
                             UpdatePlatform platform)
    {
        // A flag of its own is needed because failure stays empty for an exception that isn't an
        // UpdateException.
        bool failed = false;
        std::optional<UpdateFailure> failure;
        try {
            co_await installer->install(release, std::move(progress), std::move(onVerifying));
        } catch (const UpdateException &e) {
            AppLogger::warn(QStringLiteral("Windows update failed: %1").arg(e.toString()));
            failed = true;
            failure = e.failure();
        } catch (const std::exception &) {
            AppLogger::warn(QStringLiteral("Windows update failed: %1").arg(describeUpdateCause(std::current_exception())));
            failed = true;
        }
        if (failed) {
            if (wall) {
                // Cleared before setState(), so a slot on stateChanged that starts the update
                // again isn't turned away by the guard in startUpdate().
                wall->m_running = false;
                wall->setState(UpdateWallState{UpdateStage::failed, wall->m_state.percent, failure});
            }
            co_return;
        }
        // If the wall was destroyed during the installation, the run ends here and the app is not
        // closed.
        if (!wall)
            co_return;
        wall->setState(UpdateWallState{UpdateStage::installing, wall->m_state.percent, std::nullopt});
        // Gives the user two seconds to read the installing text. The platform is the coroutine's
        // own copy, so exitApp is still called if the wall goes away during this wait.
        co_await platform.sleeper->sleep(std::chrono::seconds(2));
        AppLogger::info(QStringLiteral("Closing the app for the Windows installer"));
        // May be empty; then the wall stays at the installing stage.
        if (platform.exitApp)
            platform.exitApp();
    }
};

// ---------------------------------------------------------------- the wall

WindowsUpdateWall::WindowsUpdateWall(WindowsRelease release, QString installedVersion, UpdateChannel channel,
                                     ProviderContainer &container, std::optional<bool> dark, QWidget *parent)
    : QWidget(parent), m_release(std::move(release)), m_installedVersion(std::move(installedVersion)),
      m_channel(channel), m_container(container), m_forcedDark(dark)
{
    initUpdateIcons();
    setObjectName(QStringLiteral("WindowsUpdateWall"));
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground, true);
    // Lets the wall itself hold the focus, which the gate gives it, so that key presses reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    const Translations &t = texts();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    outer->addLayout(row);
    outer->addStretch(1);
    auto *content = new QWidget(this);
    content->setMaximumWidth(480);
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addStretch(1);
    // The high stretch factor gives the content nearly the whole row until it reaches its maximum
    // of 480; the two side stretches share the rest and keep it centred. In a row 1000 wide, about
    // 260 is left on each side.
    row->addWidget(content, 100);
    row->addStretch(1);

    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(16);
    m_icon = new QLabel(content);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFixedHeight(72);
    col->addWidget(m_icon);

    m_title = new QLabel(t.update.required(), content);
    setTextRole(m_title, TextRole::Headline);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    col->addWidget(m_title);

    m_detail = new QLabel(t.update.requiredDetail(), content);
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setWordWrap(true);
    col->addWidget(m_detail);

    m_versions = new QLabel(t.update.versions(m_installedVersion, m_release.msixVersion), content);
    setMuted(m_versions);
    m_versions->setAlignment(Qt::AlignCenter);
    m_versions->setWordWrap(true);
    col->addWidget(m_versions);
    col->addSpacing(8);

    m_progress = new QProgressBar(content);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setFixedHeight(4);
    col->addWidget(m_progress);

    m_spinner = new Spinner(40, content, 4);
    col->addWidget(m_spinner, 0, Qt::AlignHCenter);

    m_statusLabel = new QLabel(content);
    m_statusLabel->setObjectName(QStringLiteral("UpdateStatus"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    col->addWidget(m_statusLabel);

    m_updateButton = new QPushButton(t.update.updateNow(), content);
    setButtonVariant(m_updateButton, ButtonVariant::Filled);
    col->addWidget(m_updateButton, 0, Qt::AlignHCenter);
    m_retryButton = new QPushButton(t.update.retry(), content);
    setButtonVariant(m_retryButton, ButtonVariant::Filled);
    col->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    m_browserButton = new QPushButton(t.update.openInBrowser(), content);
    setButtonVariant(m_browserButton, ButtonVariant::Text);
    col->addWidget(m_browserButton, 0, Qt::AlignHCenter);
    for (QPushButton *b : {m_updateButton, m_retryButton, m_browserButton}) {
        b->setMinimumHeight(40);
        b->setCursor(Qt::PointingHandCursor);
    }

    // A retry is a complete new run that begins at 0 percent, so both buttons share one slot.
    connect(m_updateButton, &QPushButton::clicked, this, &WindowsUpdateWall::startUpdate);
    connect(m_retryButton, &QPushButton::clicked, this, &WindowsUpdateWall::startUpdate);
    connect(m_browserButton, &QPushButton::clicked, this, &WindowsUpdateWall::openInBrowser);

    // Both calls write to the widgets built above and so come last. This first render() hides the
    // parts that don't belong to the starting stage, and it emits no signal.
    applyLook();
    render();
}

bool WindowsUpdateWall::systemPrefersDark()
{
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    // 0 means dark. A missing entry is read as 1, which gives the light look.
    return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
#elif defined(Q_OS_LINUX)
    // The desktop portal's colour-scheme preference: 1 asks for a dark look.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // The call blocks the calling thread, so its wait is capped at 500 ms. A timeout or an error
    // comes back as a message of another type and leads to the light look.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QVariant value = reply.arguments().first();
    // The answer is a variant, in older portals a variant inside a variant.
    while (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // Values other than 1 count as light.
    return value.toUInt() == 1;
#else
    return false;
#endif
}

// Picks the look in a fixed order: the one forced in the constructor, then the platform's own
// function, then the system setting. Runs again on a theme change, so everything that depends on
// colour has to be set here.
void WindowsUpdateWall::applyLook()
{
    if (m_forcedDark) {
        m_dark = *m_forcedDark;
    } else {
        const UpdatePlatform platform = m_container.read(updatePlatformProvider);
        m_dark = platform.prefersDarkLook ? platform.prefersDarkLook() : systemPrefersDark();
    }
    const AppTheme &theme = m_dark ? darkTheme() : lightTheme();
    const ColorScheme &cs = theme.colorScheme;
    setPalette(paletteFor(theme));
    // The style sheet is set on the wall, not the application, so the wall can differ from the
    // app's look. The added rule applies to the status label while its "error" property is true;
    // render() sets that property.
    setStyleSheet(styleSheetFor(theme) +
                  QStringLiteral("QLabel#UpdateStatus[error=\"true\"] { color: %1; }").arg(cs.error.name()));
    // The icons are drawn in a given colour, which a style sheet can't change afterwards, so they
    // are made anew for the look chosen.
    m_icon->setPixmap(materialPixmap(QStringLiteral("system_update"), cs.primary, 72, devicePixelRatioF()));
    m_updateButton->setIcon(materialIcon(QStringLiteral("download"), cs.onPrimary, 18));
    m_retryButton->setIcon(materialIcon(QStringLiteral("refresh"), cs.onPrimary, 18));
    m_browserButton->setIcon(materialIcon(QStringLiteral("open_in_browser"), cs.primary, 18));
    m_spinner->setColor(cs.primary);
}

void WindowsUpdateWall::render()
{
    const Translations &t = texts();
    const UpdateStage s = m_state.stage;
    m_updateButton->setVisible(s == UpdateStage::idle);
    m_retryButton->setVisible(s == UpdateStage::failed);
    // The browser is offered as a way out after a failure, and then just on the stable channel,
    // since openInBrowser() builds the address of the stable download.
    m_browserButton->setVisible(s == UpdateStage::failed && m_channel == UpdateChannel::stable);
    m_progress->setVisible(s == UpdateStage::downloading || s == UpdateStage::verifying);
    m_spinner->setVisible(s == UpdateStage::installing);
    m_statusLabel->setVisible(s != UpdateStage::idle);
    m_statusLabel->setProperty("error", s == UpdateStage::failed);
    switch (s) {
    case UpdateStage::idle:
        m_statusLabel->clear();
        break;
    case UpdateStage::downloading:
        // Restores the percent range, which the verifying stage of an earlier run may have set to
        // 0..0.
        m_progress->setRange(0, 100);
        m_progress->setValue(m_state.percent);
        m_statusLabel->setText(t.update.downloading(m_state.percent));
        break;
    case UpdateStage::verifying:
        // A range of 0..0 turns the bar into a busy indicator without a percentage.
        m_progress->setRange(0, 0);
        m_statusLabel->setText(t.update.verifying());
        break;
    case UpdateStage::installing:
        m_statusLabel->setText(t.update.installing());
        break;
    case UpdateStage::failed:
        m_statusLabel->setText(failureText(m_state.failure));
        break;
    }
    // Qt doesn't evaluate a property selector again when the property changes, so without this the
    // label would keep the colour of the earlier stage.
    repolish(m_statusLabel);
}

void WindowsUpdateWall::setState(UpdateWallState state)
{
    // An equal state causes neither a redraw nor a signal.
    if (state == m_state)
        return;
    m_state = std::move(state);
    render();
    emit stateChanged();
}

QString WindowsUpdateWall::versionsText() const { return m_versions->text(); }

// Shows a state without starting or stopping a run; m_running stays as it is.
void WindowsUpdateWall::showState(const UpdateWallState &state) { setState(state); }

void WindowsUpdateWall::startUpdate()
{
    // A second click during a run is ignored.
    if (m_running)
        return;
    try {
        std::shared_ptr<WindowsUpdateInstaller> installer = m_container.read(windowsUpdateInstallerProvider);
        const UpdatePlatform platform = m_container.read(updatePlatformProvider);
        m_running = true;
        // Set before the coroutine is called, because it runs at once up to its first wait and may
        // report progress in that time; the callback below drops reports outside the downloading
        // stage. Written directly instead of through setState(), so the redraw and the signal come
        // even if the state was already the same.
        m_state = UpdateWallState{UpdateStage::downloading, 0, std::nullopt};
        render();
        emit stateChanged();
        // The installer may call the callbacks after the wall is destroyed, so they hold this
        // pointer and test it instead of capturing the wall.
        const QPointer<WindowsUpdateWall> self(this);
        UpdateProgress progress = [self](double fraction) {
            // A late report must not pull the wall back from verifying to downloading.
            if (!self || self->m_state.stage != UpdateStage::downloading)
                return;
            // Rounded down, so 0.999 shows 99 and 100 appears when the fraction reaches 1. Reports
            // of 0.421 and 0.428 both give 42; the second changes nothing, which limits the
            // redraws to one for each new percentage.
            const int percent = int(std::floor(fraction * 100.0));
            if (percent == self->m_state.percent)
                return;
            ++self->m_progressRedraws;
            self->setState(UpdateWallState{UpdateStage::downloading, percent, std::nullopt});
        };
        std::function<void()> onVerifying = [self] {
            if (self)
                self->setState(UpdateWallState{UpdateStage::verifying, self->m_state.percent, std::nullopt});
        };
        // The returned task isn't awaited: the coroutine goes on by itself and reports through the
        // wall. It also catches the installer's exceptions, while the catch below covers what goes
        // wrong here, such as a provider read that throws.
        UpdateRun::run(self, std::move(installer), m_release, std::move(progress), std::move(onVerifying), platform);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Windows update failed: %1").arg(describeFailure(e)));
        m_running = false;
        setState(UpdateWallState{UpdateStage::failed, 0, std::nullopt});
    }
}

void WindowsUpdateWall::openInBrowser()
{
    // Declared outside the try block so that the last warning can name the address.
    QUrl url;
    try {
        const UpdatePlatform platform = m_container.read(updatePlatformProvider);
        url = publicStableDownloadUri(platform.backendBaseUrl);
        // A missing openUrl and one that returns false both lead to the warning at the end. The
        // wall's state doesn't change in either case.
        if (platform.openUrl && platform.openUrl(url))
            return;
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Could not open the download page: %1").arg(describeFailure(e)));
        return;
    }
    AppLogger::warn(QStringLiteral("Could not open %1").arg(url.toString()));
}

void WindowsUpdateWall::keyPressEvent(QKeyEvent *event)
{
    // The system back action is refused: the app cannot be reached from the wall.
    if (event->key() == Qt::Key_Back || event->key() == Qt::Key_Escape ||
        (event->key() == Qt::Key_Left && event->modifiers() & Qt::AltModifier)) {
        // An accepted key press isn't passed on to the parent widget, where it could still trigger
        // a way back.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WindowsUpdateWall::mousePressEvent(QMouseEvent *event)
{
    // The mouse's back button is swallowed in the same way as the back keys.
    if (event->button() == Qt::BackButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WindowsUpdateWall::changeEvent(QEvent *event)
{
    // A forced look doesn't follow the system's theme.
    if (event->type() == QEvent::ThemeChange && !m_forcedDark)
        applyLook();
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- the gate

struct GateCheck {
    // The build number alone decides; debug is just written to the log.
    static bool checkWanted(const PackageInfo &info, bool debug)
    {
        if (shouldCheckForUpdates(info.buildNumber))
            return true;
        AppLogger::info(QStringLiteral("Windows update check off for this build (%1+%2, debug: %3)")
                            .arg(info.version, info.buildNumber, debug ? QStringLiteral("true") : QStringLiteral("false")));
        return false;
    }

    // Compares the installed build with the release. With a minimum of 120 and a newest build of
    // 130, build 118 brings up the wall, build 125 gets a log line about an optional update, and
    // build 130 gets nothing.
    static void decide(WindowsUpdateGate *gate, const PackageInfo &info, const WindowsRelease &release)
    {
        const qint64 installed = info.buildNumber.toLongLong();
        if (!updateRequired(installed, release)) {
            if (installed < release.build)
                AppLogger::info(QStringLiteral("Optional Windows update %1 available").arg(release.msixVersion));
            return;
        }
        AppLogger::info(QStringLiteral("Windows build %1 is below %2 (%3) - update required")
                            .arg(installed)
                            .arg(release.minSupportedBuild)
                            .arg(updateChannelName(UpdateChannel::stable)));
        gate->requireUpdate(release, info.version + QLatin1Char('.') + info.buildNumber);
    }

    static QCoro::Task<> run(QPointer<WindowsUpdateGate> gate, ProviderContainer *container, bool debug)
    {
        try {
            const PackageInfo info = co_await container->future(installedPackageInfoProvider);
            if (checkWanted(info, debug)) {
                std::shared_ptr<WindowsUpdateBackend> backend = container->read(windowsUpdateBackendProvider);
                const std::optional<WindowsRelease> release = co_await backend->fetchLatest(UpdateChannel::stable);
                // The release may be empty and the gate may have been destroyed during the fetch;
                // either way no wall is put up.
                if (release && gate)
                    decide(gate, info, *release);
            }
        } catch (const std::exception &) {
            // A failed check is logged and leaves the app usable, so being offline doesn't lock
            // the user out.
            AppLogger::warn(QStringLiteral("Windows update check failed: %1\n%2")
                                .arg(describeUpdateCause(std::current_exception()), AppLogger::currentStackTrace()));
        }
        // Reached after a failed or skipped check as well, so whoever waits for checkDone isn't
        // left hanging while the gate exists.
        if (gate)
            gate->finishCheck();
    }
};

WindowsUpdateGate::WindowsUpdateGate(QWidget *child, ProviderContainer &container, bool debug, QWidget *parent)
    : QWidget(parent), m_child(child), m_container(container), m_debug(debug)
{
    setObjectName(QStringLiteral("WindowsUpdateGate"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // A null child is allowed and leaves the stack empty until a wall is added.
    if (child)
        m_stack->addWidget(child);
}

void WindowsUpdateGate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag keeps the check to the
    // first one.
    if (!m_started) {
        m_started = true;
        startCheck();
    }
}

void WindowsUpdateGate::startCheck()
{
    GateCheck::run(QPointer<WindowsUpdateGate>(this), &m_container, m_debug);
}

void WindowsUpdateGate::requireUpdate(const WindowsRelease &release, const QString &installedVersion)
{
    m_release = release;
    m_installedVersion = installedVersion;
    // The gate is the wall's parent and so owns it. No look is forced, so the wall follows the
    // platform or the system.
    m_wall = new WindowsUpdateWall(release, installedVersion, UpdateChannel::stable, m_container, std::nullopt, this);
    m_stack->addWidget(m_wall);
    // Making the wall current hides the child, which stays alive behind it.
    m_stack->setCurrentWidget(m_wall);
    // The wall replaces the app: its title stays empty while the wall is shown.
    if (QWidget *w = window(); w && w != this)
        w->setWindowTitle(QString());
    // Done after the wall has become current, so that key presses go to the wall and not to the
    // hidden app.
    m_wall->setFocus();
}

void WindowsUpdateGate::finishCheck()
{
    // Set before the signal, so a slot on checkDone already finds the check finished.
    m_checkFinished = true;
    emit checkDone();
}

} // namespace ondrel
