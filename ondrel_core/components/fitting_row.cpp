#include "ondrel_core/components/fitting_row.h"

#include <QResizeEvent>

namespace ondrel {

FittingRow::FittingRow(int spacing, QWidget *parent) : QWidget(parent)
{
    m_box = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(spacing);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FittingRow::addWidget(QWidget *widget)
{
    m_box->addWidget(widget, 1);
    updateGeometry();
}

int FittingRow::sideBySideWidth() const
{
    // Side by side the controls share the width equally: each needs the widest one's.
    int widest = 0;
    int shown = 0;
    for (int i = 0; i < m_box->count(); ++i) {
        QWidget *w = m_box->itemAt(i)->widget();
        if (!w || w->isHidden())
            continue;
        widest = std::max({widest, w->sizeHint().width(), w->minimumSizeHint().width(), w->minimumWidth()});
        ++shown;
    }
    return shown * widest + std::max(0, shown - 1) * m_box->spacing();
}

QSize FittingRow::minimumSizeHint() const
{
    // The widest control, whatever the arrangement: lying side by side is never a reason
    // to be wider.
    int width = 0;
    for (int i = 0; i < m_box->count(); ++i)
        if (QWidget *w = m_box->itemAt(i)->widget(); w && !w->isHidden())
            width = std::max({width, w->minimumSizeHint().width(), w->minimumWidth()});
    return {width, m_box->minimumSize().height()};
}

QSize FittingRow::sizeHint() const
{
    return {sideBySideWidth(), m_box->sizeHint().height()};
}

void FittingRow::arrange(int width)
{
    const QBoxLayout::Direction wanted = width >= sideBySideWidth() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_box->direction() == wanted)
        return;
    m_box->setDirection(wanted);
    updateGeometry(); // the height changes with the arrangement
}

void FittingRow::resizeEvent(QResizeEvent *event)
{
    arrange(event->size().width());
    QWidget::resizeEvent(event);
}

} // namespace ondrel
