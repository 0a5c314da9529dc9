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
    m_definitions.clear();
    m_parses = 0;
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

QString MarkdownStream::definitionLines(const QString &text)
{
    // Lines that may define a footnote or a link reference ("[label]: ..."): they decide how the
    // references of every block read.
    QString out;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.contains(QLatin1String("]:")))
            out += t.toString() + QLatin1Char('\n');
    }
    return out;
}

int MarkdownStream::keptByText(const QString &oldText, const std::vector<MarkdownRoot> &roots) const
{
    // Under the same definitions a block reads the same when its source is the same and the
    // block after it in the source starts where it did (it ended in the same place): leading
    // blocks for which both hold are kept. The last block, and blocks out of source order
    // (footnotes, gathered at the end), are not.
    const auto sortedOffsets = [](const std::vector<MarkdownRoot> &list) {
        std::vector<int> out;
        for (const auto &r : list)
            out.push_back(r.sourceOffset);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<int> before = sortedOffsets(m_roots), after = sortedOffsets(roots);
    const auto endOf = [](const std::vector<int> &offsets, int from) {
        const auto it = std::upper_bound(offsets.begin(), offsets.end(), from);
        return it == offsets.end() ? -1 : *it;
    };
    const size_t n = std::min(roots.size(), m_roots.size());
    int kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const int from = roots[i].sourceOffset, to = endOf(after, from);
        if (m_roots[i].sourceOffset != from || (i > 0 && from <= roots[i - 1].sourceOffset) || to < 0
            || endOf(before, from) != to || to > oldText.size()
            || QStringView(oldText).mid(from, to - from) != QStringView(m_text).mid(from, to - from))
            break;
        kept = int(i) + 1;
    }
    return kept;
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
    const QString previous = m_text;
    m_text = text;
    if (!prefixHolds) {
        m_documentWide = scanDocumentWide(0);
    } else if (!m_documentWide) {
        m_documentWide = scanDocumentWide(boundary);
    }
    ++m_parses;
    if (!prefixHolds || m_documentWide) {
        const QString oldText = m_documentWide && sameMode ? previous : QString();
        std::vector<MarkdownRoot> roots = m_generator.buildRoots(m_text, m_config);
        const QString definitions = m_documentWide ? definitionLines(m_text) : QString();
        change.kept = oldText.isEmpty() || definitions != m_definitions ? 0 : keptByText(oldText, roots);
        // the same objects for the kept roots, as after a parse of the tail
        for (int i = 0; i < change.kept; ++i)
            roots[size_t(i)] = std::move(m_roots[size_t(i)]);
        m_roots = std::move(roots);
        m_definitions = definitions;
        change.full = true;
        m_stable = 0;
        if (!m_documentWide)
            updateStable();
        return change;
    }
    std::vector<MarkdownRoot> tail = m_generator.buildRoots(m_text, m_config, boundary);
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
