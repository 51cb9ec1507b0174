#pragma once
// A one-line outlined text input whose text follows the text its owner gives it.
//
//   auto *f = new AdvancedTextField({.label = t.register_(), .text = "40001",
//                                    .onChanged = [](const QString &s) { ... },
//                                    .filter = AllowFilter::Mode::Digits});
//   f->setText(model.text);   // on every redraw; a no-op while the text is the same
//
// The owner's change callback gets the field's whole text after each user edit (after the
// filter, not trimmed). A redraw replaces the shown text only when it differs, so the caret
// and selection of an ongoing edit stay.
#include "ondrel_setup_app/components/form/allow_filter.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace ondrel {

struct AdvancedTextFieldSpec {
    QString label{};
    QString text{};
    std::function<void(const QString &)> onChanged{};
    std::optional<AllowFilter::Mode> filter{};
};

class AdvancedTextField : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedTextField(AdvancedTextFieldSpec spec, QWidget *parent = nullptr);

    void setText(const QString &text);
    void setLabel(const QString &label);
    void setOnChanged(std::function<void(const QString &)> onChanged);

    QString text() const;
    QLineEdit *lineEdit() const { return m_edit; }
    QLabel *label() const { return m_label; }

private:
    QLabel *m_label = nullptr;
    QLineEdit *m_edit = nullptr;
    std::function<void(const QString &)> m_onChanged;
    QString m_known;
};

} // namespace ondrel
