/*
 * Turns a filtered text field into one that reports 64-bit whole numbers. The constructor gives
 * the base field the number as text and a keystroke filter, then sends each text change through
 * parse, which decides whether the owner hears of it.
 */
#include "ondrel_setup_app/components/form/int_field.h"

namespace ondrel::form {

IntField::IntField(IntFieldSpec spec, QWidget *parent)
    : AdvancedTextField({.label = caption(spec.label, spec.hint),
                         .text = QString::number(spec.value),
                         .onChanged = {},
                         .filter = spec.allowNegative ? AllowFilter::Mode::SignedLeadingNumber
                                                      : AllowFilter::Mode::Digits},
                        parent),
      m_onIntChanged(std::move(spec.onChanged))
{
    // Reads m_onIntChanged at call time, so a callback swapped in through setOnIntChanged takes
    // effect without reconnecting.
    setOnChanged([this](const QString &text) {
        if (const auto value = parse(text); value && m_onIntChanged)
            m_onIntChanged(*value);
    });
}

void IntField::setValue(qint64 value) { setText(QString::number(value)); }

void IntField::setOnIntChanged(std::function<void(qint64)> onChanged) { m_onIntChanged = std::move(onChanged); }

QString IntField::caption(const QString &label, const std::optional<QString> &hint)
{
    if (!hint)
        return label;
    return label + QStringLiteral(" \u2014 ") + *hint;
}

std::optional<qint64> IntField::parse(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = t.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Catches empty text (0 == 0) and a lone minus sign (1 == 1).
    if (i == t.size())
        return std::nullopt;
    for (qsizetype j = i; j < t.size(); ++j)
        if (t.at(j) < QLatin1Char('0') || t.at(j) > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    // Only ASCII digits get this far, so a failure here means overflow, as with
    // 9223372036854775808.
    const qint64 value = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace ondrel::form
