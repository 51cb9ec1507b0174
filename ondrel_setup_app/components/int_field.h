#pragma once
// A whole-number input that may be empty, with placeholder, unit and error line (the
// options of the operating-mode page).
//
//   auto *f = new IntField({.label = t.minPower(), .hint = "500–9000", .suffix = "W",
//                           .value = opts.minPower, .onChanged = [](std::optional<qint64> v) {...}});
//   f->setValue(opts.minPower); f->setErrorText(error);   // on every redraw
//
// Digits only. An empty field reports "absent"; so does a number too long for 64 bits.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace ondrel {

struct IntFieldSpec {
    QString label{};
    std::optional<QString> hint{};
    std::optional<QString> suffix{};
    std::optional<QString> errorText{};
    std::optional<qint64> value{};
    std::function<void(std::optional<qint64>)> onChanged{};
};

class IntField : public QWidget {
    Q_OBJECT
public:
    explicit IntField(IntFieldSpec spec, QWidget *parent = nullptr);

    void setValue(std::optional<qint64> value);
    void setErrorText(const std::optional<QString> &errorText);

    QLineEdit *lineEdit() const { return m_edit; }
    QLabel *errorLabel() const { return m_error; }

    static QString textOf(std::optional<qint64> value);
    /// The value a text stands for: trimmed; empty or beyond 64 bits is absent.
    static std::optional<qint64> parse(const QString &text);

private:
    QLineEdit *m_edit = nullptr;
    QLabel *m_error = nullptr;
    std::function<void(std::optional<qint64>)> m_onChanged;
    QString m_known;
};

} // namespace ondrel
