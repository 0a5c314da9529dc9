// The quorlin executable: the desktop application that hosts the App library.
#include "app_main.h"
#include "common/log_policy.h"
#include "shell/single_instance.h"
#include "start_check.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    LogPolicy::applyDefaults();
    // A widget application: the platform's print dialog is a widget (the views are all Qt Quick).
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORLIN_VERSION));
    // The id of the desktop entry, the metadata and the icon: the desktop groups the window
    // with its entry and shows its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.quorlin.Quorlin"));
    const QStringList args = QCoreApplication::arguments();
    const bool smokeTest = args.contains(QStringLiteral("--smoke-test"));
    if (smokeTest)
        StartCheck::arm();
    // A second start brings the running window to the front instead of opening another one
    // on the same files; --new-instance opens one anyway (so does the start check, which must
    // not hand itself to a window the user has open).
    SingleInstance instance;
    if (!smokeTest && !args.contains(QStringLiteral("--new-instance"))) {
        if (!instance.claim())
            return 0;
        QObject::connect(&instance, &SingleInstance::activationRequested, &app, &SingleInstance::raiseWindows);
    }
    return appMain(app);
}
