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
    // The block is a paragraph shown as plain text (too long to format): a paragraph node holding
    // one text node.
    bool plain = false;
};

class MarkdownGenerator {
public:
    // Extra inline syntax: TeX math (LatexSyntax). No extra block syntaxes exist.
    bool latexSyntax = true;
    QList<SpanNodeGeneratorWithTag> generators{latexGenerator()};
    qreal linesMargin = 8; // above and below every top-level block

    // Limits that keep hostile text cheap. Deeper nesting shows as plain text; a table with more
    // columns shows as its text, rows after maxTableRows (all tables together) as text; a paragraph, heading or cell longer than maxInlineBlockBytes
    // (UTF-8) is not parsed for inline syntax; a text longer than maxTextLength (UTF-16 units)
    // shows as plain paragraphs.
    int maxDepth = 32;
    int maxTableColumns = 64;
    int maxTableRows = 2000;
    int maxInlineBlockBytes = 32 * 1024;
    qsizetype maxTextLength = 512 * 1024;

    // Parses `data` from UTF-16 offset `from` (which must start a line) and builds the roots.
    std::vector<MarkdownRoot> buildRoots(const QString &data, const MarkdownConfig &config,
                                         int from = 0,
                                         const WidgetVisitor::NodeAccepted &onNodeAccepted = {}) const;

    // The last parse reached maxTableRows: how its tables end depends on the whole text.
    bool tableRowsSpent() const { return m_tableRowsSpent; }

private:
    mutable bool m_tableRowsSpent = false;
    std::vector<MarkdownRoot> plainRoots(const QString &data, const MarkdownConfig &config, int from,
                                         const WidgetVisitor::NodeAccepted &onNodeAccepted) const;
};
