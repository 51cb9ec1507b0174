/*
 * Tests a widget for being a Tab stop: focus policy and proxy first, then enabled state, then
 * visibility as the caller asks.
 */
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"

#include <QWidget>

namespace ondrel {

bool isTabStop(const QWidget *w, TabStopTest test)
{
    if (!w || (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy())
        return false;
    if (!test.evenDisabled && !w->isEnabled())
        return false;
    return test.shownIn ? w->isVisibleTo(test.shownIn) : w->isVisible();
}

} // namespace ondrel
