#pragma once
// From highlighter nodes to styled text runs for the code block: the highlight table (the
// a11y-light colours) and convertHiNodes / highLightSpans.
#include "highlighter.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTextCharFormat>

#include <optional>

// Class name -> token style.
using HiTheme = QHash<QString, QTextCharFormat>;

// The highlight table of the code block's configuration (light colours after a11y-light).
const HiTheme &a11yLightTheme();

// One run of text; no format: the run has no style of its own (the surrounding default shows).
struct StyledRun {
    QString text;
    std::optional<QTextCharFormat> format;
};

// Depth-first walk: a node's token style is the one handed down from its parent if there is
// one, else the theme's entry for its class. The run's format is the token style merged with
// blockStyle (blockStyle wins where it sets a property); no format without a token style. So
// nested tokens take the colour of their outermost classed ancestor.
QList<StyledRun> convertHiNodes(const QList<HiNode> &nodes, const QTextCharFormat &blockStyle,
                                const HiTheme &theme = a11yLightTheme());

// The length of `line` without its trailing white space.
inline qsizetype trimmedLength(const QString &line)
{
    qsizetype n = line.size();
    while (n > 0 && line[n - 1].isSpace())
        --n;
    return n;
}

// Drops the trailing white space of a highlighted line (runs that hold only white space go).
template <typename Run>
void trimTrailingWhitespace(QList<Run> &runs)
{
    while (!runs.isEmpty()) {
        QString &t = runs.last().text;
        const qsizetype n = trimmedLength(t);
        if (n > 0) {
            t.truncate(n);
            return;
        }
        runs.removeLast();
    }
}

// One line: highlighted with its trailing white space removed, then converted.
QList<StyledRun> highLightSpans(const QString &line, const QString &language,
                                const QTextCharFormat &style);

// The lines of a code block ("\r\n", "\r" or "\n"; a final empty line dropped), highlighted as
// one text so that constructs spanning lines keep their colour, each line without its trailing
// white space.
QList<QList<StyledRun>> highlightCodeLines(const QString &code, const QString &language,
                                           const QTextCharFormat &style);

// The same for the nodes of a streaming block's session.
QList<QList<StyledRun>> convertHiLines(const QList<QList<HiNode>> &lines,
                                       const QTextCharFormat &style);
