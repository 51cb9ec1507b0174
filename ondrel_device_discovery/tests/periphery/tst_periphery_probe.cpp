// Probe primitives and live power reads against real peers on 127.0.10.N: an independent
// Modbus TCP server (pymodbus), our simulated periphery, refused and silent ports.
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_discovery/periphery/live_power_reader.h"
#include "ondrel_device_discovery/periphery/probe_primitives.h"
#include "ondrel_device_discovery/tests/periphery/support/periphery_test_support.h"
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::test;
using namespace std::chrono_literals;

// Lets Json values travel through the QtTest data tables (addColumn and QFETCH).
Q_DECLARE_METATYPE(ondrel::Json)

namespace {

// Peers here have loopback addresses of their own, so the same port can serve several: pymodbus
// and the simulator both listen on 15020.
const QString kPymodbusHost = QStringLiteral("127.0.10.10");
const int kPymodbusPort = 15020;

// One case of the byte-order table: the register words on the wire and the value.
struct WireCase {
    const char *name;
    const char *dataType;
    const char *byteOrder;
    const char *wordOrder;
    // In register order, as the device holds them, before the reader undoes any byte or word swap.
    QList<quint16> words;
    // The value after decoding, with no scale or sign change applied.
    double expected;
};

// The same bit patterns come back in several orders, so a wrong swap shows as a wrong number.
// 0x8005 is 32773 unsigned, 32773 - 65536 = -32763 as int16, and -5 as int16_nc, where the top bit
// is the sign and the rest the magnitude. For "uint32 DCBA" the words 0x0403 0x0201 become 0x0304
// 0x0102 after the byte swap and 0x01020304 = 16909060 after the word swap.
const QList<WireCase> &wireCases()
{
    static const QList<WireCase> cases = {
        {"int16 80 05", "int16", "big_endian", "big_endian", {0x8005}, -32763},
        {"uint16 80 05", "uint16", "big_endian", "big_endian", {0x8005}, 32773},
        {"int16_nc 80 05", "int16_nc", "big_endian", "big_endian", {0x8005}, -5},
        {"int16 BADC", "int16", "little_endian", "big_endian", {0x0580}, -32763},
        {"int32 ABCD", "int32", "big_endian", "big_endian", {0xffff, 0xfe0c}, -500},
        {"int32 CDAB", "int32", "big_endian", "little_endian", {0xfe0c, 0xffff}, -500},
        {"uint32 BADC", "uint32", "little_endian", "big_endian", {0x0201, 0x0403}, 16909060},
        {"uint32 DCBA", "uint32", "little_endian", "little_endian", {0x0403, 0x0201}, 16909060},
        {"float32 ABCD", "float32", "big_endian", "big_endian", {0x449a, 0x5000}, 1234.5},
        {"float32 CDAB", "float32", "big_endian", "little_endian", {0x5000, 0x449a}, 1234.5},
        {"float32 DCBA", "float32", "little_endian", "little_endian", {0x0050, 0x9a44}, 1234.5},
        {"int32_nc ABCD", "int32_nc", "big_endian", "big_endian", {0x8000, 0x0005}, -5},
    };
    return cases;
}

// Four registers per case leave a gap after even a two-register value, so reading too far does not
// run into the next case. The twelve cases start at 100 to 144, clear of the scale and phase
// registers from 500 on. initTestCase fills these addresses and modbusByteOrders reads them, so
// both must use this function.
int wireAddress(int index)
{
    return 100 + index * 4;
}

// High byte first, the order in which Modbus carries a register: 0x8005 becomes 80 05. The
// simulator takes bytes while the Python peer takes words, and this makes both serve the same
// data.
QByteArray wireBytes(const QList<quint16> &words)
{
    QByteArray out;
    for (quint16 w : words) {
        out.append(char(w >> 8));
        out.append(char(w & 0xff));
    }
    return out;
}

} // namespace

// Runs the live power reader and the primitives below it against peers that initTestCase starts
// once for all tests. Tests that need the Python peer look at m_havePymodbus and skip without it;
// the others bring up their own servers on separate loopback addresses.
class TstPeripheryProbe : public QObject {
    Q_OBJECT

private:
    // Kept as a member so that the peer lives as long as the test object; its destructor stops the
    // process.
    PeerProcess m_pymodbus;
    // Stays false when no python3 was found. A peer that was found but failed to start fails
    // initTestCase instead.
    bool m_havePymodbus = false;
    // Serves the same wire cases as the Python peer, so a difference between the two points at the
    // simulator rather than the reader.
    std::unique_ptr<SimModbusPeripheral> m_sim;

    LivePowerReaderOptions fastOptions() const
    {
        // Room for a python peer on a loaded machine; silent peers set their own limits.
        LivePowerReaderOptions o;
        o.modbus.response = 3000ms;
        o.modbus.connect = 3000ms;
        return o;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all tests of the class, so no socket is opened outside the
        // private network.
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        AppLogger::init({}, {});
        // The independent peer: every wire case, plus the per-phase and scale registers.
        Json holding = Json::object();
        // The keys are decimal addresses. Case 4, "int32 ABCD", starts at 100 + 4 * 4 = 116 and
        // puts 0xffff at 116 and 0xfe0c at 117.
        for (qsizetype i = 0; i < wireCases().size(); ++i) {
            const auto &c = wireCases()[i];
            for (qsizetype k = 0; k < c.words.size(); ++k)
                holding[std::to_string(wireAddress(int(i)) + int(k))] = c.words[k];
        }
        // Registers 500 to 502 are the three phases of perPhaseScaleRegisterAndSign: 100 + 200 -
        // 50 = 250.
        holding["500"] = 100;
        holding["501"] = 200;
        holding["502"] = 0xffce; // -50
        holding["503"] = 0xfffe; // -2 as int16
        // High word first: 0xffff 0xfffe is -2 when both registers are read, but 65535 if the
        // second one were ignored.
        holding["510"] = 0xffff; // -2 as int32 over two registers
        holding["511"] = 0xfffe;
        Json input = Json::object();
        input["30000"] = 0x4142; // "AB"
        // Pads the two-register text with zero bytes, which must not show up in the text that
        // identificationRegister reads.
        input["30001"] = 0;
        // A Python without pymodbus (or without a module pymodbus needs) still starts the
        // peer, which then names the missing module in the failure below.
        QString python = pythonWith(QStringLiteral("pymodbus"));
        if (python.isEmpty())
            python = pythonWith(QStringLiteral("sys"));
        // Without any python3 the peer is left out silently and the simulator rows still run.
        if (!python.isEmpty()) {
            m_havePymodbus = m_pymodbus.start(python, QStringLiteral("modbus_peer.py"),
                                              {kPymodbusHost, QString::number(kPymodbusPort), QStringLiteral("1"),
                                               QString::fromUtf8(dumpJson(Json{{"holding", holding}, {"input", input}}))});
            QVERIFY2(m_havePymodbus, qPrintable(QStringLiteral("The Modbus peer did not start. ") + m_pymodbus.output()));
        }
        // Listens on the same port as the Python peer and answers the same unit id, so the
        // byte-order test changes nothing but the host.
        m_sim = std::make_unique<SimModbusPeripheral>(QHostAddress(QStringLiteral("127.0.10.11")), 15020, 1);
        QVERIFY(m_sim->listen());
        for (qsizetype i = 0; i < wireCases().size(); ++i)
            m_sim->setBytes(ModbusRegisterRange::holding, wireAddress(int(i)), wireBytes(wireCases()[i].words));
    }

    // Checks that PeerProcess::output tells a developer what to install. It needs any python3, not
    // pymodbus, because the peer is meant to end during its imports.
    void peerStartFailureNamesTheMissingModule()
    {
        const QString python = pythonWith(QStringLiteral("sys"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        // A "serial" module that is not there, as on a machine without python3-serial.
        QTemporaryDir shadow;
        QVERIFY(QDir().mkpath(shadow.filePath(QStringLiteral("serial"))));
        QFile init(shadow.filePath(QStringLiteral("serial/__init__.py")));
        QVERIFY(init.open(QIODevice::WriteOnly));
        // Passing name= sets the exception's name attribute, as a real failed import does, so the
        // script can tell which module is missing.
        init.write("raise ModuleNotFoundError(\"No module named 'serial'\", name='serial')\n");
        init.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Directories in PYTHONPATH are searched before the installed packages, so the broken
        // "serial" hides a working one. It replaces an inherited PYTHONPATH for this child alone.
        env.insert(QStringLiteral("PYTHONPATH"), shadow.path());
        PeerProcess peer;
        // Port 15021 keeps this peer apart from the one already running on 15020.
        QVERIFY(!peer.start(python, QStringLiteral("modbus_peer.py"),
                            {kPymodbusHost, QStringLiteral("15021"), QStringLiteral("1"), QStringLiteral("{}")}, env));
        const QString output = peer.output();
        // Names "serial", or "pymodbus" itself where that is missing.
        QVERIFY2(output.contains(QStringLiteral("modbus_peer.py ended with exit code 3")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("cannot start: missing Python module 'serial'")) ||
                     (pythonWith(QStringLiteral("pymodbus")).isEmpty() &&
                      output.contains(QStringLiteral("cannot start: missing Python module 'pymodbus'"))),
                 qPrintable(output));
    }

    // A path is a chain of segments split at dots: names step into objects, numbers into lists. A
    // missing name, an index out of range, a negative or non-numeric index and a step into text
    // all give no value rather than an error.
    void extractJsonPath_data()
    {
        QTest::addColumn<Json>("doc");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<Json>>("expected");
        const Json doc = parseJson(R"({"a":[{"b":5}],"n":null,"s":"x"})");
        QTest::newRow("a.0.b") << doc << "a.0.b" << std::optional<Json>(5);
        QTest::newRow("a.1.b") << doc << "a.1.b" << std::optional<Json>();
        QTest::newRow("a.x.b") << doc << "a.x.b" << std::optional<Json>();
        QTest::newRow("a.-1.b") << doc << "a.-1.b" << std::optional<Json>();
        // The path may end at a list, which comes back whole; it is for the caller to decide
        // whether that is usable as a number.
        QTest::newRow("a whole list") << doc << "a" << std::optional<Json>(parseJson(R"([{"b":5}])"));
        // A null found at the path counts as no value, the same as a missing key.
        QTest::newRow("null value") << doc << "n" << std::optional<Json>();
        QTest::newRow("through text") << doc << "s.0" << std::optional<Json>();
        QTest::newRow("empty segment") << doc << "a..b" << std::optional<Json>();
        QTest::newRow("text document") << Json("not json") << "" << std::optional<Json>();
    }
    void extractJsonPath()
    {
        QFETCH(Json, doc);
        QFETCH(QString, path);
        QFETCH(std::optional<Json>, expected);
        // The qualification is needed: inside the class the plain name finds this test slot, which
        // hides the function under test.
        QCOMPARE(ondrel::extractJsonPath(doc, path), expected);
    }

    // Covers how a catalogue register turns into a read request and how the answered bytes turn
    // into text or a number.
    void registerElements()
    {
        // 32-bit types read two registers; text reads `length`; input selects function 4.
        QCOMPARE(buildModbusRegister(reg(1, "int32")).byteCount, 4);
        QCOMPARE(buildModbusRegister(reg(1, "uint32")).byteCount, 4);
        QVERIFY(buildModbusRegister(reg(1, "uint32")).kind == ModbusElementKind::uint32);
        // An unknown data type is read as uint16 instead of being refused.
        QVERIFY(buildModbusRegister(reg(1, "weird")).kind == ModbusElementKind::uint16);
        const ModbusRegisterElement text = buildModbusRegister(reg(30000, "string", 10, "input"));
        QVERIFY(text.range == ModbusRegisterRange::input);
        // Ten registers of two bytes each.
        QCOMPARE(text.byteCount, 20);
        QCOMPARE(text.name, QStringLiteral("ondrel"));
        // 126 registers exceed the 125 that one Modbus read can carry, so the element is refused
        // while it is built, before any connection exists.
        QVERIFY_THROWS_EXCEPTION(ModbusException, buildModbusRegister(reg(1, "string", 126)));

        ModbusRegisterElement e = buildModbusRegister(reg(1, "string", 2));
        // A fresh element has no value until bytes are set, so an unanswered read cannot pass for
        // a zero.
        QVERIFY(!extractRegisterValue(e));
        QVERIFY(e.setFromBytes(QByteArray("AB\0\0", 4)));
        // Trailing zero bytes are padding and are dropped from the text.
        QCOMPARE(extractRegisterValue(e), QStringLiteral("AB"));
        // All-zero bytes give a text that is present but empty, unlike the missing value above; as
        // a number it still gives nothing.
        QVERIFY(e.setFromBytes(QByteArray(4, '\0')));
        QCOMPARE(extractRegisterValue(e), QString());
        QVERIFY(!registerAsNum(e));
        ModbusRegisterElement f = buildModbusRegister(reg(1, "float32"));
        // 0x42480000 is the float 1.5625 * 2^5 = 50. The text form keeps the ".0", the number does
        // not depend on it.
        QVERIFY(f.setFromBytes(QByteArray::fromHex("42480000")));
        QCOMPARE(extractRegisterValue(f), QStringLiteral("50.0"));
        QCOMPARE(registerAsNum(f), 50.0);
    }

    // Each wire case gives two rows, one per peer. The row carries the index instead of the case
    // because the index also yields the register address.
    void modbusByteOrders_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("index");
        for (qsizetype i = 0; i < wireCases().size(); ++i) {
            QTest::addRow("pymodbus %s", wireCases()[i].name) << kPymodbusHost << int(i);
            QTest::addRow("simulator %s", wireCases()[i].name) << QStringLiteral("127.0.10.11") << int(i);
        }
    }
    void modbusByteOrders()
    {
        QFETCH(QString, host);
        QFETCH(int, index);
        // Skips the pymodbus rows alone; the simulator rows of the same table go on.
        if (host == kPymodbusHost && !m_havePymodbus)
            QSKIP("python3 is not installed");
        const WireCase &c = wireCases()[index];
        ModbusDataPoint dp;
        dp.reg = reg(wireAddress(index), QString::fromLatin1(c.dataType));
        LivePowerReader reader(fastOptions());
        const auto watts = waitForTask(reader.readLivePower(
            host, modbusProduct("P", 15020, 1, dp, QString::fromLatin1(c.byteOrder), QString::fromLatin1(c.wordOrder))));
        // Putting the reader's own failure reason into the message tells a failed read apart from
        // a wrongly decoded value.
        QVERIFY2(watts.has_value(), qPrintable(reader.lastFailureReason().value_or("no reason")));
        QCOMPARE(*watts, c.expected);
    }

    // Follows one sum through scale and sign: the phases give 100 + 200 - 50 = 250, the exponent
    // -2 makes it 2.5, and the inverted sign -2.5. The same data point is then reused with other
    // scale registers, so the changes add up from step to step.
    void perPhaseScaleRegisterAndSign()
    {
        if (!m_havePymodbus)
            QSKIP("python3 is not installed");
        ModbusDataPoint dp;
        // Makes the reader take the scale from scaleRegister, as a power of ten, instead of a
        // fixed factor.
        dp.scale = "register";
        dp.registerL1 = reg(500, "int16");
        dp.registerL2 = reg(501, "int16");
        dp.registerL3 = reg(502, "int16");
        // Register 100 holds the first wire case, -32763, so a reader that preferred it would miss
        // the expected value by far.
        dp.reg = reg(100, "int16"); // per phase wins over register
        dp.scaleRegister = reg(503, "int16");
        dp.invertSign = true;
        LivePowerReader reader(fastOptions());
        LogCapture log;
        auto w = waitForTask(reader.readLivePower(kPymodbusHost, modbusProduct("P", kPymodbusPort, 1, dp)));
        QCOMPARE(w, std::optional<double>(-2.5));
        QVERIFY(log.contains(QStringLiteral("exponent=-2 → ×10^-2 = 0.01")));
        QVERIFY(log.contains(QStringLiteral("shape=perPhase l1=500(100.0) l2=501(200.0) l3=502(-50.0)")));

        // A 32-bit scale register is read whole (two registers): -2, not 65535.
        dp.scaleRegister = reg(510, "int32");
        w = waitForTask(reader.readLivePower(kPymodbusHost, modbusProduct("P", kPymodbusPort, 1, dp)));
        QCOMPARE(w, std::optional<double>(-2.5));

        // A scale register beyond the Modbus addresses (its second word would be 65536) is
        // not sent; the scale falls back to 1.
        dp.scaleRegister = reg(65535, "int32");
        w = waitForTask(reader.readLivePower(kPymodbusHost, modbusProduct("P", kPymodbusPort, 1, dp)));
        // The 250 stays unscaled and the sign is still inverted: a failed scale read does not
        // discard the power value.
        QCOMPARE(w, std::optional<double>(-250.0));
        QVERIFY(log.contains(QStringLiteral("read failed (requestTxFailed) — falling back to scale=1")));

        // Per phase without L2/L3 gives nothing.
        ModbusDataPoint only;
        // The fresh data point carries no scale or sign settings over from the steps above, so the
        // missing phases are the sole cause of the failure.
        only.registerL1 = reg(500, "int16");
        w = waitForTask(reader.readLivePower(kPymodbusHost, modbusProduct("P", kPymodbusPort, 1, only)));
        QVERIFY(!w);
        QCOMPARE(reader.lastFailureReason(), QStringLiteral("read: register value unavailable (unit id / registers)"));

        // A register of length 1 read as int32 cannot be decoded.
        ModbusDataPoint shortReg;
        // The explicit length 1 overrides the two registers reg() would derive. Register 500 then
        // supplies the bytes 00 64 (100), two of the four an int32 needs.
        shortReg.reg = reg(500, "int32", 1);
        w = waitForTask(reader.readLivePower(kPymodbusHost, modbusProduct("P", kPymodbusPort, 1, shortReg)));
        QVERIFY(!w);
        QVERIFY(log.contains(QStringLiteral("cannot decode dataType=int32 from bytes [00 64]")));
    }

    void identificationRegister()
    {
        if (!m_havePymodbus)
            QSKIP("python3 is not installed");
        const ModbusRegister r = reg(30000, "string", 2, "input");
        // A coroutine lambda keeps its captures in the function object, not in the coroutine, so
        // the action has to outlive the task. As a named local it does, since waitForTask returns
        // before it goes out of scope.
        std::function<QCoro::Task<std::optional<QString>>(ModbusTcpConnection &)> action =
            [r](ModbusTcpConnection &c) -> QCoro::Task<std::optional<QString>> {
            const ModbusReadResult res = co_await c.read(buildModbusRegister(r));
            co_return res.ok() ? extractRegisterValue(res.element) : std::nullopt;
        };
        // Opens the connection, runs the action on it and passes its result on; the last text is
        // the prefix for log lines.
        const auto model = waitForTask(withModbusClient<QString>(kPymodbusHost, kPymodbusPort, 1, action,
                                                                 QStringLiteral("Modbus identify")));
        QCOMPARE(model, QStringLiteral("AB"));
    }

    void refusedPort()
    {
        LogCapture log;
        QStringList kinds;
        // Would answer 1 if it ran; the empty result therefore also shows that the action is
        // skipped without a connection.
        std::function<QCoro::Task<std::optional<int>>(ModbusTcpConnection &)> action =
            [](ModbusTcpConnection &) -> QCoro::Task<std::optional<int>> { co_return 1; };
        const auto r = waitForTask(withModbusClient<int>(QStringLiteral("127.0.10.12"), 1502, 1, action,
                                                         QStringLiteral("Tag"),
                                                         [&kinds](const QString &k) { kinds << k; }));
        QVERIFY(!r);
        // Exactly one report, of the kind "connect", which lets a caller tell an unreachable
        // device from a register problem.
        QCOMPARE(kinds, QStringList{QStringLiteral("connect")});
        QVERIFY(log.contains(QStringLiteral("Tag connect-refused: 127.0.10.12:1502 unit=1 — TCP socket did not open")));

        ModbusDataPoint dp;
        dp.reg = reg(1, "int16");
        LivePowerReader reader(fastOptions());
        QVERIFY(!waitForTask(reader.readLivePower(QStringLiteral("127.0.10.12"), modbusProduct("P", 1502, 1, dp))));
        QCOMPARE(reader.lastFailureReason(),
                 QStringLiteral("connect: no Modbus TCP connection (disabled / wrong port / unreachable)"));
    }

    // A register no Modbus request can name (the address is 16 bits) is never asked for:
    // neither cut down to another address nor sent at all.
    void unaddressableRegisters_data()
    {
        QTest::addColumn<int>("shape"); // 0 summed, 1 per phase, 3 the maker's meter
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("dataType");
        QTest::newRow("summed 65536") << 0 << 65536 << "int16";
        QTest::newRow("summed 66536 (cut: 1000)") << 0 << 66536 << "int16";
        // float32 needs registers 65535 and 65536, so the start is valid but the end is not.
        QTest::newRow("summed 65535 float32") << 0 << 65535 << "float32";
        QTest::newRow("summed -1") << 0 << -1 << "int16";
        QTest::newRow("L3 70000") << 1 << 70000 << "int16";
        QTest::newRow("maker's meter 65535, 2 registers") << 3 << 65535 << "uint32";
    }
    // Looks at the rule from three sides: the check on the product, the reader's failure reason,
    // and a bare connection. The listening peer exists to prove that nobody connects to it.
    void unaddressableRegisters()
    {
        QFETCH(int, shape);
        QFETCH(int, address);
        QFETCH(QString, dataType);
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress(QStringLiteral("127.0.10.17")), 1502));
        int connections = 0;
        // Counts connections from the reader as well as from the ModbusTcpConnection further down,
        // and closes them at once.
        QObject::connect(&peer, &QTcpServer::newConnection, &peer, [&] {
            ++connections;
            delete peer.nextPendingConnection();
        });
        Product product;
        int serialProbes = 0;
        LivePowerReaderOptions o = fastOptions();
        // Stands in for the request that fetches the device serial. Its counter must stay at zero:
        // the address check comes before the serial is looked up.
        o.serialProbe = [&serialProbes](QString) -> QCoro::Task<std::optional<QString>> {
            ++serialProbes;
            co_return QStringLiteral("7654321");
        };
        ModbusDataPoint dp;
        if (shape == 0) {
            dp.reg = reg(address, dataType);
        } else if (shape == 1) {
            dp.registerL1 = reg(100, "int16");
            dp.registerL2 = reg(101, "int16");
            dp.registerL3 = reg(address, dataType);
        } else {
            dp.reg = reg(address, dataType, 2);
            dp.obfuscation = QStringLiteral("ondrel_xor_serial");
        }
        product = modbusProduct("P", 1502, 1, dp);
        // Names the offending register, not the first one: for "L3 70000" it is 70000 although L1
        // and L2 are valid.
        QCOMPARE(unaddressableLivePowerRegister(product), std::optional<qint64>(address));
        LogCapture log;
        LivePowerReader reader(o);
        QVERIFY(!waitForTask(reader.readLivePower(QStringLiteral("127.0.10.17"), product)));
        QCOMPARE(reader.lastFailureReason(),
                 QStringLiteral("config: register %1 outside the Modbus address range 0..65535").arg(address));
        QVERIFY(log.contains(QStringLiteral("lies outside the Modbus address range 0..65535 — not read")));
        QCOMPARE(serialProbes, 0);

        // The connection itself refuses such an element before it connects.
        ModbusTcpConnection c(QStringLiteral("127.0.10.17"), 1502, 1);
        const ModbusReadResult r =
            waitForTask(c.read(rawModbusElement(ModbusRegisterRange::holding, address, 2, QStringLiteral("x"))));
        QCOMPARE(r.code, ModbusResponseCode::requestTxFailed);
        QVERIFY(!c.isConnected());
        QCOMPARE(connections, 0);
    }

    // A range is addressable when it starts at 0 or above, holds at least one register and ends at
    // 65535 or below. The end is first + count - 1, so 65534 with 2 just fits and 65535 with 2
    // does not.
    void addressableBounds_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("addressable");
        QTest::newRow("0, 1") << qint64(0) << qint64(1) << true;
        QTest::newRow("65535, 1") << qint64(65535) << qint64(1) << true;
        QTest::newRow("65534, 2") << qint64(65534) << qint64(2) << true;
        QTest::newRow("65535, 2") << qint64(65535) << qint64(2) << false;
        QTest::newRow("65536, 1") << qint64(65536) << qint64(1) << false;
        QTest::newRow("-1, 1") << qint64(-1) << qint64(1) << false;
        // A range without registers is refused even though its start is valid.
        QTest::newRow("0, 0") << qint64(0) << qint64(0) << false;
        // This is 2^32 + 1000. Cut to 32 bits it would become the valid address 1000, so the check
        // has to be done on the full 64-bit value.
        QTest::newRow("4294968296, 1") << qint64(4294968296) << qint64(1) << false;
    }
    void addressableBounds()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, count);
        QFETCH(bool, addressable);
        QCOMPARE(modbusRegistersAddressable(first, count), addressable);
    }

    void silentPortAndActionError()
    {
        // Accepts TCP, never answers: the read fails after the response time-out.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.10.13")), 1502));
        // Keeps the accepted sockets open. If they were closed, the reader would see the
        // connection end instead of waiting for an answer.
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });
        LogCapture log;
        ModbusDataPoint dp;
        dp.reg = reg(1, "int16");
        LivePowerReader reader(fastOptions());
        // Takes the whole response limit of 3 seconds from fastOptions, because the connection
        // itself succeeds.
        QVERIFY(!waitForTask(reader.readLivePower(QStringLiteral("127.0.10.13"), modbusProduct("P", 1502, 1, dp))));
        QCOMPARE(reader.lastFailureReason(), QStringLiteral("read: register value unavailable (unit id / registers)"));
        QVERIFY(log.contains(QStringLiteral("→ requestTimeout (code=0xe1)")));

        // An action that throws: action-error and the read kind.
        QStringList kinds;
        std::function<QCoro::Task<std::optional<int>>(ModbusTcpConnection &)> action =
            [](ModbusTcpConnection &c) -> QCoro::Task<std::optional<int>> {
            // 200 registers make 400 bytes, so buildModbusRegister throws before anything is sent.
            // withModbusClient has to turn the exception into an empty result, a log line and the
            // kind "read".
            co_await c.read(buildModbusRegister(reg(1, "string", 200)));
            co_return 1;
        };
        QVERIFY(!waitForTask(withModbusClient<int>(QStringLiteral("127.0.10.13"), 1502, 1, action, QStringLiteral("T"),
                                                   [&kinds](const QString &k) { kinds << k; })));
        QCOMPARE(kinds, QStringList{QStringLiteral("read")});
        QVERIFY(log.contains(QStringLiteral("T action-error for 127.0.10.13:1502: Text register of 400 bytes")));

        // The whole read is cut at the time limit.
        LivePowerReaderOptions o = fastOptions();
        o.modbus.response = 3000ms;
        // Far below the response limit of 3000 ms, so the limit on the whole read is what ends
        // this one.
        o.timeLimit = 200ms;
        LivePowerReader limited(o);
        QVERIFY(!waitForTask(limited.readLivePower(QStringLiteral("127.0.10.13"), modbusProduct("Slow", 1502, 1, dp))));
        QCOMPARE(limited.lastFailureReason(), QStringLiteral("timeout: no response within 10s"));
        QVERIFY(log.contains(QStringLiteral("readLivePower: timed out after 0.2s for 127.0.10.13 / Slow")));
        // Done while the server still lives. The sockets are its children, so when a check above
        // returns early the server deletes them itself.
        qDeleteAll(held);
    }

    void makersMeter()
    {
        const VendorsConfig catalogue = bundledCatalogue();
        Product meter;
        for (const Vendor &v : catalogue.vendors)
            if (v.name == QLatin1String("Ondrel"))
                meter = v.products.first();
        // Also catches a catalogue that could not be opened or has no such vendor, before the
        // pointer is dereferenced below.
        QVERIFY(meter.asModbusTcp());
        // Replaces the connection settings and leaves the registers of the catalogue in place, so
        // the simulator can use a port of its own.
        const Product local = meter.withModbusConfig(ModbusConfig{15022, 1, "big_endian", "big_endian"});
        SimModbusPeripheral sim(QHostAddress(QStringLiteral("127.0.10.14")), 15022, 1);
        QVERIFY(sim.listen());
        LivePowerReaderOptions o = fastOptions();
        // The simulator encodes with the serial 7654321 and the mask taken from the reader's
        // options. The serial must equal the one the probe below answers, otherwise the decoded
        // value is not -850.
        simulateLivePower(sim, *local.asModbusTcp(), -850, 0, 7654321u, o.meterXorMask);
        int probes = 0;
        o.serialProbe = [&probes](QString) -> QCoro::Task<std::optional<QString>> {
            ++probes;
            co_return QStringLiteral("7654321");
        };
        LivePowerReader reader(o);
        QCOMPARE(waitForTask(reader.readLivePower(QStringLiteral("127.0.10.14"), local)), std::optional<double>(-850));
        QCOMPARE(waitForTask(reader.readLivePower(QStringLiteral("127.0.10.14"), local)), std::optional<double>(-850));
        // Two reads but one probe: the reader keeps the serial after the first read, so it has to
        // be the same reader object for both.
        QCOMPARE(probes, 1);

        // Without a serial the value cannot be decoded, and the reader has to report that instead
        // of returning the raw number.
        LivePowerReaderOptions none = fastOptions();
        none.serialProbe = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        LivePowerReader blind(none);
        QVERIFY(!waitForTask(blind.readLivePower(QStringLiteral("127.0.10.14"), local)));
        QCOMPARE(blind.lastFailureReason(), QStringLiteral("read: could not read device serial (deobfuscation)"));
    }

    // Each row sets what the server offers (servedPath, body, status) apart from what the product
    // asks for (basePath, httpPath), so that a wrongly joined path ends in a failed request.
    void httpLivePower_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("httpPath");
        QTest::addColumn<QString>("servedPath");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("invert");
        QTest::addColumn<QString>("jsonPath");
        QTest::addColumn<std::optional<double>>("expected");
        QTest::addColumn<QString>("reason");
        // "/api/" and "status.json" are joined; 500 * 0.1 = 50, inverted to -50.
        QTest::newRow("base path joined") << "/api/" << "status.json" << "/api/status.json"
                                          << QByteArray(R"({"p":500})") << 200 << 0.1 << true << "p"
                                          << std::optional<double>(-50.0) << QString();
        // A leading slash makes httpPath replace the base path. The value is a number written as
        // text, which is accepted.
        QTest::newRow("absolute path") << "/api/" << "/status.json" << "/status.json" << QByteArray(R"({"p":"1234.5"})")
                                       << 200 << 1.0 << false << "p" << std::optional<double>(1234.5) << QString();
        QTest::newRow("object at path") << "/" << "x" << "/x" << QByteArray(R"({"p":{"v":1}})") << 200 << 1.0 << false
                                        << "p" << std::optional<double>() << "http: value not found at jsonPath";
        // A body that is not JSON gives the same reason as a path that finds nothing.
        QTest::newRow("not json") << "/" << "x" << "/x" << QByteArray("hello") << 200 << 1.0 << false << "p"
                                  << std::optional<double>() << "http: value not found at jsonPath";
        QTest::newRow("no json path") << "/" << "x" << "/x" << QByteArray(R"({"p":1})") << 200 << 1.0 << false
                                      << QString() << std::optional<double>()
                                      << "config: no jsonPath (vendors.json mismatch)";
        // The body holds a valid value, yet 202 is not accepted although it is a success code.
        QTest::newRow("accepted other status") << "/" << "x" << "/x" << QByteArray(R"({"p":1})") << 202 << 1.0 << false
                                               << "p" << std::optional<double>() << "http: bad response (status 202)";
        // The server offers /y while the product asks for /x; the 200 belongs to the path nobody
        // requests.
        QTest::newRow("not found") << "/" << "x" << "/y" << QByteArray() << 200 << 1.0 << false << "p"
                                   << std::optional<double>() << "http: request failed";
    }
    void httpLivePower()
    {
        QFETCH(QString, basePath);
        QFETCH(QString, httpPath);
        QFETCH(QString, servedPath);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(double, scale);
        QFETCH(bool, invert);
        QFETCH(QString, jsonPath);
        QFETCH(std::optional<double>, expected);
        QFETCH(QString, reason);
        // The product has no port setting, so the server must use the HTTP default. Binding port
        // 80 works because `unshare -rn` makes the test root inside its own namespace.
        SimHttpPeripheral http(QHostAddress(QStringLiteral("127.0.10.15")), 80);
        QVERIFY(http.listen());
        http.setResponse(servedPath, status, body);
        HttpDataPoint dp;
        dp.httpPath = httpPath;
        dp.scale = scale;
        dp.invertSign = invert;
        // The row with an empty path leaves jsonPath unset, which is the case the "config" reason
        // stands for.
        if (!jsonPath.isEmpty())
            dp.jsonPath = jsonPath;
        LivePowerReader reader;
        const auto w = waitForTask(reader.readLivePower(QStringLiteral("127.0.10.15"), httpProduct("H", basePath, dp)));
        QCOMPARE(w, expected);
        // Rows that expect a value have no reason to compare.
        if (!reason.isEmpty())
            QCOMPARE(reader.lastFailureReason(), reason);
    }

    // Product kinds the reader does not read give no value and no failure reason, so a caller can
    // tell "not supported" from "tried and failed". No peer listens on 127.0.10.16.
    void unreadVariants()
    {
        ModbusRtuProduct rtu;
        rtu.name = QStringLiteral("RTU");
        LivePowerReader reader;
        QVERIFY(!waitForTask(reader.readLivePower(QStringLiteral("127.0.10.16"), Product(rtu))));
        QVERIFY(!reader.lastFailureReason());
        QVERIFY(!waitForTask(reader.readLivePower(QStringLiteral("127.0.10.16"), Product(HttpSlaveProduct{}))));
        QVERIFY(!reader.lastFailureReason());
    }
};

// Supplies a QCoreApplication, whose event loop the sockets and coroutines need, without requiring
// a display.
QTEST_GUILESS_MAIN(TstPeripheryProbe)
#include "tst_periphery_probe.moc"
