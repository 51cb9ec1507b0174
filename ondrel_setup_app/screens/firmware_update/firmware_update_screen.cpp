/*
 * Draws the page that lists a device's firmware parts, checks them for updates and shows a running
 * update. Two watched values feed it, the status of the parts and the progress of the device's
 * runner, and a change in either calls rebuild(), which builds the whole content anew and swaps it
 * into the scroll area. A click on an Update button goes through confirmAndStart() to the runner,
 * whose progress comes back by the same redraw; Retry makes the status check run again. For an
 * https device a watch on the certificate can hand over the device with another key, and
 * goOnWith() then moves the status check to it while the runner stays the same.
 */
#include "ondrel_setup_app/screens/firmware_update/firmware_update_screen.h"

#include "ondrel_core/components/spinner.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_auth/device_access_watch.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/device_key/key_required_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

// Q_INIT_RESOURCE declares a function of its own and so cannot be used inside a namespace; this
// wrapper stands at global scope for the constructor to call.
static void initFirmwareUpdateIcons() { Q_INIT_RESOURCE(firmware_update_icons); }

namespace ondrel {

namespace {

const ColorScheme &scheme()
{
    return currentTheme().colorScheme;
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The pixmap is asked for at the parent's pixel ratio, or 1.0 without a parent, while the
    // label's size below stays in logical pixels.
    label->setPixmap(materialPixmap(name, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    return label;
}

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Selecting by mouse gives the label no Tab focus, so the search for a control in rebuild()
    // passes over these texts.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString partIcon(FwPartKind kind)
{
    switch (kind) {
    case FwPartKind::controller: return QStringLiteral("memory");
    case FwPartKind::powerStage:
    case FwPartKind::powerStage9s: return QStringLiteral("bolt");
    case FwPartKind::coController: return QStringLiteral("developer_board");
    }
    // The switch has no default, so a compiler can point out a kind that was not added to it; a
    // value that matches no case still gets an icon.
    return QStringLiteral("memory");
}

/// The part of the card that holds `w` (none outside the cards).
QVariant partKindAround(QWidget *w)
{
    // The search begins with w itself and ends at the nearest card; the property is the one
    // buildPartCard() sets.
    for (; w; w = w->parentWidget())
        if (w->objectName() == QLatin1String("FwPartCard"))
            return w->property("partKind");
    // Two invalid QVariants compare equal, so in rebuild() a control outside the cards, such as
    // FwRetry, can still be matched with its successor.
    return {};
}

} // namespace

QString fwStageLabel(FwUpdateStage stage)
{
    const auto &t = texts().fwUpdate;
    switch (stage) {
    case FwUpdateStage::checking: return t.stageChecking();
    case FwUpdateStage::downloading: return t.stageDownloading();
    case FwUpdateStage::installing: return t.stageInstalling();
    case FwUpdateStage::rebooting: return t.stageRebooting();
    case FwUpdateStage::verifying: return t.stageVerifying();
    // Idle, success and failure end here with an empty text; buildPartCard() has cases of its own
    // for those three and asks for a label only for the other stages.
    default: return {};
    }
}

QString fwPartName(FwPartKind kind)
{
    const auto &t = texts().fwUpdate;
    switch (kind) {
    case FwPartKind::controller: return t.partController();
    case FwPartKind::powerStage: return t.partPowerStage();
    case FwPartKind::powerStage9s: return t.partPowerStage9s();
    case FwPartKind::coController: return t.partCoController();
    }
    return {};
}

// The order matters: rebuild() reads m_scroll, m_status and m_progress, so all three are set
// before it is called at the end. The scroll area is made in the call to the base class and
// fetched back through body().
FirmwareUpdateScreen::FirmwareUpdateScreen(ProviderContainer &container, DevDevice device,
                                           std::function<void()> onBack, QWidget *parent)
    : PageScaffold(texts().fwUpdate.title(), new QScrollArea, parent), m_container(container),
      m_device(std::move(device))
{
    initFirmwareUpdateIcons();
    setObjectName(QStringLiteral("FirmwareUpdateScreen"));
    if (onBack)
        appBar()->setLeading(QStringLiteral("arrow_back"), std::move(onBack));
    m_scroll = qobject_cast<QScrollArea *>(body());
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_status = m_container.watch(fwUpdateStatusProvider(m_device), [this] { rebuild(); });
    // The device's one runner, whatever key the page holds.
    m_progress = m_container.watch(fwUpdateRunnerProvider(m_device), [this] { rebuild(); });
    watchCertificate();
    rebuild();
}

void FirmwareUpdateScreen::watchCertificate()
{
    // Without https there is no certificate to watch. No watch is made then, which is why
    // goOnWith() and the Retry handler test m_certificateWatch before they use it.
    if (!m_device.isHttps())
        return;
    QPointer<FirmwareUpdateScreen> self(this);
    try {
        m_certificateWatch = new DeviceAccessWatch(
            DeviceAuthServices::of(m_container), m_device,
            [self](const DevDevice &device) {
                if (self)
                    self->goOnWith(device);
            },
            this);
    } catch (const std::exception &e) {
        // A failure costs the page only the questions about a changed certificate: the constructor
        // still goes on to rebuild().
        AppLogger::warn(QStringLiteral("Changed certificates of %1 are not asked about on its firmware page: %2")
                            .arg(m_device.ipAddress(), describeFailure(e)));
        return;
    }
    // A question the page beneath (or a run) opened holds here too: after its Trust and
    // key the page goes on with the key.
    m_certificateWatch->followOtherQuestions();
    // The key withdrawn (a new certificate trusted, the key not given): the check fails
    // for want of it, sending nothing, and the page says so; Retry asks for the key.
    connect(m_certificateWatch, &DeviceAccessWatch::keyWanted, this, [self] {
        if (self)
            self->m_container.invalidate(fwUpdateStatusProvider(self->m_device));
    });
}

// The status entry is chosen by the device, key included. An equal device therefore keeps its
// entry, which only has to be invalidated, while a device with another key needs a new watch on
// another entry.
void FirmwareUpdateScreen::goOnWith(const DevDevice &device)
{
    if (device == m_device) {
        // The same key (or the certificate alone) accepted: the check runs again.
        m_container.invalidate(fwUpdateStatusProvider(m_device));
        return;
    }
    // Set before anything else, because the new watch, Retry, dismiss() and the start of a run all
    // take the device from this member.
    m_device = device;
    m_status = m_container.watch(fwUpdateStatusProvider(m_device), [this] { rebuild(); });
    // An exception is dropped here because rebuild() below reads the same value again and logs a
    // std::exception that comes from it.
    try {
        // An entry of that key kept from before with its failure is not what holds now.
        if (m_status.value().hasError())
            m_container.invalidate(fwUpdateStatusProvider(m_device));
    } catch (...) {
    }
    // The runner stays: it is the device's, and a busy run takes up the new key itself.
    // The watch asks about the key the page holds now.
    if (m_certificateWatch)
        m_certificateWatch->holdKeyOf(m_device);
    // Draws at once what the new entry holds now, without waiting for its next change.
    rebuild();
}

// Nothing in the content is updated in place: each call replaces all of it, so its buttons and
// labels last only until the next redraw. State that must outlast one belongs in the page or the
// providers.
void FirmwareUpdateScreen::rebuild()
{
    QWidget *content = nullptr;
    // The builders run inside the try as well. After an exception an empty widget stands in, so
    // the swap below always has content to put in.
    try {
        const AsyncValue<QList<FwPartStatus>> status = m_status.value();
        // Both values are copied, so the heading, the cards and the progress of one redraw come
        // from the same state.
        const FwUpdateProgress progress = m_progress.value();
        content = status.when(
            [&](const QList<FwPartStatus> &parts) { return buildPartList(parts, progress); },
            [&](const AsyncError &error) { return buildCheckError(failedForWantOfKey(error.exception)); },
            [&]() -> QWidget * {
                auto *box = new QWidget;
                auto *l = new QVBoxLayout(box);
                auto *spinner = new Spinner(40, box, 4);
                spinner->setAccessibleName(texts().fwUpdate.stageChecking());
                l->addWidget(spinner, 0, Qt::AlignCenter);
                return box;
            });
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Firmware update page could not be drawn: ") + describeFailure(e));
        content = new QWidget;
    }
    // Keeps the reader's place in the list across redraws, and the keyboard focus on the
    // page: on the same control of the new content when there is one, else on the page
    // itself (the control that had it may be gone, e.g. the Update button of a started run).
    const int scrolled = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    // The window's own focus widget is known even while another window is active, when the
    // application's would be null; a redraw in the background thus keeps the focus too.
    QWidget *focus = window()->focusWidget();
    const bool focusInside = m_scroll->widget() && focus && m_scroll->widget()->isAncestorOf(focus);
    const QString focusName = focusInside ? focus->objectName() : QString();
    const QVariant focusPart = focusInside ? partKindAround(focus) : QVariant();
    // The page takes the focus before the old content leaves. If the widget that holds the focus
    // were removed first, Qt would choose the next place for it.
    if (focusInside)
        setFocus(Qt::OtherFocusReason);
    // Taken out first, because setWidget() deletes the widget it replaces at once. A redraw can
    // follow from a click in the old content, and deleteLater() keeps that button alive until its
    // handler has returned.
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(content);
    if (old)
        old->deleteLater();
    // setValue() clamps to the new range: a place of 400 in content that now scrolls only to 250
    // becomes 250.
    if (m_scroll->verticalScrollBar())
        m_scroll->verticalScrollBar()->setValue(scrolled);
    // A focus elsewhere in the window is left alone. The page itself holds it when an earlier
    // redraw found no control to take it: Retry is clicked, the spinner offers none and the page
    // keeps the focus, then the list arrives and its first usable button gets it.
    if (!focusInside && focus != this)
        return;
    // Asks isHidden() and not isVisible(), since the new content counts as invisible while the
    // page itself is not shown yet.
    const auto takes = [](QWidget *w) {
        return w->isEnabled() && !w->isHidden() && (w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty();
    };
    if (!focusName.isEmpty()) {
        // The name alone is not enough, as each card with an update has a button named
        // FwUpdateButton. If the focus was in the power stage's card, the controller's button is
        // found too but skipped, because its card has another partKind. A button that is now
        // disabled is skipped as well, and the search below takes over.
        for (QWidget *w : content->findChildren<QWidget *>(focusName)) {
            if (takes(w) && partKindAround(w) == focusPart) {
                w->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
    // The control is gone (the Update button of a started run, a key view answered): the
    // focus goes to the first control of the new content, never to the page's frame.
    for (QWidget *w : content->findChildren<QWidget *>()) {
        if (takes(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

QWidget *FirmwareUpdateScreen::buildCheckError(bool keyNeeded)
{
    const auto &t = texts().fwUpdate;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("FwCheckError"));
    box->setProperty("needsKey", keyNeeded);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    QPointer<FirmwareUpdateScreen> self(this);
    // Serves the Retry button of both forms of the error view. The check is invalidated first,
    // then the watch may put its question.
    const auto retried = [self] {
        if (!self)
            return;
        self->m_container.invalidate(fwUpdateStatusProvider(self->m_device));
        // After a check that met a changed certificate, or failed for want of the key:
        // the question (or the key prompt) comes now, also after a Cancel.
        if (self->m_certificateWatch)
            self->m_certificateWatch->askAgain();
    };
    if (keyNeeded) {
        // Why, as every page of the device says it.
        auto *view = new KeyRequiredView(KeyRequiredView::Size::page, t.retry(), box);
        // The same name as the button of the other form, so rebuild() can carry the focus from one
        // to the other.
        view->retryButton()->setObjectName(QStringLiteral("FwRetry"));
        connect(view->retryButton(), &QPushButton::clicked, this, retried);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        return box;
    }
    // One part of the spare height goes above and two below: of 300 spare pixels, 100 are above
    // the icon and 200 under the button.
    column->addStretch(1);
    column->addWidget(iconLabel(QStringLiteral("cloud_off"), scheme().outline, 64, box), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *text = wrappedLabel(t.checkError(), box);
    text->setObjectName(QStringLiteral("FwCheckErrorText"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addSpacing(16);
    auto *retry = new QPushButton(materialIcon(QStringLiteral("refresh"), scheme().onPrimary, 18), t.retry(), box);
    retry->setObjectName(QStringLiteral("FwRetry"));
    setButtonVariant(retry, ButtonVariant::Filled);
    connect(retry, &QPushButton::clicked, this, retried);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(2);
    return box;
}

QWidget *FirmwareUpdateScreen::buildPartList(const QList<FwPartStatus> &parts, const FwUpdateProgress &progress)
{
    const auto &t = texts().fwUpdate;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("FwPartList"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // An empty list has no update in it, so the heading then reads as up to date and no cards
    // follow.
    const bool anyUpdate =
        std::any_of(parts.begin(), parts.end(), [](const FwPartStatus &p) { return p.updateAvailable(); });
    auto *heading = wrappedLabel(anyUpdate ? t.updatesAvailable() : t.allUpToDate(), box);
    heading->setObjectName(QStringLiteral("FwHeading"));
    setMuted(heading);
    column->addWidget(heading);
    // The device has one runner, so a run on one part disables the Update buttons of the others
    // too.
    const bool canStart = !progress.isBusy();
    for (const FwPartStatus &part : parts) {
        // Only the card whose spec matches the runner's part gets the progress; the others get
        // none and show neither a bar nor a result.
        std::optional<FwUpdateProgress> own;
        if (progress.part && progress.part->spec() == part.spec())
            own = progress;
        column->addWidget(buildPartCard(part, own, canStart));
    }
    column->addStretch(1);
    return box;
}

QWidget *FirmwareUpdateScreen::buildPartCard(const FwPartStatus &part, const std::optional<FwUpdateProgress> &progress,
                                             bool canStart)
{
    const auto &t = texts().fwUpdate;
    const ColorScheme &c = scheme();
    const FwPartKind kind = part.spec().kind();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("FwPartCard"));
    // Read back by partKindAround() to tell apart the controls of different cards that share a
    // name.
    card->setProperty("partKind", valueName(kind));
    markCard(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    const bool hasUpdate = part.updateAvailable();
    QLabel *icon = iconLabel(partIcon(kind), hasUpdate ? c.error : c.primary, 28, card);
    icon->setAccessibleName(fwPartName(kind));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    // Name and versions wrap beside a narrow page's Update button ("b0022502 →" over the
    // offered version) rather than push the card past the page's edge.
    auto *name = new QLabel(fwPartName(kind), card);
    name->setWordWrap(true);
    setTextRole(name, TextRole::TitleSmall);
    names->addWidget(name);
    auto *versions = new QLabel(hasUpdate ? part.installedVersion() + QStringLiteral(" \u2192 ") + part.offeredVersion()
                                          : part.installedVersion(),
                                card);
    versions->setObjectName(QStringLiteral("FwVersions"));
    versions->setWordWrap(true);
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt pick a fixed-pitch font where no family goes by the name monospace.
    mono.setStyleHint(QFont::Monospace);
    versions->setFont(mono);
    versions->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setMuted(versions);
    names->addWidget(versions);
    row->addLayout(names, 1);

    // Decides the right end of the row: a tick without an update, a button with one, and nothing
    // while this part is being updated, as the bar below shows the run. After a failure the part
    // is no longer busy, so its button is back above the error.
    const bool busyHere = progress && progress->isBusy();
    if (!hasUpdate) {
        QLabel *ok = iconLabel(QStringLiteral("check_circle"), c.success, 24, card);
        ok->setObjectName(QStringLiteral("FwUpToDate"));
        ok->setAccessibleName(t.allUpToDate());
        row->addWidget(ok, 0, Qt::AlignVCenter);
    } else if (!busyHere) {
        auto *update = new QPushButton(t.updateNow(), card);
        update->setObjectName(QStringLiteral("FwUpdateButton"));
        update->setAccessibleName(t.updateNow() + QStringLiteral(" ") + fwPartName(kind));
        setButtonVariant(update, ButtonVariant::Filled);
        update->setEnabled(canStart);
        QPointer<FirmwareUpdateScreen> self(this);
        // The part is captured by value because the list it comes from does not outlast the status
        // it was drawn from.
        connect(update, &QPushButton::clicked, this, [self, part, update] {
            if (self)
                self->confirmAndStart(part, update);
        });
        row->addWidget(update, 0, Qt::AlignVCenter);
    }
    column->addLayout(row);

    if (!progress)
        return card;
    switch (progress->stage) {
    case FwUpdateStage::success:
        column->addWidget(buildResultRow(QStringLiteral("check_circle"), c.success, t.success(), false));
        break;
    case FwUpdateStage::failure:
        // Trimmed because the error text is optional: without one, the joined text would end in an
        // empty line.
        column->addWidget(buildResultRow(QStringLiteral("error"), c.error,
                                         (t.failed() + QStringLiteral("\n") + progress->error.value_or(QString())).trimmed(),
                                         true));
        break;
    case FwUpdateStage::idle:
        break;
    // The remaining stages are those of a run under way.
    default: {
        auto *bar = new QProgressBar(card);
        bar->setObjectName(QStringLiteral("FwProgressBar"));
        bar->setTextVisible(false);
        bar->setAccessibleName(fwStageLabel(progress->stage));
        if (progress->percent) {
            bar->setRange(0, 100);
            // QProgressBar ignores a value outside its range: 103 would leave the bar without a
            // value, clamped it shows 100.
            bar->setValue(std::clamp(*progress->percent, 0, 100));
        } else {
            bar->setRange(0, 0); // runs without an end
        }
        column->addWidget(bar);
        QString stage = fwStageLabel(progress->stage);
        // Only %1 is replaced and the last percent sign stays, so 42 adds " (42%)" to the stage.
        if (progress->percent)
            stage += QStringLiteral(" (%1%)").arg(*progress->percent);
        auto *stageLabel = wrappedLabel(stage, card);
        stageLabel->setObjectName(QStringLiteral("FwStage"));
        setMuted(stageLabel);
        column->addWidget(stageLabel);
        if (progress->stalled) {
            auto *hint = wrappedLabel(t.stalledHint(), card);
            hint->setObjectName(QStringLiteral("FwStalledHint"));
            setMuted(hint);
            column->addWidget(hint);
        }
        auto *warning = wrappedLabel(t.keepPowered(), card);
        warning->setObjectName(QStringLiteral("FwKeepPowered"));
        setTextTone(warning, TextTone::Error);
        column->addWidget(warning);
        break;
    }
    }
    return card;
}

// Success and failure share this row; the error flag changes only the tone of the text.
QWidget *FirmwareUpdateScreen::buildResultRow(const QString &icon, const QColor &color, const QString &text, bool error)
{
    auto *rowBox = new QWidget;
    rowBox->setObjectName(QStringLiteral("FwResultRow"));
    auto *row = new QHBoxLayout(rowBox);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(12);
    row->addWidget(iconLabel(icon, color, 22, rowBox), 0, Qt::AlignTop);
    auto *label = wrappedLabel(text, rowBox);
    label->setObjectName(QStringLiteral("FwResultText"));
    if (error)
        setTextTone(label, TextTone::Error);
    row->addWidget(label, 1);
    auto *close = new QToolButton(rowBox);
    close->setObjectName(QStringLiteral("FwDismiss"));
    close->setIcon(materialIcon(QStringLiteral("close"), scheme().onSurfaceVariant, 20));
    close->setAutoRaise(true);
    close->setAccessibleName(texts().discoveryInfo.close());
    close->setToolTip(texts().discoveryInfo.close());
    QPointer<FirmwareUpdateScreen> self(this);
    connect(close, &QToolButton::clicked, this, [self] {
        if (self)
            self->dismiss();
    });
    row->addWidget(close, 0, Qt::AlignTop);
    return rowBox;
}

void FirmwareUpdateScreen::dismiss()
{
    // The result is kept in the runner, not in the row. Hiding the row alone would bring it back
    // with the next redraw, so the runner is reset.
    m_container.notifier(fwUpdateRunnerProvider(m_device))->reset();
}

// The part is taken by value because the coroutine outlives the click: a redraw during the
// question can delete the button together with the copy held in its click handler. m_device is
// read only after the answer, so a key that goOnWith() took up in the meantime is the one the run
// starts with.
QCoro::Task<> FirmwareUpdateScreen::confirmAndStart(FwPartStatus part, QWidget *asker)
{
    // One question at a time: a redraw can put a fresh Update button on the page while the first
    // question is still open.
    if (m_asking)
        co_return;
    m_asking = true;
    QPointer<FirmwareUpdateScreen> self(this);
    const auto &t = texts().fwUpdate;
    bool yes = false;
    // If the question fails, yes stays false and no update starts.
    try {
        yes = co_await askConfirmation(this, t.confirmTitle(), t.confirmBody(part.installedVersion(), part.offeredVersion()),
                                       t.cancel(), t.updateNow(), asker);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Firmware update confirmation failed: ") + describeFailure(e));
    }
    // The page may have been closed while the question was open, so this test comes before any
    // member is touched.
    if (!self)
        co_return;
    // Cleared before the answer is looked at, so that after a Cancel or a failed question the next
    // click asks again.
    m_asking = false;
    if (!yes)
        co_return;
    // The run belongs to the device's runner; the page does not wait for it.
    m_container.notifier(fwUpdateRunnerProvider(m_device))->start(part, m_device);
}

} // namespace ondrel
