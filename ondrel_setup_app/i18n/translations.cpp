/*
 * Reads one language's table by key index and falls back to the English table for an entry that is
 * nullptr. Both lookups wrap an index in a TextValue that points back to this root, so the root
 * must outlive it; text, renderText and pluralText then fetch the entry on each call.
 * buildTranslations picks the class for a locale.
 */
#include "ondrel_setup_app/i18n/translations.h"

namespace ondrel {

Translations::Translations(AppLocale locale)
    : Translations(i18n::languageTable(locale))
{
}

// The base class receives `this` before m_table is set, so its constructor must not read texts
// through it. The table is kept by pointer and has to outlive the root.
Translations::Translations(const i18n::LanguageTable &table)
    : TranslationsRootMembers(this), m_table(&table)
{
}

std::optional<TextValue> Translations::flatLookup(QStringView dottedKey) const
{
    const int index = i18n::keyIndex(dottedKey);
    if (index < 0 || !holds(index))
        return std::nullopt;
    return TextValue(this, index);
}

std::optional<TextValue> Translations::operator[](QStringView dottedKey) const
{
    // Every table has the same keys, so an index found once serves both lookups; a
    // key this table lacks is read from the English table by text()/pluralText().
    const int index = i18n::keyIndex(dottedKey);
    if (index < 0)
        return std::nullopt;
    return TextValue(this, index);
}

QString Translations::text(int index) const
{
    const char *t = m_table->texts[index];
    if (!t)
        t = i18n::languageTable(AppLocale::en).texts[index];
    return QString::fromUtf8(t);
}

QString Translations::renderText(int index, const QStringList &values) const
{
    return i18n::renderTemplate(text(index), i18n::parameterNames(index), values);
}

QString Translations::pluralText(int index, qint64 n) const
{
    // The plural rule is the one of the table that holds the text.
    const i18n::LanguageTable &table = holds(index) ? *m_table : i18n::languageTable(AppLocale::en);
    const int slot = i18n::kKeys[index].pluralSlot;
    // Each slot owns six consecutive forms: slot 2 with category other (5) reads entry 2 * 6 + 5 =
    // 17. A key of another kind has slot -1 and must not get here.
    const char *const *forms = table.plurals + slot * i18n::kPluralCategoryCount;
    const char *chosen = nullptr;
    for (i18n::PluralCategory c : i18n::pluralCategories(table.locale, n)) {
        // For French and n = 0 this tries the zero form, then the one form.
        chosen = forms[static_cast<int>(c)];
        if (chosen)
            break;
    }
    if (!chosen)
        chosen = forms[static_cast<int>(i18n::PluralCategory::other)];
    return i18n::renderTemplate(QString::fromUtf8(chosen), i18n::parameterNames(index),
                                {QString::number(n)});
}

std::unique_ptr<Translations> buildTranslations(AppLocale locale)
{
    switch (locale) {
    case AppLocale::en: return std::make_unique<Translations>();
    case AppLocale::de: return std::make_unique<TranslationsDe>();
    case AppLocale::es: return std::make_unique<TranslationsEs>();
    case AppLocale::fr: return std::make_unique<TranslationsFr>();
    case AppLocale::it: return std::make_unique<TranslationsIt>();
    case AppLocale::nl: return std::make_unique<TranslationsNl>();
    case AppLocale::pt: return std::make_unique<TranslationsPt>();
    }
    // Reached for a value that matches no case; it gets the English root.
    return std::make_unique<Translations>();
}

} // namespace ondrel
