// The wizard's hand-over from the device's hotspot to the home network: the page and its
// flow against simulated devices (on the hotspot address 11.11.11.1 before the restart,
// on home addresses 10.47.3.x afterwards, both added to the loopback interface of the
// private network namespace), a fake local address that moves this computer between
// networks, a scripted joiner, a repository that records the network push, and timers
// forty times faster.
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/theme/return_press.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/wifi/scripted_wifi_joiner.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/tests/support/key_check_repository.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/ap_handover/ap_handover_notifier.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"
#include "ondrel_setup_app/screens/new_provision/ap_handover/ap_network_handover.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/ap_test_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kHttpPort = 8182;
constexpr std::chrono::milliseconds kSearchLimit = std::chrono::hours(24);
const QString kAp = QStringLiteral("11.11.11.1");
const QString kOnAp = QStringLiteral("11.11.11.5");   // this computer on the hotspot
const QString kHome = QStringLiteral("10.47.3.10");   // this computer at home
const QString kDeviceHome = QStringLiteral("10.47.3.12");
const QString kOtherHome = QStringLiteral("10.47.3.14");
const QString kSerial = QStringLiteral("1401000000000007");
const QString kOtherSerial = QStringLiteral("1401000000000099");
const QString kOldKey = QStringLiteral("old-device-key");
const QString kWifiKey = QStringLiteral("home-wifi-secret-77");

/// Records the network pushes; fails the first `failures` of them; `onPush` runs on each
/// push that succeeds (the device restarts onto the home network).
class PushRepository final : public KeyCheckRepository {
public:
    QList<DevDevice> pushedTo;
    QList<DeviceParams> pushes;
    int failures = 0;
    std::function<void()> onPush;

    QCoro::Task<HttpResponse> sendSetup(DevDevice device, DeviceParams params) override
    {
        pushedTo << device;
        pushes << params;
        if (failures > 0) {
            --failures;
            throw Exception(QStringLiteral("Connection refused"));
        }
        if (onPush)
            onPush();
        co_return HttpResponse{};
    }
};

QStringList g_logs;

int logCount(const QString &needle)
{
    int n = 0;
    for (const QString &l : g_logs)
        n += l.contains(needle) ? 1 : 0;
    return n;
}

QCoro::Task<> noUpload(NewProvisionState, std::shared_ptr<DeviceRepository>) { co_return; }
QCoro::Task<> noReport(ProvisionReportRequest) { co_return; }

struct Env {
    ScaledTimerSource timers{40};
    std::shared_ptr<ScriptedWifiJoiner> joiner = std::make_shared<ScriptedWifiJoiner>();
    std::shared_ptr<PushRepository> repo = std::make_shared<PushRepository>();
    std::shared_ptr<ApHandoverEnvironment> env = std::make_shared<ApHandoverEnvironment>();
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    /// This computer's address, as the page sees it.
    std::optional<QString> localIp = kOnAp;
    /// When set, answers the address instead (called once per look).
    std::function<std::optional<QString>()> localScript;
    int binds = 0;
    int unbinds = 0;
    int closes = 0;
    Watch<NewProvisionState> run;
    QStackedWidget navigator;
    Router router;
    std::optional<std::optional<DevDevice>> wizardResult;

    Env()
    {
        env->localAddress = [this] { return localScript ? localScript() : localIp; };
        env->bindToCurrentWifi = [this]() -> QCoro::Task<bool> {
            ++binds;
            co_return true;
        };
        env->unbindProcessFromWifi = [this]() -> QCoro::Task<> {
            ++unbinds;
            co_return;
        };
        env->scannerOptions.httpPort = kHttpPort;
        env->scannerOptions.httpsPort = -1;
        env->scannerOptions.connectTimeout = 1000ms;
        env->scannerOptions.receiveTimeout = 2000ms;
        // The search ends when its scan does, never on the scaled limit: how far a scan gets
        // in 300 ms depends on the machine.
        env->searchLimit = kSearchLimit;
        ProvisionUploadOps ops{.uploadConfig = noUpload, .reportProvision = noReport};
        container = std::make_unique<ProviderContainer>(
            QList<Override>{wifiJoinerProvider.overrideWithValue(std::shared_ptr<WifiJoiner>(joiner)),
                            apHandoverEnvironmentProvider.overrideWithValue(env),
                            deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(repo)),
                            credentialStoreProvider.overrideWithValue(
                                std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>())),
                            sharedPreferencesProvider.overrideWithValue(
                                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
                            provisionUploadOpsProvider.overrideWithValue(ops),
                            telemetryApiProvider.overrideWithValue(nullptr)},
            &timers);
        run = container->watch(newProvisionProvider, [] {});
    }
    ~Env()
    {
        while (QWidget *w = navigator.widget(0))
            delete w;
        run.reset();
        container.reset();
        joiner->release(std::nullopt);
    }

    sim::SimDevice &addDevice(const QString &ip, const QString &serial,
                              const QString &type = QStringLiteral("kestro"))
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.serial = serial;
        cfg.address = QHostAddress(ip);
        cfg.httpPort = kHttpPort;
        cfg.httpsPort = -1;
        devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        devices.back()->start();
        return *devices.back();
    }

    NewProvisionNotifier *provision() { return static_cast<NewProvisionNotifier *>(run.notifierBase()); }
    NewProvisionState runState() const { return run.value(); }

    /// A Kestro run on its hotspot with the chosen network.
    void startRun(std::optional<NetworkMode> mode, const QString &ssid = QStringLiteral("Home Net"),
                  const QString &wifiKey = kWifiKey)
    {
        const DevDevice device(QStringLiteral("Kestro"), -1, kSerial, QStringLiteral("k0000411"), kAp, false, kOldKey);
        provision()->startProvision(device, DeviceType::kestro);
        if (mode)
            provision()->setNetworkMode(*mode);
        provision()->setWifiCredentials(ssid, wifiKey);
    }

    /// The device is on its hotspot until the push; then it restarts onto the home
    /// network, where this computer is too.
    void restartOntoHome(bool computerFollows = true)
    {
        addDevice(kAp, kSerial);
        repo->onPush = [this, computerFollows] {
            devices.front()->stop();
            addDevice(kDeviceHome, kSerial);
            if (computerFollows)
                localIp = kHome;
        };
    }

    /// Runs the event loop until the hand-over reaches `stage` and stops right there,
    /// before what the change queued is delivered (a new footer is shown by a call its
    /// layout queued): the order in which a QTRY_ wait ends now and then on a busy machine.
    bool runUntilStage(HandoverStage stage)
    {
        QEventLoop loop;
        bool reached = false;
        const Subscription watch =
            container->listen(apHandoverProvider, [&](const ApHandoverState *, const ApHandoverState &next) {
                if (next.stage == stage && !reached) {
                    reached = true;
                    loop.quit();
                }
            });
        if (reached || container->read(apHandoverProvider).stage == stage)
            return true;
        QTimer::singleShot(kWaitFloorMs, &loop, &QEventLoop::quit);
        loop.exec();
        return reached;
    }

    ApNetworkHandover *page()
    {
        auto *p = new ApNetworkHandover(*container, [this] { ++closes; });
        p->resize(600, 800);
        p->show();
        return p;
    }
};

bool finished(const ApNetworkHandover *page)
{
    const HandoverStage s = page->state().stage;
    return s == HandoverStage::success || s == HandoverStage::notFound || s == HandoverStage::failed ||
           s == HandoverStage::ethernetManual;
}

const char *const kStatusNames[] = {"pending", "active", "done", "error"};

QStringList names(const QList<TaskStatus> &list)
{
    QStringList out;
    for (TaskStatus t : list)
        out << QLatin1String(kStatusNames[int(t)]);
    return out;
}

QStringList names(const QList<HandoverStage> &list)
{
    QStringList out;
    for (HandoverStage s : list)
        out << toString(s);
    return out;
}

QStringList statuses(const ApNetworkHandover *page)
{
    QList<TaskStatus> out;
    for (int i = 0; i < kHandoverTaskCount; ++i)
        out << page->taskRow(i)->status();
    return names(out);
}

QPushButton *footerButton(const ApNetworkHandover *page, const char *name)
{
    return page->footer() ? page->footer()->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
}

QString footerCaption(const ApNetworkHandover *page)
{
    auto *l = page->footer() ? page->footer()->findChild<QLabel *>(QStringLiteral("footerCaption")) : nullptr;
    return l ? l->text() : QString();
}

void typeAddress(ApNetworkHandover *page, const QString &ip)
{
    const QStringList octets = ip.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i)
        page->ipField()->box(i)->setText(i < octets.size() ? octets[i] : QString());
}

QString paramValue(const DeviceParams &params, const QString &key)
{
    for (const auto &[k, v] : params)
        if (k == key)
            return v;
    return {};
}

using TS = TaskStatus;
using HS = HandoverStage;

} // namespace


class TestApHandover : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<Env> m;
    QPointer<ApNetworkHandover> m_page;

private slots:
    void initTestCase()
    {
        m_texts = std::make_unique<TranslationProvider>();
        installReturnPress(*qApp); // Return presses the focused button, as in the app
        QVERIFY2(addLoopbackAddress(kAp) && addLoopbackAddress(kDeviceHome) && addLoopbackAddress(kOtherHome),
                 "run inside a private network namespace (scripts/run-tests.sh)");
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, [](LogLevel, const QStringList &lines) { g_logs << lines; });
    }

    void init()
    {
        g_logs.clear();
        m = std::make_unique<Env>();
    }

    void cleanup()
    {
        delete m_page;
        m.reset();
        m_texts->settings().setLocale(AppLocale::en);
    }

    void taskStatusTable()
    {
        const QList<QPair<HS, QList<TS>>> table{
            {HS::pushing, {TS::active, TS::pending, TS::pending, TS::pending}},
            {HS::rebooting, {TS::done, TS::active, TS::pending, TS::pending}},
            {HS::rejoining, {TS::done, TS::done, TS::active, TS::pending}},
            {HS::ethernetManual, {TS::done, TS::done, TS::active, TS::pending}},
            {HS::scanning, {TS::done, TS::done, TS::done, TS::active}},
            {HS::success, {TS::done, TS::done, TS::done, TS::done}},
            {HS::notFound, {TS::done, TS::done, TS::done, TS::error}},
            {HS::failed, {TS::error, TS::pending, TS::pending, TS::pending}},
        };
        for (const auto &[stage, expected] : table) {
            QList<TS> got;
            for (int i = 0; i < kHandoverTaskCount; ++i)
                got << handoverTaskStatus(stage, i);
            QVERIFY2(got == expected, qPrintable(toString(stage)));
        }
        QCOMPARE(apHandoverSubnet(), QStringLiteral("11.11.11"));
    }

    // A task row tells assistive technology its status in the app's language, from the
    // text tables: four different texts per language, none of them the English ones
    // outside English.
    void taskRowStatusIsReadInEveryLanguage()
    {
        const Translations &en = m_texts->settings().translations(AppLocale::en);
        const QStringList english{en.networkSwitch.taskPending(), en.networkSwitch.taskActive(),
                                  en.networkSwitch.taskDone(), en.networkSwitch.taskError()};
        for (const AppLocale locale : {AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::it,
                                       AppLocale::nl, AppLocale::pt}) {
            m_texts->settings().setLocale(locale);
            const auto &t = texts().networkSwitch;
            const QStringList expected{t.taskPending(), t.taskActive(), t.taskDone(), t.taskError()};
            QCOMPARE(QSet<QString>(expected.begin(), expected.end()).size(), kHandoverTaskCount);
            HandoverTaskRow row(t.taskSend());
            for (int i = 0; i < 4; ++i) {
                const QString where = languageCode(locale) + QLatin1Char(' ') + QLatin1String(kStatusNames[i]);
                row.setStatus(TaskStatus(i));
                QVERIFY2(!expected[i].isEmpty(), qPrintable(where));
                QVERIFY2(row.accessibleDescription() == expected[i], qPrintable(where + ": " + row.accessibleDescription()));
                QCOMPARE(row.findChild<QWidget *>(QStringLiteral("statusMark"))->accessibleName(), expected[i]);
                QCOMPARE(row.accessibleName(), t.taskSend());
                if (locale != AppLocale::en)
                    QVERIFY2(expected[i] != english[i], qPrintable(where));
            }
        }
    }

    void wifiHandoverFindsTheDeviceAtHome()
    {
        m->startRun(NetworkMode::wifi);
        m->restartOntoHome();
        QList<HS> seen;
        m_page = m->page();
        auto seenWatch = m->container->watch(apHandoverProvider, [&seen, this] {
            if (m_page && (seen.isEmpty() || seen.last() != m_page->state().stage))
                seen << m_page->state().stage;
        });
        QCOMPARE(toString(m_page->state().stage), toString(HS::pushing)); // the sequence waits for the first frame
        QVERIFY(m->repo->pushes.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 10000);

        QCOMPARE(toString(m_page->state().stage), toString(HS::success));
        QCOMPARE(names(seen), names({HS::pushing, HS::rebooting, HS::rejoining, HS::scanning, HS::success}));
        // The push went to the device on its hotspot, with the Wi-Fi settings.
        QCOMPARE(m->repo->pushedTo.size(), 1);
        QCOMPARE(m->repo->pushedTo.first().ipAddress(), kAp);
        const DeviceParams &pushed = m->repo->pushes.first();
        QCOMPARE(paramValue(pushed, QStringLiteral("wifi_ssid")), QStringLiteral("Home Net"));
        QCOMPARE(paramValue(pushed, QStringLiteral("eth_mode")), QStringLiteral("1"));
        // The device found at home is the run's device, with the key it had.
        const NewProvisionState s = m->runState();
        QVERIFY(s.networkHandoverComplete());
        QCOMPARE(s.device()->ipAddress(), kDeviceHome);
        QCOMPARE(s.device()->sn(), kSerial);
        QCOMPARE(s.device()->password(), std::optional<QString>(kOldKey));
        // The 12 s restart wait, no forced join, one bind before the search.
        QCOMPARE(m->timers.countOf(12000ms), 1); // the restart wait
        QCOMPARE(m->timers.countOf(kSearchLimit), 1);
        QCOMPARE(ApHandoverEnvironment{}.searchLimit, 12000ms);
        QVERIFY(m->joiner->requests().isEmpty());
        QCOMPARE(m->unbinds, 1);
        QCOMPARE(m->binds, 1);
        QCOMPARE(statuses(m_page), names(QList<TS>{TS::done, TS::done, TS::done, TS::done}));
        QCOMPARE(m_page->title()->text(), texts().networkSwitch.successTitle());
        QCOMPARE(footerCaption(m_page), texts().networkSwitch.successBody());
        QCOMPARE(logCount(QStringLiteral("Applying network config to 11.11.11.1")), 1);
    }

    void staysOnHotspotThenForcedJoinMovesIt()
    {
        m->startRun(NetworkMode::wifi, QStringLiteral("Home \"Net\""));
        m->restartOntoHome(false); // this computer stays on the hotspot
        m->joiner->onJoin([this](const WifiJoinRequest &) { m->localIp = kHome; });
        m_page = m->page();
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 10000);

        QCOMPARE(toString(m_page->state().stage), toString(HS::success));
        QCOMPARE(m->runState().device()->ipAddress(), kDeviceHome);
        // Twelve looks at the address two seconds apart, then one join of the pushed network.
        QCOMPARE(m->timers.countOf(2000ms), 12);
        QCOMPARE(m->joiner->requests().size(), 1);
        const WifiJoinRequest r = m->joiner->requests().first();
        QCOMPARE(r.ssid, QStringLiteral("Home \"Net\""));
        QCOMPARE(r.match, WifiSsidMatch::exact);
        QCOMPARE(r.security, WifiJoinSecurity::wpa2Psk);
        QCOMPARE(r.key, kWifiKey);
        QVERIFY(r.keepSavedNetwork); // the home network's saved settings stay as they are
        QVERIFY(m_page->state().stage == HS::success);
        QCOMPARE(logCount(QStringLiteral("Joining \"Home \"Net\"\" explicitly (phone is on 11.11.11, pwdLen=19)")), 1);
        QCOMPARE(logCount(QStringLiteral("Explicit join reported true")), 1);
        QCOMPARE(logCount(QStringLiteral("Phone moved to 10.47.3 after the explicit join")), 1);
        // The Wi-Fi key is in no log line.
        for (const QString &line : g_logs)
            QVERIFY2(!line.contains(kWifiKey), qPrintable(line));
    }

    // The log names the password's length in characters: a character beyond the basic
    // plane is one character, though two UTF-16 units.
    void forcedJoinLogsTheKeyLengthInCharacters_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("length");
        QTest::newRow("ascii") << kWifiKey << 19;
        QTest::newRow("accented letters") << QStringLiteral("Schl\u00FCssel-\u00E9t\u00E9") << 13;
        QTest::newRow("beyond the basic plane") << QStringLiteral("\U0001F511\U0001F511home\U0001F3E0") << 7;
        QTest::newRow("only emoji") << QStringLiteral("\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604"
                                                      "\U0001F605\U0001F606\U0001F607")
                                    << 8;
    }

    void forcedJoinLogsTheKeyLengthInCharacters()
    {
        QFETCH(QString, key);
        QFETCH(int, length);
        m->startRun(NetworkMode::wifi, QStringLiteral("Home Net"), key);
        m->restartOntoHome(false);
        m->joiner->onJoin([this](const WifiJoinRequest &) { m->localIp = kHome; });
        m_page = m->page();
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 10000);
        QCOMPARE(m->joiner->requests().size(), 1);
        const WifiJoinRequest r = m->joiner->requests().first();
        QCOMPARE(r.key, key);
        QCOMPARE(logCount(QStringLiteral("Joining \"Home Net\" explicitly (phone is on 11.11.11, pwdLen=%1)").arg(length)), 1);
        QVERIFY2(r.describe().contains(QStringLiteral("pwdLen=%1").arg(length)), qPrintable(r.describe()));
        for (const QString &line : g_logs)
            QVERIFY2(!line.contains(key), qPrintable(line));
    }

    void joinThatDoesNotTakeEndsNotFound_data()
    {
        QTest::addColumn<int>("reaction"); // 0: answers false, 1: fails, 2: never answers
        QTest::newRow("answers false") << 0;
        QTest::newRow("platform refuses") << 1;
        QTest::newRow("never answers") << 2;
    }

    void joinThatDoesNotTakeEndsNotFound()
    {
        QFETCH(int, reaction);
        m->startRun(NetworkMode::wifi);
        m->restartOntoHome(false);
        if (reaction == 0)
            m->joiner->answerWith(false);
        else if (reaction == 1)
            m->joiner->failWith(QStringLiteral("1168"), QStringLiteral("Element not found."));
        else
            m->joiner->neverAnswer();
        m_page = m->page();
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 15000);

        QCOMPARE(toString(m_page->state().stage), toString(HS::notFound));
        QCOMPARE(m->joiner->requests().size(), 1);
        QCOMPARE(m->timers.countOf(2000ms), 24); // twelve looks before and twelve after the join
        QCOMPARE(logCount(QStringLiteral("Phone never left 11.11.11 — the join did not take")), 1);
        QCOMPARE(logCount(reaction == 0 ? QStringLiteral("Explicit join reported false")
                                        : QStringLiteral("Explicit join reported null")),
                 1);
        if (reaction == 1)
            QCOMPARE(logCount(QStringLiteral("Rejoin connect threw: 1168: Element not found.")), 1);
        QVERIFY(!m->runState().networkHandoverComplete());
        QCOMPARE(statuses(m_page), names(QList<TS>{TS::done, TS::done, TS::done, TS::error}));
        QCOMPARE(m_page->title()->text(), texts().networkSwitch.notFoundTitle());
        QVERIFY(m_page->ipField());
        QVERIFY(footerButton(m_page, "retryScanButton"));
        QVERIFY(footerButton(m_page, "connectButton"));
        QVERIFY(footerButton(m_page, "backToHomeButton"));

        // Retry search on another network where the device is not: the search ends
        // without it, and the join is not asked again.
        m->localIp = QStringLiteral("10.47.5.10");
        g_logs.clear();
        footerButton(m_page, "retryScanButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("Already named the network once — not asking again")) == 1,
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(toString(m_page->state().stage), toString(HS::notFound), 5000);
        QCOMPARE(m->joiner->requests().size(), 1);
        QCOMPARE(m->binds, 1);
    }

    void notFoundThenTypedAddress_data()
    {
        QTest::addColumn<bool>("sameSerial");
        QTest::newRow("same device") << true;
        QTest::newRow("another device") << false;
    }

    void notFoundThenTypedAddress()
    {
        QFETCH(bool, sameSerial);
        m->startRun(NetworkMode::wifi);
        m->addDevice(kAp, kSerial);
        // The device does not come back where the search looks; another device answers
        // first, with another serial number, and is passed over.
        m->repo->onPush = [this] {
            m->devices.front()->stop();
            m->localIp = kHome;
        };
        m->addDevice(kOtherHome, kOtherSerial);
        m_page = m->page();
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 10000);
        QCOMPARE(toString(m_page->state().stage), toString(HS::notFound));
        // Not found within the search: the forced join was tried once and did not move it.
        QCOMPARE(m->joiner->requests().size(), 1);
        QVERIFY(!m->runState().networkHandoverComplete());

        // Connect with every box empty: the address is asked for, nothing is probed.
        const qsizetype asked = m->devices.back()->requests().size();
        footerButton(m_page, "connectButton")->click();
        QCOMPARE(int(m_page->state().ipError), int(HandoverIpError::required));
        QCOMPARE(m_page->ipField()->errorLabel()->text(), texts().networkSwitch.ipRequired());
        QCOMPARE(toString(m_page->state().stage), toString(HS::notFound));

        // An address where nothing answers.
        typeAddress(m_page, QStringLiteral("10.47.3.99"));
        footerButton(m_page, "connectButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(int(m_page->state().ipError), int(HandoverIpError::unreachable), 5000);
        QCOMPARE(toString(m_page->state().stage), toString(HS::notFound));
        QCOMPARE(m_page->ipField()->errorLabel()->text(), texts().networkSwitch.ipUnreachable());
        QCOMPARE(m->devices.back()->requests().size(), asked);

        // The typed address of a device: taken whatever its serial number.
        if (sameSerial)
            m->addDevice(kDeviceHome, kSerial);
        typeAddress(m_page, sameSerial ? kDeviceHome : kOtherHome);
        footerButton(m_page, "connectButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(toString(m_page->state().stage), toString(HS::success), 5000);
        const NewProvisionState s = m->runState();
        QVERIFY(s.networkHandoverComplete());
        QCOMPARE(s.device()->ipAddress(), sameSerial ? kDeviceHome : kOtherHome);
        QCOMPARE(s.device()->sn(), sameSerial ? kSerial : kOtherSerial);
        // The previous device's key stays only with the same device.
        QCOMPARE(s.device()->password(), sameSerial ? std::optional<QString>(kOldKey) : std::nullopt);
        QCOMPARE(int(m_page->state().ipError), int(HandoverIpError::none));
    }

    void failedPushThenRetry()
    {
        m->startRun(NetworkMode::wifi);
        m->restartOntoHome();
        m->repo->failures = 1;
        m_page = m->page();
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 10000);

        QCOMPARE(toString(m_page->state().stage), toString(HS::failed));
        QCOMPARE(statuses(m_page), names(QList<TS>{TS::error, TS::pending, TS::pending, TS::pending}));
        QCOMPARE(m_page->title()->text(), texts().networkSwitch.failedTitle());
        QCOMPARE(footerCaption(m_page), texts().networkSwitch.failedBody());
        QCOMPARE(logCount(QStringLiteral("Applying network config failed: Connection refused")), 1);
        QCOMPARE(m->unbinds, 0); // the binding stays while the device is still on its hotspot
        QVERIFY(footerButton(m_page, "backToHomeButton"));
        QVERIFY(!footerButton(m_page, "connectButton"));

        footerButton(m_page, "retryButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_page->state().stage == HS::success, 10000);
        QCOMPARE(m->repo->pushes.size(), 2);
        QCOMPARE(m->runState().device()->ipAddress(), kDeviceHome);
    }

    void missingChoicesFailAtOnce()
    {
        m->startRun(std::nullopt); // no network mode chosen
        m_page = m->page();
        QTRY_COMPARE_WITH_TIMEOUT(toString(m_page->state().stage), toString(HS::failed), 5000);
        QVERIFY(m->repo->pushes.isEmpty());
        QCOMPARE(m->unbinds, 0);
    }

    void ethernetWithoutSubnetChange()
    {
        m->startRun(NetworkMode::ethernet, QString());
        m->restartOntoHome(false);
        m_page = m->page();
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 10000);

        QCOMPARE(toString(m_page->state().stage), toString(HS::ethernetManual));
        QCOMPARE(paramValue(m->repo->pushes.first(), QStringLiteral("eth_mode")), QStringLiteral("0"));
        QVERIFY(m->joiner->requests().isEmpty()); // no Wi-Fi name to join
        QCOMPARE(logCount(QStringLiteral("No pushed Wi-Fi credentials to join with (mode=NetworkMode.ethernet, "
                                         "ssid=\"\")")),
                 1);
        QCOMPARE(statuses(m_page), names(QList<TS>{TS::done, TS::done, TS::active, TS::pending}));
        QCOMPARE(m_page->title()->text(), texts().networkSwitch.ethernetTitle());
        QCOMPARE(footerCaption(m_page), texts().networkSwitch.ethernetBody());

        // Continue while still on the hotspot: another 24 s, then not found.
        footerButton(m_page, "continueButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(toString(m_page->state().stage), toString(HS::notFound), 5000);
        QCOMPARE(m->timers.countOf(2000ms), 24);

        // Plugged in now: Retry search finds it.
        m->localIp = kHome;
        footerButton(m_page, "retryScanButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(toString(m_page->state().stage), toString(HS::success), 5000);
        QCOMPARE(m->runState().device()->ipAddress(), kDeviceHome);
    }

    void noLanAddressWhenTheSearchStarts()
    {
        m->startRun(NetworkMode::wifi);
        m->restartOntoHome();
        // The home network is seen once, then the address is gone and stays gone.
        int looks = 0;
        m->localScript = [this, &looks]() -> std::optional<QString> {
            if (m->localIp != kHome)
                return m->localIp;
            return ++looks == 1 ? std::optional<QString>(kHome) : std::nullopt;
        };
        m_page = m->page();
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 10000);
        QCOMPARE(toString(m_page->state().stage), toString(HS::notFound));
        QCOMPARE(logCount(QStringLiteral("No LAN address to scan from — naming the network")), 1);
        QCOMPARE(m->joiner->requests().size(), 1);
        QCOMPARE(logCount(QStringLiteral("Joining \"Home Net\" explicitly (phone is on no LAN, pwdLen=19)")), 1);
    }

    void lateResultOfASupersededFlowIsIgnored()
    {
        m->startRun(NetworkMode::wifi);
        m->addDevice(kAp, kSerial);
        m->repo->onPush = [this] { m->devices.front()->stop(); };
        m->joiner->answerWith(false);
        m_page = m->page();
        QTRY_VERIFY_WITH_TIMEOUT(finished(m_page), 15000);
        QCOMPARE(toString(m_page->state().stage), toString(HS::notFound));

        // "Retry search" while still on the hotspot waits up to 24 s for the home network;
        // meanwhile "Connect" finds the device at its typed address.
        m->addDevice(kDeviceHome, kSerial);
        const int looksBefore = m->timers.countOf(2000ms);
        footerButton(m_page, "retryScanButton")->click();
        typeAddress(m_page, kDeviceHome);
        footerButton(m_page, "connectButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(toString(m_page->state().stage), toString(HS::success), 5000);
        // The superseded search ends with nothing found; the success stays.
        QTRY_COMPARE_WITH_TIMEOUT(m->timers.countOf(2000ms), looksBefore + 12, 5000);
        QTest::qWait(100);
        QCOMPARE(toString(m_page->state().stage), toString(HS::success));
        QCOMPARE(m->runState().device()->ipAddress(), kDeviceHome);

        // Success is final: a later "Connect" to another device replaces nothing.
        m->addDevice(kOtherHome, kOtherSerial);
        (void)m_page->notifier()->connectManualIp(kOtherHome);
        QTest::qWait(300);
        QCOMPARE(m->runState().device()->sn(), kSerial);
    }

    void returningAfterACompletedHandover()
    {
        m->startRun(NetworkMode::wifi);
        m->provision()->setReconnectedDevice(
            DevDevice(QStringLiteral("Kestro"), -1, kSerial, {}, kDeviceHome, false));
        m_page = m->page();
        QCOMPARE(toString(m_page->state().stage), toString(HS::success));
        QTest::qWait(100);
        QCOMPARE(toString(m_page->state().stage), toString(HS::success));
        QVERIFY(m->repo->pushes.isEmpty());
        QCOMPARE(m->unbinds, 0);
        QVERIFY(m->timers.requested.isEmpty());
        QCOMPARE(statuses(m_page), names(QList<TS>{TS::done, TS::done, TS::done, TS::done}));
    }

    void leavingDuringTheRestartWaitStopsEverything()
    {
        m->startRun(NetworkMode::wifi);
        m->restartOntoHome();
        m_page = m->page();
        QTRY_COMPARE_WITH_TIMEOUT(toString(m_page->state().stage), toString(HS::rebooting), 5000);
        delete m_page;
        QTest::qWait(800); // well past the scaled restart wait and the look that would follow
        QVERIFY(!m->runState().networkHandoverComplete());
        QCOMPARE(m->binds, 0);
        QCOMPARE(m->timers.countOf(2000ms), 0);
        QCOMPARE(m->runState().device()->ipAddress(), kAp);
    }

    void backToHomeReleasesTheBindingAndResetsTheRun()
    {
        m->startRun(NetworkMode::wifi);
        m->repo->failures = 1;
        m_page = m->page();
        QTRY_COMPARE_WITH_TIMEOUT(toString(m_page->state().stage), toString(HS::failed), 5000);
        footerButton(m_page, "backToHomeButton")->click();
        QCOMPARE(m->unbinds, 1);
        QVERIFY(!m->runState().device()); // the run is reset
        QTRY_COMPARE_WITH_TIMEOUT(m->closes, 1, 2000);
    }

    // Enter on the footer's buttons, inside the wizard's host page, presses that button
    // (Next, here Finish, is enabled all the while: the meter's upload is done).
    void enterPressesTheFocusedFooterButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Retry search") << "retryScanButton";
        QTest::newRow("Connect") << "connectButton";
        QTest::newRow("Back to home") << "backToHomeButton";
    }
private:
    /// The wizard's host page with the hand-over as its only page, opened from a plain home.
    void showWizardHost()
    {
        m->router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        m->router.setPageBuilder(RouteId::NewProvision, [this](const Route &route, Router &r) -> QWidget * {
            WizardPages pages;
            pages.set(ProvisionStep::apNetworkHandover, [](WizardPageContext &c) {
                Router *router = &c.router;
                return new ApNetworkHandover(c.container, [router] { router->pop(); });
            });
            return new NewProvisionStepper(*m->container, r, extractDevice(route.extra), pages);
        });
        m->router.setNavigator(&m->navigator);
        m->router.go(HomeRoute{});
        m->navigator.resize(1000, 800);
        m->navigator.show();
    }

    /// Opens the wizard for a Wi-Fi meter seen on its hotspot and fills in the network page
    /// with the home Wi-Fi; null when the host page or its network page did not appear.
    NewProvisionStepper *meterWizardOnWifi(const QString &serial)
    {
        const DevDevice meter(QStringLiteral("WiFi Meter"), -1, serial, {}, kAp, false);
        [](Env *env, DevDevice d) -> QCoro::Task<> {
            env->wizardResult = co_await env->router.push(NewProvisionRoute{std::any(d)});
        }(m.get(), meter);
        auto *stepper = qobject_cast<NewProvisionStepper *>(m->router.currentPage());
        if (!stepper
            || !QTest::qWaitFor([this] { return m->runState().currentPage() == ProvisionStep::networkSetup; }, 60000))
            return nullptr;
        m->provision()->setNetworkMode(NetworkMode::wifi);
        m->provision()->setWifiCredentials(QStringLiteral("Home Net"), kWifiKey);
        return stepper;
    }

private slots:
    void enterPressesTheFocusedFooterButton()
    {
        QFETCH(QString, button);
        showWizardHost();
        m->navigator.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m->navigator));
        auto *stepper = meterWizardOnWifi(QStringLiteral("3100000011"));
        QVERIFY(stepper);
        m->provision()->nextStep();
        m->provision()->markUploadComplete();
        m->joiner->answerWith(false);
        m->provision()->nextStep(); // the meter never shows up at home
        auto *page = qobject_cast<ApNetworkHandover *>(stepper->pageWidget());
        QVERIFY(page);
        QVERIFY(m->runUntilStage(HS::notFound));
        QVERIFY(stepper->nextButton()->isEnabled());
        const qsizetype looks = m->timers.requested.size();

        QPushButton *target = footerButton(page, button.toLatin1().constData());
        QVERIFY(target);
        // The new footer shows once its layout's queued call arrives; only then can a user
        // reach the button.
        QTRY_VERIFY(target->isVisible());
        target->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(m->navigator.focusWidget(), static_cast<QWidget *>(target));
        QSignalSpy pressed(target, &QPushButton::clicked);
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(pressed.count(), 1);
        if (button == "backToHomeButton") {
            // The wizard closes without a device, as "Back to home" does; Finish would
            // have returned the meter.
            QTRY_VERIFY_WITH_TIMEOUT(m->wizardResult.has_value(), 2000);
            QVERIFY(!m->wizardResult->has_value());
            return;
        }
        QVERIFY(!m->wizardResult.has_value()); // not Finish
        if (button == "connectButton") {
            // Every box empty: the address is asked for.
            QCOMPARE(int(page->state().ipError), int(HandoverIpError::required));
        } else {
            // The search is resumed: it looks at this computer's network again.
            QTRY_VERIFY_WITH_TIMEOUT(m->timers.requested.size() > looks, 5000);
        }
        QCOMPARE(m->router.currentPage(), static_cast<QWidget *>(stepper));
    }

    void wifiMeterAfterItsUpload()
    {
        // The wizard itself: the meter's pages are network, upload, then the hand-over.
        showWizardHost();
        const QString meterSerial = QStringLiteral("3100000011");
        auto *stepper = meterWizardOnWifi(meterSerial);
        QVERIFY(stepper);
        m->provision()->nextStep();
        QCOMPARE(m->runState().currentPage(), std::optional(ProvisionStep::upload));
        m->provision()->markUploadComplete();
        m->provision()->nextStep();
        QCOMPARE(m->runState().currentPage(), std::optional(ProvisionStep::apNetworkHandover));

        auto *page = qobject_cast<ApNetworkHandover *>(stepper->pageWidget());
        QVERIFY(page);
        // Finish is there from the start.
        QCOMPARE(stepper->nextButton()->text(), texts().stepper.finish());
        QVERIFY(stepper->nextButton()->isEnabled());
        // No push (the upload sent the settings): the sequence starts at the unbinding.
        QTRY_COMPARE_WITH_TIMEOUT(toString(page->state().stage), toString(HS::rebooting), 5000);
        QCOMPARE(m->unbinds, 1);
        QVERIFY(m->repo->pushes.isEmpty());
        QVERIFY(stepper->nextButton()->isEnabled());

        m->addDevice(kDeviceHome, meterSerial, QStringLiteral("wifimeter"));
        m->localIp = kHome;
        QTRY_COMPARE_WITH_TIMEOUT(toString(page->state().stage), toString(HS::success), 10000);

        // Finish closes the wizard with the device at its new address.
        stepper->nextButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(m->wizardResult.has_value(), 2000);
        QVERIFY(m->wizardResult->has_value());
        QCOMPARE((*m->wizardResult)->ipAddress(), kDeviceHome);
        QCOMPARE((*m->wizardResult)->sn(), meterSerial);
    }
};

QTEST_MAIN(TestApHandover)
#include "tst_ap_handover.moc"
