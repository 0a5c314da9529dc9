// quorlin-cli: ask, list and print Quorlin's chats from a terminal. It shares the app's
// settings and notebooks (same application name, same folders), so a chat asked here
// opens in the app and the other way round.
#include "cli_commands.h"
#include "cli_io.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <memory>

int main(int argc, char *argv[])
{
    // Exporting lays text out with fonts, which needs a Gui application; its offscreen
    // platform needs no display. Every other command runs on a bare core application.
    CliIo::installLogHandler(); // before the application: its start-up may log too
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && qstrcmp(argv[1], "export") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORLIN_VERSION));
    return CliCommands::run(QCoreApplication::arguments());
}
