// The whole wizard, road by road: the host page with the application's pages, walked
// from its first page to Finish by the controls' accessible names and the keyboard,
// against simulated devices (and periphery, back-end and access point where a road
// needs them). Each road ends by comparing what the device received on "/setup.jsn" or
// "/api/setwifiadv", byte for byte, with the request written out by hand below.
// Run inside a private network namespace (ctest under scripts/run-tests.sh does).
#include "ondrel_core/api/documentation_api.h"
#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/api/telemetry_api.h"
#include "ondrel_core/theme/return_press.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/wifi/scripted_wifi_joiner.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_prompts.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"
#include "ondrel_setup_app/tests/support/ap_test_support.h"
#include "ondrel_setup_app/providers/ap_handover/ap_handover_notifier.h"
#include "tools/backend-simulator/core/backend_sim.h"
#include "tools/device-simulator/core/sim_device.h"
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray kHmacKey = "5a17c0de5a17c0de5a17c0de5a17c0de5a17c0de5a17c0de5a17c0de5a17c0de";
/// This test's own loopback network: devices from .20, the back-end at .2.
const QString kNet = QStringLiteral("127.0.151.");
const QString kBackendIp = kNet + QStringLiteral("2");

/// One request as the device received it, in the form the roads write out.
struct Received {
    QByteArray method;
    bool https = false;
    QString path;
    QByteArray query;
    QByteArray body;
    bool operator==(const Received &) const = default;
};

QString describe(const QList<Received> &list)
{
    QStringList lines;
    for (const Received &r : list)
        lines << QStringLiteral("%1 %2 %3 ?%4 body:%5")
                     .arg(QString::fromLatin1(r.method), r.https ? QStringLiteral("https") : QStringLiteral("http"), r.path,
                          QString::fromLatin1(r.query), QString::fromLatin1(r.body));
    return lines.join(QLatin1Char('\n'));
}

QList<Received> receivedBy(const sim::SimDevice &device)
{
    QList<Received> out;
    for (const sim::SimSetupLogEntry &e : device.setupLog().entries())
        out << Received{e.method, e.https, e.path, e.query, e.body};
    return out;
}

Received getSetup(const QByteArray &query)
{
    return Received{"GET", false, QStringLiteral("/setup.jsn"), query, {}};
}
Received postSetup(const QByteArray &body)
{
    return Received{"POST", true, QStringLiteral("/setup.jsn"), {}, body};
}

/// The steps of `steps` that this build has no wizard page for.
QStringList missingPages(std::initializer_list<ProvisionStep> steps)
{
    const WizardPages pages = provisionWizardPages();
    QStringList missing;
    for (ProvisionStep step : steps)
        if (!pages.has(step))
            missing << QString::number(int(step));
    return missing;
}

/// A road runs only once every page it passes is part of the build.
#define REQUIRE_PAGES(...)                                                                          \
    do {                                                                                            \
        const QStringList missing_ = missingPages({__VA_ARGS__});                                   \
        if (!missing_.isEmpty())                                                                    \
            QSKIP(qPrintable(QStringLiteral("no page yet for steps ") + missing_.join(QLatin1Char(',')))); \
    } while (false)

#define COMPARE_REQUESTS(actual, expected)                                                                         \
    do {                                                                                                           \
        const QList<Received> a_ = (actual);                                                                       \
        const QList<Received> e_ = (expected);                                                                     \
        QVERIFY2(a_ == e_, qPrintable(QStringLiteral("received:\n%1\nexpected:\n%2").arg(describe(a_), describe(e_)))); \
    } while (false)

/// The name assistive technology reads for `w`.
QString accessibleNameOf(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

/// Visible widgets of type W under `root` whose accessible name is `name`.
template <class W>
QList<W *> named(QWidget *root, const QString &name)
{
    QList<W *> out;
    if (!root)
        return out;
    for (W *w : root->findChildren<W *>())
        if (w->isVisibleTo(root->window()) && accessibleNameOf(w) == name)
            out << w;
    return out;
}

/// The catalogue of the Brenvo 9s road: a vendor of our own with a manual, a Modbus TCP
/// meter without control code (so the device gets its register map) reading grid power
/// from a holding register with a scale register and solar power from an input register,
/// and a Modbus slave product that the road passes by.
const char *const kCatalogue = R"({
  "schema_version": 1,
  "vendors": [
    {
      "name": "Kelvora",
      "logo": "",
      "mac_prefixes": [],
      "manual": "kelvora/manual.ditamap",
      "products": [
        {
          "protocol": "modbus_slave",
          "name": "Kelvora Link",
          "model_match": "^KL",
          "ondrel_ctrl": 22,
          "note": "Enable the Modbus slave on the Kelvora Link.",
          "discoverable": false
        },
        {
          "protocol": "modbus_tcp",
          "name": "Kelvora KM-3",
          "model_match": "^KM-?3",
          "modbus_config": {"port": 502, "unit_id": 3, "byte_order": "big_endian", "word_order": "big_endian"},
          "registers": {
            "live_power": {
              "source": "modbus", "unit": "W", "scale": "register",
              "register": {"address": 40100, "type": "holding", "data_type": "int32", "length": 2},
              "scale_register": {"address": 40102, "type": "holding", "data_type": "int16", "length": 1}
            },
            "live_solar": {
              "source": "modbus", "unit": "W", "scale": 1,
              "register": {"address": 30775, "type": "input", "data_type": "float32", "length": 2}
            }
          },
          "device_type": "meter",
          "discoverable": false
        }
      ]
    }
  ]
})";

const char *const kManualMap = R"(<?xml version="1.0" encoding="UTF-8"?>
<map id="kelvora" xml:lang="en-US">
  <title>Kelvora meters</title>
  <topicmeta>
    <othermeta name="Kommunikationstyp" content="modbus-tcp-read"/>
  </topicmeta>
  <topicref href="topics/modbus.dita"/>
</map>
)";

const char *const kManualTopic = R"(<?xml version="1.0" encoding="UTF-8"?>
<concept id="kelvora-modbus" deliveryTarget="app">
  <title>Enable Modbus TCP on the Kelvora meter</title>
  <conbody>
    <p>Open the meter's network menu and switch Modbus TCP on (port 502, unit ID 3).</p>
  </conbody>
</concept>
)";

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

/// The peers and services of one road, the router and the wizard page.
struct Road {
    ScaledTimerSource timers{1};
    std::shared_ptr<MemoryPreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<DialogDeviceAuthPrompts> prompts = std::make_shared<DialogDeviceAuthPrompts>();
    std::shared_ptr<ScriptedWifiJoiner> joiner = std::make_shared<ScriptedWifiJoiner>();
    sim::BackendSimConfig backendConfig{.hmacKey = kHmacKey};
    std::unique_ptr<sim::BackendSimulator> backend;
    QTemporaryDir files;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    QList<Override> extraOverrides;
    std::unique_ptr<ProviderContainer> container;
    QStackedWidget navigator;
    std::unique_ptr<Router> router;
    std::optional<std::optional<DevDevice>> result;
    QPointer<NewProvisionStepper> page;

    ~Road()
    {
        router.reset();
        container.reset();
        joiner->release(std::nullopt); // a join left waiting ends, so its frame goes
    }

    sim::SimDevice &addDevice(sim::SimDeviceConfig cfg)
    {
        cfg.rebootDowntimeMs = 0;
        devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        devices.back()->start();
        return *devices.back();
    }

    /// The container of the application's services over the simulated peers.
    void build()
    {
        backend = std::make_unique<sim::BackendSimulator>(backendConfig);
        if (!backend->listenHttp(QHostAddress(kBackendIp)))
            qFatal("the back-end simulator cannot listen on %s", qPrintable(kBackendIp));
        OndrelCloudClientOptions o;
        o.baseUrl = backend->httpUrl();
        o.hmacKey = kHmacKey;
        auto cloud = std::make_shared<OndrelCloudClient>(o);
        QList<Override> overrides{
            sharedPreferencesProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(prefs)),
            credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(credentials)),
            deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(prompts)),
            ondrelCloudClientProvider.overrideWithValue(cloud),
            documentationApiProvider.overrideWithValue(std::make_shared<DocumentationApi>(
                DocumentationApiOptions{.docsBaseUrl = backend->httpUrl().toString() + QStringLiteral("/docs")})),
            provisionEntryPathProvider.overrideWithValue(std::make_shared<ProvisionEntryPath>()),
        };
        overrides << extraOverrides;
        container = std::make_unique<ProviderContainer>(overrides, &timers);
        router = std::make_unique<Router>();
        router->setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        router->setPageBuilder(RouteId::NewProvision, [this](const Route &route, Router &r) -> QWidget * {
            return new NewProvisionStepper(*container, r, extractDevice(route.extra), provisionWizardPages());
        });
        router->setNavigator(&navigator);
        router->go(HomeRoute{});
        prompts->setParentWidget(&navigator);
        navigator.resize(1280, 800);
        navigator.show();
        navigator.activateWindow();
    }

    /// Opens the wizard for `device` as the device page does and awaits its result.
    bool open(const DevDevice &device)
    {
        [](Road *road, DevDevice d) -> QCoro::Task<> {
            road->result = co_await road->router->push(NewProvisionRoute{std::any(d)});
        }(this, device);
        page = qobject_cast<NewProvisionStepper *>(router->currentPage());
        return page && QTest::qWaitFor([this] { return state().depth() > 0; }, kWaitFloorMs);
    }

    NewProvisionState state() const { return container->read(newProvisionProvider); }
    std::optional<ProvisionStep> step() const
    {
        const NewProvisionState s = state();
        return s.depth() ? s.currentPage() : std::nullopt;
    }
    QWidget *body() const { return page ? page->pageWidget() : nullptr; }
};

} // namespace

class TestWizardRoads : public QObject {
    Q_OBJECT
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<Road> m;
    QStringList m_logs;

    // ------------------------------------------------------------ road drivers

    /// The page of `step` is shown, framed by its label; fails when the build has no
    /// page for it.
    bool onPage(ProvisionStep step)
    {
        if (!QTest::qWaitFor([this, step] { return m->step() == step && m->body(); }, kWaitFloorMs)) {
            qWarning() << "expected page" << int(step) << "but the run is on"
                       << (m->step() ? int(*m->step()) : -1);
            return false;
        }
        QWidget *body = m->body();
        if (body->objectName() == QLatin1String("wizardPageUnavailable")) {
            qWarning() << "no page in this build for step" << int(step);
            return false;
        }
        return m->page->stepLabelWidget()->text() == stepLabel(step);
    }

    /// The one visible control of the shown page (or of the host) called `name`.
    template <class W = QAbstractButton>
    W *control(const QString &name, QWidget *root = nullptr)
    {
        QWidget *where = root ? root : m->page.data();
        W *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                const QList<W *> list = named<W>(where, name);
                found = list.size() == 1 ? list.first() : nullptr;
                return found != nullptr;
            },
            kWaitFloorMs);
        if (!found) {
            QStringList names;
            for (QWidget *w : where->findChildren<QWidget *>())
                if (w->isVisibleTo(where->window()) && !accessibleNameOf(w).isEmpty())
                    names << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), accessibleNameOf(w));
            qWarning().noquote() << "no single visible" << W::staticMetaObject.className() << "named" << name
                                 << "among:\n  " + names.join(QStringLiteral("\n  "));
        }
        return found;
    }

    /// Focuses a control as Tab would and presses the space bar on it.
    bool pressButton(QWidget *b)
    {
        if (!b || !QTest::qWaitFor([b] { return b->isEnabled(); }, kWaitFloorMs))
            return false;
        if (!(b->focusPolicy() & Qt::TabFocus)) {
            qWarning() << accessibleNameOf(b) << "cannot be reached with Tab";
            return false;
        }
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key_Space);
        return true;
    }
    /// The one visible control called `name` that Tab reaches (buttons, switches, cards).
    bool press(const QString &name, QWidget *root = nullptr)
    {
        QWidget *where = root ? root : m->page.data();
        QWidget *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                QList<QWidget *> list;
                for (QWidget *w : named<QWidget>(where, name))
                    if (w->focusPolicy() & Qt::TabFocus)
                        list << w;
                found = list.size() == 1 ? list.first() : nullptr;
                return found != nullptr;
            },
            kWaitFloorMs);
        return pressButton(found ? found : control<QAbstractButton>(name, root));
    }

    /// Types into the text field called `name`, replacing what it holds.
    bool type(const QString &name, const QString &text) { return typeInto(control<QLineEdit>(name), text); }

    /// Next by its name (or Finish when `finish`), waited for until enabled, pressed
    /// with Enter; then the run has moved one page on (or the wizard is closed).
    bool next(bool finish = false)
    {
        const QString label = finish ? texts().stepper.finish() : texts().stepper.next();
        QPushButton *b = control<QPushButton>(label);
        if (!b || !QTest::qWaitFor([b] { return b->isEnabled(); }, kWaitFloorMs)) {
            qWarning() << label << "never became enabled on step" << (m->step() ? int(*m->step()) : -1);
            return false;
        }
        const int depth = m->state().depth();
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key_Return);
        if (finish)
            return QTest::qWaitFor([this] { return m->result.has_value(); }, kWaitFloorMs);
        return QTest::qWaitFor([this, depth] { return m->state().depth() == depth + 1; }, kWaitFloorMs);
    }

    /// A field whose accessible name begins with `label` (option fields name their default too).
    QLineEdit *fieldStarting(const QString &label)
    {
        QLineEdit *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QLineEdit *f : m->page->findChildren<QLineEdit *>())
                    if (f->isVisibleTo(m->page->window()) && accessibleNameOf(f).startsWith(label))
                        found = f;
                return found != nullptr;
            },
            kWaitFloorMs);
        if (!found)
            qWarning() << "no visible field named" << label << "...";
        return found;
    }

    bool typeInto(QLineEdit *field, const QString &text)
    {
        if (!field)
            return false;
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        return field->text() == text;
    }

    /// Types an IPv4 address as a user does: into the first octet box, then on key by
    /// key wherever the focus goes, dots included.
    bool typeAddress(const QString &ip)
    {
        auto *first = control<QLineEdit>(texts().manualIp.label() + QStringLiteral(" 1"));
        if (!first)
            return false;
        first->setFocus(Qt::TabFocusReason);
        for (const QChar c : ip)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        return true;
    }

    /// The modal dialog shown over the wizard, once it is there.
    template <class D>
    D *dialog()
    {
        D *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<D *>(w); d && d->isVisible())
                        found = d;
                return found != nullptr;
            },
            kWaitFloorMs);
        return found;
    }

    bool chooseLanguage(const QString &label)
    {
        return onPage(ProvisionStep::languageSelection) && press(label) && next();
    }

    bool chooseWifi(const QString &ssid, const QString &password, bool tiles = true)
    {
        if (!onPage(ProvisionStep::networkSetup))
            return false;
        if (tiles && !press(texts().network.wifi()))
            return false;
        return type(texts().network.wifiSsid(), ssid) && type(texts().network.wifiPassword(), password) && next();
    }

    bool chooseCloud(bool enabled)
    {
        if (!onPage(ProvisionStep::cloudSetup))
            return false;
        auto *sw = control<QAbstractButton>(texts().cloud.enable());
        if (!sw)
            return false;
        if (sw->isChecked() != enabled && !press(texts().cloud.enable()))
            return false;
        return QTest::qWaitFor([this, enabled] { return m->state().cloudConfig().enabled == enabled; }, kWaitFloorMs) &&
               next();
    }

    /// The upload page uploads by itself; its success view enables Next or Finish.
    bool uploadSucceeds()
    {
        if (!onPage(ProvisionStep::upload))
            return false;
        return QTest::qWaitFor([this] { return m->state().uploadCompleted(); }, kWaitFloorMs);
    }

    /// Finish returns the run's device to whoever opened the wizard.
    std::optional<DevDevice> finish()
    {
        if (!next(true) || !m->result->has_value())
            return std::nullopt;
        return **m->result;
    }

private slots:
    // ------------------------------------------------------------------ the roads

    // A Kestro in secured mode: its plain-HTTP interface refuses the write with 401, so
    // the upload page asks for the device key once (a wrong key first, then the right
    // one), and the parameters go again over HTTPS with the key.
    void kestroSecuredAsksForTheKeyOnce()
    {
        REQUIRE_PAGES(ProvisionStep::languageSelection, ProvisionStep::modeSelection, ProvisionStep::networkSetup, ProvisionStep::cloudSetup, ProvisionStep::upload);
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.firmware = QStringLiteral("k0000411");
        cfg.address = QHostAddress(kNet + QStringLiteral("22"));
        cfg.deviceKey = QStringLiteral("Kx7-secret");
        cfg.httpWriteRefusal = 401;
        sim::SimDevice &kestro = m->addDevice(cfg);
        m->build();
        QVERIFY(m->open(DevDevice::fromDiscovery(kestro.descriptor(), kestro.config().address.toString(), false)));

        QVERIFY(chooseLanguage(texts().language.italiano()));

        QVERIFY(onPage(ProvisionStep::modeSelection));
        QVERIFY(press(texts().mode.mode1()));
        QVERIFY(press(texts().mode.options.auxRelay()));
        QVERIFY(typeInto(fieldStarting(texts().mode.options.auxRelayMinPower()), QStringLiteral("750")));
        QVERIFY(next());

        QVERIFY(onPage(ProvisionStep::networkSetup));
        QVERIFY(press(texts().network.ethernet()));
        QVERIFY(next()); // on its home network: no hand-over

        QVERIFY(chooseCloud(true));

        QVERIFY(onPage(ProvisionStep::upload));
        auto *keyDialog = dialog<DevicePasswordDialog>();
        QVERIFY2(keyDialog, "the upload page never asked for the device key");
        QLineEdit *key = control<QLineEdit>(texts().device.auth.passwordLabel(), keyDialog);
        QVERIFY(typeInto(key, QStringLiteral("wrong-key-1")));
        QTest::keyClick(key, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!keyDialog->errorText().isEmpty(), 10000);
        QVERIFY(typeInto(key, QStringLiteral("Kx7-secret")));
        QTest::keyClick(key, Qt::Key_Return);
        QVERIFY(uploadSucceeds());
        const std::optional<DevDevice> back = finish();
        QVERIFY(back);
        QCOMPARE(back->ipAddress(), kestro.config().address.toString());
        QVERIFY(back->isHttps());

        const QByteArray params = "fsetup=0&language=2&mainmode=1&mm1relaux=1&mm1relauxpmin=750&eth_mode=0&cloudmode=1";
        COMPARE_REQUESTS(receivedBy(kestro), (QList<Received>{
                                                 getSetup(params),                    // refused: 401
                                                 postSetup({}),                       // does HTTPS answer?
                                                 postSetup("pw=wrong-key-1"),         // the dialog's check: refused
                                                 postSetup("pw=Kx7-secret"),          // accepted
                                                 postSetup(params + "&pw=Kx7-secret"),
                                                 postSetup("reboot_device=1&pw=Kx7-secret"),
                                             }));
        QCOMPARE(kestro.setupLog().entries().first().status, 401);
        // The refused attempt asked for the key and was not reported; the second one was.
        QTRY_COMPARE(m->backend->telemetryLog().size(), 1);
        const Json report = m->backend->telemetryLog().first().document;
        QVERIFY(report["outcome"] == Json("success"));
        QVERIFY(report["uploadAttempt"] == Json(2));
    }

    // A Brenvo 9s over plain HTTP with a catalogue Modbus TCP meter: manufacturer (its
    // manual's pre-scan), the documentation, the product, its address with a connection
    // test against the simulated meter, and the register map in the upload. Firmware that
    // repaints by itself: no restart request follows.
    void brenvo9sWithCatalogueModbusMeter()
    {
        REQUIRE_PAGES(ProvisionStep::languageSelection, ProvisionStep::modeSelection, ProvisionStep::vendorSelection, ProvisionStep::vendorDocumentation, ProvisionStep::peripherySelection, ProvisionStep::manualIpConfiguration, ProvisionStep::cloudSetup, ProvisionStep::upload);
        QVERIFY(writeFile(m->files.filePath(QStringLiteral("docs/kelvora/manual.ditamap")), kManualMap));
        QVERIFY(writeFile(m->files.filePath(QStringLiteral("docs/kelvora/topics/modbus.dita")), kManualTopic));
        QVERIFY(writeFile(m->files.filePath(QStringLiteral("catalogue.json")), kCatalogue));
        m->backendConfig.catalogue = kCatalogue;
        m->backendConfig.docsDir = m->files.filePath(QStringLiteral("docs"));
        m->extraOverrides << vendorConfigStorageProvider.overrideWithValue(
            VendorConfigStorage{m->files.filePath(QStringLiteral("home")), m->files.filePath(QStringLiteral("catalogue.json")), 5000ms});

        const VendorsConfig catalogue = VendorsConfig::fromJson(parseJson(kCatalogue));
        const ModbusProduct *km3 = catalogue.vendors.first().products.at(1).asModbusTcp();
        QVERIFY(km3);
        const QString meterIp = kNet + QStringLiteral("30");
        SimModbusPeripheral meter(QHostAddress(meterIp), 502, 3);
        QVERIFY(meter.listen());
        simulateLivePower(meter, *km3, -1250.0, 1);

        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s");
        cfg.firmware = QStringLiteral("b0022600");
        cfg.address = QHostAddress(kNet + QStringLiteral("23"));
        cfg.httpsPort = -1;
        sim::SimDevice &brenvo = m->addDevice(cfg);
        m->build();
        QVERIFY(m->open(DevDevice::fromDiscovery(brenvo.descriptor(), brenvo.config().address.toString(), false)));

        QVERIFY(chooseLanguage(texts().language.english()));

        QVERIFY(onPage(ProvisionStep::modeSelection));
        QVERIFY(press(texts().mode.mode3()));
        QVERIFY(typeInto(fieldStarting(texts().mode.options.controlTolerance()), QStringLiteral("200")));
        QVERIFY(press(texts().mode.options.relayLoad1Title()));
        QVERIFY(typeInto(fieldStarting(texts().mode.options.relayMeterId()), QStringLiteral("1234567")));
        QVERIFY(next());

        QVERIFY(onPage(ProvisionStep::vendorSelection));
        QVERIFY(press(QStringLiteral("Kelvora")));
        QVERIFY(next()); // waits for the manual's pre-scan
        QVERIFY(onPage(ProvisionStep::vendorDocumentation));
        QVERIFY(next());

        QVERIFY(onPage(ProvisionStep::peripherySelection));
        QVERIFY(press(QStringLiteral("Kelvora KM-3")));
        QVERIFY(next());

        QVERIFY(onPage(ProvisionStep::manualIpConfiguration));
        QVERIFY(typeAddress(meterIp));
        QVERIFY(press(texts().manualIp.connect()));
        QTRY_VERIFY_WITH_TIMEOUT(m->state().canAdvance(), 15000);
        QVERIFY(next());

        QVERIFY(chooseCloud(true));
        QVERIFY(uploadSucceeds());
        const std::optional<DevDevice> back = finish();
        QVERIFY(back);
        QCOMPARE(back->ipAddress(), brenvo.config().address.toString());

        COMPARE_REQUESTS(receivedBy(brenvo),
                         QList<Received>{getSetup(
                             "fsetup=0&language=1&mainmode=3&pidtargetdevmax=200&relaymode=1&relaymeterid=1234567"
                             "&ctrl=15&iip=127.0.151.30&m1devtype=2&m2devtype=0&amp=502&amid=3"
                             "&m1iip=127.0.151.30&m1amid=3&m1amp=502&m1regrange=4&m1mradr=30775&m1mrtype=1&m1sradr=0&m1srtype=0"
                             "&regrange=3&mradr=40100&mrtype=3&sradr=40102&srtype=1&mrsign=1&cloudmode=1")});
    }

    /// The device on its access point at `apIp` and the same device, after it moved, at
    /// `lanIp`. This computer is on the access point's network until the device has
    /// received its network settings, then on this test's home network.
    std::pair<sim::SimDevice *, sim::SimDevice *> onAccessPoint(sim::SimDeviceConfig cfg, const QString &apIp,
                                                                const QString &lanIp)
    {
        if (!addLoopbackAddress(apIp))
            return {nullptr, nullptr};
        cfg.address = QHostAddress(apIp);
        cfg.httpsPort = -1;
        sim::SimDevice *ap = &m->addDevice(cfg);
        cfg.address = QHostAddress(lanIp);
        sim::SimDevice *lan = &m->addDevice(cfg);
        auto env = std::make_shared<ApHandoverEnvironment>();
        env->localAddress = [ap]() -> std::optional<QString> {
            return ap->setupLog().entries().isEmpty() ? QStringLiteral("11.11.11.200") : kNet + QStringLiteral("1");
        };
        env->bindToCurrentWifi = []() -> QCoro::Task<bool> { co_return false; };
        env->unbindProcessFromWifi = []() -> QCoro::Task<> { co_return; };
        env->restartWait = 120ms;
        env->checkPause = 20ms;
        m->extraOverrides << apHandoverEnvironmentProvider.overrideWithValue(env)
                          << wifiJoinerProvider.overrideWithValue(std::shared_ptr<WifiJoiner>(m->joiner));
        return {ap, lan};
    }

    // A Dravik IoT reached on its own access point: Wi-Fi chosen, the hand-over pushes
    // the network settings to the access-point address, finds the device again on the
    // home network by its serial number, and the upload goes there without network keys.
    void dravikOnItsAccessPointMovesHome()
    {
        REQUIRE_PAGES(ProvisionStep::networkSetup, ProvisionStep::apNetworkHandover, ProvisionStep::cloudSetup, ProvisionStep::upload);
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("dravikIot35");
        cfg.firmware = QStringLiteral("d0000210");
        const auto [ap, lan] = onAccessPoint(cfg, QStringLiteral("11.11.11.151"), kNet + QStringLiteral("20"));
        QVERIFY2(ap, "run inside a private network namespace (scripts/run-tests.sh)");
        m->build();
        QVERIFY(m->open(DevDevice::fromDiscovery(ap->descriptor(), QStringLiteral("11.11.11.151"), false)));

        QVERIFY(chooseWifi(QStringLiteral("Home Net 5G"), QStringLiteral("p&ss=w+rd 1")));
        QVERIFY(onPage(ProvisionStep::apNetworkHandover));
        QTRY_VERIFY_WITH_TIMEOUT(m->state().networkHandoverComplete(), 30000);
        QVERIFY(next());
        QVERIFY(chooseCloud(false));
        QVERIFY(uploadSucceeds());
        const std::optional<DevDevice> back = finish();
        QVERIFY(back);
        QCOMPARE(back->ipAddress(), kNet + QStringLiteral("20"));
        QCOMPARE(back->sn(), ap->serial());

        COMPARE_REQUESTS(receivedBy(*ap),
                         QList<Received>{getSetup("eth_mode=1&wifi_ssid=Home%20Net%205G&wifi_pwd=p%26ss%3Dw%2Brd%201")});
        COMPARE_REQUESTS(receivedBy(*lan), (QList<Received>{getSetup("fsetup=0&cloudmode=0"), getSetup("reboot_device=1")}));
    }

    // The Wi-Fi meter on its access point: the network page offers Wi-Fi alone, the
    // upload posts the credentials to the meter itself, and the hand-over then follows
    // the meter to the home network; Finish returns it with its new address.
    void wifiMeterUploadsThenMovesHome()
    {
        REQUIRE_PAGES(ProvisionStep::networkSetup, ProvisionStep::upload, ProvisionStep::apNetworkHandover);
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("wifimeter");
        const auto [ap, lan] = onAccessPoint(cfg, QStringLiteral("11.11.11.152"), kNet + QStringLiteral("21"));
        QVERIFY2(ap, "run inside a private network namespace (scripts/run-tests.sh)");
        m->build();
        QVERIFY(m->open(DevDevice::fromDiscovery(ap->descriptor(), QStringLiteral("11.11.11.152"), false)));

        QVERIFY(chooseWifi(QStringLiteral("Home Net 5G"), QStringLiteral("pa\"ss w&rd"), false));
        QVERIFY(uploadSucceeds());
        QVERIFY(next()); // on to the hand-over
        QVERIFY(onPage(ProvisionStep::apNetworkHandover));
        QTRY_VERIFY_WITH_TIMEOUT(m->state().networkHandoverComplete(), 30000);
        const std::optional<DevDevice> back = finish();
        QVERIFY(back);
        QCOMPARE(back->ipAddress(), kNet + QStringLiteral("21"));

        const Received posted{"POST", false, QStringLiteral("/api/setwifiadv"), {},
                              "{\"ssid\":\"Home Net 5G\",\"pwd\":\"pa\\\"ss w&rd\",\"dhcp\":true}"};
        COMPARE_REQUESTS(receivedBy(*ap), QList<Received>{posted});
        COMPARE_REQUESTS(receivedBy(*lan), QList<Received>{});
        QVERIFY(!SettingsStore(m->prefs).provisioningWizardVisited());
    }

    void initTestCase()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_texts = std::make_unique<TranslationProvider>();
        installReturnPress(*qApp); // Return presses the focused button, as in the app
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) { m_logs << lines; });
    }

    void init()
    {
        m_logs.clear();
        m = std::make_unique<Road>();
    }

    void cleanup()
    {
        m.reset();
    }
};

QTEST_MAIN(TestWizardRoads)
#include "tst_wizard_roads.moc"
