#pragma once
// The card that tells whether the device's first setup is done and what it does now,
// from the device's status (the 5 s data poll). Offline: the unreachable state and a
// "Try again" button that restarts the poll with a fresh first read. A reading that fails
// for want of a device key (DeviceAuthRequiredException) shows "Device key required"
// instead, with the same button (the page's certificate watch asks for the key).
//
//   auto *card = new DeviceStatusCard(container, device, parent);
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/device_status.h"
#include "ondrel_core/state/async_value.h"
#include "ondrel_core/state/provider.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;

namespace ondrel {

class InfoRow;
class Skeletonizer;
struct ColorScheme;

/// What the card shows for one state of the status entry.
struct StatusCardView {
    enum class Tone { tertiary, green, error, outline };
    QString icon;
    Tone tone = Tone::outline;
    QString title;
    QString detail;
    /// The operating-state row; none in error.
    std::optional<QString> operatingState;
    bool retry = false;
    /// Drawn as a shimmering skeleton (loading without an earlier value).
    bool skeleton = false;
    friend bool operator==(const StatusCardView &, const StatusCardView &) = default;
};

StatusCardView statusCardView(const AsyncValue<DeviceStatus> &status);
QColor statusToneColor(StatusCardView::Tone tone, const ColorScheme &scheme);

class DeviceStatusCard : public QFrame {
    Q_OBJECT
public:
    DeviceStatusCard(ProviderContainer &container, DevDevice device, QWidget *parent = nullptr);

    const StatusCardView &view() const { return m_view; }
    QPushButton *retryButton() const { return m_retry; }

private:
    void refresh();

    ProviderContainer &m_container;
    const DevDevice m_device;
    Watch<AsyncValue<DeviceStatus>> m_status;
    StatusCardView m_view;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_detail;
    InfoRow *m_stateRow = nullptr;
    QWidget *m_stateSpace;
    QWidget *m_body;
    Skeletonizer *m_skeleton;
    QPushButton *m_retry;
};

} // namespace ondrel
