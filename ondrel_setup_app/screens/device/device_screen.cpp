#include "ondrel_setup_app/screens/device/device_screen.h"

#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"

#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/responsive.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_setup_app/components/device_type_image.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/unsupported_device_screen.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/charts/chart_data.h"
#include "ondrel_setup_app/providers/device_auth/device_access_watch.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"
#include "ondrel_setup_app/providers/device_screen/legacy_websetup.h"
#include "ondrel_setup_app/providers/feedback/feedback_service.h"
#include "ondrel_setup_app/screens/device/device_dialogs.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/screens/device/snowflake_card.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace ondrel {

namespace {

QString currentLanguageCode()
{
    return languageCode(TranslationProvider::exists() ? TranslationProvider::of().locale() : AppLocale::en);
}

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("SectionTitle"));
    label->setFixedHeight(44);
    label->setContentsMargins(16, 0, 0, 0);
    setEmphasised(label);
    return label;
}

/// The header's narrow layout below 700 logical pixels of window width, its wide one
/// from there as long as the column leaves the wide one its room (beside the side menu
/// of a half-screen window it does not: the picture then stands above the card there
/// too); only the one shown takes room. Its minimum width is the narrow layout's, so the
/// wide one never widens the page.
class HeaderSwitch : public QWidget {
public:
    HeaderSwitch(QWidget *narrow, QWidget *wide) : m_narrow(narrow), m_wide(wide)
    {
        narrow->setParent(this);
        wide->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        sync();
    }
    QWidget *currentChild() const { return childFor(width()); }

    QSize minimumSizeHint() const override
    {
        return {m_narrow->minimumSizeHint().width(), heightForWidth(width())};
    }
    QSize sizeHint() const override
    {
        const QSize wide = m_wide->sizeHint();
        return {wide.width(), heightForWidth(width() > 0 ? width() : wide.width())};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        QWidget *child = childFor(width);
        return child->hasHeightForWidth() ? child->heightForWidth(width) : child->sizeHint().height();
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        if (window() != m_window) {
            if (m_window)
                m_window->removeEventFilter(this);
            m_window = window();
            if (m_window && m_window != this)
                m_window->installEventFilter(this);
        }
        sync();
        QWidget::showEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        sync();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Resize)
            sync();
        return QWidget::eventFilter(watched, event);
    }
    bool event(QEvent *event) override
    {
        // A child's size hints changed (texts, pictures): its height may have as well.
        if (event->type() == QEvent::LayoutRequest)
            sync();
        return QWidget::event(event);
    }

private:
    QWidget *childFor(int width) const
    {
        const bool fits = width >= std::max(m_wide->minimumSizeHint().width(), m_wide->minimumWidth());
        return ResponsiveExt::mobile(this) || !fits ? m_narrow : m_wide;
    }
    void sync()
    {
        QWidget *shown = currentChild();
        QWidget *other = shown == m_narrow ? m_wide : m_narrow;
        other->setVisible(false);
        shown->setGeometry(0, 0, width(), heightForWidth(width()));
        shown->setVisible(true);
        if (shown != m_shown) {
            m_shown = shown;
            updateGeometry();
        } else if (shown->height() != height()) {
            updateGeometry();
        }
    }
    QWidget *m_narrow;
    QWidget *m_wide;
    QPointer<QWidget> m_shown;
    QPointer<QWidget> m_window;
};

/// Runs the prompts after the wizard without holding up the page: the feedback prompt
/// is started, and the store review asked for when the count of good runs grew.
QCoro::Task<> runAfterWizardPrompts(ShellHooks hooks, QPointer<QWidget> root, std::shared_ptr<SettingsStore> store,
                                    int countBefore)
{
    try {
        if (hooks.maybeShowFeedbackPrompt && root)
            (void)hooks.maybeShowFeedbackPrompt(root);
        if (store && countBefore < store->goodProvisions())
            co_await maybeRequestStoreReview(store);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Prompts after the wizard failed: %1").arg(describeFailure(e)));
    }
}

/// The page is still open: there, and not closed by the router. A page dropped by a
/// navigation lives on until its deletion from the event loop; a flow of it that
/// resumes meanwhile must not act any more (above all not navigate).
bool stillOpen(const QPointer<DeviceScreen> &page) { return page && !Router::isClosed(page); }

} // namespace

DeviceScreen::DeviceScreen(ProviderContainer &container, Router &router, DevDevice device,
                           FirmwareStatusSource firmware, QWidget *parent)
    : PageScaffold(device.displayName(), new QWidget, parent), m_container(container), m_router(router),
      m_device(std::move(device)), m_firmware(std::move(firmware)), m_self(this)
{
    setObjectName(QStringLiteral("DeviceScreen"));
    appBar()->setLeading(QStringLiteral("arrow_back"), [this] { m_router.back(); });
    QToolButton *refreshButton = appBar()->addAction(
        QStringLiteral("refresh"), [this] { (void)refresh(); }, texts().device.refresh());
    refreshButton->setObjectName(QStringLiteral("RefreshAction"));
    refreshButton->setAccessibleName(texts().device.refresh());
    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, [this] { (void)refresh(); });

    auto *scroll = new QScrollArea(body());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *bodyColumn = new QVBoxLayout(body());
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->addWidget(scroll);
    auto *content = new QWidget;
    m_content = content;
    content->setObjectName(QStringLiteral("DeviceContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(0);
    m_headerSlot = new QVBoxLayout;
    column->addLayout(m_headerSlot);
    column->addSpacing(24);

    const std::optional<DeviceType> type = m_device.deviceType();
    if (type != DeviceType::wifimeter) {
        m_statusCard = new DeviceStatusCard(m_container, m_device, content);
        column->addWidget(m_statusCard);
        column->addSpacing(24);
    }
    auto *actions = new QLabel(texts().device.actions(), content);
    setEmphasised(actions);
    column->addWidget(actions);
    column->addSpacing(12);
    m_tileSlot = new QVBoxLayout;
    column->addLayout(m_tileSlot);

    recompute();
    if (m_model.showsStatistics) {
        column->addSpacing(24);
        m_snowflakeCard = new SnowflakeCard(m_container, m_device, content);
        column->addWidget(m_snowflakeCard);
        column->addSpacing(24);
        column->addWidget(sectionTitle(texts().chart.sectionTitle(), content));
        column->addSpacing(12);
        // One section for the page's life: it keeps its timespan and date, and the page's
        // refresh leaves it alone (only its own Retry reloads it).
        m_statistics = new DeviceStatisticsSection(m_device, m_container, content);
        column->addWidget(m_statistics);
    }
    column->addStretch(1);
    scroll->setWidget(content);

    if (m_firmware.watch)
        m_firmwareWatch = m_firmware.watch(m_container, m_device, [this] { recompute(); });
    recompute();

    if (m_device.isHttps()) {
        try {
            m_certificateWatch = new DeviceAccessWatch(
                DeviceAuthServices::of(m_container), m_device,
                [self = m_self](const DevDevice &trusted) {
                    if (stillOpen(self))
                        self->goOnWithTrusted(trusted);
                },
                this);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Changed certificates of %1 are not asked about on its page: %2")
                                .arg(m_device.ipAddress(), describeFailure(e)));
        }
    }
    if (m_certificateWatch) {
        // The key the page holds was withdrawn (a new certificate trusted, the key not given):
        // the readings fail for want of a key, sending nothing, and Try again asks for it.
        connect(m_certificateWatch, &DeviceAccessWatch::keyWanted, this, [this] {
            returnRefresh();
            if (m_statistics)
                m_container.invalidate(deviceChartProvider(m_statistics->key()));
        });
        // Trying again after a Cancel asks again.
        if (m_statusCard)
            connect(m_statusCard->retryButton(), &QPushButton::clicked, m_certificateWatch,
                    &DeviceAccessWatch::askAgain);
        if (m_statistics)
            connect(m_statistics, &DeviceStatisticsSection::retried, m_certificateWatch,
                    &DeviceAccessWatch::askAgain);
    }
}

DeviceScreen::~DeviceScreen() = default;

void DeviceScreen::recompute()
{
    QList<FwPartStatus> parts;
    if (m_firmware.parts) {
        try {
            parts = m_firmware.parts(m_container, m_device);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Firmware status of %1 unreadable: %2")
                                .arg(m_device.ipAddress(), describeFailure(e)));
        }
    }
    std::optional<QUrl> legacyBase;
    if (legacyLookupApplies(m_device)) {
        const QString version = firmwareVersionInUse(m_device, parts);
        if (m_legacyKey != version) {
            m_legacyKey = version;
            m_legacyWatch = m_container.watch(legacyWebsetupBaseProvider(version), [this] { recompute(); });
        }
        try {
            const AsyncValue<std::optional<QUrl>> base = m_legacyWatch.value();
            if (base.hasValue() && !base.hasError())
                legacyBase = base.value();
        } catch (...) {
            // A failed look-up offers the fallback page.
        }
    }
    const LegacyWebsetupSettings settings = m_container.read(legacyWebsetupSettingsProvider);
    DeviceScreenModel model =
        deriveDeviceScreen(m_device, parts, legacyBase, currentLanguageCode(), settings.fallbackUrl);
    if (m_built && model == m_model)
        return;
    m_model = std::move(model);
    m_built = true;
    rebuildHeader();
    rebuildTiles();
    // The row that had the focus takes it again once the new controls are laid out (in
    // the layout the header shows then); Tab finds them in reading order (PageStack).
    QTimer::singleShot(0, this, [self = m_self] {
        if (!self)
            return;
        const QString label = std::exchange(self->m_refocusRow, QString());
        QWidget *focus = self->window()->focusWidget();
        const bool resting = focus && self->isAncestorOf(focus) && !(focus->focusPolicy() & Qt::TabFocus);
        if (label.isEmpty() || !resting)
            return;
        for (InfoRow *row : self->infoRows()) {
            if (row->spec().label == label && (row->focusPolicy() & Qt::TabFocus))
                row->setFocus(Qt::OtherFocusReason);
        }
    });
    emit modelChanged();
}

QWidget *DeviceScreen::buildPicture(QSize box, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("DevicePictureBox"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    if (box.width() > 0)
        frame->setFixedWidth(box.width());
    frame->setFixedHeight(box.height());
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 12, 12, 12);
    auto *picture = new DevicePicture(m_device, 80, frame);
    picture->setProperty("placeholderIcon", !picture->hasPicture());
    picture->setAccessibleName(m_device.displayName());
    layout->addWidget(picture);
    return frame;
}

QWidget *DeviceScreen::buildInfoCard(QWidget *parent)
{
    const Translations &t = texts();
    const ColorScheme &c = currentTheme().colorScheme;
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("DeviceInfoCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(0);
    auto *heading = new QLabel(t.device.info(), card);
    setEmphasised(heading);
    column->addWidget(heading);
    column->addSpacing(12);

    column->addWidget(new InfoRow({.label = t.device.name(), .value = m_device.displayName()}, card));
    InfoRowSpec ip{.label = t.device.ipAddress(), .value = m_device.ipAddress()};
    if (m_model.webOffered) {
        ip.onTap = [this] { (void)openWebInterface(false); };
        ip.trailingIcon = QStringLiteral("open_in_new");
    }
    column->addWidget(new InfoRow(ip, card));
    column->addWidget(new InfoRow({.label = t.device.serialNumber(), .value = m_device.sn()}, card));
    InfoRowSpec fw{.label = t.device.firmware(), .value = m_model.versionInUse};
    if (m_model.offeredVersion) {
        fw.onTap = [this] { (void)openFirmwareUpdate(); };
        fw.trailingIcon = QStringLiteral("update");
        fw.valueColor = c.error;
        fw.hint = t.fwUpdate.availableHint(*m_model.offeredVersion);
    }
    column->addWidget(new InfoRow(fw, card));
    column->addWidget(new InfoRow({.label = t.device.connection(),
                                   .value = m_device.isHttps() ? QStringLiteral("HTTPS") : QStringLiteral("HTTP"),
                                   .divider = false},
                                  card));
    return card;
}

namespace {

/// The label of the info row under `root` that has the focus, if one has.
QString focusedInfoRow(QWidget *root)
{
    QWidget *focus = root ? QApplication::focusWidget() : nullptr;
    for (QWidget *w = focus; w && root->isAncestorOf(w); w = w->parentWidget()) {
        if (auto *row = qobject_cast<InfoRow *>(w))
            return row->spec().label;
    }
    return {};
}

} // namespace

void DeviceScreen::rebuildHeader()
{
    // The row with the focus keeps it across the rebuild (a firmware offer that comes in
    // while the user is on it).
    const QString focusedRow = focusedInfoRow(m_header);
    if (m_header) {
        m_header->hide();
        m_header->deleteLater();
    }
    auto *narrow = new QWidget;
    auto *narrowColumn = new QVBoxLayout(narrow);
    narrowColumn->setContentsMargins(0, 0, 0, 0);
    narrowColumn->setSpacing(0);
    narrowColumn->addWidget(buildPicture(QSize(0, 200), narrow));
    narrowColumn->addSpacing(24);
    narrowColumn->addWidget(buildInfoCard(narrow));

    auto *wide = new QWidget;
    auto *wideRow = new QHBoxLayout(wide);
    wideRow->setContentsMargins(0, 0, 0, 0);
    wideRow->setSpacing(24);
    wideRow->addWidget(buildPicture(QSize(280, 240), wide), 0, Qt::AlignTop);
    wideRow->addWidget(buildInfoCard(wide), 1, Qt::AlignTop);

    auto *header = new HeaderSwitch(narrow, wide);
    header->setObjectName(QStringLiteral("DeviceHeader"));
    m_header = header;
    m_headerSlot->addWidget(header);
    if (!focusedRow.isEmpty())
        m_refocusRow = focusedRow;
}

void DeviceScreen::rebuildTiles()
{
    // The tile with the focus keeps it across the rebuild.
    std::optional<int> focusedTile;
    for (ActionTile *tile : tiles()) {
        if (tile->hasFocus())
            focusedTile = tile->property("deviceTile").toInt();
    }
    if (m_tiles) {
        m_tiles->hide();
        m_tiles->deleteLater();
    }
    const Translations &t = texts();
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("DeviceTiles"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (DeviceTile which : m_model.tiles) {
        ActionTileSpec spec;
        switch (which) {
        case DeviceTile::meterSettings:
            spec = {QStringLiteral("settings"), t.device.meterSettings.tile(), t.device.meterSettings.tileSubtitle(),
                    {}, [this] { (void)m_router.push(WifiMeterSettingsRoute{m_device}); }};
            break;
        case DeviceTile::newProvision:
            spec = {QStringLiteral("wifi"), t.device.newProvision(), t.device.newProvisionSubtitle(), {},
                    [this] { (void)runNewProvision(); }};
            break;
        case DeviceTile::webInterface:
            spec = {QStringLiteral("open_in_new"), t.device.webInterface(), t.device.webInterfaceSubtitle(), {},
                    [this] { (void)openWebInterface(true); }};
            break;
        case DeviceTile::reboot:
            spec = {QStringLiteral("power"), t.device.reboot(), t.device.rebootSubtitle(), {},
                    [this] { (void)runDeviceAction(DeviceAction::reboot); }};
            break;
        case DeviceTile::factoryReset:
            spec = {QStringLiteral("restart_alt"), t.device.factoryReset(), t.device.factoryResetSubtitle(), {},
                    [this] { (void)runDeviceAction(DeviceAction::factoryReset); }};
            break;
        }
        auto *tile = new ActionTile(spec, box);
        tile->setProperty("deviceTile", int(which));
        column->addWidget(tile);
    }
    m_tiles = box;
    m_tileSlot->addWidget(box);
    if (focusedTile) {
        if (ActionTile *again = tile(DeviceTile(*focusedTile)))
            again->setFocus(Qt::OtherFocusReason);
    }
}

QList<ActionTile *> DeviceScreen::tiles() const
{
    QList<ActionTile *> out;
    if (!m_tiles)
        return out;
    for (ActionTile *tile : m_tiles->findChildren<ActionTile *>(Qt::FindDirectChildrenOnly))
        out.append(tile);
    return out;
}

ActionTile *DeviceScreen::tile(DeviceTile which) const
{
    for (ActionTile *tile : tiles()) {
        if (tile->property("deviceTile").toInt() == int(which))
            return tile;
    }
    return nullptr;
}

QList<InfoRow *> DeviceScreen::infoRows() const
{
    auto *header = static_cast<HeaderSwitch *>(m_header.data());
    if (!header)
        return {};
    QWidget *current = header->currentChild();
    return current ? current->findChildren<InfoRow *>() : QList<InfoRow *>{};
}

void DeviceScreen::invalidateFirmware()
{
    if (m_firmware.invalidate)
        m_firmware.invalidate(m_container, m_device);
}

void DeviceScreen::goOnWithTrusted(const DevDevice &device)
{
    if (device.password() != m_device.password()) {
        // The page and its readings hold the old key: the page opens again with the new one,
        // at once or, under another page (the web page, the wizard, the update), when the
        // user comes back to it.
        m_keyedMeanwhile = device;
        if (reopenIfKeyedMeanwhile())
            return;
    }
    returnRefresh();
    if (m_statistics)
        m_container.invalidate(deviceChartProvider(m_statistics->key()));
}

bool DeviceScreen::reopenIfKeyedMeanwhile()
{
    if (m_router.currentPage() != this)
        return false;
    if (!m_keyedMeanwhile) {
        // A key may have been given over the other page without a question of this page's
        // (the web page asks for it itself): the watch goes on with it.
        if (m_certificateWatch)
            m_certificateWatch->checkHeldKey();
        return false;
    }
    m_router.pushReplacement(DeviceRoute{*m_keyedMeanwhile});
    return true;
}

void DeviceScreen::returnRefresh()
{
    invalidateFirmware();
    if (m_device.deviceType() != DeviceType::wifimeter)
        m_container.invalidate(deviceDataProvider(m_device));
}

QCoro::Task<> DeviceScreen::refresh()
{
    QPointer<DeviceScreen> self(this);
    invalidateFirmware();
    if (m_device.deviceType() == DeviceType::wifimeter)
        co_return;
    bool failed = false;
    bool certificateChanged = false;
    bool keyRequired = false;
    // The page may be gone when the refresh ends: nothing of it is touched after the wait.
    const QString address = m_device.ipAddress();
    try {
        DeviceDataNotifier *poller = m_container.notifier(deviceDataProvider(m_device));
        co_await poller->manualRefresh();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Refresh of %1 failed: %2").arg(address, describeFailure(e)));
        failed = true;
        certificateChanged = certificateChangeOf(std::current_exception()).has_value();
        keyRequired = failedForWantOfKey(std::current_exception());
    }
    if ((certificateChanged || keyRequired) && self && self->m_certificateWatch) {
        // The question (or the key prompt, where the page's key may not be sent: withdrawn,
        // refused by the device) tells why, instead of the toast.
        self->m_certificateWatch->askAgain();
        co_return;
    }
    if (failed && self) {
        if (ToastHost *host = ToastHost::of(self))
            host->show(ToastKind::Warning, texts().device.status.unreachable(), std::chrono::seconds(5),
                       ToastPlacement::BottomRight);
    }
}

QCoro::Task<> DeviceScreen::runNewProvision()
{
    QPointer<DeviceScreen> self(this);
    std::shared_ptr<SettingsStore> store;
    int before = 0;
    try {
        store = m_container.read(settingsStoreProvider);
        before = store->goodProvisions();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Settings unavailable before the wizard: %1").arg(describeFailure(e)));
    }
    Router *router = &m_router;
    const DevDevice shown = m_device;
    const std::optional<DevDevice> result = co_await router->push(NewProvisionRoute{shown});
    // Left meanwhile (a side-menu entry chosen at once after the wizard): no prompts, and
    // above all no replacement over the page the user went to.
    if (!stillOpen(self))
        co_return;
    QPointer<QWidget> root = router->navigator() ? router->navigator()->window() : self->window();
    (void)runAfterWizardPrompts(router->hooks(), root, store, before);
    if (result && result->ipAddress() != shown.ipAddress()) {
        router->pushReplacement(DeviceRoute{*result});
        co_return;
    }
    if (!self->reopenIfKeyedMeanwhile())
        self->returnRefresh();
}

QCoro::Task<> DeviceScreen::runDeviceAction(DeviceAction action)
{
    QPointer<DeviceScreen> self(this);
    const Translations &t = texts();
    const bool reboot = action == DeviceAction::reboot;
    const std::optional<bool> yes =
        co_await askDeviceConfirmation(this, reboot ? t.device.reboot() : t.device.factoryReset(),
                                       reboot ? t.device.rebootConfirm() : t.device.factoryResetConfirm(),
                                       reboot ? t.device.rebootCancel() : t.device.factoryResetCancel(),
                                       reboot ? t.device.reboot() : t.device.factoryReset());
    if (yes != true || !self)
        co_return;
    std::shared_ptr<DeviceRepository> repository = m_container.read(deviceRepositoryProvider);
    ProviderContainer *container = &m_container;
    DeviceActionOutcome outcome = co_await ondrel::runDeviceAction(repository, m_device, action);
    if (!self)
        co_return;
    if ((outcome.certificateChanged || outcome.keyRequired) && stillOpen(self)) {
        // Asked here (or where the page's watch asks already); after Trust and the key (or
        // the key alone, where the page's key was withdrawn) the action the user confirmed
        // is sent, once.
        std::optional<DevDevice> trusted;
        try {
            trusted = co_await askForAccess(*container, m_device, outcome.certificateChanged,
                                            [self] { return stillOpen(self); });
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Asking about the certificate failed: %1").arg(describeFailure(e)));
        }
        if (!stillOpen(self))
            co_return;
        if (trusted)
            outcome = co_await ondrel::runDeviceAction(repository, *trusted, action);
        if (!self)
            co_return;
    }
    // The desktop has no haptic feedback to give here.
    co_await showDeviceActionResult(self, outcome);
    // A reset device is set up anew: leave its page, whatever the outcome.
    if (!reboot && self && m_router.currentPage() == self.data())
        m_router.pop();
}

QCoro::Task<> DeviceScreen::openWebInterface(bool refreshAfter)
{
    QPointer<DeviceScreen> self(this);
    if (!m_model.webOffered)
        co_return;
    const WebInterfaceTarget target = m_model.webTarget();
    // The web page is given the key the page holds: where it may no longer be sent
    // (withdrawn, refused by the device), the web page sends nothing with it and asks for
    // the key as it opens.
    const DevDevice shown = m_device;
    QWidget *page = nullptr;
    try {
        page = createDeviceWebPage(m_container, m_router, shown, target.legacyUrl, target.legacy);
    } catch (const std::exception &e) {
        // Without the web view the page still opens, in the external browser.
        AppLogger::error(QStringLiteral("Web view of %1 unavailable: %2").arg(m_device.ipAddress(), describeFailure(e)));
        if (m_router.hooks().openExternal)
            m_router.hooks().openExternal(deviceWebInitialUrl(m_device, target.legacy, target.legacyUrl));
        co_return;
    }
    co_await m_router.pushPage(page);
    if (stillOpen(self) && !self->reopenIfKeyedMeanwhile() && refreshAfter)
        self->returnRefresh();
}

QCoro::Task<> DeviceScreen::openFirmwareUpdate()
{
    QPointer<DeviceScreen> self(this);
    co_await m_router.push(FirmwareUpdateRoute{m_device});
    if (stillOpen(self) && !self->reopenIfKeyedMeanwhile())
        self->returnRefresh();
}

QWidget *buildDevicePage(ProviderContainer &container, Router &router, const DevDevice &device,
                         FirmwareStatusSource firmware)
{
    if (device.deviceType() == DeviceType::actyrmelE)
        return new UnsupportedDeviceScreen(device, router.hooks().openExternal);
    return new DeviceScreen(container, router, device, std::move(firmware));
}

} // namespace ondrel
