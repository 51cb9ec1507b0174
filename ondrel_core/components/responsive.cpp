#include "ondrel_core/components/responsive.h"

#include "ondrel_core/theme/breakpoints.h"

#include <QEvent>

namespace ondrel {

Responsive::Responsive(QWidget *mobileChild, QWidget *desktopChild, QWidget *parent)
    : QWidget(parent), m_mobile(mobileChild), m_desktop(desktopChild), m_stack(new QStackedLayout(this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_mobile);
    m_stack->addWidget(m_desktop);
    watchWindow();
    update();
}

QWidget *Responsive::currentChild() const { return m_stack->currentWidget(); }

void Responsive::watchWindow()
{
    QWidget *w = window();
    if (w == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = w;
    if (m_window && m_window != this)
        m_window->installEventFilter(this);
}

void Responsive::update()
{
    const bool mobile = ResponsiveExt::mobile(this);
    QWidget *want = mobile ? m_mobile : m_desktop;
    if (m_stack->currentWidget() != want) {
        m_stack->setCurrentWidget(want);
        emit layoutChanged(mobile);
    }
}

bool Responsive::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        update();
    return QWidget::eventFilter(watched, event);
}

void Responsive::showEvent(QShowEvent *event)
{
    watchWindow();
    update();
    QWidget::showEvent(event);
}

bool Responsive::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        watchWindow();
        update();
    } else if (event->type() == QEvent::Resize && window() == this) {
        update();
    }
    return QWidget::event(event);
}

} // namespace ondrel
