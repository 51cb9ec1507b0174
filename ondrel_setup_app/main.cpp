// The program: the application object, then the app's start-up (startup/app_startup.h).
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/startup/app_startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    using namespace ondrel;
    // The UI toolkit. Where the build links the web view in, its engine needs the
    // window's OpenGL contexts shared before the application object exists.
    prepareDeviceWebBeforeApplication();
    QApplication app(argc, argv);
    AppStartup startup(app);
    startup.showWindow();
    return app.exec();
}
