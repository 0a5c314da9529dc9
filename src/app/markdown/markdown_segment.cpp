/*
 * Renders a run of top-level Markdown nodes into one text document and keeps the overlays that lie
 * on it in step: code frames, decorations, details toggles and selection areas. m_starts and
 * m_codeStarts hold one entry per rendered root, its text position and the code frames used before
 * it, so the tail can be cut off and rendered again from any root. Code blocks leave a slot in the
 * text and get a document of their own. The roots are borrowed pointers and must stay alive while
 * they are in use. Overlays follow the layout through updateDecorations().
 */
#include "markdown_segment.h"

#include <optional>

#include "markdown/markdown_image_loader.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextLayout>

namespace {
// The range of a message's own text between two places: a place inside a code frame ends the
// text at the frame's slot (the frame shows its own part of the selection).
std::pair<int, int> textRange(QTextDocument *doc, const MarkdownTextPoint &from, const MarkdownTextPoint &to)
{
    // characterCount() includes the final paragraph separator, so one less is the last valid
    // cursor position; larger positions are clipped to it.
    const int end = doc->characterCount() - 1;
    int a = qMin(from.position, end);
    int b = qMin(to.position, end);
    if (from.inCode()) {
        const QTextBlock slot = doc->findBlock(a);
        // Starts after the whole slot block: a slot at 40 with length 2 makes the text begin at
        // 42.
        a = qMin(slot.position() + slot.length(), end);
    }
    if (to.inCode())
        b = doc->findBlock(b).position();
    // With both places in the same frame the start lies behind the slot and the end before it; the
    // maximum turns that into an empty range.
    return {a, qMax(a, b)};
}

// The areas a selection of [from, to) covers in a laid-out document, line by line, in document
// coordinates; a selection going on past a block's end covers a little room for its break, as
// a browser shows it.
QList<MarkdownRenderer::Decoration> selectedAreas(QTextDocument *doc, int from, int to)
{
    QList<MarkdownRenderer::Decoration> out;
    if (from >= to)
        return out;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    // Called for its effect: asking for the size finishes a layout that is done piece by piece,
    // and the line rectangles read below need it.
    layout->documentSize();
    constexpr qreal kBreakWidth = 5;
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        QTextLayout *lines = b.layout();
        // code slots are left to their frames; empty blocks only space the text out
        if (!lines || b.length() <= 1 || MarkdownRenderer::codeSlotAt(doc, b.position()) >= 0)
            continue;
        const QPointF origin = layout->blockBoundingRect(b).topLeft();
        const int start = b.position();
        const int blockEnd = start + b.length() - 1; // where its break is
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const int lineStart = start + line.textStart();
            const int s = qMax(from, lineStart);
            const int e = qMin(to, lineStart + line.textLength());
            // True on a block's last line when the selection goes past its break. For a block at
            // 10 with 5 characters the break is at 15; a selection of [12, 20) covers 12 to 15
            // plus the strip for the break.
            const bool onward = i == lines->lineCount() - 1 && to > blockEnd;
            // An empty stretch is kept only for that strip, so a selection that starts right at a
            // line's end still shows its break.
            if (e < s || (e == s && !onward) || line.height() < 3)
                continue;
            const qreal x1 = line.cursorToX(s - start);
            const qreal x2 = line.cursorToX(e - start) + (onward ? kBreakWidth : 0);
            out.append({QRectF(origin.x() + x1, origin.y() + line.y(), x2 - x1, line.height()), QColor()});
        }
    }
    return out;
}
} // namespace

MarkdownCodeBlock::MarkdownCodeBlock(const MarkdownRenderer *renderer, QObject *parent)
    : QObject(parent), m_renderer(renderer), m_selectionAreas(new MarkdownDecorationModel(this))
{
}

QAbstractItemModel *MarkdownCodeBlock::selectionAreas() const
{
    return m_selectionAreas;
}

// The frame keeps a pointer to the node for later builds, so it is replaced even when text and
// language are the same: the earlier node may be gone after a new parse. Equal content skips the
// build and the signal, which keeps a frame steady while text around it changes.
void MarkdownCodeBlock::setNode(const CodeBlockNode &node)
{
    m_node = &node;
    const QString language = node.language().value_or(QString());
    if (m_built && node.text() == m_code && language == m_language)
        return;
    m_code = node.text();
    m_language = language;
    m_lines = int(node.lines().size());
    m_built = false;
    if (m_doc)
        build();
    Q_EMIT contentChanged();
}

// An unplaced frame keeps its last rectangle, and a new rectangle counts as a change only while
// the frame is placed.
void MarkdownCodeBlock::setSlot(bool placed, const QRectF &slot)
{
    if (placed == m_placed && (!placed || slot == m_slot))
        return;
    m_placed = placed;
    if (placed)
        m_slot = slot;
    Q_EMIT slotChanged();
}

// For a change of looks with the same text, which setNode() would skip. Without a document only
// the flag is cleared, and the build waits for one.
void MarkdownCodeBlock::rebuild()
{
    m_built = false;
    if (m_doc)
        build();
}

void MarkdownCodeBlock::build()
{
    if (!m_node || !m_doc)
        return;
    m_renderer->buildCodeDocument(m_doc, *m_node);
    m_built = true;
    showSelection(); // the new content dropped the text item's selection
}

// Makes a private document on first use, for callers without a text item. Once attach() has run,
// this returns the item's document.
QTextDocument *MarkdownCodeBlock::document()
{
    if (!m_doc) {
        m_own = std::make_unique<QTextDocument>();
        m_own->setUndoRedoEnabled(false);
        m_doc = m_own.get();
        build();
    }
    return m_doc;
}

void MarkdownCodeBlock::attach(QQuickTextDocument *textDocument)
{
    if (!textDocument || !textDocument->textDocument())
        return;
    m_doc = textDocument->textDocument();
    // Released only after m_doc points to the item's document, so m_doc is not left pointing to a
    // deleted one.
    m_own.reset();
    m_textItem = qobject_cast<QQuickItem *>(textDocument->parent()); // a text document belongs to its TextEdit
    build();
}

void MarkdownCodeBlock::copyCode() const
{
    if (QClipboard *cb = QGuiApplication::clipboard())
        cb->setText(m_code);
}

void MarkdownCodeBlock::setSelection(int from, int to)
{
    // Every empty or reversed range becomes 0, 0, so the comparison below treats them all as the
    // same "nothing selected".
    if (from >= to)
        from = to = 0;
    if (from == m_selectFrom && to == m_selectTo)
        return;
    m_selectFrom = from;
    m_selectTo = to;
    showSelection();
}

void MarkdownCodeBlock::showSelection()
{
    // The stored range is left unclipped and cut to the text on each call: MarkdownTextPoint::kEnd
    // goes on meaning the end when a build makes the code longer. Without a text item there is
    // nothing to lay areas over, so the list is emptied.
    const int length = m_doc ? m_doc->characterCount() - 1 : 0;
    const int from = qMin(m_selectFrom, length);
    const int to = qMin(m_selectTo, length);
    m_selectionAreas->update(m_textItem ? selectedAreas(m_doc, from, to) : QList<MarkdownRenderer::Decoration>());
}

int MarkdownCodeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(blocks.size());
}

QVariant MarkdownCodeModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != BlockRole)
        return {};
    return QVariant::fromValue(static_cast<QObject *>(blocks.at(index.row())));
}

QHash<int, QByteArray> MarkdownCodeModel::roleNames() const
{
    return {{BlockRole, "block"}};
}

void MarkdownCodeModel::append(MarkdownCodeBlock *block)
{
    beginInsertRows({}, int(blocks.size()), int(blocks.size()));
    blocks.append(block);
    endInsertRows();
}

// Removes this row and all after it. The pointers are copied before the list shrinks, and the
// blocks are deleted later, from the event loop, because delegates may still refer to them while
// the rows go.
void MarkdownCodeModel::removeFrom(int row)
{
    if (row >= blocks.size())
        return;
    beginRemoveRows({}, row, int(blocks.size()) - 1);
    const QList<MarkdownCodeBlock *> gone = blocks.mid(row);
    blocks.resize(row);
    endRemoveRows();
    for (MarkdownCodeBlock *b : gone)
        b->deleteLater();
}

QVariant MarkdownDecorationModel::data(const QModelIndex &index, int role) const
{
    const MarkdownRenderer::Decoration *d = rowAt(index);
    if (!d)
        return {};
    switch (role) {
    case AreaRole:
        return d->rect;
    case FillRole:
        return d->color;
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownDecorationModel::roleNames() const
{
    return {{AreaRole, "area"}, {FillRole, "fill"}};
}

MarkdownSegment::MarkdownSegment(const MarkdownRenderer *renderer, QObject *parent)
    : QObject(parent), m_renderer(renderer), m_code(new MarkdownCodeModel(this)),
      m_decorations(new MarkdownDecorationModel(this)), m_details(new MarkdownDetailsModel(this)),
      m_selectionAreas(new MarkdownDecorationModel(this))
{
    // The loader is shared by all segments, so only sources that pictureFor() has noted for this
    // one are acted on.
    connect(&MarkdownImageLoader::instance(), &MarkdownImageLoader::finished, this,
            [this](const QString &src) {
                if (m_images.contains(src))
                    applyImage(src);
            });
}

MarkdownSegment::~MarkdownSegment() = default;

// New roots are rendered at once only if all earlier ones already are; otherwise they would land
// out of order. In a lazy segment, or before there is a document, they wait in m_roots.
void MarkdownSegment::appendRoots(const std::vector<const SpanNode *> &roots)
{
    if (roots.empty())
        return;
    const int first = int(m_roots.size());
    m_roots.insert(m_roots.end(), roots.begin(), roots.end());
    if (m_doc && !m_lazy && first == m_starts.size())
        renderFrom(first);
}

// Renders waiting roots until the time is used up and returns true while some remain, so the
// caller can call again. At least one root is done per call, however small the budget.
bool MarkdownSegment::renderSome(qint64 budgetNs)
{
    if (!m_doc)
        return false;
    if (m_starts.size() < qsizetype(m_roots.size()))
        renderFrom(int(m_starts.size()), budgetNs);
    return pendingCount() > 0;
}

void MarkdownSegment::truncateRoots(int from)
{
    if (from >= int(m_roots.size()))
        return;
    m_roots.erase(m_roots.begin() + from, m_roots.end());
    // m_starts.size() is the number of rendered roots, so a cut at or beyond it leaves the
    // document untouched.
    if (from >= m_starts.size())
        return; // only roots still waiting to be rendered
    unrenderFrom(from);
}

// Takes rendered roots out of the document but leaves m_roots alone. Code frames are not deleted
// here: a following renderFrom() fills them again and drops the surplus, so unchanged frames
// survive.
void MarkdownSegment::unrenderFrom(int from)
{
    if (m_doc) {
        if (from == 0) {
            m_doc->clear();
            m_renderer->prepareDocument(m_doc);
        } else {
            MarkdownRenderer::truncate(m_doc, m_starts.value(from));
        }
    }
    observeViewport();
    m_starts = m_starts.mid(0, from);
    // Read before the list is cut, as the entry wanted is the first one to go. With m_codeStarts
    // {0, 2, 3} and from = 1, two frames stay in use and the list becomes {0}.
    m_codeUsed = m_codeStarts.value(from, m_codeUsed);
    m_codeStarts = m_codeStarts.mid(0, from);
}

// Renders everything anew while keeping the frame objects. They are told to build again
// themselves, because setNode() passes over a frame whose text has not changed. A lazy segment
// stops at an empty prepared document and waits for renderSome().
void MarkdownSegment::rebuild()
{
    if (!m_doc)
        return;
    m_starts.clear();
    m_codeStarts.clear();
    m_codeUsed = 0;
    m_doc->clear();
    for (MarkdownCodeBlock *c : std::as_const(m_code->blocks))
        c->rebuild();
    if (m_lazy) {
        m_renderer->prepareDocument(m_doc);
        return;
    }
    renderFrom(0);
}

// Frames are handed out in document order, the n-th code block taking the n-th frame; one is
// created only when the list runs out. The returned number ties the slot in the text to its frame.
int MarkdownSegment::takeCodeSlot(const CodeBlockNode &node)
{
    const int slot = m_codeUsed++;
    if (slot >= m_code->blocks.size())
        m_code->append(new MarkdownCodeBlock(m_renderer, this));
    m_code->blocks[slot]->setNode(node);
    return slot;
}

// Renders roots from index on and appends to the document, so the text must already end where that
// root begins. A negative budget means no time limit.
void MarkdownSegment::renderFrom(int index, qint64 budgetNs)
{
    if (index == 0) {
        m_renderer->prepareDocument(m_doc);
        m_starts.clear();
        m_codeStarts.clear();
        m_codeUsed = 0;
    }
    const int codeBefore = codeCount();
    // A private copy, so that the callbacks, which capture this segment, stay out of the shared
    // renderer and end with the call.
    MarkdownRenderer r = *m_renderer;
    r.onImage = [this](const QString &src, const QString &alt) { return pictureFor(src, alt); };
    r.onCodeBlock = [this](const CodeBlockNode &node) { return takeCodeSlot(node); };
    r.collapsibleDetails = true;
    // One edit for the whole run: the text item lays the document out and rebuilds its nodes once.
    QElapsedTimer spent;
    spent.start();
    QTextCursor edit(m_doc);
    edit.beginEditBlock();
    for (int i = index; i < int(m_roots.size()); ++i) {
        // The test i > index lets the first root through whatever the budget; otherwise a tiny one
        // would never get anywhere.
        if (budgetNs >= 0 && i > index && spent.nsecsElapsed() >= budgetNs)
            break;
        // Noted before appendRoot(), which raises m_codeUsed through takeCodeSlot() for each code
        // block in the root.
        m_codeStarts.append(m_codeUsed);
        m_starts.append(r.appendRoot(m_doc, *m_roots[size_t(i)]));
    }
    edit.endEditBlock();
    observeViewport();
    // Frames of blocks that are gone (the streamed tail got shorter).
    m_code->removeFrom(m_codeUsed);
    if (codeCount() != codeBefore)
        Q_EMIT codeCountChanged();
    if (m_selected)
        showSelection(); // frames of the new blocks
}

// Makes and fills a private document for use without a text item. It does not look at m_lazy, so
// content is rendered here even for a lazy segment.
QTextDocument *MarkdownSegment::document()
{
    if (!m_doc) {
        m_own = std::make_unique<QTextDocument>();
        m_own->setUndoRedoEnabled(false);
        m_doc = m_own.get();
        renderFrom(0);
    }
    return m_doc;
}

namespace {
// Qt's text item takes this many characters for a large text (QQuickTextEditPrivate's
// largeTextSizeThreshold).
constexpr int kLargeText = 10000;
} // namespace

void MarkdownSegment::observeViewport()
{
    // A text item given a large `text` builds scene nodes only for the blocks in view, but it
    // decides so only when that property is set, and the segment fills the document through
    // cursors: the same decision is made here. Without it every change rebuilds the nodes of the
    // whole message (the item marks all of them dirty on any edit), which while an answer
    // streams costs a frame time and a copy of every glyph's geometry growing with the answer.
    if (m_item && m_doc)
        m_item->setFlag(QQuickItem::ItemObservesViewport, m_doc->characterCount() > kLargeText);
}

void MarkdownSegment::attach(QQuickTextDocument *textDocument)
{
    if (!textDocument || !textDocument->textDocument())
        return;
    m_item = qobject_cast<QQuickItem *>(textDocument->parent());
    m_doc = textDocument->textDocument();
    m_own.reset();
    m_textItem = qobject_cast<QQuickItem *>(textDocument->parent()); // a text document belongs to its TextEdit
    // The segment owns the content of the item's document: text already in it is dropped, and the
    // lists are reset, since their positions belonged to the previous document.
    m_doc->clear();
    m_starts.clear();
    m_codeStarts.clear();
    m_codeUsed = 0;
    if (m_lazy)
        m_renderer->prepareDocument(m_doc);
    else
        renderFrom(0);
    Q_EMIT attached();
}

// Used while rendering and again when a picture arrives. Noting the source lets the finished
// signal find its way back here, and the request comes before the state is read, so a picture at
// hand is returned straight away.
QImage MarkdownSegment::pictureFor(const QString &src, const QString &alt)
{
    m_images.insert(src, alt);
    MarkdownImageLoader &loader = MarkdownImageLoader::instance();
    loader.request(src);
    const QColor text = m_renderer->theme().textColor;
    switch (loader.state(src)) {
    case MarkdownImageLoader::State::Ready:
        return loader.shownImage(src);
    case MarkdownImageLoader::State::Failed:
        return MarkdownImageLoader::brokenImage(alt, 16, text);
    case MarkdownImageLoader::State::Blocked:
        return MarkdownImageLoader::blockedImage(MarkdownImageLoader::hostOf(src), 16, text);
    default: {
        QImage placeholder(1, 1, QImage::Format_ARGB32_Premultiplied); // nothing shows while it loads
        placeholder.fill(Qt::transparent);
        return placeholder;
    }
    }
}

void MarkdownSegment::applyImage(const QString &src)
{
    if (!m_doc)
        return;
    // The resource and the image format in the text must carry the same name, or the new picture
    // would not be found and the search below would match nothing.
    const QString name = MarkdownResources::imageUrl(src).toString();
    m_doc->addResource(QTextDocument::ImageResource, QUrl(name), pictureFor(src, m_images.value(src)));
    // Touch every use of the picture: the text item rebuilds the nodes of changed text only.
    QTextCursor edit(m_doc);
    edit.beginEditBlock();
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QTextCharFormat cf = f.charFormat();
            if (!cf.isImageFormat() || cf.toImageFormat().name() != name)
                continue;
            QTextCursor c(m_doc);
            c.setPosition(f.position());
            c.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            // The number has no meaning of its own: raising it from 0 to 1, then 2, makes the
            // format differ from the old one, so the document reports a change even though the
            // image name is the same.
            cf.setProperty(QTextFormat::UserProperty + 99, cf.intProperty(QTextFormat::UserProperty + 99) + 1);
            c.setCharFormat(cf);
        }
    edit.endEditBlock();
}

QString MarkdownSegment::imageSourceAt(int position) const
{
    if (!m_doc)
        return {};
    // A text position lies between two characters, so a click on a picture may land on either
    // side: for 7, character 7 is tried first and then 6.
    for (int pos : {position, position - 1}) {
        if (pos < 0 || pos >= m_doc->characterCount() - 1)
            continue;
        QTextCursor c(m_doc);
        c.setPosition(pos);
        // charFormat() tells the format of the character before the cursor, so the cursor has to
        // step over the one being asked about.
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        const QTextCharFormat f = c.charFormat();
        // A picture inside a link is passed over, which leaves the click to the link.
        if (f.isImageFormat() && !f.isAnchor()) {
            const QString src = MarkdownResources::srcOf(QUrl(f.toImageFormat().name()));
            if (!src.isEmpty())
                return src;
        }
    }
    return {};
}

QString MarkdownSegment::imageAt(int position) const
{
    const QString src = imageSourceAt(position);
    return !src.isEmpty() && MarkdownImageLoader::instance().isReady(src) ? src : QString();
}

// Activating a blocked picture only permits it and returns an empty string, as there is nothing to
// open yet; a loaded one returns its source.
QString MarkdownSegment::activateImage(int position)
{
    const QString src = imageSourceAt(position);
    MarkdownImageLoader &loader = MarkdownImageLoader::instance();
    if (!src.isEmpty() && loader.isBlocked(src)) {
        loader.allow(src);
        return {};
    }
    return imageAt(position);
}

QString MarkdownSegment::markdownText(int from, int to) const
{
    return m_doc ? MarkdownRenderer::markdownText(m_doc, from, to) : QString();
}

void MarkdownSegment::copyText(int from, int to) const
{
    if (QClipboard *cb = QGuiApplication::clipboard())
        cb->setText(markdownText(from, to));
}

// Fills the separate selection clipboard where the platform has one. An empty range is left out,
// so clearing a selection does not wipe what was put there before.
void MarkdownSegment::setSelectionText(int from, int to) const
{
    QClipboard *cb = QGuiApplication::clipboard();
    if (cb && cb->supportsSelection() && from != to)
        cb->setText(markdownText(from, to), QClipboard::Selection);
}

void MarkdownSegment::toggleDetails(int ordinal)
{
    if (!m_doc || !MarkdownRenderer::setDetailsExpanded(m_doc, ordinal, !MarkdownRenderer::isDetailsExpanded(m_doc, ordinal)))
        return;
    // Rendered again from the top-level block holding the head (its content may be in later
    // ones): roots are rendered in order, each knowing which blocks are open before it.
    const int position = MarkdownRenderer::detailsPosition(m_doc, ordinal);
    int from = 0;
    // Finds the last root starting at or before the head: with starts {0, 30, 80} and position 45
    // the loop stops at 1. With nothing rendered it stays at 0, and the next test returns.
    while (from + 1 < m_starts.size() && m_starts[from + 1] <= position)
        ++from;
    if (from >= m_starts.size())
        return;
    // The toggles over the heads stay (with the focus) while the text is gone for a moment.
    const bool held = m_holdDecorations;
    holdDecorations(true);
    unrenderFrom(from);
    renderFrom(from);
    // Puts back the caller's state instead of simply releasing: under an outer hold the update
    // below is only noted and happens when that hold ends.
    holdDecorations(held);
    updateDecorations();
}

void MarkdownSegment::holdDecorations(bool hold)
{
    m_holdDecorations = hold;
    if (!hold && m_decorationsWaiting)
        updateDecorations();
}

// Reads the layout's present rectangles into the overlay models. During a hold the call is only
// remembered, and holdDecorations(false) makes up for it.
void MarkdownSegment::updateDecorations()
{
    if (m_holdDecorations) {
        m_decorationsWaiting = true;
        return;
    }
    m_decorationsWaiting = false;
    if (!m_doc)
        return;
    m_decorations->update(MarkdownRenderer::decorations(m_doc));
    m_details->update(MarkdownRenderer::detailsHeads(m_doc));
    // Starts with no rectangle for each frame, so a frame whose slot is not reported is marked as
    // not placed instead of staying at its old spot.
    QList<std::optional<QRectF>> slotRects(codeCount());
    for (const auto &s : MarkdownRenderer::codeSlots(m_doc))
        if (s.slot >= 0 && s.slot < slotRects.size())
            slotRects[s.slot] = s.rect;
    for (int i = 0; i < codeCount(); ++i)
        m_code->blocks[i]->setSlot(slotRects[i].has_value(), slotRects[i].value_or(QRectF()));
    // Leftover areas count as well, so a selection that is already cleared does not stay painted.
    if (m_selected || m_selectionAreas->rowCount() > 0)
        showSelection(); // the text was laid out again
}


// The ends are stored in document order, so a selection dragged backwards works the same;
// textRange() and showSelection() rely on the first not being after the second.
void MarkdownSegment::setSelection(const MarkdownTextPoint &from, const MarkdownTextPoint &to)
{
    if (m_selected && from == m_selectFrom && to == m_selectTo)
        return;
    m_selected = true;
    m_selectFrom = qMin(from, to);
    m_selectTo = qMax(from, to);
    showSelection();
}

void MarkdownSegment::clearSelection()
{
    if (!m_selected)
        return;
    m_selected = false;
    showSelection();
}

int MarkdownSegment::codeSlotPosition(int slot) const
{
    if (!m_doc)
        return -1;
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next())
        if (MarkdownRenderer::codeSlotAt(m_doc, b.position()) == slot)
            return b.position();
    return -1;
}

// Splits the selection between the text and the code frames. Starting in text, passing frame 0 and
// ending at 12 in frame 1 gives areas up to the slot of frame 1, the whole of frame 0, and 0 to 12
// in frame 1.
void MarkdownSegment::showSelection()
{
    const bool shown = m_selected && m_doc;
    const auto [from, to] = shown ? textRange(m_doc, m_selectFrom, m_selectTo) : std::pair(0, 0);
    m_selectionAreas->update(shown ? selectedAreas(m_doc, from, to) : QList<MarkdownRenderer::Decoration>());
    QHash<int, int> slotStarts;
    if (shown)
        for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next())
            if (const int slot = MarkdownRenderer::codeSlotAt(m_doc, b.position()); slot >= 0)
                slotStarts.insert(slot, b.position());
    for (int i = 0; i < codeCount(); ++i) {
        // A frame without a slot gets -1, which lies before any text range, so it does not count
        // as passed through.
        const int start = slotStarts.value(i, -1);
        const bool first = shown && m_selectFrom.code == i;
        const bool last = shown && m_selectTo.code == i;
        int a = 0;
        int z = 0;
        if (first || last) {
            a = first ? m_selectFrom.codePosition : 0;
            z = last ? m_selectTo.codePosition : MarkdownTextPoint::kEnd;
        } else if (shown && start >= from && start < to) {
            z = MarkdownTextPoint::kEnd; // the selection passes through the frame
        }
        // Every frame is set, also with 0, 0, because that is what clears one the selection has
        // left.
        m_code->blocks[i]->setSelection(a, z);
    }
}

QString MarkdownSegment::markdownBetween(const MarkdownTextPoint &from, const MarkdownTextPoint &to) const
{
    if (!m_doc)
        return {};
    const MarkdownTextPoint a = qMin(from, to);
    const MarkdownTextPoint z = qMax(from, to);
    // Inside one frame the bare code is returned without a fence: 2 to 5 of "abcdef" gives "cde".
    if (a.inCode() && a.code == z.code) {
        const MarkdownCodeBlock *b = codeBlockAt(a.code);
        return b ? b->code().mid(a.codePosition, z.codePosition - a.codePosition) : QString();
    }
    const auto fenced = [](const MarkdownCodeBlock *b, const QString &code) {
        // The closing fence needs a line of its own, so a line break is added only where the code
        // does not end with one.
        return QStringLiteral("```") + b->language() + QLatin1Char('\n') + code
               + (code.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")) + QStringLiteral("```");
    };
    QStringList parts;
    // A selection that starts at the very end of a frame takes nothing from it, so no empty fence
    // is written.
    if (const MarkdownCodeBlock *b = a.inCode() ? codeBlockAt(a.code) : nullptr; b && a.codePosition < b->code().size())
        parts << fenced(b, b->code().mid(a.codePosition));
    // Covers the text between the two ends, starting behind the first frame and stopping at the
    // second, so their code is not copied twice.
    const auto [textFrom, textTo] = textRange(m_doc, a, z);
    if (textFrom < textTo) {
        // a range ending at a frame's slot ends with the block before it
        const QString text = MarkdownRenderer::markdownText(m_doc, textFrom, z.inCode() ? textTo - 1 : textTo);
        if (!text.isEmpty())
            parts << text;
    }
    if (const MarkdownCodeBlock *b = z.inCode() ? codeBlockAt(z.code) : nullptr; b && z.codePosition > 0)
        parts << fenced(b, b->code().left(z.codePosition));
    return parts.join(QLatin1Char('\n'));
}
