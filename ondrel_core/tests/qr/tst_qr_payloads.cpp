// The three QR payload parsers, each a table of texts and what they give.
#include "ondrel_core/models/qr/qr_payloads.h"

#include <QtTest>

using namespace ondrel;

// Lets the enum travel in a QVariant, which the security column and its QFETCH depend on. The
// macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(ondrel::WifiSecurity)

class TestQrPayloads : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this table with wifi() by name and runs wifi() once per row. Values are
    // streamed in column order, so a new column needs a value in each row. Rows with valid false
    // fill the later columns with placeholders that wifi() does not reach.
    void wifi_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<WifiSecurity>("security");
        QTest::addColumn<QString>("password"); // "<none>" for none
        QTest::addColumn<bool>("hidden");
        const QString none = QStringLiteral("<none>");
        // The literal holds P:se\;cret, so the escaped semicolon stays in the password and the
        // backslash goes. The second semicolon at the end makes an empty field, which must not
        // spoil the result.
        QTest::newRow("WPA with an escaped semicolon and a closing empty field")
            << "WIFI:S:ondrelMeter_1A;T:WPA;P:se\\;cret;;" << true << "ondrelMeter_1A" << WifiSecurity::wpa << "se;cret"
            << false;
        QTest::newRow("prefix in lower case") << "wifi:S:Home;T:WPA2;P:password1;;" << true << "Home"
                                              << WifiSecurity::wpa << "password1" << false;
        QTest::newRow("only S: open, no password") << "WIFI:S:Cafe;;" << true << "Cafe" << WifiSecurity::none << none
                                                   << false;
        // Same text as the row above without the semicolons: a field counts once a semicolon
        // closes it, so no name is found.
        QTest::newRow("S not closed") << "WIFI:S:Cafe" << false << "" << WifiSecurity::none << none << false;
        QTest::newRow("no S field") << "WIFI:T:WPA;P:x;;" << false << "" << WifiSecurity::none << none << false;
        QTest::newRow("empty S") << "WIFI:S:;T:WPA;;" << false << "" << WifiSecurity::none << none << false;
        // The first colon alone splits a field, so S:a:b:c gives the name S and the value a:b:c.
        QTest::newRow("a colon in the name is kept") << "WIFI:S:a:b:c;;" << true << "a:b:c" << WifiSecurity::none << none
                                                     << false;
        // The text reads S\:X:net. The escaped colon belongs to the field name, which therefore is
        // not S, and the payload has no network name.
        QTest::newRow("escaped colon before the name ends") << "WIFI:S\\:X:net;;" << false << "" << WifiSecurity::none
                                                            << none << false;
        QTest::newRow("wpa2 in lower case") << "WIFI:S:n;T:wpa2;P:p;;" << true << "n" << WifiSecurity::wpa << "p" << false;
        QTest::newRow("SAE counts as wpa") << "WIFI:S:n;T:SAE;P:p;;" << true << "n" << WifiSecurity::wpa << "p" << false;
        // T stands before S here, so the result must not depend on the order of the fields.
        QTest::newRow("WPA/WPA2") << "WIFI:T:WPA/WPA2;S:n;P:p;;" << true << "n" << WifiSecurity::wpa << "p" << false;
        QTest::newRow("WEP") << "WIFI:S:n;T:WEP;P:12345;;" << true << "n" << WifiSecurity::wep << "12345" << false;
        QTest::newRow("nopass") << "WIFI:S:n;T:nopass;;" << true << "n" << WifiSecurity::none << none << false;
        // The security comes from T and stays wpa even though no password is left.
        QTest::newRow("empty password counts as none") << "WIFI:S:n;T:WPA;P:;;" << true << "n" << WifiSecurity::wpa
                                                       << none << false;
        QTest::newRow("H TRUE sets hidden") << "WIFI:S:n;H:TRUE;;" << true << "n" << WifiSecurity::none << none << true;
        QTest::newRow("H yes does not") << "WIFI:S:n;H:yes;;" << true << "n" << WifiSecurity::none << none << false;
        QTest::newRow("a repeated name replaces the earlier value")
            << "WIFI:S:first;S:second;;" << true << "second" << WifiSecurity::none << none << false;
        // Field names are matched by case, unlike the prefix and the value of T.
        QTest::newRow("lower-case field names are not used") << "WIFI:s:n;;" << false << "" << WifiSecurity::none
                                                             << none << false;
        // The text ends in a single backslash with nothing after it to escape. P is never closed
        // and gives no password, while S was closed before it and keeps the payload valid.
        QTest::newRow("trailing backslash is a character") << "WIFI:S:n;P:ab\\" << true << "n" << WifiSecurity::none
                                                           << none << false;
        // The part without a colon is dropped alone; parsing goes on with the S field after it.
        QTest::newRow("field without a name is discarded") << "WIFI:junk;S:n;;" << true << "n" << WifiSecurity::none
                                                           << none << false;
        QTest::newRow("not a Wi-Fi text") << "https://192.168.1.2" << false << "" << WifiSecurity::none << none << false;
    }

    void wifi()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<WifiQr> qr = WifiQr::tryParse(text);
        // Settles validity first: a mismatch leaves the function here, so an empty result further
        // down is an expected refusal and the early return is a pass.
        QCOMPARE(qr.has_value(), valid);
        if (!qr)
            return;
        QTEST(qr->ssid, "ssid");
        QFETCH(WifiSecurity, security);
        // Compared by name, so a failure prints readable text. This relies on the three names
        // being different, which enumNames() checks.
        QCOMPARE(toString(qr->security), toString(security));
        QFETCH(QString, password);
        // The marker becomes an empty optional, so a parser that gave an empty string in place of
        // no password would fail here.
        QCOMPARE(qr->password, password == u"<none>" ? std::optional<QString>() : std::optional<QString>(password));
        QTEST(qr->hidden, "hidden");
    }

    // Accepted hosts are dotted IPv4 addresses. The expected host is the bare address, without
    // port or path, as the row with 8080 shows.
    void url_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("token"); // "<none>" for none
        const QString none = QStringLiteral("<none>");
        QTest::newRow("https with token") << "https://192.168.1.20/?token=AB12CD34" << true << "192.168.1.20" << "AB12CD34";
        QTest::newRow("port and path, no query") << "http://11.11.11.1:8080/setup" << true << "11.11.11.1" << none;
        // Covers three steps at once: outer spaces are trimmed, the token is found behind another
        // query item, and %20 is decoded, so x%20y gives "x y".
        QTest::newRow("trimmed, scheme in upper case") << "  HTTP://10.0.0.255/?a=1&token=x%20y  " << true << "10.0.0.255"
                                                       << "x y";
        QTest::newRow("empty token") << "http://10.0.0.1/?token=" << true << "10.0.0.1" << none;
        QTest::newRow("fragment is not part of the token") << "http://10.0.0.1/?token=abc#frag" << true << "10.0.0.1"
                                                            << "abc";
        QTest::newRow("host name") << "https://device.local/?token=x" << false << "" << none;
        QTest::newRow("other scheme") << "ftp://192.168.1.20/" << false << "" << none;
        // An octet may be 0, as a later row shows, but may not be padded: 01 is refused.
        QTest::newRow("leading zero") << "http://192.168.01.20/" << false << "" << none;
        // Upper bound of an octet: 255 is accepted in a row above, 256 is not.
        QTest::newRow("octet above 255") << "http://192.168.1.256/" << false << "" << none;
        QTest::newRow("three octets") << "http://192.168.1/" << false << "" << none;
        QTest::newRow("zero octets are fine") << "http://0.0.0.0" << true << "0.0.0.0" << none;
        QTest::newRow("no scheme") << "192.168.1.20" << false << "" << none;
        // A port that is not a number refuses the whole text; the address before it is not used
        // alone.
        QTest::newRow("bad port") << "http://192.168.1.20:80a/" << false << "" << none;
        QTest::newRow("space inside") << "http://192.168.1.20/a b" << false << "" << none;
    }

    void url()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<DeviceUrlQr> qr = DeviceUrlQr::tryParse(text);
        QCOMPARE(qr.has_value(), valid);
        if (!qr)
            return;
        QTEST(qr->host, "host");
        QFETCH(QString, token);
        QCOMPARE(qr->token, token == u"<none>" ? std::optional<QString>() : std::optional<QString>(token));
    }

    // The serial rows stand on both sides of each limit: 11 digits fail and 12 pass, 20 pass and
    // 21 fail. The table has no columns for the expected parts, because deviceKey() takes them
    // from the text itself.
    void deviceKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("16 digits and an 8-character key") << "2103000000000001 abcdefgh" << true;
        QTest::newRow("12 digits, tab, surrounding space") << "  210300000000\tabcdefgh\n" << true;
        QTest::newRow("20 digits") << "21030000000000000001 abcdefgh" << true;
        QTest::newRow("7-character key") << "2103000000000001 abcdefg" << false;
        QTest::newRow("11 digits") << "21030000000 abcdefgh" << false;
        QTest::newRow("21 digits") << "210300000000000000001 abcdefgh" << false;
        QTest::newRow("a third part") << "2103000000000001 abcdefgh extra" << false;
        QTest::newRow("letters in the serial") << "2103000000000A01 abcdefgh" << false;
        QTest::newRow("one part") << "2103000000000001" << false;
    }

    void deviceKey()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<DeviceKeyQr> qr = DeviceKeyQr::tryParse(text);
        QCOMPARE(qr.has_value(), valid);
        if (qr) {
            // Trimming has to come before the split, or the leading spaces of the second row would
            // give an empty first part. Reading parts[1] needs two parts, which holds for the rows
            // marked valid.
            const QStringList parts = text.trimmed().split(QRegularExpression(QStringLiteral("\\s+")));
            QCOMPARE(qr->serial, parts[0]);
            QCOMPARE(qr->deviceKey, parts[1]);
        }
    }

    void enumNames()
    {
        QCOMPARE(toString(WifiSecurity::wpa), QStringLiteral("WifiSecurity.wpa"));
        QCOMPARE(toString(WifiSecurity::wep), QStringLiteral("WifiSecurity.wep"));
        QCOMPARE(toString(WifiSecurity::none), QStringLiteral("WifiSecurity.none"));
    }
};

// Runs the tests on a QCoreApplication, without a GUI. The moc output is included below the class
// because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestQrPayloads)
#include "tst_qr_payloads.moc"
