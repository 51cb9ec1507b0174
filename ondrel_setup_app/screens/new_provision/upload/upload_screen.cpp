/*
 * Drives the upload step of the wizard: it sends the run's configuration to the device and swaps a
 * stacked widget between progress, success and failure views. The coroutine startUpload awaits the
 * notifier's upload and sorts the outcome into success, a refusal for want of a key, or another
 * failure. The refusal and a changed certificate lead to a prompt, after which the device is
 * stored in the run and a new attempt starts. Once the page is built, setStatus keeps status,
 * error text and visible view in step. TcpWriteDocs works apart from this, following the run and
 * the manual through its own watches. The coroutines hold a QPointer because the page can be
 * deleted while they wait.
 */
#include "ondrel_setup_app/screens/new_provision/upload/upload_screen.h"

#include "ondrel_capabilities/enum_info.h"
#include "ondrel_core/http/http_types.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/view/dita_view.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/dita_images/dita_image_provider.h"
#include "ondrel_setup_app/providers/docs/doc_links.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"
#include "ondrel_setup_app/screens/new_provision/upload/upload_pictures.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ondrel {

namespace {

/// Widest column of the page's texts and instructions.
constexpr int kColumnWidth = 720;

QLabel *plainLabel(const QString &text, QWidget *parent, bool centred = true)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // device and catalogue texts are never rich text
    label->setWordWrap(true);
    if (centred)
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

/// A column of at most kColumnWidth, centred in `host`.
QVBoxLayout *centredColumn(QWidget *host, int margin)
{
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(margin, margin, margin, margin);
    auto *column = new QWidget(host);
    column->setMaximumWidth(kColumnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column takes the width up to its maximum; the rest is shared out either side.
    row->addStretch(1);
    // The factor of 1000 gives the column nearly all the width until its maximum is reached, and
    // the two stretches then halve what is left. In a host 1000 wide with margin 24, 952 is
    // available: the column stops at 720 and 116 stays free on either side. In a host 500 wide it
    // takes almost the whole 452.
    row->addWidget(column, 1000);
    row->addStretch(1);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

/// The failure's English text: as tall as it needs, scrolling beyond a few lines.
class ErrorTextArea : public QScrollArea {
public:
    ErrorTextArea(QLabel *label, QWidget *parent) : QScrollArea(parent), m_label(label)
    {
        setObjectName(QStringLiteral("uploadErrorTextArea"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(label);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override { return {kColumnWidth, fittingHeight(kColumnWidth)}; }
    // The minimum stays at 40 or less, so a long message does not force the page to grow; an empty
    // one asks for no height.
    QSize minimumSizeHint() const override { return {120, std::min(fittingHeight(width()), 40)}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The wrapped text needs another height at another width, so the height follows each
        // change of width. setFixedHeight can itself cause a resize; the comparison ends that
        // loop, because the second pass finds the height already right.
        QScrollArea::resizeEvent(event);
        const int h = fittingHeight(width());
        if (h != height())
            setFixedHeight(h);
    }

private:
    int fittingHeight(int width) const
    {
        // The width is raised to at least 60 before the label is measured, and the 2 added leaves
        // a little room below the text. A label 58 high gives an area of 60; one 400 high is cut
        // to 180 and scrolls.
        if (m_label->text().isEmpty())
            return 0;
        return std::min(m_label->heightForWidth(std::max(width, 60)) + 2, 180);
    }
    QLabel *m_label;
};

} // namespace

// ------------------------------------------------------------------ partner instructions

std::optional<ManualMapKey> tcpWriteManualKey(const NewProvisionState &state, const QString &language)
{
    // Only a manual periphery whose product is a Modbus slave yields a key. A run without a
    // periphery, or with another kind, ends here with no key, and TcpWriteDocs then shows nothing.
    const std::optional<PeripheryConfig> &periphery = state.peripheryConfig();
    const ManualPeripheryConfig *manual = periphery ? periphery->asManual() : nullptr;
    if (!manual || !manual->product || !manual->product->asModbusSlave())
        return std::nullopt;
    if (!manual->vendor.manual || manual->vendor.manual->isEmpty())
        return std::nullopt;
    // The product stays unset while the run has no device type. It is part of the key, so a device
    // type set later gives a different key and makes TcpWriteDocs watch another map.
    std::optional<QString> product;
    if (state.deviceType())
        product = valueName(*state.deviceType());
    return ManualMapKey{*manual->vendor.manual, language, product};
}

// The map's own mode list is checked first, so a map that does not declare the write mode gives
// nothing even if it has topics without modes. In a map that declares it, of three topics with no
// modes, the write mode and some other mode, the first two are kept.
QList<DitaMapTopic> tcpWriteTopics(const DitaMap &map)
{
    QList<DitaMapTopic> out;
    if (!map.commModes.contains(kTcpWriteMode))
        return out;
    for (const DitaMapTopic &topic : map.topics)
        if (topic.commModes.isEmpty() || topic.commModes.contains(kTcpWriteMode))
            out.append(topic);
    return out;
}

TcpWriteDocs::TcpWriteDocs(ProviderContainer &container, QWidget *parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("tcpWriteDocs"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 8, 0, 0);
    m_column->setSpacing(0);
    // Hidden explicitly, because a child that was never hidden would appear together with its
    // parent. redraw shows it again once topics are in place.
    hide();
    // This watch serves as a trigger; redraw reads the run by itself through peek. Both the run's
    // watch and the map's watch lead to redraw, so it has to cope with being called when nothing
    // relevant has changed.
    m_runWatch = m_container.watch(newProvisionProvider, [this] { redraw(); });
    redraw();
}

TcpWriteDocs::~TcpWriteDocs() = default;

void TcpWriteDocs::clear()
{
    // A layout item does not own its widget, so the two are released separately. The widget goes
    // through deleteLater and lives until control is back in the event loop, while the item is
    // deleted at once.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Forgetting the drawn map matters as much as removing the widgets: if it stayed set, redraw
    // would take the same map for already shown and leave the area empty.
    m_drawnMap.reset();
    m_topicCount = 0;
    hide();
}

void TcpWriteDocs::redraw()
{
    // Failures end in the log and an empty area. The first redraw runs inside startUpload's try
    // block, by way of the constructor, so an exception let out here would turn a successful
    // upload into the error view.
    try {
        std::optional<ManualMapKey> key;
        if (const std::optional<NewProvisionState> s = m_container.peek(newProvisionProvider))
            key = tcpWriteManualKey(*s, docLanguageCode());
        // The run notifies for changes that have nothing to do with the manual. The map is watched
        // anew only when the key differs; the old watch is dropped first, and without a key none
        // takes its place.
        if (key != m_key) {
            m_key = key;
            m_mapWatch = {};
            if (m_key)
                m_mapWatch = m_container.watch(manualMapProvider(*m_key), [this] { redraw(); });
        }
        const AsyncValue<DitaMap> value = m_key ? m_mapWatch.value() : AsyncValue<DitaMap>();
        // Nothing while loading or after a failure: the success view simply ends.
        if (!m_key || value.isLoading() || value.hasError() || !value.hasValue()) {
            clear();
            return;
        }
        const DitaMap &map = value.value();
        // The same map is already on screen, so the topic views are kept instead of being built
        // again on a notification from the run.
        if (m_drawnMap == map)
            return;
        clear();
        const QList<DitaMapTopic> topics = tcpWriteTopics(map);
        if (topics.isEmpty())
            return;

        const QStringList deviceProducts = docProductsFor(m_key->product);
        DitaImageLoader *images = m_container.read(ditaImageLoaderProvider).get();
        QList<QWidget *> views;
        for (const DitaMapTopic &topic : topics) {
            // Caught per topic, so that one that cannot be filtered or parsed is logged and left
            // out while the others still appear.
            try {
                const QString xml = filterDita(topic.xml, deviceProducts, std::nullopt, kTcpWriteMode);
                // The link handler runs long after this loop, when the topic list is gone, so it
                // captures its own copy of the address.
                const QString url = topic.url;
                DitaView *view = DitaView::fromXml(
                    xml, map.keyStore, [url](const QString &href) { openDocLink(href, url); }, url, this, images);
                view->setObjectName(QStringLiteral("tcpWriteTopic"));
                views.append(view);
            } catch (const Exception &e) {
                AppLogger::warn(QStringLiteral("Partner setup topic %1 skipped: %2").arg(topic.url, e.message()));
            }
        }
        // If no topic could be built, neither divider nor heading is added. The drawn map is still
        // unset then, so the next notification tries again.
        if (views.isEmpty())
            return;

        auto *divider = new QFrame(this);
        divider->setObjectName(QStringLiteral("tcpWriteDivider"));
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        m_column->addWidget(divider);
        m_column->addSpacing(16);
        auto *heading = plainLabel(texts().documentation.partnerSetupTitle(), this);
        heading->setObjectName(QStringLiteral("tcpWriteHeading"));
        setTextRole(heading, TextRole::Title);
        m_column->addWidget(heading);
        m_column->addSpacing(16);
        // The gap goes between topics, not above the first, which already has the heading's
        // spacing.
        for (int i = 0; i < views.size(); ++i) {
            if (i > 0)
                m_column->addSpacing(20);
            m_column->addWidget(views[i]);
        }
        // Recorded last, when the layout is complete; an exception on the way here leaves it
        // unset. The count covers the views that were built: with three matching topics of which
        // one was skipped, it is 2.
        m_drawnMap = map;
        m_topicCount = int(views.size());
        show();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Partner setup instructions not shown: ") + describeFailure(e));
        clear();
    }
}

// ------------------------------------------------------------------ page

UploadScreen::UploadScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("uploadScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_views = new QStackedWidget(this);
    layout->addWidget(m_views);
    // The three views must exist before the first upload, since setStatus uses the error label,
    // its scroll area and the Retry button without checking them. The zero timer below runs
    // startUpload from the event loop, after construction, and not at all if the page is deleted
    // first.
    m_uploadingView = buildUploadingView();
    m_successView = buildSuccessView();
    m_errorView = buildErrorView();
    m_views->addWidget(m_uploadingView);
    m_views->addWidget(m_successView);
    m_views->addWidget(m_errorView);
    m_views->setCurrentWidget(m_uploadingView);

    // Every visit makes a new page, and every new page uploads once by itself.
    QTimer::singleShot(0, this, [this] { [[maybe_unused]] QCoro::Task<> started = startUpload(); });
}

UploadScreen::~UploadScreen() = default;

QWidget *UploadScreen::buildUploadingView()
{
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("uploadingView"));
    QVBoxLayout *column = centredColumn(view, 24);
    column->addStretch(1);
    auto *animation = new UploadCloudAnimation(view);
    animation->setAccessibleName(texts().upload.inProgress());
    column->addWidget(animation, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto *heading = plainLabel(texts().upload.inProgress(), view);
    setTextRole(heading, TextRole::Headline);
    column->addWidget(heading);
    auto *subtitle = plainLabel(texts().upload.inProgressSubtitle(), view);
    setMuted(subtitle);
    column->addWidget(subtitle);
    column->addStretch(1);
    return view;
}

// Built as a scroll area because the partner instructions added later can be taller than the page.
// The stretches above and below keep the short form of the view in the middle.
QWidget *UploadScreen::buildSuccessView()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("successView"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(texts().upload.success());
    auto *content = new QWidget(scroll);
    QVBoxLayout *column = centredColumn(content, 24);
    column->addStretch(1);
    m_check = new SuccessCheckAnimation(content);
    m_check->setAccessibleName(texts().upload.success());
    column->addWidget(m_check, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto *heading = plainLabel(texts().upload.success(), content);
    setTextRole(heading, TextRole::Headline);
    column->addWidget(heading);
    auto *subtitle = plainLabel(texts().upload.successSubtitle(), content);
    setMuted(subtitle);
    column->addWidget(subtitle);
    m_successColumn = column; // the partner instructions come under the subtitle on success
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget *UploadScreen::buildErrorView()
{
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("errorView"));
    QVBoxLayout *column = centredColumn(view, 24);
    column->addStretch(1);
    auto *icon = new ErrorOutlineIcon(72, view);
    icon->setAccessibleName(texts().upload.failed());
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *heading = plainLabel(texts().upload.failed(), view);
    setTextRole(heading, TextRole::Headline);
    column->addWidget(heading);
    m_errorLabel = plainLabel(QString(), view);
    m_errorLabel->setObjectName(QStringLiteral("uploadErrorText"));
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setMuted(m_errorLabel);
    // The label starts empty and is filled by setStatus. Inside the scroll area a long message
    // scrolls by itself, while heading and Retry keep their place.
    m_errorScroll = new ErrorTextArea(m_errorLabel, view);
    column->addWidget(m_errorScroll);
    column->addSpacing(12);
    m_retry = new QPushButton(materialIcon(QStringLiteral("refresh"), currentTheme().colorScheme.onPrimary),
                              texts().upload.retry(), view);
    m_retry->setObjectName(QStringLiteral("uploadRetry"));
    m_retry->setAccessibleName(texts().upload.retry());
    setButtonVariant(m_retry, ButtonVariant::Filled);
    // The check makes a second quick click harmless: startUpload sets the status to uploading
    // before its first wait, so the second click no longer finds an error and starts nothing.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_status == Status::error)
            [[maybe_unused]] QCoro::Task<> started = startUpload();
    });
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

NewProvisionNotifier *UploadScreen::run() const { return m_container.notifier(newProvisionProvider); }

void UploadScreen::haptic(bool heavy)
{
    // Haptic feedback is optional. The calls come from the upload coroutines, where an exception
    // would be reported as a failed upload, so it is logged and dropped here.
    try {
        m_container.read(hapticsProvider)->impact(heavy ? HapticImpact::heavy : HapticImpact::medium);
    } catch (const std::exception &e) {
        AppLogger::debug(QStringLiteral("Haptic feedback unavailable: ") + describeFailure(e));
    }
}

void UploadScreen::setStatus(Status status, std::optional<QString> errorText)
{
    m_status = status;
    // The text is replaced on each change, so a new attempt, which passes none, also removes the
    // message of the last failure. Without a text, or with an empty one, the scroll area is hidden
    // and leaves no gap under the heading.
    m_errorText = std::move(errorText);
    m_errorLabel->setText(m_errorText.value_or(QString()));
    m_errorScroll->setVisible(m_errorText.has_value() && !m_errorText->isEmpty());
    m_errorScroll->updateGeometry();
    QWidget *view = status == Status::uploading ? m_uploadingView
                    : status == Status::success ? m_successView
                                                : m_errorView;
    m_views->setCurrentWidget(view);
    // The focus moves after the switch, when the view that holds the button is the current one.
    if (status == Status::error)
        m_retry->setFocus(Qt::OtherFocusReason); // Enter or Space retries at once
}

QCoro::Task<> UploadScreen::startUpload()
{
    QPointer<UploadScreen> self(this);
    try {
        AppLogger::info(QStringLiteral("Upload screen: starting upload"));
        setStatus(Status::uploading, std::nullopt);

        // C++ does not allow co_await inside a catch block, so the handlers only note what
        // happened. The prompts, which have to be awaited, follow after the try block.
        std::optional<DevDevice> refused;
        std::exception_ptr failure;
        try {
            co_await run()->uploadProvisionConfig();
        } catch (const DeviceAuthRequiredException &e) {
            refused = e.device();
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure of this kind becomes a refusal only for an HTTPS device; otherwise it stays a
        // failure and is shown as one. The device is passed on without its key, as that key has
        // just been turned down.
        if (failure && failedForWantOfKey(failure)) {
            // The device refused the key it was sent over HTTPS (changed on the device): the
            // key is asked for, as for a write that needs one.
            const std::optional<DevDevice> current = run()->state().device();
            if (current && current->isHttps()) {
                refused = current->withPassword(std::nullopt);
                failure = nullptr;
            }
        }

        // From here exactly one of three cases holds: neither value is set and the upload
        // succeeded, refused is set, or failure is set.
        if (!refused && !failure) {
            if (!self)
                co_return;
            haptic(false);
            // Made at the first success and kept. The column then holds six items (stretch, check,
            // space, heading, subtitle, stretch), so count() - 1 is index 5 and the instructions
            // land before the closing stretch.
            if (!m_docs) {
                m_docs = new TcpWriteDocs(m_container, m_successColumn->parentWidget());
                m_successColumn->insertWidget(m_successColumn->count() - 1, m_docs);
            }
            setStatus(Status::success, std::nullopt);
            // Marked after the success view is up, so whatever reacts to the completed run finds
            // the page already in its final state.
            run()->markUploadComplete();
            co_return;
        }

        if (refused) {
            if (!self)
                co_return;
            // This branch prompts once per page. The first refusal asks for the key; if the
            // attempt with that key is refused too, or a later Retry is, the run fails without
            // another prompt.
            if (m_keyPrompted) {
                AppLogger::warn(QStringLiteral("Upload screen: still rejected after the Devicekey"));
                co_await failWithKeyRequired(texts().upload.deviceKeyRequired());
                co_return;
            }
            // Set before the wait, so a cancelled prompt counts as well.
            m_keyPrompted = true;
            AppLogger::info(QStringLiteral("Upload screen: device needs a Devicekey — prompting"));
            // The refused write went over plain HTTP; the key flow asks only for HTTPS devices.
            const DevDevice secured = refused->withIsHttps(true);
            // The callback holds its own copy of the QPointer, so the key flow can ask whether the
            // page still exists even after it was deleted.
            const std::optional<DevDevice> device =
                co_await ensureDeviceAuthenticated(m_container, secured, [self] { return !self.isNull(); });
            if (!self)
                co_return;
            if (!device) {
                AppLogger::info(QStringLiteral("Upload screen: Devicekey prompt cancelled"));
                co_await failWithKeyRequired(texts().upload.deviceKeyRequired());
                co_return;
            }
            // uploadProvisionConfig takes no arguments, so the device with its new key has to be
            // in the run before the next attempt starts.
            run()->setAuthenticatedDevice(*device);
            // The second attempt runs on its own; this one ends here.
            [[maybe_unused]] QCoro::Task<> again = startUpload();
            co_return;
        }

        AppLogger::warn(QStringLiteral("Upload screen: upload failed: ") + provisionErrorText(failure));
        AppLogger::debug(QStringLiteral("Upload failure stack: ") + captureStackTrace());
        if (!self)
            co_return;
        haptic(true);
        // The failure is shown before the certificate question, so a declined question needs no
        // further change of view.
        setStatus(Status::error, provisionFailureMessage(failure));

        // A device that presents another certificate than the one trusted for it: the
        // question is asked here, over the failure view, which stays as it is on Cancel.
        // After Trust and the key the upload runs again.
        if (const std::optional<DeviceCertificateMismatch> changed = certificateChangeOf(failure)) {
            const std::optional<DevDevice> current = run()->state().device();
            if (!current || !current->isHttps())
                co_return;
            AppLogger::info(QStringLiteral("Upload screen: the device presents another certificate — asking"));
            // Fetched before the wait and held by shared ownership, so it can still be asked
            // afterwards how the question ended.
            const std::shared_ptr<DeviceAccessBook> changes = m_container.read(deviceAccessProvider);
            const std::optional<DevDevice> device =
                co_await askForAccess(m_container, *current, changed, [self] { return !self.isNull(); });
            if (!self)
                co_return;
            // No device can mean two things. If the change is still recorded, the certificate was
            // not accepted and the failure view stays; if it is gone, only the key is lacking, and
            // that is reported.
            if (!device) {
                // Trusted, but the key prompt declined: as when the key is declined at once.
                if (!changes->hasChanged(current->sn()))
                    co_await failWithKeyRequired(texts().upload.deviceKeyRequired());
                co_return;
            }
            run()->setAuthenticatedDevice(*device);
            [[maybe_unused]] QCoro::Task<> again = startUpload();
        }
    } catch (const std::exception &e) {
        // Catches what the steps around the upload throw, such as the prompts or the notifier;
        // errors of the upload itself were taken up by the inner try. Without this the page could
        // stay on the progress view.
        AppLogger::error(QStringLiteral("Upload screen: ") + describeFailure(e));
        if (self)
            setStatus(Status::error, describeFailure(e));
    }
}

// The text is taken by value, so the coroutine keeps its own copy across the wait. The run learns
// of the failure before the page shows it, and the page is checked again in between because it may
// have been closed.
QCoro::Task<> UploadScreen::failWithKeyRequired(QString text)
{
    QPointer<UploadScreen> self(this);
    haptic(true);
    co_await run()->reportUploadFailure();
    if (!self)
        co_return;
    setStatus(Status::error, text);
}

} // namespace ondrel
