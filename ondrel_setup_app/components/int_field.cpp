/*
 * Builds a captioned digits-only input with optional unit and error line, and converts between its
 * text and an optional 64-bit number. User edits go through parse to the owner's callback; values
 * from the owner come in through setValue and are not reported back. m_known holds the last
 * settled text and separates real edits from keystrokes that were dropped.
 */
#include "ondrel_setup_app/components/int_field.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/form/allow_filter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ondrel {

IntField::IntField(IntFieldSpec spec, QWidget *parent) : QWidget(parent), m_onChanged(std::move(spec.onChanged))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *label = new QLabel(spec.label, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextRole(label, TextRole::BodySmall);
    setMuted(label);
    column->addWidget(label);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_edit = new QLineEdit(textOf(spec.value), this);
    m_edit->setValidator(new AllowFilter(AllowFilter::Mode::Digits, m_edit));
    m_edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    if (spec.hint)
        m_edit->setPlaceholderText(*spec.hint);
    m_edit->setAccessibleName(spec.label);
    label->setBuddy(m_edit);
    row->addWidget(m_edit, 1);
    if (spec.suffix) {
        auto *unit = new QLabel(*spec.suffix, this);
        unit->setTextFormat(Qt::PlainText);
        // Fields with "W" and with "min" under each other keep one width.
        unit->setMinimumWidth(unit->fontMetrics().horizontalAdvance(QStringLiteral("min")) + 4);
        setMuted(unit);
        row->addWidget(unit);
    }
    column->addLayout(row);
    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setProperty("errorText", true);
    column->addWidget(m_error);
    // Needs both m_edit and m_error, so it runs after they are created.
    setErrorText(spec.errorText);
    // A keystroke that the filter drops changes nothing and reports nothing (textEdited
    // comes before textChanged, so m_known still holds the text before the edit).
    m_known = m_edit->text();
    // textChanged also fires for setText, so m_known follows the owner's writes too. Those do not
    // fire textEdited, which is why setValue reports nothing.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_known = text; });
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (text != m_known && m_onChanged)
            m_onChanged(parse(text));
    });
    setFocusProxy(m_edit);
}

void IntField::setValue(std::optional<qint64> value)
{
    const QString text = textOf(value);
    // setText moves the cursor to the end and clears the undo history, so a redraw with unchanged
    // text must skip it. Typed "007" parses to 7, and a redraw with 7 then rewrites it as "7".
    if (m_edit->text() != text)
        m_edit->setText(text);
}

void IntField::setErrorText(const std::optional<QString> &errorText)
{
    const bool error = errorText.has_value();
    m_error->setText(errorText.value_or(QString()));
    m_error->setVisible(error);
    m_edit->setAccessibleDescription(errorText.value_or(QString()));
    // A changed property does not restyle the widget by itself, so repolish follows it, and only
    // when the error state flips. A new message for a standing error changes just the texts.
    if (m_edit->property("error").toBool() != error) {
        m_edit->setProperty("error", error);
        repolish(m_edit);
    }
}

QString IntField::textOf(std::optional<qint64> value) { return value ? QString::number(*value) : QString(); }

std::optional<qint64> IntField::parse(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // A minus sign is rejected too, so "-5" is absent.
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // Twenty nines pass the digit check but overflow, leaving ok false and the value absent.
    bool ok = false;
    const qint64 value = t.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace ondrel
