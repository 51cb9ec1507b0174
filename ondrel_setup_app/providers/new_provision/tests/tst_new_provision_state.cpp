// The provisioning run's values: JSON form and key order, copy-with, the derived tests
// behind Next, and the hand-entered Modbus description.
#include "ondrel_setup_app/providers/new_provision/advanced_modbus_config.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

#include <QtTest>
#include <unordered_set>

// QFETCH and addColumn carry values through QVariant, which needs these types declared as
// metatypes. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ondrel::NewProvisionState)
Q_DECLARE_METATYPE(std::optional<ondrel::NetworkMode>)

using namespace ondrel;

namespace {

// A distinctive text, so that finding it in an output can only mean the password leaked into it.
const QString kCanaryPassword = QStringLiteral("canary-Wifi-Pw-7731");

// Walks the object in its own iteration order, so comparing the result with a list checks the
// order of the keys as well as their presence.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// The last argument is the device key. passwordAndDeviceKeyNeverWritten searches for the same
// literal, so the two have to be changed together or that check proves nothing.
DevDevice deviceAt(const QString &ip)
{
    return DevDevice(QStringLiteral("Brenvo"), 0, QStringLiteral("2001000000000001"), QStringLiteral("B0012000"), ip,
                     false, QStringLiteral("device-key-canary"));
}

// Has a manual by default. Passing std::nullopt or an empty string gives a vendor without one,
// which the documentation page treats differently.
Vendor vendorNamed(const QString &name, std::optional<QString> manual = QStringLiteral("manuals/x.ditamap"))
{
    Vendor v;
    v.name = name;
    v.manual = std::move(manual);
    return v;
}

// The pair covers both transports: on the manual IP page a TCP product needs a tested or forced
// address, an RTU product does not.
Product modbusTcpProduct() { return ModbusProduct{.name = QStringLiteral("Meter TCP")}; }
Product modbusRtuProduct() { return ModbusRtuProduct{.name = QStringLiteral("Meter RTU")}; }

// Starts a real run and then replaces its page stack with the one page given. The page rules can
// so be tested alone, whatever page the device type would start on. The default address is an
// ordinary home address, not the access point's.
NewProvisionState onPage(ProvisionStep page, DeviceType type = DeviceType::brenvo,
                         const QString &ip = QStringLiteral("192.168.1.20"))
{
    return NewProvisionState::startRun(deviceAt(ip), type, QStringLiteral("networkScan"), QStringLiteral("run-1"))
        .withPageStack({page});
}

// Without a product this is the state after a vendor has been picked but before the product is.
// The vendor comes last because few cases need another one.
PeripheryConfig manual(std::optional<Product> product, IpProbe probe = {}, Vendor vendor = vendorNamed("Acme"))
{
    return ManualPeripheryConfig{.vendor = std::move(vendor), .product = std::move(product), .probe = std::move(probe)};
}

PeripheryConfig advanced(AdvancedModbusConfig c) { return AdvancedPeripheryConfig{.config = std::move(c)}; }

} // namespace

class TestNewProvisionState : public QObject {
    Q_OBJECT

private slots:
    // The value before any run: no device and an empty page stack, so there is no current page and
    // nothing to advance from.
    void initialValue()
    {
        const NewProvisionState s;
        QVERIFY(!s.canAdvance());
        QCOMPARE(s.depth(), 0);
        QVERIFY(!s.isApMode());
        QVERIFY(!s.currentPage().has_value());
        QCOMPARE(s.expectedStepCount(), 0);

        const Json j = s.toJson();
        // Comparing lists pins the order too, so moving a field in the JSON form fails here.
        QCOMPARE(keysOf(j), (QStringList{"uploadCompleted", "pageStack", "device", "deviceType", "languageConfig",
                                         "modeConfig", "compatibilityModeConfig", "peripheryConfig", "peripheryVendor",
                                         "networkConfig", "cloudConfig", "networkHandoverComplete", "entryPath",
                                         "provisionId", "docStepAvailable", "docsProductSplit",
                                         "externalDocsAcknowledged"}));
        // The exact text also pins the defaults. Unset optionals are written as null rather than
        // left out, while the compatibility mode and the cloud setting start with real values.
        QCOMPARE(QString::fromUtf8(dumpJson(j)),
                 QStringLiteral(R"({"uploadCompleted":false,"pageStack":[],"device":null,"deviceType":null,)"
                                R"("languageConfig":null,"modeConfig":null,)"
                                R"("compatibilityModeConfig":{"selectedMode":"tyrmel2Default"},)"
                                R"("peripheryConfig":null,"peripheryVendor":null,"networkConfig":null,)"
                                R"("cloudConfig":{"enabled":true},"networkHandoverComplete":false,)"
                                R"("entryPath":"unknown","provisionId":null,"docStepAvailable":null,)"
                                R"("docsProductSplit":null,"externalDocsAcknowledged":false})"));
    }

    void startedRunJsonAndSubObjects()
    {
        // The product is 3703703670, above the 2147483647 a signed 32-bit integer can hold. The LL
        // suffix makes the multiplication itself run in 64 bits.
        const qint64 tenDigitMeter = 1234567890LL * 3; // beyond 32 bits
        const NewProvisionState s =
            onPage(ProvisionStep::modeSelection)
                .withLanguageConfig(LanguageConfig{DeviceLanguage::deutsch})
                .withModeConfig(ModeConfig{.selectedMode = MainMode::mode3, .m3RelayMode = 1, .m3RelayMeterId = tenDigitMeter})
                .withPeripheryConfig(manual(modbusTcpProduct(), IpProbe{.ip = "10.0.0.9", .readValue = 12.5}))
                .withNetworkConfig(NetworkConfig{NetworkMode::wifi, QStringLiteral("Home"), kCanaryPassword})
                .withDocStepAvailable(true);
        const Json j = s.toJson();
        QCOMPARE(j["pageStack"], Json::array({"modeSelection"}));
        QCOMPARE(j["deviceType"], Json("brenvo"));
        QCOMPARE(j["entryPath"], Json("networkScan"));
        QCOMPARE(j["provisionId"], Json("run-1"));
        // The device key passed by deviceAt has no entry among these keys.
        QCOMPARE(keysOf(j["device"]), (QStringList{"device", "brenvo9s", "sn", "fwversion", "ipAddress", "isHttps"}));
        QCOMPARE(j["languageConfig"], Json({{"selectedLanguage", "deutsch"}}));
        // All twelve keys are expected although the config sets just three of the fields; the
        // unset ones are still written, as the null schaltT3 below shows.
        QCOMPARE(keysOf(j["modeConfig"]),
                 (QStringList{"selectedMode", "auxRelayEnabled", "auxRelayMinPower", "controlTolerance", "m3RelayMode",
                              "m3RelayLoad", "m3RelayMeterId", "schaltLev", "schaltMde", "schaltT1", "schaltT2",
                              "schaltT3"}));
        QCOMPARE(j["modeConfig"]["selectedMode"], Json("mode3"));
        // Read back as qint64, so a value cut down to 32 bits on the way into the JSON would be
        // noticed.
        QCOMPARE(j["modeConfig"]["m3RelayMeterId"].get<qint64>(), tenDigitMeter);
        QCOMPARE(j["modeConfig"]["schaltT3"], Json(nullptr));
        // runtimeType follows the alternative's own fields and names which alternative was stored:
        // manual, auto or advanced.
        QCOMPARE(keysOf(j["peripheryConfig"]), (QStringList{"vendor", "product", "probe", "runtimeType"}));
        QCOMPARE(j["peripheryConfig"]["runtimeType"], Json("manual"));
        QCOMPARE(keysOf(j["peripheryConfig"]["probe"]), (QStringList{"ip", "verified", "forced", "readValue", "error"}));
        QCOMPARE(j["peripheryConfig"]["probe"]["readValue"].get<double>(), 12.5);
        // Compares the whole object, so an added password entry would fail even under another key
        // name.
        QCOMPARE(j["networkConfig"], Json({{"mode", "wifi"}, {"wifiSsid", "Home"}}));
        QCOMPARE(j["docStepAvailable"], Json(true));

        const Json autoJson = PeripheryConfig(AutoPeripheryConfig{NetworkDevice{.ip = "10.0.0.4"}}).toJson();
        QCOMPARE(keysOf(autoJson), (QStringList{"device", "runtimeType"}));
        QCOMPARE(autoJson["runtimeType"], Json("auto"));
        const Json advJson = advanced({}).toJson();
        QCOMPARE(keysOf(advJson), (QStringList{"config", "runtimeType"}));
        QCOMPARE(advJson["runtimeType"], Json("advanced"));
    }

    void passwordAndDeviceKeyNeverWritten()
    {
        // The state holds both secrets at once: the Wi-Fi password in its network config and the
        // device key in its device.
        const NewProvisionState s =
            onPage(ProvisionStep::networkSetup, DeviceType::kestro)
                .withNetworkConfig(NetworkConfig{NetworkMode::wifi, QStringLiteral("Home"), kCanaryPassword});
        // Four outputs are searched: JSON and text form, for the whole state and for the network
        // config on its own, since either may be printed alone.
        for (const QString &out : {QString::fromUtf8(dumpJson(s.toJson())), s.toString(),
                                   s.networkConfig()->toString(), QString::fromUtf8(dumpJson(s.networkConfig()->toJson()))}) {
            QVERIFY2(!out.contains(kCanaryPassword), qPrintable(out));
            QVERIFY2(!out.contains(QStringLiteral("device-key-canary")), qPrintable(out));
        }
        QVERIFY(s.toString().startsWith(QStringLiteral("NewProvisionState(uploadCompleted: false, pageStack: [")));
        // The network name must still be printed, so the search above cannot pass merely because
        // the config is missing from the text.
        QVERIFY(s.networkConfig()->toString().contains(QStringLiteral("wifiSsid: Home")));
        // The password still counts for equality: another password is another value.
        QVERIFY(s != s.withNetworkConfig(NetworkConfig{NetworkMode::wifi, QStringLiteral("Home"), QStringLiteral("x")}));
    }

    void copyWithKeepsOtherFieldsAndClearsNullables()
    {
        // Fills the nullable fields first so that clearing them is a visible change.
        // docStepAvailable is set to false on purpose: that is a known answer and not the same as
        // null.
        const NewProvisionState base = onPage(ProvisionStep::vendorSelection)
                                           .withPeripheryConfig(manual(std::nullopt))
                                           .withPeripheryVendor(vendorNamed("Acme"))
                                           .withDocStepAvailable(false)
                                           .withDocsProductSplit(true);
        // Passing std::nullopt has to clear the field. It must not be read as "keep the old
        // value".
        const NewProvisionState cleared =
            base.withPeripheryConfig(std::nullopt).withDocStepAvailable(std::nullopt).withDocsProductSplit(std::nullopt);
        QVERIFY(!cleared.peripheryConfig());
        QVERIFY(!cleared.docStepAvailable());
        QVERIFY(!cleared.docsProductSplit());
        // Clearing the periphery config leaves the separately stored vendor alone; a caller who
        // wants both gone has to clear both.
        QCOMPARE(cleared.peripheryVendor(), base.peripheryVendor());
        QCOMPARE(cleared.pageStack(), base.pageStack());
        QCOMPARE(cleared.deviceType(), std::optional(DeviceType::brenvo));
        QCOMPARE(cleared.provisionId(), base.provisionId());
        // Setting a field to the value it already has gives an equal state.
        QVERIFY(base.withDocStepAvailable(false) == base);

        // Equal values hash alike; a change in any one field changes value and, here, hash.
        const NewProvisionState copy = base.withUploadCompleted(false);
        QVERIFY(copy == base);
        // Equality requires equal hashes, or unordered containers would hold the same state twice.
        QCOMPARE(qHash(copy), qHash(base));
        // Five values go in, but base and copy are equal and collapse into one, which leaves four.
        std::unordered_set<NewProvisionState> set{base, copy, cleared, base.withUploadCompleted(true),
                                                  base.withPageStack({ProvisionStep::vendorSelection, ProvisionStep::upload})};
        QCOMPARE(set.size(), size_t(4));

        // The page stack is compared element by element, in order.
        const auto ab = base.withPageStack({ProvisionStep::languageSelection, ProvisionStep::modeSelection});
        const auto ba = base.withPageStack({ProvisionStep::modeSelection, ProvisionStep::languageSelection});
        QVERIFY(ab != ba);
        // The current page is the last element of the stack: ab ends with modeSelection, though
        // languageSelection was pushed before it.
        QCOMPARE(ab.currentPage(), std::optional(ProvisionStep::modeSelection));
        QCOMPARE(ab.depth(), 2);
    }

    // The first page depends on the device type. A type without a page sequence still gets a run,
    // but with an empty stack.
    void startRunPerType_data()
    {
        QTest::addColumn<DeviceType>("type");
        QTest::addColumn<QList<ProvisionStep>>("stack");
        QTest::newRow("brenvo") << DeviceType::brenvo << QList{ProvisionStep::languageSelection};
        QTest::newRow("dravik") << DeviceType::dravikIot9 << QList{ProvisionStep::networkSetup};
        QTest::newRow("tyrmel-e") << DeviceType::actyrmelE << QList{ProvisionStep::cloudSetup};
        QTest::newRow("dc tyrmel: no sequence") << DeviceType::dctyrmel2 << QList<ProvisionStep>{};
    }
    void startRunPerType()
    {
        QFETCH(DeviceType, type);
        QFETCH(QList<ProvisionStep>, stack);
        const auto s = NewProvisionState::startRun(deviceAt("192.168.1.20"), type, "qr", "id");
        QCOMPARE(s.pageStack(), stack);
        QCOMPARE(s.deviceType(), std::optional(type));
        // The cloud setting and the compatibility mode start the same for every type in the table.
        QCOMPARE(s.cloudConfig().enabled, true);
        QCOMPARE(s.compatibilityModeConfig().selectedMode, CompatibilityMode::tyrmel2Default);
        // With no sequence the run cannot move at all: Next is refused, no steps are expected and
        // there is no following step.
        if (stack.isEmpty()) {
            QVERIFY(!s.canAdvance());
            QCOMPARE(s.expectedStepCount(), 0);
            QVERIFY(!nextProvisionStep(s));
        }
    }

    // One state per row, standing on a single page with just the data that page's rule looks at.
    // The rows come in pairs or groups around the point where the answer flips, so a changed rule
    // should show up in the row named after it.
    void canAdvance_data()
    {
        QTest::addColumn<NewProvisionState>("state");
        QTest::addColumn<bool>("allowed");
        using S = ProvisionStep;
        // Leaves the remaining mode fields unset, so a row's answer depends on the mode, the relay
        // mode and the meter serial alone.
        auto mode = [](std::optional<MainMode> m, std::optional<qint64> relayMode, std::optional<qint64> meter) {
            return onPage(S::modeSelection)
                .withModeConfig(ModeConfig{.selectedMode = m, .m3RelayMode = relayMode, .m3RelayMeterId = meter});
        };
        auto net = [](std::optional<NetworkMode> m, QString ssid, QString pw) {
            return onPage(S::networkSetup, DeviceType::kestro).withNetworkConfig(NetworkConfig{m, ssid, pw});
        };
        // Takes a function that edits a copy of the default description. The defaults are TCP with
        // an empty address, port 502 and no test result, so a row spells out just what differs.
        auto adv = [](S page, auto change) {
            return onPage(page).withPeripheryConfig(advanced(AdvancedModbusConfig{}.copyWith(change)));
        };

        // Nothing has been entered, and yet Next is allowed: the cloud and compatibility pages
        // start with usable defaults.
        QTest::newRow("cloud always") << onPage(S::cloudSetup) << true;
        QTest::newRow("compat always") << onPage(S::compatibilityModeSelection, DeviceType::actyrmel2) << true;
        QTest::newRow("language none") << onPage(S::languageSelection) << false;
        // A config that exists but names no language blocks just like a missing config.
        QTest::newRow("language unset") << onPage(S::languageSelection).withLanguageConfig(LanguageConfig{}) << false;
        QTest::newRow("language set")
            << onPage(S::languageSelection).withLanguageConfig(LanguageConfig{DeviceLanguage::english}) << true;
        QTest::newRow("mode none") << onPage(S::modeSelection) << false;
        QTest::newRow("mode unset") << mode(std::nullopt, std::nullopt, std::nullopt) << false;
        // The serial needs exactly 7 or 10 digits. Eight digits, although between the two, are
        // refused below.
        QTest::newRow("mode3 meter 7 digits") << mode(MainMode::mode3, 1, 1234567) << true;
        QTest::newRow("mode3 meter 10 digits") << mode(MainMode::mode3, 1, 1234567890) << true;
        QTest::newRow("mode3 meter 8 digits") << mode(MainMode::mode3, 1, 12345678) << false;
        QTest::newRow("mode3 meter absent") << mode(MainMode::mode3, 1, std::nullopt) << false;
        // The serial 12 is far too short, but it is not looked at here. It counts when the mode is
        // mode3 and the relay mode is 1; this row changes the second condition and the next row
        // the first.
        QTest::newRow("mode3 load ignores serial") << mode(MainMode::mode3, 0, 12) << true;
        QTest::newRow("mode1 ignores serial") << mode(MainMode::mode1, 1, 12) << true;
        QTest::newRow("vendor none") << onPage(S::vendorSelection) << false;
        // The vendor page does not wait for a product; that is the rule of the later product page.
        QTest::newRow("vendor manual") << onPage(S::vendorSelection).withPeripheryConfig(manual(std::nullopt)) << true;
        QTest::newRow("vendor advanced") << onPage(S::vendorSelection).withPeripheryConfig(advanced({})) << true;
        // A device found on the network does not count as a vendor choice here, although the same
        // config lets the product page advance.
        QTest::newRow("vendor auto")
            << onPage(S::vendorSelection).withPeripheryConfig(AutoPeripheryConfig{NetworkDevice{.ip = "1.2.3.4"}}) << false;
        QTest::newRow("handover pending") << onPage(S::apNetworkHandover, DeviceType::kestro) << false;
        QTest::newRow("handover done")
            << onPage(S::apNetworkHandover, DeviceType::kestro).withNetworkHandoverComplete(true) << true;
        // A finished upload opens this page even though the handover flag is still false.
        QTest::newRow("handover after upload")
            << onPage(S::apNetworkHandover, DeviceType::wifimeter).withUploadCompleted(true) << true;
        QTest::newRow("docs with manual") << onPage(S::vendorDocumentation).withPeripheryConfig(manual(std::nullopt)) << true;
        // Without a manual to show, the user has to confirm having found the documentation
        // elsewhere, so this state is tested with and without that confirmation.
        const auto external = onPage(S::vendorDocumentation)
                                  .withPeripheryConfig(manual(std::nullopt, {}, vendorNamed("Acme", std::nullopt)));
        QTest::newRow("docs external unconfirmed") << external << false;
        QTest::newRow("docs external confirmed") << external.withExternalDocsAcknowledged(true) << true;
        // Passes without a confirmation although the manual is empty: this vendor name is exempt,
        // and the spaces around it must not defeat the comparison.
        QTest::newRow("docs maker without manual")
            << onPage(S::vendorDocumentation)
                   .withPeripheryConfig(manual(std::nullopt, {}, vendorNamed(" Ondrel ", QString())))
            << true;
        // A product is required just for a manual config. The auto and advanced configs below pass
        // without one.
        QTest::newRow("product none") << onPage(S::peripherySelection).withPeripheryConfig(manual(std::nullopt)) << false;
        QTest::newRow("product chosen") << onPage(S::peripherySelection).withPeripheryConfig(manual(modbusTcpProduct()))
                                        << true;
        QTest::newRow("product auto")
            << onPage(S::peripherySelection).withPeripheryConfig(AutoPeripheryConfig{NetworkDevice{.ip = "1.2.3.4"}})
            << true;
        QTest::newRow("product advanced") << onPage(S::peripherySelection).withPeripheryConfig(advanced({})) << true;
        // A serial connection has no address to test, so neither an IP nor a probe result is
        // needed.
        QTest::newRow("ip rtu without test")
            << onPage(S::manualIpConfiguration).withPeripheryConfig(manual(modbusRtuProduct())) << true;
        // An address alone is not enough for TCP: it must have been verified by a test or forced
        // by the user, as the next two rows show.
        QTest::newRow("ip tcp untested")
            << onPage(S::manualIpConfiguration).withPeripheryConfig(manual(modbusTcpProduct(), IpProbe{.ip = "1.2.3.4"}))
            << false;
        QTest::newRow("ip tcp verified")
            << onPage(S::manualIpConfiguration)
                   .withPeripheryConfig(manual(modbusTcpProduct(), IpProbe{.ip = "1.2.3.4", .verified = true}))
            << true;
        QTest::newRow("ip tcp forced")
            << onPage(S::manualIpConfiguration)
                   .withPeripheryConfig(manual(modbusTcpProduct(), IpProbe{.ip = "1.2.3.4", .forced = true}))
            << true;
        // A positive test result does not stand in for the address. Both are needed.
        QTest::newRow("ip verified but empty")
            << onPage(S::manualIpConfiguration)
                   .withPeripheryConfig(manual(modbusTcpProduct(), IpProbe{.ip = "", .verified = true}))
            << false;
        // This page belongs to the manual path, so an advanced config blocks here although it
        // passes on the product page.
        QTest::newRow("ip advanced periphery") << onPage(S::manualIpConfiguration).withPeripheryConfig(advanced({}))
                                               << false;
        QTest::newRow("setup tcp empty ip") << adv(S::advancedPeripherySetup, [](auto &) {}) << false;
        // Together with the next two rows this fixes the port range for TCP at 1 to 65535, tried
        // at its upper end and just outside both ends.
        QTest::newRow("setup tcp port 65535")
            << adv(S::advancedPeripherySetup, [](auto &c) { c.ip = "10.0.0.2"; c.tcpPort = 65535; }) << true;
        QTest::newRow("setup tcp port 65536")
            << adv(S::advancedPeripherySetup, [](auto &c) { c.ip = "10.0.0.2"; c.tcpPort = 65536; }) << false;
        QTest::newRow("setup tcp port 0")
            << adv(S::advancedPeripherySetup, [](auto &c) { c.ip = "10.0.0.2"; c.tcpPort = 0; }) << false;
        // Over RTU the empty address and port 0 are ignored, while the unit id still counts: 247
        // is the highest accepted and 248 is refused.
        QTest::newRow("setup rtu empty ip port 0 unit 247")
            << adv(S::advancedPeripherySetup, [](auto &c) { c.transport = ModbusTransport::rtu; c.tcpPort = 0; c.unitId = 247; })
            << true;
        QTest::newRow("setup rtu unit 248")
            << adv(S::advancedPeripherySetup, [](auto &c) { c.transport = ModbusTransport::rtu; c.unitId = 248; }) << false;
        // Register addresses are checked for RTU as well; changing the transport lifts just the
        // network checks.
        QTest::newRow("setup rtu negative meter register")
            << adv(S::advancedPeripherySetup, [](auto &c) { c.transport = ModbusTransport::rtu; c.meterRegister = -1; })
            << false;
        // The review page looks at the probe result and not at the address again, which is why the
        // following TCP rows pass with the address still empty.
        QTest::newRow("review tcp untested") << adv(S::advancedReview, [](auto &) {}) << false;
        QTest::newRow("review tcp verified") << adv(S::advancedReview, [](auto &c) { c.probeVerified = true; }) << true;
        QTest::newRow("review tcp forced") << adv(S::advancedReview, [](auto &c) { c.probeForced = true; }) << true;
        QTest::newRow("review rtu") << adv(S::advancedReview, [](auto &c) { c.transport = ModbusTransport::rtu; }) << true;
        QTest::newRow("net none") << onPage(S::networkSetup, DeviceType::kestro) << false;
        QTest::newRow("net no mode") << net(std::nullopt, "x", "y") << false;
        // No minimum password length is enforced; one character will do.
        QTest::newRow("net wifi one-char pw") << net(NetworkMode::wifi, "Home", "p") << true;
        QTest::newRow("net wifi empty pw") << net(NetworkMode::wifi, "Home", "") << false;
        // Name and password are not trimmed, so a single space counts as a value in both.
        QTest::newRow("net wifi blank ssid kept") << net(NetworkMode::wifi, " ", " ") << true;
        // Name and password matter for Wi-Fi alone; the ethernet and access point modes pass with
        // both empty.
        QTest::newRow("net ethernet") << net(NetworkMode::ethernet, "", "") << true;
        QTest::newRow("net ap") << net(NetworkMode::ap, "", "") << true;
        // The upload page has no input of its own and opens when the upload is reported complete.
        QTest::newRow("upload pending") << onPage(S::upload) << false;
        QTest::newRow("upload done") << onPage(S::upload).withUploadCompleted(true) << true;
    }
    void canAdvance()
    {
        QFETCH(NewProvisionState, state);
        QFETCH(bool, allowed);
        QCOMPARE(state.canAdvance(), allowed);
    }

    void meterSerial()
    {
        QVERIFY(!isValidMeterSerial(std::nullopt));
        QVERIFY(isValidMeterSerial(1234567));
        // The largest ten-digit number. It does not fit into 32 bits, so the check has to take a
        // 64-bit value.
        QVERIFY(isValidMeterSerial(9999999999LL));
        // Six digits, one short of the shorter form; the next line is one digit past it.
        QVERIFY(!isValidMeterSerial(123456));
        QVERIFY(!isValidMeterSerial(12345678));
    }

    // AP mode follows from the device's address alone. A handover is needed when, in addition, the
    // chosen network mode moves the device off its own access point.
    void apModeAndHandover_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<std::optional<NetworkMode>>("mode");
        QTest::addColumn<bool>("apMode");
        QTest::addColumn<bool>("handover");
        QTest::newRow("ap wifi") << "11.11.11.2" << std::optional(NetworkMode::wifi) << true << true;
        QTest::newRow("ap ethernet") << "11.11.11.2" << std::optional(NetworkMode::ethernet) << true << true;
        // The device stays on its access point, so the connection is not lost and there is nothing
        // to hand over.
        QTest::newRow("ap ap") << "11.11.11.2" << std::optional(NetworkMode::ap) << true << false;
        QTest::newRow("ap none") << "11.11.11.2" << std::optional<NetworkMode>() << true << false;
        QTest::newRow("home wifi") << "192.168.1.20" << std::optional(NetworkMode::wifi) << false << false;
        // An empty address is not taken for the access point's.
        QTest::newRow("no address") << "" << std::optional(NetworkMode::wifi) << false << false;
    }
    void apModeAndHandover()
    {
        QFETCH(QString, ip);
        QFETCH(std::optional<NetworkMode>, mode);
        QFETCH(bool, apMode);
        QFETCH(bool, handover);
        auto s = onPage(ProvisionStep::networkSetup, DeviceType::kestro, ip);
        // An empty mode column means no network config at all, not a config whose mode is unset.
        if (mode)
            s = s.withNetworkConfig(NetworkConfig{mode, {}, {}});
        QCOMPARE(s.isApMode(), apMode);
        QCOMPARE(s.needsApNetworkHandover(), handover);
    }

    // ---------------------------------------------------------- hand-entered description

    void advancedDefaultsJson()
    {
        const Json j = AdvancedModbusConfig{}.toJson();
        const QStringList keys = keysOf(j);
        // The count catches an added or dropped field, while the first and last key and the slice
        // below pin the order at chosen places.
        QCOMPARE(keys.size(), 41);
        QCOMPARE(keys.first(), QStringLiteral("transport"));
        QCOMPARE(keys.last(), QStringLiteral("probeForced"));
        // Positions 17 to 26, counted from zero: the block of per-phase fields.
        QCOMPARE(keys.mid(17, 10),
                 (QStringList{"l1Register", "l2Register", "l3Register", "phaseRegisterType", "phaseSwapWords",
                              "phaseMagnitudeSign", "l1ScaleRegister", "l2ScaleRegister", "l3ScaleRegister",
                              "phaseScaleRegisterType"}));
        QCOMPARE(j["transport"], Json("tcp"));
        QCOMPARE(j["ip"], Json(""));
        QCOMPARE(j["tcpPort"], Json(502));
        // Enum values are written by their names, hence b9600 and not the number.
        QCOMPARE(j["baudRate"], Json("b9600"));
        QCOMPARE(j["parity"], Json("none"));
        QCOMPARE(j["stopBits"], Json("one"));
        QCOMPARE(j["registerRange"], Json("holding"));
        QCOMPARE(j["meterMode"], Json("summed"));
        QCOMPARE(j["meterSign"], Json("feedInNegative"));
        QCOMPARE(j["meterRegister"], Json(1000));
        QCOMPARE(j["scaleRegister"], Json(1001));
        QCOMPARE(j["scaleRegisterType"], Json("none"));
        QCOMPARE(j["batterySign"], Json("positive"));
        QCOMPARE(j["powerTimeoutSeconds"], Json(10));
        QCOMPARE(j["controlTargetWatts"], Json(-50));
        QCOMPARE(j["probeForced"], Json(false));
        // The text form puts the enum's type in front of the value, unlike the JSON form, and
        // prints an empty address as nothing between the separators.
        QVERIFY(AdvancedModbusConfig{}.toString().startsWith(
            QStringLiteral("AdvancedModbusConfig(transport: ModbusTransport.tcp, ip: , tcpPort: 502,")));
    }

    // Changing a register type clears the flags that the new type cannot use: int16 has a single
    // word to read, so word swap goes, and float32 has its own sign, so magnitude sign goes.
    void registerTypeSwitch()
    {
        const AdvancedModbusConfig floatSwapped =
            AdvancedModbusConfig{}.copyWith([](auto &c) { c.meterRegisterType = ModbusDataType::float32; c.meterSwapWords = true; });
        const auto toInt16 = floatSwapped.withMeterRegisterType(ModbusDataType::int16);
        QVERIFY(!toInt16.meterSwapWords);
        QVERIFY(toInt16.meterRegisterType == ModbusDataType::int16);

        const AdvancedModbusConfig int32Both = AdvancedModbusConfig{}.copyWith([](auto &c) {
            c.meterRegisterType = ModbusDataType::int32;
            c.meterSwapWords = true;
            c.meterMagnitudeSign = true;
        });
        // Float32 spans two words just as int32 does, so the swap flag survives while the
        // magnitude sign is dropped.
        const auto toFloat = int32Both.withMeterRegisterType(ModbusDataType::float32);
        QVERIFY(!toFloat.meterMagnitudeSign);
        QVERIFY(toFloat.meterSwapWords);

        const AdvancedModbusConfig int16Sign =
            AdvancedModbusConfig{}.copyWith([](auto &c) { c.phaseMagnitudeSign = true; c.batteryMagnitudeSign = true; });
        // Both integer types allow the magnitude sign, so it is kept on the way to int32.
        QVERIFY(int16Sign.withPhaseRegisterType(ModbusDataType::int32).phaseMagnitudeSign);
        QVERIFY(!int16Sign.withBatteryRegisterType(ModbusDataType::float32).batteryMagnitudeSign);
        // Only the matching group changes.
        const auto phase = int32Both.withPhaseRegisterType(ModbusDataType::float32);
        // The same switch to float32 on the meter group cleared its magnitude sign above; made on
        // the phase group it must leave both meter flags alone.
        QCOMPARE(phase.meterSwapWords, true);
        QCOMPARE(phase.meterMagnitudeSign, true);
        QVERIFY(phase.phaseRegisterType == ModbusDataType::float32);
        // A flag that was off stays off.
        QVERIFY(!AdvancedModbusConfig{}.withBatteryRegisterType(ModbusDataType::int32).batterySwapWords);
    }

    // The probe product is what the connection test reads with. It carries the connection data and
    // one register for live power, both derived from the hand-entered description.
    void probeProduct()
    {
        const ModbusProduct def = AdvancedModbusConfig{}.toProbeProduct();
        QCOMPARE(def.name, QStringLiteral("Advanced"));
        QCOMPARE(def.modelMatch, QStringLiteral(".*"));
        // Port, unit id, byte order and word order; the word order alone follows from the swap
        // flag.
        QCOMPARE(def.modbusConfig, (ModbusConfig{502, 1, "big_endian", "big_endian"}));
        const ModbusDataPoint *live = def.registers.livePower.asModbus();
        // The pointer is dereferenced below. QVERIFY leaves the test function on failure, so a
        // null result is reported instead of crashing.
        QVERIFY(live);
        // Address, register range, data type and number of registers: int16 fits into one 16-bit
        // register, while int32 below takes two.
        QCOMPARE(live->reg, std::optional(ModbusRegister{1000, "holding", "int16", 1}));
        QCOMPARE(live->unit, QStringLiteral("W"));
        QCOMPARE(live->scale, Json(1));
        // The unit id is given with the connection and not repeated at the data point.
        QVERIFY(!live->scaleRegister && !live->registerL1 && !live->invertSign && !live->unitId);
        QVERIFY(!def.registers.liveSolar && !def.registers.liveBattery);
        QVERIFY(def.discoverable && def.selectable && !def.ondrelCtrl && !def.deviceType && !def.minFw);
        QCOMPARE(Product(def).protocolName(), QStringLiteral("modbus_tcp"));

        // Changes every input at once, so the two comparisons below show where each one ends up.
        const auto int32 = AdvancedModbusConfig{}.copyWith([](auto &c) {
            c.meterRegisterType = ModbusDataType::int32;
            c.meterSwapWords = true;
            c.meterMagnitudeSign = true;
            c.registerRange = ModbusRegisterRange::input;
            c.tcpPort = 1502;
            c.unitId = 3;
        });
        const ModbusProduct p = int32.toProbeProduct();
        // The swap flag turns the word order to little_endian, while the byte order stays
        // big_endian.
        QCOMPARE(p.modbusConfig, (ModbusConfig{1502, 3, "big_endian", "little_endian"}));
        // The magnitude sign shows up as the _nc ending of the data type, and the input range
        // replaces holding.
        QCOMPARE(p.registers.livePower.asModbus()->reg, std::optional(ModbusRegister{1000, "input", "int32_nc", 2}));

        // Sets type and flag through copyWith instead of withMeterRegisterType, so a float32 with
        // the magnitude sign reaches the conversion. The flag must not add the _nc ending there.
        const auto floatNc = AdvancedModbusConfig{}.copyWith(
            [](auto &c) { c.meterRegisterType = ModbusDataType::float32; c.meterMagnitudeSign = true; });
        QCOMPARE(floatNc.toProbeProduct().registers.livePower.asModbus()->reg->dataType, QStringLiteral("float32"));
        // int16 never swaps words, whatever the flag says.
        const auto int16Swapped = AdvancedModbusConfig{}.copyWith([](auto &c) { c.meterSwapWords = true; });
        QCOMPARE(int16Swapped.toProbeProduct().modbusConfig.wordOrder, QStringLiteral("big_endian"));
        // In split mode the summed register is still the one read.
        const auto split = AdvancedModbusConfig{}.copyWith([](auto &c) {
            c.meterMode = MeterRegisterMode::split;
            c.l1Register = 40;
            c.meterRegister = 2000;
        });
        // Address 2000 comes from meterRegister; the l1Register value 40 plays no part in the
        // probe.
        QCOMPARE(split.toProbeProduct().registers.livePower.asModbus()->reg->address, 2000);
    }
};

QTEST_GUILESS_MAIN(TestNewProvisionState)
#include "tst_new_provision_state.moc"
