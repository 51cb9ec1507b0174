/*
 * Maps language values to codes and picks one of them for a list of preferred locales. Each
 * preferred text is split into language, script and region, scored against every supported
 * language, and the best score decides. English doubles as the fallback, so chooseAppLocale checks
 * separately whether an English result was really asked for before it stops at that entry.
 */
#include "ondrel_setup_app/i18n/app_locale.h"

#include <QRegularExpression>

namespace ondrel {

namespace {

// Indexed by the enum's numeric value, so the order must match AppLocale, and the loop bound in
// appLocaleFromLanguageCode must match the length.
const char *const kCodes[] = {"en", "de", "es", "fr", "it", "nl", "pt"};

// One side of the locale comparison: a language code with optional script and region.
struct LocaleParts {
    QString language;
    std::optional<QString> script;
    std::optional<QString> region;
};

std::optional<LocaleParts> parseLocaleText(const QString &text)
{
    // Case matters: the language must be lower case and a two-letter region upper case. "de-DE"
    // skips the script group because "DE" has two letters, not four.
    static const QRegularExpression pattern(QStringLiteral(
        "^([a-z]{2,3})(?:[-_]([A-Za-z]{4}))?(?:[-_]([A-Z]{2}|[0-9]{3}))?$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    LocaleParts parts;
    parts.language = m.captured(1);
    if (m.hasCaptured(2) && !m.captured(2).isEmpty())
        parts.script = m.captured(2);
    if (m.hasCaptured(3) && !m.captured(3).isEmpty())
        parts.region = m.captured(3);
    return parts;
}

int score(const LocaleParts &wanted, const LocaleParts &candidate)
{
    int s = 0;
    const bool sameLanguage = wanted.language == candidate.language;
    if (sameLanguage)
        s += 4;
    // Checking wanted.script first keeps two absent scripts from counting as a match; the region
    // test does the same.
    if (sameLanguage && wanted.script && wanted.script == candidate.script)
        s += 3;
    if (wanted.region && wanted.region == candidate.region)
        s += 2;
    if (candidate.script == wanted.script && candidate.region == wanted.region)
        s += 1;
    return s;
}

// The language part of a locale text, whatever its form: everything before the first
// "-" or "_".
QString languagePart(const QString &text)
{
    int end = text.size();
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == u'-' || text[i] == u'_') {
            end = i;
            break;
        }
    }
    return text.left(end);
}

} // namespace

QString languageCode(AppLocale locale)
{
    return QString::fromLatin1(kCodes[static_cast<int>(locale)]);
}

QString toString(AppLocale locale)
{
    return QStringLiteral("AppLocale.") + languageCode(locale);
}

std::optional<AppLocale> appLocaleFromLanguageCode(const QString &code)
{
    for (int i = 0; i < 7; ++i) {
        if (code == QLatin1String(kCodes[i]))
            return static_cast<AppLocale>(i);
    }
    return std::nullopt;
}

const AppLocaleUtils &AppLocaleUtils::instance()
{
    static const AppLocaleUtils utils;
    return utils;
}

AppLocaleUtils::AppLocaleUtils()
    : m_locales{AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr,
                AppLocale::it, AppLocale::nl, AppLocale::pt}
{
}

const QList<AppLocale> &AppLocaleUtils::locales() const
{
    return m_locales;
}

QList<QLocale> AppLocaleUtils::supportedLocales() const
{
    QList<QLocale> result;
    for (AppLocale l : m_locales)
        result.append(QLocale(languageCode(l)));
    return result;
}

AppLocale chooseAppLocale(const QStringList &preferredLocales)
{
    const auto &values = AppLocaleUtils::instance().locales();
    for (const QString &text : preferredLocales) {
        AppLocale result = AppLocale::en;
        if (const auto wanted = parseLocaleText(text)) {
            int bestScore = -1;
            AppLocale best = AppLocale::en;
            for (AppLocale value : values) {
                const int s = score(*wanted, LocaleParts{languageCode(value), {}, {}});
                // The strict comparison keeps the earlier language on a tie.
                if (s > bestScore) {
                    bestScore = s;
                    best = value;
                }
            }
            // Candidates carry a language alone, so "de-DE" scores 4 against de and "de" scores 5.
            // For "ja" each candidate scores 1 for the equally absent script and region, which
            // must not count as a match; hence the threshold of 2.
            result = bestScore < 2 ? AppLocale::en : best;
        }
        if (result != AppLocale::en)
            return result;
        // English may be the fallback here. In "ja-JP", "fr-CH" the first entry is passed over and
        // French wins, while "en_US.UTF-8" fails the pattern but still decides for English.
        if (languagePart(text) == QLatin1String("en"))
            return AppLocale::en;
    }
    return AppLocale::en;
}

} // namespace ondrel
