// The device page against simulated devices over real HTTP: tiles and sections per
// device type, the status card, reboot and factory reset with their dialogs, the wizard
// return and the refresh. Runs inside a private network namespace (127.0.125.N).
#include "device_test_env.h"

#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/device_type_image.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/unsupported_device_screen.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/screens/device/snowflake_card.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/resources/pictures.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

// Counts the runs of testFirmwareProvider's body. It is a global that outlives a case, so a case
// that compares it sets it to 0 first, as firmwareRowShowsTheOffer does before expecting 1 and,
// after a refresh, 2.
int g_firmwareBuilds = 0;
// Read whenever firmwareParts runs, so a change here reaches the page when the provider builds
// again, not at once.
bool g_powerStageOffer = true;

// The controller part has the same version twice (b0022502), so it offers no update. The power
// stage part goes from p0001200 to p0001300 and is the one source of an offer; without it nothing
// is offered.
QList<FwPartStatus> firmwareParts()
{
    QList<FwPartStatus> parts{FwPartStatus(FwPartSpec(FwPartKind::controller, QStringLiteral("b"),
                                                      QStringLiteral("fwversion"), std::nullopt),
                                           QStringLiteral("b0022502"), QStringLiteral("b0022502"))};
    if (g_powerStageOffer)
        parts.append(FwPartStatus(FwPartSpec(FwPartKind::powerStage, QStringLiteral("p"), QStringLiteral("psversion"),
                                             QStringLiteral("ps_update")),
                                  QStringLiteral("p0001200"), QStringLiteral("p0001300")));
    return parts;
}

// Ignores the device it is asked about and answers from the two globals above, so a case steers
// the page's firmware row without any firmware request over HTTP.
const FutureProviderFamily<QList<FwPartStatus>, DevDevice> testFirmwareProvider{
    QStringLiteral("testFirmwareProvider"), Lifetime::KeepAlive, [](Ref &, DevDevice) -> QCoro::Task<QList<FwPartStatus>> {
        ++g_firmwareBuilds;
        co_return firmwareParts();
    }};

// Keeps the order in which the screen returns its tiles; the comparison in
// tilesAndSectionsPerDeviceType therefore checks the order as well as the selection.
QStringList tileTitles(const DeviceScreen &screen)
{
    QStringList out;
    for (ActionTile *t : screen.tiles())
        out << t->titleLabel()->text();
    return out;
}

void registerDevicePage(DeviceEnv &e)
{
    // Cases that push a DeviceRoute need this builder first. It captures the environment by
    // reference, so `e` has to outlive every page the router builds. The empty firmware source
    // leaves these pages without the counted test provider.
    e.router.setPageBuilder(RouteId::Device, [&e](const Route &route, Router &r) -> QWidget * {
        return buildDevicePage(*e.container, r, extractDevice(route.extra), FirmwareStatusSource{});
    });
}

/// Whether a library of the web engine is mapped into this process.
bool webEngineMapped()
{
    // Linux lists a process's mapped files here, one line per mapping, so the library's name shows
    // up once it is loaded. If the file cannot be opened the answer is false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

QPushButton *dialogButton(const QString &dialog, const QString &button)
{
    // Null while the dialog is not visible or has no such button, so a QTRY_VERIFY on the result
    // waits for both at once. Callers click the result directly only after such a wait.
    QWidget *d = visibleDialog(dialog);
    return d ? d->findChild<QPushButton *>(button) : nullptr;
}

/// How many requests the device received that carry `pair` ("factory_reset=1").
int requestsWith(const sim::SimDevice &sim, const QByteArray &pair)
{
    int n = 0;
    // The `||` gives 0 or 1, so a request counts once even if the pair stands in both its target
    // and its body. The pair is matched as plain bytes anywhere in either.
    for (const sim::SimRecordedRequest &r : sim.requests())
        n += r.target.contains(pair) || r.body.contains(pair);
    return n;
}

Qt::Key keyNamed(const QString &name)
{
    // In Qt, Return is the key of the main block and Enter that of the number pad, so both are
    // listed. A name missing here becomes Key_unknown, so a new word in a data row needs an entry
    // too.
    static const QHash<QString, Qt::Key> keys{{QStringLiteral("Return"), Qt::Key_Return},
                                              {QStringLiteral("Enter"), Qt::Key_Enter},
                                              {QStringLiteral("Escape"), Qt::Key_Escape},
                                              {QStringLiteral("Space"), Qt::Key_Space},
                                              {QStringLiteral("Tab"), Qt::Key_Tab}};
    return keys.value(name, Qt::Key_unknown);
}

} // namespace

// QtTest runs the private slots in the order they are declared, after initTestCase, and calls a
// slot once per row of its "_data" partner. The web view case depends on this order: a case placed
// before it that opens a web page would load the engine too early. The texts are a member so that
// they last through all the cases.
class TestDeviceScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<TranslationProvider> m_texts;

private slots:
    void initTestCase()
    {
        AppLogger::init(nullptr, nullptr);
        m_texts = std::make_unique<TranslationProvider>();
        // The theme has to be set before the cases run: the firmware row's colour is compared with
        // the current theme's error colour.
        applyTheme(*qApp, darkTheme());
    }

    // Start-up pays nothing for the web view: this program, like the app, has the device
    // page but not the web engine. Opening the web interface loads the web view, and the
    // device's own page shows in it. (First case of the program: no page opened before.)
    void webViewIsLoadedWhenTheFirstWebPageOpens()
    {
        // Where the build links the view in, the engine is there from the start; the page
        // must still open through the same call.
        const bool module = deviceWebViewIsModule();
        QVERIFY(!module || !webEngineMapped());
        QVERIFY(!module || !deviceWebViewLoaded());
        // The look-up of the legacy set-up page fails at once; its fallback address is the
        // simulated device's own root page.
        LegacyWebsetupSettings legacy;
        legacy.downloadServer = QUrl(QStringLiteral("https://127.0.125.9:9"));
        legacy.fallbackUrl = QUrl(QStringLiteral("http://127.0.125.8/"));
        DeviceEnv e(legacy);
        e.addDevice(QStringLiteral("127.0.125.8"), QStringLiteral("brenvo9s"));
        DeviceScreen screen(*e.container, e.router, deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.125.8")), {});
        e.navigator.show();
        QVERIFY(screen.model().webOffered);
        // Building the device page and finding that the web interface is on offer must not load
        // the engine either; the call below is what may.
        QVERIFY(!module || !webEngineMapped());

        (void)screen.openWebInterface(false);
        // The returned task is not awaited, so the page appears some time later, from the event
        // loop, once the look-up of the legacy page has failed.
        QTRY_VERIFY(e.router.currentPage() && e.router.currentPage()->objectName() == QStringLiteral("DeviceWebScreen"));
        QVERIFY(deviceWebViewLoaded());
        QVERIFY(webEngineMapped());
        // The view is found by its object name as a plain QWidget and its title read as a
        // property, so this program needs no web engine class and does not link the engine itself.
        auto *view = e.router.currentPage()->findChild<QWidget *>(QStringLiteral("DeviceWebView"));
        QVERIFY(view);
        // Thirty seconds instead of QTRY's default of five, because the engine first has to start
        // and load the page. The title comes from the simulated device's root page, which proves
        // that the page was really fetched.
        QTRY_COMPARE_WITH_TIMEOUT(view->property("title").toString(), QStringLiteral("Brenvo 9s"), 30000);
        QVERIFY(e.opened.isEmpty());
        e.router.back();
    }

    // The maker's website opens through the same web view: a page of the app named in
    // the trail, which says so when the site cannot be reached; a second one takes the
    // place of the first.
    void websitePageOpensThroughTheWebView()
    {
        DeviceEnv e;
        e.navigator.show();
        // Measured rather than assumed, so that the two checks below mean "one page more": the
        // first site page adds one, and the second leaves the depth at the same value because it
        // replaces the first.
        const qsizetype depth = e.router.stack().size();
        openSiteWebPage(*e.container, e.router, QUrl(QStringLiteral("http://127.0.125.10/de/info/downloads")),
                        QStringLiteral("Documentation"));
        QWidget *page = e.router.currentPage();
        QVERIFY(page && page->objectName() == QStringLiteral("SiteWebScreen"));
        QVERIFY(deviceWebViewLoaded());
        QCOMPARE(pageCrumb(page), QStringLiteral("Documentation"));
        QCOMPARE(e.router.stack().size(), depth + 1);
        auto *failure = page->findChild<QWidget *>(QStringLiteral("WebFailure"));
        QVERIFY(failure);
        QTRY_VERIFY_WITH_TIMEOUT(failure->isVisible(), 30000);

        openSiteWebPage(*e.container, e.router, QUrl(QStringLiteral("http://127.0.125.10/de/info/kompatible-hersteller/")),
                        QStringLiteral("Compatible Vendors"));
        QCOMPARE(e.router.stack().size(), depth + 1);
        QCOMPARE(pageCrumb(e.router.currentPage()), QStringLiteral("Compatible Vendors"));
        QVERIFY(e.opened.isEmpty());
        e.router.back();
    }

    // Each row gives the exact tile list and whether the status card and the energy flow card
    // exist. Over https the "brenvo" type loses its web interface while "kestro" keeps it, and the
    // Wi-Fi meter gets a Settings tile in front but neither card.
    void tilesAndSectionsPerDeviceType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<bool>("statusCard");
        QTest::addColumn<bool>("energyFlow");
        const QString np = "New Provision", web = "Web Interface", rb = "Reboot Device", fr = "Factory Reset";
        QTest::newRow("brenvo over http") << "brenvo" << false << QStringList{np, web, rb, fr} << true << true;
        QTest::newRow("brenvo over https") << "brenvo" << true << QStringList{np, rb, fr} << true << true;
        QTest::newRow("kestro over https") << "kestro" << true << QStringList{np, web, rb, fr} << true << true;
        QTest::newRow("dravik") << "dravikIot9" << false << QStringList{np, web, rb, fr} << true << false;
        QTest::newRow("wifi meter") << "wifimeter" << false << QStringList{"Settings", np, rb, fr} << false << false;
    }
    void tilesAndSectionsPerDeviceType()
    {
        QFETCH(QString, type);
        QFETCH(bool, https);
        QFETCH(QStringList, tiles);
        QFETCH(bool, statusCard);
        QFETCH(bool, energyFlow);
        DeviceEnv e;
        // No simulated device stands at this address. The checks read what the constructor has
        // built, before the event loop has run, so no answer from a device is needed.
        DeviceScreen screen(*e.container, e.router, deviceAt(type, QStringLiteral("127.0.125.250"), https), {});
        QCOMPARE(tileTitles(screen), tiles);
        QCOMPARE(screen.statusCard() != nullptr, statusCard);
        QCOMPARE(screen.snowflakeCard() != nullptr, energyFlow);
        for (ActionTile *t : screen.tiles())
            QVERIFY(!t->accessibleName().isEmpty());
        // The address is tappable exactly when the web interface is offered.
        const QList<InfoRow *> rows = screen.infoRows();
        // Later checks go by position: row 1 is the address, row 3 the firmware and row 4 the
        // protocol. A row added or moved shifts these indexes, here and in
        // firmwareRowShowsTheOffer.
        QCOMPARE(rows.size(), 5);
        // Converting the handler to bool tells whether one is set. For "brenvo" over https the
        // tile is missing, so the address must have no handler either.
        QCOMPARE(bool(rows[1]->spec().onTap), tiles.contains(QStringLiteral("Web Interface")));
        QCOMPARE(rows[4]->spec().value, https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP"));
        QVERIFY(!rows[4]->hasDivider());
    }

    // The product picture is shown whole in its box, in its own proportions: the wide
    // Dravik picture in the box beside the card and the tall Tyrmel 2 picture in the
    // low box above it.
    void productPictureIsShownWhole_data()
    {
        QTest::addColumn<QString>("type");
        // The widths lie on both sides of the 700 pixels at which the expected box height changes:
        // 600 expects the low box of 200, 1100 the box of 240.
        QTest::addColumn<int>("width");
        QTest::newRow("dravik, wide window") << "dravikIot9" << 1100;
        QTest::newRow("dravik, narrow window") << "dravikIot9" << 600;
        QTest::newRow("tyrmel 2, wide window") << "actyrmel2" << 1100;
        QTest::newRow("tyrmel 2, narrow window") << "actyrmel2" << 600;
        QTest::newRow("wifi meter, wide window") << "wifimeter" << 1100;
    }
    void productPictureIsShownWhole()
    {
        QFETCH(QString, type);
        QFETCH(int, width);
        DeviceEnv e;
        e.navigator.resize(width, 900);
        const DevDevice device = deviceAt(type, QStringLiteral("127.0.125.250"));
        auto *screen = new DeviceScreen(*e.container, e.router, device, {});
        e.navigator.addWidget(screen);
        e.navigator.setCurrentWidget(screen);
        e.navigator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e.navigator));
        QFrame *box = nullptr;
        // The screen may hold more than one box under this name, so the one that is visible at the
        // current width is taken.
        for (QFrame *f : screen->findChildren<QFrame *>(QStringLiteral("DevicePictureBox")))
            if (f->isVisible())
                box = f;
        QVERIFY(box);
        QCOMPARE(box->height(), width < 700 ? 200 : 240);

        // What the box shows: every pixel that differs from its own background.
        const QImage shot = box->grab().toImage();
        // Sampled in the middle, 4 pixels below the top edge. The picture has to keep 12 pixels
        // away from each edge, as checked further down, so this point shows the bare background.
        const QColor background = shot.pixelColor(shot.width() / 2, 4);
        // Returns the smallest rectangle around all pixels that differ from the background, or an
        // empty one if none does. The three channel differences are added up and must exceed 48:
        // 16 on each channel gives 48 and is ignored, 17 on each gives 51 and counts. This leaves
        // out faint edges and rounding.
        const auto inkOf = [&background](const QImage &image) {
            QRect ink;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) +
                            qAbs(c.blue() - background.blue()) > 48)
                        ink |= QRect(x, y, 1, 1);
                }
            return ink;
        };
        const QRect shown = inkOf(shot);
        // The picture itself on the same background.
        const QImage source(assetResourcePath(*DeviceTypeImage::assetImage(*device.deviceType())));
        // An opaque image filled with the box's background makes the transparent parts of the
        // picture vanish for inkOf just as they do in the screenshot, so both rectangles measure
        // the same visible part.
        QImage flat(source.size(), QImage::Format_RGB32);
        flat.fill(background);
        QPainter(&flat).drawImage(0, 0, source);
        const QRect own = inkOf(flat);
        QVERIFY(!shown.isEmpty() && !own.isEmpty());

        const QString figures = QStringLiteral("shown %1x%2 at %3,%4 in a box %5x%6; the picture's own %7x%8")
                                    .arg(shown.width()).arg(shown.height()).arg(shown.x()).arg(shown.y())
                                    .arg(box->width()).arg(box->height()).arg(own.width()).arg(own.height());
        // Twelve pixels off each side: a box 240 high leaves 216 for the picture. Ink outside this
        // area means that the picture is cut off or touches the edge.
        const QRect inner = box->rect().adjusted(12, 12, -12, -12);
        QVERIFY2(inner.contains(shown), qPrintable(figures));
        // The height sets the scale and the width has to follow it within 4 pixels. For example,
        // visible content of 400x200 shown 100 high gives a scale of 0.5, so a width from 196 to
        // 204 passes.
        const double scale = double(shown.height()) / own.height();
        QVERIFY2(qAbs(shown.width() - own.width() * scale) <= 4, qPrintable(figures));
        // As large as the box allows (the picture's own transparent margin aside).
        const double fill = qMax(double(shown.width()) / inner.width(), double(shown.height()) / inner.height());
        QVERIFY2(fill > 0.6, qPrintable(figures));
        // Deleted here, while the container and router it was built with still exist; Qt takes a
        // deleted child out of the navigator by itself.
        delete screen;
    }

    void tyrmelEGetsTheUnsupportedPage()
    {
        DeviceEnv e;
        // The page is built directly and never handed to the router, so the case owns it and has
        // to free it.
        std::unique_ptr<QWidget> page(buildDevicePage(*e.container, e.router,
                                                      deviceAt(QStringLiteral("actyrmelE"), QStringLiteral("127.0.125.250")), {}));
        QVERIFY(qobject_cast<UnsupportedDeviceScreen *>(page.get()));
    }

    void firmwareRowShowsTheOffer()
    {
        DeviceEnv e;
        const DevDevice d = deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.125.250"));
        g_firmwareBuilds = 0;
        g_powerStageOffer = true;
        DeviceScreen screen(*e.container, e.router, d, firmwareStatusFromFamily(testFirmwareProvider));
        QTRY_VERIFY(screen.model().offeredVersion.has_value());
        const InfoRowSpec fw = screen.infoRows()[3]->spec();
        QCOMPARE(fw.value, QStringLiteral("b0022502"));
        // The row's value stays the controller's version while the hint names the power stage's,
        // since that is the part with a newer version. The value takes the error colour and the
        // row becomes tappable.
        QCOMPARE(fw.hint, QStringLiteral("Update available: p0001300"));
        QCOMPARE(fw.valueColor, std::optional<QColor>(currentTheme().colorScheme.error));
        QVERIFY(bool(fw.onTap));
        QCOMPARE(g_firmwareBuilds, 1);
        // The refresh asks for the firmware status again.
        g_powerStageOffer = false;
        (void)screen.refresh();
        // The second build reads the switched-off flag and returns the controller alone, so the
        // offer goes, and the row's tap handler with it. Without a new build the old offer would
        // stay.
        QTRY_COMPARE(g_firmwareBuilds, 2);
        QTRY_VERIFY(!screen.model().offeredVersion.has_value());
        QVERIFY(!screen.infoRows()[3]->spec().onTap);
    }

    void statusCardStates()
    {
        // Wraps a device answer as a finished read, so statusCardView can be checked as a plain
        // function, with no device and no waiting.
        const auto data = [](const char *json) {
            return AsyncValue<DeviceStatus>::fromData(DeviceStatus::fromJson(parseJson(json)));
        };
        StatusCardView v = statusCardView(data(R"({"screen_mode_flag":1})"));
        QCOMPARE(v.title, QStringLiteral("Setup complete")); // no "fsetup"
        QCOMPARE(v.tone, StatusCardView::Tone::green);
        // The cases here pin the texts of the flag: 1 is "Heating", 3 is "Heating finished", and
        // 9, which has no text of its own, is "Unknown" instead of an error.
        QCOMPARE(v.operatingState, std::optional<QString>(QStringLiteral("Heating")));
        v = statusCardView(data(R"({"fsetup":1,"screen_mode_flag":9})"));
        QCOMPARE(v.title, QStringLiteral("Setup not finished"));
        QCOMPARE(v.icon, QStringLiteral("warning"));
        QCOMPARE(v.operatingState, std::optional<QString>(QStringLiteral("Unknown")));
        QVERIFY(!v.retry && !v.skeleton);
        v = statusCardView(AsyncValue<DeviceStatus>::fromError(AsyncError::of(Exception(QStringLiteral("offline")))));
        QCOMPARE(v.title, QStringLiteral("Status unavailable"));
        QCOMPARE(v.icon, QStringLiteral("cloud_off"));
        QVERIFY(v.retry && !v.operatingState);
        // The same failure while the entry reads again: shown, but no retry meanwhile.
        v = statusCardView(AsyncValue<DeviceStatus>::fromError(AsyncError::of(Exception(QStringLiteral("offline"))))
                               .asReloadingError());
        QCOMPARE(v.title, QStringLiteral("Status unavailable"));
        QVERIFY(!v.retry && !v.skeleton && !v.operatingState);
        v = statusCardView(AsyncValue<DeviceStatus>::loading());
        QVERIFY(v.skeleton);
        QCOMPARE(v.tone, StatusCardView::Tone::outline);
        // While the first read runs there is no value yet; the skeleton still carries an operating
        // state, "Standby", so this field is set although nothing is known.
        QCOMPARE(v.operatingState, std::optional<QString>(QStringLiteral("Standby")));
        // A reload that keeps its value shows the value.
        v = statusCardView(data(R"({"fsetup":0,"screen_mode_flag":3})").asReloading());
        QVERIFY(!v.skeleton);
        QCOMPARE(v.operatingState, std::optional<QString>(QStringLiteral("Heating finished")));
    }

    void statusCardFollowsTheDeviceAndRetries()
    {
        DeviceEnv e;
        // With these arguments the device starts with its setup unfinished. The title can
        // therefore change to "Setup complete" at the end, which proves that the card shows newly
        // read data.
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.125.2"), QStringLiteral("brenvo"), false, false);
        DeviceStatusCard card(*e.container, deviceAt(QStringLiteral("brenvo"), QStringLiteral("127.0.125.2")));
        QVERIFY(card.view().skeleton);
        QTRY_COMPARE(card.view().title, QStringLiteral("Setup not finished"));
        QVERIFY(card.retryButton()->isHidden());
        // Nothing asks for a refresh after this, so the card has to find the failure through its
        // own repeated reading; hence the longer wait of ten seconds.
        sim.addFault(QStringLiteral("/data.jsn=500"));
        QTRY_COMPARE_WITH_TIMEOUT(card.view().title, QStringLiteral("Status unavailable"), 10000);
        QVERIFY(!card.retryButton()->isHidden());
        // While the new read is under way the card still says so, without "Try again";
        // the failed read brings the button back.
        card.retryButton()->click();
        // Checked straight after the click, before the event loop runs again: the button has to
        // disappear within the click itself, not when the answer arrives.
        QCOMPARE(card.view().title, QStringLiteral("Status unavailable"));
        QVERIFY(card.retryButton()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!card.retryButton()->isHidden(), 10000);
        QCOMPARE(card.view().title, QStringLiteral("Status unavailable"));
        sim.clearFaults();
        sim.overrideData(QStringLiteral("fsetup"), Json(0));
        // Emptied before the second click, so the check at the end speaks of requests that arrived
        // after the fault was lifted.
        sim.clearRequests();
        card.retryButton()->click();
        QTRY_COMPARE(card.view().title, QStringLiteral("Setup complete"));
        QVERIFY(!sim.requests().isEmpty());
    }

    void rebootAsksThenReportsEachOutcome()
    {
        DeviceEnv e;
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.125.3"), QStringLiteral("kestro"));
        DeviceScreen screen(*e.container, e.router, deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.125.3")), {});
        screen.show();

        screen.tile(DeviceTile::reboot)->tap();
        QTRY_VERIFY(dialogButton("DeviceConfirmDialog", "ConfirmCancel"));
        // The message is the dialog's second label; a label created before it would shift this
        // index, here and in the factory reset case.
        QCOMPARE(visibleDialog("DeviceConfirmDialog")->findChildren<QLabel *>().at(1)->text(),
                 QStringLiteral("Reboot this device? It will be unavailable for a few seconds."));
        dialogButton("DeviceConfirmDialog", "ConfirmCancel")->click();
        QTRY_VERIFY(!visibleDialog("DeviceConfirmDialog"));
        // Gives a request sent by mistake time to arrive. Without the pause the count could be 0
        // merely because it was read too early.
        QTest::qWait(100);
        QCOMPARE(sim.rebootCount(), 0); // cancelled: nothing sent

        screen.tile(DeviceTile::reboot)->tap();
        QTRY_VERIFY(dialogButton("DeviceConfirmDialog", "ConfirmAccept"));
        dialogButton("DeviceConfirmDialog", "ConfirmAccept")->click();
        QTRY_VERIFY(visibleDialog("DeviceResultDialog"));
        QTRY_COMPARE(sim.rebootCount(), 1);
        QVERIFY(visibleDialog("DeviceResultDialog")->findChild<QLabel *>("ResultSuccessIcon"));
        QCOMPARE(visibleDialog("DeviceResultDialog")->windowTitle(), QStringLiteral("Upload Complete"));
        dialogButton("DeviceResultDialog", "ResultOk")->click();
        QTRY_VERIFY(!visibleDialog("DeviceResultDialog"));

        // The reboot goes through this path, so it now fails with status 500, and the result
        // dialog has to show that number to the user.
        sim.addFault(QStringLiteral("/setup.jsn=500"));
        screen.tile(DeviceTile::reboot)->tap();
        QTRY_VERIFY(dialogButton("DeviceConfirmDialog", "ConfirmAccept"));
        dialogButton("DeviceConfirmDialog", "ConfirmAccept")->click();
        QTRY_VERIFY(visibleDialog("DeviceResultDialog"));
        QCOMPARE(visibleDialog("DeviceResultDialog")->windowTitle(), QStringLiteral("Upload Failed"));
        auto *error = visibleDialog("DeviceResultDialog")->findChild<QLabel *>("ResultError");
        QVERIFY(error && error->text().contains(QStringLiteral("500")));
        dialogButton("DeviceResultDialog", "ResultOk")->click();
    }

    void factoryResetLeavesThePageWhateverTheOutcome()
    {
        DeviceEnv e;
        registerDevicePage(e);
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.125.4"), QStringLiteral("brenvo"));
        // Set before the page opens, so the reset is bound to fail. The count of 0 at the end
        // confirms that the page was left although no reset took place.
        sim.addFault(QStringLiteral("/setup.jsn=500"));
        const DevDevice d = deviceAt(QStringLiteral("brenvo"), QStringLiteral("127.0.125.4"));
        e.navigator.show();
        (void)e.router.push(DeviceRoute{d});
        auto *screen = qobject_cast<DeviceScreen *>(e.router.currentPage());
        QVERIFY(screen);
        screen->tile(DeviceTile::factoryReset)->tap();
        QTRY_VERIFY(dialogButton("DeviceConfirmDialog", "ConfirmAccept"));
        QVERIFY(visibleDialog("DeviceConfirmDialog")->findChildren<QLabel *>().at(1)->text().startsWith(
            QStringLiteral("Are you sure you want to reset this device")));
        dialogButton("DeviceConfirmDialog", "ConfirmAccept")->click();
        QTRY_VERIFY(visibleDialog("DeviceResultDialog"));
        QCOMPARE(e.router.path(), QStringLiteral("/device")); // still there while the result shows
        dialogButton("DeviceResultDialog", "ResultOk")->click();
        QTRY_COMPARE(e.router.path(), QStringLiteral("/"));
        QCOMPARE(sim.factoryResetCount(), 0);
    }

    // Keys pressed in the confirmation where the focus is, as a keyboard user would: it
    // opens on Cancel, where Return, Enter and Space close it, as Escape does; once the user
    // has moved the focus to the filled button, Space, Return or Enter there reboots or
    // resets the device.
    void confirmationKeys_data()
    {
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("confirmed");
        // Two actions with seven key sequences each make fourteen rows, named after both, such as
        // "reboot: Tab Space".
        for (const bool reboot : {true, false}) {
            const char *action = reboot ? "reboot" : "factory reset";
            auto row = [&](const char *keys, bool confirmed) {
                QTest::addRow("%s: %s", action, keys) << reboot << QString::fromLatin1(keys) << confirmed;
            };
            row("Return", false);
            row("Enter", false);
            row("Escape", false);
            row("Space", false);
            row("Tab Return", true);
            row("Tab Enter", true);
            row("Tab Space", true);
        }
    }
    void confirmationKeys()
    {
        QFETCH(bool, reboot);
        QFETCH(QString, keys);
        QFETCH(bool, confirmed);
        DeviceEnv e;
        registerDevicePage(e);
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.125.10"), QStringLiteral("brenvo"));
        e.navigator.show();
        (void)e.router.push(DeviceRoute{deviceAt(QStringLiteral("brenvo"), QStringLiteral("127.0.125.10"))});
        auto *screen = qobject_cast<DeviceScreen *>(e.router.currentPage());
        QVERIFY(screen);
        screen->tile(reboot ? DeviceTile::reboot : DeviceTile::factoryReset)->tap();
        QTRY_VERIFY(visibleDialog("DeviceConfirmDialog"));
        QWidget *dialog = visibleDialog("DeviceConfirmDialog");
        QCOMPARE(dialog->focusWidget(), dialogButton("DeviceConfirmDialog", "ConfirmCancel"));
        for (const QString &key : keys.split(QLatin1Char(' '))) {
            // Looked up again for every key, because Tab moves the focus: in "Tab Return" the
            // first key goes to Cancel and the second to the button that confirms. With no focused
            // child the dialog itself gets the key.
            QWidget *focus = dialog->focusWidget() ? dialog->focusWidget() : dialog;
            QTest::keyClick(focus, keyNamed(key));
        }
        QTRY_VERIFY(!visibleDialog("DeviceConfirmDialog"));
        const QByteArray sent = reboot ? "reboot_device=1" : "factory_reset=1";
        if (confirmed) {
            QTRY_VERIFY(visibleDialog("DeviceResultDialog"));
            // The result dialog is up, so the request has been answered; exactly one means that a
            // key press did not trigger the action twice.
            QCOMPARE(requestsWith(sim, sent), 1);
        } else {
            // The other action, confirmed by a click, goes out after anything the keys set off;
            // once it has arrived, so has that.
            const QByteArray other = reboot ? "factory_reset=1" : "reboot_device=1";
            screen->tile(reboot ? DeviceTile::factoryReset : DeviceTile::reboot)->tap();
            QTRY_VERIFY(dialogButton("DeviceConfirmDialog", "ConfirmAccept"));
            dialogButton("DeviceConfirmDialog", "ConfirmAccept")->click();
            // Waits for both the dialog and the arrival of the other action's request; only then
            // does a count of 0 for the first action prove that the keys sent nothing.
            QTRY_VERIFY(visibleDialog("DeviceResultDialog") && requestsWith(sim, other) == 1);
            QCOMPARE(requestsWith(sim, sent), 0);
        }
        dialogButton("DeviceResultDialog", "ResultOk")->click();
        QTRY_VERIFY(!visibleDialog("DeviceResultDialog"));
    }

    void wizardReturnRefreshesOrReplaces()
    {
        DeviceEnv e;
        registerDevicePage(e);
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.125.5"), QStringLiteral("brenvo9s"));
        const DevDevice d = deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.125.5"));
        e.navigator.show();
        (void)e.router.push(DeviceRoute{d});
        // A QPointer turns null when the page is deleted, which the second half waits for; a plain
        // pointer would dangle there.
        QPointer<DeviceScreen> screen = qobject_cast<DeviceScreen *>(e.router.currentPage());
        // The first read has to be over before the requests are cleared, or its late arrival would
        // pass for the refresh.
        QTRY_VERIFY(screen->statusCard()->view().title == QStringLiteral("Setup complete"));

        // Same address: the page stays and reads the device again.
        screen->tile(DeviceTile::newProvision)->tap();
        QCOMPARE(e.router.path(), QStringLiteral("/new-provision-screen"));
        sim.clearRequests();
        // Plays the wizard's part: the device given to pop is the result that the page waiting
        // below receives. Its address is unchanged, so the same page object must still be on top.
        e.router.pop(d);
        QTRY_VERIFY(!sim.requests().isEmpty());
        QCOMPARE(e.router.currentPage(), screen.data());

        // A new address: the page is replaced by one for the returned device.
        screen->tile(DeviceTile::newProvision)->tap();
        // The same type, serial number and firmware version at another address. No simulated
        // device stands there, so the replacement must not depend on an answer.
        DevDevice moved(d.device(), d.brenvo9s(), d.sn(), d.fwversion(), QStringLiteral("127.0.125.6"), false);
        e.router.pop(moved);
        QTRY_VERIFY(!screen);
        auto *replaced = qobject_cast<DeviceScreen *>(e.router.currentPage());
        QVERIFY(replaced);
        QCOMPARE(replaced->device().ipAddress(), QStringLiteral("127.0.125.6"));
        // The start page and the new device page. Three would mean that the new page was put on
        // top of the old one instead of in its place.
        QCOMPARE(e.router.stack().size(), 2);
    }

    void refreshFailureShowsTheToast()
    {
        DeviceEnv e;
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.125.7"), QStringLiteral("kestro"));
        DeviceScreen screen(*e.container, e.router, deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.125.7")), {});
        // The navigator becomes the parent of a screen that is a local variable. It is declared
        // after `e` and so destroyed first, which keeps the navigator from deleting it a second
        // time.
        e.navigator.addWidget(&screen);
        e.navigator.show();
        QTRY_COMPARE(screen.statusCard()->view().title, QStringLiteral("Setup complete"));
        bool done = false;
        // Awaits the refresh and then sets `done`, so the case can wait for its real end. The
        // captures live in the lambda object, not in the coroutine, so `run` has to stay alive
        // until each started call has finished.
        auto run = [&]() -> QCoro::Task<> {
            co_await screen.refresh();
            done = true;
        };
        (void)run();
        QTRY_VERIFY(done);
        // A refresh that succeeds says nothing; the toast below is therefore the failure's.
        QVERIFY(e.toasts->visibleTexts().isEmpty());
        sim.addFault(QStringLiteral("/data.jsn=500"));
        done = false;
        (void)run();
        QTRY_VERIFY(done);
        QCOMPARE(e.toasts->visibleTexts(), QStringList{QStringLiteral("Status unavailable")});
        QCOMPARE(e.toasts->visibleKinds(), QList<ToastKind>{ToastKind::Warning});
        // It stands at the bottom right of the window.
        QWidget *window = e.toasts->window();
        const QFrame *toast = window->findChild<QFrame *>(QStringLiteral("Toast"));
        QVERIFY(toast && toast->isVisible());
        const QRect at = toast->geometry();
        QVERIFY(window->rect().contains(at));
        QVERIFY(at.center().x() > window->width() / 2);
        // QRect::right() is the last pixel inside, hence the 1: in a window 1000 wide, a toast
        // whose right() is 975 leaves a gap of 24. Up to 32 pixels are allowed on both sides.
        QVERIFY(window->width() - 1 - at.right() <= 32 && window->height() - 1 - at.bottom() <= 32);
        e.navigator.removeWidget(&screen);
    }
};

// Creates the QApplication that the widgets and qApp in initTestCase need, then runs the class.
// The .moc include has to follow because a class with Q_OBJECT is defined in a source file here.
QTEST_MAIN(TestDeviceScreen)
#include "tst_device_screen.moc"
