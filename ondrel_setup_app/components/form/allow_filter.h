#pragma once
// Input filters for line edits: an edit is reduced before it shows.
//
//   lineEdit->setValidator(new AllowFilter(AllowFilter::Mode::Digits, lineEdit));
//   AllowFilter::apply(AllowFilter::Mode::SignedLeadingNumber, "12-3")   // "12"
#include <QString>
#include <QValidator>

namespace ondrel {

class AllowFilter final : public QValidator {
public:
    enum class Mode {
        /// Every character that is not a decimal digit is dropped ("1a2" -> "12").
        Digits,
        /// Only the leading run of an optional minus sign and digits is kept ("12-3" -> "12",
        /// "a5" -> "", "-" -> "-").
        SignedLeadingNumber,
    };

    explicit AllowFilter(Mode mode, QObject *parent = nullptr) : QValidator(parent), m_mode(mode) {}

    static QString apply(Mode mode, const QString &text);

    State validate(QString &input, int &pos) const override;

private:
    Mode m_mode;
};

} // namespace ondrel
