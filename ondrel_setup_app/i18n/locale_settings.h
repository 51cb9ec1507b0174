#pragma once
// The language of the run and the provider that hands its texts to the screens.
//
// Start-up:
//   LocaleSettings locale;                           // lives as long as the windows
//   locale.useDeviceLocale();                        // once, after the logger is set up
//   TranslationProvider provider(locale);            // lives as long as the windows
//   ... build the root window; screens read texts() (translations.h).
//
// Tests: `TranslationProvider provider;` publishes English from settings of its own
// (provider.settings().setLocale(AppLocale::fr) switches them).
//
// The language follows the system's preferred locales as they are at start-up
// (QLocale::uiLanguages()); the app has no language setting of its own and a change of
// the system's languages during the run has no effect. The provider also makes Qt's
// own texts follow the language: it sets QLocale's default locale and installs Qt's
// translation catalogue (qtbase_<code>.qm from Qt's translations folder) when present.
#include "ondrel_setup_app/i18n/app_locale.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class QTranslator;

namespace ondrel {

class TranslationProvider;

class LocaleSettings : public QObject {
    Q_OBJECT
public:
    /// The English table is built at once. `preferredLocales` stands in for the system's
    /// list (default: QLocale::uiLanguages()).
    explicit LocaleSettings(std::function<QStringList()> preferredLocales = {},
                            QObject *parent = nullptr);
    ~LocaleSettings() override;

    /// Chooses the language from the system's preferred locales (chooseAppLocale) and
    /// sets it. Gives the chosen language.
    AppLocale useDeviceLocale();

    /// Builds the language's table unless built, makes it the current language and
    /// tells the registered provider. Gives `locale` back.
    AppLocale setLocale(AppLocale locale);

    /// The current language; AppLocale::en while none has been set.
    AppLocale currentLocale() const;

    /// The root of `locale`'s table, built on first request and kept for the run.
    const Translations &translations(AppLocale locale);
    bool isBuilt(AppLocale locale) const;
    /// How often `locale`'s table has been built in this run (0 or 1).
    int buildCount(AppLocale locale) const;

signals:
    void localeChanged(ondrel::AppLocale locale);

private:
    friend class TranslationProvider;
    std::function<QStringList()> m_preferredLocales;
    std::map<AppLocale, std::unique_ptr<Translations>> m_built;
    std::map<AppLocale, int> m_buildCounts;
    std::optional<AppLocale> m_current;
    TranslationProvider *m_provider = nullptr;
};

/// The process-wide publisher of the current texts. Exactly one exists while the
/// app's windows do; Translations::of() / texts() read it. One made while another
/// exists publishes in its place until it goes, and the other again after it (a test's
/// window, started as the app starts, beside the test's own provider).
class TranslationProvider : public QObject {
    Q_OBJECT
public:
    /// Registers with `settings` (which must outlive it) and publishes the current
    /// language (English when none is set). `applyToolkitLocale` makes QLocale's default
    /// and Qt's own translations follow each published language.
    explicit TranslationProvider(LocaleSettings &settings, bool applyToolkitLocale = true, QObject *parent = nullptr);
    /// The same over settings of its own (English until they are changed).
    explicit TranslationProvider(bool applyToolkitLocale = true, QObject *parent = nullptr);
    ~TranslationProvider() override;

    /// The provider of the process; throws StateError when there is none.
    static TranslationProvider &of();
    static bool exists();

    AppLocale locale() const { return m_locale; }
    LocaleSettings &settings() const { return m_settings; }
    const Translations &translations() const { return *m_root; }
    /// The toolkit locale made of the language code alone.
    QLocale toolkitLocale() const { return QLocale(languageCode(m_locale)); }

signals:
    /// The published language and texts were replaced: rebuild the texts on screen.
    void changed();

private:
    friend class LocaleSettings;
    TranslationProvider(std::unique_ptr<LocaleSettings> own, LocaleSettings *settings, bool applyToolkitLocale,
                        QObject *parent);
    void publish(AppLocale locale);

    std::unique_ptr<LocaleSettings> m_ownSettings;
    LocaleSettings &m_settings;
    bool m_applyToolkitLocale;
    AppLocale m_locale = AppLocale::en;
    const Translations *m_root = nullptr;
    /// The provider before this one, published again when this one goes.
    QPointer<TranslationProvider> m_previous;
};

/// Sets QLocale's default to `locale`'s language and installs Qt's own translation
/// catalogue for it (removing the one installed before). Gives whether a catalogue
/// was installed (never for English, whose texts are Qt's built-in ones).
bool applyToolkitLocale(AppLocale locale);

/// The path of Qt's catalogue for `locale` ("qtbase_<code>.qm" in Qt's translations
/// folder, else the first regional one such as "qtbase_pt_BR.qm"), empty when there is
/// none.
QString qtTranslationFile(AppLocale locale);

} // namespace ondrel
