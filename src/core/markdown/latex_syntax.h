#pragma once
// LatexSyntax: the inline TeX math syntax ($$…$$, $…$, \[…\], \(…\)). It runs inside the Markdown
// parser before the parser's own inline rules, at every position of inline text (never inside code).
//
// The parser consumes backslash escapes before any extension sees them, so `\[`, `\]`, `\(`, `\)`
// that are not themselves escaped are turned into private marker characters (the Unicode
// noncharacters U+FDD0…U+FDD3) before parsing, and restored afterwards wherever they are not math.
#include <QByteArray>
#include <QHash>
#include "md_element.h"

#include <QRegularExpression>
#include <QString>
#include <vector>

struct cmark_syntax_extension;

namespace LatexSyntax {

// The reference pattern of the syntax (multi-line, case-sensitive).
const QRegularExpression &pattern();

struct Formula {
    QString content;
    bool isInline = true;
};
// The onMatch rules: the formula and its kind from the whole matched text.
Formula onMatch(const QString &matched);
// The element attributes ("content", "isInline") of a match.
MdAttributes attributes(const QString &matched);

// Length in bytes of the match starting at `pos` of marker-encoded UTF-8 `s`, or 0.
int matchAt(const char *s, int len, int pos);

// While one exists (one parse, on this thread), matchAt remembers which closing delimiters a
// text lacks, so the texts it is given must stay alive and unchanged.
struct ParseScope {
    ParseScope();
    ~ParseScope();
    ParseScope(const ParseScope &) = delete;
    ParseScope &operator=(const ParseScope &) = delete;
};

// The parser input: the text from UTF-16 offset `from` as UTF-8, lines split at CR LF, CR or
// LF and joined by LF, unescaped backslash delimiters turned into markers.
struct EncodedText {
    QByteArray utf8;
    std::vector<int> lineStarts; // UTF-16 offset (in the whole text) where each line starts
    bool hasMarkers = false;
};
EncodedText encode(const QString &text, int from = 0);

// Marker-encoded UTF-8 back to text. `escaped`: the context processes backslash escapes (text,
// link targets), so a marker stands for its bracket alone; otherwise (code, raw HTML) for both
// characters.
QString restore(const char *s, int len, bool escaped);
inline bool hasMarker(const char *s, int len)
{
    for (int i = 0; i + 2 < len; ++i)
        if (static_cast<unsigned char>(s[i]) == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xB7
            && (static_cast<unsigned char>(s[i + 2]) & 0xFC) == 0x90)
            return true;
    return false;
}

// The parser extension (one per process). Its inline nodes are code nodes owned by it whose
// literal is the whole match, delimiters included.
cmark_syntax_extension *extension();

} // namespace LatexSyntax
