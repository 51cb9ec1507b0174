#pragma once
// The firmware update page of one device: its parts with installed and offered
// versions, one update at a time, and the progress and outcome of the device's runner.
//
//   auto *page = new FirmwareUpdateScreen(container, device, [&router] { router.pop(); });
//
// The page holds no state of its own: it follows fwUpdateStatusProvider(device) and
// fwUpdateRunnerProvider(device), which stay for the whole run of the app, so closing
// the page never stops an update and opening it again shows the same progress.
//
// Over HTTPS the page's certificate watch follows the device's certificate and key: a
// change met here or on the page beneath is asked about once; after Trust and the key the
// page goes on with the device keyed anew (its list read again). The runner is the
// device's, whatever key the page holds: a busy run takes up a key given anywhere itself.
// A key that may not be sent (withdrawn, refused) shows "Device key required"
// (KeyRequiredView), and Retry asks for the key, as Retry after a check that met a
// changed certificate asks about it.
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/fw_parts.h"
#include "ondrel_core/state/async_value.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_runner.h"

#include <QCoroTask>
#include <QList>
#include <functional>

class QVBoxLayout;
class QScrollArea;

namespace ondrel {

class DeviceAccessWatch;

class FirmwareUpdateScreen : public PageScaffold {
    Q_OBJECT
public:
    FirmwareUpdateScreen(ProviderContainer &container, DevDevice device, std::function<void()> onBack = {},
                         QWidget *parent = nullptr);

    /// The device the part list is read for (with the key given last on the page).
    const DevDevice &device() const { return m_device; }
    /// The confirmation, then the start of the part's update (not awaited). `asker` (the
    /// part's Update button) gets the focus back when the question closes.
    QCoro::Task<> confirmAndStart(FwPartStatus part, QWidget *asker = nullptr);

private:
    void rebuild();
    /// `needsKey`: the check failed for want of the device key.
    QWidget *buildCheckError(bool needsKey);
    QWidget *buildPartList(const QList<FwPartStatus> &parts, const FwUpdateProgress &progress);
    QWidget *buildPartCard(const FwPartStatus &part, const std::optional<FwUpdateProgress> &progress, bool canStart);
    QWidget *buildResultRow(const QString &icon, const QColor &color, const QString &text, bool error);
    void dismiss();
    void watchCertificate();
    /// Goes on with the device as accepted after a changed certificate or a withdrawn key.
    void goOnWith(const DevDevice &device);

    ProviderContainer &m_container;
    DevDevice m_device;
    Watch<AsyncValue<QList<FwPartStatus>>> m_status;
    Watch<FwUpdateProgress> m_progress;
    QScrollArea *m_scroll;
    bool m_asking = false;
    DeviceAccessWatch *m_certificateWatch = nullptr;
};

/// The text of a busy stage ("Downloading firmware…"); empty for the resting stages.
QString fwStageLabel(FwUpdateStage stage);
/// The name of a part kind ("Power stage").
QString fwPartName(FwPartKind kind);

} // namespace ondrel
