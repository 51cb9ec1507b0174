// The firmware update page: part cards, progress on the running part's card, results
// that close, the check error with Retry, the confirmation (answered as the user's input
// arrives, and closed with its page in the navigation frame), and a page that is closed
// and opened again during a real run (simulated device, clock 200 times faster).
// ONDREL_WRITE_SCREENSHOTS=1 also writes the look review pictures to docs/screenshots.
#include "ondrel_core/components/toast.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/screens/firmware_update/firmware_update_screen.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/tests/firmware_update/scaled_time.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace ondrel::testing;
using namespace std::chrono_literals;

// Lets QTest carry these types in data columns and QFETCH. The macro has to stand at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(ondrel::FwUpdateProgress)
Q_DECLARE_METATYPE(ondrel::FwUpdateStage)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The device of the tests that replace the status list and set the runner's state by hand; those
// tests start no simulated device. Tests with a real run build their device from the simulator's
// descriptor instead.
const DevDevice kDevice(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("2003000000004711"), QStringLiteral("b0022502"),
                        QStringLiteral("127.0.126.9"), false);

// Relies on the order of the family's parts: controller, power stage, then the 9s power stage. The
// first and third have a newer version on offer; the second has equal versions and counts as up to
// date.
QList<FwPartStatus> brenvo9sParts()
{
    const QList<FwPartSpec> specs = fwFamilySpecFor(DeviceType::brenvo9s)->parts();
    return {FwPartStatus(specs[0], QStringLiteral("b0022502"), QStringLiteral("b0022510")),
            FwPartStatus(specs[1], QStringLiteral("p0001203"), QStringLiteral("p0001203")),
            FwPartStatus(specs[2], QStringLiteral("s0000502"), QStringLiteral("s0000600"))};
}

// A running update of the first part, so its progress belongs on the controller's card.
FwUpdateProgress busy(FwUpdateStage stage, std::optional<int> percent = std::nullopt, bool stalled = false)
{
    return FwUpdateProgress{stage, brenvo9sParts()[0], percent, std::nullopt, stalled};
}

// Widgets that are hidden inside the page are left out, so the size of the result is the number of
// cards the user would see.
QList<QWidget *> cards(QWidget *screen)
{
    QList<QWidget *> out;
    for (QWidget *w : screen->findChildren<QWidget *>(QStringLiteral("FwPartCard")))
        if (!w->parent() || w->isVisibleTo(screen))
            out << w;
    return out;
}

// Finds the card by its partKind property. The tests ask again after a reload instead of holding
// on to a pointer from before it.
QWidget *card(QWidget *screen, FwPartKind kind)
{
    for (QWidget *c : cards(screen))
        if (c->property("partKind").toString() == valueName(kind))
            return c;
    return nullptr;
}

// Returns the first widget of that name that is visible in its window, or nullptr. The tests also
// use nullptr as the proof that something is not shown.
template <class T>
T *child(QWidget *parent, const QString &name)
{
    const QList<T *> all = parent->findChildren<T *>(name);
    for (T *w : all)
        if (w->isVisibleTo(parent->window()))
            return w;
    return nullptr;
}

// A missing label gives a null string, so a comparison fails with a readable message instead of
// crashing.
QString labelText(QWidget *parent, const QString &name)
{
    QLabel *l = child<QLabel>(parent, name);
    return l ? l->text() : QString();
}

// Lets the event loop run, so that queued updates reach the widgets before they are inspected.
void settle(int ms = 30)
{
    QTest::qWait(ms);
}

/// Runs `input` from the event loop, as a user's input arrives while the app waits (not at
/// all when `context` is gone first).
void postInput(QObject *context, std::function<void()> input)
{
    QTimer::singleShot(0, context, std::move(input));
}

/// Clicks `w` where it shows in its window, through the window (what lies on top takes it).
void clickThroughWindow(QWidget *w, Qt::MouseButton button = Qt::LeftButton)
{
    // The window must have been shown before, because windowHandle() is null until the native
    // window exists. Sending the click to the window lets Qt choose the receiver, so an overlay on
    // top would get it.
    QWidget *window = w->window();
    QTest::mouseClick(window->windowHandle(), button, {}, w->mapTo(window, w->rect().center()));
}

// The trigger may travel in the request's address or in its body, so both are searched.
bool sentTrigger(const SimDevice &sim, const QByteArray &key)
{
    for (const SimRecordedRequest &r : sim.requests())
        if (r.target.contains(key) || r.body.contains(key))
            return true;
    return false;
}

/// A simulated Brenvo 9s at 127.0.126.9 that offers newer controller firmware, on a
/// scaled clock, and the device repository that reaches it.
struct OfferingDevice {
    static SimDeviceConfig config()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s");
        cfg.address = QHostAddress(QStringLiteral("127.0.126.9"));
        cfg.httpPort = 80;
        cfg.httpsPort = -1;
        return cfg;
    }
    OfferingDevice()
    {
        sim.start();
        // The same version that brenvo9sParts lists for the controller. The page gets its list
        // from the test, but a run asks this device.
        sim.fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
    }

    // The repository is built on the client and the cache, so both are declared before it and
    // destroyed after it. The tests declare the OfferingDevice ahead of the container, which uses
    // its repository and clock, so it is also the last to go.
    SimDevice sim{config()};
    ScaledTime time{200};
    std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(2s, 2s);
    DevicePasswordCache cache{std::make_shared<MemoryCredentialStore>()};
    std::shared_ptr<HttpDeviceRepository> repository = std::make_shared<HttpDeviceRepository>(*client, cache);
};

} // namespace

// Most tests replace the status list with m_parts and then work on the page. Drawing is checked by
// setting the runner's state directly, without a run. The tests that use OfferingDevice let the
// runner talk to the simulator.
class TestFirmwareUpdateScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    // What the replaced status provider delivers. A changed list shows up on the page after the
    // provider is invalidated.
    QList<FwPartStatus> m_parts;
    // Counts the builds of the status list, which shows whether the page has checked again.
    int m_statusBuilds = 0;
    // How many of the next builds throw. Each failing build uses up one, so a value of 1 fails the
    // first check and lets the retry succeed.
    int m_failBuilds = 0;
    /// The failing builds fail for want of the device key.
    bool m_failForKey = false;

    // Builds a container whose status list comes from this object, with further overrides added
    // behind it. The build function captures this and reads the members at each build, so they can
    // be changed while the page is open.
    std::unique_ptr<ProviderContainer> container(QList<Override> more = {})
    {
        QList<Override> o{fwUpdateStatusProvider.overrideWithBuild([this](Ref &, DevDevice) -> QCoro::Task<QList<FwPartStatus>> {
            ++m_statusBuilds;
            if (m_failBuilds > 0) {
                --m_failBuilds;
                if (m_failForKey)
                    throw DeviceAuthRequiredException(kDevice);
                throw Exception(QStringLiteral("Empty update_info response for 2003000000004711"));
            }
            co_return QList<FwPartStatus>(m_parts); // a copy: the member must stay
        })};
        o << more;
        return std::make_unique<ProviderContainer>(o);
    }

    // Does nothing unless the environment variable is set. In a run that writes pictures the page
    // keeps the last size, 600 x 800, afterwards.
    void writeScreenshot(QWidget *screen, const QString &name)
    {
        if (qEnvironmentVariableIsEmpty("ONDREL_WRITE_SCREENSHOTS"))
            return;
        const QString dir = qEnvironmentVariable("ONDREL_TEST_SOURCE_DIR") + QStringLiteral("/docs/screenshots");
        QDir().mkpath(dir);
        for (const QSize size : {QSize(1280, 800), QSize(600, 800)}) {
            screen->resize(size);
            // The new layout needs a moment in the event loop before it is grabbed.
            settle(80);
            screen->grab().save(QStringLiteral("%1/firmware-update-%2-%3x%4.png")
                                    .arg(dir, name)
                                    .arg(size.width())
                                    .arg(size.height()));
        }
    }

private slots:
    void initTestCase()
    {
        // Set once for the whole class, before any page is built.
        applyTheme(*qobject_cast<QApplication *>(QCoreApplication::instance()), darkTheme());
        m_texts = std::make_unique<TranslationProvider>();
    }
    // The tests change the list and the counters, so both are put back before each function and
    // each data row.
    void init()
    {
        m_parts = brenvo9sParts();
        m_statusBuilds = 0;
        m_failBuilds = 0;
        m_failForKey = false;
    }

    void emptyListIsUpToDate()
    {
        m_parts.clear();
        auto c = container();
        FirmwareUpdateScreen screen(*c, kDevice);
        screen.show();
        // The status list is built by a coroutine and arrives later, so the heading is waited for.
        QTRY_VERIFY(child<QLabel>(&screen, QStringLiteral("FwHeading")));
        QCOMPARE(labelText(&screen, QStringLiteral("FwHeading")), texts().fwUpdate.allUpToDate());
        QVERIFY(cards(&screen).isEmpty());
        QCOMPARE(screen.appBar()->title(), QStringLiteral("Firmware update"));
    }

    void partCardsShowVersionsAndActions()
    {
        auto c = container();
        FirmwareUpdateScreen screen(*c, kDevice);
        screen.show();
        QTRY_COMPARE(cards(&screen).size(), 3);
        QCOMPARE(labelText(&screen, QStringLiteral("FwHeading")), texts().fwUpdate.updatesAvailable());
        QWidget *controller = card(&screen, FwPartKind::controller);
        QWidget *power = card(&screen, FwPartKind::powerStage);
        // With an update on offer both versions are shown, installed first. Equal versions, as on
        // the power stage, are shown once.
        QCOMPARE(labelText(controller, QStringLiteral("FwVersions")), QStringLiteral("b0022502 \u2192 b0022510"));
        QCOMPARE(labelText(power, QStringLiteral("FwVersions")), QStringLiteral("p0001203"));
        QVERIFY(child<QLabel>(controller, QStringLiteral("FwVersions"))->font().styleHint() == QFont::Monospace);
        QVERIFY(child<QLabel>(power, QStringLiteral("FwUpToDate")));
        QVERIFY(!child<QPushButton>(power, QStringLiteral("FwUpdateButton")));
        QPushButton *update = child<QPushButton>(controller, QStringLiteral("FwUpdateButton"));
        QVERIFY(update && update->isEnabled());
        QCOMPARE(update->accessibleName(), QStringLiteral("Update Controller"));
        QVERIFY(child<QPushButton>(card(&screen, FwPartKind::powerStage9s), QStringLiteral("FwUpdateButton"))->isEnabled());
        writeScreenshot(&screen, QStringLiteral("updates"));
        // Copied out first, because the next line replaces the list it comes from.
        const FwPartStatus upToDate = m_parts.at(1);
        m_parts = QList<FwPartStatus>{upToDate};
        // Makes the provider build again, which picks up the shortened list.
        c->invalidate(fwUpdateStatusProvider(kDevice));
        QTRY_COMPARE(cards(&screen).size(), 1);
        writeScreenshot(&screen, QStringLiteral("up-to-date"));
    }

    // A percentage of zero and a missing one are different cases. The stalled row has a bar up to
    // 100 and (0%) in its text; without a percentage the maximum is 0, which Qt draws as a busy
    // bar, and the text has no number.
    void progressStaysOnTheRunningPartsCard_data()
    {
        QTest::addColumn<FwUpdateProgress>("progress");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("maximum"); // 0: runs without an end
        QTest::addColumn<bool>("stalledHint");
        QTest::newRow("download 42%") << busy(FwUpdateStage::downloading, 42) << QStringLiteral("Downloading firmware… (42%)")
                                      << 100 << false;
        QTest::newRow("stalled") << busy(FwUpdateStage::downloading, 0, true) << QStringLiteral("Downloading firmware… (0%)")
                                 << 100 << true;
        QTest::newRow("no percent") << busy(FwUpdateStage::rebooting) << QStringLiteral("Device is restarting…") << 0 << false;
        QTest::newRow("checking") << busy(FwUpdateStage::checking) << QStringLiteral("Checking firmware version…") << 0
                                  << false;
    }
    void progressStaysOnTheRunningPartsCard()
    {
        QFETCH(FwUpdateProgress, progress);
        QFETCH(QString, stage);
        QFETCH(int, maximum);
        QFETCH(bool, stalledHint);
        auto c = container();
        FirmwareUpdateScreen screen(*c, kDevice);
        screen.show();
        QTRY_COMPARE(cards(&screen).size(), 3);
        // Puts the progress straight into the runner. No update takes place, so the page has
        // nothing but this state to draw.
        c->notifier(fwUpdateRunnerProvider(kDevice))->setState(progress);
        settle();
        QWidget *controller = card(&screen, FwPartKind::controller);
        QVERIFY(!child<QPushButton>(controller, QStringLiteral("FwUpdateButton"))); // no button at all
        QPushButton *other = child<QPushButton>(card(&screen, FwPartKind::powerStage9s), QStringLiteral("FwUpdateButton"));
        // While one part is being updated, the others keep their button, but it cannot be pressed.
        QVERIFY(other && !other->isEnabled());
        QProgressBar *bar = child<QProgressBar>(controller, QStringLiteral("FwProgressBar"));
        QVERIFY(bar);
        QCOMPARE(bar->maximum(), maximum);
        // A busy bar has no meaningful value, so the value is compared only when there is a
        // percentage.
        if (progress.percent)
            QCOMPARE(bar->value(), *progress.percent);
        QCOMPARE(labelText(controller, QStringLiteral("FwStage")), stage);
        QCOMPARE(bool(child<QLabel>(controller, QStringLiteral("FwStalledHint"))), stalledHint);
        QCOMPARE(labelText(controller, QStringLiteral("FwKeepPowered")), texts().fwUpdate.keepPowered());
        QVERIFY(!child<QProgressBar>(card(&screen, FwPartKind::powerStage9s), QStringLiteral("FwProgressBar")));
        if (QTest::currentDataTag() == QLatin1String("download 42%"))
            writeScreenshot(&screen, QStringLiteral("downloading"));
        if (stalledHint)
            writeScreenshot(&screen, QStringLiteral("downloading-stalled"));

        // The reloaded list shows the new version: the progress stays on its part's card.
        m_parts[0] = FwPartStatus(m_parts[0].spec(), QStringLiteral("b0022510"), QStringLiteral("b0022510"));
        // Builds the list again. The progress still carries the part with its old version b0022502
        // while the list now says b0022510, so the card has to be matched by its part and not by
        // the whole status.
        c->invalidate(fwUpdateStatusProvider(kDevice));
        QTRY_COMPARE(labelText(card(&screen, FwPartKind::controller), QStringLiteral("FwVersions")),
                     QStringLiteral("b0022510"));
        QVERIFY(child<QProgressBar>(card(&screen, FwPartKind::controller), QStringLiteral("FwProgressBar")));
    }

    void resultsCloseBackToIdle_data()
    {
        QTest::addColumn<FwUpdateStage>("stage");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << FwUpdateStage::success << std::optional<QString>() << QStringLiteral("Update installed successfully.");
        QTest::newRow("failure without text") << FwUpdateStage::failure << std::optional<QString>()
                                              << QStringLiteral("Update failed.");
        // The error goes on a line of its own below the general text, and the blanks at its end
        // are cut off.
        QTest::newRow("failure with text") << FwUpdateStage::failure
                                           << std::optional<QString>(QStringLiteral("Exception: firmware download interrupted  "))
                                           << QStringLiteral("Update failed.\nException: firmware download interrupted");
    }
    void resultsCloseBackToIdle()
    {
        QFETCH(FwUpdateStage, stage);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, text);
        auto c = container();
        FirmwareUpdateScreen screen(*c, kDevice);
        screen.show();
        QTRY_COMPARE(cards(&screen).size(), 3);
        // As with the progress, the result is set directly, so each row needs no run that really
        // ends that way.
        c->notifier(fwUpdateRunnerProvider(kDevice))->setState(FwUpdateProgress{stage, m_parts[0], std::nullopt, error});
        settle();
        QWidget *controller = card(&screen, FwPartKind::controller);
        QCOMPARE(labelText(controller, QStringLiteral("FwResultText")), text);
        // Unlike a running update, a finished one leaves the buttons of the other parts enabled.
        QVERIFY(child<QPushButton>(card(&screen, FwPartKind::powerStage9s), QStringLiteral("FwUpdateButton"))->isEnabled());
        if (stage == FwUpdateStage::success)
            writeScreenshot(&screen, QStringLiteral("succeeded"));
        else if (error)
            writeScreenshot(&screen, QStringLiteral("failed"));
        QToolButton *close = child<QToolButton>(controller, QStringLiteral("FwDismiss"));
        QVERIFY(close);
        QCOMPARE(close->accessibleName(), QStringLiteral("Close"));
        close->click();
        settle();
        // Closing the result puts the runner back to its default state, which is how these tests
        // recognise idle.
        QCOMPARE(c->read(fwUpdateRunnerProvider(kDevice)), FwUpdateProgress{});
        QVERIFY(!child<QWidget>(&screen, QStringLiteral("FwResultRow")));
        QVERIFY(child<QPushButton>(card(&screen, FwPartKind::controller), QStringLiteral("FwUpdateButton"))->isEnabled());
    }

    // A check that failed for want of the key says so as every page of the device does (the
    // lock, "Device key required", why), and its Retry reads again.
    void keyRequiredSaysWhy()
    {
        // One failing build: the first check throws the key exception and the check after Retry
        // succeeds.
        m_failBuilds = 1;
        m_failForKey = true;
        auto c = container();
        FirmwareUpdateScreen screen(*c, kDevice);
        screen.show();
        QTRY_VERIFY(child<QWidget>(&screen, QStringLiteral("KeyRequiredView")));
        QCOMPARE(child<QLabel>(&screen, QStringLiteral("KeyRequiredTitle"))->text(), texts().device.auth.title());
        // The same error view serves both kinds of failure; this property tells them apart.
        QVERIFY(child<QWidget>(&screen, QStringLiteral("FwCheckError"))->property("needsKey").toBool());
        writeScreenshot(&screen, QStringLiteral("key-required"));
        child<QPushButton>(&screen, QStringLiteral("FwRetry"))->click();
        QTRY_COMPARE(cards(&screen).size(), 3);
        // One build for the failed check and one for the retry.
        QCOMPARE(m_statusBuilds, 2);
    }

    void checkErrorOffersRetry()
    {
        m_failBuilds = 1;
        auto c = container();
        FirmwareUpdateScreen screen(*c, kDevice);
        screen.show();
        QTRY_VERIFY(child<QWidget>(&screen, QStringLiteral("FwCheckError")));
        QCOMPARE(m_statusBuilds, 1);
        // Gives an automatic retry time to show itself; without the wait the count would prove
        // nothing.
        QTest::qWait(100);
        QCOMPARE(m_statusBuilds, 1); // no retry by itself
        writeScreenshot(&screen, QStringLiteral("check-error"));
        child<QPushButton>(&screen, QStringLiteral("FwRetry"))->click();
        QTRY_COMPARE(cards(&screen).size(), 3);
        QCOMPARE(m_statusBuilds, 2);
    }

    void dismissedConfirmationStartsNothing()
    {
        auto c = container();
        FirmwareUpdateScreen screen(*c, kDevice);
        screen.resize(800, 600);
        screen.show();
        QTRY_COMPARE(cards(&screen).size(), 3);
        child<QPushButton>(card(&screen, FwPartKind::controller), QStringLiteral("FwUpdateButton"))->click();
        ConfirmOverlay *overlay = nullptr;
        // The question appears after the click has been handled, so it is searched for until it is
        // there. The inner parentheses belong to the assignment made inside the condition.
        QTRY_VERIFY((overlay = screen.findChild<ConfirmOverlay *>()));
        QVERIFY(overlay->findChildren<QLabel *>().size() >= 2);
        bool bodyShown = false;
        // One label with the exact text is enough. The text names both versions, so it also shows
        // that the right part is being asked about.
        for (QLabel *l : overlay->findChildren<QLabel *>())
            bodyShown |= l->text() == texts().fwUpdate.confirmBody(QStringLiteral("b0022502"), QStringLiteral("b0022510"));
        QVERIFY(bodyShown);
        QTest::keyClick(overlay, Qt::Key_Escape);
        settle();
        QCOMPARE(c->read(fwUpdateRunnerProvider(kDevice)), FwUpdateProgress{});
    }

    // Keys pressed in the confirmation where the focus is: it opens on Cancel, where Return,
    // Enter and Space close it, as Escape does; Space, Return or Enter on the Update button,
    // once the user has moved the focus there, starts the update.
    void confirmationKeys_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("started");
        QTest::newRow("Return") << QStringLiteral("Return") << false;
        QTest::newRow("Enter") << QStringLiteral("Enter") << false;
        QTest::newRow("Escape") << QStringLiteral("Escape") << false;
        QTest::newRow("Space") << QStringLiteral("Space") << false;
        QTest::newRow("Tab Return") << QStringLiteral("Tab Return") << true;
        QTest::newRow("Tab Enter") << QStringLiteral("Tab Enter") << true;
        QTest::newRow("Tab Space") << QStringLiteral("Tab Space") << true;
    }
    void confirmationKeys()
    {
        QFETCH(QString, keys);
        QFETCH(bool, started);
        // Declared before the container and the page, and so destroyed after both.
        OfferingDevice offering;
        SimDevice &sim = offering.sim;
        ScaledTime &time = offering.time;
        const std::shared_ptr<HttpDeviceRepository> repository = offering.repository;
        // The list still comes from m_parts, but the repository reaches the simulated device. The
        // container gets the scaled time as its timer source and the runner gets it as its clock;
        // the two have to agree, or waits and deadlines would run at different speeds.
        ProviderContainer c(QList<Override>{fwUpdateStatusProvider.overrideWithBuild(
                                                [this](Ref &, DevDevice) -> QCoro::Task<QList<FwPartStatus>> {
                                                    co_return QList<FwPartStatus>(m_parts);
                                                }),
                                            deviceRepositoryProvider.overrideWithValue(repository),
                                            screenWakeLockProvider.overrideWithValue(std::make_shared<CountingWakeLock>()),
                                            fwUpdateTimingProvider.overrideWithValue(time.timing())},
                            &time);
        // The runner is kept per device, so the page and the reads below have to use this same
        // device.
        const DevDevice device = DevDevice::fromDiscovery(sim.descriptor(), QStringLiteral("127.0.126.9"), false);
        FirmwareUpdateScreen screen(c, device);
        screen.resize(800, 600);
        screen.show();
        QTRY_COMPARE(cards(&screen).size(), 3);
        child<QPushButton>(card(&screen, FwPartKind::controller), QStringLiteral("FwUpdateButton"))->click();
        ConfirmOverlay *overlay = nullptr;
        QTRY_VERIFY((overlay = screen.findChild<ConfirmOverlay *>()));
        // Turns null if the overlay is deleted, which may happen as soon as a key has answered it.
        QPointer<ConfirmOverlay> open(overlay);
        QCOMPARE(screen.focusWidget(), overlay->cancelButton());
        for (const QString &key : keys.split(QLatin1Char(' '))) {
            static const QHash<QString, Qt::Key> named{{QStringLiteral("Return"), Qt::Key_Return},
                                                       {QStringLiteral("Enter"), Qt::Key_Enter},
                                                       {QStringLiteral("Escape"), Qt::Key_Escape},
                                                       {QStringLiteral("Space"), Qt::Key_Space},
                                                       {QStringLiteral("Tab"), Qt::Key_Tab}};
            // Asked anew for each key, because Tab moves the focus: in "Tab Space" the Space goes
            // to the button that Tab has reached. The overlay takes the key if the page has no
            // focus widget.
            QWidget *focus = screen.focusWidget() ? screen.focusWidget() : overlay;
            QTest::keyClick(focus, named.value(key));
        }
        // An overlay that is hidden and one that is already deleted both count as closed.
        QTRY_VERIFY(!open || !open->isVisible());
        // The question is asked again only once the answer has been acted on, and a started
        // run leaves no Update button: either shows what the keys did.
        auto runner = [&] { return c.read(fwUpdateRunnerProvider(device)); };
        // Called again and again by QTRY_VERIFY. It is true once the runner has left idle or a
        // second question is open; otherwise it clicks Update, if that button is there, and lets
        // the next round look again. The runner is asked first, so nothing is clicked once a run
        // has started.
        auto settled = [&] {
            if (runner() != FwUpdateProgress{})
                return true;
            for (ConfirmOverlay *o : screen.findChildren<ConfirmOverlay *>())
                if (o != open && o->isVisible())
                    return true;
            if (auto *update = child<QPushButton>(card(&screen, FwPartKind::controller), QStringLiteral("FwUpdateButton")))
                update->click();
            return false;
        };
        QTRY_VERIFY(settled());
        QCOMPARE(runner() != FwUpdateProgress{}, started);
        if (started) {
            // 15 s of real time are 3000 s, or 50 minutes, on a clock that is 200 times faster.
            // The requests to the simulated device keep their real speed.
            QTRY_VERIFY_WITH_TIMEOUT(!runner().isBusy(), 15000);
        } else {
            // The page itself sends nothing here, since its list comes from the test, so a single
            // request would mean that a run had begun.
            QVERIFY(sim.requests().isEmpty());
            // The question asked again is answered, so that no wait for it outlives the page.
            for (ConfirmOverlay *o : screen.findChildren<ConfirmOverlay *>())
                if (o != open && o->isVisible())
                    QTest::keyClick(o, Qt::Key_Escape);
            // Waits until the overlays are deleted and not merely hidden.
            QTRY_VERIFY(!screen.findChild<ConfirmOverlay *>());
        }
    }

    // Each way of answering, given while the event loop runs as the user's input arrives: a
    // yes starts the update on the device, a no sends nothing and leaves the Update button
    // asking again. The focus goes back to the Update button, or to the page once the
    // button has gone with the started run.
    void answeredWhileTheLoopRuns_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("click Update") << true;
        QTest::newRow("Tab Space") << true;
        QTest::newRow("click Cancel") << false;
        QTest::newRow("Space") << false;
        QTest::newRow("Enter") << false;
        QTest::newRow("Escape") << false;
        QTest::newRow("click beside") << false;
    }
    // Differs from confirmationKeys in how the input arrives: it is posted to the event loop and
    // sent to the window, so Qt itself decides which widget gets it.
    void answeredWhileTheLoopRuns()
    {
        const QString way = QString::fromLatin1(QTest::currentDataTag()); // the row says the way
        QFETCH(bool, started);
        OfferingDevice offering;
        SimDevice &sim = offering.sim;
        ProviderContainer c(QList<Override>{fwUpdateStatusProvider.overrideWithBuild(
                                                [this](Ref &, DevDevice) -> QCoro::Task<QList<FwPartStatus>> {
                                                    co_return QList<FwPartStatus>(m_parts);
                                                }),
                                            deviceRepositoryProvider.overrideWithValue(offering.repository),
                                            screenWakeLockProvider.overrideWithValue(std::make_shared<CountingWakeLock>()),
                                            fwUpdateTimingProvider.overrideWithValue(offering.time.timing())},
                            &offering.time);
        const DevDevice device = DevDevice::fromDiscovery(sim.descriptor(), QStringLiteral("127.0.126.9"), false);
        FirmwareUpdateScreen screen(c, device);
        screen.resize(800, 600);
        screen.show();
        screen.activateWindow();
        // Keys sent to the window reach the focus widget only as expected while the window is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        QTRY_COMPARE(cards(&screen).size(), 3);
        QWindow *window = screen.windowHandle();
        // Looks the button up at each call, because it is gone during a run and may be another
        // widget after a redraw.
        auto update = [&] { return child<QPushButton>(card(&screen, FwPartKind::controller), QStringLiteral("FwUpdateButton")); };
        auto runner = [&] { return c.read(fwUpdateRunnerProvider(device)); };
        QPointer<ConfirmOverlay> overlay;
        // Opens the question by a posted click and waits until it is visible. It sets overlay
        // anew, so the second call points to the second question.
        auto ask = [&] {
            postInput(&screen, [&] { clickThroughWindow(update()); });
            QTRY_VERIFY((overlay = screen.findChild<ConfirmOverlay *>()) && overlay->isVisible());
        };

        ask();
        // The three click rows aim at a button or, for "click beside", at the point (2, 2) in the
        // corner of the page, away from the question's buttons. The other rows are names of keys.
        postInput(&screen, [&] {
            if (way == QLatin1String("click Update"))
                clickThroughWindow(overlay->confirmButton());
            else if (way == QLatin1String("click Cancel"))
                clickThroughWindow(overlay->cancelButton());
            else if (way == QLatin1String("click beside"))
                QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(2, 2));
            else {
                static const QHash<QString, Qt::Key> keys{{QStringLiteral("Tab"), Qt::Key_Tab},
                                                          {QStringLiteral("Space"), Qt::Key_Space},
                                                          {QStringLiteral("Enter"), Qt::Key_Enter},
                                                          {QStringLiteral("Escape"), Qt::Key_Escape}};
                // "Tab Space" is sent as two keys one after the other, so Tab has moved the focus
                // before Space is pressed.
                for (const QString &key : way.split(QLatin1Char(' ')))
                    QTest::keyClick(window, keys.value(key));
            }
        });
        // Null means that the overlay has been deleted, which is more than being hidden.
        QTRY_VERIFY(!overlay);
        if (started) {
            // The request at the simulated device shows that the yes led to a real run and not
            // just to a changed state.
            QTRY_VERIFY(sentTrigger(sim, "check_fwupd"));
            QVERIFY(runner() != FwUpdateProgress{});
            QVERIFY(!update()); // the running part's card has no button
            QCOMPARE(screen.focusWidget(), &screen);
            QTRY_VERIFY_WITH_TIMEOUT(!runner().isBusy(), 15000);
            QCOMPARE(runner().stage, FwUpdateStage::success);
        } else {
            // The focus returns when the flow acts on the answer, which may be after the overlay
            // has gone, so it is waited for.
            QTRY_COMPARE(screen.focusWidget(), update());
            // The flow has ended: the button asks again.
            ask();
            postInput(&screen, [&] { QTest::keyClick(window, Qt::Key_Escape); });
            QTRY_VERIFY(!overlay);
            // Checked after two refused questions: neither of them sent the trigger.
            QVERIFY(!sentTrigger(sim, "check_fwupd"));
            QCOMPARE(runner(), FwUpdateProgress{});
        }
    }

    // In the navigation frame the question goes with its page: Alt+Left, the Back key and
    // the mouse's back button answer it with no and go no further (the page stays), and a
    // page closed by the app takes its question along. Nothing starts, the flow ends and
    // the focus is not left in the side menu.
    void leavingThePageAnswersNo_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Alt+Left") << QStringLiteral("Alt+Left");
        QTest::newRow("Back key") << QStringLiteral("Back key");
        QTest::newRow("mouse back") << QStringLiteral("mouse back");
        QTest::newRow("closed by the app") << QStringLiteral("closed by the app");
    }
    void leavingThePageAnswersNo()
    {
        QFETCH(QString, way);
        auto c = container();
        // The two hooks that open links are replaced by empty ones, so the shell cannot open
        // anything during the test.
        ShellHooks hooks = ShellHooks::defaults();
        hooks.openExternal = [](const QUrl &) {};
        hooks.openInApp = [](const QUrl &, const QString &, Router &) {};
        Router router(hooks);
        // Builds the page as the app's routing would, with the device taken from the route. The
        // last argument lets the page leave by popping the router.
        router.setPageBuilder(RouteId::FirmwareUpdate, [&c](const Route &route, Router &r) -> QWidget * {
            return new FirmwareUpdateScreen(*c, extractDevice(route.extra), [&r] { r.pop(); });
        });
        QWidget frame;
        auto *column = new QVBoxLayout(&frame);
        column->setContentsMargins(0, 0, 0, 0);
        // The shell brings the side menu, the place where the focus must not end up when the
        // question closes.
        auto *shell = new MenuShell(router, &frame);
        column->addWidget(shell);
        frame.resize(1280, 800);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        (void)router.push(FirmwareUpdateRoute{kDevice});
        // Turns null when the router deletes the page, which the row that is closed by the app
        // waits for.
        QPointer<FirmwareUpdateScreen> screen = qobject_cast<FirmwareUpdateScreen *>(router.currentPage());
        QVERIFY(screen);
        QTRY_COMPARE(cards(screen).size(), 3);
        QPushButton *update = child<QPushButton>(card(screen, FwPartKind::controller), QStringLiteral("FwUpdateButton"));
        // Gives the focus a known place before the question opens, as for a user who came by
        // keyboard.
        update->setFocus(Qt::TabFocusReason);
        // Called directly, so that the test holds the task and can see the flow end. The coroutine
        // runs up to the question before it returns, which is why the overlay can be looked up on
        // the next line without waiting.
        QCoro::Task<> flow = screen->confirmAndStart(m_parts.first(), update);
        QPointer<ConfirmOverlay> overlay = frame.findChild<ConfirmOverlay *>();
        QVERIFY(overlay && overlay->isVisible());
        QWindow *window = frame.windowHandle();
        // The first three rows are back gestures of the user; the last one pops the page itself.
        // The mouse button is pressed at (640, 400), the middle of the 1280 x 800 frame.
        postInput(&frame, [&] {
            if (way == QLatin1String("Alt+Left"))
                QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
            else if (way == QLatin1String("Back key"))
                QTest::keyClick(window, Qt::Key_Back);
            else if (way == QLatin1String("mouse back"))
                QTest::mouseClick(window, Qt::BackButton, {}, QPoint(640, 400));
            else
                router.pop();
        });
        const bool closed = way == QLatin1String("closed by the app");
        QTRY_VERIFY(!overlay);
        // The overlay going away is not enough: the waiting coroutine has to end too, or it would
        // hang on to a question nobody can answer.
        QTRY_VERIFY(flow.isReady());
        // Checked on its own, because without any focus widget the side menu test after it would
        // pass for nothing.
        QVERIFY(frame.focusWidget());
        QVERIFY(!shell->sideMenu()->isAncestorOf(frame.focusWidget()));
        QCOMPARE(c->read(fwUpdateRunnerProvider(kDevice)), FwUpdateProgress{});
        if (closed) {
            // The firmware page was the one page pushed, so popping it leads back to the start.
            QTRY_COMPARE(router.location(), QStringLiteral("/"));
            QTRY_VERIFY(!screen);
        } else {
            // Gives a back gesture that was passed on time to change the route before the page is
            // found still in place.
            QTest::qWait(50);
            QCOMPARE(router.location(), QStringLiteral("/firmware-update"));
            QVERIFY(screen && screen->isVisible());
        }
    }

    // The run belongs to the container and not to the page. The page is destroyed during the
    // download and a new one is built on the same container, which has to show the progress
    // reached by then.
    void reopenedPageShowsTheRunningUpdate()
    {
        OfferingDevice offering;
        SimDevice &sim = offering.sim;
        // Set before the run starts, because the steps below need a download that is still going
        // on while the page is closed and opened again.
        sim.fwUpdate().config().filesTotal = 40;
        ScaledTime &time = offering.time;
        const std::shared_ptr<HttpDeviceRepository> repository = offering.repository;
        // Kept by the test as well as by the container, so that the lock can be asked during and
        // after the run.
        auto lock = std::make_shared<CountingWakeLock>();
        QList<Override> o{fwUpdateStatusProvider.overrideWithBuild([this](Ref &, DevDevice) -> QCoro::Task<QList<FwPartStatus>> {
                              co_return QList<FwPartStatus>(m_parts); // a copy: the member must stay
                          }),
                          deviceRepositoryProvider.overrideWithValue(repository),
                          screenWakeLockProvider.overrideWithValue(lock),
                          fwUpdateTimingProvider.overrideWithValue(time.timing())};
        ProviderContainer c(o, &time);
        const DevDevice device = DevDevice::fromDiscovery(sim.descriptor(), QStringLiteral("127.0.126.9"), false);

        // Held by pointer, so that the page can be destroyed while the run goes on.
        auto screen = std::make_unique<FirmwareUpdateScreen>(c, device);
        screen->resize(800, 600);
        screen->show();
        QTRY_COMPARE(cards(screen.get()).size(), 3);
        child<QPushButton>(card(screen.get(), FwPartKind::controller), QStringLiteral("FwUpdateButton"))->click();
        ConfirmOverlay *overlay = nullptr;
        QTRY_VERIFY((overlay = screen->findChild<ConfirmOverlay *>()));
        overlay->confirmButton()->click();
        QTRY_COMPARE(c.read(fwUpdateRunnerProvider(device)).stage, FwUpdateStage::downloading);
        // The screen is kept awake from the running download on, whether or not the page stays
        // open.
        QVERIFY(lock->isEnabled());

        screen.reset(); // the user leaves the page
        // The percentage keeps rising with no page there. A stage without a percentage counts as 0
        // here.
        QTRY_VERIFY(c.read(fwUpdateRunnerProvider(device)).percent.value_or(0) >= 20); // the run goes on
        screen = std::make_unique<FirmwareUpdateScreen>(c, device);
        screen->show();
        // One pass of the event loop, enough for the new page to take up the state.
        settle(0);
        const FwUpdateProgress now = c.read(fwUpdateRunnerProvider(device));
        // The run may have left the download by now, so the bar is compared only while there is a
        // percentage. No events are handled between reading the state and reading the widgets, so
        // both belong to the same moment.
        if (now.stage == FwUpdateStage::downloading && now.percent) {
            QWidget *controller = card(screen.get(), FwPartKind::controller);
            QCOMPARE(child<QProgressBar>(controller, QStringLiteral("FwProgressBar"))->value(), *now.percent);
            QCOMPARE(labelText(controller, QStringLiteral("FwStage")),
                     QStringLiteral("Downloading firmware… (%1%)").arg(*now.percent));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!c.read(fwUpdateRunnerProvider(device)).isBusy(), 15000);
        QCOMPARE(c.read(fwUpdateRunnerProvider(device)).stage, FwUpdateStage::success);
        // The result appears on the page that was opened during the run, so it also follows the
        // changes made after it was built.
        QTRY_COMPARE(labelText(card(screen.get(), FwPartKind::controller), QStringLiteral("FwResultText")),
                     texts().fwUpdate.success());
        // The wake lock is released once the run has ended.
        QVERIFY(!lock->isEnabled());
    }
};


// Creates a QApplication, which the widgets need and which initTestCase casts to when it applies
// the theme.
QTEST_MAIN(TestFirmwareUpdateScreen)
#include "tst_firmware_update_screen.moc"
