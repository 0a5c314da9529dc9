#pragma once
// LogPolicy: how much the program logs. A release build writes warnings and above; debug and
// info lines (which name notes, models and server answers) stay off unless a logging rule
// asks for them (QT_LOGGING_RULES, QT_LOGGING_CONF or a qtlogging.ini), which Qt applies after
// these defaults. A debug build logs everything.
namespace LogPolicy {
// True when this is a release build (debug lines off by default).
bool isReleaseBuild();
// Installs the defaults above; call once at start, before anything logs.
void applyDefaults();
} // namespace LogPolicy
