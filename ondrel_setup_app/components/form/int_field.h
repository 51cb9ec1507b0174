#pragma once
// A whole-number input whose value is never absent (the form fields of the Modbus editor).
//
//   auto *f = new form::IntField({.label = t.register_(), .value = 40001,
//                                 .onChanged = [](qint64 v) { ... }, .allowNegative = false});
//   f->setValue(model.value);   // on every redraw
//
// Only text that parses as a 64-bit number is reported; anything else (empty, a lone
// minus sign, too many digits) reports nothing and stays shown until the next redraw puts
// the owner's number back.
#include "ondrel_setup_app/components/form/advanced_text_field.h"

#include <QString>
#include <functional>
#include <optional>

namespace ondrel::form {

struct IntFieldSpec {
    QString label{};
    qint64 value = 0;
    std::function<void(qint64)> onChanged{};
    std::optional<QString> hint{};
    bool allowNegative = false;
};

class IntField : public AdvancedTextField {
    Q_OBJECT
public:
    explicit IntField(IntFieldSpec spec, QWidget *parent = nullptr);

    void setValue(qint64 value);
    void setOnIntChanged(std::function<void(qint64)> onChanged);

    /// The caption: the label alone, or "label — hint".
    static QString caption(const QString &label, const std::optional<QString> &hint);
    /// The number a text stands for: trimmed, an optional leading minus, digits, within 64 bits.
    static std::optional<qint64> parse(const QString &text);

private:
    std::function<void(qint64)> m_onIntChanged;
};

} // namespace ondrel::form
