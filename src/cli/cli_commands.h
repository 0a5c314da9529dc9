#pragma once
// The subcommands of quorlin-cli. Each takes its own arguments (the subcommand name first)
// and returns the exit status: 0 done, 1 the work failed (a provider or the store), 2 bad
// input (unknown ids, an empty question, bad options), 130 cancelled with Ctrl+C.
// Failures are one line on standard error; results go to standard output.
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace CliCommands {

// Bad input: reported on one line, exit status 2, nothing written.
struct InputError {
    QString text;
};

// Parses the options of one subcommand (adding --help); false when --help was answered.
// Throws InputError for unknown options.
bool parse(QCommandLineParser &parser, const QStringList &arguments, const QString &usage,
           const QString &description);

// When no model list was ever downloaded, one configuration pass as the app runs it (with a
// short time-out); when it brings none, one line on standard error says that the built-in
// list is used. At most once per process.
void ensureModelList();

enum Status { Ok = 0, Failed = 1, BadInput = 2, Cancelled = 130 };

int run(const QStringList &arguments);

int notebooks(const QStringList &arguments);
// "models" lists the enabled models; "models add|remove|enable|disable|discover|refresh"
// manage them.
int models(const QStringList &arguments);
int listModels(const QStringList &arguments);
int notes(const QStringList &arguments);
int show(const QStringList &arguments);
int ask(const QStringList &arguments);

} // namespace CliCommands
