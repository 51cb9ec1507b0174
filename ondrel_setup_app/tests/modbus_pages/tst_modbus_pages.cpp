// The hand-entered Modbus editor and its review page: what each section shows and stores,
// the summary, and the connection test against a simulated meter and a pymodbus server
// on 127.0.13.N.
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/tests/support/button_ink.h"
#include "ondrel_core/tests/support/wheel_input.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/own_ip_warning.h"
#include "ondrel_setup_app/components/periphery/live_power_readout.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"
#include "ondrel_setup_app/screens/new_provision/advanced_modbus/advanced_periphery_setup.h"
#include "ondrel_setup_app/screens/new_provision/modbus_review/advanced_review.h"
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QModbusTcpServer>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTcpServer>
#include <QScrollBar>
#include <QTcpSocket>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace ondrel;
using namespace std::chrono_literals;
using ondrel::testing::turnWheel;

namespace {

// Drives the editor and the review page as real widgets while FakeRun plays the run behind them: a
// page reads the state, subscribes and writes through ProvisionRunAccess, and FakeRun notifies it
// of the change. Tests click, type or call the page and then look at the stored description and
// the visible controls. Tests that open connections bind fixed loopback ports, so they skip unless
// inPrivateNetwork() finds no interface other than loopback. They start the peer, then build
// container, run and page in that order, since locals die in reverse and the page uses the others.
// Results arrive through the event loop, which spinUntil() keeps running.
bool inPrivateNetwork()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

// Runs the event loop until the predicate holds or the time is up, and returns its value from one
// last call. On success the predicate is therefore called once more after it was first true, so
// one with side effects must bear that.
template <class Pred>
bool spinUntil(Pred pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// The address of the device being set up. Entered as the meter's address, it brings up the
// own-address warning.
const QString kDeviceIp = QStringLiteral("192.168.1.20");

/// A Brenvo whose firmware reads the sign-and-magnitude forms, or one too old for them.
DevDevice brenvo(bool magnitudeSign)
{
    // The firmware string is what separates the two devices: editorVisibility() expects the -nc
    // switches with the first and not with the second.
    return DevDevice(QStringLiteral("Brenvo"), 0, QStringLiteral("2001000000000001"),
                     magnitudeSign ? QStringLiteral("b0020800") : QStringLiteral("b0020600"), kDeviceIp, false);
}

/// A run of its own: the state and the run operations as the pages use them.
class FakeRun {
public:
    // The step goes on top of the page stack and decides what canAdvance() asks for. With a TCP
    // address set, the editor step may go on, while the review step also wants probeVerified or
    // probeForced.
    explicit FakeRun(AdvancedModbusConfig config = {}, bool magnitudeSign = true,
                     ProvisionStep step = ProvisionStep::advancedPeripherySetup)
    {
        m_state = NewProvisionState::startRun(brenvo(magnitudeSign), DeviceType::brenvo, QStringLiteral("unknown"),
                                              QStringLiteral("run-1"))
                      .withPageStack({ProvisionStep::languageSelection, step})
                      .withPeripheryConfig(PeripheryConfig(AdvancedPeripheryConfig{std::move(config)}));
    }

    // The callbacks capture `this`, so the FakeRun has to stay at its place and outlive the page
    // that holds them.
    ProvisionRunAccess access()
    {
        ProvisionRunAccess run;
        run.state = [this]() -> std::optional<NewProvisionState> { return m_state; };
        // The caller owns the subscription through the returned handle; the list keeps a weak
        // reference. When a page is destroyed its handle goes with it, and notify() then passes
        // the dead entry by, so nothing has to be unregistered.
        run.watch = [this](std::function<void()> onChange) -> std::shared_ptr<void> {
            auto handle = std::make_shared<std::function<void()>>(std::move(onChange));
            m_watchers.push_back(handle);
            return handle;
        };
        run.updateAdvancedConfig = [this](const AdvancedModbusConfig &c) {
            // Counts calls, even one that stores an equal description. The probe callbacks below
            // do not count, so updates == 0 shows that the page has not written through this
            // callback.
            ++updates;
            set(c);
        };
        // Replaces an earlier "continue anyway" by a real result, so the forced flag is cleared
        // together with setting the verified one.
        run.markAdvancedProbeVerified = [this] {
            set(config().copyWith([](auto &c) {
                c.probeVerified = true;
                c.probeForced = false;
            }));
        };
        // Clears both flags, which takes Next away on the review step until a result or a new tick
        // arrives.
        run.markAdvancedProbeUnverified = [this] {
            set(config().copyWith([](auto &c) {
                c.probeVerified = false;
                c.probeForced = false;
            }));
        };
        run.setAdvancedProbeForced = [this](bool forced) { set(config().copyWith([&](auto &c) { c.probeForced = forced; })); };
        // Unlike the two mark callbacks, this one leaves probeForced alone. That lets the result
        // change from poll to poll while the user's tick stays, which
        // nanReadingKeepsContinueAnyway() checks.
        run.setAdvancedProbeVerified = [this](bool verified) {
            set(config().copyWith([&](auto &c) { c.probeVerified = verified; }));
        };
        return run;
    }

    // Needs a description in the state, so it must not be called between clearPeriphery() and the
    // next set().
    AdvancedModbusConfig config() const { return m_state->peripheryConfig()->asAdvanced()->config; }
    const NewProvisionState &state() const { return *m_state; }
    void set(const AdvancedModbusConfig &c)
    {
        const auto next = m_state->withPeripheryConfig(PeripheryConfig(AdvancedPeripheryConfig{c}));
        // An equal state is dropped without a notification. A page that stores the value it was
        // just shown therefore does not start another round of updates.
        if (next == *m_state)
            return;
        m_state = next;
        notify();
    }
    // Takes the description away altogether, as opposed to storing an empty one. A later set()
    // puts one back, since it builds the whole periphery configuration anew.
    void clearPeriphery()
    {
        m_state = m_state->withPeripheryConfig(std::nullopt);
        notify();
    }
    int updates = 0;

private:
    // lock() both tests whether the subscriber is still there and keeps its function alive during
    // the call, even if the subscriber lets go of its handle meanwhile.
    void notify()
    {
        for (const auto &w : m_watchers)
            if (auto f = w.lock())
                (*f)();
    }
    std::optional<NewProvisionState> m_state;
    std::vector<std::weak_ptr<std::function<void()>>> m_watchers;
};

/// Types `text` into a line edit as a user would (replacing what is there).
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    // keyClicks() with an empty string would press nothing and leave the old text, so the selected
    // text is removed with Backspace.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

// Setting the index from code does not emit activated(), which Qt reserves for a choice by the
// user. It is emitted by hand so that the page sees a pick and not just a changed display.
void pick(EnumDropdownBase *choice, int index)
{
    choice->comboBox()->setCurrentIndex(index);
    emit choice->comboBox()->activated(index);
}

// Asks whether the widget would be visible if its window were, so it also works on a page that was
// not shown. A null pointer counts as not shown, and so does a field inside a collapsed section.
bool shown(QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

// Leaves out headings and dividers, so the size of the result is the number of label and value
// pairs.
QList<SummaryLine> rows(const QList<SummaryLine> &lines)
{
    QList<SummaryLine> out;
    for (const SummaryLine &l : lines)
        if (l.kind == SummaryLine::Kind::Row)
            out.append(l);
    return out;
}

// Gives the value of the first row with this label. The marker lets one comparison serve both for
// "has this value" and for "is not there".
QString valueOf(const QList<SummaryLine> &lines, const QString &label)
{
    for (const SummaryLine &l : lines)
        if (l.kind == SummaryLine::Kind::Row && l.label == label)
            return l.value;
    return QStringLiteral("<absent>");
}

/// A drop-down of the editor by the name the wheel test's rows use.
EnumDropdownBase *dropDownNamed(AdvancedPeripherySetup &page, const QString &name)
{
    // The meter and scale sections exist in the summed layout and the phases section in the split
    // one. A row has to set the layout that holds its drop-down, as a missing section is not
    // checked for here.
    if (name == QLatin1String("baud rate"))
        return page.connectionSection()->baudRateChoice();
    if (name == QLatin1String("meter type"))
        return page.meterSection()->typeChoice();
    if (name == QLatin1String("meter scale type"))
        return page.scaleSection()->scaleTypeChoice();
    if (name == QLatin1String("phase type"))
        return page.phasesSection()->typeChoice();
    if (name == QLatin1String("phase scale type"))
        return page.phasesSection()->scaleTypeChoice();
    if (name == QLatin1String("battery type"))
        return page.batterySection()->typeChoice();
    if (name == QLatin1String("battery scale type"))
        return page.batterySection()->scaleTypeChoice();
    // An unknown name ends as a failed check in the test, because shown() is false for null.
    return nullptr;
}

} // namespace

// The texts are the one thing the slots share. QtTest runs initTestCase() before the other slots,
// so they exist when the first page is built; pages, runs, containers and peers belong to a single
// slot.
class TstModbusPages : public QObject {
    Q_OBJECT
    std::unique_ptr<TranslationProvider> m_texts;

    QList<Override> liveOverrides()
    {
        LivePowerSettings live;
        // Failures here are refused ports; a slow peer (pymodbus under load) still answers.
        live.reader.timeLimit = 30000ms;
        // With a minute between polls no automatic second read falls into a normal test.
        // oneTestOneRead() depends on this when it expects exactly one connection. The read limit
        // of 30 s lies below the 60 s that spinUntil() waits by default, so a read that times out
        // is still seen.
        live.pollInterval = 60000ms;
        return {livePowerSettingsProvider.overrideWithValue(live)};
    }

private slots:
    void initTestCase()
    {
        AppLogger::init({}, {});
        m_texts = std::make_unique<TranslationProvider>();
    }

    // ---------------------------------------------------------------- editor

    void editorVisibility_data()
    {
        QTest::addColumn<ModbusTransport>("transport");
        QTest::addColumn<MeterRegisterMode>("layout");
        QTest::addColumn<bool>("magnitudeSign");
        // Four rows cover what would be eight combinations: for any two of the three columns, each
        // pair of values occurs once.
        QTest::newRow("tcp summed, -nc device") << ModbusTransport::tcp << MeterRegisterMode::summed << true;
        QTest::newRow("tcp split, old device") << ModbusTransport::tcp << MeterRegisterMode::split << false;
        QTest::newRow("rtu summed, old device") << ModbusTransport::rtu << MeterRegisterMode::summed << false;
        QTest::newRow("rtu split, -nc device") << ModbusTransport::rtu << MeterRegisterMode::split << true;
    }
    void editorVisibility()
    {
        QFETCH(ModbusTransport, transport);
        QFETCH(MeterRegisterMode, layout);
        QFETCH(bool, magnitudeSign);
        AdvancedModbusConfig c;
        c.transport = transport;
        c.meterMode = layout;
        c.meterMagnitudeSign = true; // a stored flag stays whatever the device reads
        FakeRun run(c, magnitudeSign);
        AdvancedPeripherySetup page(run.access());
        page.resize(900, 1400);
        page.show();
        page.batterySection()->section()->setExpanded(true);
        // Both sections are opened before anything in them is checked. Otherwise a hidden battery
        // switch or block-hour field might be due to a closed section and not to the device or the
        // description.
        page.controlSection()->section()->setExpanded(true);
        const bool tcp = transport == ModbusTransport::tcp;
        const bool summed = layout == MeterRegisterMode::summed;

        ConnectionSection *conn = page.connectionSection();
        QVERIFY(conn->section()->isExpanded());
        QCOMPARE(shown(conn->ipField()), tcp);
        QCOMPARE(shown(conn->portField()), tcp);
        QCOMPARE(shown(conn->baudRateChoice()), !tcp);
        QCOMPARE(shown(conn->parityChoice()), !tcp);
        QCOMPARE(shown(conn->stopBitsChoice()), !tcp);
        QVERIFY(shown(conn->unitIdField()));

        // The sections of the other layout are not hidden but absent, so their pointers are null
        // and must not be used.
        QCOMPARE(page.meterSection() != nullptr, summed);
        QCOMPARE(page.scaleSection() != nullptr, summed);
        QCOMPARE(page.phasesSection() != nullptr, !summed);
        if (summed) {
            QVERIFY(page.meterSection()->section()->isExpanded());
            QVERIFY(!page.scaleSection()->section()->isExpanded());
            QCOMPARE(shown(page.meterSection()->magnitudeSignSwitch()), magnitudeSign);
            QVERIFY(shown(page.meterSection()->swapWordsSwitch()));
        } else {
            QVERIFY(page.phasesSection()->section()->isExpanded());
            QCOMPARE(shown(page.phasesSection()->magnitudeSignSwitch()), magnitudeSign);
        }
        QCOMPARE(shown(page.batterySection()->magnitudeSignSwitch()), magnitudeSign);
        QVERIFY(!shown(page.controlSection()->blockStartField()));
        // Building, showing and expanding the page stores nothing. Together with the next check
        // this shows that a device without the -nc forms hides the switch but leaves the stored
        // flag set.
        QCOMPARE(run.updates, 0);
        QVERIFY(run.config().meterMagnitudeSign);

        // Captions the same in every language.
        QCOMPARE(page.transportChoice()->segment(0)->text(), QStringLiteral("Modbus TCP"));
        QCOMPARE(page.transportChoice()->segment(1)->text(), QStringLiteral("Modbus RTU"));
        if (!tcp) {
            QCOMPARE(conn->parityChoice()->segment(1)->text(), QStringLiteral("even"));
            QCOMPARE(conn->stopBitsChoice()->segment(1)->text(), QStringLiteral("2"));
            QCOMPARE(conn->baudRateChoice()->comboBox()->itemText(6), QStringLiteral("115200"));
        }
    }

    // Goes to RTU and back. The time-out follows the transport, while the address, port and serial
    // settings of the transport not in use have to survive the round trip.
    void transportSwitchResetsTimeoutAndKeepsTheRest()
    {
        AdvancedModbusConfig c;
        c.ip = QStringLiteral("192.168.1.50");
        c.tcpPort = 1502;
        c.powerTimeoutSeconds = 25;
        c.probeForced = true;
        FakeRun run(c);
        AdvancedPeripherySetup page(run.access());
        page.show();

        page.transportChoice()->segment(1)->click();
        QVERIFY(run.config().transport == ModbusTransport::rtu);
        // The 25 s set before are replaced by the RTU value of 60. Going back to TCP gives 10 and
        // not the old 25.
        QCOMPARE(run.config().powerTimeoutSeconds, qint64(60));
        QCOMPARE(run.config().ip, QStringLiteral("192.168.1.50"));
        QVERIFY(run.config().probeForced);
        QVERIFY(run.state().canAdvance()); // no address or port needed with RTU
        QVERIFY(!shown(page.connectionSection()->ipField()));

        // Positions in the controls: the third baud rate is 19200, the third parity is odd and the
        // second stop-bit choice is two. They are checked after the return to TCP, when these
        // controls are no longer shown.
        pick(page.connectionSection()->baudRateChoice(), 2);
        page.connectionSection()->parityChoice()->segment(2)->click();
        page.connectionSection()->stopBitsChoice()->segment(1)->click();
        page.transportChoice()->segment(0)->click();
        const AdvancedModbusConfig back = run.config();
        QVERIFY(back.transport == ModbusTransport::tcp);
        QCOMPARE(back.powerTimeoutSeconds, qint64(10));
        QCOMPARE(back.tcpPort, qint64(1502));
        QVERIFY(back.baudRate == ModbusBaudRate::b19200);
        QVERIFY(back.parity == ModbusParity::odd);
        QVERIFY(back.stopBits == ModbusStopBits::two);
        // The address field made again starts from the stored address.
        QVERIFY(shown(page.connectionSection()->ipField()));
        // The address field has one line edit per octet, so the first holds "192" and not the
        // whole address.
        QCOMPARE(page.connectionSection()->ipField()->findChildren<QLineEdit *>().first()->text(), QStringLiteral("192"));
    }

    void typeSwitchClearsModifiers_data()
    {
        QTest::addColumn<int>("group"); // 0 meter, 1 phases, 2 battery
        QTest::addColumn<ModbusDataType>("from");
        QTest::addColumn<bool>("swap");
        QTest::addColumn<bool>("magnitude");
        QTest::addColumn<int>("toIndex");
        QTest::addColumn<bool>("swapAfter");
        QTest::addColumn<bool>("magnitudeAfter");
        QTest::addColumn<QString>("swapSubtitle");
        QTest::addColumn<bool>("magnitudeEnabled");
        const QString sw = QStringLiteral("Register pair in reverse order (-sw)");
        const QString noSw = QStringLiteral("Only for 32-bit types (-sw)");
        // The three cases run for each register group. The group number in the row name keeps the
        // names distinct.
        for (int g = 0; g < 3; ++g) {
            const QByteArray n = QByteArray::number(g);
            // An int16 fills a single register, so there is no pair left to swap and the flag is
            // cleared.
            QTest::newRow("float32 -sw to int16 " + n)
                << g << ModbusDataType::float32 << true << false << 0 << false << false << noSw << true;
            // A float32 still takes two registers and keeps the swap flag. It carries its own
            // sign, so the sign-and-magnitude flag is cleared and its switch disabled.
            QTest::newRow("int32 -sw -nc to float32 " + n)
                << g << ModbusDataType::int32 << true << true << 2 << true << false << sw << false;
            // Both types are signed integers, so the -nc flag survives, and the swap switch
            // becomes available with its flag still off.
            QTest::newRow("int16 -nc to int32 " + n)
                << g << ModbusDataType::int16 << false << true << 1 << false << true << sw << true;
        }
    }
    void typeSwitchClearsModifiers()
    {
        QFETCH(int, group);
        QFETCH(ModbusDataType, from);
        QFETCH(bool, swap);
        QFETCH(bool, magnitude);
        QFETCH(int, toIndex);
        QFETCH(bool, swapAfter);
        QFETCH(bool, magnitudeAfter);
        QFETCH(QString, swapSubtitle);
        QFETCH(bool, magnitudeEnabled);
        AdvancedModbusConfig c;
        c.meterMode = group == 1 ? MeterRegisterMode::split : MeterRegisterMode::summed;
        // All three groups start out with the same type and flags, so a change that spills from
        // the picked group into another shows up in the checks further down.
        c.meterRegisterType = c.phaseRegisterType = c.batteryRegisterType = from;
        c.meterSwapWords = c.phaseSwapWords = c.batterySwapWords = swap;
        c.meterMagnitudeSign = c.phaseMagnitudeSign = c.batteryMagnitudeSign = magnitude;
        c.probeVerified = true;
        FakeRun run(c);
        AdvancedPeripherySetup page(run.access());
        page.show();
        page.batterySection()->section()->setExpanded(true);
        // The cast gives the conditional expression the common base type, so the branches need not
        // return the same class.
        EnumDropdownBase *type = group == 0 ? static_cast<EnumDropdownBase *>(page.meterSection()->typeChoice())
                               : group == 1 ? page.phasesSection()->typeChoice()
                                            : page.batterySection()->typeChoice();
        ModifierSwitch *swapSwitch = group == 0 ? page.meterSection()->swapWordsSwitch()
                                   : group == 1 ? page.phasesSection()->swapWordsSwitch()
                                                : page.batterySection()->swapWordsSwitch();
        ModifierSwitch *magSwitch = group == 0 ? page.meterSection()->magnitudeSignSwitch()
                                  : group == 1 ? page.phasesSection()->magnitudeSignSwitch()
                                               : page.batterySection()->magnitudeSignSwitch();
        pick(type, toIndex);
        const AdvancedModbusConfig after = run.config();
        const bool s = group == 0 ? after.meterSwapWords : group == 1 ? after.phaseSwapWords : after.batterySwapWords;
        const bool m = group == 0 ? after.meterMagnitudeSign
                     : group == 1 ? after.phaseMagnitudeSign
                                  : after.batteryMagnitudeSign;
        QCOMPARE(s, swapAfter);
        QCOMPARE(m, magnitudeAfter);
        QVERIFY(after.probeVerified); // carried over
        // The other groups keep their flags.
        if (group != 0)
            QCOMPARE(after.meterSwapWords, swap);
        if (group != 2)
            QCOMPARE(after.batteryMagnitudeSign, magnitude);
        QCOMPARE(swapSwitch->subtitleLabel()->text(), swapSubtitle);
        QCOMPARE(swapSwitch->switchControl()->isChecked(), swapAfter);
        QCOMPARE(magSwitch->switchControl()->isChecked(), magnitudeAfter);
        QCOMPARE(magSwitch->subtitleLabel()->text(),
                 magnitudeEnabled ? QStringLiteral("First bit is the sign (-nc)")
                                  : QStringLiteral("Only for signed integer types (-nc)"));
        // A disabled switch ignores a click.
        if (!magnitudeEnabled) {
            // The test clicks the control itself, as a user could. The flag was cleared by the
            // type change and has to stay false.
            QTest::mouseClick(magSwitch->switchControl(), Qt::LeftButton);
            const AdvancedModbusConfig now = run.config();
            QCOMPARE(group == 0 ? now.meterMagnitudeSign : group == 1 ? now.phaseMagnitudeSign : now.batteryMagnitudeSign,
                     false);
        }
    }

    void fieldsStoreWithoutRangeChecks_data()
    {
        // field key, typed text, stored value (none: unchanged), Next allowed afterwards
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<bool>("next");
        QTest::newRow("port 65535") << "port" << "65535" << qint64(65535) << true;
        // The field accepts and stores a port beyond the range; it is canAdvance() that then holds
        // the user back. Port 0 behaves the same way.
        QTest::newRow("port 65536") << "port" << "65536" << qint64(65536) << false;
        QTest::newRow("port 0") << "port" << "0" << qint64(0) << false;
        // Clearing the field stores the default port and not 0, so Next stays available.
        QTest::newRow("port cleared") << "port" << "" << qint64(502) << true;
        QTest::newRow("unit 247") << "unit" << "247" << qint64(247) << true;
        // Unit IDs follow the same pattern as ports: 300 is stored but blocks Next, while 247 and
        // 0 are let through.
        QTest::newRow("unit 300") << "unit" << "300" << qint64(300) << false;
        QTest::newRow("unit 0") << "unit" << "0" << qint64(0) << true;
        // The minus key is refused by a field for unsigned values, so the 5 typed after it is what
        // gets stored.
        QTest::newRow("meter register minus refused") << "meter" << "-5" << qint64(5) << true;
        QTest::newRow("meter register 0012") << "meter" << "0012" << qint64(12) << true;
        QTest::newRow("control target -200") << "target" << "-200" << qint64(-200) << true;
        // A lone minus is the start of a number but not one yet, so the stored value stays at the
        // default of -50.
        QTest::newRow("control target lone minus") << "target" << "-" << qint64(-50) << true;
        QTest::newRow("time-out minus refused") << "timeout" << "-30" << qint64(30) << true;
        QTest::newRow("time-out 0") << "timeout" << "0" << qint64(0) << true;
        // Neither a block hour outside the day nor a time-out of 0 holds up the editor step.
        QTest::newRow("block hour 99") << "blockStart" << "99" << qint64(99) << true;
        QTest::newRow("feed-in 40") << "feedIn" << "40" << qint64(40) << true;
        QTest::newRow("battery register 3") << "battery" << "3" << qint64(3) << true;
        QTest::newRow("L2 register 31") << "l2" << "31" << qint64(31) << true;
        QTest::newRow("L3 scale register 7") << "l3scale" << "7" << qint64(7) << true;
    }
    void fieldsStoreWithoutRangeChecks()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(qint64, stored);
        QFETCH(bool, next);
        AdvancedModbusConfig c;
        // Without an address the TCP editor step could not go on, whatever else is typed. With it
        // set, the last check depends on the field under test.
        c.ip = QStringLiteral("192.168.1.50");
        // The block-hour fields are shown only while the interval target is on.
        c.intervalTargetEnabled = true;
        // The field names that begin with "l" belong to the phases section, which exists in the
        // split layout alone.
        c.meterMode = field.startsWith(u'l') ? MeterRegisterMode::split : MeterRegisterMode::summed;
        FakeRun run(c);
        AdvancedPeripherySetup page(run.access());
        page.show();
        // scaleSection() is null in the split layout, hence the check in the loop.
        for (EditorSection *s : std::initializer_list<EditorSection *>{page.scaleSection(), page.batterySection(),
                                                                         page.controlSection()})
            if (s)
                s->section()->setExpanded(true);
        // Pairs each control with the member it should write. The pointer to member lets the same
        // code read the stored value and build the expected description for any row.
        QHash<QString, std::pair<form::IntField *, qint64 AdvancedModbusConfig::*>> fields;
        fields[QStringLiteral("port")] = {page.connectionSection()->portField(), &AdvancedModbusConfig::tcpPort};
        fields[QStringLiteral("unit")] = {page.connectionSection()->unitIdField(), &AdvancedModbusConfig::unitId};
        fields[QStringLiteral("timeout")] = {page.controlSection()->powerTimeoutField(),
                                             &AdvancedModbusConfig::powerTimeoutSeconds};
        fields[QStringLiteral("target")] = {page.controlSection()->controlTargetField(),
                                            &AdvancedModbusConfig::controlTargetWatts};
        fields[QStringLiteral("blockStart")] = {page.controlSection()->blockStartField(),
                                                &AdvancedModbusConfig::blockStartHour};
        fields[QStringLiteral("battery")] = {page.batterySection()->registerField(),
                                             &AdvancedModbusConfig::batteryRegister};
        // Just the sections that exist are asked for their fields, because the accessors of the
        // other layout would be called on null.
        if (page.meterSection()) {
            fields[QStringLiteral("meter")] = {page.meterSection()->registerField(), &AdvancedModbusConfig::meterRegister};
            fields[QStringLiteral("feedIn")] = {page.scaleSection()->feedInField(),
                                                &AdvancedModbusConfig::separateFeedInRegister};
        } else {
            fields[QStringLiteral("l2")] = {page.phasesSection()->registerField(2), &AdvancedModbusConfig::l2Register};
            fields[QStringLiteral("l3scale")] = {page.phasesSection()->scaleRegisterField(3),
                                                 &AdvancedModbusConfig::l3ScaleRegister};
        }
        // Catches a row whose layout does not match its field; value() would otherwise hand back a
        // pair of null pointers.
        QVERIFY(fields.contains(field));
        auto [control, member] = fields.value(field);
        QVERIFY(control);
        // Taken after the page is built, so the comparison covers nothing but the typing.
        const AdvancedModbusConfig before = run.config();
        typeInto(control->lineEdit(), typed);
        const AdvancedModbusConfig after = run.config();
        QCOMPARE(after.*member, stored);
        // Exactly that field changed.
        AdvancedModbusConfig expected = before;
        expected.*member = stored;
        QVERIFY(after == expected);
        QCOMPARE(run.state().canAdvance(), next);
    }

    void addressAndOwnAddressWarning()
    {
        FakeRun run;
        AdvancedPeripherySetup page(run.access());
        page.show();
        QVERIFY(!run.state().canAdvance()); // TCP without an address
        auto boxes = page.connectionSection()->ipField()->findChildren<QLineEdit *>();
        QCOMPARE(boxes.size(), 4);
        const QStringList octets = kDeviceIp.split(u'.');
        for (int i = 0; i < 4; ++i)
            QTest::keyClicks(boxes[i], octets[i]);
        QCOMPARE(run.config().ip, kDeviceIp);
        QVERIFY(shown(page.connectionSection()->ownIpWarning()));
        QCOMPARE(page.connectionSection()->ownIpWarning()->titleLabel()->text(),
                 QStringLiteral("This is the Ondrel device itself"));
        QVERIFY(run.state().canAdvance()); // the warning blocks nothing
        QTest::keyClick(boxes[3], Qt::Key_Backspace);
        QTest::keyClick(boxes[3], Qt::Key_Backspace);
        QCOMPARE(run.config().ip, QStringLiteral("192.168.1.0"));
        QVERIFY(!shown(page.connectionSection()->ownIpWarning()));
        // clear() does not emit textEdited(), which Qt sends for user input, so the signal is sent
        // by hand after each box.
        for (QLineEdit *box : boxes)
            box->clear(), emit box->textEdited(QString());
        QCOMPARE(run.config().ip, QString());
        QVERIFY(!run.state().canAdvance());

        // Spaces around the address do not matter to the comparison, and two empty addresses are
        // not a match.
        QVERIFY(OwnIpWarning::applies(QStringLiteral(" 192.168.1.20 "), kDeviceIp));
        QVERIFY(!OwnIpWarning::applies(QString(), QString()));
    }

    void layoutSwitchKeepsValuesAndReopensSections()
    {
        AdvancedModbusConfig c;
        c.meterRegister = 40;
        c.scaleRegister = 41;
        FakeRun run(c);
        AdvancedPeripherySetup page(run.access());
        page.show();
        page.scaleSection()->section()->setExpanded(true);
        page.meterLayoutChoice()->segment(1)->click();
        QVERIFY(run.config().meterMode == MeterRegisterMode::split);
        // The sections are exchanged after the click and not necessarily during it, so the test
        // waits. Pointers to the old sections must not be kept across the switch; the code asks
        // the page for them again.
        QTRY_VERIFY(page.meterSection() == nullptr && page.phasesSection() != nullptr);
        typeInto(page.phasesSection()->registerField(1)->lineEdit(), QStringLiteral("11"));
        page.meterLayoutChoice()->segment(0)->click();
        QTRY_VERIFY(page.meterSection() != nullptr);
        QVERIFY(!page.scaleSection()->section()->isExpanded()); // first-shown state again
        // The register field is a new widget and takes its text from the description, where the 40
        // stayed while the split layout was in use.
        QCOMPARE(page.meterSection()->registerField()->text(), QStringLiteral("40"));
        QCOMPARE(run.config().l1Register, qint64(11));
        QCOMPARE(run.config().scaleRegister, qint64(41));
    }

    // Scrolling the editor with the wheel while the pointer passes over a drop-down scrolls
    // the page; the drop-down keeps its member and the run's description stays as it was.
    void wheelOverDropDownsScrollsThePage_data()
    {
        QTest::addColumn<ModbusTransport>("transport");
        QTest::addColumn<MeterRegisterMode>("layout");
        QTest::addColumn<QString>("choice");
        const auto tcp = ModbusTransport::tcp, rtu = ModbusTransport::rtu;
        const auto summed = MeterRegisterMode::summed, split = MeterRegisterMode::split;
        // Each row picks a transport and layout in which its drop-down exists: the baud rate needs
        // RTU, the meter type the summed layout, the phase type the split one.
        QTest::newRow("baud rate") << rtu << summed << QStringLiteral("baud rate");
        QTest::newRow("meter type") << tcp << summed << QStringLiteral("meter type");
        QTest::newRow("meter scale type") << tcp << summed << QStringLiteral("meter scale type");
        QTest::newRow("phase type") << tcp << split << QStringLiteral("phase type");
        QTest::newRow("phase scale type") << rtu << split << QStringLiteral("phase scale type");
        QTest::newRow("battery type") << tcp << summed << QStringLiteral("battery type");
        QTest::newRow("battery scale type") << rtu << split << QStringLiteral("battery scale type");
    }
    void wheelOverDropDownsScrollsThePage()
    {
        QFETCH(ModbusTransport, transport);
        QFETCH(MeterRegisterMode, layout);
        QFETCH(QString, choice);
        applyTheme(*qApp, lightTheme()); // as the app does at start
        AdvancedModbusConfig c;
        c.transport = transport;
        c.meterMode = layout;
        FakeRun run(c);
        AdvancedPeripherySetup page(run.access());
        // The window is kept lower than its content so that the page has somewhere to scroll. The
        // range of the bar is known after the layout has run, hence the wait for its maximum.
        page.resize(900, 600);
        page.show();
        for (EditorSection *s : std::initializer_list<EditorSection *>{page.scaleSection(), page.batterySection(),
                                                                        page.controlSection()})
            if (s)
                s->section()->setExpanded(true);
        EnumDropdownBase *dropDown = dropDownNamed(page, choice);
        QVERIFY(shown(dropDown));
        QComboBox *combo = dropDown->comboBox();
        QScrollBar *bar = page.findChild<QScrollArea *>()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // The margin of 250 pixels above and below leaves the drop-down room within the view while
        // the page moves under the pointer.
        page.findChild<QScrollArea *>()->ensureWidgetVisible(combo, 0, 250);
        const int index = combo->currentIndex();
        const AdvancedModbusConfig before = run.config();
        // Two notches towards the bottom and three towards the top, so both directions are covered
        // and the way back goes past the starting point if there is room.
        for (const int notches : {1, 1, -1, -1, -1}) {
            const int at = bar->value();
            turnWheel(combo, notches);
            QCOMPARE(combo->currentIndex(), index);
            // At either end the bar cannot move further, so movement is required only where there
            // was room before the turn.
            if (notches > 0 ? at < bar->maximum() : at > 0)
                QVERIFY2(bar->value() != at, "the page scrolls where it can");
        }
        QCOMPARE(run.updates, 0);
        QVERIFY(run.config() == before);
    }

    // The control section is opened first, because shown() is false for a field in a closed
    // section whatever the interval switch says.
    void intervalTargetShowsBlockHours()
    {
        FakeRun run;
        AdvancedPeripherySetup page(run.access());
        page.show();
        page.controlSection()->section()->setExpanded(true);
        QVERIFY(!shown(page.controlSection()->blockStartField()));
        page.controlSection()->intervalTargetSwitch()->click();
        QVERIFY(run.config().intervalTargetEnabled);
        QVERIFY(shown(page.controlSection()->blockStartField()));
        // The field appears with the stored hour, and 0 is written out instead of being left
        // blank.
        QCOMPARE(page.controlSection()->blockStopField()->text(), QStringLiteral("0"));
        typeInto(page.controlSection()->blockStartField()->lineEdit(), QStringLiteral("22"));
        page.controlSection()->intervalTargetSwitch()->click();
        QVERIFY(!run.config().intervalTargetEnabled);
        QVERIFY(!shown(page.controlSection()->blockStartField()));
        QCOMPARE(run.config().blockStartHour, qint64(22)); // kept while hidden
    }

    // The page is not shown here, so hasContent() follows the state through the run's
    // notifications alone, both when the description goes and when it comes back.
    void pageWithoutDescriptionShowsNothing()
    {
        FakeRun run;
        AdvancedPeripherySetup page(run.access());
        QVERIFY(page.hasContent());
        run.clearPeriphery();
        QVERIFY(!page.hasContent());
        run.set(AdvancedModbusConfig{});
        QVERIFY(page.hasContent());
    }

    // ---------------------------------------------------------------- summary

    void summary_data()
    {
        QTest::addColumn<AdvancedModbusConfig>("config");
        QTest::addColumn<QStringList>("expected"); // "label=value" of the rows that must be there
        QTest::addColumn<QStringList>("absent");   // labels that must not be there
        QTest::addColumn<int>("headings");
        AdvancedModbusConfig rtu;
        rtu.transport = ModbusTransport::rtu;
        // The transport is set on the description directly, not through the editor, so the
        // time-out stays at its default of 10 s and does not become the 60 s that a click on RTU
        // would store.
        QTest::newRow("rtu default") << rtu
                                     << QStringList{"Transport=Modbus RTU", "Baud rate=9600", "Parity=none",
                                                    "Stop bits=1", "Device ID=1", "Power timeout (s)=10 s",
                                                    "Control target (W)=-50 W"}
                                     << QStringList{"Device IP address", "Device port", "Interval target value"} << 3;
        AdvancedModbusConfig tcp;
        // A default description: an address that is not set still gets a row with a note in its
        // place, while optional registers that are not set get no row.
        QTest::newRow("tcp no address")
            << tcp
            << QStringList{"Device IP address=(not set)", "Device port=502", "Meter register=1000 (Int16)",
                           "Sign=− feed in", "Scale register=1001 (none)", "Register range=Holding registers",
                           "Meter layout=Summed"}
            << QStringList{"Baud rate", "Separate feed-in register", "Charging power register",
                           "L1 / L2 / L3 registers"}
            << 3;
        AdvancedModbusConfig split;
        split.meterMode = MeterRegisterMode::split;
        split.l1Register = 10;
        split.l2Register = 12;
        split.l3Register = 14;
        // With a 32-bit integer type both flags apply, so the label carries both endings:
        // "Int32-sw-nc".
        split.phaseRegisterType = ModbusDataType::int32;
        split.phaseSwapWords = true;
        split.phaseMagnitudeSign = true;
        QTest::newRow("split, no scale registers")
            << split << QStringList{"L1 / L2 / L3 registers=10 / 12 / 14 (Int32-sw-nc)", "Meter layout=Split (L1/L2/L3)"}
            << QStringList{"L1/L2/L3 scale type", "Meter register", "Scale register", "Sign"} << 3;
        AdvancedModbusConfig splitScale = split;
        // One scale register is enough to bring up the row. The two that are not set are printed
        // as 0, which gives "0 / 31 / 0".
        splitScale.l2ScaleRegister = 31;
        splitScale.phaseScaleRegisterType = ModbusScaleSource::sunspec;
        QTest::newRow("split, L2 scale") << splitScale << QStringList{"L1/L2/L3 scale type=0 / 31 / 0 (SunSpec)"}
                                         << QStringList{} << 3;
        AdvancedModbusConfig full;
        full.ip = QStringLiteral("10.0.0.9");
        full.meterRegisterType = ModbusDataType::float32;
        full.meterSwapWords = true;
        full.meterMagnitudeSign = true; // set by copy-with: float32 ignores it
        full.separateFeedInRegister = 77;
        full.scaleRegisterType = ModbusScaleSource::div;
        // A battery register adds the charging-power rows under a heading of their own, so this
        // row expects four headings and not three.
        full.batteryRegister = 500;
        full.batteryRegisterType = ModbusDataType::int16;
        full.batteryMagnitudeSign = true;
        full.batterySign = BatteryChargingSign::negative;
        full.intervalTargetEnabled = true;
        // The block runs past midnight and is printed as entered, with no leading zero for the
        // hour: "22:00 – 6:00".
        full.blockStartHour = 22;
        full.blockStopHour = 6;
        full.registerRange = ModbusRegisterRange::input;
        QTest::newRow("battery, feed-in, interval")
            << full
            << QStringList{"Device IP address=10.0.0.9", "Meter register=1000 (Float32-sw)",
                           "Separate feed-in register=77", "Scale register=1001 (DIV)",
                           "Charging power register=500 (Int16-nc)", "Charging power sign=− charging",
                           "Interval target value=22:00 – 6:00", "Register range=Input registers"}
            << QStringList{} << 4;
    }
    void summary()
    {
        QFETCH(AdvancedModbusConfig, config);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        QFETCH(int, headings);
        const QList<SummaryLine> lines = advancedReviewSummary(config);
        for (const QString &e : expected) {
            // Splits at the first "=": the label is what stands before it, and the value is the
            // whole rest.
            const QString label = e.section(u'=', 0, 0);
            QCOMPARE(valueOf(lines, label), e.section(u'=', 1));
        }
        for (const QString &label : absent)
            QCOMPARE(valueOf(lines, label), QStringLiteral("<absent>"));
        int h = 0, d = 0;
        for (const SummaryLine &l : lines) {
            h += l.kind == SummaryLine::Kind::Heading;
            d += l.kind == SummaryLine::Kind::Divider;
        }
        QCOMPARE(h, headings);
        QCOMPARE(d, headings - 1); // a divider before every group but the first
        QVERIFY(lines.first().kind == SummaryLine::Kind::Heading);

        // The card shows the same lines.
        ProviderContainer container;
        // The page is built on the review step with the same description, so its card has to match
        // what advancedReviewSummary() returned, line by line and in order.
        FakeRun run(config, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        QVERIFY(page.summaryCard()->shownLines() == lines);
    }

    // There is no network address to connect to with RTU, so the review shows a note in place of
    // the test, and Next is available with neither probe flag set.
    void rtuReviewNeedsNoTest()
    {
        AdvancedModbusConfig rtu;
        rtu.transport = ModbusTransport::rtu;
        ProviderContainer container;
        FakeRun run(rtu, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.show();
        QVERIFY(!shown(page.testButton()));
        QCOMPARE(page.leadText()->text(), texts().advancedModbus.reviewRtuNote());
        QVERIFY(run.state().canAdvance());
        QCOMPARE(rows(page.summaryCard()->shownLines()).size(), 12);
    }

    void tcpReviewWithoutAddress()
    {
        ProviderContainer container;
        FakeRun run({}, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.show();
        QVERIFY(shown(page.testButton()));
        QVERIFY(!page.testButton()->isEnabled());
        // Calls the test directly, past the disabled button. Without an address it must do
        // nothing: no tested address, no result card and still no way on.
        page.testConnection();
        QVERIFY(!page.testedAddress());
        QVERIFY(!page.resultCard());
        QVERIFY(!run.state().canAdvance());
    }

    // ---------------------------------------------------------------- connection test

    void readsEveryTypeFromTheSimulatedMeter_data()
    {
        QTest::addColumn<ModbusDataType>("type");
        QTest::addColumn<bool>("swap");
        QTest::addColumn<bool>("magnitude");
        QTest::addColumn<ModbusRegisterRange>("range");
        QTest::addColumn<double>("watts");
        const std::array types = {ModbusDataType::int16, ModbusDataType::int32, ModbusDataType::float32};
        for (ModbusDataType type : types)
            for (bool swap : {false, true})
                for (bool magnitude : {false, true}) {
                    // The full label drops flags that the type ignores, so int16 with and without
                    // swap would get the same name. The endings keep the row names apart.
                    const QString name = dataTypeFullLabel(type, magnitude, swap) +
                                         (swap ? QStringLiteral(" swap") : QString()) +
                                         (magnitude ? QStringLiteral(" nc") : QString());
                    // The swapped rows read input registers and the others holding registers, so
                    // both ranges are used. -123456 does not fit into 16 bits, hence -850 for
                    // int16. The values are negative so that a wrong reading of the sign shows up.
                    QTest::newRow(name.toUtf8()) << type << swap << magnitude
                                                 << (swap ? ModbusRegisterRange::input : ModbusRegisterRange::holding)
                                                 << (type == ModbusDataType::int16 ? -850.0 : -123456.0);
                }
    }
    void readsEveryTypeFromTheSimulatedMeter()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        QFETCH(ModbusDataType, type);
        QFETCH(bool, swap);
        QFETCH(bool, magnitude);
        QFETCH(ModbusRegisterRange, range);
        QFETCH(double, watts);
        const QString address = QStringLiteral("127.0.13.10");
        // Address, port and unit must agree with the description built below; the simulator
        // answers as unit 3.
        SimModbusPeripheral sim(QHostAddress(address), 15502, 3);
        QVERIFY(sim.listen());
        AdvancedModbusConfig c;
        c.ip = address;
        c.tcpPort = 15502;
        c.unitId = 3;
        c.registerRange = range;
        c.meterRegister = 200;
        // The type is set first and the flags afterwards, so they stand as the row gives them,
        // including those that the type ignores.
        c = c.withMeterRegisterType(type).copyWith([&](auto &v) {
            v.meterSwapWords = swap;
            v.meterMagnitudeSign = magnitude;
        });
        // What the device would read: the flags that the type allows.
        const bool wireSwap = swap && type != ModbusDataType::int16;
        // The bytes within a word keep their order in each case; just the order of the two words
        // changes with the flag.
        sim.setNumber(range, 200, modbusDataTypeWireString(type, magnitude), watts, QStringLiteral("big_endian"),
                      wireSwap ? QStringLiteral("little_endian") : QStringLiteral("big_endian"));

        ProviderContainer container(liveOverrides());
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.show();
        QVERIFY(page.testButton()->isEnabled());
        QTest::mouseClick(page.testButton(), Qt::LeftButton);
        // Checked before any event runs: the click itself records the address, folds the summary
        // and creates the result card.
        QCOMPARE(page.testedAddress(), std::optional<QString>(address));
        QVERIFY(!page.summaryCard()->section()->isExpanded());
        QVERIFY(page.resultCard());
        // The stored flag and the card are updated separately, so the flag is awaited first and
        // the card's outcome after it.
        QVERIFY(spinUntil([&] { return run.config().probeVerified; }));
        QVERIFY(run.state().canAdvance());
        QTRY_VERIFY(page.resultCard()->outcome() == ProbeOutcome::Responding);
        QVERIFY(page.resultCard()->tone() == ContainerTone::Primary);
        QCOMPARE(page.resultCard()->readout()->valueLabelText(), QString::number(qint64(watts)) + QStringLiteral(" W"));
        QCOMPARE(page.resultCard()->detail()->text(), QStringLiteral("Adjustable Modbus is responding at this address."));
        // After a good reading there is nothing to override, so the "continue anyway" box is
        // hidden.
        QVERIFY(!shown(page.resultCard()->forceBox()));
        QVERIFY(page.testButton()->isEnabled());
        QCOMPARE(page.testButton()->text(), QStringLiteral("Test Connection"));
    }

    void splitLayoutTestsTheSummedRegister()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        const QString address = QStringLiteral("127.0.13.11");
        SimModbusPeripheral sim(QHostAddress(address), 15503, 1);
        QVERIFY(sim.listen());
        // 1000 is the default meter register, which the description leaves unchanged. The 321 W
        // can come from there alone, so the result shows that the test reads the summed register
        // although the split layout is chosen.
        sim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("int16"), 321);
        AdvancedModbusConfig c;
        c.ip = address;
        c.tcpPort = 15503;
        c.meterMode = MeterRegisterMode::split;
        c.l1Register = 5000; // nothing there: not read
        ProviderContainer container(liveOverrides());
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.testConnection();
        QVERIFY(spinUntil([&] { return run.config().probeVerified; }));
        QTRY_COMPARE(page.resultCard()->readout()->valueLabelText(), QStringLiteral("321 W"));
    }

    void failedTestThenContinueAnyway()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        AdvancedModbusConfig c;
        c.ip = QStringLiteral("127.0.13.12"); // nobody listens there
        c.tcpPort = 15504;
        ProviderContainer container(liveOverrides());
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.show();
        page.testConnection();
        QVERIFY(spinUntil([&] { return page.resultCard() && page.resultCard()->outcome() == ProbeOutcome::Failed; }));
        QVERIFY(page.resultCard()->tone() == ContainerTone::Error);
        QCOMPARE(page.resultCard()->detail()->text(), QStringLiteral("No Adjustable Modbus responded at this address."));
        QVERIFY(shown(page.resultCard()->forceBox()));
        QVERIFY(!page.resultCard()->forceBox()->isChecked());
        // A failed test does not open the way on by itself; the user has to tick the box.
        QVERIFY(!run.state().canAdvance());

        // Next follows the box at each click: on, off and on again. probeVerified stays false
        // throughout, so a forced configuration can be told from a tested one.
        page.resultCard()->forceBox()->click();
        QVERIFY(run.config().probeForced);
        QVERIFY(!run.config().probeVerified);
        QVERIFY(run.state().canAdvance());
        page.resultCard()->forceBox()->click();
        QVERIFY(!run.state().canAdvance());
        page.resultCard()->forceBox()->click();
        QVERIFY(run.state().canAdvance());

        // A new test clears both flags first.
        page.testConnection();
        // These checks run before the event loop does, so the flags, the box and the button have
        // to change within the call and not when the result arrives.
        QVERIFY(!run.config().probeForced);
        QVERIFY(!page.resultCard()->forceBox()->isChecked());
        QVERIFY(!run.state().canAdvance());
        QCOMPARE(page.testButton()->text(), QStringLiteral("Testing connection..."));
        QVERIFY(!page.testButton()->isEnabled());
        // The button becomes usable again after a failure as well, and the old verified flag does
        // not come back.
        QVERIFY(spinUntil([&] { return page.testButton()->isEnabled(); }));
        QVERIFY(!run.config().probeVerified);
    }

    // While a test runs, the ring stands in the button's icon place, right before
    // "Testing connection...", not on its text nor at the far end of the button.
    void busyRingStandsBeforeTheText_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1000;
        QTest::newRow("narrow") << 360;
    }
    void busyRingStandsBeforeTheText()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        QFETCH(int, width);
        // A peer that takes the connection and never answers: the test stays running.
        QTcpServer silent;
        // The system completes the connection for a listening socket and nobody reads from it, so
        // the request waits until the 30 s limit of liveOverrides().
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.13.16")), 15507));
        AdvancedModbusConfig c;
        c.ip = QStringLiteral("127.0.13.16");
        c.tcpPort = 15507;
        ProviderContainer container(liveOverrides());
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.setStyleSheet(styleSheetFor(lightTheme()));
        page.resize(width, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The helper answers with a description of what is wrong, or with an empty string if the
        // ring stands right. Asking before the test starts shows that it does notice a missing
        // ring.
        QVERIFY(testing::ringBeforeText(page.testButton()) == QStringLiteral("no ring is shown"));

        page.testConnection();
        // A pending connection proves that the read has begun, so the busy state is measured while
        // it lasts.
        QVERIFY(spinUntil([&] { return silent.hasPendingConnections(); }));
        QCoreApplication::processEvents(); // laid out in the busy state
        QCOMPARE(page.testButton()->text(), QStringLiteral("Testing connection..."));
        QVERIFY(!page.testButton()->isEnabled());
        const QString wrong = testing::ringBeforeText(page.testButton());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    void nonFiniteReadingNeverVerifies_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        // Infinity is tested beside NaN because a check for NaN alone would let it through.
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    }
    void nonFiniteReadingNeverVerifies()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        QFETCH(double, value);
        const QString address = QStringLiteral("127.0.13.13");
        SimModbusPeripheral sim(QHostAddress(address), 15505, 1);
        QVERIFY(sim.listen());
        sim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("float32"), value);
        AdvancedModbusConfig c = AdvancedModbusConfig{}.withMeterRegisterType(ModbusDataType::float32);
        c.ip = address;
        c.tcpPort = 15505;
        c.probeVerified = true; // an earlier test must not survive
        ProviderContainer container(liveOverrides());
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.show();
        page.testConnection();
        QVERIFY(spinUntil([&] { return page.resultCard() && page.resultCard()->outcome() == ProbeOutcome::Failed; }));
        // The flag is read after the button is usable again, when the test has ended, so a late
        // write of probeVerified would be noticed.
        QVERIFY(spinUntil([&] { return page.testButton()->isEnabled(); }));
        QVERIFY(!run.config().probeVerified);
        QVERIFY(page.resultCard()->tone() == ContainerTone::Error);
        QCOMPARE(page.resultCard()->readout()->valueLabelText(), QStringLiteral("Couldn't read live power"));
        QVERIFY(shown(page.resultCard()->forceBox()));
        QVERIFY(!run.state().canAdvance());
        // The override works for an unusable number just as it does for a meter that does not
        // answer.
        page.resultCard()->forceBox()->click();
        QVERIFY(run.state().canAdvance());
    }

    // One tap of Test Connection reads the meter once: the entry's first read is the test,
    // no second connection is opened beside it.
    void oneTestOneRead()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        const QString address = QStringLiteral("127.0.13.17");
        SimModbusPeripheral sim(QHostAddress(address), 15506, 1);
        QVERIFY(sim.listen());
        sim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("float32"), 1500.0);
        // The counter is attached before the first tap, so the connection of the test itself is
        // included.
        const std::shared_ptr<int> reads = countModbusConnections(sim);
        AdvancedModbusConfig c = AdvancedModbusConfig{}.withMeterRegisterType(ModbusDataType::float32);
        c.ip = address;
        c.tcpPort = 15506;
        ProviderContainer container(liveOverrides());
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.show();
        page.testConnection();
        // Waits for the usable button as well as the flag, so a connection opened beside the first
        // has time to be counted. The next regular poll is a minute away and does not disturb the
        // count.
        QVERIFY(spinUntil([&] { return run.config().probeVerified && page.testButton()->isEnabled(); }));
        QCOMPARE(*reads, 1);
        // A second tap, once the first is answered, reads again.
        page.testConnection();
        QVERIFY(spinUntil([&] { return *reads == 2 && page.testButton()->isEnabled(); }));
        QVERIFY(run.config().probeVerified);
    }

    // A meter that keeps answering NaN, polled every 200 ms: the ticked "continue anyway"
    // box and Next stay through every poll, and through a real reading in between.
    void nanReadingKeepsContinueAnyway()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        const QString address = QStringLiteral("127.0.13.14");
        SimModbusPeripheral sim(QHostAddress(address), 15506, 1);
        QVERIFY(sim.listen());
        // The number of connections serves as a clock here: each poll opens one, so the test can
        // wait for a number of polls and not for a fixed time.
        const std::shared_ptr<int> reads = countModbusConnections(sim);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        sim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("float32"), nan);
        AdvancedModbusConfig c = AdvancedModbusConfig{}.withMeterRegisterType(ModbusDataType::float32);
        c.ip = address;
        c.tcpPort = 15506;
        LivePowerSettings live;
        // Uses its own settings in place of liveOverrides(), since this test needs many polls
        // within a few seconds.
        live.reader.timeLimit = 3000ms;
        live.pollInterval = 200ms;
        ProviderContainer container({livePowerSettingsProvider.overrideWithValue(live)});
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.show();
        page.testConnection();
        QVERIFY(spinUntil([&] { return page.resultCard() && page.resultCard()->outcome() == ProbeOutcome::Failed; }));
        QVERIFY(!run.state().canAdvance());
        int published = 0;
        // Listens to the live value of the same address and product and counts what is published
        // from here on. The subscription object has to be kept, as the listening ends with it.
        const Subscription counting = container.listen(
            livePowerProvider(LivePowerKey{address, c.toProbeProduct()}),
            [&](const AsyncValue<double> *, const AsyncValue<double> &) { ++published; });
        page.resultCard()->forceBox()->click();
        QVERIFY(run.state().canAdvance());

        // The choice counts as kept only if the stored flag, the visible box, its tick and Next
        // agree, so that the page and the run cannot drift apart unnoticed.
        auto ticked = [&] {
            return run.config().probeForced && page.resultCard() && page.resultCard()->forceBox()->isChecked() &&
                   shown(page.resultCard()->forceBox()) && run.state().canAdvance();
        };
        const int before = *reads;
        // Ends either when the tick is lost or after five more reads. The next two checks tell
        // which of the two it was.
        QVERIFY(spinUntil([&] { return !ticked() || *reads >= before + 5; }, 15000));
        QVERIFY2(ticked(), "a NaN poll took the ticked box back");
        QVERIFY(*reads >= before + 5);
        // NaN does not equal itself, so a plain comparison of doubles would see a change at each
        // poll and publish it.
        QCOMPARE(published, 0); // the same NaN is the same state: nothing new is published

        // The meter answers a number for a while, then NaN again: the choice stays.
        sim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("float32"), 640);
        QVERIFY(spinUntil([&] { return run.config().probeVerified; }));
        // With a real reading both flags are set at once: a poll result changes probeVerified and
        // leaves the user's tick alone.
        QVERIFY(run.config().probeForced);
        sim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("float32"), nan);
        QVERIFY(spinUntil([&] { return !run.config().probeVerified; }));
        const int later = *reads;
        // Three further polls after the return to NaN, checked in the same way as before.
        QVERIFY(spinUntil([&] { return !ticked() || *reads >= later + 3; }, 15000));
        QVERIFY2(ticked(), "a NaN after a reading took the ticked box back");

        // A new test clears the choice, as it always did.
        page.testConnection();
        QVERIFY(!run.config().probeForced);
        QVERIFY(!run.state().canAdvance());
    }

    // The test reads exactly the register the device will be told to read: one that a
    // Modbus request cannot name fails at once, without a request, and says why.
    void unaddressableMeterRegister_data()
    {
        QTest::addColumn<qint64>("reg");
        QTest::addColumn<ModbusDataType>("type");
        QTest::addColumn<bool>("testable");
        // The last register that can be named, which is enough for a type of one word.
        QTest::newRow("65535 int16") << qint64(65535) << ModbusDataType::int16 << true;
        // The last start for a 32-bit value: it fills registers 65534 and 65535.
        QTest::newRow("65534 int32") << qint64(65534) << ModbusDataType::int32 << true;
        QTest::newRow("65535 int32 (second word beyond)") << qint64(65535) << ModbusDataType::int32 << false;
        QTest::newRow("65536 int16") << qint64(65536) << ModbusDataType::int16 << false;
        // 66536 - 65536 = 1000, so an address cut to 16 bits would silently read register 1000.
        QTest::newRow("66536 int16 (cut to 1000)") << qint64(66536) << ModbusDataType::int16 << false;
        // 4294968296 - 4294967296 = 1000: the same trap for a number cut to 32 bits, which would
        // pass a range check made after the cut.
        QTest::newRow("4294968296 int16 (int cut to 1000)") << qint64(4294968296) << ModbusDataType::int16 << false;
    }
    void unaddressableMeterRegister()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        QFETCH(qint64, reg);
        QFETCH(ModbusDataType, type);
        QFETCH(bool, testable);
        const QString address = QStringLiteral("127.0.13.15");
        SimModbusPeripheral sim(QHostAddress(address), 15507, 1);
        QVERIFY(sim.listen());
        // Registers 1..65535, so that the last one can be served too.
        QModbusDataUnitMap map;
        map.insert(QModbusDataUnit::HoldingRegisters, QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 1, 65535));
        // The map is replaced before any number is stored, since setting it starts the registers
        // afresh.
        sim.server()->setMap(map);
        const QString wireType = type == ModbusDataType::int16 ? QStringLiteral("int16") : QStringLiteral("int32");
        // If an address were cut, the test would read this 777 and report success, so the failure
        // expected further down also rules that out.
        sim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("int16"), 777); // where a cut address lands
        if (testable)
            sim.setNumber(ModbusRegisterRange::holding, int(reg), wireType, -321);
        const std::shared_ptr<int> connections = countModbusConnections(sim);

        AdvancedModbusConfig c = AdvancedModbusConfig{}.withMeterRegisterType(type);
        c.ip = address;
        c.tcpPort = 15507;
        c.meterRegister = reg;
        ProviderContainer container(liveOverrides());
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.show();
        // The helper gives a value exactly for the registers that cannot be tested; the page's
        // result is then compared with the same expectation.
        QCOMPARE(ondrel::unaddressableMeterRegister(c).has_value(), !testable);
        page.testConnection();
        // Waits for any outcome and not for the expected one, so a wrong result fails at the
        // comparison straight away and not after a minute of waiting.
        QVERIFY(spinUntil([&] { return page.resultCard() && page.resultCard()->outcome() != ProbeOutcome::Testing; }));
        QVERIFY(spinUntil([&] { return page.testButton()->isEnabled(); }));
        if (testable) {
            QCOMPARE(page.resultCard()->outcome(), ProbeOutcome::Responding);
            QCOMPARE(page.resultCard()->readout()->valueLabelText(), QStringLiteral("-321 W"));
            QVERIFY(run.config().probeVerified);
            QVERIFY(*connections >= 1);
            return;
        }
        QCOMPARE(page.resultCard()->outcome(), ProbeOutcome::Failed);
        QVERIFY(!run.config().probeVerified);
        // The message names the register as entered, in full and not cut to 16 or 32 bits.
        QCOMPARE(page.resultCard()->detail()->text(),
                 QStringLiteral("Register %1 cannot be tested: Modbus reaches only registers 0 to 65535, and a "
                                "32-bit value takes two of them.")
                     .arg(reg));
        QCOMPARE(page.resultCard()->readout()->valueLabelText(), QStringLiteral("Couldn't read live power"));
        // Reads the entry that the test used. It holds an error whose text begins with "config:
        // register", so the cause is known there and not just on the card.
        const AsyncValue<double> entry = container.read(livePowerProvider(LivePowerKey{address, c.toProbeProduct()}));
        QVERIFY(entry.hasError());
        QVERIFY2(entry.error().message.startsWith(QStringLiteral("config: register")), qPrintable(entry.error().message));
        // The override stays available (shown once the card itself is).
        QTRY_VERIFY(shown(page.resultCard()->forceBox()));
        page.resultCard()->forceBox()->click();
        QVERIFY(run.state().canAdvance());
        // Counted over the whole test: no connection was opened, so the register was refused
        // before any request.
        QCOMPARE(*connections, 0);
    }

    void readsFromPymodbusServer_data()
    {
        // register contents as pymodbus writes them, the description that reads them
        QTest::addColumn<QString>("words");
        QTest::addColumn<ModbusDataType>("type");
        QTest::addColumn<bool>("swap");
        QTest::addColumn<bool>("magnitude");
        QTest::addColumn<QString>("expected");
        // Two's complement in 16 bits: 65536 - 1500 = 64036.
        QTest::newRow("int16 -1500") << "64036" << ModbusDataType::int16 << false << false << "-1500 W";
        // Sign and magnitude: the top bit plus the plain value, 32768 + 1500 = 34268.
        QTest::newRow("int16-nc -1500") << "34268" << ModbusDataType::int16 << false << true << "-1500 W";
        // 4294967296 - 70000 = 4294897296, which is 65534 * 65536 + 61072. The high word comes
        // first, and the -sw row after it has the same two words exchanged.
        QTest::newRow("int32 -70000") << "65534,61072" << ModbusDataType::int32 << false << false << "-70000 W";
        QTest::newRow("int32-sw -70000") << "61072,65534" << ModbusDataType::int32 << true << false << "-70000 W";
        // 70000 is 1 * 65536 + 4464. The sign bit goes into the high word: 32768 + 1 = 32769.
        QTest::newRow("int32-nc -70000") << "32769,4464" << ModbusDataType::int32 << false << true << "-70000 W";
        QTest::newRow("int32-sw-nc -70000") << "4464,32769" << ModbusDataType::int32 << true << true << "-70000 W";
        // The words are 0x451C and 0x4800, the float 2500.5. The readout rounds halves away from
        // zero, so 2501 is shown here and -2501 in the row below.
        QTest::newRow("float32 2500.5") << "17692,18432" << ModbusDataType::float32 << false << false << "2501 W";
        QTest::newRow("float32-sw -2500.5") << "18432,50460" << ModbusDataType::float32 << true << false << "-2501 W";
    }
    void readsFromPymodbusServer()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        QFETCH(QString, words);
        QFETCH(ModbusDataType, type);
        QFETCH(bool, swap);
        QFETCH(bool, magnitude);
        QFETCH(QString, expected);
        const QString python = QStringLiteral("/usr/bin/python3");
        QProcess check;
        check.start(python, {QStringLiteral("-c"), QStringLiteral("import pymodbus")});
        // The same branch covers a missing interpreter and a missing module, since a process that
        // never started does not finish either.
        if (!check.waitForFinished(10000) || check.exitCode() != 0)
            QSKIP("python3-pymodbus is not installed");
        const QString address = QStringLiteral("127.0.13.20");
        static int nextPort = 15510; // one per row: the previous row's server may not be gone yet
        const int port = nextPort++;
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // After address and port come the unit, the first register and the words. The unit 4 and
        // register 700 have to match the description built below.
        server.start(python, {QFINDTESTDATA("pymodbus_meter.py"), address, QString::number(port), QStringLiteral("4"),
                              QStringLiteral("700"), words});
        QVERIFY(server.waitForStarted());
        // A failed check returns from the slot early, so the server is stopped by a guard. It is
        // declared after the process and therefore runs before the process object is destroyed.
        auto stop = qScopeGuard([&] {
            server.kill();
            server.waitForFinished(3000);
        });
        // Tries to connect until the server listens. A server that has ended also stops the wait,
        // so that a start failure is reported at once by the check that follows and not after two
        // minutes.
        QVERIFY(spinUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(address, quint16(port));
            return probe.waitForConnected(200) || server.state() == QProcess::NotRunning;
        }, 120000));
        QVERIFY2(server.state() == QProcess::Running, "the pymodbus meter ended early");

        AdvancedModbusConfig c = AdvancedModbusConfig{}.withMeterRegisterType(type).copyWith([&](auto &v) {
            v.meterSwapWords = swap;
            v.meterMagnitudeSign = magnitude;
            v.ip = address;
            v.tcpPort = port;
            v.unitId = 4;
            v.meterRegister = 700;
        });
        ProviderContainer container(liveOverrides());
        FakeRun run(c, true, ProvisionStep::advancedReview);
        AdvancedReview page(container, run.access());
        page.testConnection();
        // The page is not shown in this test; the connection test does not depend on a visible
        // window.
        QVERIFY(spinUntil([&] { return run.config().probeVerified; }));
        QTRY_COMPARE(page.resultCard()->readout()->valueLabelText(), expected);
    }

    // Pictures of the pages for review, written only when ONDREL_SCREENSHOT_DIR names a folder.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("ONDREL_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("ONDREL_SCREENSHOT_DIR not set");
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        applyTheme(*qApp, darkTheme()); // the main window's look
        // The theme belongs to the application and would otherwise stay dark for whatever runs
        // afterwards, also when a check ends this slot early.
        auto restore = qScopeGuard([] { applyTheme(*qApp, lightTheme()); });
        // Saves the page at two widths, each tall enough that the picture holds the whole content
        // without scrolling. A failed check inside it leaves the lambda, not the slot.
        auto save = [&](QWidget &w, const QString &name) {
            QWidget *content = w.findChild<QScrollArea *>()->widget();
            for (const auto &[suffix, width] : {std::pair{QStringLiteral("wide"), 1000}, std::pair{QStringLiteral("narrow"), 400}}) {
                // The page is as tall as its content once the layout has settled: the height
                // follows the content's size hint until both stay the same for a few passes.
                int stablePasses = 0;
                QVERIFY(spinUntil([&] {
                    // Wrapped text needs more height on a narrow page, which the size hint alone
                    // does not tell, so the larger of the two heights counts.
                    const int needed = qMax(content->sizeHint().height(),
                                            content->hasHeightForWidth() ? content->heightForWidth(content->width()) : 0);
                    const QSize want(width, qMax(800, needed));
                    // A new size can change the height needed, so after each resize the count
                    // starts again. spinUntil() handles events between the calls, which is when
                    // the layout catches up.
                    if (w.size() != want || content->height() < needed) {
                        w.resize(want);
                        stablePasses = 0;
                        return false;
                    }
                    return ++stablePasses >= 3;
                }));
                QVERIFY(w.grab().save(dir + QStringLiteral("/modbus-") + name + QStringLiteral("-") + suffix + QStringLiteral(".png")));
            }
        };
        {
            AdvancedModbusConfig c;
            c.ip = kDeviceIp;
            c.meterRegisterType = ModbusDataType::int32;
            c.meterSwapWords = true;
            FakeRun run(c);
            AdvancedPeripherySetup page(run.access());
            page.show();
            page.scaleSection()->section()->setExpanded(true);
            page.batterySection()->section()->setExpanded(true);
            page.controlSection()->section()->setExpanded(true);
            save(page, QStringLiteral("editor-tcp"));
            page.transportChoice()->segment(1)->click();
            page.meterLayoutChoice()->segment(1)->click();
            // The phases section is made after the click, so it is awaited before the picture. The
            // battery and control sections are then opened again for the new layout.
            QTRY_VERIFY(page.phasesSection());
            page.batterySection()->section()->setExpanded(true);
            page.controlSection()->section()->setExpanded(true);
            page.controlSection()->intervalTargetSwitch()->click();
            save(page, QStringLiteral("editor-rtu-split"));
        }
        // This meter serves the untested and the verified picture. Each picture group has its own
        // block, so its page, run and container are gone before the next one starts.
        const QString address = QStringLiteral("127.0.13.30");
        SimModbusPeripheral sim(QHostAddress(address), 15520, 1);
        QVERIFY(sim.listen());
        sim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("int16"), -850);
        AdvancedModbusConfig c;
        c.ip = address;
        c.tcpPort = 15520;
        c.batteryRegister = 500;
        c.intervalTargetEnabled = true;
        c.blockStartHour = 22;
        c.blockStopHour = 6;
        {
            ProviderContainer container(liveOverrides());
            FakeRun run(c, true, ProvisionStep::advancedReview);
            AdvancedReview page(container, run.access());
            page.show();
            save(page, QStringLiteral("review-untested"));
            page.testConnection();
            QVERIFY(spinUntil([&] { return run.config().probeVerified; }));
            // The flag can be set before the card has taken over the reading, so the page gets a
            // moment to show it.
            QTest::qWait(200);
            save(page, QStringLiteral("review-verified"));
        }
        {
            // The test running: the meter takes the connection and never answers.
            QTcpServer silent;
            QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.13.32")), 15523));
            ProviderContainer container(liveOverrides());
            FakeRun run(c.copyWith([](auto &v) {
                v.ip = QStringLiteral("127.0.13.32");
                v.tcpPort = 15523;
            }),
                        true, ProvisionStep::advancedReview);
            AdvancedReview page(container, run.access());
            page.show();
            page.testConnection();
            QVERIFY(spinUntil([&] { return silent.hasPendingConnections(); }));
            save(page, QStringLiteral("review-testing"));
        }
        {
            ProviderContainer container(liveOverrides());
            // Same address as the working meter but a port where nothing listens, so the
            // connection is refused and the test fails quickly.
            FakeRun run(c.copyWith([](auto &v) { v.tcpPort = 15521; }), true, ProvisionStep::advancedReview);
            AdvancedReview page(container, run.access());
            page.show();
            page.testConnection();
            QVERIFY(spinUntil([&] { return page.resultCard()->outcome() == ProbeOutcome::Failed; }));
            page.resultCard()->forceBox()->click();
            QTest::qWait(200);
            save(page, QStringLiteral("review-failed-forced"));
        }
        {
            // A meter answering NaN, polled fast: the ticked box stays through the polls.
            const QString nanAddress = QStringLiteral("127.0.13.31");
            SimModbusPeripheral nanSim(QHostAddress(nanAddress), 15522, 1);
            QVERIFY(nanSim.listen());
            const std::shared_ptr<int> reads = countModbusConnections(nanSim);
            nanSim.setNumber(ModbusRegisterRange::holding, 1000, QStringLiteral("float32"),
                             std::numeric_limits<double>::quiet_NaN());
            LivePowerSettings live;
            live.reader.timeLimit = 3000ms;
            live.pollInterval = 200ms;
            ProviderContainer container({livePowerSettingsProvider.overrideWithValue(live)});
            FakeRun run(c.withMeterRegisterType(ModbusDataType::float32).copyWith([&](auto &v) {
                v.ip = nanAddress;
                v.tcpPort = 15522;
            }),
                        true, ProvisionStep::advancedReview);
            AdvancedReview page(container, run.access());
            page.show();
            page.testConnection();
            QVERIFY(spinUntil([&] { return page.resultCard() && page.resultCard()->outcome() == ProbeOutcome::Failed; }));
            page.resultCard()->forceBox()->click();
            const int before = *reads;
            // The picture is taken after three more polls, so it shows the tick as it stands under
            // polling and not just after the click.
            QVERIFY(spinUntil([&] { return *reads >= before + 3; }));
            QVERIFY(run.config().probeForced);
            save(page, QStringLiteral("review-nan-forced"));
        }
        {
            // A plain container is enough, as no connection test runs with RTU and the poll
            // settings do not matter.
            ProviderContainer container;
            AdvancedModbusConfig rtu;
            rtu.transport = ModbusTransport::rtu;
            FakeRun run(rtu, true, ProvisionStep::advancedReview);
            AdvancedReview page(container, run.access());
            page.show();
            save(page, QStringLiteral("review-rtu"));
        }
    }
};

// Creates a full application object, which widgets need, unlike the text tests that do without
// one.
QTEST_MAIN(TstModbusPages)
#include "tst_modbus_pages.moc"
