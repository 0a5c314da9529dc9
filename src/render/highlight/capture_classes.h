#pragma once
// Capture names of tree-sitter highlight queries ("function.method", "string.escape", ...) ->
// class names of the highlight vocabulary ("title", "string", ...).
#include <QString>

namespace capture_classes {

// The class for a capture in a language (canonical name). Dotted names fall back to their
// shorter prefixes ("function.method.builtin" -> "function.method" -> "function"). Empty:
// the capture claims its text but gives it no class (operators, punctuation, plain variables).
QString classFor(const QString &capture, const QString &language);

} // namespace capture_classes
