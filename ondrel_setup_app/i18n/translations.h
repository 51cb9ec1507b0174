#pragma once
// Every user-visible text of the app, in seven languages.
//
// Reading texts (screens)
// -----------------------
//   #include "ondrel_setup_app/i18n/translations.h"
//
//   const Translations &t = texts();             // the published texts of the run
//   label->setText(t.landingpage.greeting());     // plain text: a const method
//   t.device.status.stateBlocked();               // nested namespaces are members
//   t.mode.options.defaultSuffixW(150);           // "(default 150 W)"
//   t.manualIp.description(vendor, product);      // text parameters: const QString &
//   t.landingpage.deviceCount(n);                 // the plural text, "1 device found"
//   t.title();                                    // the root key
//
// Every key "a.b.c" has the accessor t.a.b.c(...); a key with parameters takes them in
// the order in which the English text names them (n, count and percent are integers,
// every other parameter is a QString). The accessors are generated from the text tables
// (texts/<language>.tsv) at build time, so a key that is not in the tables does not
// compile. Integers are written as plain decimal digits; text arguments go in
// unchanged.
//
// texts() (== Translations::of()) returns the texts that the one TranslationProvider
// publishes; it throws StateError when no TranslationProvider exists. Start-up makes
// the provider (see locale_settings.h); a test that builds screens makes one too:
//   TranslationProvider provider;   // English texts, from settings of its own
// Re-read texts whenever TranslationProvider::changed() is emitted (the language is
// chosen once at start-up, so in practice this happens before the first screen).
//
// Lookup by dotted key (no screen needs it): t["landingpage.greeting"] gives an
// std::optional<TextValue>: none for an unknown key; value->text() for plain texts,
// (*value)({{"n", 3}}) to render one with named parameters. A table that lacks a key
// falls back to the English text.
//
// The current language: TranslationProvider::of().locale() (AppLocale::en until
// start-up has chosen it); languageCode(locale) gives "de", "fr", ...
#include "ondrel_setup_app/i18n/app_locale.h"
#include "ondrel_setup_app/i18n/text_table.h"
#include "ondrel_setup_app/i18n/translations_generated.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ondrel {

/// The root of one language's text table. The English root is `Translations` itself;
/// the other languages have the subclasses below. Namespace members (landingpage,
/// device, ...) and title() come from the generated base class.
class Translations : public TranslationsRootMembers {
public:
    /// The table of `locale`, as compiled into the program.
    explicit Translations(AppLocale locale = AppLocale::en);
    /// A root over another table of the same keys (tests use partial tables).
    explicit Translations(const i18n::LanguageTable &table);
    virtual ~Translations() = default;
    Translations(const Translations &) = delete;
    Translations &operator=(const Translations &) = delete;

    /// The published texts of the TranslationProvider; throws StateError without one.
    static const Translations &of();

    /// The language of this table.
    AppLocale locale() const { return m_table->locale; }

    /// Lookup by dotted key in this language's table, then in the English table.
    std::optional<TextValue> operator[](QStringView dottedKey) const;
    /// Lookup by dotted key in this language's table only (no fallback).
    std::optional<TextValue> flatLookup(QStringView dottedKey) const;

    // Used by the generated accessors and TextValue.
    /// The plain text of key `index` (for keys with parameters: the template).
    QString text(int index) const;
    /// The text of key `index` with `values` put in for its parameters (accessor order).
    QString renderText(int index, const QStringList &values) const;
    /// The plural text of key `index` for the count `n`.
    QString pluralText(int index, qint64 n) const;

private:
    bool holds(int index) const { return m_table->texts[index] != nullptr; }

    const i18n::LanguageTable *m_table;
};

class TranslationsDe : public Translations {
public:
    TranslationsDe() : Translations(AppLocale::de) {}
};
class TranslationsEs : public Translations {
public:
    TranslationsEs() : Translations(AppLocale::es) {}
};
class TranslationsFr : public Translations {
public:
    TranslationsFr() : Translations(AppLocale::fr) {}
};
class TranslationsIt : public Translations {
public:
    TranslationsIt() : Translations(AppLocale::it) {}
};
class TranslationsNl : public Translations {
public:
    TranslationsNl() : Translations(AppLocale::nl) {}
};
class TranslationsPt : public Translations {
public:
    TranslationsPt() : Translations(AppLocale::pt) {}
};

/// A new root of `locale`'s table (of its language's class). LocaleSettings builds each
/// language once and keeps it; screens read texts() instead.
std::unique_ptr<Translations> buildTranslations(AppLocale locale);

/// The published texts of the run (Translations::of()).
const Translations &texts();

} // namespace ondrel
