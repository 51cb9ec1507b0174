#pragma once
// DeviceRepository: every call the app's logic makes to one of the maker's devices.
//
//   DeviceRepository &repo = ...;  // one HttpDeviceRepository for the app
//   HttpResponse data = co_await repo.readData(device);
//   DeviceWriteResult w = co_await repo.writeConfig(device, {{"mainmode", "3"}});
//   // keep w.device for follow-up calls: it may have moved to HTTPS with a key
//
// Failures: HttpException (time-outs, connection errors, statuses outside 200..299,
// rejected certificates; DeviceCertificateChangedException for a certificate other than
// the one trusted for the device), DeviceAuthRequiredException (writeConfig; and any
// call carrying a key that was withdrawn when the user trusted the device's new
// certificate: nothing is sent), and ondrel::Exception with an English message ("Device
// returned status 204").
// Pass arguments by value; every operation is a coroutine.
#include "ondrel_core/http/http_types.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/wifi_meter_settings.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace ondrel {

/// Set-up parameters or query parameters, in the order they are sent.
using DeviceParams = HttpParams;

struct DeviceWriteResult {
    /// The device the write finally used (HTTPS and a key after a fall-back).
    DevDevice device;
    HttpResponse response;
};

class DeviceRepository {
public:
    virtual ~DeviceRepository() = default;

    /// The device key named by the device's "/go" page for a one-time token; none
    /// when the page does not name one or anything fails. Never fails.
    virtual QCoro::Task<std::optional<QString>> fetchDevKeyFromToken(QString ipAddress, QString token) = 0;
    /// True when the device takes the key (an empty setup write answered 200). The key is
    /// the one under test: it is sent also when the device's keys were withdrawn.
    virtual QCoro::Task<bool> verifyPassword(DevDevice device, QString key) = 0;
    /// One setup write: a GET with the parameters as query over HTTP, a form POST with
    /// "pw" over HTTPS.
    virtual QCoro::Task<HttpResponse> sendSetup(DevDevice device, DeviceParams parameters) = 0;
    /// sendSetup for a request that acts (a restart, a factory reset): written once on a
    /// connection of its own, never sent again, also not when the device drops the
    /// connection before it answers.
    virtual QCoro::Task<HttpResponse> sendSetupOnce(DevDevice device, DeviceParams parameters)
    {
        return sendSetup(std::move(device), std::move(parameters));
    }
    /// One reading of "/data.jsn".
    virtual QCoro::Task<HttpResponse> readData(DevDevice device) = 0;
    virtual QCoro::Task<> factoryReset(DevDevice device) = 0;
    virtual QCoro::Task<> reboot(DevDevice device) = 0;
    /// A setup write with retries and the HTTPS fall-back: a plain write refused with 401
    /// or 403 is repeated over HTTPS with the device's key (else the cached one) when the
    /// device answers HTTPS. Without a key: DeviceAuthRequiredException. When the device
    /// refuses the cached key over HTTPS as well, that key is removed from the cache (the
    /// device's certificate stays trusted) and DeviceAuthRequiredException is raised, so
    /// the UI asks for the key instead of failing with the stale one again.
    virtual QCoro::Task<DeviceWriteResult> writeConfig(DevDevice device, DeviceParams parameters) = 0;
    virtual QCoro::Task<> writeCtRatio(DevDevice device, double ratio) = 0;
    virtual QCoro::Task<> writeWifiMeterNetwork(DevDevice device, WifiMeterSettings settings) = 0;
    /// "/chart.jsn" with the query; every status below 500 is handed back.
    virtual QCoro::Task<HttpResponse> readChart(DevDevice device, DeviceParams query) = 0;
    virtual QCoro::Task<std::optional<double>> readCtRatio(DevDevice device) = 0;
    virtual QCoro::Task<WifiMeterSettings> readWifiMeterSettings(DevDevice device) = 0;
    /// The certificate (SHA-256, hex) the device presents over HTTPS now, read on a
    /// connection of its own with the device's descriptor, which carries nothing of a key;
    /// none when no such answer comes or it names another serial number. Never fails.
    virtual QCoro::Task<std::optional<QString>> presentedCertificate(DevDevice device)
    {
        (void)device;
        co_return std::nullopt;
    }
};

} // namespace ondrel
