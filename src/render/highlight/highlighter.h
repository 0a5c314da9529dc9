#pragma once
// Highlighter: source text + language name -> a tree of nodes, each a piece of text or a
// group of children, optionally carrying a class name of the highlight vocabulary
// ("keyword", "string", "title", "params", "built_in", "literal", "meta", "attribute", ...).
//
// Built on tree-sitter: each known language has a compiled grammar and highlight queries; the
// query captures are mapped onto the class vocabulary (capture_classes.h). Parsers and queries
// are shared behind one lock, so any thread may highlight (one at a time); a HighlightSession
// belongs to the thread that made it.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct HiNode {
    QString className;     // empty: no class of its own
    QString text;          // set on leaves
    QList<HiNode> children;
    bool isLeaf() const { return children.isEmpty(); }
};

class Highlighter {
public:
    static Highlighter &instance();
    ~Highlighter();

    // Unknown or empty language: one unclassed text node holding the whole code.
    QList<HiNode> highlight(const QString &code, const QString &language) const;
    bool supports(const QString &language) const;

    // The canonical name of a language name or alias ("py" -> "python", "C++" -> "cpp"),
    // case-insensitive; empty when the language is unknown.
    static QString canonicalLanguage(const QString &language);
    // Canonical names of every language with a grammar.
    static QStringList languages();

    // Highlights the whole block once, then cuts the result into lines at "\r\n", "\r" or "\n"
    // (so comments and strings spanning lines keep their class on every line). A final empty
    // line is dropped; an empty text gives no lines.
    QList<QList<HiNode>> highlightLines(const QString &code, const QString &language) const;

    // Highlight queries of a language that could not be compiled by this tree-sitter runtime
    // and were left out (for diagnostics and tests); -1 when the language is unknown.
    int droppedQueryPatterns(const QString &language) const;
    // How many parses this process gave up past the time limit so far.
    int timedOutParses() const;

private:
    Highlighter();
    Highlighter(const Highlighter &) = delete;
    Highlighter &operator=(const Highlighter &) = delete;
    friend class HighlightSession;
    struct Private;
    std::unique_ptr<Private> d;
};

// Re-highlights a code block that grows while an answer streams in: keeps the previous syntax
// tree and lets tree-sitter re-parse only what changed.
class HighlightSession {
public:
    explicit HighlightSession(const QString &language);
    ~HighlightSession();
    HighlightSession(const HighlightSession &) = delete;
    HighlightSession &operator=(const HighlightSession &) = delete;

    // Replaces the text (typically the old text with more appended) and returns the new nodes.
    QList<HiNode> update(const QString &code);
    // The same cut into lines (as Highlighter::highlightLines); lines before the first change
    // are taken over from the previous call instead of being highlighted again.
    QList<QList<HiNode>> updateLines(const QString &code);
    const QString &language() const { return m_language; }

private:
    void *reparse(const QString &code, int *firstChange);  // the new tree or nullptr
    QString m_language;  // canonical, empty when unknown
    QString m_text;      // text of m_tree
    void *m_tree = nullptr;
    std::optional<QList<QList<HiNode>>> m_lines;  // the last updateLines result
};

// Cuts a node tree into lines at "\r\n", "\r" and "\n"; every piece keeps the classes of its
// ancestors. A final empty line is dropped.
QList<QList<HiNode>> splitHiNodesIntoLines(const QList<HiNode> &nodes);
