#pragma once
// The seven text languages of the app and the choice of one of them from the system's
// preferred locales.
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

namespace ondrel {

/// A text language. The order is fixed: it is the order of the supported locales.
enum class AppLocale { en, de, es, fr, it, nl, pt };

/// "en", "de", ...: the language code (the value's name). No script and no region.
QString languageCode(AppLocale locale);
/// "AppLocale.de".
QString toString(AppLocale locale);
/// The value whose language code is `code` (exact, lower case), or none.
std::optional<AppLocale> appLocaleFromLanguageCode(const QString &code);

/// The locale utilities: the base language and the seven values in order.
class AppLocaleUtils {
public:
    static const AppLocaleUtils &instance();

    AppLocale baseLocale() const { return AppLocale::en; }
    /// The seven values in `AppLocale` order.
    const QList<AppLocale> &locales() const;
    /// The seven languages as toolkit locales with only their language code.
    QList<QLocale> supportedLocales() const;

private:
    AppLocaleUtils();
    QList<AppLocale> m_locales;
};

/// Chooses the text language from the system's preferred locales, most preferred
/// first, each written as text (language, optional script, optional region joined by
/// "-" or "_", e.g. "de-DE", "zh-Hans-CN", "es-419"): the first locale whose language
/// is one of the seven decides; an English locale decides for English; other languages
/// are passed over. A text that is not a well-formed locale counts as unsupported (and
/// decides for English when its language part is "en"). No decision gives English.
AppLocale chooseAppLocale(const QStringList &preferredLocales);

} // namespace ondrel
