/*
 * Keeps one text table per language and publishes the current one to the whole process.
 * LocaleSettings builds tables on demand and, when the language is set, hands it to its registered
 * provider. The provider swaps its root pointer, brings Qt's default locale and catalogue into
 * line if asked to, and then signals the change. Providers form a stack through g_provider and
 * m_previous, and texts() reads the newest. Settings passed in by reference must outlive their
 * provider.
 */
#include "ondrel_setup_app/i18n/locale_settings.h"

#include "ondrel_core/utils/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace ondrel {

namespace {

// Top of the provider stack; null means that reading texts throws.
TranslationProvider *g_provider = nullptr;

} // namespace

// ---- LocaleSettings -------------------------------------------------------------

LocaleSettings::LocaleSettings(std::function<QStringList()> preferredLocales, QObject *parent)
    : QObject(parent), m_preferredLocales(std::move(preferredLocales))
{
    if (!m_preferredLocales)
        m_preferredLocales = [] { return QLocale::system().uiLanguages(); };
    translations(AppLocale::en);
}

LocaleSettings::~LocaleSettings() = default;

AppLocale LocaleSettings::useDeviceLocale()
{
    return setLocale(chooseAppLocale(m_preferredLocales()));
}

AppLocale LocaleSettings::setLocale(AppLocale locale)
{
    // Built before anything changes, so a failure while building leaves the current language as it
    // was.
    translations(locale);
    // An unset language differs from every value, so the first call emits localeChanged even for
    // English.
    const bool changed = m_current != locale;
    m_current = locale;
    // The provider goes first, so slots on localeChanged find it already switched.
    if (m_provider)
        m_provider->publish(locale);
    if (changed)
        emit localeChanged(locale);
    return locale;
}

AppLocale LocaleSettings::currentLocale() const
{
    return m_current.value_or(AppLocale::en);
}

const Translations &LocaleSettings::translations(AppLocale locale)
{
    auto it = m_built.find(locale);
    if (it == m_built.end()) {
        // The map holds pointers, so a table keeps its address for as long as the settings live;
        // the provider stores that address and compares it.
        it = m_built.emplace(locale, buildTranslations(locale)).first;
        ++m_buildCounts[locale];
    }
    return *it->second;
}

bool LocaleSettings::isBuilt(AppLocale locale) const
{
    return m_built.count(locale) > 0;
}

int LocaleSettings::buildCount(AppLocale locale) const
{
    const auto it = m_buildCounts.find(locale);
    return it == m_buildCounts.end() ? 0 : it->second;
}

// ---- TranslationProvider ----------------------------------------------------------

TranslationProvider::TranslationProvider(LocaleSettings &settings, bool applyToolkitLocale, QObject *parent)
    : TranslationProvider(nullptr, &settings, applyToolkitLocale, parent)
{
}

TranslationProvider::TranslationProvider(bool applyToolkitLocale, QObject *parent)
    : TranslationProvider(std::make_unique<LocaleSettings>(), nullptr, applyToolkitLocale, parent)
{
}

// Callers give either `own` or `settingsArg`. m_ownSettings is declared before m_settings, so it
// is filled by the time the reference is bound to it.
TranslationProvider::TranslationProvider(std::unique_ptr<LocaleSettings> own, LocaleSettings *settingsArg,
                                         bool applyToolkitLocale, QObject *parent)
    : QObject(parent), m_ownSettings(std::move(own)), m_settings(settingsArg ? *settingsArg : *m_ownSettings),
      m_applyToolkitLocale(applyToolkitLocale)
{
    LocaleSettings &settings = m_settings;
    settings.m_provider = this;
    m_previous = g_provider;
    g_provider = this;
    const AppLocale current = settings.currentLocale();
    m_locale = settings.isBuilt(current) ? current : AppLocale::en;
    m_root = &settings.translations(m_locale);
    // The qualifier is needed because the bool parameter hides the function of the same name.
    if (m_applyToolkitLocale)
        ondrel::applyToolkitLocale(m_locale);
}

TranslationProvider::~TranslationProvider()
{
    // A newer provider may have registered with the same settings since; its registration must
    // stay.
    if (m_settings.m_provider == this)
        m_settings.m_provider = nullptr;
    // A provider that is not on top leaves the published texts and the toolkit locale alone.
    if (g_provider != this)
        return;
    g_provider = m_previous;
    // Puts the toolkit locale back to the language of the provider that is now on top again.
    if (g_provider && g_provider->m_applyToolkitLocale)
        ondrel::applyToolkitLocale(g_provider->m_locale);
}

TranslationProvider &TranslationProvider::of()
{
    if (!g_provider)
        throw StateError(QStringLiteral(
            "No TranslationProvider: texts are read before the TranslationProvider was made"));
    return *g_provider;
}

bool TranslationProvider::exists()
{
    return g_provider != nullptr;
}

void TranslationProvider::publish(AppLocale locale)
{
    const Translations *root = &m_settings.translations(locale);
    // Each language has a single table within the settings, so an equal address means the language
    // is already published and no signal is due.
    if (root == m_root)
        return;
    m_locale = locale;
    m_root = root;
    if (m_applyToolkitLocale)
        ondrel::applyToolkitLocale(locale);
    // Emitted last, so slots that call texts() read the new table.
    emit changed();
}

const Translations &Translations::of()
{
    return TranslationProvider::of().translations();
}

const Translations &texts()
{
    return TranslationProvider::of().translations();
}

// ---- Qt's own texts ----------------------------------------------------------------

QString qtTranslationFile(AppLocale locale)
{
    // Qt ships most catalogues per language ("qtbase_de.qm"), some only per region
    // ("qtbase_pt_BR.qm"); a regional catalogue is better than none.
    const QDir dir(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    const QString code = languageCode(locale);
    const QString exact = QStringLiteral("qtbase_") + code + QStringLiteral(".qm");
    if (dir.exists(exact))
        return dir.filePath(exact);
    // Sorted by name, so the choice among several regional files is the same on each run.
    const QStringList regional = dir.entryList(
        {QStringLiteral("qtbase_") + code + QStringLiteral("_*.qm")}, QDir::Files, QDir::Name);
    return regional.isEmpty() ? QString() : dir.filePath(regional.first());
}

bool applyToolkitLocale(AppLocale locale)
{
    // Set before the early returns, so the default locale changes for English and for a missing
    // catalogue as well.
    QLocale::setDefault(QLocale(languageCode(locale)));
    // Shared by every call in the process: the previous catalogue is taken out first, so
    // catalogues never pile up.
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (locale == AppLocale::en || !QCoreApplication::instance())
        return false;
    const QString file = qtTranslationFile(locale);
    if (file.isEmpty())
        return false;
    // The unique_ptr frees the translator if loading fails; after installation the static pointer
    // takes over ownership.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(file))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = translator.release();
    return true;
}

} // namespace ondrel
