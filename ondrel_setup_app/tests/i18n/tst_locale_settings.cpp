// Choosing the language from the system's preferred locales, the language settings and
// the text provider that publishes the current texts.
#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/i18n/locale_settings.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

using namespace ondrel;

// LocaleSettings gets the system's language list through a function, so each test supplies its own
// list and does not depend on the machine. A provider publishes its texts to the whole process
// through texts(), so the tests keep providers in local scope and none outlives its test.
class TstLocaleSettings : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void appLocaleBasics();
    void currentLocaleBeforeChoice();
    void useDeviceLocaleReadsSystemListOnce();
    void tableIsBuiltOnce();
    void providerPublishesCurrentTexts();
    void readingTextsWithoutProviderFails();
    void toolkitFollowsLanguage();
};

// The first entry in a supported language wins, and English is the fallback when none matches or
// the list is empty.
void TstLocaleSettings::choice_data()
{
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ja-JP, de-DE") << QStringList{"ja-JP", "de-DE"} << "de";
    QTest::newRow("en-US, de-DE") << QStringList{"en-US", "de-DE"} << "en";
    QTest::newRow("en-GB") << QStringList{"en-GB"} << "en";
    QTest::newRow("zh-Hans-CN") << QStringList{"zh-Hans-CN"} << "en";
    QTest::newRow("empty") << QStringList{} << "en";
    QTest::newRow("pt-BR") << QStringList{"pt-BR"} << "pt";
    QTest::newRow("es-419") << QStringList{"es-419"} << "es";
    QTest::newRow("fr-CA") << QStringList{"fr-CA"} << "fr";
    QTest::newRow("nl") << QStringList{"nl"} << "nl";
    QTest::newRow("sr-Latn-RS, it-IT") << QStringList{"sr-Latn-RS", "it-IT"} << "it";
    // Letter case matters here: de-de is passed over in favour of fr-FR, while en-us in the next
    // row still gives English.
    QTest::newRow("de-de, fr-FR") << QStringList{"de-de", "fr-FR"} << "fr";
    QTest::newRow("en-us, fr-FR") << QStringList{"en-us", "fr-FR"} << "en";
    QTest::newRow("underscore form") << QStringList{"de_AT"} << "de";
    QTest::newRow("script and region") << QStringList{"pt-Latn-PT"} << "pt";
    QTest::newRow("only other languages") << QStringList{"ja", "ko-KR", "sv-SE"} << "en";
    QTest::newRow("C locale skipped") << QStringList{"C", "it"} << "it";
    // The gsw entry is not taken for German; the match comes from de-CH after it.
    QTest::newRow("three-letter language") << QStringList{"gsw-CH", "de-CH"} << "de";
    // English wins by its own place in the list, ahead of de, and not as the fallback.
    QTest::newRow("english variant later") << QStringList{"ja", "en-AU", "de"} << "en";
}

void TstLocaleSettings::choice()
{
    QFETCH(QStringList, preferred);
    QFETCH(QString, expected);
    QCOMPARE(languageCode(chooseAppLocale(preferred)), expected);
}

void TstLocaleSettings::appLocaleBasics()
{
    QCOMPARE(toString(AppLocale::de), QStringLiteral("AppLocale.de"));
    QVERIFY(appLocaleFromLanguageCode("pt") == AppLocale::pt);
    // The lookup is case-sensitive, and an unknown code gives an empty result instead of the base
    // language.
    QVERIFY(!appLocaleFromLanguageCode("PT"));
    const auto locales = AppLocaleUtils::instance().supportedLocales();
    QCOMPARE(locales.size(), 7);
    // This fixes the order as well as the content, so a language inserted before French changes
    // the result.
    QCOMPARE(locales[3].language(), QLocale::French);
    QCOMPARE(languageCode(AppLocaleUtils::instance().locales().first()), QStringLiteral("en"));
    QCOMPARE(languageCode(AppLocaleUtils::instance().baseLocale()), QStringLiteral("en"));
}

// Creating the settings does not consult the system list: the base language is current and already
// built, and German stays unbuilt although the system prefers it.
void TstLocaleSettings::currentLocaleBeforeChoice()
{
    LocaleSettings settings([] { return QStringList{"de-DE"}; });
    QCOMPARE(languageCode(settings.currentLocale()), QStringLiteral("en"));
    QVERIFY(settings.isBuilt(AppLocale::en));
    QVERIFY(!settings.isBuilt(AppLocale::de));
}

void TstLocaleSettings::useDeviceLocaleReadsSystemListOnce()
{
    QStringList system{"de-DE", "en-US"};
    // The list is captured by reference, so the later change to system is visible to the settings
    // if they ask again.
    LocaleSettings settings([&system] { return system; });
    QSignalSpy changed(&settings, &LocaleSettings::localeChanged);
    QCOMPARE(languageCode(settings.useDeviceLocale()), QStringLiteral("de"));
    QCOMPARE(languageCode(settings.currentLocale()), QStringLiteral("de"));
    QCOMPARE(changed.count(), 1);

    // The system's languages change during the run: the texts stay German.
    system = {"it-IT"};
    QCOMPARE(languageCode(settings.currentLocale()), QStringLiteral("de"));
    QCOMPARE(settings.translations(settings.currentLocale()).stepper.back(), QStringLiteral("Zurück"));

    // The next start chooses again.
    LocaleSettings nextStart([&system] { return system; });
    QCOMPARE(languageCode(nextStart.useDeviceLocale()), QStringLiteral("it"));
}

// A table is built when its language is first needed and then kept, so references handed out
// earlier stay valid across language changes.
void TstLocaleSettings::tableIsBuiltOnce()
{
    LocaleSettings settings([] { return QStringList{}; });
    QCOMPARE(settings.buildCount(AppLocale::de), 0);
    QCOMPARE(languageCode(settings.setLocale(AppLocale::de)), QStringLiteral("de"));
    const Translations *first = &settings.translations(AppLocale::de);
    settings.setLocale(AppLocale::de);
    QCOMPARE(settings.buildCount(AppLocale::de), 1);
    // Comparing addresses shows it is the same object, which equal texts alone would not prove.
    QCOMPARE(&settings.translations(AppLocale::de), first);
    QCOMPARE(languageCode(first->locale()), QStringLiteral("de"));
    QVERIFY(dynamic_cast<const TranslationsDe *>(first));
    // English was built as the starting language and counts once; switching back to it below
    // reuses that table.
    QCOMPARE(settings.buildCount(AppLocale::en), 1);
    settings.setLocale(AppLocale::en);
    settings.setLocale(AppLocale::de);
    QCOMPARE(settings.buildCount(AppLocale::de), 1);
}

void TstLocaleSettings::providerPublishesCurrentTexts()
{
    LocaleSettings settings([] { return QStringList{"es-ES"}; });
    {
        // Made before the language is chosen: English, then the chosen language.
        TranslationProvider provider(settings, false);
        QCOMPARE(languageCode(provider.locale()), QStringLiteral("en"));
        QCOMPARE(languageCode(texts().locale()), QStringLiteral("en"));
        QSignalSpy changed(&provider, &TranslationProvider::changed);
        settings.useDeviceLocale();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(languageCode(provider.locale()), QStringLiteral("es"));
        QCOMPARE(Translations::of().stepper.next(), QStringLiteral("Siguiente"));
        QCOMPARE(&TranslationProvider::of(), &provider);
        QCOMPARE(provider.toolkitLocale().language(), QLocale::Spanish);
        // Choosing the current language again is not a change, so the count stays at 1.
        settings.setLocale(AppLocale::es);
        QCOMPARE(changed.count(), 1);
    }
    // Made after the choice: the chosen language at once.
    TranslationProvider provider(settings, false);
    QCOMPARE(languageCode(provider.locale()), QStringLiteral("es"));
    QCOMPARE(texts().landingpage.deviceCount(3), QStringLiteral("3 dispositivos encontrados"));
}

// Relies on no provider being alive, which the first check confirms before the failure is
// provoked.
void TstLocaleSettings::readingTextsWithoutProviderFails()
{
    QVERIFY(!TranslationProvider::exists());
    // Caught by hand because the message is checked too; the macro further down only checks the
    // type.
    try {
        texts();
        QFAIL("texts() without a provider must fail");
    } catch (const StateError &e) {
        QVERIFY(e.message().contains(QStringLiteral("TranslationProvider")));
    }
    QVERIFY_THROWS_EXCEPTION(StateError, Translations::of());
}

void TstLocaleSettings::toolkitFollowsLanguage()
{
    // A default-constructed QLocale copies the process-wide default, kept here so the end of the
    // test can restore it.
    const QLocale before;
    LocaleSettings settings([] { return QStringList{"de-DE"}; });
    TranslationProvider provider(settings, true);
    // Creating the provider with true already sets the default locale to English, before a
    // language is chosen.
    QCOMPARE(QLocale().language(), QLocale::English);
    settings.useDeviceLocale();
    QCOMPARE(QLocale().language(), QLocale::German);
    // Qt's catalogues may not be installed, so the translated text is checked only when a file is
    // found.
    if (!qtTranslationFile(AppLocale::de).isEmpty()) {
        // Qt's own German catalogue is installed and in use.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    }
    const QString pt = qtTranslationFile(AppLocale::pt);
    if (!pt.isEmpty())
        QVERIFY(pt.endsWith(QStringLiteral(".qm")) && pt.contains(QStringLiteral("qtbase_pt")));
    settings.setLocale(AppLocale::en);
    // Going back to English must also take the German catalogue out of use, so the source text
    // shows again.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    QLocale::setDefault(before);
}

// Starts only a QCoreApplication, which is enough for translations and signals, so no display is
// needed.
QTEST_GUILESS_MAIN(TstLocaleSettings)
#include "tst_locale_settings.moc"
