/*
 * Checks the JSON contract of the catalogue model: literal JSON is read into the union types,
 * written back and compared as exact text and by value. The table-driven tests come in pairs,
 * where a slot ending in _data fills rows and Qt Test runs the slot of the same name once per row.
 * In the tables with a "type" column, that column picks the reader, so rows for different types
 * share one body. Bad input is checked by exception class and exact message, so rewording a
 * message breaks rows here. The test class has no fields; each slot builds its own values and
 * relies on no other slot having run.
 */
#include "ondrel_core/models/catalogue/vendor_catalogue.h"

#include <QSet>
#include <QTest>
#include <unordered_set>

using namespace ondrel;

namespace {

// The text must end in a NUL, as a string literal does, because the byte array takes its length
// from there.
Json doc(const char *text) { return parseJson(QByteArray(text)); }
// Comparing the written text instead of the parsed value pins key order and number spelling, so 1
// and 1.0 count as different results.
QByteArray dump(const Json &j) { return dumpJson(j); }

// Leaves out identification and manual, both of which the reader accepts as absent. Tests that use
// it can therefore see what the writer puts in their place.
const char kMinimalVendor[] = R"({"name":"V","logo":"l.svg","mac_prefixes":[],"products":[]})";

// A complete data point that rows splice into a product as live_power. The splice is plain
// concatenation, so the row adds the two closing braces, one for registers and one for the
// product.
const char kModbusDataPoint[] =
    R"({"source":"modbus","unit":"W","scale":1,"register":{"address":1,"type":"holding","data_type":"int16","length":1}})";

// Separates an absent key from a null one: a null pointer leaves identification out, while the
// text "null" writes the key with a JSON null. The argument goes in unquoted, so it has to be
// valid JSON by itself; "[]" gives a vendor ending in "identification":[]}.
QByteArray vendorWithIdentification(const char *identification)
{
    // The object stays open here so that the optional key can follow products; the return adds the
    // closing brace.
    QByteArray out = R"({"name":"V","logo":"l","mac_prefixes":[],"products":[])";
    if (identification)
        out += QByteArray(R"(,"identification":)") + identification;
    return out + "}";
}

} // namespace

// Qt Test finds the tests through the meta-object as private slots without arguments. A function
// moved out of that section still compiles but is no longer run.
class TestVendorCatalogue : public QObject {
    Q_OBJECT
private slots:
    // Each union variant: what the reader makes of a minimal object and the exact
    // text the writer produces (declaration order, nulls written, discriminator last).
    void goldenVariants_data()
    {
        // The column types must be the ones QFETCH asks for below. The rows wrap their text in
        // QByteArray because Qt Test stores a bare literal as a QString, which would not fit these
        // columns.
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("golden");

        // The input has protocol first and the golden text has it last. Optional keys the input
        // leaves out come back as null, except discoverable and selectable, which come back as
        // true. There is no product-level note here; in these rows just the two slave variants
        // write one.
        QTest::newRow("Product.modbusTcp") << QByteArray("Product")
            << QByteArray(R"({"protocol":"modbus_tcp","name":"P","model_match":"^P","min_fw":{"brenvo":"b0021800"},
                 "modbus_config":{"port":502,"unit_id":1,"byte_order":"big_endian","word_order":"little_endian"},
                 "registers":{"live_power":)") + kModbusDataPoint + "}}"
            << QByteArray(R"({"name":"P","model_match":"^P",)"
                          R"("modbus_config":{"port":502,"unit_id":1,"byte_order":"big_endian","word_order":"little_endian"},)"
                          R"("registers":{"live_power":{"unit":"W","scale":1,"register":{"address":1,"type":"holding","data_type":"int16","length":1},)"
                          R"("register_l1":null,"register_l2":null,"register_l3":null,"scale_register":null,"invert_sign":null,)"
                          R"("unit_id":null,"obfuscation":null,"note":null,"source":"modbus"},"live_solar":null,"live_battery":null},)"
                          R"("ondrel_ctrl":null,"device_type":null,"discoverable":true,"selectable":true,"min_fw":{"brenvo":"b0021800"},)"
                          R"("protocol":"modbus_tcp"})");

        // An http data point has its own set of keys: http_path, json_path and regex, with no
        // register keys and no unit_id. The fraction 0.1 has to come out spelled as it went in.
        QTest::newRow("Product.http") << QByteArray("Product")
            << QByteArray(R"({"protocol":"http","name":"H","model_match":"h","http_config":{"base_path":"/api/"},"ondrel_ctrl":60,
                 "registers":{"live_power":{"source":"http","http_path":"s.json","unit":"W","scale":0.1,"json_path":"a.b"}}})")
            << QByteArray(R"({"name":"H","model_match":"h","http_config":{"base_path":"/api/"},)"
                          R"("registers":{"live_power":{"http_path":"s.json","unit":"W","scale":0.1,"json_path":"a.b","regex":null,)"
                          R"("invert_sign":null,"note":null,"source":"http"},"live_solar":null,"live_battery":null},)"
                          R"("ondrel_ctrl":60,"device_type":null,"discoverable":true,"selectable":true,"min_fw":null,"protocol":"http"})");

        // The product's protocol is modbus_rtu but its data point still says "modbus": the same
        // point type serves both Modbus product variants, and only the config key differs.
        QTest::newRow("Product.modbusRtu") << QByteArray("Product")
            << QByteArray(R"({"protocol":"modbus_rtu","name":"R","model_match":"r","device_type":"meter",
                 "modbus_rtu_config":{"baud":9600,"parity":"even","stopbits":1,"unit_id":3,"byte_order":"big_endian","word_order":"big_endian"},
                 "registers":{"live_power":)") + kModbusDataPoint + "}}"
            << QByteArray(R"({"name":"R","model_match":"r",)"
                          R"("modbus_rtu_config":{"baud":9600,"parity":"even","stopbits":1,"unit_id":3,"byte_order":"big_endian","word_order":"big_endian"},)"
                          R"("registers":{"live_power":{"unit":"W","scale":1,"register":{"address":1,"type":"holding","data_type":"int16","length":1},)"
                          R"("register_l1":null,"register_l2":null,"register_l3":null,"scale_register":null,"invert_sign":null,)"
                          R"("unit_id":null,"obfuscation":null,"note":null,"source":"modbus"},"live_solar":null,"live_battery":null},)"
                          R"("ondrel_ctrl":null,"device_type":"meter","discoverable":true,"selectable":true,"min_fw":null,"protocol":"modbus_rtu"})");

        // A slave product has no config and writes no registers key at all, not even a null.
        // Setting discoverable to false must leave selectable at its default of true.
        QTest::newRow("Product.modbusSlave") << QByteArray("Product")
            << QByteArray(R"({"protocol":"modbus_slave","name":"S","model_match":"s","note":"writes","discoverable":false})")
            << QByteArray(R"({"name":"S","model_match":"s","ondrel_ctrl":null,"device_type":null,"discoverable":false,)"
                          R"("selectable":true,"note":"writes","min_fw":null,"protocol":"modbus_slave"})");

        // Key for key this matches the Modbus slave output above, so the trailing protocol is the
        // one thing that tells the two variants apart once written.
        QTest::newRow("Product.httpSlave") << QByteArray("Product")
            << QByteArray(R"({"protocol":"http_slave","name":"S","model_match":"s","ondrel_ctrl":71})")
            << QByteArray(R"({"name":"S","model_match":"s","ondrel_ctrl":71,"device_type":null,"discoverable":true,)"
                          R"("selectable":true,"note":null,"min_fw":null,"protocol":"http_slave"})");

        // The inner keys are given in reverse, yet the output starts with method. The order comes
        // from the writer and not from the text that was read.
        QTest::newRow("Identification.http") << QByteArray("Identification")
            << QByteArray(R"({"protocol":"http","http":{"model_json_path":"m","path":"/i","tls":true,"port":443,"method":"GET"}})")
            << QByteArray(R"({"http":{"method":"GET","port":443,"tls":true,"path":"/i","model_json_path":"m"},"protocol":"http"})");

        // The register address goes through unchanged, 40004 in and 40004 out, with no offset
        // added or taken off.
        QTest::newRow("Identification.modbusTcp") << QByteArray("Identification")
            << QByteArray(R"({"protocol":"modbus_tcp","modbus":{"port":502,"unit_id":1,
                 "register":{"address":40004,"type":"holding","data_type":"string","length":16}}})")
            << QByteArray(R"({"modbus":{"port":502,"unit_id":1,"register":{"address":40004,"type":"holding",)"
                          R"("data_type":"string","length":16}},"protocol":"modbus_tcp"})");

        // The per-phase registers are set and the single register is not, so register is written
        // as null. Scale is the text "register" here, which the Modbus point accepts besides a
        // number.
        QTest::newRow("DataPoint.modbus") << QByteArray("DataPoint")
            << QByteArray(R"({"source":"modbus","unit":"W","scale":"register","invert_sign":true,"unit_id":2,"obfuscation":"x","note":"n",
                 "register_l1":{"address":1,"type":"input","data_type":"float32","length":2},
                 "register_l2":{"address":3,"type":"input","data_type":"float32","length":2},
                 "register_l3":{"address":5,"type":"input","data_type":"float32","length":2},
                 "scale_register":{"address":7,"type":"input","data_type":"int16","length":1}})")
            << QByteArray(R"({"unit":"W","scale":"register","register":null,)"
                          R"("register_l1":{"address":1,"type":"input","data_type":"float32","length":2},)"
                          R"("register_l2":{"address":3,"type":"input","data_type":"float32","length":2},)"
                          R"("register_l3":{"address":5,"type":"input","data_type":"float32","length":2},)"
                          R"("scale_register":{"address":7,"type":"input","data_type":"int16","length":1},)"
                          R"("invert_sign":true,"unit_id":2,"obfuscation":"x","note":"n","source":"modbus"})");

        // An invert_sign given as false is written as false, not null. Explicitly off and not
        // stated remain two different values in the file.
        QTest::newRow("DataPoint.http") << QByteArray("DataPoint")
            << QByteArray(R"({"source":"http","http_path":"/s","unit":"W","scale":1000,"regex":"r","invert_sign":false,"note":"kW"})")
            << QByteArray(R"({"http_path":"/s","unit":"W","scale":1000,"json_path":null,"regex":"r","invert_sign":false,)"
                          R"("note":"kW","source":"http"})");
    }
    // Each row makes two trips. The input is read and written, and the text must equal the golden
    // one; then the golden text is read and must give an equal object. The second trip shows that
    // the reader accepts what the writer adds, such as nulls for unset keys.
    void goldenVariants()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, golden);
        const Json in = parseJson(input);
        if (type == "Product") {
            const Product p = Product::fromJson(in);
            QCOMPARE(dump(p.toJson()), golden);
            QCOMPARE(Product::fromJson(parseJson(golden)), p);
            // Equal objects must hash alike, or lookups in hashed containers would miss them. The
            // two objects come from differently laid out text, so layout must not reach the hash.
            QCOMPARE(qHash(Product::fromJson(parseJson(golden))), qHash(p));
        } else if (type == "Identification") {
            const Identification i = Identification::fromJson(in);
            QCOMPARE(dump(i.toJson()), golden);
            QCOMPARE(Identification::fromJson(parseJson(golden)), i);
        } else {
            // This branch takes any type name not matched above. A misspelt type in a row would be
            // read as a DataPoint and fail with a confusing message.
            const DataPoint d = DataPoint::fromJson(in);
            QCOMPARE(dump(d.toJson()), golden);
            QCOMPARE(DataPoint::fromJson(parseJson(golden)), d);
            QCOMPARE(qHash(DataPoint::fromJson(parseJson(golden))), qHash(d));
        }
    }

    // The as... accessors double as type tests: the one for the held variant gives a usable
    // pointer and the others give null, so callers must check before following one.
    void variantsAreToldApart()
    {
        // An RTU product with an http data point. Protocol and source are read independently, so
        // the reader must not infer one from the other.
        const Product p = Product::fromJson(doc(R"({"protocol":"modbus_rtu","name":"R","model_match":"r",
            "modbus_rtu_config":{"baud":19200,"parity":"odd","stopbits":2,"unit_id":5,"byte_order":"little_endian","word_order":"big_endian"},
            "registers":{"live_power":{"source":"http","http_path":"x","unit":"W","scale":1}}})"));
        QVERIFY(p.asModbusRtu());
        QVERIFY(!p.asModbusTcp());
        QCOMPARE(p.protocolName(), QStringLiteral("modbus_rtu"));
        QCOMPARE(p.asModbusRtu()->modbusRtuConfig.parity, QStringLiteral("odd"));
        // registers() is tested before it is followed because it gives null for variants without
        // registers, as the slave below shows.
        QVERIFY(p.registers() && p.registers()->livePower.asHttp());
        QCOMPARE(p.registers()->livePower.sourceName(), QStringLiteral("http"));

        const Product slave = Product::fromJson(doc(R"({"protocol":"http_slave","name":"S","model_match":"s","note":"n"})"));
        QVERIFY(!slave.registers());
        // note() is asked on the union itself, without first picking the variant, and comes back
        // as an optional.
        QCOMPARE(slave.note(), std::optional<QString>(QStringLiteral("n")));
        QCOMPARE(slave.protocolName(), QStringLiteral("http_slave"));
    }

    // The count column is the number of entries the reader should keep. It accepts a single object
    // or an array, and treats other values as no identification instead of failing the vendor.
    void identificationForms_data()
    {
        QTest::addColumn<QByteArray>("vendor");
        QTest::addColumn<int>("count");
        const QByteArray http = R"({"protocol":"http","http":{"method":"GET","port":80,"tls":false,"path":"/","model_json_path":"m"}})";
        const QByteArray modbus = R"({"protocol":"modbus_tcp","modbus":{"port":502,"unit_id":1,"register":{"address":1,"type":"input","data_type":"uint16","length":1}}})";
        QTest::newRow("absent") << vendorWithIdentification(nullptr) << 0;
        QTest::newRow("null") << vendorWithIdentification("null") << 0;
        QTest::newRow("empty array") << vendorWithIdentification("[]") << 0;
        QTest::newRow("one object") << vendorWithIdentification(http.constData()) << 1;
        // The joined text is a temporary, and constData() points into it. That works because the
        // temporary lives until the end of the full statement, after the helper has copied the
        // characters; storing the pointer for later use would leave it dangling.
        QTest::newRow("array of two") << vendorWithIdentification(("[" + http + "," + modbus + "]").constData()) << 2;
        QTest::newRow("object and number") << vendorWithIdentification(("[" + http + ",5]").constData()) << 1;
        // Text, null and a nested array are each dropped, so of four elements only the Modbus
        // object counts. One unusable element does not cost the vendor its good ones.
        QTest::newRow("junk elements skipped") << vendorWithIdentification(("[\"x\",null,[1]," + modbus + "]").constData()) << 1;
        // A bare scalar in place of the list counts as none. This is looser than the handling of
        // manual or products, where a wrong type raises an error.
        QTest::newRow("text") << vendorWithIdentification("\"http\"") << 0;
        QTest::newRow("number") << vendorWithIdentification("7") << 0;
        QTest::newRow("boolean") << vendorWithIdentification("true") << 0;
    }
    void identificationForms()
    {
        QFETCH(QByteArray, vendor);
        QFETCH(int, count);
        const Vendor v = Vendor::fromJson(parseJson(vendor));
        QCOMPARE(v.identifications.size(), count);
        const Json written = v.toJson();
        // The writer uses an array whatever form was read: an absent key becomes [] and a lone
        // object becomes an array of one. Reading that array must still give an equal vendor, so
        // the change of form loses nothing.
        QVERIFY(written.at("identification").is_array());
        QCOMPARE(int(written.at("identification").size()), count);
        QCOMPARE(Vendor::fromJson(written), v);
    }

    // The Modbus entry comes first here, against alphabetical order and against the two-element
    // row above. Sorting or grouping by protocol while reading would therefore be noticed.
    void identificationOrderKept()
    {
        const Vendor v = Vendor::fromJson(parseJson(vendorWithIdentification(
            R"([{"protocol":"modbus_tcp","modbus":{"port":502,"unit_id":1,"register":{"address":1,"type":"input","data_type":"uint16","length":1}}},
                {"protocol":"http","http":{"method":"GET","port":80,"tls":false,"path":"/","model_json_path":"m"}}])")));
        QVERIFY(v.identifications.at(0).asModbus());
        QVERIFY(v.identifications.at(1).asHttp());
        QCOMPARE(v.identifications.at(0).protocolName(), QStringLiteral("modbus_tcp"));
    }

    // Each row has a discriminator the reader must refuse, with the key and message the exception
    // must carry. The message shows the refused value, and an absent key reads as "null", just
    // like an explicit null.
    void unionErrors_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        QTest::newRow("product without protocol") << QByteArray("Product") << QByteArray(R"({"name":"P","model_match":"x"})")
                                                  << "protocol" << R"(Invalid union type "null"!)";
        // Name and model_match are absent too, yet the union error is the one expected. The
        // discriminator must therefore be judged before any required key is looked up.
        QTest::newRow("product protocol null") << QByteArray("Product") << QByteArray(R"({"protocol":null})")
                                               << "protocol" << R"(Invalid union type "null"!)";
        // Names are compared exactly: neither this change of case nor the leading space in the
        // next row is forgiven.
        QTest::newRow("product protocol in capitals") << QByteArray("Product") << QByteArray(R"({"protocol":"Modbus_TCP"})")
                                                      << "protocol" << R"(Invalid union type "Modbus_TCP"!)";
        QTest::newRow("product protocol padded") << QByteArray("Product") << QByteArray(R"({"protocol":" http"})")
                                                 << "protocol" << R"(Invalid union type " http"!)";
        // A discriminator of the wrong JSON type is still a union error, not a type error, and the
        // number appears in the message as text.
        QTest::newRow("product protocol number") << QByteArray("Product") << QByteArray(R"({"protocol":5})")
                                                 << "protocol" << R"(Invalid union type "5"!)";
        // modbus_rtu is a valid product protocol but not a valid way to identify a device, so each
        // union needs its own list of names.
        QTest::newRow("identification unknown") << QByteArray("Identification") << QByteArray(R"({"protocol":"modbus_rtu"})")
                                                << "protocol" << R"(Invalid union type "modbus_rtu"!)";
        // The rest of the data point is complete, so the absent source is the only reason it can
        // fail.
        QTest::newRow("data point without source") << QByteArray("DataPoint")
                                                   << QByteArray(R"({"unit":"W","scale":1,"register":{"address":1,"type":"holding","data_type":"int16","length":1}})")
                                                   << "source" << R"(Invalid union type "null"!)";
        // Data points say "modbus" whatever the transport. The product's protocol name must not be
        // accepted in its place.
        QTest::newRow("data point modbus_tcp") << QByteArray("DataPoint") << QByteArray(R"({"source":"modbus_tcp"})")
                                               << "source" << R"(Invalid union type "modbus_tcp"!)";
    }
    void unionErrors()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, input);
        QFETCH(QString, key);
        QFETCH(QString, message);
        const Json in = parseJson(input);
        try {
            if (type == "Product")
                Product::fromJson(in);
            else if (type == "Identification")
                Identification::fromJson(in);
            else
                DataPoint::fromJson(in);
            // Reached only if the reader accepted the input. QFAIL records the failure and returns
            // from the slot.
            QFAIL("no failure");
        } catch (const CatalogueUnionError &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.key(), key);
            // The type column is both the selector above and the expected name, so a row must
            // spell the type just as the exception reports it.
            QCOMPARE(e.typeName(), QString::fromLatin1(type));
            // The exception carries the whole object the reader was given, not just the refused
            // value, so a handler can show its context.
            QVERIFY(e.json() == in);
            // describeFailure has to pass the message on as it is, with no prefix or class name.
            QCOMPARE(describeFailure(e), message);
        }
    }

    void unionErrorInsideDocumentFailsTheWholeCatalogue()
    {
        // The first vendor is valid and only the second holds an unknown protocol. Reading still
        // throws, so the caller gets no partial catalogue containing just the first vendor.
        const Json catalogue = doc(R"({"schema_version":1,"vendors":[
            {"name":"A","logo":"a","mac_prefixes":[],"products":[{"protocol":"http_slave","name":"ok","model_match":"x"}]},
            {"name":"B","logo":"b","mac_prefixes":[],"products":[{"protocol":"bogus","name":"bad","model_match":"x"}]}]})");
        QVERIFY_THROWS_EXCEPTION(CatalogueUnionError, VendorsConfig::fromJson(catalogue));
        // The union failure is a format failure: loaders that catch run-time failures see it.
        QVERIFY_THROWS_EXCEPTION(FormatException, VendorsConfig::fromJson(catalogue));
    }

    // Unlike the union rows, these have a discriminator that is valid or not needed, and fail on a
    // key or on the shape of a value. Apart from the key under test the input is good enough to
    // get that far, so the message names the intended fault.
    void typeErrors_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        // For a bad list element the message names the list and not the position, so the 5 at
        // index 1 is reported as an item of "mac_prefixes".
        QTest::newRow("mac prefix not a text") << QByteArray("Vendor")
            << QByteArray(R"({"name":"V","logo":"l","mac_prefixes":["02:00",5],"products":[]})")
            << R"(Expected an item of "mac_prefixes" to be a string, got number)";
        QTest::newRow("vendor without logo") << QByteArray("Vendor")
            << QByteArray(R"({"name":"V","mac_prefixes":[],"products":[]})") << R"(Missing required key "logo")";
        // A null under a required key gets the same message as an absent one. The reader does not
        // take null as an empty list.
        QTest::newRow("vendor products null") << QByteArray("Vendor")
            << QByteArray(R"({"name":"V","logo":"l","mac_prefixes":[],"products":null})") << R"(Missing required key "products")";
        QTest::newRow("manual not a text") << QByteArray("Vendor")
            << QByteArray(R"({"name":"V","logo":"l","mac_prefixes":[],"products":[],"manual":3})")
            << R"(Expected "manual" to be a string, got number)";
        // A fault inside the min_fw map is reported with both names joined by a dot, since the
        // inner key is free-form and would say little alone.
        QTest::newRow("min_fw member not a text") << QByteArray("Product")
            << QByteArray(R"({"protocol":"http_slave","name":"S","model_match":"s","min_fw":{"brenvo":22000}})")
            << R"(Expected "min_fw"."brenvo" to be a string, got number)";
        QTest::newRow("registers not an object") << QByteArray("Product")
            << QByteArray(R"({"protocol":"http","name":"H","model_match":"h","http_config":{"base_path":"/"},"registers":[]})")
            << R"(Expected "registers" to be an object, got array)";
        // Digits inside a string are not converted to a number. The message names just "port",
        // without the enclosing modbus_config.
        QTest::newRow("port as text") << QByteArray("Product")
            << QByteArray(R"({"protocol":"modbus_tcp","name":"P","model_match":"p",
                 "modbus_config":{"port":"502","unit_id":1,"byte_order":"big_endian","word_order":"big_endian"},
                 "registers":{"live_power":)") + kModbusDataPoint + "}}"
            << R"(Expected "port" to be a number, got string)";
        QTest::newRow("modbus tcp without modbus_config") << QByteArray("Product")
            << QByteArray(R"({"protocol":"modbus_tcp","name":"P","model_match":"p","registers":{"live_power":)") + kModbusDataPoint + "}}"
            << R"(Missing required key "modbus_config")";
        QTest::newRow("discoverable as text") << QByteArray("Product")
            << QByteArray(R"({"protocol":"modbus_slave","name":"S","model_match":"s","discoverable":"yes"})")
            << R"(Expected "discoverable" to be a bool, got string)";
        // The text "register" is a valid scale for a Modbus point but not for an http one, which
        // must have a number.
        QTest::newRow("http scale register") << QByteArray("DataPoint")
            << QByteArray(R"({"source":"http","http_path":"/","unit":"W","scale":"register"})")
            << R"(Expected "scale" to be a number, got string)";
        // Although a Modbus scale may be a number or text, it has no default: leaving it out
        // fails, and so does the null in the next row.
        QTest::newRow("modbus without scale") << QByteArray("DataPoint")
            << QByteArray(R"({"source":"modbus","unit":"W"})") << R"(Missing required key "scale")";
        QTest::newRow("modbus scale null") << QByteArray("DataPoint")
            << QByteArray(R"({"source":"modbus","unit":"W","scale":null})") << R"(Missing required key "scale")";
        QTest::newRow("register without length") << QByteArray("DataPoint")
            << QByteArray(R"({"source":"modbus","unit":"W","scale":1,"register":{"address":1,"type":"holding","data_type":"int16"}})")
            << R"(Missing required key "length")";
        // Of the registers, live_power is required, while live_solar may be null. The message
        // confirms that the null live_solar was not the cause.
        QTest::newRow("live_power missing") << QByteArray("Registers") << QByteArray(R"({"live_solar":null})")
                                            << R"(Missing required key "live_power")";
        // 4294967297 is 2^32 + 1, so cutting it to 32 bits would leave 1, a believable unit id.
        // The reader must refuse the number instead of wrapping it.
        QTest::newRow("unit id beyond 32 bits") << QByteArray("DataPoint")
            << QByteArray(R"({"source":"modbus","unit":"W","scale":1,"unit_id":4294967297})")
            << R"(Expected "unit_id" to be a 32-bit integer, got 4294967297)";
        QTest::newRow("catalogue without vendors") << QByteArray("VendorsConfig") << QByteArray(R"({"schema_version":1})")
                                                   << R"(Missing required key "vendors")";
        // The document root has no key to name, so the message uses the type name, without quotes.
        QTest::newRow("catalogue not an object") << QByteArray("VendorsConfig") << QByteArray(R"([1,2])")
                                                 << R"(Expected VendorsConfig to be an object, got array)";
    }
    void typeErrors()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        const Json in = parseJson(input);
        try {
            if (type == "Vendor")
                Vendor::fromJson(in);
            else if (type == "Product")
                Product::fromJson(in);
            else if (type == "DataPoint")
                DataPoint::fromJson(in);
            else if (type == "Registers")
                Registers::fromJson(in);
            else
                VendorsConfig::fromJson(in);
            QFAIL("no failure");
        } catch (const CatalogueUnionError &e) {
            // A union failure here means the discriminator was refused before the key under test
            // was reached. It gets its own text so that the row is not mistaken for a wording
            // mismatch.
            QFAIL(qPrintable(QStringLiteral("union failure instead of a type failure: ") + e.message()));
        } catch (const JsonTypeError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void leniencyAndDefaults()
    {
        // Every loose spelling in this object must be accepted: a whole number written as 15.0,
        // fractions where integers belong, an unknown key, and a scale given as text.
        const Product p = Product::fromJson(doc(R"({"protocol":"modbus_tcp","name":"P","model_match":"p","ondrel_ctrl":15.0,
            "unknown_key":{"anything":[1,2]},
            "modbus_config":{"port":502.9,"unit_id":-1.7,"byte_order":"big_endian","word_order":"big_endian"},
            "registers":{"live_power":{"source":"modbus","unit":"W","scale":"register",
               "scale_register":{"address":40084,"type":"holding","data_type":"int16","length":1},
               "register":{"address":40083,"type":"holding","data_type":"int16","length":1.0}}}})"));
        QCOMPARE(p.ondrelCtrl(), std::optional<int>(15));
        QCOMPARE(p.asModbusTcp()->modbusConfig.port, 502);
        // Fractions are cut toward zero, so 502.9 gives 502 and -1.7 gives -1; rounding down would
        // give -2. The negative unit id also shows that the reader applies no lower limit of zero.
        QCOMPARE(p.asModbusTcp()->modbusConfig.unitId, -1);
        QVERIFY(p.discoverable());
        QVERIFY(p.selectable());
        const ModbusDataPoint *d = p.registers()->livePower.asModbus();
        QVERIFY(d);
        QVERIFY(d->scale == Json("register"));
        // With a text scale there is no number to return, so scaleNumber() comes back empty and
        // callers have to handle that case.
        QVERIFY(!d->scaleNumber());
        // An absent invert_sign counts as not inverted, although the writer still shows it as
        // null.
        QVERIFY(!d->invertsSign());

        const Json written = p.toJson();
        // The value was read as 15.0 but is held as an integer, so it is written as 15. Scale
        // behaves differently and keeps its spelling, as the next test shows.
        QCOMPARE(dump(written.at("ondrel_ctrl")), QByteArray("15"));
        // Unknown keys are ignored on reading and not carried along, so reading and rewriting a
        // catalogue drops them.
        QVERIFY(!written.contains("unknown_key"));

        const Product hidden = Product::fromJson(doc(R"({"protocol":"http_slave","name":"S","model_match":"s",
            "discoverable":false,"selectable":false})"));
        QVERIFY(!hidden.discoverable());
        QVERIFY(!hidden.selectable());
        // False must be written out. If it were left out or written as null, the next read would
        // fall back to the default of true and the product would reappear.
        QVERIFY(hidden.toJson().at("discoverable") == Json(false));
        QVERIFY(hidden.toJson().at("selectable") == Json(false));
        QVERIFY(hidden.toJson().at("ondrel_ctrl").is_null());

        // Built in code: the catalogue's defaults.
        const Product built = HttpSlaveProduct{.name = "S", .modelMatch = "s"};
        QVERIFY(built.discoverable() && built.selectable());
        QVERIFY(NetworkDevice{.ip = "192.168.1.9"}.openPorts.isEmpty());
    }

    void scaleKeepsItsReadForm()
    {
        // Both points have the same scale by value but a different JSON number kind, integer
        // against floating point.
        const DataPoint integral = DataPoint::fromJson(doc(R"({"source":"http","http_path":"/","unit":"W","scale":1})"));
        const DataPoint fractional = DataPoint::fromJson(doc(R"({"source":"http","http_path":"/","unit":"W","scale":1.0})"));
        // Scale is kept as the JSON number that was read. Holding it as a plain double would lose
        // the difference between 1 and 1.0, and rewriting a catalogue would change its text.
        QCOMPARE(dump(integral.toJson().at("scale")), QByteArray("1"));
        QCOMPARE(dump(fractional.toJson().at("scale")), QByteArray("1.0"));
        // Numbers compare by value, and equal values hash alike.
        QCOMPARE(integral, fractional);
        // The hash cannot be taken from the written text, because that text differs for these two
        // equal points.
        QCOMPARE(qHash(integral), qHash(fractional));
        // scaleValue() gives a floating-point number even when the scale was read as the integer
        // 1.
        QCOMPARE(integral.asHttp()->scaleValue(), 1.0);
    }

    void equalityAndHash()
    {
        // One set of fields is given to two different protocols, so a and b below differ in
        // nothing but their variant.
        const Json slave = doc(R"({"name":"S","model_match":"s","ondrel_ctrl":5,"note":"n"})");
        Json modbusSlave = slave;
        modbusSlave["protocol"] = "modbus_slave";
        Json httpSlave = slave;
        httpSlave["protocol"] = "http_slave";
        const Product a = Product::fromJson(modbusSlave);
        const Product b = Product::fromJson(httpSlave);
        QVERIFY(a != b);
        // Unequal objects are in general allowed to share a hash, so this checks that the variant
        // takes part in it for these values; it is no promise for every pair.
        QVERIFY(qHash(a) != qHash(b));
        QCOMPARE(Product::fromJson(modbusSlave), a);
        QCOMPARE(qHash(Product::fromJson(modbusSlave)), qHash(a));

        Vendor v1 = Vendor::fromJson(doc(kMinimalVendor));
        v1.products = {a, b};
        Vendor v2 = v1;
        v2.products = {b, a};
        // Both vendors hold the same two products in swapped order. Product order is part of a
        // vendor's value, and the hash must depend on it too.
        QVERIFY(v1 != v2);
        QVERIFY(qHash(v1) != qHash(v2));

        // min_fw compares as a map; absent is not equal to empty.
        const Product withEmptyFw = Product::fromJson(doc(R"({"protocol":"http_slave","name":"S","model_match":"s","min_fw":{}})"));
        const Product withoutFw = Product::fromJson(doc(R"({"protocol":"http_slave","name":"S","model_match":"s"})"));
        QVERIFY(withEmptyFw != withoutFw);
        const Product fwAB = Product::fromJson(doc(R"({"protocol":"http_slave","name":"S","model_match":"s","min_fw":{"a":"1","b":"2"}})"));
        const Product fwBA = Product::fromJson(doc(R"({"protocol":"http_slave","name":"S","model_match":"s","min_fw":{"b":"2","a":"1"}})"));
        // The same two entries given in opposite key order must compare equal, so neither
        // comparison nor hash may depend on the order in the file.
        QCOMPARE(fwAB, fwBA);
        QCOMPARE(qHash(fwAB), qHash(fwBA));

        // Usable as keys.
        QSet<Product> set{a, b, Product::fromJson(modbusSlave)};
        // Three products go in, but the third is read from the same JSON as a and merges with it,
        // which leaves two.
        QCOMPARE(set.size(), 2);
        // QSet goes through qHash, while unordered_set goes through std::hash, so this also needs
        // the standard hash for NetworkDevice. The first two devices are equal and merge; the
        // third shares the address but has another product and stays separate.
        std::unordered_set<NetworkDevice> devices{NetworkDevice{.ip = "10.0.0.2", .product = a},
                                                  NetworkDevice{.ip = "10.0.0.2", .product = a},
                                                  NetworkDevice{.ip = "10.0.0.2", .product = b}};
        QCOMPARE(devices.size(), size_t(2));
    }

    void vendorWithoutManualRoundTrips()
    {
        const Vendor v = Vendor::fromJson(doc(kMinimalVendor));
        QVERIFY(!v.manual);
        const Json written = v.toJson();
        // The two absent keys come back differently: identification as an empty array, since it is
        // a list, and manual as null, since it is a single optional value.
        QCOMPARE(dump(written),
                 QByteArray(R"({"name":"V","logo":"l.svg","mac_prefixes":[],"identification":[],"products":[],"manual":null})"));
        QCOMPARE(Vendor::fromJson(written), v);
    }

    // Model patterns are searched for anywhere in the text, ignoring case, unless they anchor
    // themselves. The rows pin details on which regular expression engines differ, so changing the
    // engine or its options has to keep them passing.
    void matchesModel_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("matches");
        QTest::newRow("capitals match lower case") << "^HLX-H10" << "hlx-h10" << true;
        QTest::newRow("inside a longer text") << "H10" << "Helix HLX-H10 rev B" << true;
        QTest::newRow("anchored start") << "^H10" << "HLX-H10" << false;
        QTest::newRow("anchored end") << "H10$" << "HLX-H10 rev" << false;
        // In Perl-style engines a plain $ also matches just before a final line feed. Here it must
        // mean the very end of the text, so the trailing line feed prevents the match.
        QTest::newRow("end anchor not before final newline") << "H10$" << "HLX-H10\n" << false;
        QTest::newRow("dot does not match line feed") << "a.b" << "a\nb" << false;
        // The dot must refuse a carriage return as well as a line feed. Engines that treat only
        // the line feed as a line end would match here.
        QTest::newRow("dot does not match carriage return") << "a.b" << "a\rb" << false;
        QTest::newRow("dot matches others") << "a.b" << "a-b" << true;
        // The b follows a line feed, but ^ means the start of the whole text and not of each line.
        QTest::newRow("not multi-line") << "^b" << "a\nb" << false;
        QTest::newRow("digit class") << "^41\\d{2}$" << "4102" << true;
        // After 41 and two digits a 3 is left over, so $ cannot match. The row above, 4102, fits
        // exactly.
        QTest::newRow("digit class too long") << "^41\\d{2}$" << "41023" << false;
        // The optional class may take a space or a hyphen but takes nothing here, as "PowerCell"
        // is followed by a space it consumes; then C2 matches c\d because case is ignored.
        QTest::newRow("alternation") << "powercell[ -]?(classic|c\\d)" << "Tessaric PowerCell C2" << true;
        QTest::newRow("unicode escape") << "\\u0048LX" << "hlx" << true;
        // An escaped dollar stands for itself, as does one inside a class in the next row. Any
        // special treatment of $ as the end anchor must leave both forms alone.
        QTest::newRow("escaped dollar is literal") << "a\\$" << "a$" << true;
        QTest::newRow("dollar in class is literal") << "a[$]" << "a$" << true;
        QTest::newRow("empty pattern matches everything") << "" << "" << true;
        // The model is the same text as the pattern, yet the answer is no. An invalid pattern
        // matches nothing; it neither throws nor falls back to plain text comparison.
        QTest::newRow("unbalanced bracket") << "HLX[" << "HLX[" << false;
        QTest::newRow("unbalanced parenthesis") << "(HLX" << "(HLX" << false;
        // Ignoring case must reach beyond ASCII: the capital and small accented letters have to
        // count as the same.
        QTest::newRow("non-ascii case folding") << "ÉNERGIE" << "énergie" << true;
    }
    void matchesModel()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, model);
        QFETCH(bool, matches);
        // A slave product needs no config or registers, so the pattern is the only thing that
        // varies. Assigning it to Product sends the call through the union.
        const Product p = HttpSlaveProduct{.name = "P", .modelMatch = pattern};
        QCOMPARE(p.matchesModel(model), matches);
    }

    // The lookup tries the device's own entry first. Just for brenvo9s it then tries brenvo, and
    // otherwise it finds nothing.
    void requiredFwFor_data()
    {
        QTest::addColumn<QByteArray>("minFw");
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("exact entry") << QByteArray(R"({"brenvo":"b0021800","kestro":"k0011000"})") << "kestro" << "k0011000";
        QTest::newRow("9s falls back to brenvo") << QByteArray(R"({"brenvo":"b0021800"})") << "brenvo9s" << "b0021800";
        // With both entries present the device's own one decides, so b0022400 is returned and not
        // the b0021800 filed under brenvo.
        QTest::newRow("9s own entry wins") << QByteArray(R"({"brenvo":"b0021800","brenvo9s":"b0022400"})") << "brenvo9s" << "b0022400";
        // The fallback works one way: an entry for brenvo9s says nothing about brenvo.
        QTest::newRow("brenvo does not use 9s") << QByteArray(R"({"brenvo9s":"b0022400"})") << "brenvo" << "";
        // An unlisted type gets no requirement, even though a brenvo entry is there to fall back
        // on.
        QTest::newRow("other type") << QByteArray(R"({"brenvo":"b0021800"})") << "dravikIot9" << "";
        QTest::newRow("case matters") << QByteArray(R"({"Brenvo":"b0021800"})") << "brenvo" << "";
        QTest::newRow("no min_fw") << QByteArray() << "brenvo" << "";
        QTest::newRow("no min_fw, 9s") << QByteArray() << "brenvo9s" << "";
    }
    void requiredFwFor()
    {
        QFETCH(QByteArray, minFw);
        QFETCH(QString, deviceType);
        QFETCH(QString, expected);
        Json j = doc(R"({"protocol":"modbus_slave","name":"S","model_match":"s"})");
        // An empty minFw column leaves the key out of the JSON altogether, which tests a product
        // without the map instead of one with an empty map.
        if (!minFw.isEmpty())
            j["min_fw"] = parseJson(minFw);
        const std::optional<QString> got = Product::fromJson(j).requiredFwFor(deviceType);
        QCOMPARE(got.value_or(QString()), expected);
        // The line above turns "none" into an empty string, so it cannot tell the two apart. This
        // check makes sure that a row expecting nothing really got no value.
        QCOMPARE(got.has_value(), !expected.isEmpty());
    }

    // A product is visible if it is discoverable or selectable, and one visible product is enough
    // for the vendor. A vendor without products has none visible.
    void hasVisibleProducts()
    {
        Vendor v = Vendor::fromJson(doc(kMinimalVendor));
        QVERIFY(!v.hasVisibleProducts());
        v.products = {HttpSlaveProduct{.name = "a", .modelMatch = "a", .discoverable = false, .selectable = false},
                      ModbusSlaveProduct{.name = "b", .modelMatch = "b", .discoverable = false, .selectable = false}};
        QVERIFY(!v.hasVisibleProducts());
        // Two hidden products come first, so the answer must not depend on the first product
        // alone. This one is visible through selectable.
        v.products.append(HttpSlaveProduct{.name = "c", .modelMatch = "c", .discoverable = false, .selectable = true});
        QVERIFY(v.hasVisibleProducts());
        // The same position now has the flags swapped, which shows that discoverable is enough
        // without selectable.
        v.products.last() = HttpSlaveProduct{.name = "c", .modelMatch = "c", .discoverable = true, .selectable = false};
        QVERIFY(v.hasVisibleProducts());
    }

    void textForms()
    {
        const ModbusRegister reg{.address = 40083, .type = "holding", .dataType = "int16", .length = 1};
        // The text form uses the field names, such as dataType, and not the JSON key data_type.
        // Strings are printed without quotes.
        QCOMPARE(reg.toString(), QStringLiteral("ModbusRegister(address: 40083, type: holding, dataType: int16, length: 1)"));

        // The text starts with the variant, so the protocol is not listed as a field. Unset values
        // print as null, and the firmware map prints in braces.
        const Product slave = ModbusSlaveProduct{.name = "EMS", .modelMatch = "ems", .ondrelCtrl = 70,
                                                 .minFw = MinFwMap{{"brenvo", "b0023000"}}};
        QCOMPARE(slave.toString(),
                 QStringLiteral("Product.modbusSlave(name: EMS, modelMatch: ems, ondrelCtrl: 70, deviceType: null, "
                                "discoverable: true, selectable: true, note: null, minFw: {brenvo: b0023000})"));

        const Identification id = Identification::http({.method = "GET", .port = 80, .tls = false, .path = "/i", .modelJsonPath = "m"});
        QCOMPARE(id.toString(), QStringLiteral("Identification.http(http: HttpIdentificationConfig(method: GET, port: 80, "
                                               "tls: false, path: /i, modelJsonPath: m))"));

        // The member is called reg because register is a reserved word in C++, but the text form
        // still prints it as register.
        const DataPoint dp = ModbusDataPoint{.unit = "W", .scale = 0.5, .reg = reg};
        QVERIFY(dp.toString().startsWith(QStringLiteral("DataPoint.modbus(unit: W, scale: 0.5, register: ModbusRegister(address: 40083")));
        QVERIFY(dp.toString().contains(QStringLiteral("registerL1: null")));

        // The struct is ModbusProduct while the printed variant is modbusTcp. Only the start is
        // compared, so the config defaults are not pinned here.
        const Product tcp = ModbusProduct{.name = "P", .modelMatch = "p", .registers = {.livePower = dp}};
        QVERIFY(tcp.toString().startsWith(QStringLiteral("Product.modbusTcp(name: P, modelMatch: p, modbusConfig: ModbusConfig(")));

        const NetworkDevice dev{.ip = "192.168.1.20", .vendor = "Kelvorn Energy", .openPorts = {502, 1502}};
        QCOMPARE(dev.toString(), QStringLiteral("NetworkDevice(ip: 192.168.1.20, mac: null, hostname: null, "
                                                "vendor: Kelvorn Energy, modelId: null, product: null, openPorts: [502, 1502])"));
    }

    void networkDeviceJson()
    {
        const NetworkDevice none{.ip = "10.1.2.3"};
        // Unset fields are written as null, but openPorts is a list and is written as []. The keys
        // modelId and openPorts are in camel case, unlike the catalogue's own keys.
        QCOMPARE(dump(none.toJson()),
                 QByteArray(R"({"ip":"10.1.2.3","mac":null,"hostname":null,"vendor":null,"modelId":null,"product":null,"openPorts":[]})"));

        const Product p = HttpSlaveProduct{.name = "S", .modelMatch = "s"};
        const NetworkDevice full{.ip = "10.1.2.4", .mac = "02:00:00:00:00:01", .hostname = "meter-1", .vendor = "V",
                                 .modelId = "KM3", .product = p, .openPorts = {80}};
        const Json j = full.toJson();
        // The product nests in the same form it has when written alone, discriminator included.
        QVERIFY(j.at("product") == p.toJson());
        QCOMPARE(dump(j.at("openPorts")), QByteArray("[80]"));
        // The keys are collected in iteration order, which matches the written order only while
        // Json keeps insertion order. Sorted storage would put hostname first.
        QStringList keys;
        for (auto it = j.begin(); it != j.end(); ++it)
            keys << fromStd(it.key());
        QCOMPARE(keys, QStringList({"ip", "mac", "hostname", "vendor", "modelId", "product", "openPorts"}));
        QVERIFY(full != none);
        QCOMPARE(full, NetworkDevice(full));
    }

    void copyKeepsTheVariant()
    {
        const Product tcp = ModbusProduct{.name = "P", .modelMatch = "p",
                                          .modbusConfig = {.port = 502, .unitId = 1, .byteOrder = "big_endian", .wordOrder = "big_endian"}};
        // The config is chosen by reading the old one, the way a caller would derive a new value
        // from the current one. The port is 502, so the first choice applies and gives port 1502
        // and unit id 7.
        const Product moved = tcp.withModbusConfig(tcp.asModbusTcp()->modbusConfig.port == 502
                                                       ? ModbusConfig{.port = 1502, .unitId = 7, .byteOrder = "big_endian", .wordOrder = "big_endian"}
                                                       : ModbusConfig{});
        QVERIFY(moved.asModbusTcp());
        QCOMPARE(moved.asModbusTcp()->modbusConfig.port, 1502);
        QCOMPARE(moved.asModbusTcp()->modbusConfig.unitId, 7);
        QCOMPARE(moved.name(), QStringLiteral("P"));
        QCOMPARE(tcp.asModbusTcp()->modbusConfig.port, 502); // the original is untouched

        // copyWith hands the callback a copy of the held variant. The generic lambda has to
        // compile for each product variant, which works here because they all have selectable.
        const Product hidden = tcp.copyWith([](auto &v) { v.selectable = false; });
        QVERIFY(hidden.asModbusTcp());
        QVERIFY(!hidden.selectable());
        QVERIFY(tcp.selectable());

        const Product rtu = ModbusRtuProduct{.name = "R", .modelMatch = "r"};
        QCOMPARE(rtu.withModbusRtuConfig({.baud = 19200, .parity = "even", .stopbits = 1, .unitId = 4}).asModbusRtu()->modbusRtuConfig.unitId, 4);
        // Giving a product the config of another transport throws. It neither ignores the call nor
        // turns the product into the other variant.
        QVERIFY_THROWS_EXCEPTION(StateError, rtu.withModbusConfig(ModbusConfig{}));
        QVERIFY_THROWS_EXCEPTION(StateError, tcp.withModbusRtuConfig(ModbusRtuConfig{}));

        const DataPoint point = HttpDataPoint{.httpPath = "/s", .unit = "W"};
        const DataPoint inverted = point.copyWith([](auto &v) { v.invertSign = true; });
        // asHttp() is checked before it is followed, so a copy that lost its variant would fail
        // the test instead of crashing it.
        QVERIFY(inverted.asHttp() && inverted.asHttp()->invertsSign());
        QVERIFY(!point.asHttp()->invertsSign());
        const Identification id = Identification::modbusTcp({.port = 502, .unitId = 1});
        // The lambda is compiled for each identification variant, so if constexpr is needed to
        // keep v.modbus out of the others. decay_t strips the reference and const from the type;
        // without it the comparison would be false even for the right variant.
        const Identification other = id.copyWith([](auto &v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, ModbusIdentification>)
                v.modbus.unitId = 9;
        });
        QCOMPARE(other.asModbus()->modbus.unitId, 9);
    }

    void builtInCodeWritesAndReadsBack()
    {
        ModbusDataPoint phases;
        phases.unit = "W";
        phases.scale = 1;
        // A float32 fills two 16-bit registers, so the phases start two apart: 12 and 13, 14 and
        // 15, then 16 and 17.
        phases.registerL1 = ModbusRegister{12, "input", "float32", 2};
        phases.registerL2 = ModbusRegister{14, "input", "float32", 2};
        phases.registerL3 = ModbusRegister{16, "input", "float32", 2};
        VendorsConfig config;
        // A version other than the 1 used in the JSON above shows that the number is carried
        // through.
        config.schemaVersion = 7;
        // Some nested values are plain brace lists without field names, such as {502, 1,
        // "big_endian", "little_endian"}. They depend on the declaration order of the fields, and
        // swapping two fields of the same type would still compile.
        config.vendors = {Vendor{.name = "K", .logo = "k.png", .macPrefixes = {"02:6B"},
                                 .identifications = {Identification::modbusTcp({.port = 502, .unitId = 1,
                                                                                .reg = {8192, "holding", "uint16", 1}})},
                                 .products = {ModbusProduct{.name = "KM3", .modelMatch = "^41",
                                                            .modbusConfig = {502, 1, "big_endian", "little_endian"},
                                                            .registers = {.livePower = phases}}},
                                 .manual = "https://docs.example/k.ditamap"}};
        const QByteArray text = dumpJson(config.toJson());
        const VendorsConfig back = VendorsConfig::fromJson(parseJson(text));
        QCOMPARE(back, config);
        QCOMPARE(qHash(back), qHash(config));
        // Writing the re-read catalogue must give the same bytes, so saving repeatedly does not
        // make the file drift.
        QCOMPARE(dumpJson(back.toJson()), text);
    }
};

// Runs the tests with a core application and no GUI, so no display is needed. The class is
// declared in a .cpp file, so its generated meta-object code has to be included after it, or
// linking fails.
QTEST_GUILESS_MAIN(TestVendorCatalogue)
#include "tst_vendor_catalogue.moc"
