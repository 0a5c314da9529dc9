#pragma once
// Languages highlighted line by line without a grammar: unified diffs (added, removed and
// hunk lines) and Dockerfiles (instructions, strings, comments, variables). Their structure
// is one line at a time, so a small scanner does what a grammar would.
#include "highlighter.h"

namespace line_highlighter {

// Canonical name ("diff", "dockerfile") of a name or alias, case-insensitive; empty otherwise.
QString canonical(const QString &language);
QStringList languages();
// Nodes for the whole text (language: a canonical name from above).
QList<HiNode> highlight(const QString &code, const QString &language);

} // namespace line_highlighter
