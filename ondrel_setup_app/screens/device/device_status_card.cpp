/*
 * Maps the latest status reading of a device to a plain view value and shows it as a card with
 * icon, title, detail, operating-state row and retry button. The mapping and the choice of colour
 * are free functions without widgets, so the card only copies the result onto children that it
 * builds once. The constructor subscribes to the status provider when those children exist and
 * draws at once; later changes run the same drawing method. The retry button invalidates the data
 * provider and leaves the card as it is until the watch reports something new.
 */
#include "ondrel_setup_app/screens/device/device_status_card.h"

#include "ondrel_setup_app/components/device_key/key_required_view.h"

#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrel {

namespace {

// The switch lists each state without a default, so a compiler can warn when a new one lacks its
// text. The unknown state and values outside the enum both reach the last return.
QString operatingStateText(DeviceOperatingState state)
{
    const auto &s = texts().device.status;
    switch (state) {
    case DeviceOperatingState::standby: return s.stateStandby();
    case DeviceOperatingState::heating: return s.stateHeating();
    case DeviceOperatingState::heatingEnsure: return s.stateHeatingEnsure();
    case DeviceOperatingState::heatingDone: return s.stateHeatingDone();
    case DeviceOperatingState::disconnected: return s.stateDisconnected();
    case DeviceOperatingState::error: return s.stateError();
    case DeviceOperatingState::blocked: return s.stateBlocked();
    case DeviceOperatingState::unknown: break;
    }
    return s.stateUnknown();
}


} // namespace

// The order of the checks decides what shows: a value without an error first, then a missing key,
// then other errors, and last the loading state. A reading that holds both a value and an error
// fails the first check and is drawn as an error, so an old value never hides a failed read.
StatusCardView statusCardView(const AsyncValue<DeviceStatus> &status)
{
    const auto &s = texts().device.status;
    StatusCardView v;
    if (status.hasValue() && !status.hasError()) {
        const DeviceStatus &d = status.value();
        // Only a comparison that yields false for "complete" gives the pending view; every other
        // result counts as complete.
        if (d.setupComplete() == false)
            v = {.icon = QStringLiteral("warning"), .tone = StatusCardView::Tone::tertiary, .title = s.setupPending(), .detail = s.setupPendingDetail(), .operatingState = std::nullopt};
        else
            v = {.icon = QStringLiteral("check_circle"), .tone = StatusCardView::Tone::green, .title = s.setupComplete(), .detail = s.setupCompleteDetail(), .operatingState = std::nullopt};
        // Set after the branch because both initialisers leave the row empty.
        v.operatingState = operatingStateText(d.operatingState());
        return v;
    }
    // This must come before the general error branch, which would match the same reading and show
    // it as unreachable.
    if (status.hasError() && failedForWantOfKey(status.error().exception)) {
        // As every page of the device says it.
        v = {.icon = KeyRequiredView::icon(), .tone = StatusCardView::Tone::error, .title = KeyRequiredView::title(), .detail = KeyRequiredView::description(), .operatingState = std::nullopt};
        v.retry = !status.isLoading(); // Try again asks for the key (the page's watch)
        return v;
    }
    if (status.hasError()) {
        v = {.icon = QStringLiteral("cloud_off"), .tone = StatusCardView::Tone::error, .title = s.unreachable(), .detail = s.unreachableDetail(), .operatingState = std::nullopt};
        v.retry = !status.isLoading(); // no second read while one is under way
        return v;
    }
    // Neither a value nor an error yet: the texts of a finished setup are placeholders, and the
    // skeleton flag marks them so. Whoever reads view() must look at that flag before taking the
    // title as the device's state.
    v = {.icon = QStringLiteral("check_circle"), .tone = StatusCardView::Tone::outline, .title = s.setupComplete(), .detail = s.setupCompleteDetail(), .operatingState = std::nullopt};
    v.operatingState = s.stateStandby();
    v.skeleton = true;
    return v;
}

// Green is a fixed colour, while the other tones follow the scheme. The outline tone leaves the
// switch and shares the fallback return.
QColor statusToneColor(StatusCardView::Tone tone, const ColorScheme &scheme)
{
    switch (tone) {
    case StatusCardView::Tone::tertiary: return scheme.tertiary;
    case StatusCardView::Tone::green: return QColor::fromRgba(0xFF43A047);
    case StatusCardView::Tone::error: return scheme.error;
    case StatusCardView::Tone::outline: break;
    }
    return scheme.outline;
}

// The device is moved into the member, so the body must use m_device and not the parameter. The
// container is kept by reference and has to outlive the card.
DeviceStatusCard::DeviceStatusCard(ProviderContainer &container, DevDevice device, QWidget *parent)
    : QFrame(parent), m_container(container), m_device(std::move(device))
{
    setObjectName(QStringLiteral("DeviceStatusCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto *heading = new QLabel(texts().device.status.title(), this);
    setEmphasised(heading);
    column->addWidget(heading);
    column->addSpacing(12);

    m_body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_icon = new QLabel(m_body);
    m_icon->setFixedSize(32, 32);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(m_body);
    m_title->setObjectName(QStringLiteral("StatusTitle"));
    m_title->setWordWrap(true);
    m_detail = new QLabel(m_body);
    m_detail->setWordWrap(true);
    setTextRole(m_detail, TextRole::BodySmall);
    setMuted(m_detail);
    titles->addWidget(m_title);
    titles->addWidget(m_detail);
    row->addLayout(titles, 1);
    bodyColumn->addLayout(row);
    // The gap is a widget and not layout spacing, so that it can be hidden together with the state
    // row.
    m_stateSpace = new QWidget(m_body);
    m_stateSpace->setFixedHeight(4);
    bodyColumn->addWidget(m_stateSpace);
    m_stateRow = new InfoRow({.label = texts().device.status.operatingState(), .value = QString(), .divider = false},
                             m_body);
    bodyColumn->addWidget(m_stateRow);
    // The body was created without a parent; it is handed over here, and the skeleton wrapper
    // takes its place in the column.
    m_skeleton = new Skeletonizer(m_body, this);
    m_skeleton->setAccessibleName(texts().device.status.loading());
    column->addWidget(m_skeleton);

    m_retry = new QPushButton(materialIcon(QStringLiteral("refresh"), currentTheme().colorScheme.primary, 18),
                              texts().device.status.retry(), this);
    setButtonVariant(m_retry, ButtonVariant::Text);
    m_retry->setAccessibleName(texts().device.status.retry());
    connect(m_retry, &QPushButton::clicked, this, [this] { m_container.invalidate(deviceDataProvider(m_device)); });
    column->addWidget(m_retry, 0, Qt::AlignLeft);

    // The watch starts only now because its callback writes to the widgets made above. The direct
    // call then draws the first state without waiting for a change.
    m_status = m_container.watch(deviceStatusProvider(m_device), [this] { refresh(); });
    refresh();
}

void DeviceStatusCard::refresh()
{
    AsyncValue<DeviceStatus> status;
    // Reading the watch can throw. The exception becomes an error value, so it passes through the
    // same mapping as a failure reported by the provider.
    try {
        status = m_status.value();
    } catch (...) {
        status = AsyncValue<DeviceStatus>::fromError(AsyncError::fromCurrentException());
    }
    m_view = statusCardView(status);
    const ColorScheme &c = currentTheme().colorScheme;
    m_icon->setPixmap(materialPixmap(m_view.icon, statusToneColor(m_view.tone, c), 32, devicePixelRatioF()));
    // The icon is a bare pixmap, so the title gives assistive technology something to read.
    m_icon->setAccessibleName(m_view.title);
    m_title->setText(m_view.title);
    m_detail->setText(m_view.detail);
    m_detail->setVisible(!m_view.detail.isEmpty());
    m_stateSpace->setVisible(m_view.operatingState.has_value());
    m_stateRow->setVisible(m_view.operatingState.has_value());
    // Without a state the label keeps its former text, which stays unseen because the row is
    // hidden.
    if (m_view.operatingState)
        m_stateRow->valueLabel()->setText(*m_view.operatingState);
    m_retry->setVisible(m_view.retry);
    m_skeleton->setLoading(m_view.skeleton);
}

} // namespace ondrel
