// The run's notifier in a state container: lifecycle, choice operations and their
// guards, the documentation pre-scan with its races and the 750 ms wait on fake timers,
// and the upload with its report, also when the wizard is left while it runs.
#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/docs/manual_map_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include <QRegularExpression>
#include <QtTest>

using namespace ondrel;
using namespace std::chrono_literals;
using S = ProvisionStep;

// Lets a DitaMap travel in a QVariant, which the addColumn and QFETCH calls of scanResults need
// for their map column. The macro has to stand outside any namespace, hence its place above the
// unnamed one.
Q_DECLARE_METATYPE(ondrel::DitaMap)

namespace {

// A value that occurs nowhere else, so a plain contains() on a JSON, text or error string shows
// whether the password got into it.
const QString kCanaryPassword = QStringLiteral("canary-wifi-secret-9");

// Serial number, model and address are the same on every call; only the key differs. Tests that
// need another device must therefore build one with its own serial number, as networkAndKeys does
// with stranger.
DevDevice brenvoDevice(std::optional<QString> key = std::nullopt)
{
    return DevDevice(QStringLiteral("Brenvo"), 0, QStringLiteral("2001000000000042"), QStringLiteral("B0012000"),
                     QStringLiteral("192.168.7.20"), false, std::move(key));
}

// The two ways of having no manual are kept apart: std::nullopt leaves the field absent, while an
// empty QString gives a field that is present but empty. scanFailureAndMissingManual uses the
// second form.
Vendor vendor(const QString &name, std::optional<QString> manual)
{
    return Vendor{.name = name, .manual = std::move(manual)};
}

// An empty modes list means the topic applies to every communication mode, and an empty products
// list means it is not tied to a product. topic({}) is thus the most general topic, not a useless
// one.
DitaMapTopic topic(QStringList modes, QStringList products = {})
{
    return DitaMapTopic{.url = "https://docs.example/t.dita", .xml = "<topic id=\"t\"/>", .commModes = modes,
                        .products = products};
}

// The modes the map declares and the modes its topics carry are set independently, because the
// scan result depends on both. A map may declare modbus-rtu while none of its topics covers it.
DitaMap mapOf(QStringList declared, QList<DitaMapTopic> topics)
{
    DitaMap map;
    map.commModes = declared;
    map.topics = topics;
    return map;
}

/// Manuals served to the pre-scan: per manual reference a map (or a failure) after a
/// delay on the container's fake timers; every load is counted.
struct ManualShelf {
    struct Entry {
        std::optional<DitaMap> map; // none: the load fails
        std::chrono::milliseconds delay{0};
    };
    // The key is either the manual reference alone or "manual|product", for example
    // "acme.ditamap|brenvo9s". The longer form wins, so one manual can answer differently for each
    // device type.
    QHash<QString, Entry> entries;
    // Grows only when the loader really runs, so an unchanged size after choosing a vendor again
    // proves that the map came from the provider's cache.
    QList<ManualMapKey> loads;
};

// The key and the shelf are taken by value, so they live in the coroutine's frame across the
// sleep. The Ref is only a reference and is not touched after the sleep, when its owner may
// already be gone.
QCoro::Task<DitaMap> loadFromShelf(Ref &ref, ManualMapKey key, std::shared_ptr<ManualShelf> shelf)
{
    shelf->loads << key;
    // Copies the entry, so a test may add manuals to the shelf while this load sleeps. With
    // neither key present the result is a default Entry: no map and no delay, which makes the load
    // fail at once.
    const ManualShelf::Entry entry = shelf->entries.value(key.manual + QLatin1Char('|') + key.product.value_or("-"),
                                                          shelf->entries.value(key.manual));
    TimerSource &timers = ref.container().timers();
    // Without a delay the coroutine does not suspend here, so the load ends within the call that
    // started it.
    if (entry.delay > 0ms)
        co_await timers.sleep(entry.delay);
    if (!entry.map)
        throw IoException(QStringLiteral("manual fetch failed: 404"));
    co_return *entry.map;
}

/// What the fake upload and report saw.
struct Recorder {
    QList<NewProvisionState> uploads;
    QList<ProvisionReportRequest> reports;
    // Called after the delay, and it stays set until a test replaces it. An empty function means
    // the upload succeeds.
    std::function<void()> failWith; // throws the failure of the next uploads
    std::chrono::milliseconds uploadDelay{0};
    TimerSource *timers = nullptr;
};

// The state is recorded before the delay, so uploads shows what was handed over at the start even
// while the upload still runs. The shared pointer in the frame keeps the recorder alive until the
// end.
QCoro::Task<> fakeUpload(std::shared_ptr<Recorder> rec, NewProvisionState state)
{
    rec->uploads << state;
    if (rec->uploadDelay > 0ms)
        co_await rec->timers->sleep(rec->uploadDelay);
    if (rec->failWith)
        rec->failWith();
}

QCoro::Task<> fakeReport(std::shared_ptr<Recorder> rec, ProvisionReportRequest request)
{
    rec->reports << request;
    co_return;
}

struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

// Turns the end of a task into plain data. A thrown exception is stored instead of leaving the
// coroutine, as nobody awaits this one and it would otherwise go unnoticed.
QCoro::Task<> runTracked(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last and on both paths, so a test that sees done can already rely on error being final.
    outcome->done = true;
}

/// Starts a task and tells later whether (and how) it has ended.
std::shared_ptr<Outcome> track(QCoro::Task<> task)
{
    auto outcome = std::make_shared<Outcome>();
    // QCoro tasks start at once, so everything up to the first suspension has run when track
    // returns. Dropping the Task object does not stop the coroutine; the outcome is shared because
    // the coroutine may outlive this call.
    [[maybe_unused]] QCoro::Task<> running = runTracked(std::move(task), outcome);
    return outcome;
}

/// A container with fake timers, the fake upload and report, and a shelf of manuals.
struct Harness {
    // Declared first and so destroyed last: the container and the recorder hold its address. In
    // the same way the watch, declared after the container, is released before the container goes.
    // Keep this order when adding members.
    FakeTimerSource timers;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<ManualShelf> shelf = std::make_shared<ManualShelf>();
    std::shared_ptr<ProvisionEntryPath> entryPath = std::make_shared<ProvisionEntryPath>();
    std::unique_ptr<ProviderContainer> container;
    Watch<NewProvisionState> watch;
    int changes = 0;

    // The recorder and the change callback keep pointers into this object, so a harness has to
    // stay where it was built. The upload lambdas capture the recorder by shared pointer instead,
    // as an upload may go on after the wizard was left.
    Harness()
    {
        rec->timers = &timers;
        ProvisionUploadOps ops{
            .uploadConfig = [rec = rec](NewProvisionState s, std::shared_ptr<DeviceRepository>) {
                return fakeUpload(rec, std::move(s));
            },
            .reportProvision = [rec = rec](ProvisionReportRequest r) { return fakeReport(rec, std::move(r)); }};
        // Each outside dependency of the notifier is replaced here: uploads and reports go to the
        // recorder, manuals come from the shelf, and the fake timers are passed in, so time moves
        // only when a test advances it.
        container = std::make_unique<ProviderContainer>(
            QList<Override>{provisionUploadOpsProvider.overrideWithValue(ops),
                            deviceRepositoryProvider.overrideWithValue(nullptr),
                            telemetryApiProvider.overrideWithValue(nullptr),
                            settingsStoreProvider.overrideWithValue(nullptr),
                            provisionEntryPathProvider.overrideWithValue(entryPath),
                            manualMapProvider.overrideWithBuild([shelf = shelf](Ref &ref, ManualMapKey key) {
                                return loadFromShelf(ref, std::move(key), shelf);
                            })},
            &timers);
        // This watch is what keeps the notifier's entry alive. The callback counts published
        // changes, which lets tests tell an ignored call from one that published an equal state
        // again.
        watch = container->watch(newProvisionProvider, [this] { ++changes; });
    }

    // Valid only while the watch is held. After leave() neither run() nor state() may be called;
    // such tests go on with the container and the recorder.
    NewProvisionNotifier *run() { return static_cast<NewProvisionNotifier *>(watch.notifierBase()); }
    NewProvisionState state() const { return watch.value(); }
    /// Leaves the wizard: the last watcher goes and the entry is dropped.
    void leave()
    {
        watch.reset();
        // The second round gives work posted during the first one its turn, so the entry is gone
        // before a test looks for it with exists().
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

} // namespace

// Each test builds its own Harness, so no run, count or cached manual passes from one to the next.
// Waiting is simulated: timers.advance() makes a delay elapse, and QTRY_VERIFY or processEvents()
// then lets resumed coroutines reach their result. Checks right after advance() without such a
// step rely on the result landing synchronously.
class TestNewProvisionNotifier : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function and every data row. The logger is shared by
    // the whole process, and scanFailureAndMissingManual gives it a callback that refers to a
    // local list.
    void init() { AppLogger::resetForTests(); }

    void runIdFormat()
    {
        // The first part is the time in base 36, unpadded; the second is the random number in base
        // 36, padded to four places. So 35 becomes "000z", and 36 * 36 = 1296 becomes "0100".
        QCOMPARE(makeProvisionId(0, 35), QStringLiteral("0-000z"));
        // 1048575 = 22 * 46656 + 17 * 1296 + 3 * 36 + 3, and the digits 22, 17, 3, 3 are written
        // m, h, 3, 3.
        QCOMPARE(makeProvisionId(1700000000000LL, 1048575), QStringLiteral("loyw3v28-mh33"));
        QCOMPARE(makeProvisionId(36, 36 * 36), QStringLiteral("10-0100"));

        Harness h;
        h.entryPath->value = QStringLiteral("qr");
        h.run()->startProvision(brenvoDevice(), DeviceType::brenvo);
        const QString id = *h.state().provisionId();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-z]+-[0-9a-z]{4}$")).match(id).hasMatch(), qPrintable(id));
        // Reads the part before the dash back as a base 36 number, which must be the start time in
        // milliseconds. A minute of tolerance keeps a slow machine from failing the test.
        const qint64 ms = id.section(QLatin1Char('-'), 0, 0).toLongLong(nullptr, 36);
        QVERIFY(qAbs(ms - QDateTime::currentMSecsSinceEpoch()) < 60000);
    }

    void startResetAndMoves()
    {
        Harness h;
        NewProvisionNotifier *run = h.run();
        // Watching alone starts no run: until startProvision the state equals a
        // default-constructed one.
        QCOMPARE(h.state(), NewProvisionState());

        h.entryPath->value = QStringLiteral("qr");
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        const NewProvisionState first = h.state();
        QCOMPARE(first.pageStack(), QList{S::languageSelection});
        QCOMPARE(first.entryPath(), QStringLiteral("qr"));
        QCOMPARE(first.deviceType(), std::optional(DeviceType::brenvo));

        // Next needs canAdvance: nothing happens without a language.
        const int before = h.changes;
        // The change count is compared instead of the state, so publishing the same state again
        // would fail here too.
        run->nextStep();
        QCOMPARE(h.changes, before);
        run->selectLanguage(DeviceLanguage::italiano);
        run->nextStep();
        QCOMPARE(h.state().pageStack(), (QList{S::languageSelection, S::modeSelection}));
        run->selectMode(MainMode::mode2);
        run->nextStep();
        run->selectManualVendor(vendor("Acme", std::nullopt));
        // Set on the third page, well before the upload page, so the next check shows that Back
        // clears the flag whichever page is left.
        run->markUploadComplete();
        QVERIFY(h.state().uploadCompleted());

        // Back always clears the upload flag; with one page it does nothing.
        run->previousStep();
        QCOMPARE(h.state().pageStack(), (QList{S::languageSelection, S::modeSelection}));
        QVERIFY(!h.state().uploadCompleted());
        // The stack goes from two pages to one here. The following call finds a single page and
        // must leave the whole state as it is, since an empty stack would show no page.
        run->previousStep();
        const NewProvisionState single = h.state();
        run->previousStep();
        QCOMPARE(h.state(), single);

        // A second start starts over: new choices, entry path read again.
        h.entryPath->value = QStringLiteral("manualSetup");
        // Another device type is used on purpose: language, periphery and pages must come from the
        // new start and not be carried over from the run before.
        run->startProvision(brenvoDevice(), DeviceType::brenvo9s);
        QCOMPARE(h.state().entryPath(), QStringLiteral("manualSetup"));
        QVERIFY(!h.state().languageConfig());
        QVERIFY(!h.state().peripheryConfig());
        QCOMPARE(h.state().pageStack(), QList{S::languageSelection});

        run->reset();
        QCOMPARE(h.state(), NewProvisionState());
    }

    void lastPageAndDcTyrmel()
    {
        Harness h;
        // This type's sequence begins with the cloud page, which needs no input because the cloud
        // setting always has a value. One Next is therefore enough to reach the upload page.
        h.run()->startProvision(brenvoDevice(), DeviceType::actyrmelE);
        h.run()->nextStep(); // cloud -> upload
        QCOMPARE(h.state().currentPage(), std::optional(S::upload));
        h.run()->markUploadComplete();
        // Taken after the upload was marked complete, so the comparison also shows that Next on
        // the last page leaves that flag set.
        const NewProvisionState end = h.state();
        h.run()->nextStep(); // Finish: nothing follows
        QCOMPARE(h.state(), end);

        // The DC Tyrmel has no pages: the run keeps an empty stack and nothing moves.
        h.run()->startProvision(brenvoDevice(), DeviceType::dctyrmel2);
        QVERIFY(h.state().pageStack().isEmpty());
        QCOMPARE(h.state().deviceType(), std::optional(DeviceType::dctyrmel2));
        h.run()->nextStep();
        h.run()->previousStep();
        QVERIFY(h.state().pageStack().isEmpty());
        QCOMPARE(h.state().expectedStepCount(), 0);
    }

    void modeDefaults()
    {
        Harness h;
        h.run()->startProvision(brenvoDevice(), DeviceType::brenvo9s);
        // Choosing a mode fills in the missing options with defaults. The relay load depends on
        // the device type: 9000 W here and 3000 W for the brenvo below. The relay mode gets no
        // default and stays open for the user.
        h.run()->selectMode(MainMode::mode3);
        QCOMPARE(h.state().modeConfig()->controlTolerance, std::optional<qint64>(150));
        QCOMPARE(h.state().modeConfig()->m3RelayLoad, std::optional<qint64>(9000));
        QVERIFY(!h.state().modeConfig()->m3RelayMode);

        h.run()->startProvision(brenvoDevice(), DeviceType::brenvo);
        // Called before a mode is chosen, so the setter has to create the mode settings itself.
        // The stored 0 must count as present, or selecting mode 3 would replace it with 150.
        h.run()->setControlTolerance(0);
        h.run()->selectMode(MainMode::mode3);
        QCOMPARE(h.state().modeConfig()->controlTolerance, std::optional<qint64>(0)); // 0 is a value
        QCOMPARE(h.state().modeConfig()->m3RelayLoad, std::optional<qint64>(3000));

        // The same rule for a yes/no option: false is stored as 0, and selecting mode 4 keeps it
        // while filling in the absent thresholds and times.
        h.run()->setSchaltRegulateOnRelay(false);
        h.run()->selectMode(MainMode::mode4);
        const ModeConfig m4 = *h.state().modeConfig();
        QCOMPARE(m4.schaltMde, std::optional<qint64>(0));
        QCOMPARE(m4.schaltLev, std::optional<qint64>(500));
        QCOMPARE(m4.schaltT1, std::optional<qint64>(15));
        QCOMPARE(m4.schaltT3, std::optional<qint64>(30));

        h.run()->selectMode(MainMode::mode1);
        QCOMPARE(h.state().modeConfig()->schaltLev, std::optional<qint64>(500)); // mode 4's options stay
        QCOMPARE(h.state().modeConfig()->auxRelayMinPower, std::optional<qint64>(1));
        // Clearing an option makes it absent again, so choosing the same mode once more brings
        // back its default of 1 W.
        h.run()->setAuxRelayMinPower(std::nullopt);
        QVERIFY(!h.state().modeConfig()->auxRelayMinPower);
        h.run()->selectMode(MainMode::mode1);
        QCOMPARE(h.state().modeConfig()->auxRelayMinPower, std::optional<qint64>(1));

        const qint64 wifiMeterId = 9876543210LL; // ten digits, beyond 32 bits
        h.run()->setM3RelayMeterId(wifiMeterId);
        QCOMPARE(h.state().modeConfig()->m3RelayMeterId, std::optional<qint64>(wifiMeterId));
    }

    void networkAndKeys()
    {
        Harness h;
        h.run()->startProvision(brenvoDevice(QStringLiteral("old-key")), DeviceType::kestro);
        h.run()->setNetworkMode(NetworkMode::wifi);
        QCOMPARE(*h.state().networkConfig(), (NetworkConfig{NetworkMode::wifi, {}, {}}));
        // The blanks around the name are deliberate. They may belong to a network name, so they
        // have to arrive untrimmed, and the mode chosen before must survive.
        h.run()->setWifiCredentials(QStringLiteral(" Home "), kCanaryPassword);
        QCOMPARE(*h.state().networkConfig(), (NetworkConfig{NetworkMode::wifi, " Home ", kCanaryPassword}));

        Harness fresh;
        fresh.run()->startProvision(brenvoDevice(), DeviceType::kestro);
        // Credentials entered before a mode create the network settings but leave the mode open;
        // Wi-Fi is not assumed from them.
        fresh.run()->setWifiCredentials(QStringLiteral("x"), QStringLiteral("y"));
        QVERIFY(!fresh.state().networkConfig()->mode);

        // Another device (another serial number) never receives the previous device's
        // key, nor keeps one of its own: the upload asks for the right one.
        Harness other;
        other.run()->startProvision(brenvoDevice(QStringLiteral("old-key")), DeviceType::kestro);
        DevDevice stranger(QStringLiteral("Kestro"), 0, QStringLiteral("1401000000000001"), QStringLiteral("K2"),
                           QStringLiteral("192.168.7.98"), true, QStringLiteral("found-key"));
        // The serial number decides whether it is the same device. It differs here, so both the
        // old key and the key the found device brings are dropped, while its address is taken
        // over.
        other.run()->setReconnectedDevice(stranger);
        QVERIFY(!other.state().device()->password());
        QCOMPARE(other.state().device()->sn(), QStringLiteral("1401000000000001"));
        QCOMPARE(other.state().device()->ipAddress(), QStringLiteral("192.168.7.98"));
        QVERIFY(other.state().networkHandoverComplete());

        // The same device found again carries the previous key, whatever it carries itself.
        DevDevice found(QStringLiteral("Brenvo"), 0, QStringLiteral("2001000000000042"), QStringLiteral("B0012000"),
                        QStringLiteral("192.168.7.99"), true, QStringLiteral("found-key"));
        // Same serial number as at the start: "old-key" replaces "found-key", but the new address
        // and the switch to HTTPS come from the device just found.
        h.run()->setReconnectedDevice(found);
        QCOMPARE(h.state().device()->password(), std::optional<QString>(QStringLiteral("old-key")));
        QCOMPARE(h.state().device()->ipAddress(), QStringLiteral("192.168.7.99"));
        QVERIFY(h.state().device()->isHttps());
        QVERIFY(h.state().networkHandoverComplete());

        fresh.run()->setReconnectedDevice(*fresh.state().device());
        QVERIFY(!fresh.state().device()->password());
        QVERIFY(fresh.state().networkHandoverComplete()); // also for the same device

        // Unlike a reconnected device, an authenticated one is taken with the key it brings, so
        // "verified" replaces "old-key".
        h.run()->setAuthenticatedDevice(brenvoDevice(QStringLiteral("verified")));
        QCOMPARE(h.state().device()->password(), std::optional<QString>(QStringLiteral("verified")));

        // The password is in no text the notifier's state gives out.
        QVERIFY(!QString::fromUtf8(dumpJson(h.state().toJson())).contains(kCanaryPassword));
        QVERIFY(!h.state().toString().contains(kCanaryPassword));
    }

    // Each row sets up one kind of periphery, and the test then calls the operations that do not
    // fit it. Neither the state nor the change count may move.
    void guardedOperations_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("none") << "none";
        QTest::newRow("auto") << "auto";
        QTest::newRow("advanced") << "advanced";
        QTest::newRow("manual rtu") << "manual-rtu";
        QTest::newRow("manual slave") << "manual-slave";
    }
    void guardedOperations()
    {
        QFETCH(QString, kind);
        Harness h;
        NewProvisionNotifier *run = h.run();
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        if (kind == "auto")
            run->selectPeriphery(NetworkDevice{.ip = "10.0.0.3"});
        if (kind == "advanced")
            run->selectAdvancedPeripherySetup();
        if (kind.startsWith("manual")) {
            run->selectManualVendor(vendor("Acme", std::nullopt));
            // Both manual rows use a product that is not Modbus TCP, so the TCP override below has
            // to be refused in all five rows.
            run->selectManualProduct(kind == "manual-rtu" ? Product(ModbusRtuProduct{.name = "R"})
                                                          : Product(ModbusSlaveProduct{.name = "S"}));
        }
        const NewProvisionState before = h.state();
        const int changes = h.changes;

        run->setManualModbusOverrides(1502, 9); // Modbus TCP products only
        // These need a manual choice. They are skipped in the manual rows, where they would
        // rightly change the state.
        if (!kind.startsWith("manual")) {
            run->selectManualProduct(ModbusProduct{.name = "T"});
            run->setManualIp(QStringLiteral("10.0.0.9"));
            run->setManualIpForced(true);
            run->markManualIpVerified(12.0);
            run->markManualIpUnverified(QStringLiteral("no"));
        }
        // Only an RTU product has this unit id. The slave row checks that having a manual product
        // is not enough; it must be of the right kind.
        if (kind != "manual-rtu")
            run->setManualRtuUnitId(4);
        if (kind != "advanced") {
            run->markAdvancedProbeVerified();
            run->markAdvancedProbeUnverified();
            run->setAdvancedProbeForced(true);
        }
        QCOMPARE(h.state(), before);
        QCOMPARE(h.changes, changes);
    }

    void manualAndAdvancedOperations()
    {
        Harness h;
        NewProvisionNotifier *run = h.run();
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        const Vendor acme = vendor("Acme", std::nullopt);
        run->selectManualVendor(acme);
        const Product tcp = ModbusProduct{.name = "T", .modbusConfig = {502, 1, "big_endian", "little_endian"}};
        run->selectManualProduct(tcp);
        run->setManualIp(QStringLiteral("10.0.0.9"));
        run->setManualIpForced(true);
        // Forced was set just before, and a good test has to clear it, since nothing needs to be
        // overridden any more. The negative value shows that readings below zero are stored as
        // they are.
        run->markManualIpVerified(-120.5);
        // Returns a copy on purpose. state() gives a temporary, so a pointer or reference from
        // asManual() would dangle as soon as the expression ends.
        auto manual = [&] { return *h.state().peripheryConfig()->asManual(); };
        QCOMPARE(manual().probe, (IpProbe{.ip = "10.0.0.9", .verified = true, .forced = false, .readValue = -120.5}));
        // Changes port 502 to 1502 and unit 1 to 7 but keeps both byte orders. The earlier test
        // result belongs to the old connection, so the probe falls back to the address alone.
        run->setManualModbusOverrides(1502, 7);
        QCOMPARE(manual().product->asModbusTcp()->modbusConfig, (ModbusConfig{1502, 7, "big_endian", "little_endian"}));
        QCOMPARE(manual().probe, (IpProbe{.ip = "10.0.0.9"}));
        run->markManualIpUnverified(QStringLiteral("timeout"));
        QCOMPARE(manual().probe, (IpProbe{.ip = "10.0.0.9", .error = "timeout"}));
        QCOMPARE(manual().vendor, acme);
        QCOMPARE(h.state().peripheryVendor(), std::optional(acme));

        const Product rtu = ModbusRtuProduct{.name = "R", .modbusRtuConfig = {9600, "even", 1, 1, "big_endian", "big_endian"}};
        run->selectManualProduct(rtu);
        run->markManualIpVerified(5);
        // Only the fourth value goes from 1 to 12. In contrast to the TCP override, the probe is
        // left as it was, verified flag included.
        run->setManualRtuUnitId(12);
        QCOMPARE(manual().product->asModbusRtu()->modbusRtuConfig,
                 (ModbusRtuConfig{9600, "even", 1, 12, "big_endian", "big_endian"}));
        QVERIFY(manual().probe.verified); // the probe is kept

        // The hand-entered description; the vendor and the flags stay.
        run->selectAdvancedPeripherySetup();
        // Replaces the whole description, so the copy starts from the defaults and sets just the
        // address.
        run->updateAdvancedConfig(AdvancedModbusConfig{}.copyWith([](auto &c) { c.ip = "10.0.0.50"; }));
        run->setAdvancedProbeForced(true);
        QVERIFY(h.state().peripheryConfig()->asAdvanced()->config.probeForced);
        // As on the manual page, a good test clears the forced flag, and the address entered
        // before stays.
        run->markAdvancedProbeVerified();
        const auto adv = h.state().peripheryConfig()->asAdvanced()->config;
        QVERIFY(adv.probeVerified && !adv.probeForced);
        QCOMPARE(adv.ip, QStringLiteral("10.0.0.50"));
        run->selectAdvancedPeripherySetup(); // back to the defaults
        QCOMPARE(h.state().peripheryConfig()->asAdvanced()->config, AdvancedModbusConfig{});
        QCOMPARE(h.state().peripheryVendor(), std::optional(acme));

        run->setCloudEnabled(false);
        QVERIFY(!h.state().cloudConfig().enabled);
        run->selectCompatibilityMode(CompatibilityMode::tyrmelEHeater);
        QVERIFY(h.state().compatibilityModeConfig().selectedMode == CompatibilityMode::tyrmelEHeater);
        run->setExternalDocsAcknowledged(true);
        const int changes = h.changes;
        run->setExternalDocsAcknowledged(true); // same value: nothing published
        QCOMPARE(h.changes, changes);
    }

    // ---------------------------------------------------------- documentation pre-scan

    void scanResults_data()
    {
        // The columns are the map, whether the documentation step is offered, and whether the
        // manual is split by product. The two flags are worked out separately.
        QTest::addColumn<DitaMap>("map");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("split");
        QTest::newRow("tcp read topic") << mapOf({"modbus-tcp-read"}, {topic({"modbus-tcp-read"})}) << true << false;
        // The topic would fit every mode, but the map declares writing only. The general topic
        // alone is not enough without a declared mode that reads.
        QTest::newRow("only tcp write declared") << mapOf({"modbus-tcp-write"}, {topic({})}) << false << false;
        // The reverse case: RTU is declared, yet both topics are limited to TCP writing, so there
        // is nothing to show for RTU.
        QTest::newRow("rtu declared, topics only write")
            << mapOf({"modbus-rtu", "modbus-tcp-write"}, {topic({"modbus-tcp-write"}), topic({"modbus-tcp-write"})})
            << false << false;
        // Differs from the row above in one topic with no mode list. It also covers RTU, which is
        // enough to offer the step.
        QTest::newRow("rtu declared, one topic for every mode")
            << mapOf({"modbus-rtu", "modbus-tcp-write"}, {topic({"modbus-tcp-write"}), topic({})}) << true << false;
        // Product lists on the topics turn the split flag on. Their empty mode lists keep the step
        // available at the same time.
        QTest::newRow("split by vendor products")
            << mapOf({"modbus-tcp-read"}, {topic({}, {"acme-x100"}), topic({}, {"acme-x200"})}) << true << true;
        QTest::newRow("no topics") << mapOf({"modbus-tcp-read"}, {}) << false << false;
    }
    void scanResults()
    {
        QFETCH(DitaMap, map);
        QFETCH(bool, available);
        QFETCH(bool, split);
        QCOMPARE(docScanResultFor(map), (DocScanResult{available, split}));
    }

    void scanLandsAndAwaitWaitsAtMost750ms()
    {
        Harness h;
        // The load takes 2000 ms, far longer than the 750 ms wait, so the end of the wait and the
        // end of the scan can be checked apart.
        h.shelf->entries["acme.ditamap"] = {mapOf({"modbus-tcp-read"}, {topic({}, {"acme-x"})}), 2000ms};
        NewProvisionNotifier *run = h.run();
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        run->selectManualVendor(vendor("Acme", "acme.ditamap"));
        QVERIFY(!h.state().docStepAvailable());
        QVERIFY(run->docScanPending());
        QCOMPARE(h.shelf->loads.size(), 1);
        // The manual is requested for the device type of the run, so the type is part of the cache
        // key.
        QCOMPARE(h.shelf->loads[0].product, std::optional<QString>(QStringLiteral("brenvo")));

        auto waited = track(run->awaitDocScan());
        h.timers.advance(749ms);
        QVERIFY(!waited->done);
        h.timers.advance(1ms);
        QVERIFY(waited->done); // gave up waiting, not the scan
        QVERIFY(!h.state().docStepAvailable());

        // 749 + 1 + 1250 = 2000 ms, the moment the map arrives. The result must still be stored
        // although the wait gave up long before.
        h.timers.advance(1250ms);
        QTRY_VERIFY(!run->docScanPending());
        QCOMPARE(h.state().docStepAvailable(), std::optional(true));
        QCOMPARE(h.state().docsProductSplit(), std::optional(true));

        // Without a pending scan the wait ends at once.
        auto immediate = track(run->awaitDocScan());
        QVERIFY(immediate->done);

        // A loaded manual is answered at once.
        run->selectManualVendor(vendor("Acme", "acme.ditamap"));
        QCOMPARE(h.state().docsProductSplit(), std::optional(true));
        QVERIFY(!run->docScanPending());
        QCOMPARE(h.shelf->loads.size(), 1);
    }

    void productTapCannotSkipTheDocumentation()
    {
        // The manual is split by product: the manufacturer page leads to the product
        // page, and the product page must lead to the documentation. Each product tap
        // chooses the vendor again (clearing the flags) and then the product; Next
        // follows at once, without waiting for a pre-scan.
        Harness h;
        // The product list makes this manual a split one, which sends Next from the manufacturer
        // page to the product page.
        h.shelf->entries["acme.ditamap"] = {mapOf({"modbus-tcp-read"}, {topic({}, {"acme-x"})}), 100ms};
        NewProvisionNotifier *run = h.run();
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        run->selectLanguage(DeviceLanguage::english);
        run->nextStep();
        run->selectMode(MainMode::mode2);
        run->nextStep();
        const Vendor acme = vendor("Acme", "acme.ditamap");
        run->selectManualVendor(acme);
        h.timers.advance(100ms);
        QTRY_VERIFY(!run->docScanPending());
        run->nextStep();
        QCOMPARE(h.state().currentPage(), std::optional(S::peripherySelection));

        // Choosing the vendor again clears the flags, but the map is cached by now, so they are
        // set again within this call. Were they still absent at nextStep(), the documentation page
        // would be left out.
        run->selectManualVendor(acme);
        run->selectManualProduct(ModbusProduct{.name = "X100"});
        run->nextStep();
        QCOMPARE(h.state().currentPage(), std::optional(S::vendorDocumentation));
        run->nextStep();
        QCOMPARE(h.state().currentPage(), std::optional(S::manualIpConfiguration));
    }

    void awaitEndsWhenTheScanCompletes()
    {
        Harness h;
        // 300 ms lies below the 750 ms limit, so here the scan and not the time limit ends the
        // wait.
        h.shelf->entries["acme.ditamap"] = {mapOf({"modbus-tcp-write"}, {topic({})}), 300ms};
        h.run()->startProvision(brenvoDevice(), DeviceType::brenvo);
        h.run()->selectManualVendor(vendor("Acme", "acme.ditamap"));
        auto waited = track(h.run()->awaitDocScan());
        h.timers.advance(299ms);
        QVERIFY(!waited->done);
        h.timers.advance(1ms);
        QTRY_VERIFY(waited->done);
        QCOMPARE(h.state().docStepAvailable(), std::optional(false));
        h.timers.advance(1000ms); // the dropped time limit fires nothing
        QVERIFY(waited->done);
    }

    void vendorChangedMeanwhile()
    {
        Harness h;
        // The two manuals give opposite answers, true for A and false for B, and the slower one
        // belongs to the vendor chosen first. A late result written by mistake would turn the flag
        // to true.
        h.shelf->entries["a.ditamap"] = {mapOf({"modbus-tcp-read"}, {topic({})}), 500ms};
        h.shelf->entries["b.ditamap"] = {mapOf({"modbus-tcp-write"}, {topic({})}), 100ms};
        NewProvisionNotifier *run = h.run();
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        run->selectManualVendor(vendor("A", "a.ditamap"));
        run->selectManualVendor(vendor("B", "b.ditamap"));
        h.timers.advance(100ms);
        QTRY_COMPARE(h.state().docStepAvailable(), std::optional(false));
        h.timers.advance(400ms); // A's map arrives: dropped, B is chosen
        QCoreApplication::processEvents();
        QCOMPARE(h.state().docStepAvailable(), std::optional(false));

        // A discovered device or the description chosen meanwhile: dropped as well.
        run->selectManualVendor(vendor("C", "a.ditamap")); // cached: lands at once
        QCOMPARE(h.state().docStepAvailable(), std::optional(true));
        h.shelf->entries["d.ditamap"] = {mapOf({"modbus-tcp-read"}, {topic({})}), 100ms};
        run->selectManualVendor(vendor("D", "d.ditamap"));
        // Switches away from the manual choice while D's map is loading. The map would set the
        // flag to true; it has to stay absent, as cleared when D was chosen.
        run->selectAdvancedPeripherySetup();
        h.timers.advance(100ms);
        QCoreApplication::processEvents();
        QVERIFY(!h.state().docStepAvailable());
    }

    void runRebuiltMeanwhile()
    {
        Harness h;
        // The same manual loads per device type: slowly for the first run's type.
        h.shelf->entries["acme.ditamap|brenvo"] = {mapOf({"modbus-tcp-read"}, {topic({}, {"acme-x"})}), 500ms};
        h.shelf->entries["acme.ditamap|brenvo9s"] = {mapOf({"modbus-tcp-write"}, {topic({})}), 100ms};
        NewProvisionNotifier *run = h.run();
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        run->selectManualVendor(vendor("Acme", "acme.ditamap"));
        run->startProvision(brenvoDevice(), DeviceType::brenvo9s); // a new run
        run->selectManualVendor(vendor("Acme", "acme.ditamap"));
        h.timers.advance(100ms);
        QTRY_COMPARE(h.state().docStepAvailable(), std::optional(false));
        h.timers.advance(400ms); // the first run's scan: dropped
        QCoreApplication::processEvents();
        QCOMPARE(h.state().docStepAvailable(), std::optional(false));
        QCOMPARE(h.state().docsProductSplit(), std::optional(false));
    }

    void scanFailureAndMissingManual()
    {
        QStringList log;
        // Collects the log lines for the check below. The callback refers to the local list, so it
        // must not be used once this test has returned.
        AppLogger::init({}, [&](LogLevel, const QStringList &lines) { log << lines; });
        Harness h;
        h.shelf->entries["broken.ditamap"] = {std::nullopt, 50ms};
        NewProvisionNotifier *run = h.run();
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        run->selectManualVendor(vendor("Broken", "broken.ditamap"));
        h.timers.advance(50ms);
        // A failed load gives false and not an absent value: the question is settled, and the
        // wizard goes on without the documentation step.
        QTRY_COMPARE(h.state().docStepAvailable(), std::optional(false));
        QCOMPARE(h.state().docsProductSplit(), std::optional(false));
        QVERIFY(log.join('\n').contains(QStringLiteral("Vendor doc pre-scan failed: manual fetch failed: 404")));

        // No manual: both flags false at once, whatever the choice.
        run->selectPeriphery(NetworkDevice{.ip = "10.0.0.2"});
        // Scans directly, with a discovered device as the current choice. An empty manual
        // reference counts as no manual, so the flags are set without a load.
        waitForTask(run->scanVendorDocs(vendor("NoDocs", QString())));
        QCOMPARE(h.state().docStepAvailable(), std::optional(false));
        QCOMPARE(h.state().docsProductSplit(), std::optional(false));

        // markDocStepUnavailable keeps a split flag when the step was already off.
        h.shelf->entries["split.ditamap"] = {mapOf({"modbus-tcp-write"}, {topic({}, {"acme-x"})}), 0ms};
        run->selectManualVendor(vendor("Split", "split.ditamap"));
        QTRY_COMPARE(h.state().docsProductSplit(), std::optional(true));
        QCOMPARE(h.state().docStepAvailable(), std::optional(false));
        run->markDocStepUnavailable();
        QCOMPARE(h.state().docsProductSplit(), std::optional(true));
        run->selectManualVendor(vendor("Later", "later.ditamap"));
        run->markDocStepUnavailable();
        QCOMPARE(h.state().docStepAvailable(), std::optional(false));
        QCOMPARE(h.state().docsProductSplit(), std::optional(false));
    }

    void wizardLeftWhileTheMapLoads()
    {
        Harness h;
        h.shelf->entries["acme.ditamap"] = {mapOf({"modbus-tcp-read"}, {topic({})}), 300ms};
        h.run()->startProvision(brenvoDevice(), DeviceType::brenvo);
        h.run()->selectManualVendor(vendor("Acme", "acme.ditamap"));
        // Started before leaving, so the wait itself has to survive the loss of its notifier.
        auto waited = track(h.run()->awaitDocScan());
        h.leave();
        QVERIFY(!h.container->exists(newProvisionProvider));
        // 300 ms is short of the 750 ms limit, so the wait cannot end by running out of time.
        h.timers.advance(300ms); // the map arrives for a notifier that is gone
        QCoreApplication::processEvents();
        QTRY_VERIFY(waited->done);
        // A new wizard page gets a fresh run.
        auto again = h.container->watch(newProvisionProvider);
        QCOMPARE(again.value(), NewProvisionState());
    }

    // ---------------------------------------------------------- upload and report

    void uploadReportsEachAttempt()
    {
        Harness h;
        NewProvisionNotifier *run = h.run();
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        run->setWifiCredentials(QStringLiteral("Home"), kCanaryPassword);

        waitForTask(run->uploadProvisionConfig());
        QCOMPARE(run->attemptCount(), 1);
        QCOMPARE(h.rec->uploads.size(), 1);
        QCOMPARE(h.rec->reports.size(), 1);
        const ProvisionReportRequest ok = h.rec->reports[0];
        QCOMPARE(ok.outcome, QStringLiteral("success"));
        QCOMPARE(ok.attempt, 1);
        // The report carries the very state that was uploaded, so both describe the same choices.
        QCOMPARE(ok.state, h.rec->uploads[0]);
        QVERIFY(!ok.preSetupCompleted); // no status entry: unknown, and none was made
        QVERIFY(!ok.error && !ok.failure);
        // Reporting may look at a status entry that exists but must not create one, which is why
        // the completed flag is absent above.
        QVERIFY(!h.container->exists(deviceStatusProvider(brenvoDevice())));

        // A refused key is passed on unreported; the retry counts as attempt 2.
        h.rec->failWith = [] { throw DeviceAuthRequiredException(brenvoDevice()); };
        // The caller is expected to ask for the key and try again, so no report is sent yet,
        // though the attempt is counted. reportUploadFailure() then reports it for a user who
        // gives up, still as attempt 2.
        QVERIFY_THROWS_EXCEPTION(DeviceAuthRequiredException, waitForTask(run->uploadProvisionConfig()));
        QCOMPARE(h.rec->reports.size(), 1);
        QCOMPARE(run->attemptCount(), 2);
        waitForTask(run->reportUploadFailure());
        QCOMPARE(h.rec->reports.size(), 2);
        const ProvisionReportRequest noKey = h.rec->reports[1];
        QCOMPARE(noKey.attempt, 2); // not counted again
        QCOMPARE(noKey.outcome, QStringLiteral("upload_failed"));
        QCOMPARE(noKey.error, std::optional<QString>(QStringLiteral("Devicekey required but not provided")));
        QCOMPARE(noKey.failure, std::optional(DeviceFailure{DeviceFailureKind::authRequired, std::nullopt, std::nullopt}));

        // Any other failure is reported and passed on; its text carries no query.
        h.rec->failWith = [] {
            // Puts the password into the query of the address, as a failed request might. The
            // report has to cut the query but keep the address and path, which are still useful
            // for finding the cause.
            throw IoException(QStringLiteral("GET http://192.168.7.20/setup.jsn?ssid=Home&wifi_pwd=%1 failed")
                                  .arg(kCanaryPassword));
        };
        QVERIFY_THROWS_EXCEPTION(IoException, waitForTask(run->uploadProvisionConfig()));
        QCOMPARE(h.rec->reports.size(), 3);
        const ProvisionReportRequest failed = h.rec->reports[2];
        QCOMPARE(failed.attempt, 3);
        QCOMPARE(failed.outcome, QStringLiteral("upload_failed"));
        QVERIFY(failed.error);
        QVERIFY2(!failed.error->contains(kCanaryPassword), qPrintable(*failed.error));
        QVERIFY(!failed.error->contains(QStringLiteral("wifi_pwd")));
        QVERIFY(failed.error->contains(QStringLiteral("http://192.168.7.20/setup.jsn")));
        QCOMPARE(failed.failure->kind, DeviceFailureKind::other);

        // A new run counts from 0 again.
        run->startProvision(brenvoDevice(), DeviceType::brenvo);
        QCOMPARE(run->attemptCount(), 0);
    }

    void uploadFinishesAfterTheWizardWasLeft()
    {
        Harness h;
        h.rec->uploadDelay = 1000ms;
        h.run()->startProvision(brenvoDevice(), DeviceType::brenvo);
        h.run()->selectLanguage(DeviceLanguage::english);
        const NewProvisionState snapshot = h.state();
        // The task runs up to the upload's delay within this call, so the state is captured before
        // the next line changes the language. The report must show English, not German.
        auto upload = track(h.run()->uploadProvisionConfig());
        h.run()->selectLanguage(DeviceLanguage::deutsch); // after the snapshot
        h.leave();
        QVERIFY(!h.container->exists(newProvisionProvider));
        QVERIFY(!upload->done);
        // Nothing watches the run any more, yet the upload has to finish and send its report from
        // what it captured at the start.
        h.timers.advance(1000ms);
        QTRY_VERIFY(upload->done);
        QVERIFY(!upload->error);
        QCOMPARE(h.rec->reports.size(), 1);
        QCOMPARE(h.rec->reports[0].state, snapshot);
        QCOMPARE(h.rec->reports[0].outcome, QStringLiteral("success"));
    }
};

// Runs the tests with a QCoreApplication and no GUI, which is enough for the event loop that
// processEvents() and the QTRY macros need.
QTEST_GUILESS_MAIN(TestNewProvisionNotifier)
#include "tst_new_provision_notifier.moc"
