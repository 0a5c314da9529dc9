#pragma once
// The subcommands of quorlin-cli. Each takes its own arguments (the subcommand name first)
// and returns the exit status: 0 done, 1 the work failed (a provider or the store), 2 bad
// input (unknown ids, an empty question, bad options), 130 cancelled with Ctrl+C.
// Failures are one line on standard error; results go to standard output.
#include <QStringList>

namespace CliCommands {

enum Status { Ok = 0, Failed = 1, BadInput = 2, Cancelled = 130 };

int run(const QStringList &arguments);

int notebooks(const QStringList &arguments);
int models(const QStringList &arguments);
int notes(const QStringList &arguments);
int show(const QStringList &arguments);
int ask(const QStringList &arguments);

} // namespace CliCommands
