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
    return QStringLiteral("The page's process ended");
}

} // namespace

void whenPageProcessLost(QWebEnginePage *page, QObject *context, std::function<void(const QString &detail)> lost)
{
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, context,
                     [page, lost = std::move(lost)](QWebEnginePage::RenderProcessTerminationStatus status,
                                                    int exitCode) {
                         // A process that ends normally (its page closed) leaves nothing unshown.
                         if (status == QWebEnginePage::NormalTerminationStatus)
                             return;
                         const QString detail = describeEnd(status, exitCode);
                         AppLogger::warn(QStringLiteral("Web view cannot show %1: %2")
                                             .arg(page->url().toDisplayString(QUrl::RemoveQuery), detail));
                         lost(detail);
                     });
}

} // namespace ondrel
