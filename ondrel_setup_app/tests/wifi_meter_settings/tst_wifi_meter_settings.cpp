// The Wi-Fi meter settings: the ratio, preset and address rules, and the page against
// the simulated meter over real HTTP (load, save order, reseeding, failures).
// ONDREL_WRITE_SCREENSHOTS=1 also writes the look review pictures to docs/screenshots.
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/tests/support/wheel_input.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/wifi_meter_settings/wifi_meter_settings_provider.h"
#include "ondrel_setup_app/screens/wifi_meter_settings/wifi_meter_settings_screen.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <cmath>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;
using ondrel::testing::turnWheel;

namespace {

// The data tables have plain double columns, which can't hold "no value", so NaN stands for it
// there and becomes an empty optional here.
std::optional<double> opt(double v)
{
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

// A negative number in the preset column means "Other" and gives no preset. Any other number is
// cast unchecked, so a table row must use int(CtClampPreset::...) and not a number of its own.
std::optional<CtClampPreset> presetOf(int v)
{
    return v < 0 ? std::nullopt : std::optional<CtClampPreset>(CtClampPreset(v));
}

// Types the address key by key into the four boxes, so the page sees the edits a user would make.
// selectAll() lets the first key replace the old part. A part missing from the address sends no
// keys: "192.168.1" would leave the fourth box as it was.
void fillAddress(IpAddressField *field, const QString &address)
{
    const QStringList octets = address.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        field->box(i)->selectAll();
        QTest::keyClicks(field->box(i), octets.value(i));
    }
}

// Gives each recorded request as "METHOD target", in the order the simulator lists them, so a test
// can check both what was sent and in which order.
QStringList pathsOf(const SimDevice &sim)
{
    QStringList out;
    for (const SimRecordedRequest &r : sim.requests())
        out << QString::fromLatin1(r.method) + QLatin1Char(' ') + QString::fromUtf8(r.target);
    return out;
}

} // namespace

// The rule tests call the free functions behind the page with table rows. The page tests each
// build their own Rig, so a ratio, fault or request list never carries over from one test to the
// next.
class TestWifiMeterSettings : public QObject {
    Q_OBJECT

    struct Rig {
        // Starts a simulated meter on a loopback address of its own and builds the client,
        // repository and provider container that the page needs. Two rigs alive at once need
        // different addresses, because both listen on port 80. Some systems only let privileged
        // processes open that port.
        explicit Rig(const QString &address = QStringLiteral("127.0.65.2"))
        {
            SimDeviceConfig cfg;
            cfg.type = QStringLiteral("wifimeter");
            cfg.address = QHostAddress(address);
            cfg.httpPort = 80;
            cfg.httpsPort = -1;
            sim = std::make_unique<SimDevice>(cfg);
            sim->start();
            client = DeviceHttpClient::createClient(2s, 2s);
            repository = std::make_shared<HttpDeviceRepository>(*client, cache);
            // The override hands the page this rig's repository, so its reads and writes go over
            // HTTP to the simulator started above.
            container = std::make_unique<ProviderContainer>(
                QList<Override>{deviceRepositoryProvider.overrideWithValue(repository)});
            meter = DevDevice::fromDiscovery(sim->descriptor(), address, false);
        }
        // The page was built on *container, so it must go first, and its toast host goes with it
        // as its child. The remaining fields then go in reverse order of declaration: the
        // repository before the cache and the client it was made from.
        ~Rig()
        {
            screen.reset();
            container.reset();
        }
        // Call this after setRatio() or addFault() when the first load should meet them. The load
        // is not finished on return, so tests wait for isSeeded() and saveButton() before they
        // touch the page. The rig keeps ownership of the returned page, and a second call would
        // delete the first one.
        WifiMeterSettingsScreen *open()
        {
            screen = std::make_unique<WifiMeterSettingsScreen>(*container, meter);
            screen->resize(900, 1000);
            host = new ToastHost(screen.get()); // belongs to the page
            screen->show();
            return screen.get();
        }
        // Writes through the same repository as the page and waits for the answer. The simulator
        // therefore records this request too, which is one reason why tests call clearRequests()
        // before they look at what a save sends.
        void setRatio(double ratio) { waitForTask(repository->writeCtRatio(meter, ratio)); }

        std::unique_ptr<SimDevice> sim;
        std::unique_ptr<HttpClient> client;
        DevicePasswordCache cache{std::make_shared<MemoryCredentialStore>()};
        std::shared_ptr<HttpDeviceRepository> repository;
        std::unique_ptr<ProviderContainer> container;
        DevDevice meter;
        std::unique_ptr<WifiMeterSettingsScreen> screen;
        // Null until open(), and valid only as long as the page it was made for.
        ToastHost *host = nullptr;
    };

    // Made once in initTestCase() and kept until the test object goes, so it spans all the tests.
    std::unique_ptr<TranslationProvider> m_texts;

    void writeScreenshot(QWidget *screen, const QString &name)
    {
        // Any non-empty value switches the pictures on, even "0". ONDREL_TEST_SOURCE_DIR must then
        // be set as well, because the target folder is that value followed by /docs/screenshots.
        if (qEnvironmentVariableIsEmpty("ONDREL_WRITE_SCREENSHOTS"))
            return;
        const QString dir = qEnvironmentVariable("ONDREL_TEST_SOURCE_DIR") + QStringLiteral("/docs/screenshots");
        QDir().mkpath(dir);
        for (const QSize size : {QSize(1280, 800), QSize(600, 800)}) {
            screen->resize(size);
            // Lets the event loop handle the resize, so the layout is up to date before the scroll
            // range is read and the picture is taken.
            QTest::qWait(80);
            // The clamp card is the subject of the "Other" picture.
            if (name == QLatin1String("other"))
                for (QScrollArea *area : screen->findChildren<QScrollArea *>())
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            // For the name "preset" and the first size this gives
            // wifi-meter-settings-preset-1280x800.png.
            screen->grab().save(QStringLiteral("%1/wifi-meter-settings-%2-%3x%4.png")
                                    .arg(dir, name)
                                    .arg(size.width())
                                    .arg(size.height()));
        }
        // Back to the size set in open(), so the rest of the test runs on the same layout whether
        // or not pictures were written.
        screen->resize(900, 1000);
    }

private slots:
    // Qt Test runs this once before the first test. The cast needs a real QApplication, which
    // QTEST_MAIN creates when the widgets module is in use.
    void initTestCase()
    {
        applyTheme(*qobject_cast<QApplication *>(QCoreApplication::instance()), darkTheme());
        m_texts = std::make_unique<TranslationProvider>();
    }

    // ---------------------------------------------------------------- rules

    void ratioRules_data()
    {
        QTest::addColumn<int>("preset"); // -1: "Other"
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("secondary");
        QTest::addColumn<double>("loaded"); // NaN: none
        QTest::addColumn<double>("ratio");  // NaN: none
        QTest::addColumn<bool>("valid");
        const double none = std::nan("");
        // The preset decides: the result is its 1.5, although the meter reported 2.
        QTest::newRow("preset a100") << int(CtClampPreset::a100) << QString() << QString() << 2.0 << 1.5 << true;
        // The typed 600 / 25 would give 12, but with a preset chosen the fields don't count and
        // the result is 9.
        QTest::newRow("preset keeps typed fields aside") << int(CtClampPreset::a600) << "600" << "25" << none << 9.0 << true;
        // With "Other" the ratio is primary / secondary / 2, here 100 / 50 / 2 = 1.
        QTest::newRow("100 A / 50 mA") << -1 << "100" << "50" << none << 1.0 << true;
        // A ratio outside 1 to 9 is still worked out, 600 / 25 / 2 = 12, so that the page can show
        // it. Only the validity check turns it down.
        QTest::newRow("600 A / 25 mA") << -1 << "600" << "25" << none << 12.0 << false;
        QTest::newRow("decimal comma") << -1 << "100,5" << "50" << none << 1.005 << true;
        // Both limits belong to the valid range: 2 / 1 / 2 = 1 here and 18 / 1 / 2 = 9 in the next
        // row.
        QTest::newRow("lower limit") << -1 << "2" << "1" << none << 1.0 << true;
        QTest::newRow("upper limit") << -1 << "18" << "1" << none << 9.0 << true;
        QTest::newRow("below 1") << -1 << "1.8" << "1" << none << 0.9 << false;
        QTest::newRow("above 9") << -1 << "18.2" << "1" << none << 9.1 << false;
        // As soon as one field has text, the meter's own 1.5 no longer steps in. An incomplete or
        // unusable pair gives no ratio at all, so a half-typed entry can't pass as the old value.
        QTest::newRow("only primary") << -1 << "100" << "" << 1.5 << none << false;
        QTest::newRow("zero secondary") << -1 << "100" << "0" << 1.5 << none << false;
        QTest::newRow("not a number") << -1 << "abc" << "50" << 1.5 << none << false;
        // Only with both fields empty does the ratio loaded from the meter count.
        QTest::newRow("untouched: meter's ratio") << -1 << "" << "" << 2.0 << 2.0 << true;
        QTest::newRow("untouched, meter named none") << -1 << "" << "" << none << none << false;
    }
    void ratioRules()
    {
        QFETCH(int, preset);
        QFETCH(QString, primary);
        QFETCH(QString, secondary);
        QFETCH(double, loaded);
        QFETCH(double, ratio);
        QFETCH(bool, valid);
        const CtRatioInput input{presetOf(preset), primary, secondary, opt(loaded)};
        const std::optional<double> got = ctRatioOf(input);
        // NaN is not equal even to itself, so an expected "none" needs its own branch. Ratios are
        // compared with a small tolerance because 100.5 / 50 / 2 need not hit 1.005 exactly in
        // binary.
        if (std::isnan(ratio))
            QCOMPARE(got, std::nullopt);
        else
            QVERIFY2(got && std::abs(*got - ratio) < 1e-12, qPrintable(got ? QString::number(*got) : QStringLiteral("none")));
        QCOMPARE(ctRatioValid(input), valid);
        // DHCP is on, so the empty address list is accepted and the result depends on the ratio
        // alone.
        QCOMPARE(meterSaveEnabled(false, true, {}, input), valid);
        QVERIFY(!meterSaveEnabled(true, true, {}, input)); // never while saving
    }

    void presetsAndRatioTexts()
    {
        // Only these five ratios belong to a preset. A valid ratio between them, such as 2 or
        // 1.25, gives none, and the page then shows "Other".
        const QList<QPair<double, std::optional<CtClampPreset>>> presets{
            {1.0, CtClampPreset::a75}, {1.5, CtClampPreset::a100}, {3.0, CtClampPreset::a200},
            {6.0, CtClampPreset::a400}, {9.0, CtClampPreset::a600}, {2.0, std::nullopt}, {1.25, std::nullopt}};
        for (const auto &[ratio, preset] : presets)
            QCOMPARE(ctClampPresetFromRatio(ratio), preset);
        QCOMPARE(ctClampPresetFromRatio(std::nullopt), std::nullopt);
        // Whole ratios have no decimals and others no trailing zeros, while 1/3 keeps enough
        // digits to read back as the same double.
        QCOMPARE(formatCtRatio(3.0), QStringLiteral("3"));
        QCOMPARE(formatCtRatio(1.5), QStringLiteral("1.5"));
        QCOMPARE(formatCtRatio(1.0 / 3.0), QStringLiteral("0.3333333333333333"));
        // Spaces around the number are dropped and a comma counts as the decimal point. Empty text
        // is no number, not zero.
        QCOMPARE(parseDecimalInput(QStringLiteral(" 12,5 ")), std::optional<double>(12.5));
        QCOMPARE(parseDecimalInput(QString()), std::nullopt);
    }

    void addressRules_data()
    {
        QTest::addColumn<bool>("dhcp");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<bool>("valid");
        // The order is address, subnet mask, gateway, DNS server, the same as the page's
        // addressField(0) to addressField(3).
        const QStringList good{"192.168.1.50", "255.255.255.0", "192.168.1.1", "192.168.1.1"};
        QTest::newRow("dhcp ignores the fields") << true << QStringList{"", "x", "1.2", ""} << true;
        QTest::newRow("static complete") << false << good << true;
        QTest::newRow("static, three parts") << false << QStringList{"192.168.1", good[1], good[2], good[3]} << false;
        // "192.168..1" still splits into four parts, so counting the parts would not be enough;
        // each one must also be filled.
        QTest::newRow("static, an empty part") << false << QStringList{good[0], good[1], "192.168..1", good[3]} << false;
        QTest::newRow("static, an empty field") << false << QStringList{good[0], good[1], good[2], ""} << false;
    }
    void addressRules()
    {
        QFETCH(bool, dhcp);
        QFETCH(QStringList, addresses);
        QFETCH(bool, valid);
        QCOMPARE(meterNetworkValid(dhcp, addresses), valid);
        // The 75 A preset always supplies a valid ratio, so here the result depends on the
        // addresses alone.
        QCOMPARE(meterSaveEnabled(false, dhcp, addresses, CtRatioInput{CtClampPreset::a75, {}, {}, {}}), valid);
    }

    // ---------------------------------------------------------------- page

    void savesNetworkThenTheChangedRatioAndReseeds()
    {
        Rig r;
        // The starting ratio must differ from the 1 chosen later, because a save writes the ratio
        // only when it has changed.
        r.setRatio(1.5);
        WifiMeterSettingsScreen *s = r.open();
        // saveButton() is null while there is no loaded form, so it is part of the wait and not
        // used before.
        QTRY_VERIFY(s->isSeeded() && s->saveButton());
        QCOMPARE(s->presetBox()->currentText(), QStringLiteral("100 A Ondrel"));
        QVERIFY(!s->clampFields()->isVisibleTo(s));
        QVERIFY(s->dhcpButton()->isChecked());
        QVERIFY(!s->addressFields()->isVisibleTo(s));
        QVERIFY(s->saveButton()->isEnabled());
        writeScreenshot(s, QStringLiteral("preset"));

        // Static addressing; the gateway and DNS server the meter reported are empty.
        s->staticButton()->click();
        QVERIFY(s->addressFields()->isVisibleTo(s));
        QCOMPARE(s->addressHint()->property("valid").toBool(), false);
        QVERIFY(!s->saveButton()->isEnabled());
        // Field 1 is left out because the meter already reported a subnet mask; the end of the
        // test checks that it came through the save as 255.255.255.0.
        fillAddress(s->addressField(0), QStringLiteral("192.168.1.50"));
        fillAddress(s->addressField(2), QStringLiteral("192.168.1.1"));
        fillAddress(s->addressField(3), QStringLiteral("192.168.1.1"));
        const QString entered = s->controller(0).text() + QLatin1Char('|') + s->controller(1).text() + QLatin1Char('|')
                                + s->controller(2).text() + QLatin1Char('|') + s->controller(3).text();
        QVERIFY2(s->addressHint()->property("valid").toBool(), qPrintable(entered));
        writeScreenshot(s, QStringLiteral("static"));

        // "Other" with 100 A / 50 mA: ratio 1.
        s->presetBox()->setCurrentIndex(s->presetBox()->count() - 1);
        // setCurrentIndex() doesn't emit activated(), which Qt keeps for a choice made by the
        // user, so the test emits it to stand in for that choice.
        emit s->presetBox()->activated(s->presetBox()->count() - 1);
        QVERIFY(s->clampFields()->isVisibleTo(s));
        QCOMPARE(s->ratioLabel()->text(), QStringLiteral("1.5")); // fields empty: the meter's own ratio
        QTest::keyClicks(s->primaryField(), QStringLiteral("600"));
        // One field alone gives no ratio, and the label shows a dash instead of falling back to
        // 1.5.
        QCOMPARE(s->ratioLabel()->text(), QStringLiteral("\u2014"));
        QTest::keyClicks(s->secondaryField(), QStringLiteral("25"));
        QCOMPARE(s->ratioLabel()->text(), QStringLiteral("12"));
        QVERIFY(s->ratioInvalidLabel()->isVisibleTo(s));
        QVERIFY(!s->saveButton()->isEnabled());
        // setText() replaces the whole text, where more key clicks would have added to "600". In
        // between, 100 / 25 / 2 = 2 holds for a moment, then the second field brings it to 1.
        s->primaryField()->setText(QStringLiteral("100"));
        s->secondaryField()->setText(QStringLiteral("50"));
        QCOMPARE(s->ratioLabel()->text(), QStringLiteral("1"));
        QVERIFY(!s->ratioInvalidLabel()->isVisibleTo(s));
        QVERIFY(s->saveButton()->isEnabled());
        writeScreenshot(s, QStringLiteral("other"));

        // Drops the requests of setRatio() and the first load, so index 0 below is the first
        // request of the save.
        r.sim->clearRequests();
        s->saveButton()->click();
        // The click must set the saving state at once, before the event loop runs again; otherwise
        // a second click could start another save.
        QVERIFY(s->isSaving());
        QVERIFY(!s->saveButton()->isEnabled());
        QTRY_VERIFY(!s->isSaving() && s->isSeeded());
        const QStringList paths = pathsOf(*r.sim);
        // The network settings go first and the ratio second. The ratio is sent at all only
        // because 1 differs from the loaded 1.5, and the write is a GET with the value in its
        // path.
        QCOMPARE(paths.value(0), QStringLiteral("POST /api/setwifiadv"));
        QCOMPARE(paths.value(1), QStringLiteral("GET /api/ct=1"));
        // Read again and filled from what the meter reports now.
        QCOMPARE(paths.mid(2), (QStringList{QStringLiteral("GET /api/wifidata.jsn"), QStringLiteral("GET /api/ct")}));
        const Json wifi = r.sim->wifiSettings();
        QCOMPARE(wifi["dhcp"].get<int>(), 0);
        QCOMPARE(wifi["ip"].get<std::string>(), std::string("192.168.1.50"));
        QCOMPARE(wifi["gw"].get<std::string>(), std::string("192.168.1.1"));
        QCOMPARE(r.sim->ctRatio(), 1.0);
        QVERIFY(r.host->visibleTexts().contains(texts().device.meterSettings.saved() + QStringLiteral("\n")
                                                + texts().device.meterSettings.rebootHint()));
        QCOMPARE(r.host->visibleKinds(), QList<ToastKind>{ToastKind::Success});
        QTRY_COMPARE(s->presetBox()->currentText(), QStringLiteral("75 A Ondrel")); // ratio 1 is the 75 A clamp
        QVERIFY(s->staticButton()->isChecked());
        QCOMPARE(s->addressField(0)->address(), QStringLiteral("192.168.1.50"));
        QCOMPARE(s->controller(1).text(), QStringLiteral("255.255.255.0"));
    }

    void unchangedRatioIsNotWritten_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("shown");
        QTest::newRow("preset ratio 1.5") << 1.5 << QStringLiteral("100 A Ondrel");
        QTest::newRow("own ratio 2") << 2.0 << QStringLiteral("Other");
    }
    void unchangedRatioIsNotWritten()
    {
        QFETCH(double, ratio);
        QFETCH(QString, shown);
        Rig r;
        r.setRatio(ratio);
        WifiMeterSettingsScreen *s = r.open();
        QTRY_VERIFY(s->isSeeded() && s->saveButton());
        QCOMPARE(s->presetBox()->currentText(), shown);
        // With 2 no preset fits, so the page shows "Other" with empty fields and the meter's
        // ratio. Saving like this yields the loaded 2 again, which counts as unchanged.
        if (shown == QLatin1String("Other")) {
            QCOMPARE(s->primaryField()->text(), QString());
            QCOMPARE(s->ratioLabel()->text(), QStringLiteral("2"));
        }
        r.sim->clearRequests();
        s->saveButton()->click();
        QTRY_VERIFY(!s->isSaving() && s->isSeeded());
        const QStringList paths = pathsOf(*r.sim);
        QCOMPARE(paths.value(0), QStringLiteral("POST /api/setwifiadv"));
        // The "=" marks a ratio write. The read after the save is plain /api/ct, so this filter
        // doesn't catch it.
        QVERIFY2(paths.filter(QStringLiteral("/api/ct=")).isEmpty(), qPrintable(paths.join(", ")));
        // DHCP: the hidden address fields were sent as they were seeded.
        QCOMPARE(r.sim->wifiSettings()["ip"].get<std::string>(), std::string("127.0.65.2"));
    }

    // Scrolling the page with the wheel while the pointer passes over the current-transformer
    // choice scrolls the page (where it can) and leaves the choice and what Save writes.
    void wheelOverTheClampChoiceScrollsThePage_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSize>("size");
        QTest::newRow("preset, narrow") << 1.5 << QSize(600, 480);
        QTest::newRow("other, narrow") << 2.0 << QSize(600, 480);
        QTest::newRow("preset, wide") << 1.5 << QSize(1280, 800);
        QTest::newRow("other, wide") << 2.0 << QSize(1280, 800);
    }
    void wheelOverTheClampChoiceScrollsThePage()
    {
        QFETCH(double, ratio);
        QFETCH(QSize, size);
        Rig r;
        r.setRatio(ratio);
        WifiMeterSettingsScreen *s = r.open();
        s->resize(size);
        QTRY_VERIFY(s->isSeeded() && s->saveButton());
        QComboBox *preset = s->presetBox();
        const QString shown = preset->currentText();
        const bool ownRatio = s->clampFields()->isVisibleTo(s);
        auto *scroll = s->findChild<QScrollArea *>();
        // The margin, 160 pixels for a height of 480, keeps the choice away from the edge of the
        // view, so that the page has room to move in the steps below.
        scroll->ensureWidgetVisible(preset, 0, size.height() / 3);
        QScrollBar *bar = scroll->verticalScrollBar();
        // Positive steps move the page down and negative ones up. One more step goes up than down,
        // so both directions are tried from different positions.
        for (const int notches : {1, 1, -1, -1, -1}) {
            const int at = bar->value();
            turnWheel(preset, notches);
            QCOMPARE(preset->currentText(), shown);
            // Movement is asked for only if the bar has room in that direction. On a page that
            // fits its window the bar stays at 0, and only the unchanged choice is checked.
            if (notches > 0 ? at < bar->maximum() : at > 0)
                QVERIFY2(bar->value() != at, "the page scrolls where it can");
        }
        QCOMPARE(s->clampFields()->isVisibleTo(s), ownRatio);
        r.sim->clearRequests();
        s->saveButton()->click();
        QTRY_VERIFY(!s->isSaving() && s->isSeeded());
        // The text alone could hide a changed value, so the save is checked too: no ratio write
        // means the page still holds the loaded ratio.
        QVERIFY2(pathsOf(*r.sim).filter(QStringLiteral("/api/ct=")).isEmpty(), qPrintable(pathsOf(*r.sim).join(", ")));
    }

    void loadFailureOffersRetry()
    {
        Rig r;
        // The fault has to be in place before open(), because the page's first load must run into
        // it.
        r.sim->addFault(QStringLiteral("/api/wifidata.jsn=500"));
        WifiMeterSettingsScreen *s = r.open();
        QWidget *failure = nullptr;
        // The assignment inside the condition is intended: the lookup is repeated until the
        // failure widget turns up. The outer parentheses keep the compiler from warning about it.
        QTRY_VERIFY((failure = s->findChild<QWidget *>(QStringLiteral("MeterLoadFailure"))));
        QVERIFY(!s->saveButton());
        // Must come before the click, or the retry would fail like the first load.
        r.sim->clearFaults();
        s->findChild<QPushButton *>(QStringLiteral("MeterRetry"))->click();
        QTRY_VERIFY(s->isSeeded() && s->saveButton());
        // A failed ratio read alone is no failure: no preset, no ratio, save waits for one.
        Rig r2(QStringLiteral("127.0.65.3"));
        r2.sim->addFault(QStringLiteral("/api/ct=500"));
        WifiMeterSettingsScreen *s2 = r2.open();
        QTRY_VERIFY(s2->isSeeded() && s2->saveButton());
        // With no ratio from the meter and both fields empty there is nothing to save, the same
        // case as the last row of ratioRules_data(). Save stays off until a preset or a valid pair
        // is entered.
        QCOMPARE(s2->presetBox()->currentText(), QStringLiteral("Other"));
        QCOMPARE(s2->ratioLabel()->text(), QStringLiteral("\u2014"));
        QVERIFY(!s2->saveButton()->isEnabled());
    }

    void saveFailureKeepsTheInput()
    {
        Rig r;
        WifiMeterSettingsScreen *s = r.open();
        QTRY_VERIFY(s->isSeeded() && s->saveButton());
        // The enum value serves as the index, so the box must list the presets in enum order with
        // "Other" at the end. The text check further down would show a mismatch.
        s->presetBox()->setCurrentIndex(int(CtClampPreset::a200));
        emit s->presetBox()->activated(int(CtClampPreset::a200));
        r.sim->addFault(QStringLiteral("/api/setwifiadv=500"));
        r.sim->clearRequests();
        s->saveButton()->click();
        QTRY_VERIFY(!s->isSaving());
        // Without the "=" this filter catches ratio reads as well as writes. A failed save must
        // therefore not reload the page either, which would replace the user's input with the
        // meter's values.
        QVERIFY(pathsOf(*r.sim).filter(QStringLiteral("/api/ct")).isEmpty()); // no ratio after a failed network write
        QCOMPARE(r.host->visibleKinds(), QList<ToastKind>{ToastKind::Error});
        // Only the start is compared, because the line after it carries the details of the
        // failure.
        QVERIFY(r.host->visibleTexts().first().startsWith(texts().device.meterSettings.saveFailed() + QStringLiteral("\n")));
        QCOMPARE(s->presetBox()->currentText(), QStringLiteral("200 A Ondrel"));
        QVERIFY(s->saveButton()->isEnabled());
        r.sim->clearFaults();
        // Saves again without touching the form, so the 3 that arrives, the ratio of the 200 A
        // preset, can only come from the input kept after the failure.
        s->saveButton()->click();
        QTRY_COMPARE(r.sim->ctRatio(), 3.0);
        // The save and the reload after it have their answers before the rig goes.
        QTRY_VERIFY(!s->isSaving() && s->isSeeded());
    }
};

// Creates the application object and runs the private slots as tests. The .moc include below is
// needed because a Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestWifiMeterSettings)
#include "tst_wifi_meter_settings.moc"
