#pragma once
// The firmware update page of one device: its parts with installed and offered
// versions, one update at a time, and the progress and outcome of the device's runner.
//
//   auto *page = new FirmwareUpdateScreen(container, device, [&router] { router.pop(); });
//
// The page holds no state of its own: it follows fwUpdateStatusProvider(device) and
// fwUpdateRunnerProvider(device), which stay for the whole run of the app, so closing
// the page never stops an update and opening it again shows the same progress.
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

class FirmwareUpdateScreen : public PageScaffold {
    Q_OBJECT
public:
    FirmwareUpdateScreen(ProviderContainer &container, DevDevice device, std::function<void()> onBack = {},
                         QWidget *parent = nullptr);

    const DevDevice &device() const { return m_device; }
    /// The confirmation, then the start of the part's update (not awaited). `asker` (the
    /// part's Update button) gets the focus back when the question closes.
    QCoro::Task<> confirmAndStart(FwPartStatus part, QWidget *asker = nullptr);

private:
    void rebuild();
    QWidget *buildCheckError();
    QWidget *buildPartList(const QList<FwPartStatus> &parts, const FwUpdateProgress &progress);
    QWidget *buildPartCard(const FwPartStatus &part, const std::optional<FwUpdateProgress> &progress, bool canStart);
    QWidget *buildResultRow(const QString &icon, const QColor &color, const QString &text, bool error);
    void dismiss();

    ProviderContainer &m_container;
    DevDevice m_device;
    Watch<AsyncValue<QList<FwPartStatus>>> m_status;
    Watch<FwUpdateProgress> m_progress;
    QScrollArea *m_scroll;
    bool m_asking = false;
};

/// The text of a busy stage ("Downloading firmware…"); empty for the resting stages.
QString fwStageLabel(FwUpdateStage stage);
/// The name of a part kind ("Power stage").
QString fwPartName(FwPartKind kind);

} // namespace ondrel
