// The key dialog and its prompts in the key flow (ensureDeviceAuthenticated through
// DialogDeviceAuthPrompts): with a scripted repository, against the simulated device over
// HTTPS, and in the app's whole window driven by keys, beside a simulated update-info
// server for the firmware page (127.0.21.N, ports 80/443; run in a private namespace).
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"

#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/tests/support/key_check_repository.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_device_api/keys/device_access.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_runner.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/providers/new_provision/provision_upload_ops.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"
#include "ondrel_setup_app/screens/new_provision/upload/upload_screen.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h" // before the fixture, which uses it
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/device_key_window.h"
#include "ondrel_setup_app/tests/support/window_keys.h"
#include "tools/device-simulator/core/sim_device.h"
#include "tools/update-info-simulator/core/update_info_sim.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QScrollArea>
#include <QLineEdit>
#include <QStackedWidget>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QScopeGuard>
#include <QSet>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

using FakeRepository = KeyCheckRepository;

/// What a desktop takes of a screen's height beside a window: a title bar and a panel.
constexpr int kWindowChrome = 64;

const DevDevice kHttpsDevice(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("4242424242"), QStringLiteral("b0022500"),
                             QStringLiteral("192.0.2.50"), true);

} // namespace

class TestDeviceKeyDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    std::shared_ptr<MemoryCredentialStore> m_store;
    std::shared_ptr<DevicePasswordCache> m_cache;
    std::shared_ptr<DeviceAccessBook> m_changes;
    std::shared_ptr<FakeRepository> m_repo;
    std::unique_ptr<QWidget> m_screen;

    DeviceAuthServices services(std::shared_ptr<DeviceRepository> repository)
    {
        return {std::move(repository), m_cache, m_changes, std::make_shared<DialogDeviceAuthPrompts>(m_screen.get())};
    }
    QCoro::Task<std::optional<DevDevice>> authenticate(DevDevice device = kHttpsDevice)
    {
        return ensureDeviceAuthenticated(services(m_repo), device);
    }
    std::optional<QString> cachedKey() { return waitForTask(m_cache->read(kHttpsDevice.sn())); }

private slots:
    void initTestCase()
    {
        m_texts = std::make_unique<TranslationProvider>();
    }

    void init()
    {
        m_store = std::make_shared<MemoryCredentialStore>();
        m_cache = std::make_shared<DevicePasswordCache>(m_store);
        m_changes = std::shared_ptr<DeviceAccessBook>(m_cache, &m_cache->access()); // the cache's own
        m_repo = std::make_shared<FakeRepository>();
        m_screen = std::make_unique<QWidget>();
        m_screen->resize(800, 600);
        m_screen->show();
    }

    void cleanup() { m_screen.reset(); }

    void plainHttpDeviceComesBackAtOnce()
    {
        const DevDevice http = kHttpsDevice.withIsHttps(false);
        QCOMPARE(waitForTask(authenticate(http)), std::optional<DevDevice>(http));
        QCOMPARE(m_store->accessCount(), 0);
        QVERIFY(m_repo->verified.isEmpty());
    }

    void acceptedCachedKeyNeedsNoDialog()
    {
        waitForTask(m_cache->write(kHttpsDevice.sn(), QStringLiteral("cached-key")));
        m_repo->accepted = {QStringLiteral("cached-key")};
        const auto result = waitForTask(authenticate());
        QCOMPARE(result, std::optional<DevDevice>(kHttpsDevice.withPassword(QStringLiteral("cached-key"))));
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
    }

    void rejectedCachedKeyIsDeletedAndTheEntryTrimmed()
    {
        waitForTask(m_cache->write(kHttpsDevice.sn(), QStringLiteral("old-key")));
        waitForTask(m_cache->writeFingerprint(kHttpsDevice.sn(), QStringLiteral("ab12")));
        m_repo->accepted = {QStringLiteral("new-device-key")};
        auto task = authenticate();
        DevicePasswordDialog *dialog = submitEntry(QStringLiteral("  new-device-key  "));
        QVERIFY(dialog);
        const auto result = waitForTask(std::move(task));
        QCOMPARE(result->password(), std::optional<QString>(QStringLiteral("new-device-key")));
        QCOMPARE(m_repo->verified, (QStringList{"old-key", "new-device-key"}));
        QCOMPARE(cachedKey(), std::optional<QString>(QStringLiteral("new-device-key")));
        // The device is still the same one: its trusted certificate stays.
        QCOMPARE(waitForTask(m_cache->readFingerprint(kHttpsDevice.sn())), std::optional<QString>(QStringLiteral("ab12")));
    }

    void unverifiableCachedKeyIsKept()
    {
        waitForTask(m_cache->write(kHttpsDevice.sn(), QStringLiteral("old-key")));
        m_repo->unreachable = true;
        auto task = authenticate();
        DevicePasswordDialog *dialog = submitEntry(QStringLiteral("typed-key"));
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->errorText(), texts().device.auth.unreachable());
        QCOMPARE(cachedKey(), std::optional<QString>(QStringLiteral("old-key")));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QCOMPARE(waitForTask(std::move(task)), std::nullopt);
    }

    void wrongKeyThenRightKey()
    {
        m_repo->accepted = {QStringLiteral("right-key")};
        auto task = authenticate();
        DevicePasswordDialog *dialog = submitEntry(QStringLiteral("wrong-key"));
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->errorText(), texts().device.auth.wrongPassword());
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->field()->isEnabled());
        // Blanks only change nothing.
        dialog->field()->setText(QStringLiteral("   "));
        dialog->submit();
        QCOMPARE(m_repo->verified.size(), 1);
        dialog->field()->setText(QStringLiteral("right-key"));
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QCOMPARE(waitForTask(std::move(task))->password(), std::optional<QString>(QStringLiteral("right-key")));
    }

    void cancelWritesNothing()
    {
        auto task = authenticate();
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        QVERIFY(dialog->isObscured());
        QTest::mouseClick(dialog->eyeButton(), Qt::LeftButton);
        QVERIFY(!dialog->isObscured());
        QCOMPARE(dialog->field()->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QCOMPARE(waitForTask(std::move(task)), std::nullopt);
        QCOMPARE(cachedKey(), std::nullopt);
    }

    void tokenExchange_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("exchangeKnows");
        QTest::addColumn<QString>("expectedKey");
        QTest::addColumn<bool>("exchanged");
        QTest::newRow("8 characters, key recovered") << "TOK3NXYZ" << true << "recovered-key" << true;
        QTest::newRow("8 characters, nothing recovered") << "TOK3NXYZ" << false << "TOK3NXYZ" << true;
        QTest::newRow("7 characters") << "TOK3NXY" << true << "TOK3NXY" << false;
        QTest::newRow("9 characters") << "TOK3NXYZ9" << true << "TOK3NXYZ9" << false;
    }

    void tokenExchange()
    {
        QFETCH(QString, entry);
        QFETCH(bool, exchangeKnows);
        QFETCH(QString, expectedKey);
        QFETCH(bool, exchanged);
        m_repo->accepted = {entry};
        if (exchangeKnows)
            m_repo->tokens.insert(QStringLiteral("TOK3NXYZ"), QStringLiteral("recovered-key"));
        auto task = authenticate();
        QVERIFY(submitEntry(entry));
        QCOMPARE(waitForTask(std::move(task))->password(), std::optional<QString>(expectedKey));
        QCOMPARE(cachedKey(), std::optional<QString>(expectedKey));
        QCOMPARE(!m_repo->exchanged.isEmpty(), exchanged);
    }

    void goneScreenGetsNothing()
    {
        auto task = authenticate();
        m_screen.reset();
        QCOMPARE(waitForTask(std::move(task)), std::nullopt);
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
    }

    void hintFollowsTheDevicesCapabilities()
    {
        auto task = authenticate(DevDevice(QStringLiteral("x"), -1, QStringLiteral("no-type"), QString(),
                                           QStringLiteral("192.0.2.51"), true));
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        QCOMPARE(dialog->hintText(), texts().device.auth.whereManual());
        dialog->reject();
        QCOMPARE(waitForTask(std::move(task)), std::nullopt);
    }

    // Every wrapped text of the dialog gets the height it needs at its width, before and
    // after the error line appears, at the dialog's narrowest and widest, over a wide and a
    // narrow window, in English and in German (longer texts).
    void textsFitTheirWidth_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("dialogWidth");
        QTest::addColumn<int>("locale");
        for (const int locale : {int(AppLocale::en), int(AppLocale::de)}) {
            const QString lang = languageCode(AppLocale(locale));
            QTest::addRow("%s wide window, wide dialog", qPrintable(lang)) << 1280 << 520 << locale;
            QTest::addRow("%s wide window, narrow dialog", qPrintable(lang)) << 1280 << 420 << locale;
            QTest::addRow("%s narrow window, narrow dialog", qPrintable(lang)) << 600 << 420 << locale;
        }
    }

    void textsFitTheirWidth()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, dialogWidth);
        QFETCH(int, locale);
        m_texts->settings().setLocale(AppLocale(locale));
        const auto restore = qScopeGuard([this] { m_texts->settings().setLocale(AppLocale::en); });
        m_screen->resize(windowWidth, 800);
        m_repo->accepted = {QStringLiteral("right-key")};
        auto task = authenticate();
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->resize(dialogWidth, dialog->height());
        QCOMPARE(dialog->width(), dialogWidth);

        const auto check = [dialog](const QString &state) {
            QCoreApplication::processEvents();
            QStringList names{QStringLiteral("description"), QStringLiteral("whereToFind"), QStringLiteral("changedHint")};
            if (!dialog->errorText().isEmpty())
                names << QStringLiteral("errorText");
            for (const QString &name : names) {
                auto *label = dialog->findChild<QLabel *>(name);
                if (!label)
                    return QStringLiteral("%1: no label %2").arg(state, name);
                const int needed = label->heightForWidth(label->width());
                if (!label->isVisible() || label->height() < needed)
                    return QStringLiteral("%1: %2 is %3 px high, needs %4 at %5 px")
                        .arg(state, name)
                        .arg(label->height())
                        .arg(needed)
                        .arg(label->width());
            }
            // The buttons stay inside the dialog.
            const QRect verify = dialog->verifyButton()->geometry();
            if (verify.bottom() >= dialog->height())
                return QStringLiteral("%1: the buttons are cut off").arg(state);
            return QString();
        };
        QString fault = check(QStringLiteral("before an entry"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        dialog->field()->setText(QStringLiteral("wrong-key"));
        dialog->submit();
        QTRY_COMPARE(dialog->errorText(), texts().device.auth.wrongPassword());
        fault = check(QStringLiteral("with the error"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(dialog->width(), dialogWidth);

        dialog->reject();
        QCOMPARE(waitForTask(std::move(task)), std::nullopt);
    }

    void promptReturnsTheTrimmedEntryUnverified()
    {
        auto task = promptForDeviceKey(m_screen.get(), QStringLiteral("Connect"), QStringLiteral("Describe"),
                                       QStringLiteral("Here"));
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        QCOMPARE(dialog->verifyButton()->text(), QStringLiteral("Connect"));
        QCOMPARE(dialog->hintText(), QStringLiteral("Here"));
        dialog->field()->setText(QStringLiteral(" wifi-key "));
        dialog->submit();
        QCOMPARE(waitForTask(std::move(task)), std::optional<QString>(QStringLiteral("wifi-key")));
        QVERIFY(m_repo->verified.isEmpty());
    }

    void changedCertificateAsksBeforeAnyKey()
    {
        m_changes->report(
            {kHttpsDevice.sn(), kHttpsDevice.ipAddress(), QStringLiteral("new"), QStringLiteral("old")});
        waitForTask(m_cache->write(kHttpsDevice.sn(), QStringLiteral("old-key")));
        m_repo->accepted = {QStringLiteral("old-key"), QStringLiteral("fresh")};

        auto declined = authenticate();
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QCOMPARE(notice->windowTitle(), texts().device.auth.certificateChangedTitle());
        QCOMPARE(notice->trustButton()->text(), texts().device.auth.certificateChangedTrust());
        notice->reject();
        QCOMPARE(waitForTask(std::move(declined)), std::nullopt);
        QVERIFY(m_repo->verified.isEmpty()); // the key never went to the device

        auto trusted = authenticate();
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QTest::mouseClick(notice->trustButton(), Qt::LeftButton);
        QVERIFY(submitEntry(QStringLiteral("fresh")));
        QCOMPARE(waitForTask(std::move(trusted))->password(), std::optional<QString>(QStringLiteral("fresh")));
        QCOMPARE(waitForTask(m_cache->readFingerprint(kHttpsDevice.sn())), std::optional<QString>(QStringLiteral("new")));
        QVERIFY(!m_changes->hasChanged(kHttpsDevice.sn()));
    }

    // The changed-certificate notice shows every line of its texts whole, on a screen no
    // higher than 600 px, at the notice's narrowest and widest, in English and in German
    // (longer texts); a line that does not fit lies in an area that Tab reaches and the
    // keys scroll. Tab goes round the notice's stops, which hold Cancel and Trust.
    void certificateNoticeShowsItsWholeText_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("locale");
        for (const int locale : {int(AppLocale::en), int(AppLocale::de)}) {
            const QString lang = languageCode(AppLocale(locale));
            QTest::addRow("%s, wide notice", qPrintable(lang)) << 520 << locale;
            QTest::addRow("%s, narrow notice", qPrintable(lang)) << 420 << locale;
        }
    }
    void certificateNoticeShowsItsWholeText()
    {
        QFETCH(int, width);
        QFETCH(int, locale);
        m_texts->settings().setLocale(AppLocale(locale));
        const auto restore = qScopeGuard([this] { m_texts->settings().setLocale(AppLocale::en); });
        m_screen->resize(1024, 600);
        m_changes->report({kHttpsDevice.sn(), kHttpsDevice.ipAddress(), QStringLiteral("new"), QStringLiteral("old")});
        auto task = authenticate();
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(notice));
        notice->resize(width, notice->height());
        QCOMPARE(notice->width(), width);
        QCoreApplication::processEvents();

        // On a screen 600 px high as a whole, below a title bar and beside a panel.
        QVERIFY2(notice->frameGeometry().height() <= 600 - kWindowChrome,
                 qPrintable(QStringLiteral("the notice is %1 px high").arg(notice->frameGeometry().height())));
        QStringList faults;
        int lines = 0;
        for (QLabel *label : notice->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            ++lines;
            const QString name = label->text().left(24);
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            if (label->height() < needed || (!label->wordWrap() && label->width() < label->sizeHint().width()))
                faults << QStringLiteral("\"%1...\" is %2x%3, needs %4 px high (%5 px wide)")
                              .arg(name)
                              .arg(label->width())
                              .arg(label->height())
                              .arg(needed)
                              .arg(label->sizeHint().width());
            // Inside the notice, and inside the part of a scrolling area that shows, unless
            // the keys reach and scroll that area.
            QRect shown = notice->rect();
            for (QWidget *w = label->parentWidget(); w && w != notice; w = w->parentWidget())
                if (auto *area = qobject_cast<QAbstractScrollArea *>(w); area && !(area->focusPolicy() & Qt::TabFocus))
                    shown &= QRect(area->viewport()->mapTo(notice, QPoint(0, 0)), area->viewport()->size());
            const QRect at(label->mapTo(notice, QPoint(0, 0)), label->size());
            if (!shown.contains(at))
                faults << QStringLiteral("\"%1...\" at %2,%3 %4x%5 lies outside what shows (%6,%7 %8x%9)")
                              .arg(name)
                              .arg(at.x())
                              .arg(at.y())
                              .arg(at.width())
                              .arg(at.height())
                              .arg(shown.x())
                              .arg(shown.y())
                              .arg(shown.width())
                              .arg(shown.height());
        }
        QVERIFY(lines >= 3); // title, device, warning
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n  "))));

        // Tab goes round the notice, through Cancel and Trust.
        QList<QWidget *> round;
        for (int i = 0; i < 6 && QApplication::focusWidget(); ++i) {
            if (!round.contains(QApplication::focusWidget()))
                round << QApplication::focusWidget();
            QVERIFY(testing::press(Qt::Key_Tab));
        }
        QVERIFY(round.contains(notice->trustButton()));
        QVERIFY(std::any_of(round.begin(), round.end(), [](QWidget *w) {
            auto *b = qobject_cast<QPushButton *>(w);
            return b && b->text() == texts().device.auth.cancel();
        }));
        for (QWidget *w : round)
            QVERIFY2(notice->isAncestorOf(w), qPrintable(w->objectName()));

        QVERIFY(testing::press(Qt::Key_Escape));
        QCOMPARE(waitForTask(std::move(task)), std::nullopt);
    }

    void replacedTileStillOpensTheDevice()
    {
        // A tap starts the flow; a scan then replaces the tile while the key dialog is
        // open. The device opens all the same once the key is accepted.
        ProviderContainer container({deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(m_repo)),
                                     credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(m_store)),
                                     deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(
                                         std::make_shared<DialogDeviceAuthPrompts>(m_screen.get())))});
        Router router;
        QStackedWidget navigator;
        router.setPageBuilder(RouteId::Device, [](const Route &, Router &) { return new QLabel(QStringLiteral("device")); });
        router.setNavigator(&navigator);
        m_repo->accepted = {QStringLiteral("typed-key")};
        bool entryPathSet = false;

        auto *tile = new QWidget(m_screen.get());
        auto flow = openDevice(tile, kHttpsDevice, DeviceTapContext{&container, &router, [&] { entryPathSet = true; }});
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        delete tile;
        QVERIFY(dialog->isVisible());
        dialog->field()->setText(QStringLiteral("typed-key"));
        dialog->submit();
        QTRY_COMPARE(router.currentRoute().id, RouteId::Device);
        QCOMPARE(std::any_cast<DevDevice>(router.currentRoute().extra).password(),
                 std::optional<QString>(QStringLiteral("typed-key")));
        QVERIFY(entryPathSet);
        QCOMPARE(waitForTask(container.read(devicePasswordCacheProvider)->read(kHttpsDevice.sn())),
                 std::optional<QString>(QStringLiteral("typed-key")));
        router.pop();
        waitForTask(std::move(flow));
    }

    void goneRouterOpensNothing()
    {
        ProviderContainer container({deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(m_repo)),
                                     credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(m_store)),
                                     deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(
                                         std::make_shared<DialogDeviceAuthPrompts>(m_screen.get())))});
        auto router = std::make_unique<Router>();
        m_repo->accepted = {QStringLiteral("typed-key")};
        auto *tile = new QWidget(m_screen.get());
        auto flow = openDevice(tile, kHttpsDevice, DeviceTapContext{&container, router.get(), {}});
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        router.reset();
        dialog->field()->setText(QStringLiteral("typed-key"));
        dialog->submit();
        waitForTask(std::move(flow)); // ends without touching the gone router
        // The key the device accepted is kept all the same.
        QCOMPARE(cachedKey(), std::optional<QString>(QStringLiteral("typed-key")));
    }

    void againstTheSimulatedDevice()
    {
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s");
        cfg.address = QHostAddress(QStringLiteral("127.0.21.2"));
        cfg.deviceKey = QStringLiteral("sim-device-key");
        cfg.token = QStringLiteral("ABCD1234");
        sim::SimDevice sim(cfg);
        sim.start();
        auto client = DeviceHttpClient::createClient(std::chrono::seconds(2), std::chrono::seconds(2));
        auto repo = std::make_shared<HttpDeviceRepository>(*client, *m_cache);
        const DevDevice device(QStringLiteral("Brenvo 9s"), 1, sim.serial(), sim.firmware(), QStringLiteral("127.0.21.2"), true);

        // A wrong key is refused by the device; the token is accepted and exchanged.
        auto task = ensureDeviceAuthenticated(services(repo), device);
        DevicePasswordDialog *dialog = submitEntry(QStringLiteral("not-the-key"));
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->errorText(), texts().device.auth.wrongPassword());
        dialog->field()->setText(QStringLiteral("sim-device-key"));
        dialog->submit();
        const auto result = waitForTask(std::move(task));
        QCOMPARE(result->password(), std::optional<QString>(QStringLiteral("sim-device-key")));
        QCOMPARE(waitForTask(m_cache->read(sim.serial())), std::optional<QString>(QStringLiteral("sim-device-key")));

        // Next time the cached key is checked and taken without a dialog.
        const auto again = waitForTask(ensureDeviceAuthenticated(services(repo), device));
        QCOMPARE(again->password(), std::optional<QString>(QStringLiteral("sim-device-key")));
    }

    // In the app's window, driven by keys: a keyed Kestro over HTTPS, trusted when the scan
    // first met it, comes back with a new certificate. Opening its tile (Tab, Return) asks
    // the certificate question at once, with the tile marked and nothing sent to the device,
    // whether a rescan (F5) has seen the change or not. Trust (Tab, Return) pins the
    // certificate the device presents then, also after it changed twice between scans or once
    // more while the question was open; the key typed then (keys, Return) opens the device,
    // never "Could not reach the device". Changed once more, the tile asks again.
    void changedCertificateAsksAtOnceInTheWindow_data()
    {
        QTest::addColumn<int>("locale");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("rescan");
        QTest::addColumn<bool>("changesWhileAsked");
        QTest::newRow("en 1280x800, no scan since, changed again while asked")
            << int(AppLocale::en) << QSize(1280, 800) << false << true;
        QTest::newRow("de 1024x600, changed twice around a rescan") << int(AppLocale::de) << QSize(1024, 600) << true
                                                                    << false;
    }

    void changedCertificateAsksAtOnceInTheWindow()
    {
        QFETCH(int, locale);
        QFETCH(QSize, size);
        QFETCH(bool, rescan);
        QFETCH(bool, changesWhileAsked);
        using testing::press;
        using testing::tabTo;
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = testing::testAddress(11);
        cfg.setupDone = true;
        sim::SimDevice sim(cfg);
        sim.start();
        const DevDevice device = testing::deviceOf(sim, true);

        CertificateCheckingApp app(testing::testHost(10));
        TranslationProvider::of().settings().setLocale(AppLocale(locale));
        QVERIFY(app.show(size));
        const auto tile = [&]() -> DiscoveredDeviceTile * {
            for (auto *t : app.window->findChildren<DiscoveredDeviceTile *>())
                if (t->isVisible() && t->device().sn() == sim.serial())
                    return t;
            return nullptr;
        };
        const auto isTile = [&](QWidget *w) { return w && w == tile(); };
        const auto scanned = [&] { return !app.container->read(networkScannerProvider).isScanning() && tile(); };
        const auto fingerprint = [&] { return waitForTask(app.cache()->readFingerprint(sim.serial())); };
        QTRY_VERIFY(scanned());
        QVERIFY(tile()->device().isHttps());
        // F5: the scan meets the device's certificate for the first time and trusts it.
        QVERIFY(tabTo(isTile));
        QVERIFY(press(Qt::Key_F5));
        const QString first = sim.certificateSha256();
        QTRY_VERIFY(scanned() && fingerprint() == std::optional<QString>(first));
        waitForTask(app.cache()->write(sim.serial(), sim.deviceKey())); // keyed
        QVERIFY(!app.marked(device));

        sim.rotateCertificate(); // restarted with a new certificate
        if (rescan) {
            QVERIFY(tabTo(isTile));
            QVERIFY(press(Qt::Key_F5));
            QTRY_VERIFY(app.container->read(networkScannerProvider).isScanning() || app.marked(device));
            QTRY_VERIFY(scanned() && app.marked(device));
            sim.rotateCertificate(); // and again before the next scan
        }
        sim.clearRequests();

        QVERIFY(tabTo(isTile));
        QVERIFY(press(Qt::Key_Return));
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QCOMPARE(notice->windowTitle(), texts().device.auth.certificateChangedTitle());
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QVERIFY(app.marked(device));
        auto *badge = tile()->findChild<QLabel *>(QStringLiteral("transportBadge"));
        QCOMPARE(badge->pixmap().toImage(),
                 transportPixmap(device, 14, QColor(), badge->devicePixelRatioF(), true).toImage());
        QVERIFY(keyedRequests(sim).isEmpty()); // nothing with the key was sent

        if (changesWhileAsked)
            sim.rotateCertificate();
        QVERIFY(tabTo([&](QWidget *w) { return w == notice->trustButton(); }));
        QVERIFY(press(Qt::Key_Return));
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        QCOMPARE(fingerprint(), std::optional<QString>(sim.certificateSha256()));
        QVERIFY(!app.marked(device));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
        QVERIFY(typeKeys(sim.deviceKey()));
        QStringList errors;
        connect(dialog, &QDialog::finished, this, [&] { errors << dialog->errorText(); });
        QVERIFY(press(Qt::Key_Return));
        QTRY_COMPARE(app.router->path(), QStringLiteral("/device"));
        QCOMPARE(errors, QStringList{QString()});
        QCOMPARE(std::any_cast<DevDevice>(app.router->currentRoute().extra).password(),
                 std::optional<QString>(sim.deviceKey()));

        // Changed once more: the tile asks again. (The offscreen platform hands the
        // activation back to the window only when asked, as a window manager does by itself.)
        QApplication::setActiveWindow(app.window.get());
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
        QTRY_VERIFY(tile() && app.router->path() == QStringLiteral("/"));
        sim.rotateCertificate();
        QVERIFY(tabTo(isTile));
        QVERIFY(press(Qt::Key_Return));
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QVERIFY(press(Qt::Key_Escape));
        QTRY_VERIFY(!openDialogOf<CertificateChangedDialog>());
    }

    // In the app's window, driven by keys: the page of a keyed Kestro over HTTPS is open
    // when the device restarts with a new certificate. The page's next reading meets it and
    // the certificate question shows over the page; the device receives nothing before the
    // answer. Trust (Tab, Return) and the key (keys, Return) lead on: the page reads again
    // with the key and shows the device's state. Cancel (Escape) leaves the page's failure
    // view, and the readings that meet the change again ask nothing; Try again (Tab,
    // Return) asks again.
    void changedCertificateIsAskedOnTheDevicePage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("cancelFirst");
        QTest::newRow("en 1280x800, trusted") << QStringLiteral("en") << QSize(1280, 800) << false;
        QTest::newRow("de 1024x600, cancelled, then Try again") << QStringLiteral("de") << QSize(1024, 600) << true;
    }

    void changedCertificateIsAskedOnTheDevicePage()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(bool, cancelFirst);
        using testing::press;
        using testing::tabTo;
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = testing::testAddress(12);
        cfg.setupDone = true;
        sim::SimDevice sim(cfg);
        sim.start();
        const DevDevice device = testing::deviceOf(sim, true).withPassword(sim.deviceKey());

        KeyedDeviceApp app(language, std::chrono::milliseconds(200));
        QVERIFY(app.show(size));
        QVERIFY(TranslationProvider::of().locale() == (language == QLatin1String("de") ? AppLocale::de : AppLocale::en));
        // The device's state (a set-up device: neither loading nor failed) and statistics
        // read before anything changes.
        DeviceScreen *page = openReadDevicePage(app, sim, device);
        QVERIFY(page);
        DeviceStatusCard *card = page->statusCard();
        const auto online = [&] { return card->view().tone == StatusCardView::Tone::green; };
        QVERIFY(waitForTask(app.cache()->readFingerprint(sim.serial())));

        sim.rotateCertificate(); // restarted with a new certificate
        sim.clearRequests();
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QCOMPARE(notice->windowTitle(), texts().device.auth.certificateChangedTitle());
        QCOMPARE(app.router->currentPage(), static_cast<QWidget *>(page));
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QVERIFY(keyedRequests(sim).isEmpty());

        if (cancelFirst) {
            QVERIFY(press(Qt::Key_Escape));
            QTRY_VERIFY(!openDialogOf<CertificateChangedDialog>());
            // The failure view, as without the question; the readings go on meeting the
            // change without asking again.
            DeviceDataNotifier *poll = app.container->notifier(deviceDataProvider(device));
            QTRY_VERIFY(card->view().retry && poll->failures() >= 4);
            QCOMPARE(card->view().title, texts().device.status.unreachable());
            QVERIFY(!openDialogOf<CertificateChangedDialog>());
            QVERIFY(keyedRequests(sim).isEmpty());
            QApplication::setActiveWindow(app.window.get());
            QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
            QVERIFY(tabTo([&](QWidget *w) { return w == card->retryButton(); }));
            QVERIFY(press(Qt::Key_Return));
            QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
            QVERIFY(keyedRequests(sim).isEmpty());
        }

        QVERIFY(trustThenTypeTheKey(sim, notice)); // the page's readings wait for the key
        QCOMPARE(waitForTask(app.cache()->readFingerprint(sim.serial())), std::optional<QString>(sim.certificateSha256()));
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());

        // The page reads again with the key and shows the device's state.
        const auto readings = [&] {
            int n = 0;
            for (const sim::SimRecordedRequest &r : keyedRequests(sim))
                n += r.path == QLatin1String("/data.jsn") && r.status == 200 ? 1 : 0;
            return n;
        };
        QTRY_VERIFY(readings() >= 1 && online());
        QCOMPARE(app.router->currentPage(), static_cast<QWidget *>(page));
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
    }

    // In the app's window, driven by keys: the web interface of a keyed Kestro over HTTPS is
    // open over the device's page (Tab to its tile, Return) and shows the device's page with
    // the key, when the device restarts with a new certificate. The change is met by the page
    // beneath (its readings) or by the web page's own F5; the one certificate question shows
    // over the web page, whose error view says why, and the device receives nothing before the
    // answer. Cancel (Escape, or Space on Cancel) leaves the error view, and the readings that
    // meet the change again ask nothing; the user's next try on the web page (Try again by
    // Return or Space, F5, Web Interface opened again) asks again. Trust (Tab, Return) and the
    // key (keys, Return) load the web page with the key, also when the question came from the
    // page beneath. Trusted with the key prompt declined (Escape), the web page loads nothing
    // with the key it had; its Try again asks for the key and then loads.
    void changedCertificateIsAskedOnTheWebPage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("host");
        QTest::addColumn<bool>("metBeneath");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("again");
        QTest::addColumn<bool>("newKey");
        QTest::newRow("en 1280x800, met beneath, Escape, Try again by Return")
            << QStringLiteral("en") << QSize(1280, 800) << 14 << true << QStringLiteral("Escape")
            << QStringLiteral("Try again, Return") << false;
        QTest::newRow("de 1024x600, met by F5, Cancel, F5") << QStringLiteral("de") << QSize(1024, 600) << 15 << false
                                                            << QStringLiteral("Cancel") << QStringLiteral("F5")
                                                            << false;
        QTest::newRow("en 1024x600, met by F5, Escape, Try again by Space")
            << QStringLiteral("en") << QSize(1024, 600) << 16 << false << QStringLiteral("Escape")
            << QStringLiteral("Try again, Space") << false;
        QTest::newRow("de 1280x800, met beneath, Cancel, opened again")
            << QStringLiteral("de") << QSize(1280, 800) << 17 << true << QStringLiteral("Cancel")
            << QStringLiteral("opened again") << false;
        QTest::newRow("en 1280x800, met beneath, trusted, reset with a new key")
            << QStringLiteral("en") << QSize(1280, 800) << 18 << true << QStringLiteral("Trust") << QString() << true;
        QTest::newRow("de 1024x600, met beneath, trusted, key declined, Try again by Return, new key")
            << QStringLiteral("de") << QSize(1024, 600) << 19 << true << QStringLiteral("Trust, no key")
            << QStringLiteral("Try again, Return") << true;
    }

    void changedCertificateIsAskedOnTheWebPage()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(int, host);
        QFETCH(bool, metBeneath);
        QFETCH(QString, answer);
        QFETCH(QString, again);
        QFETCH(bool, newKey);
        using testing::press;
        using testing::tabTo;
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = testing::testAddress(host);
        cfg.setupDone = true;
        sim::SimDevice sim(cfg);
        sim.start();
        const DevDevice device = testing::deviceOf(sim, true).withPassword(sim.deviceKey());

        // Met beneath: the device page reads the device five times a second; else once only.
        KeyedDeviceApp app(language, metBeneath ? std::chrono::milliseconds(200) : std::chrono::hours(1));
        QVERIFY(app.show(size));
        QVERIFY(TranslationProvider::of().locale() == (language == QLatin1String("de") ? AppLocale::de : AppLocale::en));
        const QString changed = texts().device.auth.certificateChangedTitle();
        DeviceScreen *page = openReadDevicePage(app, sim, device);
        QVERIFY(page);
        WebPageOnScreen web = openWebInterface(app, page);
        QVERIFY(web.page);
        QTRY_VERIFY(web.loadedWith(sim.deviceKey()));
        const auto reactivate = [&] {
            // The offscreen platform hands the activation back to the window only when asked.
            QApplication::setActiveWindow(app.window.get());
            return QTest::qWaitForWindowActive(app.window.get());
        };
        const auto pressRetry = [&](Qt::Key key) {
            return tabTo([&](QWidget *w) { return w == web.retry(); }) && press(key);
        };

        sim.rotateCertificate(); // restarted with a new certificate
        if (newKey)
            sim.setDeviceKey(QStringLiteral("reset-key")); // and a new key, as a reset device
        sim.clearRequests();
        if (!metBeneath) {
            QVERIFY(web.page->isAncestorOf(QApplication::focusWidget()));
            QVERIFY(press(Qt::Key_F5));
        }
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QCOMPARE(notice->windowTitle(), changed);
        QCOMPARE(openDialogsOf<CertificateChangedDialog>(), 1);
        QCOMPARE(app.router->currentPage(), web.page);
        QTRY_VERIFY(web.fails(changed));
        QVERIFY(keyedRequests(sim).isEmpty());

        if (answer == QLatin1String("Escape") || answer == QLatin1String("Cancel")) {
            if (answer == QLatin1String("Escape"))
                QVERIFY(press(Qt::Key_Escape));
            else
                QVERIFY(tabTo([&](QWidget *w) { return w == notice->cancelButton(); }) && press(Qt::Key_Space));
            QTRY_VERIFY(!openDialogOf<CertificateChangedDialog>());
            QVERIFY(web.fails(changed));
            if (metBeneath) {
                // The readings beneath go on meeting the change without asking again.
                DeviceDataNotifier *poll = app.container->notifier(deviceDataProvider(device));
                const int failures = poll->failures();
                QTRY_VERIFY(poll->failures() >= failures + 3);
                QVERIFY(!openDialogOf<CertificateChangedDialog>());
            }
            QVERIFY(keyedRequests(sim).isEmpty());
            QVERIFY(reactivate());
            if (again == QLatin1String("Try again, Return")) {
                QVERIFY(pressRetry(Qt::Key_Return));
            } else if (again == QLatin1String("Try again, Space")) {
                QVERIFY(pressRetry(Qt::Key_Space));
            } else if (again == QLatin1String("F5")) {
                QVERIFY(web.page->isAncestorOf(QApplication::focusWidget()));
                QVERIFY(press(Qt::Key_F5));
            } else {
                QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
                QTRY_COMPARE(app.router->currentPage(), static_cast<QWidget *>(page));
                web = openWebInterface(app, page);
                QVERIFY(web.page);
            }
            QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
            QCOMPARE(openDialogsOf<CertificateChangedDialog>(), 1);
            QCOMPARE(app.router->currentPage(), web.page);
            QVERIFY(web.fails(changed));
            QVERIFY(keyedRequests(sim).isEmpty());
        }

        if (answer == QLatin1String("Trust, no key")) {
            // Trusted, but the key prompt that follows is declined: the web page loads nothing
            // with the key it had, which went with the old certificate.
            QVERIFY(tabTo([&](QWidget *w) { return w == notice->trustButton(); }) && press(Qt::Key_Return));
            DevicePasswordDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
            QVERIFY(press(Qt::Key_Escape));
            QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
            QCOMPARE(waitForTask(app.cache()->readFingerprint(sim.serial())), std::optional<QString>(sim.certificateSha256()));
            QTRY_VERIFY(web.fails(texts().device.auth.title())); // the reason that holds now
            QVERIFY(reactivate());
            QVERIFY(pressRetry(Qt::Key_Return));
            // Its Try again asks for the key before the page loads.
            QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
            QVERIFY(!openDialogOf<CertificateChangedDialog>());
            QVERIFY(web.fails(texts().device.auth.title()));
            QCOMPARE(rootPagesServed(sim), 0);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
            QVERIFY(typeKeys(sim.deviceKey()) && press(Qt::Key_Return));
        } else {
            QVERIFY(trustThenTypeTheKey(sim, notice));
            QCOMPARE(waitForTask(app.cache()->readFingerprint(sim.serial())),
                     std::optional<QString>(sim.certificateSha256()));
        }

        // The web page loads anew with the key (the device's root page shows it), once.
        QTRY_VERIFY(rootPagesServed(sim) > 0 && web.loadedWith(sim.deviceKey()));
        QCOMPARE(app.router->currentPage(), web.page);
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QCOMPARE(rootPagesServed(sim), 1);

        if (newKey) {
            // Back on the device's page (Alt+Left), which held the old key: it is opened
            // again with the key given over the web page, reads with it, and asks nothing.
            QVERIFY(reactivate());
            QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
            DeviceScreen *back = nullptr;
            QTRY_VERIFY((back = qobject_cast<DeviceScreen *>(app.router->currentPage())) != nullptr &&
                        back->device().password() == std::optional<QString>(sim.deviceKey()));
            QTRY_COMPARE(back->statusCard()->view().tone, StatusCardView::Tone::green);
            QVERIFY(!openDialogOf<CertificateChangedDialog>());
            QVERIFY(!openDialogOf<DevicePasswordDialog>());
        }
    }

    // In the app's window, driven by keys: the wizard of a keyed Kestro over HTTPS, opened
    // from its page (Tab to the tile, Return); the device restarts with a new certificate
    // before the upload. The upload meets it: "Upload Failed" with the certificate question
    // over it, nothing received by the device. Trust (Tab, Return) and the key (keys, Return)
    // lead on: the upload runs again and succeeds, the setup written with the key. Cancel
    // (Escape) leaves the failure view as it is; Retry (Return) asks again. Trust with the
    // key prompt declined (Escape) fails the upload for want of the key, sending nothing;
    // Retry (Return) asks for the key alone.
    void changedCertificateIsAskedOnTheUploadPage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("cancelFirst");
        QTest::addColumn<bool>("keyDeclined");
        QTest::newRow("en 1280x800, trusted") << QStringLiteral("en") << QSize(1280, 800) << false << false;
        QTest::newRow("de 1024x600, cancelled, then Retry") << QStringLiteral("de") << QSize(1024, 600) << true
                                                            << false;
        QTest::newRow("de 1024x600, key declined, then Retry") << QStringLiteral("de") << QSize(1024, 600) << false
                                                               << true;
    }

    void changedCertificateIsAskedOnTheUploadPage()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(bool, cancelFirst);
        QFETCH(bool, keyDeclined);
        using testing::press;
        using testing::tabTo;
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = testing::testAddress(13);
        cfg.setupDone = true;
        cfg.rebootDowntimeMs = 0;
        sim::SimDevice sim(cfg);
        sim.start();
        const DevDevice device = testing::deviceOf(sim, true).withPassword(sim.deviceKey());

        // The page under the wizard reads the device once only: the upload meets the change.
        KeyedDeviceApp app(language, std::chrono::hours(1), true);
        QVERIFY(app.show(size));
        DeviceScreen *page = openReadDevicePage(app, sim, device);
        QVERIFY(page);
        QVERIFY(tabTo([&](QWidget *w) { return w == page->tile(DeviceTile::newProvision); }));
        QVERIFY(press(Qt::Key_Return));
        QTRY_COMPARE(app.router->path(), QStringLiteral("/new-provision-screen"));

        // Restarted with a new certificate while the wizard's choices are made (they ask the
        // device nothing).
        sim.rotateCertificate();
        sim.clearRequests();
        NewProvisionNotifier *run = app.container->notifier(newProvisionProvider);
        run->selectLanguage(DeviceLanguage::english);
        run->nextStep();
        run->selectMode(MainMode::mode1);
        for (int guard = 0; guard < 8 && run->state().currentPage() != ProvisionStep::upload; ++guard) {
            if (run->state().currentPage() == ProvisionStep::networkSetup)
                run->setNetworkMode(NetworkMode::ethernet);
            run->nextStep();
        }
        QCOMPARE(run->state().currentPage(), std::optional(ProvisionStep::upload));

        UploadScreen *upload = nullptr;
        QTRY_VERIFY((upload = app.window->findChild<UploadScreen *>()) != nullptr && upload->isVisible());
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QCOMPARE(notice->windowTitle(), texts().device.auth.certificateChangedTitle());
        QTRY_COMPARE(upload->status(), UploadScreen::Status::error);
        QVERIFY(keyedRequests(sim).isEmpty());

        if (cancelFirst) {
            QVERIFY(press(Qt::Key_Escape));
            QTRY_VERIFY(!openDialogOf<CertificateChangedDialog>());
            QCOMPARE(upload->status(), UploadScreen::Status::error);
            QVERIFY(keyedRequests(sim).isEmpty());
            QApplication::setActiveWindow(app.window.get());
            QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
            QTRY_VERIFY(QApplication::focusWidget() &&
                        QApplication::focusWidget()->objectName() == QStringLiteral("uploadRetry"));
            QVERIFY(press(Qt::Key_Return));
            QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
            QVERIFY(keyedRequests(sim).isEmpty());
        }

        if (keyDeclined) {
            QVERIFY(trustThenDeclineTheKey(sim, notice, true));
            QTRY_COMPARE(upload->errorText(), std::optional<QString>(texts().upload.deviceKeyRequired()));
            QCOMPARE(upload->status(), UploadScreen::Status::error);
            QApplication::setActiveWindow(app.window.get());
            QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
            QTRY_VERIFY(QApplication::focusWidget() &&
                        QApplication::focusWidget()->objectName() == QStringLiteral("uploadRetry"));
            QVERIFY(keyedRequests(sim).isEmpty());
            QVERIFY(press(Qt::Key_Return));
            DevicePasswordDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
            QVERIFY(!openDialogOf<CertificateChangedDialog>());
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
            QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
            QVERIFY(typeKeys(sim.deviceKey()) && press(Qt::Key_Return));
        } else {
            QVERIFY(trustThenTypeTheKey(sim, notice));
        }

        QTRY_COMPARE(upload->status(), UploadScreen::Status::success);
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        const QList<sim::SimSetupLogEntry> writes = sim.setupLog().entriesFor(QStringLiteral("/setup.jsn"));
        QVERIFY(!writes.isEmpty());
    }

    // In the app's window, driven by keys: the page of a keyed Kestro over HTTPS shows the
    // device's state when the device restarts with a new certificate. Trust (Tab, Return),
    // then the key prompt declined (its Cancel, or Escape): the old key is gone from the
    // store and from the page, whose readings, statistics and firmware row send nothing with
    // it (as many readings as the app's 5 s poll makes in 40 s), and the page says that the
    // device key is required. Its Try again (Tab, Return), or F5, asks for the key, not the
    // question again; the key typed then (keys, Return) is what the readings carry next.
    void declinedKeyIsNeverSent_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("f5");
        QTest::newRow("en 1280x800, Cancel, Try again") << QStringLiteral("en") << QSize(1280, 800) << false << false;
        QTest::newRow("de 480x800, Escape, F5") << QStringLiteral("de") << QSize(480, 800) << true << true;
    }

    void declinedKeyIsNeverSent()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(bool, escape);
        QFETCH(bool, f5);
        using testing::press;
        using testing::tabTo;
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = testing::testAddress(14);
        cfg.setupDone = true;
        sim::SimDevice sim(cfg);
        sim.start();
        const DevDevice device = testing::deviceOf(sim, true).withPassword(sim.deviceKey());

        KeyedDeviceApp app(language, std::chrono::milliseconds(200));
        QVERIFY(app.show(size));
        DeviceScreen *page = openReadDevicePage(app, sim, device);
        QVERIFY(page);
        DeviceStatusCard *card = page->statusCard();
        auto *statistics = page->findChild<DeviceStatisticsSection *>();
        DeviceDataNotifier *poll = app.container->notifier(deviceDataProvider(device));

        sim.rotateCertificate(); // restarted with a new certificate
        sim.clearRequests();
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QVERIFY(trustThenDeclineTheKey(sim, notice, escape));
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
        QCOMPARE(waitForTask(app.cache()->read(sim.serial())), std::nullopt);

        // The page's readings go on (and fail) without the key; nothing carries it.
        const auto dataRequests = [&] {
            int n = 0;
            for (const sim::SimRecordedRequest &r : sim.requests())
                n += r.path == QLatin1String("/data.jsn") ? 1 : 0;
            return n;
        };
        QTRY_VERIFY(poll->failures() + dataRequests() >= 8);
        QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
        QTRY_COMPARE(card->view().title, texts().device.auth.title());
        QCOMPARE(card->view().detail, texts().device.auth.description());
        QVERIFY(card->retryButton()->isVisible());
        QTRY_COMPARE(statistics->view(), DeviceStatisticsSection::View::KeyRequired); // as the card says
        QCOMPARE(app.router->currentPage(), static_cast<QWidget *>(page));
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));

        // Try again (or F5) asks for the key; the readings carry the key typed there.
        QApplication::setActiveWindow(app.window.get());
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        QVERIFY(tabTo([&](QWidget *w) { return w == card->retryButton(); }));
        QVERIFY(press(f5 ? Qt::Key_F5 : Qt::Key_Return));
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr);
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
        QVERIFY(keyedRequests(sim).isEmpty());
        QVERIFY(typeKeys(sim.deviceKey()) && press(Qt::Key_Return));
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
        QTRY_COMPARE(card->view().tone, StatusCardView::Tone::green);
        QCOMPARE(waitForTask(app.cache()->read(sim.serial())), std::optional<QString>(sim.deviceKey()));
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
    }

    // In the app's window, driven by keys: the firmware page (opened from the page's
    // firmware row, Tab and Return) over the page of a keyed Brenvo over HTTPS, its update
    // started there (Tab, Space; "Update now" by Tab, Space) and downloading, when the device
    // restarts with a new certificate. One question comes; Cancel (Escape) answers it for
    // every caller: the update, meeting the change next, fails with why and asks nothing,
    // and the page's readings under it ask nothing either. Nothing reaches the device.
    void oneChangeIsAskedOnceUnderTheFirmwarePage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::newRow("en 1280x800") << QStringLiteral("en") << QSize(1280, 800);
        QTest::newRow("de 1024x600") << QStringLiteral("de") << QSize(1024, 600);
    }

    void oneChangeIsAskedOnceUnderTheFirmwarePage()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        using testing::press;
        using testing::tabTo;
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed to make the test certificate authority");
        const sim::TestCertificateAuthority ca = sim::TestCertificateAuthority::generate();
        sim::trustForThisProcess(ca); // this test process only
        sim::UpdateInfoSim info(ca.issueServer(testing::testAddress(16)));
        QVERIFY(info.listen(testing::testAddress(16)));
        info.setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022510-p0001300-s0000600"));
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        cfg.address = testing::testAddress(15);
        cfg.setupDone = true;
        sim::SimDevice sim(cfg);
        sim.start();
        sim.fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
        sim.fwUpdate().config().stallDownload = true; // downloading until the run ends
        const DevDevice device = testing::deviceOf(sim, true).withPassword(sim.deviceKey());

        KeyedDeviceApp app(language, std::chrono::milliseconds(200), false,
                           {updateInfoUrlProvider.overrideWithValue(info.baseUrl()),
                            screenWakeLockProvider.overrideWithValue(
                                std::shared_ptr<WakeLock>(std::make_shared<IdleWakeLock>()))});
        QVERIFY(app.show(size));
        DeviceScreen *page = openReadDevicePage(app, sim, device);
        QVERIFY(page);
        QTRY_VERIFY(page->model().offeredVersion.has_value());
        QVERIFY(tabTo([&](QWidget *w) {
            auto *row = qobject_cast<InfoRow *>(w);
            return row && row->spec().label == texts().device.firmware();
        }));
        QVERIFY(press(Qt::Key_Return));
        QTRY_COMPARE(app.router->path(), QStringLiteral("/firmware-update"));
        QTRY_VERIFY(tabTo([&](QWidget *w) {
            return w->objectName() == QStringLiteral("FwUpdateButton") && w->parentWidget() &&
                   w->parentWidget()->property("partKind").toString() == valueName(FwPartKind::controller);
        }));
        QVERIFY(press(Qt::Key_Space));
        ConfirmOverlay *confirm = nullptr;
        QTRY_VERIFY((confirm = app.window->findChild<ConfirmOverlay *>()) != nullptr);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(confirm->cancelButton()));
        QVERIFY(press(Qt::Key_Tab) && press(Qt::Key_Space));
        const auto progress = [&] { return app.container->read(fwUpdateRunnerProvider(device)); };
        QTRY_COMPARE(progress().stage, FwUpdateStage::downloading);

        sim.rotateCertificate(); // restarted with a new certificate
        sim.clearRequests();
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QVERIFY(press(Qt::Key_Escape));
        QTRY_VERIFY(!openDialogOf<CertificateChangedDialog>());

        // The update meets the change at its next reading: it ends, or it asks again.
        QTRY_VERIFY(!progress().isBusy() || openDialogOf<CertificateChangedDialog>());
        QVERIFY2(!openDialogOf<CertificateChangedDialog>(), "the same change was asked about again");
        QCOMPARE(progress().stage, FwUpdateStage::failure);
        QVERIFY2(progress().error && progress().error->contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
                 qPrintable(progress().error.value_or(QString())));
        // The page's readings under it keep meeting the change without asking.
        DeviceDataNotifier *poll = app.container->notifier(deviceDataProvider(device));
        const int before = poll->failures();
        QTRY_VERIFY(poll->failures() >= before + 4);
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QVERIFY(keyedRequests(sim).isEmpty());
    }

    // In the app's window with real keys, driven by keys: the firmware page of a keyed Kestro
    // over HTTPS ("Controller k0000420 → k0000500"), opened from its device page's firmware
    // row, when the device restarts with a new certificate and a new key. The change is met
    // under the page (the device page's readings), by the page's Update, by the page's check
    // (the question cancelled, Back, the page opened again: the check failed on the change,
    // and its Retry asks about it), or while a run downloads. Trust with the key prompt
    // declined (Cancel or Escape): the page says why, as the device page does ("Device key
    // required", the lock), and nothing reaches the device; Retry asks for the key alone,
    // and with the key typed the update list returns and Update runs to its end with the new
    // key; a run that was downloading goes on with it instead. The old key is never sent.
    void declinedKeyIsAskedOnTheFirmwarePage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("metBy");
        QTest::addColumn<bool>("escape");
        QTest::newRow("en 1280x800, under the page, Cancel")
            << QStringLiteral("en") << QSize(1280, 800) << QStringLiteral("beneath") << false;
        QTest::newRow("de 480x800, under the page, Escape")
            << QStringLiteral("de") << QSize(480, 800) << QStringLiteral("beneath") << true;
        QTest::newRow("de 1024x600, by Update, Escape")
            << QStringLiteral("de") << QSize(1024, 600) << QStringLiteral("update") << true;
        QTest::newRow("en 1024x600, by the check after a cancelled question, Cancel")
            << QStringLiteral("en") << QSize(1024, 600) << QStringLiteral("check") << false;
        QTest::newRow("de 1280x800, a run downloading, Escape")
            << QStringLiteral("de") << QSize(1280, 800) << QStringLiteral("run") << true;
        QTest::newRow("en 480x800, a run downloading, Cancel")
            << QStringLiteral("en") << QSize(480, 800) << QStringLiteral("run") << false;
    }

    void declinedKeyIsAskedOnTheFirmwarePage()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, metBy);
        QFETCH(bool, escape);
        using testing::press;
        using testing::tabTo;
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed to make the test certificate authority");
        const sim::TestCertificateAuthority ca = sim::TestCertificateAuthority::generate();
        sim::trustForThisProcess(ca); // this test process only
        sim::UpdateInfoSim info(ca.issueServer(testing::testAddress(32)));
        QVERIFY(info.listen(testing::testAddress(32)));
        info.setAnswer(QStringLiteral("kestro"), QStringLiteral("k0000500-kc0000104-kp0000102"));
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = testing::testAddress(31);
        cfg.setupDone = true;
        sim::SimDevice sim(cfg);
        sim.start();
        sim.fwUpdate().setInstalled(QStringLiteral("fwversion"), QStringLiteral("k0000420"));
        sim.fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("k0000500"));
        sim.fwUpdate().config().stallDownload = metBy == QLatin1String("run"); // downloading until let go
        const QString oldKey = sim.deviceKey();
        const QString newKey = QStringLiteral("kestro-reset-7");
        const DevDevice device = testing::deviceOf(sim, true).withPassword(oldKey);
        const DevDevice keyedAnew = device.withPassword(newKey);

        FwUpdateTiming timing;
        timing.pollInterval = std::chrono::milliseconds(200);
        // Met by the Update: the page beneath reads the device only when it opens.
        const auto poll = metBy == QLatin1String("update") ? std::chrono::milliseconds(std::chrono::hours(1))
                                                           : std::chrono::milliseconds(200);
        KeyedDeviceApp app(language, poll, false,
                           {updateInfoUrlProvider.overrideWithValue(info.baseUrl()),
                            fwUpdateTimingProvider.overrideWithValue(timing),
                            screenWakeLockProvider.overrideWithValue(
                                std::shared_ptr<WakeLock>(std::make_shared<IdleWakeLock>()))});
        QVERIFY(app.show(size));
        DeviceScreen *devicePage = openReadDevicePage(app, sim, device);
        QVERIFY(devicePage);
        QTRY_VERIFY(devicePage->model().offeredVersion.has_value());
        QVERIFY(tabTo([&](QWidget *w) {
            auto *row = qobject_cast<InfoRow *>(w);
            return row && row->spec().label == texts().device.firmware();
        }));
        QVERIFY(press(Qt::Key_Return));
        QTRY_COMPARE(app.router->path(), QStringLiteral("/firmware-update"));

        QWidget *page = app.router->currentPage();
        // What the page shows: the versions of its list, or the texts of its failure view.
        const auto shown = [&]() -> QString {
            page = app.router->currentPage();
            if (!page || page->objectName() != QLatin1String("FirmwareUpdateScreen"))
                return QStringLiteral("another page");
            if (auto *failure = page->findChild<QWidget *>(QStringLiteral("FwCheckError"))) {
                QStringList texts;
                for (QLabel *label : failure->findChildren<QLabel *>())
                    if (!label->text().isEmpty())
                        texts << label->text();
                return texts.join(QStringLiteral(" / "));
            }
            auto *versions = page->findChild<QLabel *>(QStringLiteral("FwVersions"));
            return versions ? versions->text() : QStringLiteral("loading");
        };
        const QString offer = QStringLiteral("k0000420 \u2192 k0000500");
        const QString keyRequired = texts().device.auth.title() + QStringLiteral(" / ") + texts().device.auth.description();
        QTRY_COMPARE(shown(), offer);
        const auto tabToUpdate = [&] {
            return tabTo([&](QWidget *w) {
                return w->objectName() == QStringLiteral("FwUpdateButton") && w->parentWidget() &&
                       w->parentWidget()->property("partKind").toString() == valueName(FwPartKind::controller);
            });
        };
        // Update (Tab, Space), confirmed (Tab to its Update, Space).
        const auto startUpdate = [&] {
            ConfirmOverlay *confirm = nullptr;
            return tabToUpdate() && press(Qt::Key_Space) &&
                   QTest::qWaitFor([&] { return (confirm = app.window->findChild<ConfirmOverlay *>()) != nullptr; }, 60000) &&
                   QTest::qWaitFor([&] { return QApplication::focusWidget() == confirm->cancelButton(); }, 60000) &&
                   press(Qt::Key_Tab) && press(Qt::Key_Space);
        };
        const auto progressOf = [&](const DevDevice &d) { return app.container->read(fwUpdateRunnerProvider(d)); };
        if (metBy == QLatin1String("run")) {
            QVERIFY(startUpdate());
            // Downloading: the download asked for, its first reading taken.
            QTRY_VERIFY(progressOf(device).stage == FwUpdateStage::downloading && progressOf(device).percent);
        }
        // The requests that carried the old key since the change, one line each.
        const auto oldKeySent = [&] {
            QStringList out;
            for (const sim::SimRecordedRequest &r : keyedRequests(sim))
                if (r.body.contains(oldKey.toUtf8()) || r.target.contains(oldKey.toUtf8()))
                    out << r.method + QStringLiteral(" ") + r.path;
            return out.join(QStringLiteral(", "));
        };

        // The device is reset: a new certificate and a new key.
        sim.setDeviceKey(newKey);
        sim.rotateCertificate();
        sim.clearRequests();
        if (metBy == QLatin1String("update"))
            QVERIFY(startUpdate());
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        if (metBy == QLatin1String("check")) {
            // Cancelled; back to the device page, whose return reads the firmware parts
            // again (meeting the change), and the firmware page opened again: its check
            // failed on the change, in the page's own words, and its Retry asks about it.
            QVERIFY(press(Qt::Key_Escape));
            QTRY_VERIFY(!openDialogOf<CertificateChangedDialog>());
            QApplication::setActiveWindow(app.window.get());
            QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
            QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
            QTRY_COMPARE(app.router->currentPage(), static_cast<QWidget *>(devicePage));
            QTRY_VERIFY(app.container->read(fwUpdateStatusProvider(device)).hasError());
            (void)app.router->push(FirmwareUpdateRoute{device});
            QTRY_COMPARE(shown(), texts().fwUpdate.checkError());
            QVERIFY(!openDialogOf<CertificateChangedDialog>());
            QVERIFY(tabTo([&](QWidget *w) { return w->objectName() == QStringLiteral("FwRetry"); }));
            QVERIFY(press(Qt::Key_Return));
            QTRY_VERIFY2((notice = openDialogOf<CertificateChangedDialog>()) != nullptr,
                         qPrintable(QStringLiteral("Retry asked nothing; the page shows: ") + shown()));
        }
        QVERIFY(trustThenDeclineTheKey(sim, notice, escape));
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());

        // The page says why; nothing reaches the device (the readings beneath and the run's
        // fail for want of the key without sending it).
        QTRY_COMPARE(shown(), keyRequired);
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("FwRetry")));
        if (metBy == QLatin1String("run")) {
            // The run waits for a key instead of failing at once.
            QTRY_VERIFY(app.container->notifier(deviceDataProvider(device))->failures() >= 4);
            QCOMPARE(progressOf(device).stage, FwUpdateStage::downloading);
        }
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + keyedRequests(sim).value(0).path));

        // Retry (Tab, Return) asks for the key alone; typed (keys, Return), the list returns.
        QApplication::setActiveWindow(app.window.get());
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        QVERIFY(tabTo([&](QWidget *w) { return w->objectName() == QStringLiteral("FwRetry"); }));
        QVERIFY(press(Qt::Key_Return));
        DevicePasswordDialog *dialog = nullptr;
        QTRY_VERIFY2((dialog = openDialogOf<DevicePasswordDialog>()) != nullptr,
                     qPrintable(QStringLiteral("Retry asked nothing; the page shows: ") + shown()));
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->field()));
        QVERIFY(keyedRequests(sim).isEmpty());
        QVERIFY(typeKeys(newKey) && press(Qt::Key_Return));
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
        QTRY_COMPARE(shown(), offer);
        QCOMPARE(waitForTask(app.cache()->read(sim.serial())), std::optional<QString>(newKey));
        QVERIFY(!openDialogOf<CertificateChangedDialog>());

        if (metBy == QLatin1String("run")) {
            // The run goes on with the new key, to its end.
            QVERIFY(page->findChild<QWidget *>(QStringLiteral("FwProgressBar")));
            sim.fwUpdate().config().stallDownload = false;
            QTRY_COMPARE(progressOf(device).stage, FwUpdateStage::success);
        } else {
            // Update runs with the new key, to its end.
            QApplication::setActiveWindow(app.window.get());
            QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
            QVERIFY(startUpdate());
            QTRY_COMPARE(progressOf(keyedAnew).stage, FwUpdateStage::success);
        }
        QCOMPARE(sim.fwUpdate().installed(QStringLiteral("fwversion")), std::optional<QString>(QStringLiteral("k0000500")));
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QVERIFY2(oldKeySent().isEmpty(), qPrintable(QStringLiteral("the old key went with: ") + oldKeySent()));
    }

    // In the app's window, driven by keys: the web interface of a keyed Kestro over HTTPS,
    // loaded with its key over the device's page, when the device restarts with a new
    // certificate (B). The change is met by the page beneath (its readings) or by the web
    // page's own F5; Trust (Tab, Return) with the key prompt declined (Escape, or Tab to its
    // Cancel and Return): the web page says at once why nothing loads, "Device key required",
    // and so it stays while the page beneath goes on reading; nothing with the key reaches the
    // device. The next try on the web page (Try again by Return or Space, F5) asks for the key
    // alone, once, and loads with the key typed (the reset device's new one); opened again
    // from the device's page, the web interface asks for the key as it opens.
    // A -> B -> A: the device then presents its first certificate (A) again. The next try asks
    // the question first (A is not the pin), then the key, once. Trusted with the key prompt
    // declined, the next try asks for the key again and the page never loads with the
    // withdrawn key; cancelled, the page says that the certificate changed, the page beneath
    // asks nothing, and the next try asks the question again, once.
    void webPageFollowsTheOneKeyRule_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("host");
        QTest::addColumn<bool>("metBeneath");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("back");
        QTest::newRow("en 1280x800, met by F5, key declined by Cancel, Try again by Return")
            << QStringLiteral("en") << QSize(1280, 800) << 61 << false << false << QStringLiteral("Try again, Return")
            << QString();
        QTest::newRow("de 1024x600, met beneath, key declined by Escape, F5")
            << QStringLiteral("de") << QSize(1024, 600) << 62 << true << true << QStringLiteral("F5") << QString();
        QTest::newRow("de 480x800, met beneath, key declined by Cancel, opened again")
            << QStringLiteral("de") << QSize(480, 800) << 63 << true << false << QStringLiteral("opened again")
            << QString();
        QTest::newRow("en 1024x600, met by F5, A-B-A, A trusted with the key declined, Try again by Space")
            << QStringLiteral("en") << QSize(1024, 600) << 64 << false << true << QStringLiteral("Try again, Space")
            << QStringLiteral("Trust, no key");
        QTest::newRow("de 1280x800, met beneath, A-B-A, A trusted with the key declined, F5")
            << QStringLiteral("de") << QSize(1280, 800) << 65 << true << false << QStringLiteral("F5")
            << QStringLiteral("Trust, no key");
        QTest::newRow("en 480x800, met beneath, A-B-A, A cancelled, Try again by Return")
            << QStringLiteral("en") << QSize(480, 800) << 66 << true << true << QStringLiteral("Try again, Return")
            << QStringLiteral("Cancel");
    }

    void webPageFollowsTheOneKeyRule()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(int, host);
        QFETCH(bool, metBeneath);
        QFETCH(bool, escape);
        QFETCH(QString, again);
        QFETCH(QString, back);
        using testing::press;
        using testing::tabTo;
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = testing::testAddress(host);
        cfg.setupDone = true;
        sim::SimDevice sim(cfg);
        sim.start();
        const DevDevice device = testing::deviceOf(sim, true).withPassword(sim.deviceKey());

        // Met beneath: the device page reads the device five times a second; else once only.
        KeyedDeviceApp app(language, metBeneath ? std::chrono::milliseconds(200) : std::chrono::hours(1));
        QVERIFY(app.show(size));
        QVERIFY(TranslationProvider::of().locale() ==
                (language == QLatin1String("de") ? AppLocale::de : AppLocale::en));
        const QString changed = texts().device.auth.certificateChangedTitle();
        const QString keyRequired = texts().device.auth.title();
        DeviceScreen *page = openReadDevicePage(app, sim, device);
        QVERIFY(page);
        WebPageOnScreen web = openWebInterface(app, page);
        QVERIFY(web.page);
        QTRY_VERIFY(web.loadedWith(sim.deviceKey()));
        DialogsShown shown;
        const auto reactivate = [&] {
            // The offscreen platform hands the activation back to the window only when asked.
            QApplication::setActiveWindow(app.window.get());
            return QTest::qWaitForWindowActive(app.window.get());
        };
        // The user's next try on the web page.
        const auto tryAgain = [&] {
            if (!reactivate())
                return false;
            if (again == QLatin1String("F5"))
                return web.page->isAncestorOf(QApplication::focusWidget()) && press(Qt::Key_F5);
            return tabTo([&](QWidget *w) { return w == web.retry(); }) &&
                   press(again == QLatin1String("Try again, Space") ? Qt::Key_Space : Qt::Key_Return);
        };
        // The key prompt of the next try: the key alone, with nothing of the page loaded.
        const auto keyPromptAlone = [&]() -> DevicePasswordDialog * {
            DevicePasswordDialog *dialog = nullptr;
            if (!QTest::qWaitFor([&] { return (dialog = openDialogOf<DevicePasswordDialog>()) != nullptr; }, 60000))
                return nullptr;
            if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == dialog->field(); }, 60000))
                return nullptr;
            return dialog;
        };
        const auto readingsBeneathFailAgain = [&] {
            // The readings beneath go on (and fail) for a while; they ask nothing.
            DeviceDataNotifier *poll = app.container->notifier(deviceDataProvider(device));
            const int failures = poll->failures();
            return QTest::qWaitFor([&] { return poll->failures() >= failures + 4; }, 60000);
        };

        const sim::SimIdentity first = sim.identity();
        const QString oldKey = sim.deviceKey();
        sim.rotateCertificate(); // restarted with a new certificate (B)
        sim.setDeviceKey(QStringLiteral("kestro-reset-%1").arg(host)); // and a new key, as a reset device
        sim.clearRequests();
        if (!metBeneath) {
            QVERIFY(web.page->isAncestorOf(QApplication::focusWidget()));
            QVERIFY(press(Qt::Key_F5));
        }
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
        QTRY_VERIFY(web.fails(changed));
        QVERIFY(trustThenDeclineTheKey(sim, notice, escape));
        QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
        QCOMPARE(waitForTask(app.cache()->readFingerprint(sim.serial())),
                 std::optional<QString>(sim.certificateSha256()));

        // The reason that holds now: the key, not the certificate just trusted.
        const auto reads = [&] {
            auto *reason = web.page->findChild<QLabel *>(QStringLiteral("WebFailureReason"));
            return QStringLiteral("the web page reads: ") + (reason ? reason->text() : QString());
        };
        QTRY_VERIFY2(web.fails(keyRequired), qPrintable(reads()));
        if (metBeneath) {
            QVERIFY(readingsBeneathFailAgain());
            QVERIFY(web.fails(keyRequired));
        }
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QCOMPARE(shown.questions(), 1);
        QCOMPARE(shown.prompts(), 1);
        QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
        QCOMPARE(app.router->currentPage(), web.page);

        int questions = 1;
        int prompts = 1;
        if (again == QLatin1String("opened again")) {
            // Back on the device's page (Alt+Left) and its web interface opened again: it asks
            // for the key as it opens, nothing of the page loaded before.
            QVERIFY(reactivate());
            QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
            QTRY_COMPARE(app.router->currentPage(), static_cast<QWidget *>(page));
            web = openWebInterface(app, page);
            QVERIFY(web.page);
            DevicePasswordDialog *dialog = keyPromptAlone();
            QVERIFY2(dialog, qPrintable(QStringLiteral("no key prompt; the page's title: ") + web.title()));
            QCOMPARE(shown.prompts(), ++prompts);
            QVERIFY(!openDialogOf<CertificateChangedDialog>());
            QCOMPARE(rootPagesServed(sim), 0);
            QVERIFY2(withTheKey(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
            QVERIFY(typeKeys(sim.deviceKey()) && press(Qt::Key_Return));
        } else if (!back.isEmpty()) {
            // The device presents its first certificate (A) again. The next try asks the
            // question first (nothing with a key sent), then the key, once.
            sim.setIdentity(first);
            sim.clearRequests();
            QVERIFY(tryAgain());
            QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
            QCOMPARE(shown.prompts(), prompts);
            QTRY_VERIFY(web.fails(changed));
            QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
            if (back == QLatin1String("Cancel")) {
                QVERIFY(press(Qt::Key_Escape));
                QTRY_VERIFY(!openDialogOf<CertificateChangedDialog>());
                // The Cancel holds for the change: the page says why, the page beneath asks
                // nothing, and nothing reaches the device.
                QVERIFY(web.fails(changed));
                if (metBeneath)
                    QVERIFY(readingsBeneathFailAgain());
                QVERIFY(web.fails(changed));
                QVERIFY(!openDialogOf<CertificateChangedDialog>());
                QVERIFY(!openDialogOf<DevicePasswordDialog>());
                QCOMPARE(shown.questions(), ++questions);
                QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
                // The next try asks again, once; Trust and the key load the page with the key.
                QVERIFY(tryAgain());
                QTRY_VERIFY((notice = openDialogOf<CertificateChangedDialog>()) != nullptr);
                QCOMPARE(openDialogsOf<CertificateChangedDialog>(), 1);
                QVERIFY(trustThenTypeTheKey(sim, notice));
                QCOMPARE(shown.questions(), ++questions);
                QCOMPARE(shown.prompts(), ++prompts);
            } else {
                QVERIFY(trustThenDeclineTheKey(sim, notice, escape));
                QTRY_VERIFY(!openDialogOf<DevicePasswordDialog>());
                QCOMPARE(waitForTask(app.cache()->readFingerprint(sim.serial())),
                         std::optional<QString>(sim.certificateSha256()));
                QTRY_VERIFY(web.fails(keyRequired));
                QVERIFY(!openDialogOf<CertificateChangedDialog>());
                QCOMPARE(shown.questions(), ++questions);
                QCOMPARE(shown.prompts(), ++prompts);
                QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
            }
        }

        if (back != QLatin1String("Cancel") && again != QLatin1String("opened again")) {
            // The next try asks for the key alone, before anything of the page loads.
            QVERIFY(tryAgain());
            DevicePasswordDialog *dialog = keyPromptAlone();
            QVERIFY2(dialog, qPrintable(QStringLiteral("no key prompt; the page's title: ") + web.title()));
            QCOMPARE(shown.prompts(), ++prompts);
            QVERIFY(!openDialogOf<CertificateChangedDialog>());
            QVERIFY(web.fails(keyRequired));
            QCOMPARE(rootPagesServed(sim), 0);
            QVERIFY2(keyedRequests(sim).isEmpty(), qPrintable(QStringLiteral("sent: ") + withTheKey(sim)));
            QVERIFY(typeKeys(sim.deviceKey()) && press(Qt::Key_Return));
        }

        // The web page loads anew with the key typed (the device's root page shows it), once;
        // the key withdrawn never went out.
        QTRY_VERIFY(rootPagesServed(sim) > 0 && web.loadedWith(sim.deviceKey()));
        QVERIFY2(sentWithKey(sim, oldKey).isEmpty(), qPrintable(QStringLiteral("old key: ") + sentWithKey(sim, oldKey)));
        QCOMPARE(rootPagesServed(sim), 1);
        QCOMPARE(app.router->currentPage(), web.page);
        QVERIFY(!openDialogOf<CertificateChangedDialog>());
        QVERIFY(!openDialogOf<DevicePasswordDialog>());
        QCOMPARE(shown.questions(), questions);
        QCOMPARE(shown.prompts(), prompts);
    }
};

QTEST_MAIN(TestDeviceKeyDialog)
#include "tst_device_key_dialog.moc"
