#pragma once
// The access-point connection screen: shows the stage of the access-point flow of its
// kind (connecting, probing, authenticating, error, unsupported) and opens the device
// screen in its place once the flow has an authenticated device.
//
//   new ApHotspotConnectPage(container, router, apKindOf(route));
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/components/routing/device_ap_kind.h"
#include "ondrel_setup_app/providers/ap_connect/ap_connect_notifier.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ondrel {

class Router;

class ApHotspotConnectPage : public QWidget {
    Q_OBJECT
public:
    ApHotspotConnectPage(ProviderContainer &container, Router &router, DeviceApKind kind, QWidget *parent = nullptr);
    ~ApHotspotConnectPage() override;

    DeviceApKind kind() const { return m_kind; }
    ApConnectState state() const { return m_watch.value(); }
    ApConnectNotifier *notifier() const;

    /// The texts of the key dialog of a secured kind.
    static ApKeyPrompt keyPrompt();

private:
    void render();
    void onStateChanged();
    QWidget *buildBusy(const ApConnectState &s);
    QWidget *buildError(const ApConnectState &s);
    QWidget *buildUnsupported();

    ProviderContainer &m_container;
    Router &m_router;
    DeviceApKind m_kind;
    Watch<ApConnectState> m_watch;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_stageView = nullptr;
    std::optional<ApConnectStage> m_shownStage;
    bool m_left = false;
};

} // namespace ondrel
