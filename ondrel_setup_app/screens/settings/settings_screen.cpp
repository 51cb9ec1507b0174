/*
 * Builds a page of two tiles and keeps them in step with the telemetry setting and the saved
 * device keys. The switch follows a provider watch: a click asks the notifier to save, and the
 * watch's callback redraws the switch. The key tile is drawn by showKeys() from m_count,
 * m_countFailed and m_clearing; refreshCount() starts a count, and a finished clearing ends in a
 * new count. The coroutines hold a QPointer to the screen and test it after a wait, because the
 * page can be destroyed meanwhile.
 */
#include "ondrel_setup_app/screens/settings/settings_screen.h"

#include "ondrel_core/components/switch.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// Stands outside the namespace because Q_INIT_RESOURCE declares a global function and can't be
// used inside one.
static void initSettingsIcons() { Q_INIT_RESOURCE(settings_icons); }

namespace ondrel {

namespace {

// The 24 pixel icon sits at the left of a 40 pixel label, which leaves 16 pixels free; with the
// row spacing of 12 the texts start 28 pixels after the icon. The pixmap is drawn for the parent's
// pixel ratio, so it stays sharp on scaled screens.
QLabel *iconLabel(const QString &icon, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(materialPixmap(icon, color, 24, parent->devicePixelRatioF()));
    label->setFixedSize(40, 24);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

/// A list tile: leading icon, title over subtitle, optional trailing widget.
QFrame *listTile(const QString &icon, const QString &title, QLabel *subtitle, QWidget *trailing, QWidget *parent)
{
    auto *tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("SettingsTile"));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(iconLabel(icon, currentTheme().colorScheme.primary, tile), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title, tile);
    setTextRole(titleLabel, TextRole::Title);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    // The caller may pass the subtitle and the trailing widget without a parent; the tile takes
    // both over and deletes them with itself.
    subtitle->setParent(tile);
    subtitle->setWordWrap(true);
    setMuted(subtitle);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    if (trailing) {
        trailing->setParent(tile);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return tile;
}

} // namespace

// Keys passed in win; without them the container's credential store is used. The tiles are built
// before the first syncTelemetry() and refreshCount(), which write to their widgets.
SettingsScreen::SettingsScreen(ProviderContainer &container, std::shared_ptr<SavedDeviceKeys> keys, QWidget *parent)
    : QWidget(parent), m_container(container), m_keys(keys ? std::move(keys) : savedDeviceKeysOver(container.read(credentialStoreProvider)))
{
    const Translations &t = texts();
    const ColorScheme &c = currentTheme().colorScheme;
    initSettingsIcons();
    setObjectName(QStringLiteral("SettingsScreen"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *list = new QWidget(scroll);
    scroll->setWidget(list);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(0);

    // 1. Telemetry consent.
    m_telemetry = new Switch;
    m_telemetry->setObjectName(QStringLiteral("TelemetrySwitch"));
    m_telemetry->setAccessibleName(t.settings.telemetry());
    QFrame *telemetryTile = listTile(QStringLiteral("insights"), t.settings.telemetry(),
                                     new QLabel(t.settings.telemetrySubtitle()), m_telemetry, list);
    telemetryTile->setCursor(Qt::PointingHandCursor);
    telemetryTile->installEventFilter(this);
    telemetryTile->setProperty("telemetryTile", true);
    column->addWidget(telemetryTile);
    // The watch has to be stored before syncTelemetry() runs, since that reads its value. The
    // callback handles later changes; the call below draws the first value.
    m_telemetryWatch = m_container.watch(telemetrySettingProvider, [this] { syncTelemetry(); });
    syncTelemetry();
    connect(m_telemetry, &Switch::clicked, this, [this](bool on) {
        // The switch shows the stored value again until the store has saved the new one.
        m_telemetry->setChecked(!on);
        auto *notifier = m_container.notifier(telemetrySettingProvider);
        // The lambda captures nothing and takes its values as parameters, which are copied into
        // the coroutine's frame. Captures would live in the lambda object, which is gone once this
        // statement ends, while the coroutine may still be waiting in set().
        [](TelemetrySetting *n, bool value, QPointer<SettingsScreen> self) -> QCoro::Task<> {
            try {
                co_await n->set(value);
            } catch (const std::exception &e) {
                // Logged even when the page is gone; the toast needs the page.
                AppLogger::warn(QStringLiteral("Telemetry consent not stored: ") + describeFailure(e));
                if (self)
                    showToast(self, ToastKind::Error, texts().settings.saveFailed());
            }
        }(notifier, on, QPointer<SettingsScreen>(this));
    });

    // 2. Saved device keys.
    m_keysSubtitle = new QLabel(QStringLiteral("\u2026"));
    m_keysSubtitle->setObjectName(QStringLiteral("KeysSubtitle"));
    auto *trash = new QToolButton(this);
    trash->setObjectName(QStringLiteral("KeysClear"));
    trash->setIcon(materialIcon(QStringLiteral("delete"), c.error, 24));
    trash->setIconSize(QSize(24, 24));
    trash->setAutoRaise(true);
    trash->setCursor(Qt::PointingHandCursor);
    trash->setAccessibleName(t.settings.clear());
    trash->setToolTip(t.settings.clear());
    trash->hide();
    connect(trash, &QToolButton::clicked, this, [this] { tapKeysTile(); });
    m_deleteIcon = trash;
    QFrame *keysTile = listTile(QStringLiteral("lock"), t.settings.passwordCache(), m_keysSubtitle, m_deleteIcon, list);
    keysTile->setObjectName(QStringLiteral("KeysTile"));
    keysTile->installEventFilter(this);
    m_keysTile = keysTile;
    column->addWidget(keysTile);
    column->addStretch(1);

    // Comes last because showKeys() uses the subtitle, the delete button and the tile.
    refreshCount();
}

void SettingsScreen::syncTelemetry()
{
    try {
        // The switch emits nothing while the stored value is put in, so a sync can't pass for a
        // change by the user. If value() throws, the switch keeps its position.
        const QSignalBlocker block(m_telemetry);
        m_telemetry->setChecked(m_telemetryWatch.value());
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Telemetry consent unreadable: ") + describeFailure(e));
    }
}

QString SettingsScreen::keysSubtitle() const { return m_keysSubtitle->text(); }

void SettingsScreen::refreshCount()
{
    m_count.reset();
    m_countFailed = false;
    showKeys();
    // A new generation makes earlier counts stale. If count 1 is still waiting when count 2
    // starts, the answer to 1 no longer matches m_generation and is dropped, with its error toast.
    loadCount(++m_generation);
}

QCoro::Task<> SettingsScreen::loadCount(quint64 generation)
{
    QPointer<SettingsScreen> self(this);
    // This copy keeps the key service alive during the wait, even if the screen and its m_keys are
    // destroyed.
    std::shared_ptr<SavedDeviceKeys> keys = m_keys;
    std::optional<int> n;
    QString failure;
    try {
        n = co_await keys->count();
    } catch (const std::exception &e) {
        failure = describeFailure(e);
    }
    if (!self || self->m_generation != generation)
        co_return;
    // Tests whether there is an answer, not its size: a count of 0 is a valid result, and n is
    // empty after an exception.
    if (n) {
        self->m_count = n;
    } else {
        AppLogger::warn(QStringLiteral("Saved device keys could not be counted: ") + failure);
        self->m_countFailed = true;
        showToast(self, ToastKind::Error, texts().settings.readFailed());
    }
    self->showKeys();
}

void SettingsScreen::showKeys()
{
    const Translations &t = texts();
    // The failure is tested first because m_count is empty then as well, and the next branch would
    // show the ellipsis for good.
    if (m_countFailed)
        m_keysSubtitle->setText(t.settings.readFailed());
    else if (!m_count || m_clearing)
        m_keysSubtitle->setText(QStringLiteral("\u2026"));
    else if (*m_count > 0)
        m_keysSubtitle->setText(t.settings.passwordCacheSubtitle(*m_count));
    else
        m_keysSubtitle->setText(t.settings.passwordCacheEmpty());
    // With 3 keys saved the tile is clearable; with the same 3 while a clearing runs it shows the
    // ellipsis, without the button or the hand cursor.
    const bool clearable = m_count && *m_count > 0 && !m_clearing;
    // The focus stays on the page when the delete button it was on goes away.
    if (!clearable && window()->focusWidget() == m_deleteIcon)
        setFocus(Qt::OtherFocusReason);
    m_deleteIcon->setVisible(clearable);
    m_keysTile->setCursor(clearable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SettingsScreen::tapKeysTile()
{
    // Both the tile and its delete button end up here. A click on the tile while the count is
    // pending, zero or failed does nothing.
    if (!m_count || *m_count < 1 || m_clearing)
        return;
    clearKeys();
}

QCoro::Task<> SettingsScreen::clearKeys()
{
    QPointer<SettingsScreen> self(this);
    const Translations &t = texts();
    const bool yes = co_await askConfirmation(this, t.settings.clearConfirmTitle(), t.settings.clearConfirmBody(),
                                              t.settings.clearCancel(), t.settings.clear(), m_deleteIcon);
    // The screen may have been destroyed while the card was open, or another clearing may have
    // begun, so both are tested again after the answer.
    if (!yes || !self || self->m_clearing)
        co_return;
    self->m_clearing = true;
    self->showKeys();
    std::shared_ptr<SavedDeviceKeys> keys = self->m_keys;
    std::optional<int> cleared;
    QString failure;
    try {
        cleared = co_await keys->clearAll();
    } catch (const std::exception &e) {
        failure = describeFailure(e);
    }
    if (!self)
        co_return;
    // Has to be reset before refreshCount(), or showKeys() would go on showing the ellipsis after
    // the new count arrives.
    self->m_clearing = false;
    if (cleared) {
        if (ToastHost *host = ToastHost::of(self))
            host->show(ToastKind::Success, texts().settings.clearedToast(*cleared), std::chrono::seconds(5),
                       ToastPlacement::BottomRight);
    } else {
        AppLogger::warn(QStringLiteral("Saved device keys could not be cleared: ") + failure);
        showToast(self, ToastKind::Error, texts().settings.clearFailed());
    }
    // Counts again after a failure too, since some keys may have been deleted before the store
    // failed.
    self->refreshCount();
}

bool SettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == m_keysTile) {
            tapKeysTile();
            return true;
        }
        // A click on the tile beside the switch is turned into a click on the switch, so it takes
        // the same path through the clicked handler. While the switch is disabled the event goes
        // on as usual.
        if (watched->property("telemetryTile").toBool() && m_telemetry->isEnabled()) {
            m_telemetry->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ondrel
