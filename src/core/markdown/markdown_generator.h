#pragma once
// MarkdownGenerator: Markdown text -> span tree, one root per top-level block. The parser is
// cmark-gfm with the GitHub-flavoured extensions (tables, task lists, strikethrough, extended
// autolinks, footnotes), raw HTML kept as text, and LatexSyntax for TeX math.
#include "markdown_config.h"
#include "span_node.h"
#include "widget_visitor.h"

#include <QString>
#include <memory>
#include <vector>

struct MarkdownRoot {
    std::unique_ptr<SpanNode> node;
    int sourceOffset = 0; // UTF-16 offset in the text where the block's first line starts
};

class MarkdownGenerator {
public:
    // Extra inline syntax: TeX math (LatexSyntax). No extra block syntaxes exist.
    bool latexSyntax = true;
    QList<SpanNodeGeneratorWithTag> generators{latexGenerator()};
    qreal linesMargin = 8; // above and below every top-level block

    // Parses `data` from UTF-16 offset `from` (which must start a line) and builds the roots.
    std::vector<MarkdownRoot> buildRoots(const QString &data, const MarkdownConfig &config,
                                         int from = 0,
                                         const WidgetVisitor::NodeAccepted &onNodeAccepted = {}) const;
};
