/*
 * Resolves dotted keys to indexes into the generated key table and turns the entry at an index
 * into text. TextValue carries such an index with a root: operator() checks the caller's arguments
 * against the key's parameter names, lines the values up in that order and hands them to the root,
 * which calls back into renderTemplate and pluralCategories. An index is used as given, so it must
 * be a valid one, as keyIndex returns on a match.
 */
#include "ondrel_setup_app/i18n/text_table.h"

#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/i18n/translations.h"

namespace ondrel::i18n {

int keyIndex(QStringView dottedKey)
{
    const QByteArray utf8 = dottedKey.toUtf8();
    for (int i = 0; i < kKeyCount; ++i) {
        if (utf8 == kKeys[i].key)
            return i;
    }
    return -1;
}

QStringList parameterNames(int index)
{
    const char *params = kKeys[index].params;
    // Splitting an empty string would give one empty name, which operator() would then demand as
    // an argument.
    if (!*params)
        return {};
    return QString::fromLatin1(params).split(u',');
}

const LanguageTable &languageTable(AppLocale locale)
{
    return *kLanguageTables[static_cast<int>(locale)];
}

bool isIntegerParameter(QStringView name)
{
    return name == u"n" || name == u"count" || name == u"percent";
}

QString renderTemplate(const QString &text, const QStringList &names, const QStringList &values)
{
    QString out;
    out.reserve(text.size() + 16);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'{') {
            // Without a closing brace indexOf gives -1 and the brace is copied as it stands. An
            // unknown name also copies just the brace and moves on by one: with n = 3, "{x {n}"
            // first tries the name "x {n", then still finds "{n}" and gives "{x 3".
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close > i) {
                const QStringView name = QStringView(text).mid(i + 1, close - i - 1);
                const qsizetype at = names.indexOf(name);
                if (at >= 0 && at < values.size()) {
                    out += values[at];
                    // Resuming behind the brace keeps an inserted value that itself contains "{n}"
                    // from being expanded.
                    i = close + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QList<PluralCategory> pluralCategories(AppLocale locale, qint64 n)
{
    if (locale == AppLocale::fr) {
        if (n == 0)
            return {PluralCategory::zero, PluralCategory::one};
        if (n == 1)
            return {PluralCategory::one};
        // Zero is a multiple as well, so it has to be handled before this. 2000000 gives many,
        // 1500000 gives other.
        if (n % 1000000 == 0)
            return {PluralCategory::many};
        return {PluralCategory::other};
    }
    if (n == 0)
        return {PluralCategory::zero};
    if (n == 1)
        return {PluralCategory::one};
    return {PluralCategory::other};
}

} // namespace ondrel::i18n

namespace ondrel {

i18n::ValueKind TextValue::kind() const
{
    return i18n::kKeys[m_index].kind;
}

QStringList TextValue::parameterNames() const
{
    return i18n::parameterNames(m_index);
}

QString TextValue::key() const
{
    return QString::fromLatin1(i18n::kKeys[m_index].key);
}

QString TextValue::text() const
{
    return m_root->text(m_index);
}

QString TextValue::operator()(const QVariantHash &args) const
{
    const QStringList names = parameterNames();
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!names.contains(it.key()))
            throw ArgumentError(QStringLiteral("Text %1 has no parameter %2").arg(key(), it.key()));
    }
    QStringList values;
    qint64 count = 0;
    for (const QString &name : names) {
        const auto it = args.find(name);
        if (it == args.end())
            throw ArgumentError(QStringLiteral("Text %1 needs the parameter %2").arg(key(), name));
        if (i18n::isIntegerParameter(name)) {
            bool ok = false;
            const qint64 v = it->toLongLong(&ok);
            // toLongLong also converts a string such as "3" and rounds a double, so both types are
            // refused even when ok is true.
            if (!ok || it->typeId() == QMetaType::QString || it->typeId() == QMetaType::Double)
                throw ArgumentError(QStringLiteral("Parameter %1 of %2 must be an integer").arg(name, key()));
            count = v;
            values.append(QString::number(v));
        } else {
            values.append(it->toString());
        }
    }
    switch (kind()) {
    case i18n::ValueKind::Plain:
        return m_root->text(m_index);
    case i18n::ValueKind::Params:
        return m_root->renderText(m_index, values);
    case i18n::ValueKind::Plural:
        return m_root->pluralText(m_index, count);
    }
    return {};
}

} // namespace ondrel
