/*
 * Reads a current-transformer ratio out of text, trying a quoted name in any letter case before a
 * bare lower-case one, and formats a ratio back: "CTratio": 12.5 gives 12.5, ct: 200 gives 200,
 * and a minus sign before the digits gives no match.
 */
#include "ondrel_device_api/repository/ct_ratio.h"

#include "ondrel_core/utils/errors.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace ondrel {

std::optional<double> parseCtRatio(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression quoted(QStringLiteral(R"("CTratio"\s*:\s*([0-9]+(?:\.[0-9]+)?))"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bare(QStringLiteral(R"(ct\s*:\s*([0-9]+(?:\.[0-9]+)?))"));
    QRegularExpressionMatch m = quoted.match(*text);
    if (!m.hasMatch())
        m = bare.match(*text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = m.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString formatCtRatio(double ratio)
{
    if (!std::isfinite(ratio))
        throw ArgumentError(QStringLiteral("The current-transformer ratio must be a finite number"));
    // Whole numbers under this bound fit qint64 exactly and print without decimal point or
    // exponent: 40.0 becomes 40, while 0.5 goes to the line below.
    if (ratio == std::trunc(ratio) && std::abs(ratio) < 1e15)
        return QString::number(static_cast<qint64>(ratio));
    return QString::number(ratio, 'g', QLocale::FloatingPointShortest);
}

} // namespace ondrel
