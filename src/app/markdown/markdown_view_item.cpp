#include "markdown_view_item.h"

#include "markdown_segment.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickWindow>

namespace {
MarkdownViewItem::UrlOpener &urlOpener()
{
    static MarkdownViewItem::UrlOpener opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}
// Building time spent in the current frame by all message views: reset as each frame begins
// (before items are polished), so the views on screen share one budget per frame.
qint64 &frameSpentNs()
{
    static qint64 spent = 0;
    return spent;
}

// Height a block of source lines is guessed to take before it is laid out.
constexpr qreal kGuessedLineHeight = 22;
// Text that a view shown up to its end lays out in the frame it arrives in, at most.
constexpr qsizetype kStreamStepChars = 8000;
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
    if (m_model->segments.isEmpty())
        updateBuilding(); // a height for the text not parsed yet
    if (window())
        polish(); // coalesced: applied once before the next frame
    // else: when the item enters a window (a list builds its delegates before placing them, and
    // parsing several long messages there at once would hold the window up)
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
    if (window())
        polish();
    else
        buildSome(-1);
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

namespace {
// Holds a segment's decoration updates for a scope (see MarkdownSegment::holdDecorations); the
// segment may be created within it.
struct DecorationHold {
    const MarkdownSegmentModel *model;
    QPointer<MarkdownSegment> held;
    explicit DecorationHold(const MarkdownSegmentModel *m) : model(m) { hold(); }
    void hold()
    {
        if (!held && !model->segments.isEmpty()) {
            held = model->segments.first();
            held->holdDecorations(true);
        }
    }
    ~DecorationHold()
    {
        if (held)
            held->holdDecorations(false);
    }
};
} // namespace

void MarkdownViewItem::flush()
{
    DecorationHold hold(m_model);
    if (m_dirty)
        apply();
    hold.hold();
    buildSome(-1);
}

void MarkdownViewItem::updatePolish()
{
    DecorationHold hold(m_model);
    qint64 &spent = frameSpentNs();
    if (m_dirty) {
        if (spent >= kFrameBudgetNs) { // the frame's time is used up: parse in the next one
            QMetaObject::invokeMethod(this, [this] {
                frameSpentNs() = 0;
                polish();
            }, Qt::QueuedConnection);
            return;
        }
        QElapsedTimer t;
        t.start();
        apply();
        hold.hold();
        spent += t.nsecsElapsed();
    }
    // the first view polished in a frame always makes progress
    buildSome(std::max<qint64>(kFrameBudgetNs - spent, 1));
}

void MarkdownViewItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        // the frame's budget starts anew after the animations, before items are polished
        QObject::disconnect(m_frameStart);
        if (value.window)
            m_frameStart = connect(value.window, &QQuickWindow::afterAnimating, this, [] { frameSpentNs() = 0; });
    }
    if (change == ItemSceneChange && value.window && (m_dirty || m_building))
        polish();
    QQuickItem::itemChange(change, value);
}

void MarkdownViewItem::buildSome(qint64 budgetNs)
{
    if (m_model->segments.isEmpty())
        return;
    MarkdownSegment *s = m_model->segments.first();
    if (s->pendingCount() > 0) {
        QElapsedTimer t;
        t.start();
        s->renderSome(budgetNs < 0 ? -1 : budgetNs);
        frameSpentNs() += t.nsecsElapsed();
    }
    updateBuilding();
    if (s->pendingCount() > 0 && window()) {
        // the next frame: polishing again from within this one would not let it be drawn
        QMetaObject::invokeMethod(this, [this] {
            frameSpentNs() = 0; // after the frame that spent it
            polish();
        }, Qt::QueuedConnection);
    }
}

void MarkdownViewItem::updateBuilding()
{
    MarkdownSegment *s = m_model->segments.value(0);
    const auto &roots = m_stream.roots();
    // waiting: everything when no text item shows the segment yet, else the roots not rendered
    const size_t done = s && s->isAttached() ? roots.size() - size_t(s->pendingCount()) : 0;
    qreal guess = 0;
    if (!s) {
        guess = (m_text.count(QLatin1Char('\n')) + 1) * kGuessedLineHeight;
    } else if (done < roots.size()) {
        const QString &text = m_stream.text();
        const int from = roots[done].sourceOffset;
        guess = (text.mid(from).count(QLatin1Char('\n')) + 1) * kGuessedLineHeight;
    }
    const bool building = s && s->pendingCount() > 0;
    if (building != m_building || !qFuzzyCompare(guess + 1, m_pendingHeight + 1)) {
        m_building = building;
        m_pendingHeight = guess;
        Q_EMIT buildingChanged();
    }
}

void MarkdownViewItem::apply()
{
    m_dirty = false;
    const MarkdownStream::Change change = m_stream.setText(m_text);
    const auto &roots = m_stream.roots();
    // One document for the whole message: blocks before the first changed root stay as they are.
    if (m_model->segments.isEmpty()) {
        auto *segment = new MarkdownSegment(&m_renderer);
        segment->setLazy(true);
        // the text item took the document: build it over the next frames
        connect(segment, &MarkdownSegment::attached, this, [this] {
            updateBuilding();
            if (window())
                polish();
            else
                buildSome(-1);
        });
        m_model->append(segment);
    }
    MarkdownSegment *s = m_model->segments.first();
    // An update of a shown view that leaves little to lay out (an answer streaming in: what
    // arrived in one frame) is laid out in this frame whatever the budget, so the view never
    // falls behind the stream. A long text given at once (a chat opened) is built over frames.
    const bool shown = s->isAttached() && m_updates > 0;
    s->truncateRoots(change.kept);
    std::vector<const SpanNode *> added;
    for (size_t i = s->roots().size(); i < roots.size(); ++i)
        added.push_back(roots[i].node.get());
    s->appendRoots(added);
    const int firstWaiting = int(roots.size()) - s->pendingCount();
    const bool smallStep = firstWaiting >= int(roots.size())
        || m_stream.text().size() - roots[size_t(firstWaiting)].sourceOffset <= kStreamStepChars;
    if (!window() || (shown && smallStep))
        s->renderSome(-1); // counted in the frame's time by the caller
    updateBuilding();
    ++m_updates;
    Q_EMIT updated();
}
