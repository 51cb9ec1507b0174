// The access-point connection: the flow against simulated devices on their hotspot
// addresses (11.11.11.1 and 11.11.11.2, added to the loopback interface of the private
// network namespace), a scripted joiner, a scripted user and timers a hundred times
// faster; and the screen's stage views.
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_core/wifi/scripted_wifi_joiner.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/tests/support/key_check_repository.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/ap_connect/ap_connect_notifier.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"
#include "ondrel_setup_app/screens/ap_connect/ap_hotspot_connect_page.h"
#include "ondrel_setup_app/tests/support/ap_test_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

// Needed for the test table's column of this type: addColumn and QFETCH pass values through the
// meta-type system. The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(ondrel::ScriptedWifiJoiner::Reaction)

namespace {

// Unprivileged ports, given both to the simulated devices and to the scanner options in Env. The
// two sides must agree, or no probe finds a device.
constexpr int kHttpPort = 8180;
constexpr int kHttpsPort = 8543;
const QString kAp1 = QStringLiteral("11.11.11.1");
const QString kAp2 = QStringLiteral("11.11.11.2");
// The two kinds stand for the two ways through the flow: the meter's hotspot is joined open and
// without a question, the other one asks for a key and joins with it.
const DeviceApKind kMeter = DeviceApKind::wifiMeter;
const DeviceApKind kDravik = DeviceApKind::dravikIot;

// Everything one test runs against. init() makes a new one, so keys, join requests and timer
// counts start from nothing. The timers stand before the container that points at them and so
// outlive it. At a factor of 100 a pause of 1.5 s takes 15 ms, while countOf and onStart still
// speak of the unscaled 1500 ms.
struct Env {
    ScaledTimerSource timers{100};
    std::shared_ptr<ScriptedWifiJoiner> joiner = std::make_shared<ScriptedWifiJoiner>();
    std::shared_ptr<ScriptedKeyPrompts> prompts = std::make_shared<ScriptedKeyPrompts>();
    std::shared_ptr<KeyCheckRepository> repo = std::make_shared<KeyCheckRepository>();
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<Haptics> haptics = std::make_shared<Haptics>();
    std::shared_ptr<ApConnectEnvironment> env = std::make_shared<ApConnectEnvironment>();
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    bool pickerSupported = true;

    Env()
    {
        // Reads the flag when the flow asks, not now, so a test can still change pickerSupported
        // before it starts the run. The captured pointer is why an Env must stay where it was
        // made.
        env->pickerSupported = [this]() -> QCoro::Task<bool> { co_return pickerSupported; };
        env->scannerOptions.httpPort = kHttpPort;
        env->scannerOptions.httpsPort = kHttpsPort;
        env->scannerOptions.connectTimeout = 1000ms;
        env->scannerOptions.receiveTimeout = 2000ms;
        container = std::make_unique<ProviderContainer>(
            QList<Override>{wifiJoinerProvider.overrideWithValue(std::shared_ptr<WifiJoiner>(joiner)),
                            apConnectEnvironmentProvider.overrideWithValue(env),
                            deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(prompts)),
                            deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(repo)),
                            credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(store)),
                            hapticsProvider.overrideWithValue(haptics)},
            &timers);
    }
    ~Env()
    {
        // The container goes first, so that a join released afterwards finds its notifier gone and
        // cannot carry the run on into probing.
        container.reset();
        joiner->release(std::nullopt); // joins left waiting end, so their frames go
    }

    // The returned reference stays good when more devices are added, since the vector moves only
    // the pointers. With start false the address refuses connections until the test starts the
    // device itself. The device key is fixed, so a test that wants a match has to script
    // "dev-key-123".
    sim::SimDevice &addDevice(const QString &ip, const QString &type, const QString &serial, bool https,
                              bool start = true)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.serial = serial;
        cfg.address = QHostAddress(ip);
        cfg.httpPort = kHttpPort;
        cfg.httpsPort = https ? kHttpsPort : -1;
        cfg.deviceKey = QStringLiteral("dev-key-123");
        devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        if (start)
            devices.back()->start();
        return *devices.back();
    }
    // Runs the event loop until the cache's task has its answer. No value means that nothing is
    // stored under this serial number.
    std::optional<QString> cachedKey(const QString &serial)
    {
        return waitForTask(container->read(devicePasswordCacheProvider)->read(serial));
    }
};

// Filled by the log sink set in initTestCase and emptied before each test, so the counts below
// belong to one test.
QStringList g_logs;

// Counts lines, not occurrences. A needle may be just a part of a line, so a short one can match
// several different messages.
int logCount(const QString &needle)
{
    int n = 0;
    for (const QString &l : g_logs)
        n += l.contains(needle) ? 1 : 0;
    return n;
}

} // namespace

class TestApConnect : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    // Declared before the watch, which points into its container; cleanup() likewise resets the
    // watch first.
    std::unique_ptr<Env> m;
    Watch<ApConnectState> m_watch;

    // Watches the provider and starts a run without waiting for it; the run then goes on in the
    // event loop while the test polls. The returned notifier is good only while m_watch is held,
    // because giving the watch up is what closing the screen does. The key prompt comes from the
    // page itself, so the tests check the texts a user sees.
    ApConnectNotifier *start(DeviceApKind kind)
    {
        m_watch = m->container->watch(apConnectProvider(kind), [] {});
        auto *n = static_cast<ApConnectNotifier *>(m_watch.notifierBase());
        n->run(ApHotspotConnectPage::keyPrompt());
        return n;
    }
    ApConnectState state() const { return m_watch.value(); }
    // True at the three ends of a run: a device to open, a request to close, or the error stage.
    // The unsupported stage is not among them, as it waits for the user. After a second run is
    // started this can still be true from the first, so such tests also check runGeneration.
    bool finished() const
    {
        const ApConnectState s = state();
        return s.openedDevice || s.closeRequested || s.stage == ApConnectStage::error;
    }

private slots:
    // A failed check here makes Qt Test skip all tests of the class, which is right, since without
    // the two addresses no device could listen. The console sink drops its lines and the second
    // one collects them for logCount.
    void initTestCase()
    {
        m_texts = std::make_unique<TranslationProvider>();
        QVERIFY2(addLoopbackAddress(kAp1) && addLoopbackAddress(kAp2),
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
        m_watch.reset();
        m.reset();
    }

    // Both addresses have a device, so only the order of the probes decides which one opens. The
    // serial ending in 11 must win, and the second device must not see a single request.
    void meterJoinsOpenAndProbesFirstAddressFirst()
    {
        m->addDevice(kAp1, QStringLiteral("wifimeter"), QStringLiteral("3100000000000011"), false);
        m->addDevice(kAp2, QStringLiteral("wifimeter"), QStringLiteral("3100000000000022"), false);
        start(kMeter);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        const ApConnectState s = state();
        QVERIFY(s.openedDevice);
        QCOMPARE(s.openedDevice->ipAddress(), kAp1);
        QCOMPARE(s.openedDevice->sn(), QStringLiteral("3100000000000011"));
        QCOMPARE(m->prompts->keyPrompts, 0);
        QCOMPARE(m->joiner->requests().size(), 1);
        const WifiJoinRequest r = m->joiner->requests().first();
        QCOMPARE(r.ssid, QStringLiteral("ondrelMeter_"));
        QCOMPARE(r.match, WifiSsidMatch::prefix);
        QCOMPARE(r.security, WifiJoinSecurity::open);
        QVERIFY(r.key.isEmpty());
        QVERIFY(!s.joinDetail);
        // Set when the device is found; a screen closed before that leaves it at "unknown", as
        // closingTheScreenEndsTheProbe checks.
        QCOMPARE(m->container->read(provisionEntryPathProvider)->value, QStringLiteral("deviceHotspot"));
        QCOMPARE(m->haptics->impacts(), QList<HapticImpact>{HapticImpact::medium});
        QCOMPARE(logCount(QStringLiteral("Found wifiMeter on its AP at 11.11.11.1")), 1);
        QCOMPARE(m->devices[1]->requests().size(), 0); // .2 was never asked
    }

    void securedKindAsksOnceVerifiesAndCaches()
    {
        m->addDevice(kAp2, QStringLiteral("dravikIot35"), QStringLiteral("2500000000000042"), true);
        // The blanks around the key are there on purpose: the join, the check and the cache must
        // all see "dev-key-123" without them.
        m->prompts->entries = {QStringLiteral("  dev-key-123 ")};
        m->repo->accepted = {QStringLiteral("dev-key-123")};
        start(kDravik);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        const ApConnectState s = state();
        QVERIFY(s.openedDevice);
        QCOMPARE(s.openedDevice->ipAddress(), kAp2);
        QVERIFY(s.openedDevice->isHttps());
        QCOMPARE(s.openedDevice->password(), std::optional<QString>(QStringLiteral("dev-key-123")));
        // One dialog before the join: its button reads "Connect", no check of its own.
        QCOMPARE(m->prompts->keyPrompts, 1);
        const DeviceKeyRequest &asked = m->prompts->requests.first();
        QCOMPARE(asked.verifyLabel, std::optional<QString>(texts().apConnect.connect()));
        QCOMPARE(asked.description, std::optional<QString>(texts().apConnect.keyDescription()));
        QCOMPARE(asked.whereToFind, std::optional<QString>(texts().device.auth.whereLabel()));
        QVERIFY(!asked.verify);
        // The secured join carries the trimmed key; the device checks it once and it is cached.
        QCOMPARE(m->joiner->requests().first().security, WifiJoinSecurity::wpa2Psk);
        QCOMPARE(m->joiner->requests().first().key, QStringLiteral("dev-key-123"));
        QCOMPARE(m->repo->verified, QStringList{QStringLiteral("dev-key-123")});
        QCOMPARE(m->cachedKey(QStringLiteral("2500000000000042")), std::optional<QString>(QStringLiteral("dev-key-123")));
        QVERIFY(state().keyEntered);
    }

    // The wrong key goes into the join and then to the device check, which refuses it because it
    // is not in accepted. The shared dialog then takes the second entry, and that one ends up on
    // the opened device.
    void rejectedKeyFallsBackToTheSharedKeyFlow()
    {
        m->addDevice(kAp2, QStringLiteral("dravikIot35"), QStringLiteral("2500000000000043"), true);
        m->prompts->entries = {QStringLiteral("wrong-key"), QStringLiteral("dev-key-123")};
        m->repo->accepted = {QStringLiteral("dev-key-123")};
        start(kDravik);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        QVERIFY(state().openedDevice);
        QCOMPARE(state().openedDevice->password(), std::optional<QString>(QStringLiteral("dev-key-123")));
        QCOMPARE(m->prompts->keyPrompts, 2); // the screen's dialog, then the shared one
        // The extra parentheses are needed: the preprocessor would take the comma between the
        // braces for one between macro arguments.
        QCOMPARE(m->repo->verified, (QStringList{QStringLiteral("wrong-key"), QStringLiteral("dev-key-123")}));
    }

    // No entry is scripted, so the key question ends without a key. The question comes before the
    // join and before any change of stage, hence no request and a stage that is still connecting.
    void cancelledKeyClosesWithoutJoin()
    {
        start(kDravik);
        QTRY_VERIFY_WITH_TIMEOUT(state().closeRequested, 5000);
        QCOMPARE(m->joiner->requests().size(), 0);
        QCOMPARE(toString(state().stage), toString(ApConnectStage::connecting));
    }

    void deviceFirstAnswersInRoundFive()
    {
        sim::SimDevice &late = m->addDevice(kAp2, QStringLiteral("wifimeter"), QStringLiteral("3100000000000055"), false,
                                            false);
        // The hook sees each timer as it starts, already counted. Rounds one to four find nothing
        // and each is followed by a pause; the device comes up as the fourth pause begins, so
        // round five finds it and no fifth pause follows.
        m->timers.onStart = [&](std::chrono::milliseconds d) {
            if (d == 1500ms && m->timers.countOf(1500ms) == 4)
                late.start(); // during the fourth pause
        };
        start(kMeter);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        QVERIFY(state().openedDevice);
        QCOMPARE(state().openedDevice->ipAddress(), kAp2);
        QCOMPARE(m->timers.countOf(1500ms), 4);
    }

    // The number of rounds is left at its default of eight. The last round has a pause after it
    // too, so there are eight pauses and not seven: 12 s of nominal waiting, or 120 ms at this
    // time scale.
    void noAnswerAfterEightRounds()
    {
        start(kMeter);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        const ApConnectState s = state();
        QCOMPARE(toString(s.stage), toString(ApConnectStage::error));
        QCOMPARE(s.failure, ApConnectFailure::notReached);
        QVERIFY(!s.openedDevice);
        QCOMPARE(m->timers.countOf(1500ms), 8);
        QCOMPARE(logCount(QStringLiteral("No device answered on the wifiMeter AP (tried 11.11.11.1, 11.11.11.2)")), 1);
        QCOMPARE(m->haptics->impacts().size(), 0);
    }

    // The limit of 90 s takes 900 ms here. A join without an answer does not end the run, because
    // the computer may be on the hotspot all the same; the detail is kept and probing begins.
    void joinTimesOutAfterNinetySecondsAndStillProbes()
    {
        m->joiner->neverAnswer();
        m->addDevice(kAp1, QStringLiteral("wifimeter"), QStringLiteral("3100000000000066"), false);
        start(kMeter);
        // With a device waiting, the probing stage can be over between two polls, so a finished
        // run counts as well.
        QTRY_VERIFY_WITH_TIMEOUT(state().stage == ApConnectStage::probing || finished(), 5000);
        QCOMPARE(state().joinDetail, std::optional<QString>(QStringLiteral("join timed out after 90s")));
        QCOMPARE(m->timers.countOf(90000ms), 1);
        QCOMPARE(logCount(QStringLiteral("Wifi plugin reported failure for \"ondrelMeter_*\" — probing anyway")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        QVERIFY(state().openedDevice);
    }

    // Only a platform error carries a detail, built as code, colon and message. A plain false and
    // a missing answer both leave none and share one log line. An empty string in the detail
    // column stands for no detail.
    void joinErrorsLeaveTheirDetail_data()
    {
        QTest::addColumn<ScriptedWifiJoiner::Reaction>("reaction");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("log");
        using R = ScriptedWifiJoiner::Reaction;
        // The reaction is wrapped in R because Qt Test wants each value to have exactly the type
        // its column was declared with.
        QTest::newRow("platform error") << R(ScriptedWifiJoiner::Fail{QStringLiteral("1168"), QStringLiteral("Element not found.")})
                                        << "1168: Element not found."
                                        << "Prefix connect failed for \"ondrelMeter_*\": 1168: Element not found.";
        QTest::newRow("false") << R(std::optional<bool>(false)) << QString()
                               << "Wifi plugin reported failure for \"ondrelMeter_*\"";
        QTest::newRow("no answer") << R(std::optional<bool>()) << QString()
                                   << "Wifi plugin reported failure for \"ondrelMeter_*\"";
    }

    void joinErrorsLeaveTheirDetail()
    {
        QFETCH(ScriptedWifiJoiner::Reaction, reaction);
        QFETCH(QString, detail);
        QFETCH(QString, log);
        m->joiner->answerNext({reaction});
        // The failed join is followed by probing in any case, so one round is enough to reach the
        // error stage.
        m->env->rounds = 1;
        start(kMeter);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        QCOMPARE(toString(state().stage), toString(ApConnectStage::error));
        QCOMPARE(state().joinDetail, detail.isEmpty() ? std::optional<QString>() : std::optional<QString>(detail));
        QCOMPARE(logCount(log), 1);
    }

    void showPickerAgainSupersedesTheRun()
    {
        // The second run starts from the event loop and not inside the hook, which is called while
        // the first run is still setting up its pause. By the second run's first pause the count
        // is 2, so the hook does not fire again.
        m->timers.onStart = [&](std::chrono::milliseconds d) {
            if (d == 1500ms && m->timers.countOf(1500ms) == 1)
                QTimer::singleShot(0, [this] {
                    static_cast<ApConnectNotifier *>(m_watch.notifierBase())->run(ApHotspotConnectPage::keyPrompt());
                });
        };
        start(kMeter);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 15000);
        QTest::qWait(100); // the old run would go on here if it did not stop
        QCOMPARE(toString(state().stage), toString(ApConnectStage::error));
        QCOMPARE(state().runGeneration, 2);
        // Two joins but just one closing message: the new run begins from the join, and the old
        // one stops without reporting a result.
        QCOMPARE(m->joiner->requests().size(), 2);
        QCOMPARE(m->timers.countOf(1500ms), 9); // one pause of the old run, eight of the new one
        QCOMPARE(logCount(QStringLiteral("No device answered")), 1);
    }

    void closingTheScreenEndsTheProbe()
    {
        // Giving up the watch is how a closed screen looks to the flow. It is put off to the event
        // loop, as the notifier's own code is still on the stack when the hook is called.
        m->timers.onStart = [&](std::chrono::milliseconds d) {
            if (d == 1500ms && m->timers.countOf(1500ms) == 2)
                QTimer::singleShot(0, [this] { m_watch.reset(); });
        };
        start(kMeter);
        QTRY_VERIFY_WITH_TIMEOUT(!m_watch.isActive(), 5000);
        // A pause takes 15 ms here, so a probe that had gone on would have started several more of
        // them within this wait.
        QTest::qWait(300);
        QCOMPARE(m->timers.countOf(1500ms), 2);
        QCOMPARE(logCount(QStringLiteral("No device answered")), 0);
        QCOMPARE(m->container->read(provisionEntryPathProvider)->value, QStringLiteral("unknown"));
    }

    // Three runs on one notifier. A plain run() uses the key it already has, so the dialog count
    // stays at 1; retry() drops the key, the count goes to 2 and the third join carries the second
    // entry.
    void tryAgainForgetsTheKey()
    {
        m->prompts->entries = {QStringLiteral("first-key"), QStringLiteral("second-key")};
        m->env->rounds = 1;
        auto *n = start(kDravik);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        QCOMPARE(toString(state().stage), toString(ApConnectStage::error));
        n->run(ApHotspotConnectPage::keyPrompt()); // a new run keeps the key
        // The first run's error would satisfy finished() at once; the generation makes sure that
        // the new run's end is meant.
        QTRY_VERIFY_WITH_TIMEOUT(state().runGeneration == 2 && finished(), 10000);
        QCOMPARE(m->prompts->keyPrompts, 1);
        n->retry(ApHotspotConnectPage::keyPrompt()); // "Try again" asks again
        QTRY_VERIFY_WITH_TIMEOUT(state().runGeneration == 3 && finished(), 10000);
        QCOMPARE(m->prompts->keyPrompts, 2);
        QCOMPARE(m->joiner->requests().size(), 3);
        QCOMPARE(m->joiner->requests().at(2).key, QStringLiteral("second-key"));
    }

    void unsupportedPickerWaitsForTheManualJoin()
    {
        // Has to be set before the start, since the run asks for it before it would join.
        m->pickerSupported = false;
        m->addDevice(kAp1, QStringLiteral("wifimeter"), QStringLiteral("3100000000000077"), false);
        auto *n = start(kMeter);
        QTRY_COMPARE_WITH_TIMEOUT(toString(state().stage), toString(ApConnectStage::unsupported), 5000);
        QCOMPARE(m->joiner->requests().size(), 0);
        // Goes on with the probes and leaves out the join, which the user has made by hand; the
        // joiner's request list therefore stays empty to the end.
        n->continueAfterManualJoin();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        QVERIFY(state().openedDevice);
        QCOMPARE(m->joiner->requests().size(), 0);
    }

    // The prefix is part of the name. Other tests compare stages through toString so that a failed
    // check prints a readable name.
    void stageNames()
    {
        QCOMPARE(toString(ApConnectStage::unsupported), QStringLiteral("_Stage.unsupported"));
        QCOMPARE(toString(ApConnectStage::error), QStringLiteral("_Stage.error"));
    }

    // The screen: each stage's view, and the device screen in its place at the end.
    void screenShowsEachStage()
    {
        // Router and navigator are local, so the pages, which refer to the container, are gone
        // before cleanup() drops it.
        Router router;
        QStackedWidget navigator;
        router.setNavigator(&navigator);
        router.setPageBuilder(RouteId::Device, [](const Route &, Router &) -> QWidget * {
            auto *w = new QLabel(QStringLiteral("device"));
            w->setObjectName(QStringLiteral("DeviceScreen"));
            return w;
        });
        ProviderContainer &c = *m->container;
        router.setPageBuilder(RouteId::ApHotspotConnect, [&c](const Route &route, Router &r) -> QWidget * {
            return new ApHotspotConnectPage(c, r, apKindOf(route));
        });
        // The silent joiner holds the connecting stage for 900 ms, the scaled 90 s, which leaves
        // time to look at the first view. Joiner and rounds must be set before the push, because
        // the page starts its run itself.
        m->joiner->neverAnswer();
        m->env->rounds = 2;
        router.go(HomeRoute{});
        router.push(ApHotspotConnectRoute{QStringLiteral("wifiMeter")});
        navigator.resize(800, 700);
        navigator.show();
        auto *page = qobject_cast<ApHotspotConnectPage *>(router.currentPage());
        QVERIFY(page);
        QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("connectingView")));
        const QString t = page->findChild<QLabel *>(QStringLiteral("stageTitle"))->text();
        QCOMPARE(t, texts().apConnect.connecting());
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("stageBody"))->text().contains(QStringLiteral("\"ondrelMeter_\"")));
        QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("showPicker")));

        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QWidget *>(QStringLiteral("probingView")), 5000);
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("showPicker")));
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QWidget *>(QStringLiteral("errorView")), 5000);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("errorText"))->text(), texts().apConnect.notReached());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("errorHint"))->text(),
                 texts().apConnect.errorHint(QStringLiteral("ondrelMeter_")));
        QVERIFY(!page->findChild<QLabel *>(QStringLiteral("joinDetail"))); // the log has it

        // "Try again" with a device now on the hotspot: the device screen replaces the page.
        m->joiner->answerWith(true);
        m->addDevice(kAp1, QStringLiteral("wifimeter"), QStringLiteral("3100000000000088"), false);
        page->findChild<QPushButton *>(QStringLiteral("retry"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(router.currentRoute().id, RouteId::Device, 10000);
        QCOMPARE(router.stack().size(), 2); // home, device
        QCOMPARE(extractDevice(router.currentRoute().extra).sn(), QStringLiteral("3100000000000088"));
    }

    // What the platform said of a failed join (its code and English message) goes to the
    // log; the error stage says it in the user's language only, here French.
    void joinFailureIsToldInTheUsersLanguage()
    {
        Router router;
        QStackedWidget navigator;
        router.setNavigator(&navigator);
        ProviderContainer &c = *m->container;
        router.setPageBuilder(RouteId::ApHotspotConnect, [&c](const Route &route, Router &r) -> QWidget * {
            return new ApHotspotConnectPage(c, r, apKindOf(route));
        });
        m_texts->settings().setLocale(AppLocale::fr);
        // The texts are shared by all tests of the class. The guard brings English back even when
        // a failed check leaves the function early.
        const auto english = qScopeGuard([this] { m_texts->settings().setLocale(AppLocale::en); });
        const QString code = QStringLiteral("no-bus");
        const QString message = QStringLiteral("The system bus is not reachable");
        // Code and message are kept in variables so that the last check can look for exactly them
        // in the log, as "no-bus: The system bus is not reachable".
        m->joiner->answerNext({ScriptedWifiJoiner::Fail{code, message}});
        m->env->rounds = 1;
        router.go(HomeRoute{});
        router.push(ApHotspotConnectRoute{QStringLiteral("wifiMeter")});
        navigator.resize(800, 700);
        navigator.show();
        auto *page = qobject_cast<ApHotspotConnectPage *>(router.currentPage());
        QVERIFY(page);
        // Shown, not only made: a view added to the page's column shows from the event loop.
        QWidget *errorView = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((errorView = page->findChild<QWidget *>(QStringLiteral("errorView"))) &&
                                     errorView->isVisibleTo(page),
                                 10000);
        const TranslationsFr fr;
        // The complete list of texts the page may show at this stage. A new label or button on the
        // error view has to be added here, or the loop below reports it as not French.
        const QStringList french{fr.apConnect.notReached(), fr.apConnect.errorHint(QStringLiteral("ondrelMeter_")),
                                 fr.apConnect.retry(), fr.apConnect.wifiMeter()};
        QStringList shown;
        for (QWidget *w : page->findChildren<QWidget *>()) {
            // Hidden widgets are left out: what matters is what the user can read, not what the
            // page still holds.
            if (!w->isVisibleTo(page))
                continue;
            if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty())
                shown << label->text();
            if (auto *button = qobject_cast<QPushButton *>(w))
                shown << button->text();
        }
        // Without this check an empty list would pass the loop below with nothing looked at.
        QVERIFY(shown.contains(fr.apConnect.notReached()));
        for (const QString &text : shown)
            QVERIFY2(french.contains(text), qPrintable(QStringLiteral("not a French text of the page: ") + text));
        QCOMPARE(logCount(code + QStringLiteral(": ") + message), 1);
    }
};

// Makes the QApplication that the widget tests need and runs the private slots. The moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestApConnect)
#include "tst_ap_connect.moc"
