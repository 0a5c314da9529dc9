#include "markdown_stream.h"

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

MarkdownStream::Change MarkdownStream::setText(const QString &text)
{
    Change change;
    const int boundary = (m_stable < int(m_roots.size())) ? m_roots[size_t(m_stable)].sourceOffset : 0;
    const bool prefixHolds = m_stable > 0 && text.size() >= boundary
                             && QStringView(text).left(boundary) == QStringView(m_text).left(boundary);
    m_text = text;
    if (!prefixHolds) {
        m_documentWide = scanDocumentWide(0);
    } else if (!m_documentWide) {
        m_documentWide = scanDocumentWide(boundary);
    }
    if (!prefixHolds || m_documentWide) {
        m_roots = m_generator.buildRoots(m_text, m_config);
        change.kept = 0;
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
}
