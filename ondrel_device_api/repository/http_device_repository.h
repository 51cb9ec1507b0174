#pragma once
// HttpDeviceRepository: the DeviceRepository over the device HTTP clients.
//
//   HttpDeviceRepository repo(client, cache);          // both outlive the repository
//   std::shared_ptr<DeviceRepository> r = HttpDeviceRepository::create(clientPtr, cachePtr);
//
// Plain HTTP carries parameters as the query of a GET and never a device key. HTTPS
// carries the key as the form field "pw" of a POST ("/data.jsn", "/setup.jsn") or once
// per log-in at "/auth.jsn" (charts).
//
// Device certificates are trusted on first use: the first HTTPS answer of a device
// records the SHA-256 of its certificate beside its key (per serial number); later
// contacts must present the same certificate, else the handshake is refused before the
// request (and with it any key or token) is sent, and the call fails with an
// DeviceCertificateChangedException (an HttpException of type BadCertificate that names
// the certificate presented); the key cache's access book hears of it first, and of every
// answer that meets the pin again (device_access.h).
// Removing a device's key from the cache removes the recorded certificate too, so a reset
// device can be paired again. A key whose standing in the access book is not usable
// (withdrawn when the user trusted a new certificate, refused by the device with 401/403)
// is never sent: the call fails with DeviceAuthRequiredException before anything goes out
// (verifyPassword, which checks the key the user gives, excepted). Every keyed answer is
// told to the book: 401/403 refuses the key, 2xx accepts it.
#include "ondrel_device_api/repository/device_certificate_changed_exception.h"
#include "ondrel_device_api/repository/device_repository.h"

#include "ondrel_core/http/http_client.h"
#include "ondrel_core/utils/clock.h"

#include <QSet>

#include <chrono>
#include <functional>
#include <memory>

namespace ondrel {

class DevicePasswordCache;

/// True for time-outs and connection errors, and for unnamed failures whose inner
/// error is a socket or HTTP protocol error: the failures a setup write retries.
bool isTransientHttpError(const HttpException &error);
/// False for anything that is not an HttpException.
bool isTransientHttpError(const std::exception &error);

struct DeviceRepositoryOptions {
    /// Bound of the HTTPS listener probe.
    std::chrono::milliseconds httpsProbeTimeout{3000};
    /// Time-outs of the write client for access-point addresses (11.11.11.x).
    std::chrono::milliseconds apConnectTimeout{15000};
    std::chrono::milliseconds apReceiveTimeout{15000};
};

class HttpDeviceRepository : public DeviceRepository {
public:
    using Options = DeviceRepositoryOptions;

    /// `client` and `cache` must outlive the repository; tests inject a client with
    /// short time-outs, a fake sleeper and a fixed random source.
    HttpDeviceRepository(HttpClient &client, DevicePasswordCache &cache,
                         Sleeper &sleeper = Sleeper::system(), RandomSource &random = RandomSource::system(),
                         Options options = Options());
    ~HttpDeviceRepository() override;

    /// A repository that keeps its client and key cache alive itself (the application's
    /// deviceRepositoryProvider builds it over the container's client, cache and timers).
    /// `sleeper` waits out the back-offs; it must outlive the repository's calls.
    static std::shared_ptr<HttpDeviceRepository> create(std::shared_ptr<HttpClient> client,
                                                        std::shared_ptr<DevicePasswordCache> cache,
                                                        Options options = Options(),
                                                        Sleeper &sleeper = Sleeper::system());

    QCoro::Task<std::optional<QString>> fetchDevKeyFromToken(QString ipAddress, QString token) override;
    QCoro::Task<bool> verifyPassword(DevDevice device, QString key) override;
    QCoro::Task<HttpResponse> sendSetup(DevDevice device, DeviceParams parameters) override;
    QCoro::Task<HttpResponse> sendSetupOnce(DevDevice device, DeviceParams parameters) override;
    QCoro::Task<HttpResponse> readData(DevDevice device) override;
    QCoro::Task<> factoryReset(DevDevice device) override;
    QCoro::Task<> reboot(DevDevice device) override;
    QCoro::Task<DeviceWriteResult> writeConfig(DevDevice device, DeviceParams parameters) override;
    QCoro::Task<> writeCtRatio(DevDevice device, double ratio) override;
    QCoro::Task<> writeWifiMeterNetwork(DevDevice device, WifiMeterSettings settings) override;
    QCoro::Task<HttpResponse> readChart(DevDevice device, DeviceParams query) override;
    QCoro::Task<std::optional<double>> readCtRatio(DevDevice device) override;
    QCoro::Task<WifiMeterSettings> readWifiMeterSettings(DevDevice device) override;
    QCoro::Task<std::optional<QString>> presentedCertificate(DevDevice device) override;

    /// True when something answers HTTPS at the device's address within the probe bound
    /// (any status counts, 401 included).
    QCoro::Task<bool> httpsListenerAnswers(DevDevice device);

    /// The access-point write client, or null before the first write to such an address.
    const HttpClient *apWriteClient() const { return m_apWriteClient.get(); }

private:
    /// `checksKey`: the key is the one under test (verifyPassword), sent even when withdrawn.
    QCoro::Task<HttpResponse> sendSetupWith(DevDevice device, DeviceParams parameters,
                                            std::optional<HttpCancelToken> cancel, bool once = false,
                                            bool checksKey = false);
    /// Fails with DeviceAuthRequiredException when `key` may not be sent to the device
    /// (its standing in the access book); nothing for no key.
    void refuseUnsendableKey(const DevDevice &device, const std::optional<QString> &key);
    /// The device's access moment as a keyed request goes out (DeviceAccess::moment).
    quint64 sendingMoment(const DevDevice &device);
    /// Tells the access book how the device answered a request that carried `key` and went
    /// out at `sentAt`.
    void noteAnswer(const DevDevice &device, const std::optional<QString> &key, std::optional<int> status,
                    quint64 sentAt);
    /// sendToDevice for a request that carries `key`, its answer noted (noteAnswer).
    QCoro::Task<HttpResponse> sendKeyed(HttpClient *client, DevDevice device, HttpRequest request,
                                        std::optional<QString> key, bool once = false);
    QCoro::Task<DeviceWriteResult> writeConfigWithFallback(DevDevice device, DeviceParams parameters);
    QCoro::Task<HttpResponse> writeWithRetry(DevDevice device, DeviceParams parameters);
    /// Logs in for the chart reads; the key sent, if any.
    QCoro::Task<std::optional<QString>> openSession(DevDevice device);
    QCoro::Task<> wifimeterRestart(DevDevice device, bool reset);
    /// Sends a request to the device, pinning its certificate over HTTPS; `once`: on a
    /// connection of its own that nothing writes again (sendOnce).
    QCoro::Task<HttpResponse> sendToDevice(HttpClient *client, DevDevice device, HttpRequest request,
                                           bool once = false);
    QCoro::Task<> recordFingerprint(QString serial, QString fingerprint);
    /// Tells the access book of the mismatch unless the certificate refused is no
    /// longer the trusted one (another was trusted while the request was under way).
    QCoro::Task<> reportMismatch(DeviceCertificateMismatch mismatch);
    HttpClient &apClient();

    HttpClient &m_client;
    DevicePasswordCache &m_cache;
    Sleeper &m_sleeper;
    RandomSource &m_random;
    Options m_options;
    std::unique_ptr<HttpClient> m_apWriteClient;
    /// Serials whose withdrawn key was refused since a key last passed (logged once).
    QSet<QString> m_refusedKeys;
};

} // namespace ondrel
