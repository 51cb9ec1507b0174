#include "ondrel_core/utils/app_logger.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondrel Setup App"));
    ondrel::AppLogger::init(nullptr, nullptr);
    ondrel::AppLogger::info(QStringLiteral("Ondrel Setup App startup"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Ondrel Setup App"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
