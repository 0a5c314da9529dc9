#include "markdown_stream.h"

#include <algorithm>

MarkdownStream::MarkdownStream(MarkdownConfig config, MarkdownGenerator generator)
    : m_config(std::move(config)), m_generator(std::move(generator))
{
}

void MarkdownStream::clear()
{
    m_text.clear();
    m_roots.clear();
    m_stable = 0;
    m_documentWide = false;
    m_parses = 0;
    m_tableRowsSpent = false;
}

bool MarkdownStream::scanDocumentWide(int from)
{
    // "[^" starts a footnote, "]:" ends the label of a reference definition.
    const QStringView v(m_text);
    for (qsizetype i = qMax(0, from - 1); i + 1 < v.size(); ++i) {
        const QChar a = v[i], b = v[i + 1];
        if ((a == QLatin1Char('[') && b == QLatin1Char('^')) || (a == QLatin1Char(']') && b == QLatin1Char(':')))
            return true;
    }
    return false;
}

bool MarkdownStream::appendToPlainTail(const QString &text)
{
    // The open block is a paragraph too long to format, so it shows its text as written. More
    // text on its last line cannot end it or change any block before it: it is appended as is,
    // without parsing the block again (which would cost its whole length for every piece).
    if (m_documentWide || m_roots.empty() || !m_roots.back().plain || text.size() <= m_text.size()
        || text.size() > m_generator.maxTextLength || !text.startsWith(m_text))
        return false;
    // The last line so far must already read as text: a line made only of marker characters
    // (rules, underlines, delimiter rows, list numbers, fences) or starting with a tag could
    // still become the start of another block.
    const qsizetype lineStart = qMax(m_text.lastIndexOf(QLatin1Char('\n')), m_text.lastIndexOf(QLatin1Char('\r'))) + 1;
    const QStringView line = QStringView(m_text).mid(lineStart).trimmed();
    static const QString markers = QStringLiteral("-=*_|:+#~`.0123456789> \t");
    if (line.isEmpty() || line.startsWith(QLatin1Char('<'))
        || std::all_of(line.begin(), line.end(), [](QChar c) { return markers.contains(c); }))
        return false;
    const QStringView added = QStringView(text).mid(m_text.size());
    for (const QChar c : added) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0xFDD0 && u <= 0xFDD3) || c.isSurrogate() || u == '[' || u == ']')
            return false; // line ends, characters the parser replaces, footnote and reference syntax
    }
    auto *p = static_cast<ElementNode *>(static_cast<ElementNode &>(*m_roots.back().node).children().front().get());
    if (p->children().size() != 1 || p->children().front()->kind() != SpanKind::Text)
        return false;
    static_cast<TextNode &>(*p->children().front()).appendText(added.toString());
    m_text = text;
    return true;
}

MarkdownStream::Change MarkdownStream::setText(const QString &text)
{
    Change change;
    if (appendToPlainTail(text)) {
        change.kept = int(m_roots.size()) - 1;
        change.full = false;
        return change;
    }
    const int boundary = (m_stable < int(m_roots.size())) ? m_roots[size_t(m_stable)].sourceOffset : 0;
    // Crossing the length above which text shows plain changes every block: parse it all.
    const bool sameMode = (text.size() > m_generator.maxTextLength) == (m_text.size() > m_generator.maxTextLength);
    const bool prefixHolds = m_stable > 0 && sameMode && text.size() >= boundary
                             && QStringView(text).left(boundary) == QStringView(m_text).left(boundary);
    m_text = text;
    if (!prefixHolds) {
        m_documentWide = scanDocumentWide(0);
    } else if (!m_documentWide) {
        m_documentWide = scanDocumentWide(boundary);
    }
    ++m_parses;
    if (!prefixHolds || m_documentWide || m_tableRowsSpent) {
        m_roots = m_generator.buildRoots(m_text, m_config);
        m_tableRowsSpent = m_generator.tableRowsSpent();
        change.kept = 0;
        change.full = true;
        m_stable = 0;
        if (!m_documentWide)
            updateStable();
        return change;
    }
    std::vector<MarkdownRoot> tail = m_generator.buildRoots(m_text, m_config, boundary);
    if (m_generator.tableRowsSpent()) { // the rows before the boundary count too: parse it all
        m_roots = m_generator.buildRoots(m_text, m_config);
        m_tableRowsSpent = true;
        m_stable = 0;
        updateStable();
        return change;
    }
    m_roots.erase(m_roots.begin() + m_stable, m_roots.end());
    for (auto &r : tail)
        m_roots.push_back(std::move(r));
    change.kept = m_stable;
    change.full = false;
    updateStable();
    return change;
}

void MarkdownStream::updateStable()
{
    // Offset of the last line break: a block that starts at or before it begins on a complete line.
    int lastBreak = -1;
    for (qsizetype i = m_text.size() - 1; i >= 0; --i) {
        const QChar c = m_text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lastBreak = int(i);
            break;
        }
    }
    m_stable = 0;
    for (int k = int(m_roots.size()) - 1; k >= 0; --k) {
        if (m_roots[size_t(k)].sourceOffset <= lastBreak) {
            m_stable = k;
            break;
        }
    }
    // A table takes its header row from the paragraph before it; while its rows may still
    // change, it can turn back into lines of that paragraph.
    const auto isTable = [this](int k) {
        const auto &children = static_cast<const ElementNode &>(*m_roots[size_t(k)].node).children();
        return children.size() == 1 && children.front()->kind() == SpanKind::Table;
    };
    while (m_stable > 0 && isTable(m_stable))
        --m_stable;
}
