// A device's access as the user meets it in the app's window, driven by keys, against a
// simulated Kestro over HTTPS and a simulated update-info server (127.0.242.N, ports 80 and
// 443; run in a private namespace): one firmware run per device whatever key a page holds,
// and, on every page of the device, the same reading of a key that may not be sent and the
// same way on (the question first, then the key, once).
#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_runner.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/providers/firmware_update/update_info_api.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/new_provision/provision_upload_ops.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"
#include "ondrel_setup_app/screens/new_provision/upload/upload_screen.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h" // before the fixture, which uses it
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/device_key_window.h"
#include "ondrel_setup_app/tests/support/window_keys.h"
#include "tools/device-simulator/core/sim_device.h"
#include "tools/update-info-simulator/core/update_info_sim.h"

#include <QAccessible>
#include <algorithm>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

using namespace std::chrono_literals;

/// The app's window over a keyed Kestro, shown in `language` at `size`: its device pages
/// read the device every `poll`, its firmware runs poll every 200 ms, and its home page
/// scans the program's block (the device found there opens from its tile).
struct AccessApp : AppWindow {
    AccessApp(const QString &language, QList<Override> more = {}, bool uploads = false,
              std::chrono::milliseconds poll = 200ms)
        : AppWindow({.localIpAddress = [] { return std::optional<QString>(testHost(200)); },
                     .scanner = true,
                     .more = QList<Override>{deviceDataTimingProvider.overrideWithValue(DeviceDataTiming{poll, 2min}),
                                             fwUpdateTimingProvider.overrideWithValue(fastRuns()),
                                             screenWakeLockProvider.overrideWithValue(
                                                 std::shared_ptr<WakeLock>(std::make_shared<IdleWakeLock>()))} +
                             more,
                     .language = language,
                     .uploadOps = uploads ? std::optional(applicationUploadOps()) : std::nullopt})
    {
        scan->createScanner = [c = container.get()](std::shared_ptr<KnownDeviceIpStore> store) {
            DeviceScannerOptions o;
            o.certificateStore = c->read(devicePasswordCacheProvider).get();
            o.access = c->read(deviceAccessProvider).get();
            return std::make_shared<DeviceScanner>(std::move(store), o);
        };
    }
    static FwUpdateTiming fastRuns()
    {
        FwUpdateTiming timing;
        timing.pollInterval = 200ms;
        return timing;
    }
    bool show(QSize size)
    {
        window->resize(size);
        window->show();
        return activate();
    }
    /// The window takes keys again (the offscreen platform hands the activation back to
    /// the window only when asked, as a window manager does by itself).
    bool activate()
    {
        QApplication::setActiveWindow(window.get());
        return QTest::qWaitForWindowActive(window.get());
    }
    std::shared_ptr<DevicePasswordCache> cache() { return container->read(devicePasswordCacheProvider); }
    DeviceScreen *devicePage() const { return qobject_cast<DeviceScreen *>(router->currentPage()); }
};

/// A keyed Kestro at testAddress(host) over HTTPS with its controller's update offered
/// (k0000420 installed, k0000500 offered), and the update-info server (testAddress(2)) that
/// offers it. `start()` before use.
struct OfferingKestro {
    OfferingKestro(const sim::TestCertificateAuthority &ca, int host, int rebootDowntimeMs = -1)
        : info(ca.issueServer(testAddress(2))), sim(config(host, rebootDowntimeMs))
    {
    }
    static sim::SimDeviceConfig config(int host, int rebootDowntimeMs)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = testAddress(host);
        cfg.setupDone = true;
        if (rebootDowntimeMs >= 0)
            cfg.rebootDowntimeMs = rebootDowntimeMs;
        return cfg;
    }
    bool start()
    {
        if (!info.listen(testAddress(2)))
            return false;
        info.setAnswer(QStringLiteral("kestro"), QStringLiteral("k0000500-kc0000104-kp0000102"));
        sim.start();
        sim.fwUpdate().setInstalled(QStringLiteral("fwversion"), QStringLiteral("k0000420"));
        sim.fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("k0000500"));
        return true;
    }
    sim::UpdateInfoSim info;
    sim::SimDevice sim;
};

/// How many set-up writes `sim` took with `key` set to 1 ("check_fwupd").
int setupWritesOf(const sim::SimDevice &sim, const QString &key)
{
    int n = 0;
    const QByteArray wanted = key.toUtf8() + "=1";
    for (const sim::SimRecordedRequest &r : sim.requests())
        if (r.path == QLatin1String("/setup.jsn") && (r.body.contains(wanted) || r.target.contains(wanted)))
            ++n;
    return n;
}

} // namespace

class TestDeviceAccess : public QObject {
    Q_OBJECT

    std::optional<sim::TestCertificateAuthority> m_ca;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed to make the test certificate authority");
        m_ca = sim::TestCertificateAuthority::generate();
        sim::trustForThisProcess(*m_ca); // this test process only
    }

    // One firmware run per device. A Kestro's controller downloads (its update started on
    // the firmware page, Tab and Space, confirmed by Tab and Space) when the device's key
    // changes: alone (the new key given at Home's tile), with its certificate (Trust, the key
    // prompt declined, the new key given at the device page's Try again), or the certificate
    // alone (Trust, the same key typed). The firmware page opened again, by the firmware row
    // of the device page now keyed anew, shows the run's progress and offers no second
    // Update; the device receives one check and one download request in all, and the run
    // ends with the key given, the old one never sent after the change.
    void oneRunPerDevice_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("change");
        QTest::newRow("en 1280x800, key changed, given at Home's tile")
            << QStringLiteral("en") << QSize(1280, 800) << QStringLiteral("key");
        QTest::newRow("de 1024x600, certificate and key changed, key given on the device page")
            << QStringLiteral("de") << QSize(1024, 600) << QStringLiteral("certificate and key");
        QTest::newRow("en 1024x600, certificate changed, the same key")
            << QStringLiteral("en") << QSize(1024, 600) << QStringLiteral("certificate");
    }

    void oneRunPerDevice()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, change);
        OfferingKestro kestro(*m_ca, 11);
        QVERIFY(kestro.start());
        sim::UpdateInfoSim &info = kestro.info;
        sim::SimDevice &sim = kestro.sim;
        sim.fwUpdate().config().stallDownload = true; // downloading until let go
        const QString oldKey = sim.deviceKey();
        const QString newKey = change == QLatin1String("certificate") ? oldKey : QStringLiteral("kestro-new-key-3");
        const DevDevice device = deviceOf(sim, true).withPassword(oldKey);

        AccessApp app(language, {updateInfoUrlProvider.overrideWithValue(info.baseUrl())});
        QVERIFY(app.show(size));
        waitForTask(app.cache()->write(sim.serial(), oldKey));
        (void)waitForTask(app.container->read(deviceRepositoryProvider)->readData(device)); // pinned
        (void)app.router->push(DeviceRoute{device});
        QTRY_VERIFY(app.devicePage() && app.devicePage()->model().offeredVersion.has_value());

        const auto firmwareRow = [](QWidget *w) {
            auto *row = qobject_cast<InfoRow *>(w);
            return row && row->spec().label == texts().device.firmware();
        };
        const auto controllerButton = [](QWidget *w) {
            return w->objectName() == QStringLiteral("FwUpdateButton") && w->parentWidget() &&
                   w->parentWidget()->property("partKind").toString() == valueName(FwPartKind::controller);
        };
        const auto firmwarePage = [&]() -> QWidget * {
            QWidget *page = app.router->currentPage();
            return page && page->objectName() == QLatin1String("FirmwareUpdateScreen") ? page : nullptr;
        };
        QVERIFY(tabTo(firmwareRow));
        QVERIFY(press(Qt::Key_Return));
        QTRY_VERIFY(firmwarePage() && firmwarePage()->findChild<QLabel *>(QStringLiteral("FwVersions")));
        ConfirmOverlay *confirm = nullptr;
        QVERIFY(tabTo(controllerButton));
        QVERIFY(press(Qt::Key_Space));
        QTRY_VERIFY((confirm = app.window->findChild<ConfirmOverlay *>()) != nullptr);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(confirm->cancelButton()));
        QVERIFY(press(Qt::Key_Tab) && press(Qt::Key_Space));
        const auto progress = [&] { return app.container->read(fwUpdateRunnerProvider(device)); };
        QTRY_VERIFY(progress().stage == FwUpdateStage::downloading && progress().percent);
        QCOMPARE(setupWritesOf(sim, QStringLiteral("check_fwupd")), 1);
        QCOMPARE(setupWritesOf(sim, QStringLiteral("firmware_download")), 1);

        // Back on the device page, the device changes.
        QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
        QTRY_VERIFY(app.devicePage());
        sim.setDeviceKey(newKey);
        if (change != QLatin1String("key"))
            sim.rotateCertificate();
        sim.clearRequests(); // from now on: what reaches the device after the change

        if (change == QLatin1String("key")) {
            // The page says why (its readings and the run's are refused); Home's tile asks for
            // the key (Alt+Left, Tab to the tile, Return).
            QTRY_COMPARE(app.devicePage()->statusCard()->view().title, texts().device.auth.title());
            QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
            QTRY_COMPARE(app.router->path(), QStringLiteral("/"));
            const auto tile = [&](QWidget *w) {
                auto *t = qobject_cast<DiscoveredDeviceTile *>(w);
                return t && t->isVisible() && t->device().sn() == sim.serial();
            };
            QTRY_VERIFY(!app.container->read(networkScannerProvider).isScanning());
            QVERIFY(tabTo(tile));
            QVERIFY(press(Qt::Key_Return));
            DevicePasswordDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
            QVERIFY(typeKeys(newKey) && press(Qt::Key_Return));
            QTRY_COMPARE(app.router->path(), QStringLiteral("/device"));
        } else {
            CertificateChangedDialog *notice = nullptr;
            QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
            if (change == QLatin1String("certificate")) {
                QVERIFY(trustThenTypeTheKey(sim, notice));
            } else {
                QVERIFY(trustThenDeclineTheKey(sim, notice, true));
                QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
                QVERIFY(app.activate());
                QTRY_COMPARE(app.devicePage()->statusCard()->view().title, texts().device.auth.title());
                QTRY_VERIFY(app.devicePage()->statusCard()->retryButton()->isVisible());
                // The page may open again meanwhile, with what it holds now: the Tabs go
                // round again until its Retry is there (on every status-card Retry below too).
                QTRY_VERIFY(tabTo([&](QWidget *w) { return w == app.devicePage()->statusCard()->retryButton(); }));
                QVERIFY(press(Qt::Key_Return));
                DevicePasswordDialog *dialog = nullptr;
                QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
                QVERIFY(typeKeys(newKey) && press(Qt::Key_Return));
            }
        }
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
        QTRY_VERIFY(app.devicePage() && app.devicePage()->device().password() == std::optional<QString>(newKey));
        QTRY_COMPARE(app.devicePage()->statusCard()->view().tone, StatusCardView::Tone::green);

        // The firmware page opened again shows the device's run (its row may come with the
        // page's reading: the Tabs go round again until it is there).
        QVERIFY(app.activate());
        QTRY_VERIFY(tabTo(firmwareRow));
        QVERIFY(press(Qt::Key_Return));
        QTRY_VERIFY(firmwarePage() && firmwarePage()->findChild<QWidget *>(QStringLiteral("FwProgressBar")));
        QCOMPARE(firmwarePage()->findChildren<QWidget *>(QStringLiteral("FwUpdateButton")).size(), 0);
        QTRY_VERIFY(progress().stage == FwUpdateStage::downloading);
        QCOMPARE(setupWritesOf(sim, QStringLiteral("check_fwupd")), 0);
        QCOMPARE(setupWritesOf(sim, QStringLiteral("firmware_download")), 0);

        // The run goes on with the key given, to its end.
        sim.fwUpdate().config().stallDownload = false;
        QTRY_COMPARE(progress().stage, FwUpdateStage::success);
        QCOMPARE(setupWritesOf(sim, QStringLiteral("check_fwupd")), 0);
        QCOMPARE(setupWritesOf(sim, QStringLiteral("firmware_download")), 0);
        QCOMPARE(sim.fwUpdate().installed(QStringLiteral("fwversion")), std::optional<QString>(QStringLiteral("k0000500")));
        if (newKey != oldKey) {
            // The key the device refused is not sent again once refused: at most the first
            // refusal of each reader that was under way (the page's poll, its statistics, the
            // run); after a new certificate, never.
            QStringList old;
            for (const sim::SimRecordedRequest &r : sim.requests())
                if (r.body.contains(oldKey.toUtf8()))
                    old << r.path;
            QVERIFY2(old.size() <= (change == QLatin1String("key") ? 4 : 0),
                     qPrintable(QStringLiteral("the old key went with: ") + old.join(", ")));
        }
    }

    // A run that failed for want of the key leaves nothing the key answers behind. A Kestro's
    // firmware page (opened by the firmware row) with its controller's update offered; the
    // device changes before the user's Update (Tab, Space; confirmed by Tab, Space): its
    // certificate and key (the run's check meets it: Trust, the key prompt declined) or its key
    // alone (the check refused: the key prompt declined). The update fails for want of the key;
    // the key is then given on the page itself (its Retry) or on the device page beneath (its
    // Try again). The firmware page shows the part list with no failure line and offers the
    // Update again, which runs to its end with the key given.
    void keyGivenLeavesNoFailureItAnswered_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("access");
        QTest::addColumn<bool>("onThePage");
        QTest::newRow("en 1280x800, certificate and key, key given on the firmware page")
            << QStringLiteral("en") << QSize(1280, 800) << true << true;
        QTest::newRow("de 1024x600, certificate and key, key given on the device page")
            << QStringLiteral("de") << QSize(1024, 600) << true << false;
        QTest::newRow("de 1280x800, key, key given on the device page")
            << QStringLiteral("de") << QSize(1280, 800) << false << false;
    }

    void keyGivenLeavesNoFailureItAnswered()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(bool, access);
        QFETCH(bool, onThePage);
        OfferingKestro kestro(*m_ca, 13);
        QVERIFY(kestro.start());
        sim::UpdateInfoSim &info = kestro.info;
        sim::SimDevice &sim = kestro.sim;
        const QString oldKey = sim.deviceKey();
        const QString newKey = QStringLiteral("kestro-new-key-4");
        const DevDevice device = deviceOf(sim, true).withPassword(oldKey);

        // The device page reads the device when it opens only: the Update meets the change.
        AccessApp app(language, {updateInfoUrlProvider.overrideWithValue(info.baseUrl())}, false,
                      std::chrono::milliseconds(std::chrono::hours(1)));
        QVERIFY(app.show(size));
        waitForTask(app.cache()->write(sim.serial(), oldKey));
        (void)app.router->push(DeviceRoute{device});
        QTRY_VERIFY(app.devicePage() && app.devicePage()->model().offeredVersion.has_value());
        const auto firmwareRow = [](QWidget *w) {
            auto *row = qobject_cast<InfoRow *>(w);
            return row && row->spec().label == texts().device.firmware();
        };
        const auto firmwarePage = [&]() -> QWidget * {
            QWidget *page = app.router->currentPage();
            return page && page->objectName() == QLatin1String("FirmwareUpdateScreen") ? page : nullptr;
        };
        const auto controllerButton = [](QWidget *w) {
            return w->objectName() == QStringLiteral("FwUpdateButton") && w->isEnabled() && w->parentWidget() &&
                   w->parentWidget()->property("partKind").toString() == valueName(FwPartKind::controller);
        };
        const auto update = [&] {
            ConfirmOverlay *confirm = nullptr;
            return tabTo(controllerButton) && press(Qt::Key_Space) &&
                   QTest::qWaitFor([&] { return (confirm = app.window->findChild<ConfirmOverlay *>()) != nullptr; }, 60000) &&
                   QTest::qWaitFor([&] { return QApplication::focusWidget() == confirm->cancelButton(); }, 60000) &&
                   press(Qt::Key_Tab) && press(Qt::Key_Space);
        };
        // Where the focus is on the page: a control with a name on the accessibility bus, never
        // the page's frame.
        const auto focusOnNamedControl = [&]() -> bool {
            QWidget *f = QApplication::focusWidget();
            if (!f || !firmwarePage() || !firmwarePage()->isAncestorOf(f) || !(f->focusPolicy() & Qt::TabFocus))
                return false;
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(f);
            return a && a->role() != QAccessible::NoRole && a->role() != QAccessible::Client && !a->text(QAccessible::Name).isEmpty();
        };
        const auto focusShown = [&]() -> QString {
            QWidget *f = QApplication::focusWidget();
            QAccessibleInterface *a = f ? QAccessible::queryAccessibleInterface(f) : nullptr;
            return f ? QStringLiteral("%1 \"%2\" role %3")
                           .arg(QString::fromLatin1(f->metaObject()->className()),
                                a ? a->text(QAccessible::Name) : QString())
                           .arg(a ? int(a->role()) : -1)
                     : QStringLiteral("none");
        };
        const auto failureLine = [&]() -> QString {
            QWidget *page = firmwarePage();
            auto *text = page ? page->findChild<QLabel *>(QStringLiteral("FwResultText")) : nullptr;
            return text && text->isVisible() ? text->text() : QString();
        };
        QVERIFY(tabTo(firmwareRow));
        QVERIFY(press(Qt::Key_Return));
        QTRY_VERIFY(firmwarePage() && firmwarePage()->findChild<QLabel *>(QStringLiteral("FwVersions")));

        sim.setDeviceKey(newKey);
        if (access)
            sim.rotateCertificate();
        sim.clearRequests();
        QVERIFY(update());
        if (access) {
            CertificateChangedDialog *notice = nullptr;
            QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
            QVERIFY(trustThenDeclineTheKey(sim, notice, true));
        } else {
            // The check refused: the Update (the user's act) asks for the key.
            QTRY_VERIFY(openDialogOf<DevicePasswordDialog>());
            QVERIFY(press(Qt::Key_Escape));
        }
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
        QVERIFY(app.activate());
        QTRY_VERIFY2(focusOnNamedControl(), qPrintable(focusShown())); // the prompt declined
        const auto progress = [&] { return app.container->read(fwUpdateRunnerProvider(device)); };
        QTRY_COMPARE(progress().stage, FwUpdateStage::failure);
        const QString why = access ? QStringLiteral("Devicekey required")
                                               : QStringLiteral("check_fwupd returned status 401");
        QVERIFY2(progress().error.value_or(QString()).contains(why), qPrintable(progress().error.value_or(QString())));

        QVERIFY(app.activate());
        DevicePasswordDialog *dialog = nullptr;
        if (onThePage) {
            // The page says why, and its Retry asks for the key.
            QTRY_VERIFY(firmwarePage()->findChild<QWidget *>(QStringLiteral("FwRetry")));
            QVERIFY(tabTo([](QWidget *w) { return w->objectName() == QStringLiteral("FwRetry"); }));
            QVERIFY(press(Qt::Key_Return));
        } else {
            QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
            QTRY_VERIFY(app.devicePage());
            QTRY_COMPARE(app.devicePage()->statusCard()->view().title, texts().device.auth.title());
            QTRY_VERIFY(app.devicePage()->statusCard()->retryButton()->isVisible());
            QTRY_VERIFY(tabTo([&](QWidget *w) { return w == app.devicePage()->statusCard()->retryButton(); }));
            QVERIFY(press(Qt::Key_Return));
        }
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
        QVERIFY(typeKeys(newKey) && press(Qt::Key_Return));
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
        if (!onThePage) {
            QTRY_VERIFY(app.devicePage() && app.devicePage()->device().password() == std::optional<QString>(newKey));
            QVERIFY(app.activate());
            QVERIFY(tabTo(firmwareRow));
            QVERIFY(press(Qt::Key_Return));
        }

        // The list, with no failure line: the Update is offered again.
        QTRY_VERIFY(firmwarePage() && firmwarePage()->findChild<QLabel *>(QStringLiteral("FwVersions")) &&
                    !firmwarePage()->findChild<QWidget *>(QStringLiteral("FwCheckError")));
        QTRY_COMPARE(failureLine(), QString());
        QCOMPARE(progress().stage, FwUpdateStage::idle);
        QTRY_VERIFY(!firmwarePage()->findChildren<QWidget *>(QStringLiteral("FwUpdateButton")).isEmpty());
        if (onThePage)
            QTRY_VERIFY2(focusOnNamedControl(), qPrintable(focusShown())); // the key given
        QVERIFY(app.activate());
        QVERIFY(update());
        QTRY_COMPARE(progress().stage, FwUpdateStage::success);
        QCOMPARE(sim.fwUpdate().installed(QStringLiteral("fwversion")), std::optional<QString>(QStringLiteral("k0000500")));
        QVERIFY2(sentWithKey(sim, oldKey).isEmpty() || !access,
                 qPrintable(QStringLiteral("the old key went with: ") + sentWithKey(sim, oldKey)));
    }

    // Every page of a device reads a key that may not be sent the same way, and every way on
    // asks for it. A keyed Kestro over HTTPS, its page read; one of its pages opened by keys
    // (the device page, its statistics, the firmware page by the firmware row, the web
    // interface by its tile, the wizard's last step); then the device changes:
    // - key: its key is changed on the device itself (the certificate stays): the page says
    //   "Device key required" (the lock) as the others do, and the old key, refused once by
    //   each reader, is not sent again;
    // - certificate and key: a new certificate and key; the one question, Trust, the key
    //   prompt declined: the lock as well;
    // - cancelled: a new certificate; the question cancelled; then the device presents its
    //   trusted certificate again: the question no longer stands;
    // - A -> B -> A: a new certificate (B) trusted with the key prompt declined, then the first
    //   one (A) again: the question comes first, then the key, once.
    // The way on (Try again, Retry, F5, opening the page again, Next) asks what the row says,
    // in that order, once, and the key typed there (the device's new one) leads on: the page
    // shows the device's data. Nothing carrying a key reaches the device while it presents a
    // certificate other than the pin.
    void keyWantedOnEveryPage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("act");
        const auto row = [](const char *language, QSize size, const char *page, const char *change, const char *act) {
            QTest::addRow("%s %dx%d, %s, %s, %s", language, size.width(), size.height(), page, change, act)
                << QString::fromLatin1(language) << size << QString::fromLatin1(page) << QString::fromLatin1(change)
                << QString::fromLatin1(act);
        };
        row("en", QSize(1280, 800), "device page", "key", "Try again");
        row("de", QSize(1024, 600), "device page", "key", "F5");
        row("en", QSize(1024, 600), "device page", "certificate and key", "F5");
        row("de", QSize(1280, 800), "device page", "cancelled", "F5");
        row("de", QSize(1280, 800), "statistics", "key", "Retry");
        row("en", QSize(1024, 600), "statistics", "certificate and key", "Retry");
        row("en", QSize(1280, 800), "statistics", "A -> B -> A", "Retry");
        row("en", QSize(1280, 800), "firmware page", "key", "Retry");
        row("de", QSize(1024, 600), "firmware page", "certificate and key", "Retry");
        row("de", QSize(1024, 600), "firmware page", "cancelled", "reopening");
        row("en", QSize(1280, 800), "firmware page", "A -> B -> A", "Retry");
        row("de", QSize(1280, 800), "web page", "key", "Try again");
        row("en", QSize(1024, 600), "web page", "key", "reopening");
        row("en", QSize(1280, 800), "web page", "certificate and key", "F5");
        row("de", QSize(1024, 600), "web page", "cancelled", "Try again");
        row("de", QSize(1280, 800), "web page", "A -> B -> A", "Try again");
        row("en", QSize(1024, 600), "wizard upload", "key", "Next");
        row("de", QSize(1280, 800), "wizard upload", "certificate and key", "Next");
        row("en", QSize(1280, 800), "wizard upload", "cancelled", "Next");
    }

    void keyWantedOnEveryPage()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, page);
        QFETCH(QString, change);
        QFETCH(QString, act);
        const bool keyChanges = change == QLatin1String("key") || change == QLatin1String("certificate and key");
        const bool access = change != QLatin1String("key");
        const bool cancelled = change == QLatin1String("cancelled");
        const bool aba = change == QLatin1String("A -> B -> A");
        const bool wizard = page == QLatin1String("wizard upload");
        OfferingKestro kestro(*m_ca, 12, 0);
        QVERIFY(kestro.start());
        sim::UpdateInfoSim &info = kestro.info;
        sim::SimDevice &sim = kestro.sim;
        const QString oldKey = sim.deviceKey();
        const QString newKey = keyChanges || aba ? QStringLiteral("kestro-new-key-9") : oldKey;
        const DevDevice device = deviceOf(sim, true).withPassword(oldKey);
        const sim::SimIdentity first = sim.identity();

        // The page under the wizard reads the device once only: the upload meets the change.
        AccessApp app(language, {updateInfoUrlProvider.overrideWithValue(info.baseUrl())}, wizard,
                      wizard ? std::chrono::milliseconds(std::chrono::hours(1)) : 200ms);
        QVERIFY(app.show(size));
        waitForTask(app.cache()->write(sim.serial(), oldKey));
        (void)app.router->push(DeviceRoute{device});
        QTRY_VERIFY(app.devicePage() && app.devicePage()->statusCard()->view().tone == StatusCardView::Tone::green);
        QTRY_VERIFY(app.devicePage()->findChild<DeviceStatisticsSection *>()->view() ==
                    DeviceStatisticsSection::View::Data);

        // --- the page, opened by keys, and what it shows
        const auto statistics = [&]() -> DeviceStatisticsSection * {
            return app.devicePage() ? app.devicePage()->findChild<DeviceStatisticsSection *>() : nullptr;
        };
        const auto firmwarePage = [&]() -> QWidget * {
            QWidget *current = app.router->currentPage();
            return current && current->objectName() == QLatin1String("FirmwareUpdateScreen") ? current : nullptr;
        };
        WebPageOnScreen web;
        UploadScreen *upload = nullptr;
        const auto openPage = [&]() -> bool {
            if (page == QLatin1String("firmware page")) {
                if (!tabTo([](QWidget *w) {
                        auto *row = qobject_cast<InfoRow *>(w);
                        return row && row->spec().label == texts().device.firmware();
                    }) ||
                    !press(Qt::Key_Return))
                    return false;
                return QTest::qWaitFor(
                    [&] { return firmwarePage() && firmwarePage()->findChild<QLabel *>(QStringLiteral("FwVersions")); },
                    60000);
            }
            if (page == QLatin1String("web page")) {
                web = openWebInterface(app, app.devicePage());
                return web.page != nullptr;
            }
            if (wizard) {
                if (!tabTo([&](QWidget *w) { return w == app.devicePage()->tile(DeviceTile::newProvision); }) ||
                    !press(Qt::Key_Return))
                    return false;
                if (!QTest::qWaitFor([&] { return app.router->path() == QStringLiteral("/new-provision-screen"); }, 60000))
                    return false;
                NewProvisionNotifier *run = app.container->notifier(newProvisionProvider);
                run->selectLanguage(DeviceLanguage::english);
                run->nextStep();
                run->selectMode(MainMode::mode1);
                for (int guard = 0; guard < 8 && run->state().currentPage() != ProvisionStep::cloudSetup; ++guard) {
                    if (run->state().currentPage() == ProvisionStep::networkSetup)
                        run->setNetworkMode(NetworkMode::ethernet);
                    run->nextStep();
                }
                return run->state().currentPage() == std::optional(ProvisionStep::cloudSetup);
            }
            return true; // the device page and its statistics are open
        };
        QVERIFY(openPage());
        if (page == QLatin1String("web page"))
            QTRY_VERIFY2(web.loadedWith(oldKey), qPrintable(web.shown()));
        const auto keyRequiredShown = [&]() -> bool {
            if (page == QLatin1String("device page"))
                return app.devicePage() && app.devicePage()->statusCard()->view().title == texts().device.auth.title();
            if (page == QLatin1String("statistics"))
                return statistics() && statistics()->view() == DeviceStatisticsSection::View::KeyRequired;
            if (page == QLatin1String("firmware page")) {
                QWidget *failure = firmwarePage() ? firmwarePage()->findChild<QWidget *>(QStringLiteral("FwCheckError"))
                                                  : nullptr;
                return failure && failure->property("needsKey").toBool();
            }
            if (page == QLatin1String("web page"))
                return web.fails(texts().device.auth.title());
            return upload && upload->status() == UploadScreen::Status::error &&
                   upload->errorText() == std::optional<QString>(texts().upload.deviceKeyRequired());
        };
        const auto ledOn = [&]() -> bool {
            if (page == QLatin1String("device page"))
                return app.devicePage() && app.devicePage()->device().password() == std::optional<QString>(newKey) &&
                       app.devicePage()->statusCard()->view().tone == StatusCardView::Tone::green;
            if (page == QLatin1String("statistics"))
                return statistics() && app.devicePage()->device().password() == std::optional<QString>(newKey) &&
                       statistics()->view() == DeviceStatisticsSection::View::Data;
            if (page == QLatin1String("firmware page"))
                return firmwarePage() && firmwarePage()->findChild<QLabel *>(QStringLiteral("FwVersions")) &&
                       !firmwarePage()->findChild<QWidget *>(QStringLiteral("FwCheckError"));
            if (page == QLatin1String("web page"))
                return web.loadedWith(newKey);
            return upload && upload->status() == UploadScreen::Status::success;
        };
        const auto shown = [&]() -> QString {
            if (page == QLatin1String("web page"))
                return web.shown();
            if (page == QLatin1String("wizard upload"))
                return upload ? upload->errorText().value_or(QStringLiteral("(no text)")) : QStringLiteral("no upload");
            if (page == QLatin1String("firmware page") && firmwarePage()) {
                QStringList out;
                for (QLabel *l : firmwarePage()->findChildren<QLabel *>())
                    if (l->isVisible() && !l->text().isEmpty())
                        out << l->text();
                return out.join(QStringLiteral(" / "));
            }
            return app.devicePage() ? app.devicePage()->statusCard()->view().title : QStringLiteral("another page");
        };
        const auto next = [&] {
            return tabTo([](QWidget *w) { return w->objectName() == QStringLiteral("stepperNext"); }) &&
                   press(Qt::Key_Return);
        };

        // --- the change
        DialogsShown dialogs;
        sim.clearRequests();
        if (keyChanges || aba)
            sim.setDeviceKey(newKey);
        if (access)
            sim.rotateCertificate();
        if (wizard && access) {
            // Next on the last step meets the change.
            QVERIFY(next());
            QTRY_VERIFY((upload = app.window->findChild<UploadScreen *>()) != nullptr && upload->isVisible());
        }
        CertificateChangedDialog *notice = nullptr;
        if (access) {
            QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
            QCOMPARE(dialogs.questions(), 1);
            QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
            if (cancelled) {
                QVERIFY(press(Qt::Key_Escape));
                QTRY_VERIFY(!openDialogOf<CertificateChangedDialog>());
            } else {
                QVERIFY(trustThenDeclineTheKey(sim, notice, page != QLatin1String("statistics")));
                QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
                QCOMPARE(dialogs.prompts(), 1);
            }
        }
        if (cancelled) {
            // The page says that the certificate changed (the wizard: that the upload failed);
            // nothing keyed went out. Then the device presents its trusted certificate again.
            QVERIFY(keyedRequests(sim).isEmpty());
            sim.setIdentity(first);
            if (!wizard) {
                // The readings beneath meet the pin again: the question no longer stands.
                QTRY_VERIFY(!app.container->read(deviceAccessProvider)->hasChanged(sim.serial()));
            }
        } else if (aba) {
            QTRY_VERIFY2(keyRequiredShown(), qPrintable(shown()));
            sim.setIdentity(first); // A again: not the pin (B) any more
        } else if (!wizard || change == QLatin1String("certificate and key")) {
            // The page says why, as every page of the device does.
            QTRY_VERIFY2(keyRequiredShown(), qPrintable(shown()));
            QVERIFY(!openDialogOf<CertificateChangedDialog>());
            QVERIFY(!openDialogOf<DevicePasswordDialog>());
            if (page == QLatin1String("web page")) {
                // Nothing of what was loaded with the key stays: no page runs the device's
                // scripts with it any more.
                const auto pageLeft = [&] {
                    const QList<QObject *> all = web.page->findChildren<QObject *>();
                    return std::any_of(all.cbegin(), all.cend(),
                                       [](QObject *o) { return o->inherits("QWebEnginePage"); });
                };
                QTRY_VERIFY(!pageLeft());
            }
        }
        // From now on the old key goes out no more.
        sim.clearRequests();
        const int questionsBefore = dialogs.questions();
        const int promptsBefore = dialogs.prompts();

        // --- the way on
        QVERIFY(app.activate());
        if (act == QLatin1String("Try again")) {
            if (page == QLatin1String("web page")) {
                QTRY_VERIFY(web.retry() && web.retry()->isVisible());
                QVERIFY(tabTo([&](QWidget *w) { return w == web.retry(); }));
            } else {
                // Offered once the card's reading has settled.
                QTRY_VERIFY(app.devicePage()->statusCard()->retryButton()->isVisible());
                QTRY_VERIFY(tabTo([&](QWidget *w) { return w == app.devicePage()->statusCard()->retryButton(); }));
            }
            QVERIFY(press(Qt::Key_Return));
        } else if (act == QLatin1String("F5")) {
            // F5 where the focus is on the page.
            QWidget *on = page == QLatin1String("web page") ? web.page : app.devicePage();
            QVERIFY(tabTo([&](QWidget *w) { return on->isAncestorOf(w); }));
            QVERIFY(press(Qt::Key_F5));
        } else if (act == QLatin1String("Retry")) {
            if (page == QLatin1String("statistics")) {
                QTRY_VERIFY(statistics()->findChild<QPushButton *>(QStringLiteral("KeyRequiredRetry")) ||
                            cancelled);
                QVERIFY(tabTo([&](QWidget *w) {
                    return statistics() && statistics()->isAncestorOf(w) && qobject_cast<QPushButton *>(w) &&
                           static_cast<QPushButton *>(w)->text() == texts().upload.retry();
                }));
            } else if (page == QLatin1String("firmware page")) {
                QTRY_VERIFY(firmwarePage()->findChild<QWidget *>(QStringLiteral("FwRetry")));
                QVERIFY(tabTo([](QWidget *w) { return w->objectName() == QStringLiteral("FwRetry"); }));
            }
            QVERIFY(press(Qt::Key_Return));
        } else if (act == QLatin1String("reopening")) {
            QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
            QTRY_VERIFY(app.devicePage());
            QVERIFY(app.activate());
            if (page == QLatin1String("web page")) {
                web = openWebInterface(app, app.devicePage());
                QVERIFY(web.page);
            } else {
                QVERIFY(openPage());
            }
        } else if (act == QLatin1String("Next")) {
            if (cancelled || change == QLatin1String("certificate and key")) {
                QTRY_VERIFY(QApplication::focusWidget() &&
                            QApplication::focusWidget()->objectName() == QStringLiteral("uploadRetry"));
                QVERIFY(press(Qt::Key_Return)); // the failure view's Retry
            } else {
                QVERIFY(next());
                QTRY_VERIFY((upload = app.window->findChild<UploadScreen *>()) != nullptr && upload->isVisible());
            }
        }

        // --- what it asks, in order
        if (aba) {
            // The question first (the device presents A, the pin is B), then the key, once.
            QTRY_VERIFY2((notice = openDialogOf<CertificateChangedDialog>()) != nullptr, qPrintable(shown()));
            QCOMPARE(dialogs.prompts(), promptsBefore);
            QVERIFY(trustThenTypeTheKey(sim, notice));
        } else if (!cancelled) {
            DevicePasswordDialog *dialog = nullptr;
            QTRY_VERIFY2((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr, qPrintable(shown()));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
            QVERIFY(typeKeys(newKey) && press(Qt::Key_Return));
        }
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
        QTRY_VERIFY2(ledOn(), qPrintable(shown()));
        QCOMPARE(dialogs.questions(), questionsBefore + (aba ? 1 : 0));
        QCOMPARE(dialogs.prompts(), promptsBefore + (cancelled ? 0 : 1));
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QCOMPARE(waitForTask(app.cache()->read(sim.serial())), std::optional<QString>(newKey));
        if (newKey != oldKey) {
            // At the wizard the upload's write is the first thing to meet the changed key: that
            // one refusal, and nothing after it.
            const QString old = sentWithKey(sim, oldKey);
            const bool refusedOnce = old == QStringLiteral("POST /setup.jsn");
            QVERIFY2(old.isEmpty() || (wizard && change == QLatin1String("key") && refusedOnce),
                     qPrintable(QStringLiteral("the old key went with: ") + old));
        }
    }
};

QTEST_MAIN(TestDeviceAccess)
#include "tst_device_access.moc"
