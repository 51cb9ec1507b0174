// The wizard's upload page against the simulated device (127.0.108.N, ports 80 and 443),
// the simulated back-end that takes each attempt's report, and the test manuals served
// like the back-end's "/docs/". Run inside a private network namespace (ctest under
// scripts/run-tests.sh does).
#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/theme/return_press.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_dita/tests/support/manual_server.h"
#include "ondrel_dita/view/dita_text_widget.h"
#include "ondrel_dita/view/dita_view.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/new_provision/provision_upload_ops.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/screens/new_provision/upload/upload_pictures.h"
#include "ondrel_setup_app/screens/new_provision/upload/upload_screen.h"
#include "tools/backend-simulator/core/backend_sim.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;
using ondrel::testing::ManualServer;
using ondrel::testing::TestHttpRequest;
using ondrel::testing::TestHttpResponse;

namespace {

// The back-end simulator and the cloud client in Env::start get this same value. An HMAC check
// only passes when both sides hold the same key, so a change here has to reach both, which the
// single constant ensures.
const QByteArray kHmacKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The simulated device is configured with this key, the scripted prompts hand it in, and the tests
// then look for it in the run's device and in the request bodies. keyPromptedOncePerVisit appends
// it to the expected body unencoded, so keep to characters that need no escaping in a form.
const QString kKey = QStringLiteral("ondrel-sim");

/// Plays the user at the key prompt: types the scripted entries until the device accepts
/// one, and cancels when none is left.
class ScriptedPrompts final : public DeviceAuthPrompts {
public:
    QStringList entries;
    int keyPrompts = 0;

    // Entries are used up from the front. With "wrong-key" followed by kKey, the first fails
    // verify and is dropped, the second is accepted and returned. An empty script returns nullopt
    // at once, which stands for a cancelled prompt. A request without a verify function gets the
    // first entry unchecked.
    QCoro::Task<std::optional<QString>> askForKey(DeviceKeyRequest request) override
    {
        // Counts prompts, not typed entries: a wrong key followed by the right one is still one
        // prompt. The tests rely on this when they expect exactly 1 after two entries.
        ++keyPrompts;
        while (!entries.isEmpty()) {
            const QString entry = entries.takeFirst();
            if (!request.verify || co_await request.verify(entry) == DeviceKeyCheck::Accepted)
                co_return entry;
        }
        co_return std::nullopt;
    }
    // Answers no to every new certificate, so a test in which the device needed that consent could
    // not go on to succeed.
    QCoro::Task<bool> askToTrustNewCertificate(DevDevice) override { co_return false; }
};

/// Collects the log lines written while it lives.
struct LogLines {
    // The listener writes into this list through a captured this, so the object must stay where it
    // was built; the QObject member already rules out copying. Being declared after the list, the
    // context is destroyed before it.
    QStringList lines;
    QObject context;
    LogLines()
    {
        LogBuffer::instance().listen(&context, [this](const QString &line) { lines << line; });
    }
    // Counts matching lines, not matches: a line that contains the text twice adds one. The
    // comparison is case-sensitive and accepts the text anywhere in the line, so prefixes added by
    // the logger do not matter.
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.contains(part) ? 1 : 0;
        return n;
    }
};

// What differs between simulated devices from test to test; Env::start copies it into the
// simulator's configuration. With httpRefusal at 401 the plain-HTTP setup write is answered with
// 401, while 0 leaves such writes working. A fault such as "/setup.jsn#1=500" hits the first
// request to that path only, so a retry gets through.
struct DeviceSetup {
    QString type = QStringLiteral("brenvo");
    int httpRefusal = 0;
    QStringList faults{};
};
DeviceSetup ofType(const QString &type, int httpRefusal = 0) { return {type, httpRefusal, {}}; }
DeviceSetup withFault(const QString &fault) { return {QStringLiteral("brenvo"), 0, {fault}}; }

/// One simulated device, the back-end, the manuals and a container whose run uploads
/// with the application's upload and report functions. The fixture watches the run as
/// the host page does.
struct Env {
    // The order of these members matters, because they are destroyed from the last to the first.
    // The watch and the container go before the repository, and the repository before the client,
    // cache and sleeper it was built on. Put a new member after everything it refers to.
    std::unique_ptr<SimDevice> device;
    BackendSimulator backend{BackendSimConfig{.hmacKey = kHmacKey}};
    std::unique_ptr<ManualServer> docs;
    std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(2s, 3s);
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<DevicePasswordCache> cache = std::make_shared<DevicePasswordCache>(store);
    // Shared by the device repository and the cloud client. The cloud client's options keep a
    // plain pointer to it, so it has to outlive the container that holds that client.
    FakeSleeper sleeper;
    std::shared_ptr<HttpDeviceRepository> repo = std::make_shared<HttpDeviceRepository>(*client, *cache, sleeper);
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<Haptics> haptics = std::make_shared<Haptics>();
    std::unique_ptr<ProviderContainer> container;
    Watch<NewProvisionState> runWatch;
    QString address;

    /// False when the loopback addresses cannot be bound (outside a private namespace).
    bool start(const DeviceSetup &setup, int n, ProvisionUploadOps ops = applicationUploadOps(),
               const QString &docsFolder = QString())
    {
        address = QStringLiteral("127.0.108.%1").arg(n);
        SimDeviceConfig cfg;
        cfg.type = setup.type;
        cfg.address = QHostAddress(address);
        cfg.rebootDowntimeMs = 0;
        cfg.httpWriteRefusal = setup.httpRefusal;
        cfg.deviceKey = kKey;
        cfg.faults = setup.faults;
        device = std::make_unique<SimDevice>(cfg);
        // A failed bind becomes a return value, so that a test can skip with a hint instead of
        // failing. Each test has to check the result before going on, since the container does not
        // exist yet when start returns false.
        try {
            device->start();
        } catch (const Exception &) {
            return false;
        }
        if (!backend.listenHttp(QHostAddress(QStringLiteral("127.0.108.%1").arg(n + 100))))
            return false;
        docs = std::make_unique<ManualServer>(docsFolder, QHostAddress(QStringLiteral("127.0.108.%1").arg(n + 150)));
        if (!docs->listen())
            return false;
        OndrelCloudClientOptions o;
        o.baseUrl = backend.httpUrl();
        o.hmacKey = kHmacKey;
        o.sleeper = &sleeper;
        DocumentationApiOptions d;
        d.docsBaseUrl = docs->docsBase();
        // Built last, once the servers listen, because the options above take their URLs from the
        // running back-end and manual server. The overrides put the test's own repository, stores,
        // prompts and haptics in the run's place, so a test can script and inspect the same
        // objects the page uses.
        container = std::make_unique<ProviderContainer>(QList<Override>{
            deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(repo)),
            credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(store)),
            devicePasswordCacheProvider.overrideWithValue(cache),
            deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(prompts)),
            hapticsProvider.overrideWithValue(haptics),
            provisionUploadOpsProvider.overrideWithValue(std::move(ops)),
            telemetryApiProvider.overrideWithValue(std::make_shared<TelemetryApi>(std::make_shared<OndrelCloudClient>(o))),
            documentationApiProvider.overrideWithValue(std::make_shared<DocumentationApi>(d)),
            sharedPreferencesProvider.overrideWithValue(
                std::static_pointer_cast<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionEntryPathProvider.overrideWithValue(std::make_shared<ProvisionEntryPath>())});
        // Kept in a member so the run stays watched until the Env goes, even when no page exists.
        // leftWhileUploading depends on this: it destroys the page and reads the run's state
        // afterwards.
        runWatch = container->watch(newProvisionProvider);
        return true;
    }

    // Every run starts from this device, addressed without HTTPS. The key tests build on that:
    // their first write goes out plain and is refused, and only the attempt after the key uses
    // HTTPS.
    DevDevice plainDevice() const { return DevDevice::fromDiscovery(device->descriptor(), address, false); }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    // Returns the state by value as it is now. Call it again after each wait; a copy kept from
    // before would not show later changes.
    NewProvisionState state() { return container->read(newProvisionProvider); }

    /// A controller run with its language and first mode chosen.
    void startControllerRun(DeviceType type)
    {
        // The run has to exist before choices can be made in it, so startProvision comes first.
        // Language and mode belong to the setup that is uploaded later, so call this before
        // building an UploadScreen, which starts uploading without a click.
        run()->startProvision(plainDevice(), type);
        run()->selectLanguage(DeviceLanguage::english);
        run()->selectMode(MainMode::mode1);
    }

    // Reads the back-end's log anew on each call. That is why it can stand inside QTRY_COMPARE,
    // which evaluates its expression again until it matches or times out.
    QList<Json> reports() const
    {
        QList<Json> out;
        for (const auto &r : backend.telemetryLog())
            out << r.document;
        return out;
    }
    // Covers the one path that controllers are set up through. The wifimeter run writes to
    // "/api/setwifiadv" instead, so hostPageFinishFollowsTheUpload asks the device's log for that
    // path itself.
    QList<SimSetupLogEntry> setupWrites() const { return device->setupLog().entriesFor(QStringLiteral("/setup.jsn")); }
};

// Strings come back without quotes and other values as their JSON text, so a uploadAttempt of 2
// and one of "2" both compare equal to "2". The document is const, so the lookup cannot add a
// missing key; pass one that is present.
QString text(const Json &document, const char *key)
{
    const Json &v = document[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

// Spins the event loop while it waits, which is what lets the upload, the simulators and the page
// make progress. It returns as soon as the status matches and false at the timeout, so wrap it in
// QVERIFY. A status that comes and goes between two checks can be missed.
bool waitForStatus(UploadScreen *page, UploadScreen::Status status, int ms = 60000)
{
    return QTest::qWaitFor([&] { return page->status() == status; }, ms);
}

// Takes the first stacked widget found below the page, so the page's own stack must be the one
// found first. The object name of the returned view tells a test whether the uploading, success or
// error view is up.
QWidget *visibleView(UploadScreen *page) { return page->findChild<QStackedWidget *>()->currentWidget(); }

// Needs the full label text, not a part of it. isVisibleTo(root) asks whether the label would show
// if root did, so a label hidden inside the view does not count, while the state of the window
// itself plays no part. The root widget is not searched.
bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    return false;
}

/// The text of a rendered topic.
QString topicText(DitaView *view)
{
    // Each text widget gives one line-separated part. Look only for phrases that lie within a
    // single widget, because a line break stands between the text of two neighbours.
    QStringList parts;
    for (DitaTextWidget *w : view->findChildren<DitaTextWidget *>())
        parts << w->plainText();
    return parts.join(QLatin1Char('\n'));
}

/// A catalogue vendor whose product writes to the maker's device.
Vendor partnerVendor(std::optional<QString> manual, bool modbusSlave = true)
{
    // The two kinds of product decide what the success page may show: partnerInstructions expects
    // topics for the Modbus slave with a usable manual, and none for the HTTP slave even though it
    // names the same manual.
    Vendor v;
    v.name = QStringLiteral("Voltaris");
    v.manual = std::move(manual);
    if (modbusSlave) {
        ModbusSlaveProduct p;
        p.name = QStringLiteral("Voltaris X200");
        p.modelMatch = QStringLiteral("^x200");
        p.note = QStringLiteral("Writes the power limit over Modbus TCP");
        v.products = {Product(p)};
    } else {
        HttpSlaveProduct p;
        p.name = QStringLiteral("Voltaris Web");
        p.modelMatch = QStringLiteral("^web");
        v.products = {Product(p)};
    }
    return v;
}

// Stands in for the upload function and refuses on every attempt, with or without a key. The
// co_return is never reached, but it makes this a coroutine, so the exception comes out where the
// caller awaits the task rather than from the call itself. The run must already have a device.
QCoro::Task<> refuseForWantOfKey(NewProvisionState state, std::shared_ptr<DeviceRepository>)
{
    throw DeviceAuthRequiredException(*state.device());
    co_return;
}

} // namespace

// Each test builds its own Env, so runs, logs and credentials start empty every time, and skips
// when the addresses cannot be bound. Declare the Env before the page or router, so that these are
// destroyed while the container they use still exists. The translation member lives as long as the
// test object and so spans all tests.
class TestUploadScreen : public QObject {
    Q_OBJECT
    TranslationProvider m_translations;

private slots:
    void initTestCase()
    {
        // Drops console output only. Lines still reach the log buffer, where LogLines counts them.
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, {});
        installReturnPress(*qApp); // Return presses the focused button, as in the app
    }

    // Success: the page starts by itself, the device gets the setup and the restart, the
    // run counts the upload as complete, and the report says so.
    void successStartsByItself()
    {
        Env env;
        if (!env.start(ofType(QStringLiteral("brenvo")), 1))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        env.startControllerRun(DeviceType::brenvo);
        UploadScreen page(*env.container);
        page.resize(800, 600);
        page.show();
        // Checked straight after show() without waiting, so the page must already be uploading by
        // then and must not need a click or a later event to begin.
        QCOMPARE(page.status(), UploadScreen::Status::uploading);
        QCOMPARE(visibleView(&page)->objectName(), QStringLiteral("uploadingView"));
        QVERIFY(showsText(visibleView(&page), texts().upload.inProgress()));
        QVERIFY(showsText(visibleView(&page), texts().upload.inProgressSubtitle()));
        QVERIFY(page.findChild<UploadCloudAnimation *>()->isAnimating());

        QVERIFY(waitForStatus(&page, UploadScreen::Status::success));
        QVERIFY(env.state().uploadCompleted());
        QCOMPARE(env.haptics->impacts(), QList<HapticImpact>{HapticImpact::medium});
        QCOMPARE(visibleView(&page)->objectName(), QStringLiteral("successView"));
        QVERIFY(showsText(visibleView(&page), texts().upload.success()));
        QVERIFY(showsText(visibleView(&page), texts().upload.successSubtitle()));
        QVERIFY(!page.findChild<UploadCloudAnimation *>()->isAnimating()); // hidden: no frames
        auto *check = page.findChild<SuccessCheckAnimation *>();
        QTRY_COMPARE(check->progress(), 1.0); // played once, then its clock stops
        QTRY_VERIFY(!check->isAnimating());
        QVERIFY(!page.partnerDocs()->isVisible()); // no partner for this run

        QCOMPARE(env.setupWrites().size(), 2); // the parameters, then the restart
        QVERIFY(!env.setupWrites().first().https);
        QCOMPARE(env.setupWrites().last().value(QStringLiteral("reboot_device")), QStringLiteral("1"));
        // Waited for rather than compared at once, since the report travels to the back-end over
        // its own request and may land after the page has turned to success.
        QTRY_COMPARE(env.reports().size(), 1);
        QCOMPARE(text(env.reports().first(), "outcome"), QStringLiteral("success"));
        QCOMPARE(text(env.reports().first(), "uploadAttempt"), QStringLiteral("1"));
    }

    // In the host page: Finish stays disabled until the upload completed, then returns.
    void hostPageFinishFollowsTheUpload()
    {
        Env env;
        if (!env.start(ofType(QStringLiteral("wifimeter")), 2))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        QStackedWidget navigator;
        Router router;
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        // Only the upload step gets its real page here. The builder keeps a reference to env,
        // which is declared before the router and therefore outlives it.
        router.setPageBuilder(RouteId::NewProvision, [&env](const Route &route, Router &r) -> QWidget * {
            WizardPages pages;
            pages.set(ProvisionStep::upload, [](WizardPageContext &c) { return new UploadScreen(c.container); });
            return new NewProvisionStepper(*env.container, r, extractDevice(route.extra), pages);
        });
        router.setNavigator(&navigator);
        router.go(HomeRoute{});
        navigator.resize(1000, 800);
        navigator.show();
        // The outer optional says whether the pushed page has returned at all, the inner one
        // whether it returned a device. Leaving without a device would still set the outer one,
        // which is why both are checked at the end.
        std::optional<std::optional<DevDevice>> result;
        // The coroutine stays suspended until the wizard closes, long after the lambda object
        // itself is gone. So it captures nothing and takes what it needs as parameters: the device
        // is copied into the coroutine, and the two references point to locals of the test.
        [](Router &r, DevDevice d, std::optional<std::optional<DevDevice>> &out) -> QCoro::Task<> {
            out = co_await r.push(NewProvisionRoute{std::any(d)});
        }(router, env.plainDevice(), result);
        auto *host = qobject_cast<NewProvisionStepper *>(router.currentPage());
        QVERIFY(host);
        QTRY_COMPARE(env.state().currentPage(), std::optional(ProvisionStep::networkSetup));
        env.run()->setNetworkMode(NetworkMode::wifi);
        // The angle brackets in the network name would be lost or altered if any step treated it
        // as markup. The name read back from the device's log below has to match exactly.
        env.run()->setWifiCredentials(QStringLiteral("Home <net>"), QStringLiteral("secret-pw"));
        QTRY_VERIFY(host->nextButton()->isEnabled());
        host->nextButton()->click();
        QTRY_COMPARE(env.state().currentPage(), std::optional(ProvisionStep::upload));
        auto *page = qobject_cast<UploadScreen *>(host->pageWidget());
        QVERIFY(page);
        QCOMPARE(host->nextButton()->text(), texts().stepper.finish());
        QVERIFY(!host->nextButton()->isEnabled());
        QVERIFY(waitForStatus(page, UploadScreen::Status::success));
        QTRY_VERIFY(host->nextButton()->isEnabled());
        const QList<SimSetupLogEntry> writes = env.device->setupLog().entriesFor(QStringLiteral("/api/setwifiadv"));
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.first().value(QStringLiteral("ssid")), QStringLiteral("Home <net>"));

        // Back clears the completion; coming again uploads again on a new page.
        host->backButton()->click();
        QTRY_COMPARE(env.state().currentPage(), std::optional(ProvisionStep::networkSetup));
        QVERIFY(!env.state().uploadCompleted());
        host->nextButton()->click();
        QTRY_COMPARE(env.state().currentPage(), std::optional(ProvisionStep::upload));
        auto *again = qobject_cast<UploadScreen *>(host->pageWidget());
        QVERIFY(again && again != page);
        QVERIFY(waitForStatus(again, UploadScreen::Status::success));
        QTRY_VERIFY(host->nextButton()->isEnabled());
        // Counts both visits together: one write from the first page and one from the page made
        // after going back. A single entry would mean that the second visit reported success
        // without uploading.
        QCOMPARE(env.device->setupLog().entriesFor(QStringLiteral("/api/setwifiadv")).size(), 2);
        host->nextButton()->click();
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->has_value());
        QCOMPARE((*result)->sn(), env.device->serial());
    }

    // A failing upload shows its English text under the heading with Retry; Retry (by
    // Enter on the focused button) reports a new attempt and succeeds.
    void uploadErrorThenRetry()
    {
        Env env;
        if (!env.start(withFault(QStringLiteral("/setup.jsn#1=500")), 3))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        env.startControllerRun(DeviceType::brenvo);
        UploadScreen page(*env.container);
        page.resize(600, 800);
        page.show();
        // A widget has keyboard focus only in the active window, so without this the focus check
        // on the Retry button could not pass.
        page.activateWindow();
        QVERIFY(waitForStatus(&page, UploadScreen::Status::error));
        QCOMPARE(visibleView(&page)->objectName(), QStringLiteral("errorView"));
        QVERIFY(showsText(visibleView(&page), texts().upload.failed()));
        QVERIFY(page.errorText().has_value());
        // The device's refusal in the upload's own words, without the client's prefix.
        QCOMPARE(*page.errorText(), QStringLiteral("Device returned status 500"));
        QVERIFY(showsText(visibleView(&page), *page.errorText()));
        QCOMPARE(env.haptics->impacts(), QList<HapticImpact>{HapticImpact::heavy});
        QVERIFY(!env.state().uploadCompleted());
        QVERIFY(page.findChild<ErrorOutlineIcon *>()->isVisible());
        // Every text of the page is plain text.
        for (QLabel *l : page.findChildren<QLabel *>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        QTRY_COMPARE(env.reports().size(), 1);
        QCOMPARE(text(env.reports().first(), "outcome"), QStringLiteral("upload_failed"));

        QPushButton *retry = page.retryButton();
        QCOMPARE(retry->accessibleName(), texts().upload.retry());
        QVERIFY(retry->isVisible());
        QTRY_VERIFY(retry->hasFocus());
        QTest::keyClick(retry, Qt::Key_Return);
        // The key click is handled before keyClick returns, so the new attempt must have replaced
        // the error state at once, including the old error text.
        QCOMPARE(page.status(), UploadScreen::Status::uploading);
        QVERIFY(!page.errorText().has_value());
        QVERIFY(waitForStatus(&page, UploadScreen::Status::success));
        QVERIFY(env.state().uploadCompleted());
        // The recorder keeps everything since the Env was made. One heavy impact from the failure
        // followed by one medium from the success also shows that starting the retry gave none of
        // its own.
        QCOMPARE(env.haptics->impacts(), (QList<HapticImpact>{HapticImpact::heavy, HapticImpact::medium}));
        QTRY_COMPARE(env.reports().size(), 2);
        QCOMPARE(text(env.reports().last(), "outcome"), QStringLiteral("success"));
        QCOMPARE(text(env.reports().last(), "uploadAttempt"), QStringLiteral("2"));
    }

    // A device that refuses plain-HTTP writes: the key is asked for once per visit.
    void keyPromptedOncePerVisit_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("wrong key, then the right one") << QStringList{"wrong-key", kKey} << true;
        QTest::newRow("cancelled") << QStringList{} << false;
    }
    void keyPromptedOncePerVisit()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, succeeds);
        Env env;
        if (!env.start(ofType(QStringLiteral("kestro"), 401), 4))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        // Must be set before the page is shown, because the page uploads by itself and may prompt
        // as soon as the first write is refused. The log collector is created before the page for
        // the same reason.
        env.prompts->entries = entries;
        env.startControllerRun(DeviceType::kestro);
        LogLines log;
        auto page = std::make_unique<UploadScreen>(*env.container);
        page->show();
        QVERIFY(waitForStatus(page.get(), succeeds ? UploadScreen::Status::success : UploadScreen::Status::error));
        QCOMPARE(env.prompts->keyPrompts, 1);
        QVERIFY(page->keyPrompted());
        QCOMPARE(log.count(QStringLiteral("Upload screen: device needs a Devicekey — prompting")), 1);
        if (succeeds) {
            // The second attempt went over HTTPS with the key; the run keeps that device.
            QVERIFY(env.state().uploadCompleted());
            QVERIFY(env.state().device()->isHttps());
            QCOMPARE(env.state().device()->password(), std::optional<QString>(kKey));
            // The refused plain write, then (after the key checks) the same parameters
            // over HTTPS with the key, byte for byte, and the restart.
            const QList<SimSetupLogEntry> writes = env.setupWrites();
            // The number of writes is left open because checking the keys may add entries between
            // the refused write and the final two. The secured write is therefore counted from the
            // end: with 3 entries it is index 1, with 5 it is index 3, and the restart is last.
            QVERIFY(writes.size() >= 3);
            QVERIFY(!writes.first().https && writes.first().status == 401);
            const SimSetupLogEntry &secured = writes.at(writes.size() - 2);
            QVERIFY(secured.https && secured.status == 200);
            QCOMPARE(secured.method, QByteArray("POST"));
            // The plain attempt carried the parameters in the query, the secured one carries them
            // in the POST body with the key added. Comparing one with the other proves that the
            // second attempt sent the same setup, without spelling the setup out here.
            QCOMPARE(secured.body, writes.first().query + "&pw=" + kKey.toUtf8());
            QCOMPARE(writes.last().body, QByteArray("reboot_device=1&pw=") + kKey.toUtf8());
            QTRY_COMPARE(env.reports().size(), 1); // the refused attempt is not reported
            QCOMPARE(text(env.reports().first(), "outcome"), QStringLiteral("success"));
            // The refused attempt has no report but still counts, so the only report carries
            // number 2.
            QCOMPARE(text(env.reports().first(), "uploadAttempt"), QStringLiteral("2"));
            return;
        }

        QCOMPARE(page->errorText(), std::optional<QString>(texts().upload.deviceKeyRequired()));
        QVERIFY(showsText(visibleView(page.get()), texts().upload.deviceKeyRequired()));
        QCOMPARE(log.count(QStringLiteral("Upload screen: Devicekey prompt cancelled")), 1);
        QCOMPARE(env.haptics->impacts(), QList<HapticImpact>{HapticImpact::heavy});
        QTRY_COMPARE(env.reports().size(), 1);
        QCOMPARE(text(env.reports().first(), "outcome"), QStringLiteral("upload_failed"));
        QCOMPARE(dumpJson(env.reports().first()["failure"]), QByteArray(R"({"kind":"authRequired"})"));

        // Retry on the same visit: refused again, no second prompt, reported again.
        page->retryButton()->click();
        QVERIFY(waitForStatus(page.get(), UploadScreen::Status::uploading, 100));
        QVERIFY(waitForStatus(page.get(), UploadScreen::Status::error));
        QCOMPARE(env.prompts->keyPrompts, 1);
        // The message depends on this visit having prompted already, not on a key having been
        // given: the user cancelled, and the retry still ends here. That keeps a device without a
        // key from bringing up the prompt on each retry.
        QCOMPARE(log.count(QStringLiteral("Upload screen: still rejected after the Devicekey")), 1);
        QCOMPARE(page->errorText(), std::optional<QString>(texts().upload.deviceKeyRequired()));
        QTRY_COMPARE(env.reports().size(), 2);
        QCOMPARE(dumpJson(env.reports().last()["failure"]), QByteArray(R"({"kind":"authRequired"})"));

        // A new visit asks again; this time the key is given.
        page.reset();
        // The prompts object belongs to the Env and not to the page, so its script can be refilled
        // between visits, and its counter goes on from 1 to 2 below.
        env.prompts->entries = {kKey};
        auto next = std::make_unique<UploadScreen>(*env.container);
        next->show();
        // Whether the user was asked is remembered by the page, so a new page on the same run
        // starts afresh and may prompt again.
        QVERIFY(!next->keyPrompted());
        QVERIFY(waitForStatus(next.get(), UploadScreen::Status::success));
        QCOMPARE(env.prompts->keyPrompts, 2);
        QVERIFY(env.state().uploadCompleted());
    }

    // The upload after the key is refused again: no second prompt; the run is reported as
    // failed for want of a key.
    void refusedAgainAfterTheKey()
    {
        Env env;
        ProvisionUploadOps ops = applicationUploadOps();
        // Replaces the upload alone; reporting stays the application's own, so the back-end still
        // receives the outcome. The sequence is: attempt 1 throws, the prompt yields kKey, attempt
        // 2 throws as well, and the page stops with an error. Hence one prompt and one report with
        // number 2.
        ops.uploadConfig = refuseForWantOfKey;
        if (!env.start(ofType(QStringLiteral("kestro")), 5, ops))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        env.prompts->entries = {kKey};
        env.startControllerRun(DeviceType::kestro);
        LogLines log;
        UploadScreen page(*env.container);
        page.show();
        QVERIFY(waitForStatus(&page, UploadScreen::Status::error));
        QCOMPARE(env.prompts->keyPrompts, 1);
        QCOMPARE(env.state().device()->password(), std::optional<QString>(kKey)); // the key was taken
        QCOMPARE(log.count(QStringLiteral("Upload screen: still rejected after the Devicekey")), 1);
        QCOMPARE(page.errorText(), std::optional<QString>(texts().upload.deviceKeyRequired()));
        QTRY_COMPARE(env.reports().size(), 1);
        QCOMPARE(text(env.reports().first(), "outcome"), QStringLiteral("upload_failed"));
        QCOMPARE(text(env.reports().first(), "uploadAttempt"), QStringLiteral("2"));
        QCOMPARE(dumpJson(env.reports().first()["failure"]), QByteArray(R"({"kind":"authRequired"})"));
    }

    // Leaving the page while it uploads: the upload and its report still finish; nothing
    // else happens (no completion, no feedback).
    void leftWhileUploading()
    {
        Env env;
        if (!env.start(withFault(QStringLiteral("/setup.jsn#1=delay:400")), 6))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        env.startControllerRun(DeviceType::brenvo);
        auto page = std::make_unique<UploadScreen>(*env.container);
        page->show();
        // Makes sure the attempt has begun before the page is destroyed. The 400 ms delay on the
        // first write keeps the upload under way at that moment, so the page goes in the middle of
        // it.
        QTRY_COMPARE(env.run()->attemptCount(), 1);
        page.reset();
        QTRY_COMPARE(env.reports().size(), 1);
        QCOMPARE(text(env.reports().first(), "outcome"), QStringLiteral("success"));
        // The report has arrived, so the upload is over. The short extra wait gives a late
        // completion or haptic impulse the chance to show up, since something that must not happen
        // cannot be waited for.
        QTest::qWait(50);
        QVERIFY(!env.state().uploadCompleted());
        QVERIFY(env.haptics->impacts().isEmpty());
    }

    // The partner's set-up instructions under the success texts.
    void partnerInstructions_data()
    {
        // An empty topic list means that nothing may be shown. The manual is an optional so that a
        // vendor with no manual and one with an empty reference are separate rows. A failingPath
        // is a file below the docs folder that the manual server answers with status 500.
        QTest::addColumn<QString>("type");
        QTest::addColumn<std::optional<QString>>("manual");
        QTest::addColumn<bool>("modbusSlave");
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<QStringList>("topics");
        const std::optional<QString> voltaris = QStringLiteral("voltaris/root.ditamap");
        const QString b9s = QStringLiteral("brenvo9s");
        // The topics without modes and those of the write mode; the RTU topic is left out.
        QTest::newRow("Modbus slave, Brenvo 9s")
            << b9s << voltaris << true << QString()
            << QStringList{"overview.dita", "brenvo_wiring.dita", "network.dita", "modbus_tcp.dita"};
        QTest::newRow("Modbus slave, Kestro")
            << QStringLiteral("kestro") << voltaris << true << QString()
            << QStringList{"overview.dita", "kestro_wiring.dita", "network.dita", "modbus_tcp.dita"};
        QTest::newRow("HTTP slave") << b9s << voltaris << false << QString() << QStringList{};
        QTest::newRow("vendor without manual") << b9s << std::optional<QString>() << true << QString() << QStringList{};
        QTest::newRow("empty manual reference") << b9s << std::optional<QString>(QString()) << true << QString()
                                                << QStringList{};
        QTest::newRow("manual fails to load") << b9s << voltaris << true << QStringLiteral("voltaris/root.ditamap")
                                              << QStringList{};
        QTest::newRow("manual without the write mode")
            << b9s << std::optional<QString>(QStringLiteral("readonly/root.ditamap")) << true << QString() << QStringList{};
    }
    void partnerInstructions()
    {
        QFETCH(QString, type);
        QFETCH(std::optional<QString>, manual);
        QFETCH(bool, modbusSlave);
        QFETCH(QString, failingPath);
        QFETCH(QStringList, topics);
        // The test manuals, plus one that documents reading only.
        QTemporaryDir folder;
        // Linking the shared manual into a temporary folder lets the extra one sit beside it under
        // the same server root, without writing into the test sources.
        QVERIFY(QFile::link(ManualServer::manualsFolder() + QStringLiteral("/voltaris"), folder.filePath("voltaris")));
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("readonly/en")));
        const auto write = [&](const QString &path, const QByteArray &content) {
            QFile f(folder.filePath(path));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        // This map is marked for "modbus-tcp-read" and nothing else, so the filter for the write
        // mode leaves no topic even though the manual itself loads.
        write(QStringLiteral("readonly/root.ditamap"),
              R"(<map><topicmeta><othermeta name="Kommunikationstyp" content="modbus-tcp-read"/></topicmeta>)"
              R"(<mapref href="en/manual.ditamap" xml:lang="en-US"/></map>)");
        write(QStringLiteral("readonly/en/manual.ditamap"), R"(<map><topicref href="t.dita"/></map>)");
        write(QStringLiteral("readonly/en/t.dita"), R"(<topic id="t"><title>Reading</title><body><p>Poll it.</p></body></topic>)");

        Env env;
        if (!env.start(ofType(type), 7, applicationUploadOps(), folder.path()))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        if (!failingPath.isEmpty())
            env.docs->failPath(failingPath, 500);
        // The manual arrives well after the upload: nothing is shown while it loads.
        QByteArray root;
        if (manual == QStringLiteral("voltaris/root.ditamap") && failingPath.isEmpty()) {
            QFile f(ManualServer::manualsFolder() + QStringLiteral("/voltaris/root.ditamap"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            root = f.readAll();
            // Can be set up only after start(), which creates the server. The handler owns a copy
            // of the file's content because it runs later, when the request comes in. The 2000 ms
            // delay is meant to outlast the upload, so the page reaches success while the manual
            // is still pending.
            env.docs->server().route("GET", "/docs/voltaris/root.ditamap", [root](const TestHttpRequest &) {
                TestHttpResponse r;
                r.body = root;
                r.delayMs = 2000;
                return r;
            });
        }
        const Vendor vendor = partnerVendor(manual, modbusSlave);
        env.startControllerRun(*fromValueName<DeviceType>(type));
        env.run()->selectManualVendor(vendor);
        // Each row ends only once the manufacturer's documentation check has landed, so
        // no load is left waiting on a container that goes away.
        struct DocCheckSettled {
            // Waits in its destructor, so the wait also happens on the early return and when a
            // check fails and leaves the test. It is declared after env and before page: the page
            // goes first, then this waits, and only then is the container destroyed. A timeout is
            // ignored and does not fail the row.
            Env &env;
            ~DocCheckSettled()
            {
                (void)QTest::qWaitFor([this] { return env.run()->state().docStepAvailable().has_value(); },
                                      testing::kWaitFloorMs);
            }
        } settled{env};
        env.run()->selectManualProduct(vendor.products.first());
        UploadScreen page(*env.container);
        page.resize(1000, 800);
        page.show();
        QVERIFY(waitForStatus(&page, UploadScreen::Status::success));
        QVERIFY(page.partnerDocs());
        if (!root.isEmpty())
            QVERIFY(!page.partnerDocs()->isVisible()); // still loading: silent
        if (topics.isEmpty()) {
            QTest::qWait(300);
            QCOMPARE(page.partnerDocs()->topicCount(), 0);
            QVERIFY(!page.partnerDocs()->isVisible());
            QVERIFY(!page.findChild<DitaView *>());
            return;
        }
        // Allows 8 seconds, more than the usual 5 of QTRY_COMPARE, because the root map alone
        // takes 2 seconds to arrive and the topics are loaded after it.
        QTRY_COMPARE_WITH_TIMEOUT(page.partnerDocs()->topicCount(), topics.size(), 8000);
        QVERIFY(page.partnerDocs()->isVisible());
        auto *heading = page.partnerDocs()->findChild<QLabel *>(QStringLiteral("tcpWriteHeading"));
        QVERIFY(heading && heading->isVisible());
        QCOMPARE(heading->text(), texts().documentation.partnerSetupTitle());
        QVERIFY(heading->alignment() & Qt::AlignHCenter);
        QVERIFY(page.partnerDocs()->findChild<QFrame *>(QStringLiteral("tcpWriteDivider")));
        const QList<DitaView *> views = page.partnerDocs()->findChildren<DitaView *>();
        QCOMPARE(views.size(), topics.size());
        QStringList bases;
        for (DitaView *v : views)
            bases << v->baseUrl().section(QLatin1Char('/'), -1);
        // Only the last part of each address is compared, so a base ending in "/en/network.dita"
        // counts as "network.dita". Order matters too: in both rows with topics the last entry is
        // "modbus_tcp.dita", which is why the last view can be read as the Modbus topic below.
        QCOMPARE(bases, topics);
        // Narrowed to the device products and the write mode: the Brenvo row with its
        // write remark stays for the Brenvo 9s (it reads the Brenvo parts) and goes for
        // the Kestro; every vendor variant is kept.
        const QString modbusTcp = topicText(views.last());
        // One comparison covers both rows: the remark must be present for the Brenvo 9s and absent
        // for the Kestro. The two checks after it are the same for both, so a filter that removed
        // too much would fail there.
        QCOMPARE(modbusTcp.contains(QStringLiteral("Needed for the power limit")), type == QStringLiteral("brenvo9s"));
        QVERIFY(modbusTcp.contains(QStringLiteral("The X300 answers on unit ID 3.")));
        QVERIFY(modbusTcp.contains(QStringLiteral("The X200 needs firmware 2.4 for Modbus TCP.")));
    }
};

// Creates the application object and runs the test slots in order. The class with Q_OBJECT is
// defined in a source file and not in a header, so its generated moc code has to be included here
// at the end.
QTEST_MAIN(TestUploadScreen)
#include "tst_upload_screen.moc"
