#include "markdown_view_item.h"

#include "markdown_segment.h"

#include <QDesktopServices>

namespace {
MarkdownViewItem::UrlOpener &urlOpener()
{
    static MarkdownViewItem::UrlOpener opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}
} // namespace

int MarkdownSegmentModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(segments.size());
}

QVariant MarkdownSegmentModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    MarkdownSegment *s = segments.at(index.row());
    switch (role) {
    case SegmentRole:
        return QVariant::fromValue(static_cast<QObject *>(s));
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownSegmentModel::roleNames() const
{
    return {{SegmentRole, "segment"}};
}

void MarkdownSegmentModel::removeFrom(int row)
{
    if (row >= segments.size())
        return;
    beginRemoveRows({}, row, int(segments.size()) - 1);
    const QList<MarkdownSegment *> gone = segments.mid(row);
    segments.resize(row);
    endRemoveRows();
    for (MarkdownSegment *s : gone)
        s->deleteLater();
}

void MarkdownSegmentModel::append(MarkdownSegment *segment)
{
    beginInsertRows({}, int(segments.size()), int(segments.size()));
    segments.append(segment);
    endInsertRows();
}

MarkdownViewItem::MarkdownViewItem(QQuickItem *parent)
    : QQuickItem(parent),
      m_renderer(m_theme),
      m_stream(MarkdownConfig::conversationConfig()),
      m_model(new MarkdownSegmentModel(this))
{
}

MarkdownViewItem::~MarkdownViewItem()
{
    // Segments point into the stream's tree: they go first.
    qDeleteAll(m_model->segments);
    m_model->segments.clear();
}

void MarkdownViewItem::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

void MarkdownViewItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_dirty = true;
    Q_EMIT textChanged();
    if (window())
        polish(); // coalesced: applied once before the next frame
    else
        apply();
}

void MarkdownViewItem::setDarkMode(bool dark)
{
    if (dark == m_theme.dark)
        return;
    m_theme.dark = dark;
    rebuildAll();
    Q_EMIT themeChanged();
}

void MarkdownViewItem::setTextColor(const QColor &c)
{
    if (c == m_theme.textColor)
        return;
    m_theme.textColor = c;
    rebuildAll();
    Q_EMIT themeChanged();
}

void MarkdownViewItem::rebuildAll()
{
    m_renderer = MarkdownRenderer(m_theme);
    for (MarkdownSegment *s : std::as_const(m_model->segments))
        s->rebuild();
}

bool MarkdownViewItem::openLink(const QString &href)
{
    const QUrl url(href.trimmed());
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
        return false;
    urlOpener()(url);
    return true;
}

void MarkdownViewItem::flush()
{
    if (m_dirty)
        apply();
}

void MarkdownViewItem::updatePolish()
{
    if (m_dirty)
        apply();
}

void MarkdownViewItem::apply()
{
    m_dirty = false;
    const MarkdownStream::Change change = m_stream.setText(m_text);
    const auto &roots = m_stream.roots();
    // One document for the whole message: blocks before the first changed root stay as they are.
    if (m_model->segments.isEmpty())
        m_model->append(new MarkdownSegment(&m_renderer));
    MarkdownSegment *s = m_model->segments.first();
    s->truncateRoots(change.kept);
    std::vector<const SpanNode *> added;
    for (size_t i = s->roots().size(); i < roots.size(); ++i)
        added.push_back(roots[i].node.get());
    s->appendRoots(added);
    ++m_updates;
    Q_EMIT updated();
}
