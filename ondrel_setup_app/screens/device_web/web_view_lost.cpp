/*
 * Turns the engine's signal that a page's render process has ended into one log line and one call
 * of the caller's handler, with the wording of the end chosen by status.
 */
#include "ondrel_setup_app/screens/device_web/web_view_parts.h"

#include "ondrel_core/utils/app_logger.h"

#include <QWebEnginePage>

namespace ondrel {

namespace {

QString describeEnd(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    switch (status) {
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("The page's process ended with exit code %1").arg(exitCode);
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("The page's process crashed");
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("The page's process was killed");
    case QWebEnginePage::NormalTerminationStatus:
        break;
    }
    // Reached for a normal end, and for a status the switch does not list, so every value yields a
    // text.
    return QStringLiteral("The page's process ended");
}

} // namespace

void whenPageProcessLost(QWebEnginePage *page, QObject *context, std::function<void()> lost)
{
    // The raw `page` pointer is good inside the lambda because `page` is the sender: its
    // destruction drops the connection.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, context,
                     [page, lost = std::move(lost)](QWebEnginePage::RenderProcessTerminationStatus status,
                                                    int exitCode) {
                         // A process that ends normally (its page closed) leaves nothing unshown.
                         if (status == QWebEnginePage::NormalTerminationStatus)
                             return;
                         AppLogger::warn(QStringLiteral("Web view cannot show %1: %2")
                                             .arg(page->url().toDisplayString(QUrl::RemoveQuery),
                                                  describeEnd(status, exitCode)));
                         // Called unchecked, so `lost` must not be empty.
                         lost();
                     });
}

} // namespace ondrel
