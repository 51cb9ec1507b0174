/*
 * Checks a device value type, the enum tables with their JSON helpers, a status parser and an
 * address test, using fixed inputs and no real device. Qt Test runs the private slots one after
 * another. A slot ending in _data fills a table, and the slot of the same name without that ending
 * then runs once per row, reading its columns with QFETCH. Most inputs start as JSON text, go
 * through parseJson and a fromJson-style factory, and are compared as whole objects. The slots
 * share no state, only the two helpers at the top, so they can run in any order or alone.
 */
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/device_enums.h"
#include "ondrel_core/models/device/device_status.h"
#include "ondrel_core/models/device/enum_json.h"

#include <QHash>
#include <QSet>
#include <QTest>
#include <cmath>
#include <unordered_set>

using namespace ondrel;

// Lets these types serve as table columns, since addColumn and QFETCH go through Qt's metatype
// system. A cell must have exactly the column's type, which is why rows write std::optional(true)
// and std::optional<bool>() rather than true and std::nullopt.
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(ondrel::DeviceOperatingState)
Q_DECLARE_METATYPE(std::optional<ondrel::CtClampPreset>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Sample device with no key and not marked as dummy. Its literals are repeated in the discovery
// document, the JSON bytes and the toString() text expected below, so a change here has to be made
// there too.
DevDevice brenvo9s(const QString &fw = QStringLiteral("b0022500"))
{
    return DevDevice(QStringLiteral("Brenvo"), 1, QStringLiteral("2003000000001234"), fw,
                     QStringLiteral("192.168.0.20"), true);
}

// Keeps the order of the input, so the comparison in mainModes() checks the sequence as well as
// the content. An empty list stays empty.
QStringList modeNames(const QList<MainMode> &modes)
{
    QStringList out;
    for (const MainMode m : modes)
        out << valueName(m);
    return out;
}

} // namespace

// Has no fields and no init or cleanup slots: each test builds the objects it needs, and a failed
// check ends only the current slot or row.
class TestDevDevice : public QObject {
    Q_OBJECT
private slots:
    // A discovery answer carries up to four fields, while the address and the HTTPS flag come from
    // the caller. Missing fields must not throw: the model becomes "Unknown", the number -1, and
    // the texts empty.
    void discoveryDefaults()
    {
        const DevDevice d = DevDevice::fromDiscovery(parseJson(R"({"sn":"2001000000000001"})"),
                                                     QStringLiteral("10.0.0.7"), false);
        QCOMPARE(d.device(), QStringLiteral("Unknown"));
        QCOMPARE(d.brenvo9s(), -1);
        QCOMPARE(d.sn(), QStringLiteral("2001000000000001"));
        QCOMPARE(d.fwversion(), QString());
        QCOMPARE(d.ipAddress(), QStringLiteral("10.0.0.7"));
        QVERIFY(!d.isHttps());
        QVERIFY(!d.password());
        QVERIFY(!d.isDummy());

        const DevDevice full = DevDevice::fromDiscovery(
            parseJson(R"({"device":"Brenvo","brenvo9s":1,"sn":"2003000000001234","fwversion":"b0022500","extra":5})"),
            QStringLiteral("192.168.0.20"), true);
        // Comparing with the fixture also proves that the unknown key "extra" is ignored and that
        // no password is set, because equality takes the password into account.
        QCOMPARE(full, brenvo9s());
        // Nulls take the defaults too.
        const DevDevice nulls = DevDevice::fromDiscovery(
            parseJson(R"({"device":null,"brenvo9s":null,"sn":null,"fwversion":null})"), QStringLiteral("1.2.3.4"), false);
        QCOMPARE(nulls, DevDevice(QStringLiteral("Unknown"), -1, QString(), QString(), QStringLiteral("1.2.3.4"), false));
    }

    // The discovery column selects the parser. Discovery accepts missing and null fields but not
    // wrong types, whereas fromJson insists on its keys, so a missing or null one is an error
    // there.
    void typeErrors_data()
    {
        QTest::addColumn<bool>("discovery");
        QTest::addColumn<QByteArray>("doc");
        // A complete document without its braces, which the last row adds. The failing fromJson
        // rows repeat it with one fault each, so the error can be put down to that fault.
        const QByteArray ok = R"("device":"D","brenvo9s":0,"sn":"S","fwversion":"F","ipAddress":"1.2.3.4","isHttps":false)";
        QTest::newRow("discovery: number for sn") << true << QByteArray(R"({"sn":2003})");
        QTest::newRow("discovery: text for brenvo9s") << true << QByteArray(R"({"brenvo9s":"1"})");
        QTest::newRow("discovery: not an object") << true << QByteArray(R"([1,2])");
        QTest::newRow("json: missing key") << false << QByteArray(R"({"device":"D","brenvo9s":0,"sn":"S","fwversion":"F","ipAddress":"1.2.3.4"})");
        QTest::newRow("json: null key") << false << QByteArray(R"({"device":"D","brenvo9s":0,"sn":"S","fwversion":"F","ipAddress":null,"isHttps":true})");
        QTest::newRow("json: text brenvo9s") << false << QByteArray(R"({"device":"D","brenvo9s":"1","sn":"S","fwversion":"F","ipAddress":"1.2.3.4","isHttps":false})");
        // 1e300 is a valid JSON number but far beyond the range of an int, and has to be refused
        // rather than cut down to some other value.
        QTest::newRow("json: huge brenvo9s") << false << QByteArray(R"({"device":"D","brenvo9s":1e300,"sn":"S","fwversion":"F","ipAddress":"1.2.3.4","isHttps":false})");
        QTest::newRow("json: isHttps as number") << false << QByteArray(R"({"device":"D","brenvo9s":0,"sn":"S","fwversion":"F","ipAddress":"1.2.3.4","isHttps":1})");
        QTest::newRow("json: sanity (valid)") << false << QByteArray("{" + ok + "}");
    }
    // One body serves both outcomes: a row passes if it throws JsonTypeError, or, when marked
    // valid, if it doesn't throw.
    void typeErrors()
    {
        QFETCH(bool, discovery);
        QFETCH(QByteArray, doc);
        const Json j = parseJson(doc);
        // The expected outcome is read from the row's name. "json: sanity (valid)" is the one that
        // must parse, so renaming it without the suffix would turn it into an expected failure.
        const bool valid = QByteArray(QTest::currentDataTag()).endsWith("(valid)");
        try {
            if (discovery)
                DevDevice::fromDiscovery(j, QStringLiteral("1.2.3.4"), false);
            else
                DevDevice::fromJson(j);
            // Reached only when the parser returned normally. An exception of another type is not
            // caught below, so it can't pass for the expected type error.
            QVERIFY2(valid, "no type error");
        } catch (const JsonTypeError &e) {
            QVERIFY2(!valid, qPrintable(e.message()));
        }
    }

    // The output is compared byte by byte, which fixes the order of the keys as well as their
    // values. Neither the key nor the dummy flag is written, so both are lost on the way back.
    void jsonRoundTripDropsKeyAndDummy()
    {
        const DevDevice d = brenvo9s();
        QCOMPARE(dumpJson(d.toJson()),
                 QByteArray(R"({"device":"Brenvo","brenvo9s":1,"sn":"2003000000001234","fwversion":"b0022500",)"
                            R"("ipAddress":"192.168.0.20","isHttps":true})"));
        QCOMPARE(DevDevice::fromJson(d.toJson()), d);

        // Same six stored fields as d, plus a key and the dummy flag. After the round trip the
        // result must therefore equal d and differ from this object.
        const DevDevice keyed(d.device(), d.brenvo9s(), d.sn(), d.fwversion(), d.ipAddress(), d.isHttps(),
                              QStringLiteral("s3cret-key"), true);
        const QByteArray text = dumpJson(keyed.toJson());
        QVERIFY(!text.contains("s3cret"));
        QVERIFY(!text.contains("password"));
        QVERIFY(!text.contains("isDummy"));
        const DevDevice back = DevDevice::fromJson(keyed.toJson());
        QVERIFY(back != keyed);
        QCOMPARE(back, d);

        // A number with a fraction of zero reads as that integer.
        Json j = d.toJson();
        j["brenvo9s"] = 1.0;
        QCOMPARE(DevDevice::fromJson(j).brenvo9s(), 1);
    }

    // The with... methods return changed copies and leave the original alone, which is why d can
    // be reused throughout. Removing the key with std::nullopt must give back an object equal to
    // d, with the same hash.
    void equalityHashAndCopies()
    {
        const DevDevice d = brenvo9s();
        const DevDevice withKey = d.withPassword(QStringLiteral("k1"));
        QVERIFY(withKey != d);
        // Equal objects must have equal hashes, but unequal ones may collide in principle. These
        // two checks hold because the key enters the hash and these particular values give
        // different results.
        QVERIFY(qHash(withKey) != qHash(d));
        QVERIFY(qHash(withKey) != qHash(d.withPassword(QStringLiteral("k2"))));
        QCOMPARE(withKey.withPassword(std::nullopt), d);
        QCOMPARE(qHash(withKey.withPassword(std::nullopt)), qHash(d));
        // An empty key is still a key.
        QVERIFY(d.withPassword(QString()) != d);

        // The dummy flag is the last constructor argument and has to survive both withIsHttps()
        // and withPassword(). A copy method that rebuilt the object without passing it on would
        // fail here.
        const DevDevice dummy(d.device(), d.brenvo9s(), d.sn(), d.fwversion(), d.ipAddress(), false, std::nullopt, true);
        const DevDevice https = dummy.withIsHttps(true);
        QVERIFY(https.isHttps());
        QVERIFY(https.isDummy());
        QCOMPARE(https.withPassword(QStringLiteral("x")).isDummy(), true);

        // Three insertions, with d twice, leave two entries. QSet relies on qHash and
        // std::unordered_set on std::hash, so both hash routes are exercised together with
        // operator==.
        QSet<DevDevice> set{d, withKey, d};
        QCOMPARE(set.size(), 2);
        std::unordered_set<DevDevice> stdSet{d, withKey, d};
        QCOMPARE(stdSet.size(), std::size_t(2));
    }

    // A key that is present prints as "<set>" and an absent one as null, so the text tells the two
    // apart without giving the value. The full comparison also fixes the field names and their
    // order.
    void textFormHidesKey()
    {
        const DevDevice keyed = brenvo9s().withPassword(QStringLiteral("TopSecret123"));
        const QString text = keyed.toString();
        QVERIFY(!text.contains(QStringLiteral("TopSecret123")));
        QCOMPARE(text, QStringLiteral("DevDevice(device: Brenvo, brenvo9s: 1, sn: 2003000000001234, fwversion: b0022500, "
                                      "ipAddress: 192.168.0.20, isHttps: true, password: <set>, isDummy: false)"));
        QVERIFY(brenvo9s().toString().contains(QStringLiteral("password: null")));
    }

    // The name follows from the serial number. Small differences matter: the two Brenvo rows
    // differ only in the fourth digit, 2001 against 2003, and the Tyrmel 2 and Tyrmel-E rows only
    // in the fifth, 16015 against 16014.
    void displayName_data()
    {
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("name");
        QTest::newRow("brenvo") << "2001000000000001" << "Brenvo";
        QTest::newRow("brenvo9s") << "2003000000000001" << "Brenvo 9s";
        QTest::newRow("kestro") << "1401000000000001" << "Kestro";
        QTest::newRow("wifimeter") << "ABCDEFGHIJ" << "Ondrel WiFi Meter";
        QTest::newRow("dravik 3.5") << "2103000000000001" << "Dravik IoT 3,5 kW";
        QTest::newRow("dravik 9") << "2109000000000001" << "Dravik IoT 9 kW";
        QTest::newRow("tyrmel2") << "1601500000000001" << "Tyrmel 2";
        QTest::newRow("tyrmelE") << "1601400000000001" << "Tyrmel-E";
        QTest::newRow("dc tyrmel") << "1202000000000001" << "DC Tyrmel";
        // No type fits this serial, so the reported model is shown instead. The expected text is
        // the model that displayName() passes to the constructor, and the two must change
        // together.
        QTest::newRow("no type: reported model") << "1201000000000001" << "Some Model X";
    }
    void displayName()
    {
        QFETCH(QString, sn);
        QFETCH(QString, name);
        // The model text never decides the type.
        const DevDevice d(QStringLiteral("Some Model X"), 0, sn, QString(), QStringLiteral("1.2.3.4"), false);
        QCOMPARE(d.displayName(), name);
    }

    // The supported modes depend on the device type and, for some types, on the firmware. The
    // lists are compared in order, so mode8 has to come last where it is present.
    void mainModes_data()
    {
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<QStringList>("modes");
        const QStringList seven{"mode1", "mode2", "mode3", "mode4", "mode5", "mode6", "mode7"};
        // These three rows show that mode8 doesn't follow a simple minimum version: b0020300 has
        // it, the later b0021000 lacks it, and b0022300 has it again.
        QTest::newRow("brenvo9s frequency mode") << "2003000000000001" << "b0020300" << (seven + QStringList{"mode8"});
        QTest::newRow("brenvo9s between") << "2003000000000001" << "b0021000" << seven;
        QTest::newRow("brenvo9s tuxhorn") << "2003000000000001" << "b0022300" << (seven + QStringList{"mode8"});
        // Same firmware as the row before but a plain Brenvo serial, so the type must be checked
        // as well as the version.
        QTest::newRow("brenvo never mode8") << "2001000000000001" << "b0022300" << seven;
        QTest::newRow("kestro") << "1401000000000001" << "k0000411" << QStringList{"mode1", "mode2"};
        QTest::newRow("dravik") << "2103000000000001" << "d0000205" << QStringList{"mode1", "mode3"};
        QTest::newRow("tyrmel2") << "1601500000000001" << "t0002408" << QStringList{"mode1", "mode3"};
        QTest::newRow("tyrmelE") << "1601200000000001" << "t0000001" << QStringList{"mode1", "mode3"};
        QTest::newRow("dc tyrmel: none") << "1202000000000001" << "t0000001" << QStringList{};
        QTest::newRow("wifimeter: none") << "ABCDEFGHIJ" << "w1" << QStringList{};
    }
    void mainModes()
    {
        QFETCH(QString, sn);
        QFETCH(QString, fw);
        QFETCH(QStringList, modes);
        const DevDevice d(QStringLiteral("X"), 0, sn, fw, QStringLiteral("1.2.3.4"), false);
        // The type is dereferenced without a check, so a row needs a serial that maps to a type.
        // One such as 1201000000000001 from displayName_data() has none and can't be used here.
        QCOMPARE(modeNames(supportedMainModes(*d.deviceType(), d.capabilities())), modes);
    }

    // Order counts here too, as whole lists are compared. An absent type gives an empty list, not
    // a default choice.
    void networkModes()
    {
        using N = NetworkMode;
        const QList<N> full{N::wifi, N::ethernet, N::ap};
        for (const DeviceType t : {DeviceType::dravikIot35, DeviceType::dravikIot9, DeviceType::kestro,
                                   DeviceType::actyrmel2, DeviceType::dctyrmel2})
            QCOMPARE(supportedNetworkModes(t), full);
        for (const DeviceType t : {DeviceType::brenvo, DeviceType::brenvo9s, DeviceType::actyrmelE})
            QCOMPARE(supportedNetworkModes(t), QList<N>{N::ethernet});
        QCOMPARE(supportedNetworkModes(DeviceType::wifimeter), QList<N>{N::wifi});
        QVERIFY(supportedNetworkModes(std::nullopt).isEmpty());
    }

    // Device codes don't share one starting point: main modes run from 1 to 8, so 0 and 9 yield an
    // empty optional, while ethernet and deutsch have code 0. A code of 0 can therefore not be
    // treated as "not set" in general.
    void enumCodesAndNames()
    {
        QCOMPARE(deviceCode(MainMode::mode1), 1);
        QCOMPARE(deviceCode(MainMode::mode8), 8);
        QCOMPARE(fromDeviceCode<MainMode>(3), std::optional(MainMode::mode3));
        QCOMPARE(fromDeviceCode<MainMode>(0), std::optional<MainMode>());
        QCOMPARE(fromDeviceCode<MainMode>(9), std::optional<MainMode>());
        QCOMPARE(deviceCode(NetworkMode::ethernet), 0);
        QCOMPARE(deviceCode(NetworkMode::ap), 2);
        QCOMPARE(compatibilityModeCode(CompatibilityMode::tyrmel2Limited3kw), 3);
        QCOMPARE(defaultCompatibilityMode, CompatibilityMode::tyrmel2Default);
        QCOMPARE(deviceCode(DeviceLanguage::deutsch), 0);
        QCOMPARE(deviceCode(DeviceLanguage::portugues), 6);
        QCOMPARE(enumToString(MainMode::mode3), QStringLiteral("MainMode.mode3"));
        QCOMPARE(enumToString(CompatibilityMode::tyrmelEImitation), QStringLiteral("CompatibilityMode.tyrmelEImitation"));
        QCOMPARE(enumToString(DeviceOperatingState::heatingEnsure), QStringLiteral("DeviceOperatingState.heatingEnsure"));

        // Walks enumValues, so a language added to that list gets its round trip checked without a
        // change here.
        for (const DeviceLanguage l : enumValues<DeviceLanguage>())
            QCOMPARE(enumFromJson<DeviceLanguage>(enumToJson(l), QStringLiteral("x")), l);
        QVERIFY(enumToJson(NetworkMode::wifi) == Json("wifi"));
        const Json j = parseJson(R"({"mode":"mode8","lang":null,"bad":"mode9","num":3})");
        QCOMPARE(requireEnum<MainMode>(j, "mode"), MainMode::mode8);
        QCOMPARE(optEnum<DeviceLanguage>(j, "lang"), std::optional<DeviceLanguage>());
        QCOMPARE(optEnum<DeviceLanguage>(j, "missing"), std::optional<DeviceLanguage>());
        // Two kinds of failure are kept apart: text that names no enum value raises
        // FormatException, while a number or null where text is required raises JsonTypeError.
        // optEnum instead returns empty for a null or missing key.
        QVERIFY_THROWS_EXCEPTION(FormatException, requireEnum<MainMode>(j, "bad"));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, requireEnum<MainMode>(j, "num"));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, requireEnum<MainMode>(j, "lang"));
    }

    // Only the listed ratios have a preset. 1.25 lies between two of them and gives none, so there
    // is no rounding to the nearest.
    void ctClampPresets_data()
    {
        QTest::addColumn<std::optional<double>>("ratio");
        QTest::addColumn<std::optional<CtClampPreset>>("preset");
        QTest::newRow("1.0") << std::optional(1.0) << std::optional(CtClampPreset::a75);
        QTest::newRow("1.5") << std::optional(1.5) << std::optional(CtClampPreset::a100);
        QTest::newRow("3.0") << std::optional(3.0) << std::optional(CtClampPreset::a200);
        QTest::newRow("6.0") << std::optional(6.0) << std::optional(CtClampPreset::a400);
        QTest::newRow("9.0") << std::optional(9.0) << std::optional(CtClampPreset::a600);
        // Just one millionth above a listed ratio and already refused, so any tolerance in the
        // match has to be smaller than that.
        QTest::newRow("9.000001") << std::optional(9.000001) << std::optional<CtClampPreset>();
        QTest::newRow("1.25") << std::optional(1.25) << std::optional<CtClampPreset>();
        // NaN compares unequal to everything, itself included, and must end up without a preset
        // like an absent ratio.
        QTest::newRow("NaN") << std::optional(std::nan("")) << std::optional<CtClampPreset>();
        QTest::newRow("absent") << std::optional<double>() << std::optional<CtClampPreset>();
    }
    void ctClampPresets()
    {
        QFETCH(std::optional<double>, ratio);
        QFETCH(std::optional<CtClampPreset>, preset);
        QCOMPARE(ctClampPresetFromRatio(ratio), preset);
        // The reverse lookups don't depend on the row and are simply repeated with each one.
        QCOMPARE(ctClampAmps(CtClampPreset::a600), 600);
        QCOMPARE(ctClampRatio(CtClampPreset::a100), 1.5);
    }

    // setup is the inverse of fsetup: 0 gives true, another number false, and a missing or null
    // field stays empty. Flags 0 to 6 select the states in turn, from standby to blocked, and the
    // rest become unknown.
    void status_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<std::optional<bool>>("setup");
        QTest::addColumn<DeviceOperatingState>("state");
        using S = DeviceOperatingState;
        QTest::newRow("empty") << QByteArray("{}") << std::optional<bool>() << S::unknown;
        QTest::newRow("nulls") << QByteArray(R"({"fsetup":null,"screen_mode_flag":null})") << std::optional<bool>() << S::unknown;
        QTest::newRow("fsetup 0") << QByteArray(R"({"fsetup":0,"screen_mode_flag":0})") << std::optional(true) << S::standby;
        QTest::newRow("fsetup 0.0") << QByteArray(R"({"fsetup":0.0,"screen_mode_flag":1})") << std::optional(true) << S::heating;
        // The fraction is dropped before the test for zero, so 0.9 counts as 0 and setup is true.
        QTest::newRow("fsetup 0.9 truncates") << QByteArray(R"({"fsetup":0.9})") << std::optional(true) << S::unknown;
        QTest::newRow("fsetup 1") << QByteArray(R"({"fsetup":1,"screen_mode_flag":2})") << std::optional(false) << S::heatingEnsure;
        QTest::newRow("flag 3") << QByteArray(R"({"screen_mode_flag":3})") << std::optional<bool>() << S::heatingDone;
        QTest::newRow("flag 4") << QByteArray(R"({"screen_mode_flag":4})") << std::optional<bool>() << S::disconnected;
        QTest::newRow("flag 5") << QByteArray(R"({"screen_mode_flag":5})") << std::optional<bool>() << S::error;
        // Truncates to 6 and so means blocked; rounding would give 7, which is unknown.
        QTest::newRow("flag 6.7") << QByteArray(R"({"screen_mode_flag":6.7})") << std::optional<bool>() << S::blocked;
        QTest::newRow("flag 7") << QByteArray(R"({"screen_mode_flag":7})") << std::optional<bool>() << S::unknown;
        QTest::newRow("flag -1") << QByteArray(R"({"screen_mode_flag":-1})") << std::optional<bool>() << S::unknown;
        // Casting a double this large straight to int is undefined in C++. The expected result is
        // a non-zero fsetup, hence false, and an unknown state, without the type error that
        // brenvo9s raises for 1e300.
        QTest::newRow("huge numbers") << QByteArray(R"({"fsetup":1e300,"screen_mode_flag":-1e300})") << std::optional(false) << S::unknown;
    }
    void status()
    {
        QFETCH(QByteArray, data);
        QFETCH(std::optional<bool>, setup);
        QFETCH(DeviceOperatingState, state);
        QCOMPARE(DeviceStatus::fromJson(parseJson(data)), DeviceStatus(setup, state));
    }

    // Null is tolerated in a status, but a wrong type is not: the text "0" isn't converted, true
    // isn't taken as 1, and the document itself must be an object.
    void statusTypeErrors()
    {
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, DeviceStatus::fromJson(parseJson(R"({"fsetup":"0"})")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, DeviceStatus::fromJson(parseJson(R"({"screen_mode_flag":true})")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, DeviceStatus::fromJson(parseJson(R"([])")));
    }

    void apModeIp()
    {
        QVERIFY(isApModeIp(u"11.11.11.2"));
        QVERIFY(isApModeIp(u"11.11.11.254"));
        QVERIFY(!isApModeIp(u"11.11.110.2"));
        QVERIFY(!isApModeIp(u"192.168.0.11"));
        QVERIFY(!isApModeIp(u"111.11.11.2"));
    }
};

// Defines main() with a QCoreApplication, so no display is needed. The moc output is included
// below because a class with Q_OBJECT in a .cpp file must be declared before its generated code.
QTEST_GUILESS_MAIN(TestDevDevice)
#include "tst_dev_device.moc"
