#pragma once
// The page of one of the maker's devices: picture and identity, setup and operating
// state, the actions of its type and, for the heating controllers and the Tyrmel 2,
// the energy flow. It leads to the wizard, the firmware update, the Wi-Fi meter
// settings and the device's web interface.
//
//   auto *page = new DeviceScreen(container, router, device, firmwareSource);
//
// F5 and the app bar's refresh action read the device again (a failure shows the
// "Status unavailable" toast for 5 s). A reading, a chart or an action that meets a
// changed certificate of the device asks about it on the page; after Trust and the key
// the page reads again (or opens again with the key, when it differs from the one held).
// Trusted with the key prompt declined (here or where another page asked), the key the
// page holds is withdrawn: its status says "Device key required", and its Try again, F5,
// refresh and actions ask for the key.
// A Tyrmel-E device gets the unsupported-device page instead (see buildDevicePage).
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/device_screen/device_screen_model.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace ondrel {

class ActionTile;
class DeviceAccessWatch;
class DeviceStatisticsSection;
class DeviceStatusCard;
class InfoRow;
class Router;
class SnowflakeCard;

class DeviceScreen : public PageScaffold {
    Q_OBJECT
public:
    DeviceScreen(ProviderContainer &container, Router &router, DevDevice device, FirmwareStatusSource firmware,
                 QWidget *parent = nullptr);
    ~DeviceScreen() override;

    const DevDevice &device() const { return m_device; }
    const DeviceScreenModel &model() const { return m_model; }
    QList<ActionTile *> tiles() const;
    ActionTile *tile(DeviceTile which) const;
    DeviceStatusCard *statusCard() const { return m_statusCard; }
    SnowflakeCard *snowflakeCard() const { return m_snowflakeCard; }
    /// The info rows of the header shown now, in table order.
    QList<InfoRow *> infoRows() const;

    /// The refresh of F5 and the refresh action.
    QCoro::Task<> refresh();
    QCoro::Task<> runNewProvision();
    QCoro::Task<> runDeviceAction(DeviceAction action);
    /// Opens the web interface; with `refreshAfter` the page is refreshed once it closed.
    QCoro::Task<> openWebInterface(bool refreshAfter);
    QCoro::Task<> openFirmwareUpdate();

signals:
    /// The derived values changed (header and tiles were rebuilt).
    void modelChanged();

private:
    void recompute();
    void rebuildHeader();
    void rebuildTiles();
    QWidget *buildInfoCard(QWidget *parent);
    QWidget *buildPicture(QSize box, QWidget *parent);
    void returnRefresh();
    void invalidateFirmware();
    /// The user trusted the device's new certificate and gave its key.
    void goOnWithTrusted(const DevDevice &device);
    /// Back from a page pushed over this one: opens again with the key given meanwhile
    /// (a new certificate trusted over that page), when it differs from the page's own;
    /// true when it did. (A key given there without a question of this page's is found
    /// by the watch, which goes on with it.)
    bool reopenIfKeyedMeanwhile();

    ProviderContainer &m_container;
    Router &m_router;
    const DevDevice m_device;
    /// The device with the key given while another page lay over this one.
    std::optional<DevDevice> m_keyedMeanwhile;
    FirmwareStatusSource m_firmware;
    std::shared_ptr<void> m_firmwareWatch;
    Watch<AsyncValue<std::optional<QUrl>>> m_legacyWatch;
    std::optional<QString> m_legacyKey;
    DeviceScreenModel m_model;
    bool m_built = false;
    QWidget *m_content;
    QVBoxLayout *m_headerSlot;
    QVBoxLayout *m_tileSlot;
    QPointer<QWidget> m_header;
    /// The info row that had the focus when the header was rebuilt: it takes it again.
    QString m_refocusRow;
    QPointer<QWidget> m_tiles;
    DeviceStatusCard *m_statusCard = nullptr;
    SnowflakeCard *m_snowflakeCard = nullptr;
    DeviceStatisticsSection *m_statistics = nullptr;
    DeviceAccessWatch *m_certificateWatch = nullptr;
    QPointer<DeviceScreen> m_self;
};

/// The page of "/device": the device page, or the unsupported-device page for a
/// Tyrmel-E device.
QWidget *buildDevicePage(ProviderContainer &container, Router &router, const DevDevice &device,
                         FirmwareStatusSource firmware);

} // namespace ondrel
