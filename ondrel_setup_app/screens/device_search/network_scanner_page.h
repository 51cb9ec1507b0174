#pragma once
// The device search page of "/setup": the found devices, rescans, the access-point tiles
// and the manual set-up card.
//
//   QWidget *page = new NetworkScannerPage(container, router);
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/scan/scan_state.h"

#include <QWidget>

class QLabel;

namespace ondrel {

class DiscoveredDeviceGrid;
class RefreshableList;
class Router;
class SectionHeader;

class NetworkScannerPage : public QWidget {
    Q_OBJECT
public:
    NetworkScannerPage(ProviderContainer &container, Router &router, QWidget *parent = nullptr);

    /// Pull-to-refresh: on an idle scan a reset and a new scan; during a scan a toast.
    void pullToRefresh();
    /// A new scan even while one runs (it replaces that one).
    void forceRescan();

    DiscoveredDeviceGrid *grid() const { return m_grid; }
    QWidget *noDevicesNotice() const { return m_notice; }
    SectionHeader *header() const { return m_header; }

private:
    void redraw();
    void autoScan();

    ProviderContainer &m_container;
    Router &m_router;
    Watch<ScanState> m_scan;
    SectionHeader *m_header = nullptr;
    DiscoveredDeviceGrid *m_grid = nullptr;
    QWidget *m_notice = nullptr;
    QString m_trailingKey;
};

} // namespace ondrel
