/*
 * Turns mouse drags and the F5 key into a call of the stored refresh action. One event filter
 * serves both the viewport and the content widget: it remembers where a press at the top of the
 * list began and measures the release against it. Toasts go to the window's toast host, or to the
 * log when there is none.
 */
#include "ondrel_setup_app/components/refreshable_list.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ondrel {

RefreshableList::RefreshableList(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("pageList"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(20, 12, 20, 24);
    m_column->setSpacing(8);
    setWidget(m_content);
    viewport()->installEventFilter(this);
    m_content->installEventFilter(this);
}

void RefreshableList::refresh()
{
    if (!m_onRefresh)
        return;
    // Called from Qt event handlers, which an exception must not leave, so a failure is logged and
    // ends here.
    try {
        m_onRefresh();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Refresh failed: %1").arg(describeFailure(e)));
    } catch (...) {
        AppLogger::error(QStringLiteral("Refresh failed"));
    }
}

bool RefreshableList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton && verticalScrollBar()->value() == 0)
            m_pressAt = e->globalPosition();
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto *e = static_cast<QMouseEvent *>(event);
        // Pressed at y 200, a release at 280 refreshes and one at 279 does not.
        if (m_pressAt && e->globalPosition().y() - m_pressAt->y() >= 80)
            refresh();
        // An ignored release travels on from the content to the viewport and passes this filter
        // again; with the press forgotten, it cannot refresh twice.
        m_pressAt.reset();
    }
    // QScrollArea follows its widget's resizes in its own filter, so the event goes on to it.
    return QScrollArea::eventFilter(watched, event);
}

void RefreshableList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

void showTimedToast(const QWidget *context, ToastKind kind, const QString &text, std::chrono::milliseconds duration,
                    ToastPlacement placement)
{
    if (ToastHost *host = ToastHost::of(context))
        host->show(kind, text, duration, placement);
    else
        AppLogger::info(QStringLiteral("Toast: %1").arg(text));
}

} // namespace ondrel
