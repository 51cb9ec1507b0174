#include "ondrel_setup_app/providers/device_data/device_data_provider.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"

namespace ondrel {

using namespace std::chrono_literals;

const Provider<std::shared_ptr<DeviceRepository>> deviceRepositoryProvider{
    QStringLiteral("deviceRepositoryProvider"), Lifetime::KeepAlive,
    [](Ref &ref) -> std::shared_ptr<DeviceRepository> {
        // A call that meets a device's changed certificate marks the device in the key
        // cache's access book, as a scan does: its tiles show the warning, and opening it
        // asks about the certificate.
        DeviceRepositoryOptions options;
        // Its back-offs wait on the container's timers, which the app's end ends.
        return HttpDeviceRepository::create(ref.watch(deviceHttpClientProvider), ref.watch(devicePasswordCacheProvider),
                                            std::move(options), ref.container().timers().sleeper());
    }};

const Provider<DeviceDataTiming> deviceDataTimingProvider{QStringLiteral("deviceDataTimingProvider"),
                                                          Lifetime::KeepAlive,
                                                          [](Ref &) { return DeviceDataTiming{}; }};

const NotifierFamily<DeviceDataNotifier, DevDevice> deviceDataProvider{
    QStringLiteral("deviceDataProvider"), Lifetime::AutoDispose,
    [](const DevDevice &device) { return std::make_unique<DeviceDataNotifier>(device); }, &retryFirstRead};

const ProviderFamily<AsyncValue<DeviceStatus>, DevDevice> deviceStatusProvider{
    QStringLiteral("deviceStatusProvider"), Lifetime::AutoDispose, [](Ref &ref, const DevDevice &device) {
        return deviceView<DeviceStatus>(ref.watch(deviceDataProvider(device)), &DeviceStatus::fromJson);
    }};

namespace {

/// The text of a failure as the poll's warning shows it (an HTTP failure with its kind).
QString failureText(const AsyncError &failure)
{
    try {
        failure.rethrow();
    } catch (const HttpException &e) {
        return e.toString();
    } catch (...) {
    }
    return failure.message;
}

} // namespace

std::optional<std::chrono::milliseconds> retryFirstRead(int retryCount, const AsyncError &)
{
    if (retryCount < 2)
        return 400ms;
    return std::nullopt;
}

QCoro::Task<Json> readDeviceDataDocument(std::shared_ptr<DeviceRepository> repository, DevDevice device)
{
    const HttpResponse response = co_await repository->readData(device);
    if (!response.isJson() || !response.json().is_object())
        throw FormatException(QStringLiteral("data.jsn did not return a JSON object"));
    co_return response.json();
}

DeviceDataNotifier::DeviceDataNotifier(DevDevice device) : m_device(std::move(device)) {}

DeviceDataNotifier::~DeviceDataNotifier() = default;

QCoro::Task<DeviceReading> DeviceDataNotifier::build()
{
    Ref &r = ref();
    const DeviceDataTiming timing = r.read(deviceDataTimingProvider);
    TimerSource &timers = r.container().timers();

    // Not dropped at once when nobody watches: the release timer lets go of this hold.
    m_link = r.keepAlive();
    r.onCancel([this, &timers, delay = timing.releaseDelay] {
        m_paused = true;
        m_releaseTimer = timers.singleShot(delay, [this] { m_link.close(); });
    });
    r.onResume([this] {
        m_paused = false;
        m_releaseTimer.cancel();
        // A watcher that came back just after the release keeps the entry held again.
        if (!m_link.isOpen())
            m_link = ref().keepAlive();
    });
    r.onDispose([this] {
        m_pollTimer.cancel();
        m_releaseTimer.cancel();
    });

    // Polling starts before the first read, so it goes on whatever that read gives. While
    // the user is asked about the device's changed certificate (and then for its key), the
    // poll waits: nothing with the key the page holds goes out before the answer.
    const std::weak_ptr<DeviceAccessBook> changes = r.read(deviceAccessProvider);
    m_pollTimer = timers.periodic(timing.pollInterval, [this, changes] {
        const std::shared_ptr<DeviceAccessBook> registry = changes.lock();
        if (!m_paused && !(registry && registry->isAsking(m_device.sn())))
            poll(m_device);
    });

    const BuildToken token = r.token();
    Json data = co_await readDeviceDataDocument(r.read(deviceRepositoryProvider), m_device);
    if (token.isCurrent()) {
        // A good first read leaves the device online, as a good manual refresh does; an
        // offline flag carried over from before a rebuild would otherwise swallow every
        // later failure while the view shows this reading as online.
        m_failures = 0;
        m_successes = 2;
        m_offline = false;
    }
    co_return DeviceReading(std::move(data));
}

QCoro::Task<> DeviceDataNotifier::poll(DevDevice device)
{
    const BuildToken token = ref().token();
    std::optional<Json> data;
    std::optional<AsyncError> failure;
    try {
        data.emplace(co_await readDeviceDataDocument(ref().read(deviceRepositoryProvider), device));
    } catch (const Exception &) {
        failure = AsyncError::fromCurrentException();
    } catch (const std::exception &e) {
        // Not a device failure: a fault of the app. Log it and leave the state alone.
        if (token.isCurrent())
            AppLogger::error(QStringLiteral("data.jsn poll of %1 failed unexpectedly: %2")
                                 .arg(device.ipAddress(), describeFailure(e)));
        co_return;
    }
    // Outcomes of a poll whose entry was dropped or rebuilt meanwhile are dropped.
    if (!token.isCurrent())
        co_return;
    if (data)
        applyPollSuccess(std::move(*data));
    else
        applyPollFailure(*failure);
}

void DeviceDataNotifier::applyPollSuccess(Json data)
{
    m_failures = 0;
    ++m_successes;
    if (m_offline && m_successes < 2)
        return;
    if (m_offline) {
        AppLogger::info(m_device.ipAddress() + QStringLiteral(" is answering again"));
        m_offline = false;
    }
    setState(AsyncValue<DeviceReading>::fromData(DeviceReading(std::move(data))));
}

void DeviceDataNotifier::applyPollFailure(const AsyncError &failure)
{
    m_successes = 0;
    ++m_failures;
    if (m_offline)
        return;
    AppLogger::warn(QStringLiteral("data.jsn poll failed for %1 (%2 in a row): %3")
                        .arg(m_device.ipAddress())
                        .arg(m_failures)
                        .arg(failureText(failure)));
    if (m_failures < 2)
        return;
    m_offline = true;
    const DeviceReading *current = state().valueOrNull();
    const DeviceReading base = current ? *current : DeviceReading();
    setState(AsyncValue<DeviceReading>::fromData(base.offline(failure)));
}

QCoro::Task<> DeviceDataNotifier::manualRefresh()
{
    const BuildToken token = ref().token();
    Json data = co_await readDeviceDataDocument(ref().read(deviceRepositoryProvider), m_device);
    if (!token.isCurrent())
        co_return;
    m_failures = 0;
    m_successes = 2;
    m_offline = false;
    setState(AsyncValue<DeviceReading>::fromData(DeviceReading(std::move(data))));
}

} // namespace ondrel
