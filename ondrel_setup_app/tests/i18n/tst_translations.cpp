// The text tables: completeness, shared texts, parameter and plural rendering, lookup by
// dotted key and the fallback to English.
#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace ondrel;

namespace {

// Checks the built-in texts from two sides: the raw arrays behind i18n::kKeys and languageTable(),
// and what Translations gives through its typed accessors and its dotted lookup. The scans over
// whole tables read the arrays through rawTexts() and placeholders(), while comparisons between
// keys or languages go through flat(), which includes the fallback to English. QtTest runs the
// private slots, and a slot with a partner named with _data runs once per row that the partner
// adds. No slot changes the built-in tables; the fallback test works on copied pointer arrays. A
// language missing from kAll is passed over by the scans.
const QList<AppLocale> kAll = {AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr,
                               AppLocale::it, AppLocale::nl, AppLocale::pt};

// Every text a table holds for key `index`: the plain text or every plural form.
QStringList rawTexts(AppLocale locale, int index)
{
    const auto &table = i18n::languageTable(locale);
    QStringList out;
    // A negative slot marks a key with one text, stored at texts[index]. Any other slot owns a
    // block of kPluralCategoryCount entries in the plurals array, so with six categories slot 1
    // covers entries 6 to 11.
    const int slot = i18n::kKeys[index].pluralSlot;
    if (slot < 0) {
        // A null pointer means the language lacks the key. The list then stays empty, which
        // everyKeyInEveryLanguage() reports as a missing text.
        if (table.texts[index])
            out << QString::fromUtf8(table.texts[index]);
        return out;
    }
    for (int c = 0; c < i18n::kPluralCategoryCount; ++c) {
        // A category without a text of its own is null and is skipped, so the list can be shorter
        // than the number of categories and the position in it does not tell the category.
        if (const char *f = table.plurals[slot * i18n::kPluralCategoryCount + c])
            out << QString::fromUtf8(f);
    }
    return out;
}

// Gives the union of the names found in the texts, so order and repetition do not count. For a
// plural key it is enough that one form holds {n}: the French singular spells out "1" and still
// passes because another form has the placeholder.
QSet<QString> placeholders(const QStringList &texts)
{
    // A name starts with a lower-case letter and goes on with letters or digits. "{n}" and
    // "{from}" count, while "{From}" or "{a b}" are taken as ordinary text.
    static const QRegularExpression re(QStringLiteral("\\{([a-z][A-Za-z0-9]*)\\}"));
    QSet<QString> names;
    for (const QString &t : texts) {
        for (auto it = re.globalMatch(t); it.hasNext();)
            names.insert(it.next().captured(1));
    }
    return names;
}

// Looks the key up as a caller with a dotted key would, so a text the language lacks comes back in
// English. The marker keeps an unknown key from being dereferenced and makes it readable in the
// failure output.
QString flat(AppLocale locale, const char *key)
{
    Translations root(locale);
    const auto value = root[QString::fromLatin1(key)];
    return value ? value->text() : QStringLiteral("<none>");
}

} // namespace

// Has no fields, so a slot can be run alone or in another order without changing its result.
class TstTranslations : public QObject {
    Q_OBJECT
private slots:
    void keyScheme();
    void everyKeyInEveryLanguage();
    void sharedTexts();
    void sharedTexts_data();
    void sameInAllLanguages();
    void separateKeysMayDiffer();
    void rendering_data();
    void rendering();
    void plural_data();
    void plural();
    void pluralRule();
    void dottedLookup();
    void dottedLookupRendersNamedArguments();
    void fallbackToEnglish();
    void renderTemplateLeavesOtherBracesAlone();
    void frenchSpaceBeforeDoublePunctuation();
    void frenchGuillemetsHoldTheirWords();
    void germanCompoundsWithProductNames();
};

// Pins the number, order and nesting of the keys. A new key makes the total fail until it is
// entered in ownKeys or the expected counts are raised, and a key moved away from its group fails
// the contiguity check.
void TstTranslations::keyScheme()
{
    // The app's own keys beyond the 517 of the text scheme, each beside its screen's keys.
    const QStringList ownKeys = {"device.auth.certificateChangedTitle", "device.auth.certificateChangedBody",
                                 "device.auth.certificateChangedTrust", "settings.readFailed",
                                 "settings.clearFailed", "settings.saveFailed", "chart.period", "chart.previousPeriod",
                                 "chart.nextPeriod", "chart.pickDate", "chart.previousMonth", "chart.nextMonth",
                                 "chart.pickDateCancel", "chart.pickDateConfirm", "device.refresh",
                                 "device.openInBrowser", "device.websetupHintClose",
                                 "stepper.pageUnavailable", "device.auth.showKey", "device.auth.hideKey",
                                 "menu.moreOptions", "menu.drawer", "manualIp.registerUnaddressable", "network.showPassword",
                                 "network.hidePassword", "networkSwitch.taskPending", "networkSwitch.taskActive",
                                 "networkSwitch.taskDone", "networkSwitch.taskError",
                                 "landingpage.websiteFailed", "landingpage.websiteFailedDetail",
                                 "landingpage.websiteCertificateFailed", "landingpage.websiteRetry", "menu.closeMessage",
                                 "periphery.searching"};
    for (const QString &key : ownKeys)
        QVERIFY2(i18n::keyIndex(key) >= 0, qPrintable(key));
    QCOMPARE(i18n::kKeyCount, 517 + ownKeys.size());
    int one = 0, two = 0, three = 0;
    QMap<QString, int> perNamespace;
    QStringList order;
    for (int i = 0; i < i18n::kKeyCount; ++i) {
        const QString key = QString::fromLatin1(i18n::kKeys[i].key);
        const QString ns = key.section(u'.', 0, 0);
        // A name that differs from the last one starts a new run. If it is already in the list,
        // its group was interrupted: landingpage, device, landingpage fails at the third. This
        // runs before the app's own keys are skipped, so they too must stand within their group.
        if (order.isEmpty() || order.last() != ns) {
            QVERIFY2(!order.contains(ns), qPrintable(ns + " is not contiguous"));
            order << ns;
        }
        // The counts below describe the text scheme alone, so the app's own keys are left out of
        // them.
        if (ownKeys.contains(key))
            continue;
        // Dots plus one gives the depth: "title" is 1, "chart.period" is 2, "device.auth.scanQr"
        // is 3. The nested conditional yields the chosen counter itself, so the increment lands on
        // it. The three expected values add up to the scheme: 1 + 429 + 87 = 517.
        const int segments = key.count(u'.') + 1;
        (segments == 1 ? one : segments == 2 ? two : three)++;
        perNamespace[ns]++;
    }
    QCOMPARE(one, 1);
    QCOMPARE(two, 429);
    QCOMPARE(three, 87);
    const QStringList expectedOrder = {
        "title", "landingpage", "feedback", "device", "scanner", "stepper", "compatibilityMode",
        "documentation", "language", "upload", "update", "fwUpdate", "periphery", "mode", "menu",
        "network", "networkSwitch", "cloud", "manualSetup", "manualIp", "advancedModbus",
        "router", "chart", "settings", "qrScan", "discoveryInfo", "apConnect"};
    QCOMPARE(order, expectedOrder);
    QCOMPARE(perNamespace["device"], 83);
    QCOMPARE(perNamespace["mode"], 57);
    QCOMPARE(perNamespace["advancedModbus"], 62);
    // device.status comes before the keys of device itself; mode's own keys before options.
    QCOMPARE(QString::fromLatin1(i18n::kKeys[i18n::keyIndex(u"device.status.stateUnknown") + 1].key),
             QStringLiteral("device.info"));
    QVERIFY(i18n::keyIndex(u"mode.info8frequencymode") < i18n::keyIndex(u"mode.options.auxRelay"));

    int withParams = 0, plurals = 0;
    for (int i = 0; i < i18n::kKeyCount; ++i) {
        // A bool adds 0 or 1. Whatever is not Plain counts here, so the one plural key is among
        // the 33.
        withParams += i18n::kKeys[i].kind != i18n::ValueKind::Plain;
        plurals += i18n::kKeys[i].kind == i18n::ValueKind::Plural;
    }
    QCOMPARE(withParams, 33);
    QCOMPARE(plurals, 1);
}

// English is the yardstick. Its placeholders must first equal the declared parameter names, and
// then the texts of each language must yield the same set, so a dropped or misspelt {name} is
// reported with its language and key.
void TstTranslations::everyKeyInEveryLanguage()
{
    for (int i = 0; i < i18n::kKeyCount; ++i) {
        const QString key = QString::fromLatin1(i18n::kKeys[i].key);
        const QStringList names = i18n::parameterNames(i);
        const QSet<QString> params(names.begin(), names.end());
        QCOMPARE(placeholders(rawTexts(AppLocale::en, i)), params);
        for (AppLocale l : kAll) {
            const QStringList texts = rawTexts(l, i);
            QVERIFY2(!texts.isEmpty(), qPrintable(toString(l) + " lacks " + key));
            for (const QString &t : texts)
                QVERIFY2(!t.trimmed().isEmpty(), qPrintable(toString(l) + " has an empty " + key));
            QVERIFY2(placeholders(texts) == params,
                     qPrintable(toString(l) + ": parameters of " + key + " differ from English"));
            // A plural key needs at least these two forms in each language, because the other
            // categories may be left null and rendering then ends at `other`. That form serves
            // many different numbers, so it has to contain {n}; the `one` form may spell its
            // number out.
            if (i18n::kKeys[i].kind == i18n::ValueKind::Plural) {
                const int slot = i18n::kKeys[i].pluralSlot;
                const auto &table = i18n::languageTable(l);
                // The category's enumerator value is the offset within the slot's block of six.
                const char *oneForm = table.plurals[slot * 6 + int(i18n::PluralCategory::one)];
                const char *otherForm = table.plurals[slot * 6 + int(i18n::PluralCategory::other)];
                QVERIFY(oneForm && otherForm);
                QVERIFY(QString::fromUtf8(otherForm).contains(QStringLiteral("{n}")));
            }
        }
    }
}

void TstTranslations::sharedTexts_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // The first key names the row. Some keys stand in two rows and so link three texts:
    // device.auth.cancel equals device.rebootCancel, which equals device.factoryResetCancel.
    auto row = [](const char *a, const char *b) { QTest::newRow(a) << QString(a) << QString(b); };
    row("manualSetup.ipLabel", "manualIp.label");
    row("manualSetup.ipHint", "manualIp.hint");
    row("landingpage.menuFeedback", "feedback.title");
    row("device.rebootCancel", "device.factoryResetCancel");
    row("device.auth.cancel", "device.rebootCancel");
    row("mode.options.auxRelayMinPowerHint", "mode.options.schaltPowerThresholdHint");
    row("mode.options.schaltMinTimeOnHint", "mode.options.schaltMinTimeOffHint");
    row("mode.options.auxRelayMinPowerSuffix", "mode.options.controlToleranceSuffix");
    row("mode.options.controlToleranceSuffix", "mode.options.relayLoadSuffix");
    row("advancedModbus.transport", "advancedModbus.reviewSectionTransport");
    row("advancedModbus.meter", "advancedModbus.reviewSectionMeter");
    row("advancedModbus.battery", "advancedModbus.reviewSectionBattery");
    row("advancedModbus.control", "advancedModbus.reviewSectionControl");
}

void TstTranslations::sharedTexts()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    // The byte arrays made by toLatin1() live until the end of the whole expression, so the
    // pointers handed to flat() stay valid during both lookups.
    for (AppLocale l : kAll)
        QCOMPARE(flat(l, a.toLatin1()), flat(l, b.toLatin1()));
}

// A language that lacks one of these keys would pass here through the English fallback;
// everyKeyInEveryLanguage() is the test that notices the gap.
void TstTranslations::sameInAllLanguages()
{
    const char *keys[] = {
        "title", "landingpage.appbarTitle", "stepper.cloud", "compatibilityMode.tyrmel2Limited3kw",
        "network.ethernet", "cloud.title", "periphery.deviceTypeGateway", "menu.provisioning",
        "menu.application", "menu.companyInfos", "menu.cloudLogin", "chart.temp12", "chart.temp34",
        "device.firmware", "device.websetup", "mode.mode1", "mode.mode4", "mode.mode8",
        "mode.description8tuxhornmode", "mode.options.controlToleranceHint",
        "mode.options.relayLoadHint", "advancedModbus.title", "advancedModbus.tcp",
        "advancedModbus.rtu", "advancedModbus.scaleSourceSunspec", "apConnect.wifiMeter",
        "apConnect.dravik"};
    for (const char *key : keys) {
        for (AppLocale l : kAll)
            QCOMPARE(flat(l, key), flat(AppLocale::en, key));
    }
    // The loop proves equality alone, so a few wordings are pinned as well. The last check is the
    // counter-proof: flat() does give different texts for different languages where a key is
    // translated.
    QCOMPARE(flat(AppLocale::fr, "cloud.title"), QStringLiteral("Ondrel Cloud"));
    QCOMPARE(flat(AppLocale::it, "mode.mode4"), QStringLiteral("Mode 4"));
    QCOMPARE(flat(AppLocale::nl, "apConnect.wifiMeter"), QStringLiteral("WiFi Meter"));
    QCOMPARE(flat(AppLocale::de, "menu.companyInfos"), QStringLiteral("Quick-Links"));
    QVERIFY(flat(AppLocale::de, "cloud.description") != flat(AppLocale::en, "cloud.description"));
}

void TstTranslations::separateKeysMayDiffer()
{
    // Same English text, separate keys: each language keeps its own text per key.
    const TranslationsDe de;
    QCOMPARE(de.device.status.retry(), QStringLiteral("Erneut versuchen"));
    QVERIFY(de.device.status.retry() != de.device.meterSettings.retry());
    // A Translations built without a locale is the English one. Here the two retry texts are
    // equal, while the German pair just above differs.
    QCOMPARE(Translations().device.status.retry(), Translations().device.meterSettings.retry());
    const TranslationsFr fr;
    QCOMPARE(fr.update.updateNow(), fr.fwUpdate.updateNow());
    QVERIFY(Translations().device.ipAddress() != Translations().device.meterSettings.ip());
}

// The accessors are called while the rows are made, so a row carries a finished string and
// rendering() merely compares it. The language objects are needed no longer than this function.
void TstTranslations::rendering_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    const Translations en;
    const TranslationsDe de;
    const TranslationsEs es;
    const TranslationsFr fr;
    const TranslationsPt pt;
    QTest::newRow("description3 en") << en.mode.description3("3") << "Hot water 3 + 3kW";
    QTest::newRow("description3 de") << de.mode.description3("3") << "Warmwasser 3 + 3kW";
    // The number arrives as text and is inserted unchanged, so the caller decides how many
    // decimals are shown.
    QTest::newRow("description1 en") << en.mode.description1("3.5") << "Hot Water 3.5kW";
    QTest::newRow("defaultSuffixW en") << en.mode.options.defaultSuffixW(150) << "(default 150 W)";
    QTest::newRow("defaultSuffixW es") << es.mode.options.defaultSuffixW(150) << "(predeterminado 150 W)";
    QTest::newRow("defaultSuffixMin de") << de.mode.options.defaultSuffixMin(15) << "(Standard 15 Min.)";
    // Integers are written with a plain minus and without thousands separators, whatever the
    // language.
    QTest::newRow("negative, no grouping") << en.mode.options.defaultSuffixW(-12345) << "(default -12345 W)";
    QTest::newRow("successDetail en") << en.manualIp.successDetail("Adjustable Modbus")
                                      << "Adjustable Modbus is responding at this address.";
    QTest::newRow("successDetail fr") << fr.manualIp.successDetail("Adjustable Modbus")
                                      << "Adjustable Modbus répond à cette adresse.";
    QTest::newRow("description vendor product") << en.manualIp.description("Acme", "X1")
        << "Enter the IP address of your Acme X1 and verify that it is reachable.";
    QTest::newRow("firmwareTooOld keeps version") << pt.periphery.firmwareTooOld("B0123")
        << "Requer firmware do dispositivo B0123 ou mais recente — atualize primeiro o seu dispositivo Ondrel";
    QTest::newRow("phaseRegister en") << en.advancedModbus.phaseRegister(2) << "L2 register";
    QTest::newRow("phaseRegister de") << de.advancedModbus.phaseRegister(2) << "L2 Register";
    QTest::newRow("phaseRegister es") << es.advancedModbus.phaseRegister(2) << "Registro L2";
    QTest::newRow("phaseScaleRegister fr") << fr.advancedModbus.phaseScaleRegister(3) << "Registre d'échelle L3";
    QTest::newRow("clearedToast 0") << en.settings.clearedToast(0) << "Cleared 0 saved device keys.";
    QTest::newRow("passwordCacheSubtitle 1") << en.settings.passwordCacheSubtitle(1) << "1 cached. Tap to clear.";
    // An empty argument is accepted and leaves the space before it in place.
    QTest::newRow("menu.version empty") << en.menu.version("") << "Version ";
    QTest::newRow("errorHint prefix") << en.apConnect.errorHint("DRAVIK-IOT-")
        << "Check that the device has power and is broadcasting its \"DRAVIK-IOT-…\" network. "
           "You can also join it from the phone's Wi-Fi settings and try again.";
    QTest::newRow("connectingBody en") << en.apConnect.connectingBody("ondrelMeter_")
        << "In the system picker, choose the network starting with \"ondrelMeter_\".";
    // The non-breaking spaces inside the guillemets are written as escapes because they look like
    // ordinary spaces in the source.
    QTest::newRow("connectingBody fr") << fr.apConnect.connectingBody("ondrelMeter_")
        << QString::fromUtf8("Dans la fenêtre du système, choisissez le réseau commençant par "
                             "«\u00a0ondrelMeter_\u00a0».");
    QTest::newRow("probing") << en.qrScan.probing("192.168.1.50") << "Looking for the device at 192.168.1.50…";
    QTest::newRow("connectFailed empty") << en.qrScan.connectFailed("") << "Couldn't connect to ";
    QTest::newRow("deviceNotFound de") << de.qrScan.deviceNotFound("11.11.11.2")
                                       << "Unter 11.11.11.2 hat kein Ondrel Gerät geantwortet.";
    // An inserted value is not searched for placeholders again, so a network that is itself called
    // "{ssid}" comes out as it is.
    QTest::newRow("value not re-parsed") << en.qrScan.connecting("{ssid}") << "Connecting to {ssid}…";
    QTest::newRow("update.versions") << en.update.versions("1.2", "1.3") << "Installed: 1.2 · Required: 1.3";
    QTest::newRow("keyScanned") << en.manualSetup.keyScanned("SN 123")
        << "Device key for SN 123 scanned. Enter its IP address to connect — you will not be asked for the key.";
    QTest::newRow("line break kept") << en.landingpage.setupDevice() << "Setup New\nDevice";
    // Takes the part before the em dash and compares its last eight characters, "network " with
    // its space. If the dash became a hyphen, section() would return the whole text and the
    // comparison would look at the end of the sentence.
    QTest::newRow("em dash") << en.landingpage.greetingSubtitle().section(u'\u2014', 0, 0).right(8)
                              << "network ";
    // The sign is U+2212, not the hyphen on the keyboard; the two look alike but compare unequal.
    QTest::newRow("minus sign") << en.advancedModbus.signFeedInNegative() << QString::fromUtf8("\u2212 feed in");
    QTest::newRow("noDevices capitals") << en.scanner.noDevices() << "No ONDREL devices found";
    QTest::newRow("title") << de.title() << "Ondrel Setup App";
}

void TstTranslations::rendering()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// The locale travels through the row as an int and plural() casts it back, so the rows need no
// column of the enum type.
void TstTranslations::plural_data()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en 1") << int(AppLocale::en) << qint64(1) << "1 device found";
    QTest::newRow("en 2") << int(AppLocale::en) << qint64(2) << "2 devices found";
    QTest::newRow("en 12") << int(AppLocale::en) << qint64(12) << "12 devices found";
    QTest::newRow("en 17") << int(AppLocale::en) << qint64(17) << "17 devices found";
    QTest::newRow("en 0") << int(AppLocale::en) << qint64(0) << "0 devices found";
    QTest::newRow("de 1") << int(AppLocale::de) << qint64(1) << "1 Gerät gefunden";
    QTest::newRow("de 0") << int(AppLocale::de) << qint64(0) << "0 Geräte gefunden";
    QTest::newRow("es 2") << int(AppLocale::es) << qint64(2) << "2 dispositivos encontrados";
    // French counts 0 as singular, and its singular text has the digit written in. The result
    // therefore reads "1 appareil trouvé" even for n = 0.
    QTest::newRow("fr 0 -> one") << int(AppLocale::fr) << qint64(0) << "1 appareil trouvé";
    QTest::newRow("fr 1") << int(AppLocale::fr) << qint64(1) << "1 appareil trouvé";
    QTest::newRow("fr 2") << int(AppLocale::fr) << qint64(2) << "2 appareils trouvés";
    // The rule gives `many` for a million. The French text for it is that of `other`, and the
    // number is inserted without grouping.
    QTest::newRow("fr 1000000 -> many -> other") << int(AppLocale::fr) << qint64(1000000)
                                                 << "1000000 appareils trouvés";
    QTest::newRow("it 0") << int(AppLocale::it) << qint64(0) << "0 dispositivi trovati";
    QTest::newRow("nl 3") << int(AppLocale::nl) << qint64(3) << "3 apparaten gevonden";
    QTest::newRow("pt 1") << int(AppLocale::pt) << qint64(1) << "1 dispositivo encontrado";
}

void TstTranslations::plural()
{
    QFETCH(int, locale);
    QFETCH(qint64, n);
    QFETCH(QString, expected);
    const Translations root(static_cast<AppLocale>(locale));
    QCOMPARE(root.landingpage.deviceCount(n), expected);
}

// The list holds the categories to try, in order, before rendering ends at `other`. English 0
// yields just `zero`, and since "0 devices found" is the expected text, the lookup moves on to
// `other`. French 0 tries `zero` and then `one`.
void TstTranslations::pluralRule()
{
    using C = i18n::PluralCategory;
    QCOMPARE(i18n::pluralCategories(AppLocale::en, 0), (QList<C>{C::zero}));
    QCOMPARE(i18n::pluralCategories(AppLocale::nl, 1), (QList<C>{C::one}));
    QCOMPARE(i18n::pluralCategories(AppLocale::pt, 1000000), (QList<C>{C::other}));
    QCOMPARE(i18n::pluralCategories(AppLocale::fr, 0), (QList<C>{C::zero, C::one}));
    // In French a whole number of millions is `many`; 1000001 is not and falls under `other`.
    QCOMPARE(i18n::pluralCategories(AppLocale::fr, 2000000), (QList<C>{C::many}));
    QCOMPARE(i18n::pluralCategories(AppLocale::fr, 1000001), (QList<C>{C::other}));
}

void TstTranslations::dottedLookup()
{
    const TranslationsNl nl;
    const auto greeting = nl[u"landingpage.greeting"];
    QVERIFY(greeting);
    QCOMPARE(greeting->text(), nl.landingpage.greeting());
    // Without this check a Dutch text missing from the table would go unnoticed, as the English
    // one would satisfy the comparison above.
    QVERIFY(greeting->text() != Translations().landingpage.greeting());
    QVERIFY(!greeting->hasParameters());

    for (AppLocale l : kAll) {
        const Translations root(l);
        // A key has to match in full and in case. The name of a group, such as "landingpage", is
        // not a key and has no value, and neither has the empty string.
        QVERIFY(!root[u"landingpage.nothing"]);
        QVERIFY(!root[u"Landingpage.greeting"]);
        QVERIFY(!root[u"landingpage"]);
        QVERIFY(!root[u""]);
        QCOMPARE(root[u"title"]->text(), QStringLiteral("Ondrel Setup App"));
        QCOMPARE(root[u"stepper.abortTitle"]->text(), root.stepper.abortTitle());
        QCOMPARE(root[u"device.auth.scanQr"]->text(), root.device.auth.scanQr());
    }
    QCOMPARE(Translations()[u"manualIp.hint"]->text(), QStringLiteral("e.g. 192.168.1.100"));
    QCOMPARE(Translations()[u"device.auth.scanQr"]->text(), QStringLiteral("Scan QR code"));
}

void TstTranslations::dottedLookupRendersNamedArguments()
{
    const TranslationsFr fr;
    const auto body = fr[u"fwUpdate.confirmBody"];
    QVERIFY(body);
    QVERIFY(body->hasParameters());
    QCOMPARE(body->parameterNames(), (QStringList{"from", "to"}));
    // Arguments are matched by name: "to" is given before "from" here, and the result still equals
    // the typed call with its fixed order.
    QCOMPARE((*body)({{"to", "C2"}, {"from", "C1"}}), fr.fwUpdate.confirmBody("C1", "C2"));

    const auto count = fr[u"landingpage.deviceCount"];
    QCOMPARE(count->kind(), i18n::ValueKind::Plural);
    QCOMPARE((*count)({{"n", 0}}), QStringLiteral("1 appareil trouvé"));
    QCOMPARE((*count)({{"n", 5}}), QStringLiteral("5 appareils trouvés"));

    // The set of arguments has to fit exactly. A missing name, an extra name and a count that is
    // not a number each throw instead of giving a half-filled text.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, (*body)({{"from", "C1"}}));
    QVERIFY_THROWS_EXCEPTION(ArgumentError, (*body)({{"from", "C1"}, {"to", "C2"}, {"x", "y"}}));
    QVERIFY_THROWS_EXCEPTION(ArgumentError, (*count)({{"n", "five"}}));
    QCOMPARE(fr[u"stepper.back"]->operator()(), fr.stepper.back());
}

void TstTranslations::fallbackToEnglish()
{
    // A table that lacks some keys: the typed accessors and the dotted lookup give the
    // English text for them; its own flat lookup has no value.
    const auto &de = i18n::languageTable(AppLocale::de);
    // Copies the pointers, not the strings, which stay in the built-in tables. `partial` points
    // into these two vectors, so they have to outlive it and must not be resized after it is made.
    std::vector<const char *> texts(de.texts, de.texts + i18n::kKeyCount);
    std::vector<const char *> plurals(de.plurals, de.plurals + i18n::kPluralKeyCount * 6);
    const int greeting = i18n::keyIndex(u"landingpage.greeting");
    const int count = i18n::keyIndex(u"landingpage.deviceCount");
    const int firmware = i18n::keyIndex(u"fwUpdate.availableHint");
    texts[greeting] = nullptr;
    // The German plural forms are still in `plurals`, yet the expected text is English: the entry
    // in `texts` decides whether a table has a plural key.
    texts[count] = nullptr;
    texts[firmware] = nullptr;
    const i18n::LanguageTable partial{AppLocale::de, texts.data(), plurals.data()};
    const Translations root(partial);

    const Translations en;
    QCOMPARE(root.landingpage.greeting(), en.landingpage.greeting());
    QCOMPARE(root[u"landingpage.greeting"]->text(), en.landingpage.greeting());
    QVERIFY(!root.flatLookup(u"landingpage.greeting"));
    // The English template still receives the argument, so the fallback happens before rendering.
    QCOMPARE(root.fwUpdate.availableHint("B9"), QStringLiteral("Update available: B9"));
    QCOMPARE(root.landingpage.deviceCount(1), QStringLiteral("1 device found"));
    QCOMPARE(root.landingpage.deviceCount(0), QStringLiteral("0 devices found"));
    // Keys the table has stay German.
    QCOMPARE(root.landingpage.device(), TranslationsDe().landingpage.device());
    QVERIFY(root.flatLookup(u"landingpage.device"));
}

void TstTranslations::renderTemplateLeavesOtherBracesAlone()
{
    // A name that is not among the parameters keeps its braces, and so does a brace that is not
    // closed.
    QCOMPARE(i18n::renderTemplate("{a} {b} {c", {"a"}, {"x"}), QStringLiteral("x {b} {c"));
    // Each occurrence of a parameter is replaced, not just the first.
    QCOMPARE(i18n::renderTemplate("{a}{a}", {"a"}, {"1"}), QStringLiteral("11"));
    QCOMPARE(i18n::renderTemplate("}{", {"a"}, {"1"}), QStringLiteral("}{"));
}

void TstTranslations::frenchSpaceBeforeDoublePunctuation()
{
    // French sets a non-breaking space before ? ! : and ;, so the mark never starts a
    // line on its own. Two texts with parameters are given as they stand, with a plain
    // space before their colons.
    const QStringList givenAsTheyStand = {"update.versions", "fwUpdate.availableHint"};
    const QString marks = QStringLiteral("?!:;");
    int checked = 0;
    for (int i = 0; i < i18n::kKeyCount; ++i) {
        const QString key = QString::fromLatin1(i18n::kKeys[i].key);
        if (givenAsTheyStand.contains(key))
            continue;
        for (const QString &text : rawTexts(AppLocale::fr, i)) {
            for (qsizetype at = 0; at < text.size(); ++at) {
                // The colon of "://" belongs to an address and takes no space.
                if (!marks.contains(text[at]) || text.mid(at, 3) == QLatin1String("://"))
                    continue;
                // A mark at the very start has nothing before it. The null character then matches
                // neither kind of space, so the check fails as it should.
                const QChar before = at > 0 ? text[at - 1] : QChar();
                // U+00A0 is the normal non-breaking space and U+202F the narrow one; either is
                // accepted.
                QVERIFY2(before == QChar(0x00A0) || before == QChar(0x202F),
                         qPrintable(key + ": no non-breaking space before '" + text[at] + "' in: " + text));
                ++checked;
            }
        }
    }
    // A lower bound keeps the test from passing when the scan finds no marks at all.
    QVERIFY(checked >= 12);
    // The texts given as they stand keep their plain spaces.
    const TranslationsFr fr;
    QCOMPARE(fr.update.versions("1", "2"), QStringLiteral("Installée : 1 · Requise : 2"));
}

void TstTranslations::frenchGuillemetsHoldTheirWords()
{
    // French sets a non-breaking space inside « and », so a mark never stands alone at the
    // end or the start of a line.
    int checked = 0;
    for (int i = 0; i < i18n::kKeyCount; ++i) {
        const QString key = QString::fromLatin1(i18n::kKeys[i].key);
        for (const QString &text : rawTexts(AppLocale::fr, i)) {
            for (qsizetype at = 0; at < text.size(); ++at) {
                const bool opening = text[at] == QChar(0x00AB);
                if (!opening && text[at] != QChar(0x00BB))
                    continue;
                // An opening mark needs its space after it, a closing mark before it. If the mark
                // stands at the edge of the text, `beside` falls outside the string and the null
                // character fails the check.
                const qsizetype beside = opening ? at + 1 : at - 1;
                const QChar space = beside >= 0 && beside < text.size() ? text[beside] : QChar();
                QVERIFY2(space == QChar(0x00A0) || space == QChar(0x202F),
                         qPrintable(key + ": no non-breaking space " + (opening ? "after '" : "before '") + text[at] +
                                    "' in: " + text));
                ++checked;
            }
        }
    }
    // As with the punctuation scan, finding hardly any marks counts as a failure.
    QVERIFY(checked >= 8);
}

void TstTranslations::germanCompoundsWithProductNames()
{
    // German joins a product or company name to the noun after it with a hyphen
    // ("Ondrel-Geräte"). Two texts with parameters are given as they stand.
    static const QRegularExpression loose(
        QStringLiteral("\\b(Ondrel|ONDREL|Brenvo|Tyrmel|Tuxhorn eTherm) (Gerät\\w*|Support|Server\\w*|Integration)\\b"));
    const QStringList givenAsTheyStand = {"periphery.firmwareTooOld", "qrScan.deviceNotFound"};
    for (int i = 0; i < i18n::kKeyCount; ++i) {
        const QString key = QString::fromLatin1(i18n::kKeys[i].key);
        if (givenAsTheyStand.contains(key))
            continue;
        for (const QString &text : rawTexts(AppLocale::de, i)) {
            // The pattern wants a plain space between name and noun, so "Ondrel Geräte" is caught
            // and "Ondrel-Geräte" is not. The captured words go into the message to show where the
            // hyphen belongs.
            const auto match = loose.match(text);
            QVERIFY2(!match.hasMatch(), qPrintable(key + ": \"" + match.captured() + "\" wants a hyphen"));
        }
    }
    const TranslationsDe de;
    QCOMPARE(de.landingpage.noInverters(), QStringLiteral("Keine Ondrel-Geräte in diesem Netzwerk gefunden"));
}

// No application object is created: these tests need no event loop and no widgets.
QTEST_APPLESS_MAIN(TstTranslations)
#include "tst_translations.moc"
