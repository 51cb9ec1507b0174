/*
 * Builds a settings row whose whole area works as one switch. User toggles, from the switch or
 * from a click on the row, reach the owner through the switch's toggled signal, while setValue
 * writes the owner's state back silently. Enabled state lives on the inner switch, and the mouse
 * handlers ask it before acting.
 */
#include "ondrel_setup_app/components/form/modifier_switch.h"

#include "ondrel_core/components/switch.h"
#include "ondrel_core/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ondrel {

ModifierSwitch::ModifierSwitch(ModifierSwitchSpec spec, QWidget *parent)
    : QWidget(parent), m_onChanged(std::move(spec.onChanged))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(spec.title, this);
    m_title->setWordWrap(true);
    setTextRole(m_title, TextRole::Body);
    m_subtitle = new QLabel(spec.subtitle, this);
    m_subtitle->setWordWrap(true);
    setTextRole(m_subtitle, TextRole::BodySmall);
    setMuted(m_subtitle);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_switch = new Switch(this);
    m_switch->setChecked(spec.value);
    m_switch->setAccessibleName(spec.title);
    m_switch->setAccessibleDescription(spec.subtitle);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    connect(m_switch, &Switch::toggled, this, [this](bool on) {
        if (m_onChanged)
            m_onChanged(on);
    });
    // Focus given to the row lands on the switch, which handles the keys.
    setFocusProxy(m_switch);
    setEnabledSwitch(spec.enabled);
}

void ModifierSwitch::setValue(bool value)
{
    if (m_switch->isChecked() != value) {
        // Without the blocker, a redraw from the owner's state would call m_onChanged and report
        // the owner's own value back as a user change.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(value);
        m_switch->update();
    }
}

void ModifierSwitch::setEnabledSwitch(bool enabled)
{
    m_switch->setEnabled(enabled);
    // The dimmed title is the palette's disabled text (38 % of on-surface).
    m_title->setEnabled(enabled);
}

void ModifierSwitch::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_switch->setAccessibleDescription(subtitle);
}

void ModifierSwitch::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from travelling on to the parent widget; a disabled row lets it
    // through.
    if (event->button() == Qt::LeftButton && m_switch->isEnabled()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ModifierSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    // A click anywhere on the row toggles, as on the switch itself.
    if (event->button() == Qt::LeftButton && m_switch->isEnabled() && rect().contains(event->position().toPoint())) {
        // Signals are not blocked here, so the new state reaches m_onChanged. A release outside
        // the row's rectangle never gets this far, so dragging off cancels the click.
        m_switch->toggle();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace ondrel
