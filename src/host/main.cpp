// The quorlin executable: the desktop application that hosts the App library.
#include "app_main.h"
#include "shell/single_instance.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORLIN_VERSION));
    // A second start brings the running window to the front instead of opening another one
    // on the same files; --new-instance opens one anyway.
    SingleInstance instance;
    if (!QCoreApplication::arguments().contains(QStringLiteral("--new-instance"))) {
        if (!instance.claim())
            return 0;
        QObject::connect(&instance, &SingleInstance::activationRequested, &app, &SingleInstance::raiseWindows);
    }
    return appMain(app);
}
