/*
 * Puts a caption over a line edit and reports the user's edits to the owner's callback. An edit
 * passes the optional filter first, then textEdited compares the result with m_known, and
 * textChanged stores it there. Text set by the owner updates m_known too, but raises no textEdited
 * and so calls no callback.
 */
#include "ondrel_setup_app/components/form/advanced_text_field.h"

#include "ondrel_core/theme/app_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ondrel {

AdvancedTextField::AdvancedTextField(AdvancedTextFieldSpec spec, QWidget *parent)
    : QWidget(parent), m_onChanged(std::move(spec.onChanged))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_label = new QLabel(this);
    setTextRole(m_label, TextRole::BodySmall);
    setMuted(m_label);
    m_label->setWordWrap(true);
    column->addWidget(m_label);
    m_edit = new QLineEdit(this);
    m_edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    // The edit owns the validator; without a filter, all text is accepted.
    if (spec.filter)
        m_edit->setValidator(new AllowFilter(*spec.filter, m_edit));
    m_edit->setText(spec.text);
    column->addWidget(m_edit);
    m_label->setBuddy(m_edit);
    setLabel(spec.label);
    // A keystroke that the filter drops leaves the text as it was: nothing to report.
    // (textEdited comes before textChanged, so m_known still holds the text before the edit.)
    m_known = m_edit->text();
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_known = text; });
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (text != m_known && m_onChanged)
            m_onChanged(text);
    });
    setFocusProxy(m_edit);
}

void AdvancedTextField::setText(const QString &text)
{
    if (m_edit->text() != text)
        m_edit->setText(text);
}

// The accessible name follows the caption, so both change together.
void AdvancedTextField::setLabel(const QString &label)
{
    m_label->setText(label);
    m_edit->setAccessibleName(label);
}

void AdvancedTextField::setOnChanged(std::function<void(const QString &)> onChanged)
{
    // The connection reads m_onChanged at each edit, so replacing it needs no reconnecting.
    m_onChanged = std::move(onChanged);
}

QString AdvancedTextField::text() const { return m_edit->text(); }

} // namespace ondrel
