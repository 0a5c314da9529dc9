#pragma once
// MarkdownStream: the span tree of a text that grows piece by piece (a streaming answer).
// Blocks before the last top-level block that begins on a complete line can no longer change,
// so they are kept; only the text from that block on is parsed again. Text that may hold
// document-wide syntax (link reference definitions, footnotes) is parsed in full every time,
// and blocks whose source is unchanged are kept while the definitions stay the same.
// After every update the roots equal those of a full parse of the whole text.
#include "markdown_generator.h"

class MarkdownStream {
public:
    explicit MarkdownStream(MarkdownConfig config = MarkdownConfig(), MarkdownGenerator generator = {});

    struct Change {
        int kept = 0;     // roots [0, kept) are the same objects as before the update
        bool full = true; // the whole text was parsed
    };
    Change setText(const QString &text);
    void clear();

    const QString &text() const { return m_text; }
    const std::vector<MarkdownRoot> &roots() const { return m_roots; }
    const MarkdownConfig &config() const { return m_config; }
    const MarkdownGenerator &generator() const { return m_generator; }
    // Number of leading roots that later text can no longer change.
    int stableCount() const { return m_stable; }
    // Number of times the text has been handed to the parser.
    int parseCount() const { return m_parses; }

private:
    void updateStable();
    bool scanDocumentWide(int from);
    bool appendToPlainTail(const QString &text);
    static QString definitionLines(const QString &text);
    // Leading roots of `roots` (a full parse of the text) that read as the ones kept from `oldText`.
    int keptByText(const QString &oldText, const std::vector<MarkdownRoot> &roots) const;

    MarkdownConfig m_config;
    MarkdownGenerator m_generator;
    QString m_text;
    std::vector<MarkdownRoot> m_roots;
    int m_stable = 0;
    bool m_documentWide = false;
    QString m_definitions; // definitionLines of the text, while it holds document-wide syntax
    int m_parses = 0;
};
