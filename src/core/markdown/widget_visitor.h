#pragma once
// WidgetVisitor: walks the parsed Markdown and builds the span tree, one root per top-level block,
// choosing each node's class by the element's tag.
#include "markdown_config.h"
#include "md_element.h"
#include "span_node.h"

#include <QHash>
#include <QRegularExpression>
#include <functional>
#include <memory>
#include <vector>

class WidgetVisitor;

using SpanNodeFactory =
    std::function<std::unique_ptr<SpanNode>(const MdElement &, const MarkdownConfig &, WidgetVisitor &)>;

struct SpanNodeGeneratorWithTag {
    QString tag;
    SpanNodeFactory generator;
};

// The generator of "latex" elements (a LatexNode from the element's attributes and text).
SpanNodeGeneratorWithTag latexGenerator();

const QRegularExpression &defaultSplitRegExp();

class WidgetVisitor {
public:
    using NodeAccepted = std::function<void(SpanNode *node, int rootIndex)>;

    explicit WidgetVisitor(const MarkdownConfig &config,
                           const QList<SpanNodeGeneratorWithTag> &generators = {},
                           NodeAccepted onNodeAccepted = {},
                           const QRegularExpression &splitRegExp = defaultSplitRegExp());

    // Starts a new root (one per top-level parser node); returns its index.
    int beginRoot();
    std::unique_ptr<SpanNode> endRoot();

    bool visitElementBefore(const MdElement &element);
    void visitElementAfter(const MdElement &element);
    void visitText(const QString &text);

    std::unique_ptr<SpanNode> getNodeByElement(const MdElement &element, const MarkdownConfig &config);

    const MarkdownConfig &config() const { return m_config; }
    const QRegularExpression &splitRegExp() const { return m_split; }

private:
    MarkdownConfig m_config;
    QHash<QString, SpanNodeFactory> _tag2node;
    // Tag lookups by the tag text's storage: the parser hands out the same strings every time.
    // The held copy keeps the storage (and so the key) alive.
    QHash<const void *, std::pair<QString, const SpanNodeFactory *>> m_byStorage;
    std::unique_ptr<SpanNode> m_root;
    std::vector<SpanNode *> _spansStack;
    int _rootIndex = -1;
    NodeAccepted m_onNodeAccepted;
    QRegularExpression m_split;
    TextNode *m_lastText = nullptr; // adjacent text of one parent merges into one run
    MdTextStyle m_textStyle;
};
