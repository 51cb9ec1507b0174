/*
 * Feeds a watched entry with live power readings. build() creates the reader, starts the periodic
 * timer and makes the first read; poll() then refreshes quietly, and retest() reads on request
 * behind a loading state. They all go through fetchLivePower, which turns an empty reading into an
 * exception. poll() and retest() take a build token before waiting and publish only while it is
 * current, so an answer for an ended entry is dropped.
 */
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/hash.h"

namespace ondrel {

size_t qHash(const LivePowerKey &key, size_t seed)
{
    // The product's hash seeds the address's, so both fields that equality compares enter the
    // result.
    return ::qHash(key.address, ondrel::qHash(key.product, seed));
}

// The base class is initialised first, so the text is copied from reason before the member moves
// it away.
LivePowerUnavailable::LivePowerUnavailable(std::optional<QString> reason)
    : Exception(reason.value_or(QStringLiteral("live power not available"))), m_reason(std::move(reason))
{
}

const Provider<LivePowerSettings> livePowerSettingsProvider{
    "livePowerSettingsProvider", Lifetime::KeepAlive, [](Ref &) { return LivePowerSettings{}; }};

const NotifierFamily<LivePowerNotifier, LivePowerKey> livePowerProvider{
    "livePowerProvider", Lifetime::AutoDispose,
    [](const LivePowerKey &key) { return std::make_unique<LivePowerNotifier>(key); }};

QCoro::Task<double> fetchLivePower(std::shared_ptr<LivePowerReader> reader, LivePowerKey key)
{
    const std::optional<double> watts = co_await reader->readLivePower(key.address, key.product);
    if (!watts)
        throw LivePowerUnavailable(reader->lastFailureReason());
    co_return *watts;
}

LivePowerNotifier::LivePowerNotifier(LivePowerKey key) : m_key(std::move(key)) {}

// Repeats the clean-up registered in startEntry, so cancel() and dispose() must bear a second
// call.
LivePowerNotifier::~LivePowerNotifier()
{
    m_timer.cancel();
    if (m_reader)
        m_reader->dispose();
}

void LivePowerNotifier::startEntry()
{
    LivePowerSettings settings = ref().read(livePowerSettingsProvider);
    // The reads' waits are the container's, so that the app's end ends them.
    if (!settings.reader.timers)
        settings.reader.timers = &ref().container().timers();
    auto reader = std::make_shared<LivePowerReader>(settings.reader);
    m_reader = reader;
    // The callback holds its own reader, so it closes the one it was registered for even after
    // m_reader has been replaced.
    ref().onDispose([this, reader] {
        m_timer.cancel();
        reader->dispose();
    });
    m_timer = ref().container().timers().periodic(settings.pollInterval, [this] { poll(); });
}

QCoro::Task<double> LivePowerNotifier::build()
{
    startEntry();
    co_return co_await fetchLivePower(m_reader, m_key);
}

QCoro::Task<> LivePowerNotifier::poll()
{
    // Token, key and reader are copied into the coroutine frame because the notifier may be gone
    // when the read returns.
    const BuildToken token = ref().token();
    const LivePowerKey key = m_key;
    std::shared_ptr<LivePowerReader> reader = m_reader;
    std::optional<double> watts;
    try {
        watts = co_await fetchLivePower(reader, key);
    } catch (...) {
        AppLogger::warn(QStringLiteral("Live power poll failed for %1: %2").arg(key.address, currentFailureText()));
    }
    if (watts && token.isCurrent())
        setState(AsyncValue<double>::fromData(*watts));
}

QCoro::Task<> LivePowerNotifier::retest()
{
    // A read under way (the entry's first one, made when it was just asked for, or a test
    // before) is fresh: its answer is the test's answer, and a second connection to the
    // meter for one tap is not made.
    if (state().isLoading())
        co_return;
    const BuildToken token = ref().token();
    const LivePowerKey key = m_key;
    std::shared_ptr<LivePowerReader> reader = m_reader;
    setState(AsyncValue<double>::loading());
    // Holds either result until the token is checked, so success and failure are published under
    // the same condition.
    std::optional<AsyncValue<double>> outcome;
    try {
        outcome = AsyncValue<double>::fromData(co_await fetchLivePower(reader, key));
    } catch (...) {
        outcome = AsyncValue<double>::fromError(AsyncError::fromCurrentException());
    }
    if (token.isCurrent())
        setState(*outcome);
}

} // namespace ondrel
