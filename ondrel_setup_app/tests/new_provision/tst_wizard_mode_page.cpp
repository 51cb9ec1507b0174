// The operating-mode page against a real run: which modes and options each device type
// and firmware gets, the defaults the options show, what typing stores (64-bit, digits
// only), the meter-ID message and when Next may go on, and keyboard use.
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/int_field.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/screens/new_provision/mode/mode_selection.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace ondrel;

namespace {

// Both coroutines end without doing anything. They sit in the unnamed namespace, so another test
// source can use the same names without a clash at link time.
QCoro::Task<> noUpload(NewProvisionState, std::shared_ptr<DeviceRepository>) { co_return; }
QCoro::Task<> noReport(ProvisionReportRequest) { co_return; }

// Serial and firmware together decide what the page offers: with the same b0022300, this serial
// gets seven modes and the next one eight.
const QString kBrenvo = QStringLiteral("2001000000000042");
const QString kBrenvo9s = QStringLiteral("2003000000000042");
const QString kKestro = QStringLiteral("1401000000000042");
const QString kTyrmel2 = QStringLiteral("1601500000000042");

/// A run on the mode page of a device with this serial number and firmware.
struct Run {
    // Declared before the watch so that it outlives it on destruction.
    std::unique_ptr<ProviderContainer> container;
    Watch<NewProvisionState> watch;

    // With `start` false the run has no device at all, which is how the page without modes is
    // tested.
    Run(const QString &sn, const QString &fw, bool start = true)
    {
        ProvisionUploadOps ops{.uploadConfig = noUpload, .reportProvision = noReport};
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr)});
        watch = container->watch(newProvisionProvider);
        // Returns only after the watch is set, so state() and run() also work on a run that was
        // not started.
        if (!start)
            return;
        const DevDevice device(QStringLiteral("Device"), 0, sn, fw, QStringLiteral("192.168.1.20"), false);
        run()->startProvision(device, *device.deviceType());
        // Stops after five steps even if the mode page was not reached. Nothing here reports that;
        // offeredModes() checks the page itself.
        for (int i = 0; i < 5 && state().currentPage() != ProvisionStep::modeSelection; ++i) {
            // The language page is the only one on the way that gets a choice here; others are
            // passed with whatever they start with.
            if (state().currentPage() == ProvisionStep::languageSelection)
                run()->selectLanguage(DeviceLanguage::english);
            run()->nextStep();
        }
    }
    NewProvisionNotifier *run() { return static_cast<NewProvisionNotifier *>(watch.notifierBase()); }
    NewProvisionState state() { return watch.value(); }
    // Falls back to an empty ModeConfig, so the tests can poll a field before a config exists. An
    // absent config and an unset field therefore look alike.
    ModeConfig mode() { return state().modeConfig().value_or(ModeConfig{}); }
};

/// Replaces a field's text as a user would: select all, then type (empty: delete).
void retype(IntField *field, const QString &text)
{
    // keyClicks() sends one character at a time, so the run sees every stage: typing "123" passes
    // through 1 and 12. The first character replaces the selected text.
    QLineEdit *edit = field->lineEdit();
    edit->setFocus();
    edit->selectAll();
    // Typing an empty string would send no key and leave the old text standing, so the selection
    // is deleted instead.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

// Accepts null, because the page's getters give null for a control that is not there.
// isVisibleTo() asks whether the widget would be visible if `root` were, so the page itself need
// not be on screen.
bool shown(QWidget *w, QWidget *root) { return w && w->isVisibleTo(root); }

QString labelOf(IntField *field)
{
    // Takes the first label found as the caption. The field has an error label too, so the caption
    // has to stay ahead of it among the children.
    const QList<QLabel *> labels = field->findChildren<QLabel *>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

/// The option controls shown under the chosen tile, by name.
QStringList optionControls(ModeSelection &page)
{
    // The names come out in the order of the add() calls, and the expected lists in
    // optionsByCapability_data() have to follow that order. The relay load and meter ID fields are
    // not reported.
    QStringList out;
    auto add = [&](QWidget *w, const char *name) {
        if (shown(w, &page))
            out << QLatin1String(name);
    };
    add(page.auxRelaySwitch(), "auxSwitch");
    add(page.auxRelayMinPowerField(), "auxMinPower");
    add(page.controlToleranceField(), "tolerance");
    add(page.relayOption(0), "relay0");
    add(page.relayOption(1), "relay1");
    add(page.schaltLevField(), "schaltLev");
    add(page.schaltRegulateSwitch(), "schaltSwitch");
    add(page.schaltT1Field(), "t1");
    add(page.schaltT2Field(), "t2");
    add(page.schaltT3Field(), "t3");
    return out;
}

} // namespace

// Each test function, and each data row, starts from a new Run and a new page, so no choice
// carries over between them.
class TestWizardModePage : public QObject {
    Q_OBJECT
    TranslationProvider m_translations;
private slots:
    void offeredModes_data()
    {
        // An empty "mode8" text means that the row's device does not offer mode 8, and the test
        // then skips the mode 8 checks. "power" is the figure expected in the descriptions.
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<QList<MainMode>>("modes");
        QTest::addColumn<QString>("power");
        QTest::addColumn<QString>("mode8");
        using M = MainMode;
        const QList<M> seven = {M::mode1, M::mode2, M::mode3, M::mode4, M::mode5, M::mode6, M::mode7};
        const QList<M> eight = seven + QList<M>{M::mode8};
        const auto &t = texts().mode;
        // This row and the next offer the same eight modes; the firmware changes only which text
        // mode 8 carries.
        QTest::newRow("brenvo9s with Tuxhorn") << kBrenvo9s << "b0022300" << eight << "9" << t.description8tuxhornmode();
        QTest::newRow("brenvo9s with frequency mode") << kBrenvo9s << "b0020300" << eight << "9"
                                                      << t.description8frequencymode();
        // Same serial as above, but this firmware leaves mode 8 out.
        QTest::newRow("brenvo9s without mode 8") << kBrenvo9s << "b0021000" << seven << "9" << QString();
        QTest::newRow("brenvo") << kBrenvo << "b0022300" << seven << "3" << QString();
        QTest::newRow("kestro") << kKestro << "k0000400" << QList<M>{M::mode1, M::mode2} << "3" << QString();
        // Modes 1 and 3 without 2: the offered modes need not be consecutive, so a tile's position
        // does not give its mode.
        QTest::newRow("tyrmel 2") << kTyrmel2 << "t0002300" << QList<M>{M::mode1, M::mode3} << "3" << QString();
    }

    void offeredModes()
    {
        QFETCH(QString, sn);
        QFETCH(QString, fw);
        QFETCH(QList<MainMode>, modes);
        QFETCH(QString, power);
        QFETCH(QString, mode8);
        Run r(sn, fw);
        // The constructor gives up silently when it runs out of steps, so this makes sure the
        // checks below concern the right page.
        QCOMPARE(r.state().currentPage(), ProvisionStep::modeSelection);
        ModeSelection page(*r.container);
        QList<MainMode> offered;
        for (ModeTile *t : page.tiles())
            offered << t->mode();
        // Compares the order of the tiles as well as which modes are offered.
        QCOMPARE(offered, modes);
        // No mode is chosen when a run starts, and Next waits for one.
        for (ModeTile *t : page.tiles())
            QVERIFY(!t->row()->isChecked());
        QVERIFY(!r.state().canAdvance());
        QCOMPARE(page.tile(MainMode::mode1)->row()->text(), texts().mode.mode1());
        QCOMPARE(page.tile(MainMode::mode1)->row()->description(), texts().mode.description1(power));
        // Looks for the figure itself, for example "9kW". The comparison above uses the same text
        // function on both sides and would still pass if that function dropped its argument.
        QVERIFY(page.tile(MainMode::mode1)->row()->description().contains(power + QStringLiteral("kW")));
        // Kestro has no mode 3, so the lookup can give null.
        if (ModeTile *three = page.tile(MainMode::mode3))
            QCOMPARE(three->row()->description(), texts().mode.description3(power));
        if (!mode8.isEmpty()) {
            QCOMPARE(page.tile(MainMode::mode8)->row()->description(), mode8);
            page.tile(MainMode::mode8)->row()->click();
            // The body is built when the choice is redrawn, not during the click, so it has to be
            // waited for.
            QTRY_VERIFY(page.tile(MainMode::mode8)->body());
            // Only the two rows with a mode 8 text get this far, so whichever is not the first
            // firmware is the frequency one.
            const QString info = fw == QLatin1String("b0022300") ? texts().mode.info8tuxhornmode()
                                                                 : texts().mode.info8frequencymode();
            auto *banner = page.tile(MainMode::mode8)->body()->findChild<InfoBanner *>();
            QVERIFY(banner);
            QCOMPARE(banner->textLabel()->text(), info);
            // Plain text means that any markup characters in a translation are shown as they are
            // instead of being interpreted.
            QCOMPARE(banner->textLabel()->textFormat(), Qt::PlainText);
        }
        // The accessible name of a tile is its title.
        QCOMPARE(page.tiles().first()->row()->accessibleName(), texts().mode.mode1());
    }

    void noTypeNoModes()
    {
        // The run is never started, so there is no device type to take modes from. The page still
        // shows its heading, and Next stays closed.
        Run r(QString(), QString(), false);
        ModeSelection page(*r.container);
        QVERIFY(page.tiles().isEmpty());
        QVERIFY(page.findChild<QLabel *>(QStringLiteral("modeHeading")));
        QVERIFY(!r.state().canAdvance());
    }

    void optionsByCapability_data()
    {
        // "switchOn" asks the test to turn the relay switch on where there is one. Rows may set it
        // for firmware without the switch; nothing is clicked then.
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<MainMode>("mode");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<QStringList>("controls");
        // Mode 1: the relay switch needs supportsAuxRelayMode1, its minimum power field
        // supportsAuxRelayMinPowerMode1 and the switch on.
        QTest::newRow("brenvo m1 full, switch off") << kBrenvo << "b0022200" << MainMode::mode1 << false
                                                    << QStringList{"auxSwitch"};
        QTest::newRow("brenvo m1 full, switch on") << kBrenvo << "b0022200" << MainMode::mode1 << true
                                                   << QStringList{"auxSwitch", "auxMinPower"};
        // b0021600 has the switch but no minimum power field even when it is on; b0021500 in the
        // next row has neither.
        QTest::newRow("brenvo m1 relay without minimum") << kBrenvo << "b0021600" << MainMode::mode1 << true
                                                         << QStringList{"auxSwitch"};
        QTest::newRow("brenvo m1 old firmware") << kBrenvo << "b0021500" << MainMode::mode1 << true << QStringList{};
        QTest::newRow("kestro m1 full") << kKestro << "k0000400" << MainMode::mode1 << true
                                        << QStringList{"auxSwitch", "auxMinPower"};
        // The same middle stage on another device: k0000100 brings the switch alone, k0000400
        // above also the minimum power.
        QTest::newRow("kestro m1 relay without minimum") << kKestro << "k0000100" << MainMode::mode1 << true
                                                         << QStringList{"auxSwitch"};
        QTest::newRow("tyrmel2 m1 full") << kTyrmel2 << "t0002300" << MainMode::mode1 << true
                                         << QStringList{"auxSwitch", "auxMinPower"};
        // This firmware has no relay option in mode 1 but does have the tolerance in mode 3, as a
        // later row shows, so one old firmware does not mean no options at all.
        QTest::newRow("tyrmel2 m1 old firmware") << kTyrmel2 << "t0000900" << MainMode::mode1 << true
                                                 << QStringList{};
        // Mode 3: tolerance and relay power source each by their own capability.
        QTest::newRow("brenvo9s m3 both") << kBrenvo9s << "b0022300" << MainMode::mode3 << false
                                          << QStringList{"tolerance", "relay0", "relay1"};
        // With b0020400 neither the tolerance nor the relay power source is offered, so the chosen
        // tile has no option controls.
        QTest::newRow("brenvo m3 old firmware") << kBrenvo << "b0020400" << MainMode::mode3 << false
                                                << QStringList{};
        QTest::newRow("tyrmel2 m3 tolerance only") << kTyrmel2 << "t0000900" << MainMode::mode3 << false
                                                   << QStringList{"tolerance"};
        // Mode 4: the switching function on every Brenvo firmware; other modes: none.
        QTest::newRow("brenvo m4") << kBrenvo << "b0020000" << MainMode::mode4 << false
                                   << QStringList{"schaltLev", "schaltSwitch", "t1", "t2", "t3"};
        QTest::newRow("brenvo9s m2") << kBrenvo9s << "b0022300" << MainMode::mode2 << false << QStringList{};
        QTest::newRow("kestro m2") << kKestro << "k0000400" << MainMode::mode2 << false << QStringList{};
        QTest::newRow("brenvo m7") << kBrenvo << "b0022300" << MainMode::mode7 << false << QStringList{};
    }

    // Chooses one mode and compares the names of the visible controls with the row's list, so a
    // control too many fails just like a missing one.
    void optionsByCapability()
    {
        QFETCH(QString, sn);
        QFETCH(QString, fw);
        QFETCH(MainMode, mode);
        QFETCH(bool, switchOn);
        QFETCH(QStringList, controls);
        Run r(sn, fw);
        ModeSelection page(*r.container);
        page.resize(600, 900);
        page.show();
        page.tile(mode)->row()->click();
        // Waits for the stored choice first and then for the body, since the body is drawn from
        // the stored choice.
        QTRY_COMPARE(r.mode().selectedMode, std::optional(mode));
        QTRY_VERIFY(page.tile(mode)->body());
        // Null outside mode 1 and on firmware without the relay option.
        if (switchOn && page.auxRelaySwitch()) {
            page.auxRelaySwitch()->click();
            QTRY_VERIFY(r.mode().auxRelayEnabled);
        }
        // Polls, because the minimum power field only becomes visible in the redraw after the
        // switch.
        QTRY_COMPARE(optionControls(page), controls);
        // Only the chosen tile has a body, and a chosen mode lets Next go on.
        for (ModeTile *t : page.tiles())
            QCOMPARE(t->body() != nullptr, t->mode() == mode);
        QVERIFY(r.state().canAdvance());
    }

    void defaultsShownOnChoosing_data()
    {
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<qint64>("tolerance");
        QTest::addColumn<qint64>("relayLoad");
        // The defaults depend on the device: 150 W and 9000 W here, 50 W and 3000 W for the other
        // Brenvo.
        QTest::newRow("brenvo9s") << kBrenvo9s << "b0022300" << qint64(150) << qint64(9000);
        QTest::newRow("brenvo") << kBrenvo << "b0022300" << qint64(50) << qint64(3000);
    }

    void defaultsShownOnChoosing()
    {
        QFETCH(QString, sn);
        QFETCH(QString, fw);
        QFETCH(qint64, tolerance);
        QFETCH(qint64, relayLoad);
        Run r(sn, fw);
        ModeSelection page(*r.container);
        page.show();
        page.tile(MainMode::mode3)->row()->click();
        // The getter gives null until mode 3 has a body, so this wait has to come before the field
        // is used.
        QTRY_VERIFY(page.controlToleranceField());
        // The default is real text in the field, not a hint that vanishes on typing.
        QCOMPARE(page.controlToleranceField()->lineEdit()->text(), QString::number(tolerance));
        QCOMPARE(labelOf(page.controlToleranceField()),
                 labelWithDefault(texts().mode.options.controlTolerance(), tolerance));
        QVERIFY(labelOf(page.controlToleranceField()).endsWith(QStringLiteral("(default %1 W)").arg(tolerance)));
        // The placeholder holds the range instead, which a line edit shows only while it is empty.
        QCOMPARE(page.controlToleranceField()->lineEdit()->placeholderText(), QStringLiteral("0–1000"));
        // No relay option is chosen yet, and Next may go on.
        QVERIFY(!page.relayOption(0)->row()->isChecked());
        QVERIFY(!page.relayOption(1)->row()->isChecked());
        // The load field belongs to relay option 0 and stays hidden until that option is chosen.
        QVERIFY(!shown(page.relayLoadField(), &page));
        QVERIFY(r.state().canAdvance());
        page.relayOption(0)->row()->click();
        // The option's index is what gets stored: option 0 gives 0, option 1 gives 1.
        QTRY_COMPARE(r.mode().m3RelayMode, std::optional<qint64>(0));
        QTRY_VERIFY(shown(page.relayLoadField(), &page));
        QCOMPARE(page.relayLoadField()->lineEdit()->text(), QString::number(relayLoad));
        QVERIFY(labelOf(page.relayLoadField()).endsWith(QStringLiteral("(default %1 W)").arg(relayLoad)));
        QVERIFY(page.relayOption(0)->row()->isChecked());

        // Mode 4 right after choosing it: 500, switch on, 15, 30, 30.
        page.tile(MainMode::mode4)->row()->click();
        // Mode 4 is chosen directly from mode 3, so its defaults have to be filled in on choosing
        // and not only when the page opens.
        QTRY_VERIFY(page.schaltLevField());
        QCOMPARE(page.schaltLevField()->lineEdit()->text(), QStringLiteral("500"));
        QVERIFY(page.schaltRegulateSwitch()->isChecked());
        QCOMPARE(page.schaltT1Field()->lineEdit()->text(), QStringLiteral("15"));
        QCOMPARE(page.schaltT2Field()->lineEdit()->text(), QStringLiteral("30"));
        QCOMPARE(page.schaltT3Field()->lineEdit()->text(), QStringLiteral("30"));
        QVERIFY(labelOf(page.schaltT1Field()).endsWith(texts().mode.options.defaultSuffixMin(15)));

        // Back to mode 3: the values chosen there are still shown.
        page.tile(MainMode::mode3)->row()->click();
        // Changing the mode rebuilt the body, so the values shown from here on can only have come
        // from the stored config.
        QTRY_VERIFY(page.relayLoadField());
        QVERIFY(page.relayOption(0)->row()->isChecked());
        QCOMPARE(page.relayLoadField()->lineEdit()->text(), QString::number(relayLoad));
    }

    void meterId_data()
    {
        // "stored" and "next" are separate columns because a number can be stored and still hold
        // Next back. "shownText" is what the field holds after the redraw.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shownText");
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("next");
        using O = std::optional<qint64>;
        // An empty ID blocks Next without a message, so the user is not met by an error before
        // typing.
        QTest::newRow("empty: no message, no Next") << "" << "" << O() << false << false;
        QTest::newRow("7 digits") << "1234567" << "1234567" << O(1234567) << false << true;
        // 9876543210 is more than 4294967295, the largest unsigned 32-bit value, so it survives
        // only if each step keeps 64 bits.
        QTest::newRow("10 digits, beyond 32 bits") << "9876543210" << "9876543210" << O(9876543210LL) << false
                                                   << true;
        // Seven and ten digits pass, eight do not. The number is stored all the same; the message
        // and the closed Next are the only signs that it is wrong.
        QTest::newRow("8 digits") << "12345678" << "12345678" << O(12345678) << true << false;
        // The value is kept as a number, so the zero is lost: seven keys give 123456, which has
        // six digits and is refused.
        QTest::newRow("leading zero counts not") << "0123456" << "123456" << O(123456) << true << false;
        QTest::newRow("letters dropped") << "12a34b567" << "1234567" << O(1234567) << false << true;
        // Still below the 64-bit limit of 9223372036854775807, so it is stored in full and refused
        // only for its length.
        QTest::newRow("19 digits") << "1234567890123456789" << "1234567890123456789" << O(1234567890123456789LL)
                                   << true << false;
        // The nineteenth nine leaves the 64-bit range: the field reports none, and the
        // redraw with none empties it.
        QTest::newRow("beyond 64 bits: absent") << "9999999999999999999" << "" << O() << false << false;
    }

    void meterId()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shownText);
        QFETCH(std::optional<qint64>, stored);
        QFETCH(bool, error);
        QFETCH(bool, next);
        Run r(kBrenvo, QStringLiteral("b0022300"));
        ModeSelection page(*r.container);
        page.show();
        page.tile(MainMode::mode3)->row()->click();
        QTRY_VERIFY(page.relayOption(1));
        // With no relay option chosen nothing is required yet. Choosing option 1 below is what
        // makes the ID necessary.
        QVERIFY(r.state().canAdvance());
        page.relayOption(1)->row()->click();
        QTRY_COMPARE(r.mode().m3RelayMode, std::optional<qint64>(1));
        QTRY_VERIFY(shown(page.meterIdField(), &page));
        QVERIFY(!r.state().canAdvance()); // an empty ID keeps Next disabled
        QVERIFY(!shown(page.meterIdField()->errorLabel(), &page));
        // An empty row sends a Backspace to a field that is already empty, so it also shows that
        // this alone brings up no message.
        retype(page.meterIdField(), typed);
        QTRY_COMPARE(r.mode().m3RelayMeterId, stored);
        // Waits for the redraw, which may change the text: dropped letters, a lost leading zero or
        // an emptied field.
        QTRY_COMPARE(page.meterIdField()->lineEdit()->text(), shownText);
        QCOMPARE(shown(page.meterIdField()->errorLabel(), &page), error);
        if (error)
            QCOMPARE(page.meterIdField()->errorLabel()->text(), texts().mode.options.relayMeterIdError());
        QCOMPARE(r.state().canAdvance(), next);
        // Back to the load at the relay: no message, Next whatever the ID.
        page.relayOption(0)->row()->click();
        // The ID is judged only while option 1 is chosen. A refused 12345678 no longer matters
        // now.
        QTRY_COMPARE(r.mode().m3RelayMode, std::optional<qint64>(0));
        QVERIFY(!shown(page.meterIdField()->errorLabel(), &page));
        QVERIFY(r.state().canAdvance());
        // Changing the option does not clear the ID, so it is still there if the user goes back.
        QCOMPARE(r.mode().m3RelayMeterId, stored);
    }

    void editsStoreAsTyped()
    {
        Run r(kBrenvo, QStringLiteral("b0022300"));
        ModeSelection page(*r.container);
        page.show();
        page.tile(MainMode::mode4)->row()->click();
        QTRY_VERIFY(page.schaltLevField());
        // Ranges are not checked; an emptied field stores none and blocks nothing.
        retype(page.schaltLevField(), QStringLiteral("123456789012"));
        // Twelve digits, again more than 32 bits can hold, and stored without any limit applied.
        QTRY_COMPARE(r.mode().schaltLev, std::optional<qint64>(123456789012LL));
        retype(page.schaltT2Field(), QString());
        // Emptying a field stores "not set", which is different from 0. That difference decides
        // what is filled in again further down.
        QTRY_COMPARE(r.mode().schaltT2, std::optional<qint64>());
        QCOMPARE(page.schaltT2Field()->lineEdit()->text(), QString());
        QVERIFY(r.state().canAdvance());
        page.schaltRegulateSwitch()->click();
        // The switch is stored as a number, with 0 for off.
        QTRY_COMPARE(r.mode().schaltMde, std::optional<qint64>(0));
        QVERIFY(!page.schaltRegulateSwitch()->isChecked());
        // Choosing mode 4 again fills only what is unset.
        page.tile(MainMode::mode1)->row()->click();
        // Mode 1's switch appearing proves that the page has left mode 4, so the next click really
        // chooses it anew.
        QTRY_VERIFY(page.auxRelaySwitch());
        page.tile(MainMode::mode4)->row()->click();
        QTRY_VERIFY(page.schaltLevField());
        // The typed value is set and therefore kept; the default of 500 does not replace it.
        QCOMPARE(r.mode().schaltLev, std::optional<qint64>(123456789012LL));
        // T2 was emptied above, so choosing the mode puts its default of 30 back.
        QCOMPARE(r.mode().schaltT2, std::optional<qint64>(30));
        // 0 counts as set, so a switch turned off by the user stays off. A check for zero in place
        // of "not set" would turn it on again.
        QCOMPARE(r.mode().schaltMde, std::optional<qint64>(0));
        QCOMPARE(page.schaltLevField()->lineEdit()->text(), QStringLiteral("123456789012"));
        QCOMPARE(page.schaltT2Field()->lineEdit()->text(), QStringLiteral("30"));

        // Mode 1: the minimum power appears with its default once the switch is on.
        page.tile(MainMode::mode1)->row()->click();
        QTRY_VERIFY(page.auxRelaySwitch());
        QVERIFY(!shown(page.auxRelayMinPowerField(), &page));
        page.auxRelaySwitch()->click();
        QTRY_VERIFY(shown(page.auxRelayMinPowerField(), &page));
        QCOMPARE(page.auxRelayMinPowerField()->lineEdit()->text(), QStringLiteral("1"));
        retype(page.auxRelayMinPowerField(), QString());
        // An emptied minimum power is allowed, just like the emptied T2, so Next stays open.
        QTRY_COMPARE(r.mode().auxRelayMinPower, std::optional<qint64>());
        QVERIFY(r.state().canAdvance());
    }

    void keyboard()
    {
        Run r(kBrenvo, QStringLiteral("b0022300"));
        ModeSelection page(*r.container);
        page.resize(700, 1400);
        page.show();
        // Activated so that setFocus() and the simulated keys act on this window.
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Space on a focused tile chooses it.
        page.tile(MainMode::mode3)->row()->setFocus();
        QTest::keyClick(page.tile(MainMode::mode3)->row(), Qt::Key_Space);
        QTRY_COMPARE(r.mode().selectedMode, std::optional(MainMode::mode3));
        QTRY_VERIFY(page.relayOption(1));
        // Option 1 is chosen because it brings up the meter ID field, which is one of the expected
        // Tab stops.
        page.relayOption(1)->row()->click();
        QTRY_VERIFY(shown(page.meterIdField(), &page));
        // Tab walks the page in reading order: mode 3's options come before mode 4.
        const QList<QWidget *> expected = {page.tile(MainMode::mode3)->row(),
                                           page.controlToleranceField()->lineEdit(),
                                           page.relayOption(0)->row(),
                                           page.relayOption(1)->row(),
                                           page.meterIdField()->lineEdit(),
                                           page.tile(MainMode::mode4)->row()};
        // The click above may have moved the focus, so the walk is set back to its starting point.
        page.tile(MainMode::mode3)->row()->setFocus();
        // This is the page's own focusWidget(), which tracks the focus inside the window and does
        // not need the window to be active, as QApplication's does.
        QList<QWidget *> walked = {page.focusWidget()};
        // Starts at 1 because the first stop is already in the list: six stops take five Tab
        // presses.
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(page.focusWidget(), Qt::Key_Tab);
            walked << page.focusWidget();
        }
        // Comparing the whole list also rules out extra stops in between, such as the hidden relay
        // load field.
        QCOMPARE(walked, expected);
        // Every control has an accessible name.
        for (QWidget *w : expected)
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include must follow,
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestWizardModePage)
#include "tst_wizard_mode_page.moc"
