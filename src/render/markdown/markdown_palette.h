#pragma once
// MarkdownPalette: the colours of message text and code that stay readable in both themes.
// Every text colour reaches kMinContrast (WCAG 2 contrast ratio) against what it is drawn on:
// the dark theme takes the dark counterparts of the light colours (a11y-dark beside a11y-light
// for code, GitHub's dark shades for quotes and links), and any colour that still falls short
// (configured styles, raw HTML) is moved towards black or white until it reaches the ratio.
#include "markdown/markdown_config.h"

#include <QColor>

class QTextDocument;

namespace MarkdownPalette {

constexpr double kMinContrast = 4.5;

// WCAG relative luminance and contrast ratio (alpha ignored: blend first).
double luminance(const QColor &c);
double contrast(const QColor &a, const QColor &b);
// `top` with its alpha laid over an opaque `bottom`.
QColor blend(const QColor &top, const QColor &bottom);
// fg unchanged when it reaches `ratio` on bg; otherwise mixed with black (on a light bg) or
// white (on a dark one) just enough to reach it.
QColor ensureContrast(const QColor &fg, const QColor &bg, double ratio = kMinContrast);

// What the text is drawn on: the conversation's surface, and the frames of code blocks
// (wrapped: the code wrapper's frame; otherwise the shaded table inside the text). In the light
// theme these are the darkest the colour schemes make them, so that contrast holds in all.
QColor pageBackground(bool dark);
QColor codeBackground(bool dark, bool wrapped);

// The highlight table of the dark theme (after a11y-dark).
const HighlightTheme &a11yDarkTheme();
// The table code blocks use: in dark, a11y-dark; in light, the configured table with each
// colour brought to the contrast it needs on the light code frame.
HighlightTheme codeTheme(const HighlightTheme &configured, bool dark, bool wrapped);

// The dark counterpart of a colour the light styles use (quote text, links, rules); other
// colours pass through.
QColor darkCounterpart(const QColor &light);

// Walks the characters of `doc` from `from` on and makes every foreground readable on what
// lies behind it (the character's own background over its table's or the page's). Characters
// without a foreground show `defaultText`, which the view guarantees.
void enforceContrast(QTextDocument *doc, int from, bool dark, const QColor &pageBg);

} // namespace MarkdownPalette
