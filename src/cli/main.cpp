// quorlin-cli: ask, list and print Quorlin's chats from a terminal. It shares the app's
// settings and notebooks (same application name, same folders), so a chat asked here
// opens in the app and the other way round.
#include "cli_commands.h"
#include "cli_io.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORLIN_VERSION));
    CliIo::installLogHandler();
    return CliCommands::run(QCoreApplication::arguments());
}
