#pragma once
// Highlighter: source text + language name -> a tree of nodes, each a piece of text or a
// group of children, optionally carrying a class name of the highlight vocabulary
// ("keyword", "string", "title", "params", "built_in", "literal", "meta", "attribute", ...).
#include <QList>
#include <QString>

struct HiNode {
    QString className;     // empty: no class of its own
    QString text;          // set on leaves
    QList<HiNode> children;
    bool isLeaf() const { return children.isEmpty(); }
};

class Highlighter {
public:
    static Highlighter &instance();
    // Unknown or empty language: one unclassed text node holding the whole code.
    QList<HiNode> highlight(const QString &code, const QString &language) const;
    bool supports(const QString &language) const;
};
