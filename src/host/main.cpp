// The quorlin executable: the desktop application that hosts the App library.
#include "app_main.h"
#include "common/log_policy.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    LogPolicy::applyDefaults();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORLIN_VERSION));
    return appMain(app);
}
