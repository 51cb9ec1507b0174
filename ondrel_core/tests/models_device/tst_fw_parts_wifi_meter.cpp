/*
 * Checks how a firmware answer is matched to the parts of a device, and how the settings of a WiFi
 * meter are read and written. For firmware, a device type leads to a family with an ordered list
 * of parts; resolveFwParts pairs each part's installed version from the live data with a token of
 * the answer, and each pair can tell whether an update is available. The settings tests go from
 * lenient JSON input to two output forms and to edited copies. The test slots share no state and
 * need no order.
 */
#include "ondrel_core/models/device/fw_parts.h"
#include "ondrel_core/models/device/wifi_meter_settings.h"

#include <QTest>

using namespace ondrel;

Q_DECLARE_METATYPE(std::optional<ondrel::DeviceType>)

namespace {

// "kind=installed>offered" per resolved part, in result order.
QStringList summary(const QList<FwPartStatus> &parts)
{
    QStringList out;
    // The three-argument arg() fills the places in one pass, so a percent sign inside a version
    // isn't taken for another place marker.
    for (const FwPartStatus &p : parts)
        out << QStringLiteral("%1=%2>%3").arg(valueName(p.spec().kind()), p.installedVersion(), p.offeredVersion());
    return out;
}

} // namespace

// Tables come from the _data slots, whose rows feed the slot of the same name; there are no fields
// to set up or clear.
class TestFwPartsWifiMeter : public QObject {
    Q_OBJECT
private slots:
    // Brenvo and Brenvo 9s share one family, so the 9s part is listed for both and the live data
    // decides whether it applies. The order of the parts matters, as other tests pick them by
    // index. Types without a family, and an absent type, give an empty optional.
    void families()
    {
        const auto brenvo = fwFamilySpecFor(DeviceType::brenvo9s);
        QVERIFY(brenvo);
        QCOMPARE(brenvo->name(), QStringLiteral("brenvo"));
        QCOMPARE(fwFamilySpecFor(DeviceType::brenvo), brenvo);
        QCOMPARE(brenvo->parts().size(), 3);
        QCOMPARE(brenvo->parts().at(2), FwPartSpec(FwPartKind::powerStage9s, "s", "p9sversion", QStringLiteral("p9s_fw")));
        QCOMPARE(fwFamilySpecFor(DeviceType::actyrmel2)->name(), QStringLiteral("ac_tyrmel_2"));
        QCOMPARE(fwFamilySpecFor(DeviceType::dravikIot9)->name(), QStringLiteral("dravik"));
        QCOMPARE(fwFamilySpecFor(DeviceType::kestro)->parts().at(1).prefix(), QStringLiteral("kc"));
        for (const auto t : {std::optional(DeviceType::actyrmelE), std::optional(DeviceType::dctyrmel2),
                             std::optional(DeviceType::wifimeter), std::optional<DeviceType>()})
            QVERIFY(!fwFamilySpecFor(t));
    }

    // The field can't be built from the token prefix: the first part uses plain "upd_state", and
    // Kestro's second part has the prefix "kc" but the field "co_upd_state".
    void updStateField()
    {
        const auto parts = fwFamilySpecFor(DeviceType::brenvo)->parts();
        QCOMPARE(parts.at(0).updStateField(), QStringLiteral("upd_state"));
        QCOMPARE(parts.at(1).updStateField(), QStringLiteral("ps_upd_state"));
        QCOMPARE(parts.at(2).updStateField(), QStringLiteral("p9s_upd_state"));
        QCOMPARE(fwFamilySpecFor(DeviceType::kestro)->parts().at(1).updStateField(), QStringLiteral("co_upd_state"));
    }

    // The answer is split at "-", and a token fits a part if the part's prefix is followed by a
    // digit. A part is listed only when it has both an installed version and a token.
    void resolve_data()
    {
        QTest::addColumn<std::optional<DeviceType>>("type");
        QTest::addColumn<QByteArray>("live");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("parts");
        const auto tyrmel = std::optional(DeviceType::actyrmel2);
        const auto brenvo = std::optional(DeviceType::brenvo);
        const QByteArray tyrmelLive = R"({"fwversion":"t0002408","coversion":"tc0000100","psversion":"tp0000200"})";
        const QStringList tyrmelAll{"controller=t0002408>t0002500", "coController=tc0000100>tc0000101",
                                    "powerStage=tp0000200>tp0000200"};

        // "tc0000101" also begins with the controller's prefix "t", so longer prefixes have to be
        // tried first. The next row shuffles the tokens and expects the same list, so the result
        // follows the family's order and not the answer's.
        QTest::newRow("tyrmel: longest prefix first")
            << tyrmel << tyrmelLive << "t0002500-tc0000101-tp0000200" << tyrmelAll;
        QTest::newRow("tyrmel: other token order")
            << tyrmel << tyrmelLive << "tp0000200-tc0000101-t0002500" << tyrmelAll;
        QTest::newRow("blanks around and empty pieces")
            << tyrmel << tyrmelLive << "  \n t0002500--tc0000101-tp0000200- \t" << tyrmelAll;
        // "tx0002500" is dropped, leaving the controller without an offer. The power stage has no
        // token at all, so it is missing too although its version is installed.
        QTest::newRow("letter after t fits nothing")
            << tyrmel << tyrmelLive << "tx0002500-tc0000101" << QStringList{"coController=tc0000100>tc0000101"};
        QTest::newRow("prefix alone fits nothing")
            << tyrmel << tyrmelLive << "t-tc" << QStringList{};
        QTest::newRow("same prefix twice: first wins")
            << brenvo << QByteArray(R"({"fwversion":"b0022500"})") << "b0022600-b0022700"
            << QStringList{"controller=b0022500>b0022600"};
        // The token "s0000300" has no installed counterpart, as p9sversion is null, and is left
        // out. The controller stays in the list although both versions are equal: resolving
        // doesn't filter out parts that are up to date.
        QTest::newRow("no p9sversion: no 9s stage")
            << brenvo << QByteArray(R"({"fwversion":"b0022500","psversion":"p0000100","p9sversion":null})")
            << "s0000300-p0000101-b0022500"
            << QStringList{"controller=b0022500>b0022500", "powerStage=p0000100>p0000101"};
        // The number 120 becomes the text "120". The controller is installed but not offered, so
        // it doesn't appear.
        QTest::newRow("installed number as text")
            << brenvo << QByteArray(R"({"fwversion":"b0022500","psversion":120})") << "p0000121"
            << QStringList{"powerStage=120>p0000121"};
        // The live data has no version for the "kc" part. Its token is skipped without disturbing
        // the controller's pair.
        QTest::newRow("unpaired token stays free")
            << std::optional(DeviceType::kestro) << QByteArray(R"({"fwversion":"k0000411"})")
            << "kc0000010-k0000412" << QStringList{"controller=k0000411>k0000412"};
        QTest::newRow("tyrmelE: no family")
            << std::optional(DeviceType::actyrmelE) << tyrmelLive << "t0002500" << QStringList{};
        QTest::newRow("no type") << std::optional<DeviceType>() << tyrmelLive << "t0002500" << QStringList{};
        QTest::newRow("live data not an object") << tyrmel << QByteArray("[]") << "t0002500" << QStringList{};
    }
    void resolve()
    {
        QFETCH(std::optional<DeviceType>, type);
        QFETCH(QByteArray, live);
        QFETCH(QString, answer);
        QFETCH(QStringList, parts);
        QCOMPARE(summary(resolveFwParts(parseJson(live), type, answer)), parts);
    }

    // Only the digits are compared, and a difference in either direction counts: 0022400 against
    // 0022500 is an update even though it is older. If either side has no digits, nothing is
    // offered.
    void updateAvailable_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("available");
        QTest::newRow("newer") << "b0022500" << "b0022600" << true;
        QTest::newRow("older counts") << "b0022500" << "b0022400" << true;
        QTest::newRow("same") << "b0022500" << "b0022500" << false;
        QTest::newRow("same digits other letters") << "b0022500" << "x0022500" << false;
        QTest::newRow("installed without digits") << "unknown" << "b0022500" << false;
        QTest::newRow("offered without digits") << "b0022500" << "b" << false;
    }
    void updateAvailable()
    {
        QFETCH(QString, installed);
        QFETCH(QString, offered);
        QFETCH(bool, available);
        // The part is the same for each row, so only the two version texts vary.
        const FwPartStatus s(fwFamilySpecFor(DeviceType::brenvo)->parts().first(), installed, offered);
        QCOMPARE(s.updateAvailable(), available);
    }

    // No value here may throw. Missing or null means true, numbers are true unless zero, and of
    // the texts "1" and "TRUE" are true.
    void wifiDhcpLeniency_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<bool>("dhcp");
        QTest::newRow("missing") << QByteArray("{}") << true;
        QTest::newRow("null") << QByteArray(R"({"dhcp":null})") << true;
        QTest::newRow("false") << QByteArray(R"({"dhcp":false})") << false;
        QTest::newRow("true") << QByteArray(R"({"dhcp":true})") << true;
        QTest::newRow("number 0") << QByteArray(R"({"dhcp":0})") << false;
        QTest::newRow("number 0.0") << QByteArray(R"({"dhcp":0.0})") << false;
        QTest::newRow("number 2") << QByteArray(R"({"dhcp":2})") << true;
        QTest::newRow("text 0") << QByteArray(R"({"dhcp":"0"})") << false;
        QTest::newRow("text 1") << QByteArray(R"({"dhcp":"1"})") << true;
        QTest::newRow("text TRUE") << QByteArray(R"({"dhcp":"TRUE"})") << true;
        // Text that isn't recognised counts as false, whereas a list or an object, even an empty
        // one, counts as true.
        QTest::newRow("text yes") << QByteArray(R"({"dhcp":"yes"})") << false;
        QTest::newRow("list") << QByteArray(R"({"dhcp":[0]})") << true;
        QTest::newRow("object") << QByteArray(R"({"dhcp":{}})") << true;
    }
    void wifiDhcpLeniency()
    {
        QFETCH(QByteArray, doc);
        QFETCH(bool, dhcp);
        QCOMPARE(WifiMeterSettings::fromJson(parseJson(doc)).dhcp(), dhcp);
    }

    // The input mixes the lenient cases: dhcp as the text "0" becomes false, a null dns becomes
    // empty, and the unknown "ssid" is ignored.
    void wifiReadWrite()
    {
        const auto s = WifiMeterSettings::fromJson(parseJson(
            R"({"dhcp":"0","ip":"192.168.1.50","netmask":"255.255.255.0","gw":"192.168.1.1","dns":null,)"
            R"("mac":"AA:BB","SN":"ABCDEFGHIJ","version":"w0000105","ssid":"ignored"})"));
        QCOMPARE(s, WifiMeterSettings(false, "192.168.1.50", "255.255.255.0", "192.168.1.1", "",
                                      QStringLiteral("AA:BB"), QStringLiteral("ABCDEFGHIJ"), QStringLiteral("w0000105")));
        // Both output forms hold the five network fields and leave out mac, serial and version.
        // They differ in the place of dhcp, first here and last in the payload, which the byte
        // comparison fixes.
        QCOMPARE(dumpJson(s.toJson()),
                 QByteArray(R"({"dhcp":false,"ip":"192.168.1.50","netmask":"255.255.255.0","gw":"192.168.1.1","dns":""})"));
        QCOMPARE(dumpJson(s.toNetworkPayload()),
                 QByteArray(R"({"ip":"192.168.1.50","netmask":"255.255.255.0","gw":"192.168.1.1","dns":"","dhcp":false})"));
        QCOMPARE(s.toString(),
                 QStringLiteral("WifiMeterSettings(dhcp: false, ip: 192.168.1.50, netmask: 255.255.255.0, "
                                "gateway: 192.168.1.1, dns: , mac: AA:BB, serial: ABCDEFGHIJ, version: w0000105)"));

        // Missing "ip" reads and writes back as the empty text.
        const auto bare = WifiMeterSettings::fromJson(parseJson("{}"));
        QCOMPARE(bare.ip(), QString());
        QVERIFY(!bare.mac());
        QVERIFY(bare.toNetworkPayload()["ip"] == Json(""));
        QVERIFY(bare.toJson()["dhcp"] == Json(true));

        // copyWith replaces the five network fields and carries mac, serial and version over from
        // the source. Called with the source's own values, as in the last check, it must give the
        // same hash.
        const auto edited = s.copyWith(true, "10.0.0.2", "255.0.0.0", "10.0.0.1", "10.0.0.1");
        QCOMPARE(edited.mac(), s.mac());
        QCOMPARE(edited.serial(), s.serial());
        QCOMPARE(edited.version(), s.version());
        QVERIFY(edited.dhcp());
        QCOMPARE(edited.gateway(), QStringLiteral("10.0.0.1"));
        QVERIFY(edited != s);
        QVERIFY(qHash(edited) != qHash(s));
        QCOMPARE(qHash(s.copyWith(false, "192.168.1.50", "255.255.255.0", "192.168.1.1", "")), qHash(s));
    }

    // Only dhcp is lenient. The loop builds documents such as {"ip":5}, one for each text field,
    // and a number there must raise an error rather than be turned into text.
    void wifiTypeErrors_data()
    {
        QTest::addColumn<QByteArray>("doc");
        for (const char *key : {"ip", "netmask", "gw", "dns", "mac", "SN", "version"})
            QTest::newRow(key) << QByteArray("{\"") + key + "\":5}";
        QTest::newRow("not an object") << QByteArray("[]");
    }
    void wifiTypeErrors()
    {
        QFETCH(QByteArray, doc);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, WifiMeterSettings::fromJson(parseJson(doc)));
    }
};

// Defines a main() of its own, so this test has to be built as a separate executable from the
// device tests.
QTEST_GUILESS_MAIN(TestFwPartsWifiMeter)
#include "tst_fw_parts_wifi_meter.moc"
