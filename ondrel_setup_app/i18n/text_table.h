#pragma once
// The compiled text tables and the rules that turn a table entry into a text: parameter
// rendering and the plural choice. The tables themselves are generated from texts/*.tsv.
#include "ondrel_setup_app/i18n/app_locale.h"

#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <initializer_list>
#include <optional>

namespace ondrel {

class Translations;

namespace i18n {

enum class ValueKind : unsigned char {
    Plain,  // a fixed text
    Params, // a text with named parameters
    Plural, // a text with forms per plural category, chosen by its one integer parameter
};

/// Plural categories, in the order of the forms stored per plural key.
enum class PluralCategory { zero, one, two, few, many, other };
inline constexpr int kPluralCategoryCount = 6;

struct KeyInfo {
    const char *key;    // the dotted key
    ValueKind kind;
    const char *params; // parameter names in accessor order, comma separated
    int pluralSlot;     // index among the plural keys, -1 for other kinds
};

/// One language's texts, UTF-8, in key order. A nullptr entry means the table lacks
/// the key; readers then fall back to English. For a plural key `texts` holds the
/// "other" form and `plurals[slot * kPluralCategoryCount + category]` every form.
struct LanguageTable {
    AppLocale locale;
    const char *const *texts;
    const char *const *plurals;
};

/// Index of a dotted key (exact, case-sensitive), or -1.
int keyIndex(QStringView dottedKey);
/// Parameter names of a key, in accessor order.
QStringList parameterNames(int index);
/// The generated table of a language.
const LanguageTable &languageTable(AppLocale locale);

/// Whether the integer parameter names (`n`, `count`, `percent`) are integers.
bool isIntegerParameter(QStringView name);

/// Puts each value in at every "{name}" place of `text`; `names` and `values` pair up.
/// Anything else, including braces around unknown names, stays as it is.
QString renderTemplate(const QString &text, const QStringList &names, const QStringList &values);

/// The cardinal plural categories that a count `n` may use in `locale`, most specific
/// first; the caller takes the first one that the text has a form for, else "other".
/// en, de, es, it, nl, pt: 0 -> zero, 1 -> one, else other.
/// fr: 0 -> zero, then one; 1 -> one; non-zero multiple of 1,000,000 -> many; else other.
QList<PluralCategory> pluralCategories(AppLocale locale, qint64 n);

} // namespace i18n

/// The value of a key found by dotted lookup: a plain text, or a function of the key's
/// named parameters (a plural text takes its one integer parameter).
class TextValue {
public:
    TextValue(const Translations *root, int index) : m_root(root), m_index(index) {}

    i18n::ValueKind kind() const;
    bool hasParameters() const { return kind() != i18n::ValueKind::Plain; }
    QStringList parameterNames() const;
    QString key() const;

    /// The text of a plain key; for a key with parameters, its unrendered template
    /// (the "other" form of a plural).
    QString text() const;

    /// Renders the text with named arguments (`n`, `count`, `percent` as integers, the
    /// others as texts). Throws ArgumentError when an argument of the key is missing or
    /// an unknown one is given, or an integer argument is not an integer.
    QString operator()(const QVariantHash &args = {}) const;

private:
    const Translations *m_root;
    int m_index;
};

} // namespace ondrel
