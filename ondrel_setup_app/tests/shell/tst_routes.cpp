/*
 * Checks how the app's routes are numbered, written as location strings and parsed back, and how
 * the device a route carries is recovered from its extra data. Parsing a location yields a route,
 * and that route is then handed to apKindOf() or, through its extra, to extractDevice(). The tests
 * share no mutable state, so they can run singly or in any order.
 */
#include "ondrel_setup_app/components/routing/device_ap_kind.h"
#include "ondrel_setup_app/components/routing/routes.h"
#include "ondrel_setup_app/i18n/locale_settings.h"

#include <QTest>
#include <QVariantMap>

using namespace ondrel;

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. device() stays outside the slots section so that it
// is not run as a test.
class TstRoutes : public QObject {
    Q_OBJECT

    static DevDevice device()
    {
        // The map in extractingTheDevice() spells out these same six values and is compared with
        // this device, so a change here must be made there too.
        return DevDevice(QStringLiteral("Brenvo"), -1, QStringLiteral("2001000000000001"), QStringLiteral("1.0"),
                         QStringLiteral("127.0.143.5"), false);
    }

private slots:
    void tableInDeclarationOrder()
    {
        const QStringList paths{"/", "/setup", "/manual-setup", "/device", "/firmware-update", "/new-provision-screen",
                                "/debug-logs", "/periphery-scan", "/wifi-meter-settings", "/settings",
                                "/device-qr-scan", "/ap-hotspot-connect"};
        // The size is checked first because at(i) must not go past the end; a failed QCOMPARE
        // leaves the test function.
        QCOMPARE(routeTable().size(), 12);
        for (int i = 0; i < paths.size(); ++i) {
            QCOMPARE(routeTable().at(i).path, paths.at(i));
            // A route's id doubles as its index in the table: "/device" stands at index 3, so its
            // id must convert to 3. A route inserted in the middle shifts every later id.
            QCOMPARE(int(routeTable().at(i).id), i);
        }
        // Collected in table order, so the comparison fails on a wrong order as well as on a wrong
        // flag.
        QStringList deviceBound;
        for (const RouteInfo &r : routeTable())
            if (r.takesDevice)
                deviceBound.append(r.path);
        QCOMPARE(deviceBound, (QStringList{"/device", "/firmware-update", "/new-provision-screen", "/wifi-meter-settings"}));
    }

    void locations_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("expected");
        QTest::newRow("home") << Route(HomeRoute{}).location() << "/";
        QTest::newRow("manual without sn") << Route(ManualSetupRoute{}).location() << "/manual-setup";
        // An unescaped & would end the sn value and begin another parameter, hence %26; the space
        // becomes %20.
        QTest::newRow("manual with sn") << Route(ManualSetupRoute{QStringLiteral("20 01&x")}).location()
                                        << "/manual-setup?sn=20%2001%26x";
        QTest::newRow("ap kind") << Route(ApHotspotConnectRoute{QStringLiteral("dravikIot")}).location()
                                 << "/ap-hotspot-connect?device=dravikIot";
        QTest::newRow("device: the device is never in the location")
            << Route(DeviceRoute{device()}).location() << "/device";
        QTest::newRow("settings") << Route(SettingsRoute{}).location() << "/settings";
    }
    void locations()
    {
        QFETCH(QString, location);
        QFETCH(QString, expected);
        QCOMPARE(location, expected);
    }

    void parsingLocations()
    {
        auto manual = Route::fromLocation(QStringLiteral("/manual-setup?sn=20%2001%26x"));
        QVERIFY(manual);
        QCOMPARE(manual->id, RouteId::ManualSetup);
        QCOMPARE(manual->sn, std::optional<QString>(QStringLiteral("20 01&x")));
        QCOMPARE(manual->location(), QStringLiteral("/manual-setup?sn=20%2001%26x"));

        auto plain = Route::fromLocation(QStringLiteral("/manual-setup"));
        // A missing sn is an empty optional, not an empty string.
        QVERIFY(plain && !plain->sn);

        // An unknown name still parses into a route; the fallback is applied by apKindOf(),
        // whereas DeviceApKind::fromId() returns nothing for unknown names.
        auto ap = Route::fromLocation(QStringLiteral("/ap-hotspot-connect?device=bogus"));
        QVERIFY(ap);
        QCOMPARE(apKindOf(*ap), DeviceApKind(DeviceApKind::wifiMeter)); // unknown names: Wi-Fi meter
        auto dravik = Route::fromLocation(QStringLiteral("/ap-hotspot-connect?device=dravikIot"));
        QCOMPARE(apKindOf(*dravik), DeviceApKind(DeviceApKind::dravikIot));

        QVERIFY(!Route::fromLocation(QStringLiteral("/ap-hotspot-connect"))); // needs its parameter
        QVERIFY(!Route::fromLocation(QStringLiteral("/nowhere")));
        QVERIFY(!Route::fromLocation(QStringLiteral("/settings/")));

        // The location has no room for the device, so it is passed as the second argument and read
        // back from the route's extra.
        auto withExtra = Route::fromLocation(QStringLiteral("/device"), device());
        QCOMPARE(extractDevice(withExtra->extra), device());
    }

    void extractingTheDevice()
    {
        QCOMPARE(extractDevice(device()), device());
        const DevDevice keyed = device().withPassword(QStringLiteral("secret"));
        QCOMPARE(extractDevice(keyed), keyed); // passed on unchanged, key included

        QCOMPARE(extractDevice(device().toJson()), device());
        QVariantMap map{{"device", "Brenvo"}, {"brenvo9s", -1},           {"sn", "2001000000000001"},
                        {"fwversion", "1.0"}, {"ipAddress", "127.0.143.5"}, {"isHttps", false}};
        QCOMPARE(extractDevice(map), device());

        // A map with a field missing fails with JsonTypeError, unlike extra data of an unsuitable
        // type, which gives InvalidRouteDataException.
        map.remove(QStringLiteral("sn"));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, extractDevice(map));
    }

    void invalidDeviceData_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("no extra") << 0;
        QTest::newRow("a text") << 1;
        QTest::newRow("a JSON array") << 2;
        QTest::newRow("a number") << 3;
    }
    void invalidDeviceData()
    {
        QFETCH(int, kind);
        // Stays empty for kind 0, the row without extra data.
        std::any extra;
        if (kind == 1)
            extra = QStringLiteral("device");
        else if (kind == 2)
            extra = Json::array({1, 2});
        else if (kind == 3)
            extra = 42;
        try {
            extractDevice(extra);
            // QFAIL records the failure and returns rather than throwing, so the handler below
            // cannot swallow it.
            QFAIL("no exception");
        } catch (const InvalidRouteDataException &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid device data in route"));
        }
    }

    void apKinds()
    {
        QCOMPARE(DeviceApKind::fromId(QStringLiteral("dravikIot")), std::optional(DeviceApKind(DeviceApKind::dravikIot)));
        QCOMPARE(DeviceApKind::fromId(QStringLiteral("wifiMeter")), std::optional(DeviceApKind(DeviceApKind::wifiMeter)));
        // Ids match by exact case and in full: neither a different capital nor a part of the name
        // is accepted.
        QVERIFY(!DeviceApKind::fromId(QStringLiteral("DravikIot")));
        QVERIFY(!DeviceApKind::fromId(QStringLiteral("dravikiot")));
        QVERIFY(!DeviceApKind::fromId(QString()));
        QVERIFY(!DeviceApKind::fromId(QStringLiteral("meter")));

        const DeviceApKind meter = DeviceApKind::wifiMeter;
        const DeviceApKind dravik = DeviceApKind::dravikIot;
        QCOMPARE(meter.ssidPrefix(), QStringLiteral("ondrelMeter_"));
        QCOMPARE(dravik.ssidPrefix(), QStringLiteral("DRAVIK-IOT-"));
        QVERIFY(!meter.secured());
        QVERIFY(dravik.secured());
        // Both kinds have the same two addresses in opposite order, and list equality depends on
        // order.
        QCOMPARE(meter.apAddresses(), (QStringList{"11.11.11.1", "11.11.11.2"}));
        QCOMPARE(dravik.apAddresses(), (QStringList{"11.11.11.2", "11.11.11.1"}));
        QCOMPARE(dravik.toString(), QStringLiteral("DeviceApKind.dravikIot"));
        QCOMPARE(DeviceApKind::values().size(), 2);
        QCOMPARE(DeviceApKind::values().at(1).index(), 1);

        TranslationProvider provider;
        QCOMPARE(meter.label(texts()), QStringLiteral("WiFi Meter"));
        QCOMPARE(dravik.label(texts()), QStringLiteral("Dravik IoT"));
    }
};

QTEST_MAIN(TstRoutes)
#include "tst_routes.moc"
