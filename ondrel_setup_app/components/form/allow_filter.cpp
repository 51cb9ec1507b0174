/*
 * Reduces text to the characters a mode allows and corrects a line edit's input in place instead
 * of refusing it.
 */
#include "ondrel_setup_app/components/form/allow_filter.h"

namespace ondrel {

namespace {
// ASCII digits only; QChar::isDigit() would also accept those of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
} // namespace

QString AllowFilter::apply(Mode mode, const QString &text)
{
    QString out;
    out.reserve(text.size());
    if (mode == Mode::Digits) {
        for (QChar c : text)
            if (isDigit(c))
                out.append(c);
        return out;
    }
    qsizetype i = 0;
    if (!text.isEmpty() && text.at(0) == QLatin1Char('-')) {
        out.append(text.at(0));
        i = 1;
    }
    for (; i < text.size() && isDigit(text.at(i)); ++i)
        out.append(text.at(i));
    return out;
}

QValidator::State AllowFilter::validate(QString &input, int &pos) const
{
    const QString kept = apply(m_mode, input);
    // In Digits mode, "1a2" with the caret at 2 becomes "12" with the caret at 1.
    if (kept != input) {
        // Keep the caret after the characters that survived in front of it.
        const QString before = apply(m_mode, input.left(pos));
        pos = int(qMin(before.size(), kept.size()));
        input = kept;
    }
    return Acceptable;
}

} // namespace ondrel
