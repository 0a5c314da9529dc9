// The quorlin executable: the desktop application that hosts the App library.
#include "app_main.h"
#include "start_check.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORLIN_VERSION));
    // The id of the desktop entry, the metadata and the icon: the desktop groups the window
    // with its entry and shows its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.quorlin.Quorlin"));
    if (QCoreApplication::arguments().contains(QStringLiteral("--smoke-test")))
        StartCheck::arm();
    return appMain(app);
}
