/*
 * Turns left-button presses, moves and releases in the window into a range between an anchor and a
 * focus place, and shows it in the message views that exist at the moment. mouseEvent asks pressAt
 * whether a press starts a selection; later moves and the scroll timer go through placeAt and
 * setFocusPlace, which ends in showInViews. That method runs again when the list's children change
 * or a view reports an update, and keeps the Markdown of the end messages in m_parts for copying
 * once their views are gone. Inserted and removed rows shift the stored rows or clear the
 * selection.
 */
#include "message_selection.h"

#include "markdown_segment.h"
#include "markdown_view_item.h"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QQuickWindow>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace {
constexpr qreal kScrollEdge = 24; // the pointer this near the list's edge scrolls it
// In milliseconds, so about 60 scroll steps a second.
constexpr int kScrollInterval = 16;

// Calls the text item's own positionAt by name; `p` is in that item's coordinates. The result
// stays 0 if the call fails.
int positionAt(QQuickItem *textItem, const QPointF &p)
{
    int position = 0;
    QMetaObject::invokeMethod(textItem, "positionAt", Q_RETURN_ARG(int, position), Q_ARG(qreal, p.x()), Q_ARG(qreal, p.y()));
    return position;
}

// The item a press at a point of the window would go to, among `item` and its descendants:
// the topmost shown one that takes the left button (children above their parent, later and
// higher-z siblings above earlier ones); items that take no press let it through.
QQuickItem *pressedItemAt(QQuickItem *item, const QPointF &scenePos)
{
    const bool inside = item->contains(item->mapFromScene(scenePos));
    // A clipping item hides whatever lies outside it, so its whole subtree is skipped. Without
    // clipping the children are still searched, as they may reach beyond their parent.
    if (item->clip() && !inside)
        return nullptr;
    QList<QQuickItem *> children = item->childItems();
    // Sorted by rising z and then walked backwards. The stable sort keeps siblings of equal z in
    // order: A, B, C with z 0, 1, 0 become A, C, B and are tried as B, C, A.
    std::stable_sort(children.begin(), children.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if ((*it)->isVisible() && (*it)->isEnabled())
            if (QQuickItem *hit = pressedItemAt(*it, scenePos))
                return hit;
    return inside && (item->acceptedMouseButtons() & Qt::LeftButton) ? item : nullptr;
}
} // namespace

MessageSelection::MessageSelection(QQuickItem *parent) : QQuickItem(parent)
{
    m_scroll.setInterval(kScrollInterval);
    connect(&m_scroll, &QTimer::timeout, this, &MessageSelection::autoScroll);
}

MessageSelection::~MessageSelection()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void MessageSelection::setView(QQuickItem *view)
{
    if (view == m_view)
        return;
    // Must come before m_view changes: clearing reaches the old list's delegates through m_view to
    // take their highlight back.
    clear();
    if (m_view)
        if (auto *content = m_view->property("contentItem").value<QQuickItem *>())
            disconnect(content, nullptr, this, nullptr);
    m_view = view;
    // delegates made as the list scrolls show their part of the selection at once
    if (m_view)
        if (auto *content = m_view->property("contentItem").value<QQuickItem *>())
            connect(content, &QQuickItem::childrenChanged, this, &MessageSelection::showInViews);
    watchModel();
    Q_EMIT viewChanged();
}

void MessageSelection::itemChange(ItemChange change, const ItemChangeData &value)
{
    // The filter follows this item from window to window; the new window is null when the item
    // leaves its scene.
    if (change == ItemSceneChange) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = value.window;
        // The window's pointer events are seen before any item: a drag over message text is
        // this selection's, whatever item (text, code frame, list) is under the pointer.
        if (m_window)
            m_window->installEventFilter(this);
    }
    QQuickItem::itemChange(change, value);
}

bool MessageSelection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            // True stops the event here, before the window hands it to its items.
            return mouseEvent(event);
        default:
            break;
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

bool MessageSelection::mouseEvent(QEvent *event)
{
    auto *me = static_cast<QMouseEvent *>(event);
    const QPointF at = me->scenePosition();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Another button pressed during a drag is swallowed; without a drag it goes on to the
        // items.
        if (me->button() != Qt::LeftButton)
            return m_dragging;
        Place place;
        // Keep leaves both the selection and the press alone, so a copy button or scroll bar can
        // be used without losing the range. Elsewhere ends the selection, yet the item under the
        // pointer still gets its press.
        switch (pressAt(at, &place)) {
        case Press::Keep:
            return false;
        case Press::Elsewhere:
            clear();
            return false;
        case Press::Select:
            break;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            selectWordAt(place);
        } else if ((me->modifiers() & Qt::ShiftModifier) && m_anchor.isValid()) {
            setFocusPlace(place);
        } else {
            // Anchor and focus are equal here, which hasSelection counts as nothing selected: a
            // plain click drops the earlier range and sets the anchor for a drag or a later
            // Shift+click.
            select(place, place);
        }
        m_dragging = true;
        m_moved = false;
        m_pressedAt = m_pointer = at;
        if (!hasActiveFocus())
            forceActiveFocus(Qt::MouseFocusReason); // Ctrl+C and Escape come here
        Q_EMIT started();
        return true;
    }
    case QEvent::MouseMove:
        if (!m_dragging)
            return false;
        if (!(me->buttons() & Qt::LeftButton)) { // the release went elsewhere
            m_dragging = false;
            m_scroll.stop();
            return false;
        }
        m_pointer = at;
        // a hand's tremble after a click or a double click moves nothing
        if (!m_moved && (at - m_pressedAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
            return false;
        m_moved = true;
        setFocusPlace(placeAt(at));
        if (!m_scroll.isActive())
            m_scroll.start(); // stops by itself away from the edges
        // no item has the press, so only hover tracking (which message shows its actions) sees it
        return false;
    case QEvent::MouseButtonRelease: {
        // The release of another button is swallowed during a drag, as its press was.
        if (!m_dragging || me->button() != Qt::LeftButton)
            return m_dragging;
        // Has to be reset before showInViews below, which skips storing the focus row's Markdown
        // while a drag is on.
        m_dragging = false;
        m_scroll.stop();
        // Without a real move the focus stays put; otherwise the release after a double click
        // would pull the end of the word back to the pointer.
        if (m_moved)
            setFocusPlace(placeAt(at));
        showInViews(); // keeps the Markdown of the part under the pointer too
        QClipboard *cb = QGuiApplication::clipboard();
        // Only platforms with a separate mouse selection, such as X11, take this; the normal
        // clipboard is left for copy().
        if (hasSelection() && cb && cb->supportsSelection())
            cb->setText(selectedMarkdown(), QClipboard::Selection);
        return true;
    }
    default:
        return false;
    }
}

// Decides what a press means by climbing from the topmost item under the pointer to the list.
// Reaching an item without a parent first means the press belongs to something outside the list.
// `place` is filled in when the answer is Select, and may also be set when a link or picture turns
// it into Elsewhere.
MessageSelection::Press MessageSelection::pressAt(const QPointF &scenePos, Place *place) const
{
    if (!m_view || !m_window || !m_view->isVisible())
        return Press::Elsewhere;
    // what is on top there: a dialog, menu or tip over the list keeps its press
    QQuickItem *top = pressedItemAt(m_window->contentItem(), scenePos);
    MarkdownViewItem *view = nullptr;
    for (QQuickItem *p = top; p && p != m_view; p = p->parentItem()) {
        // the list's scroll bar, the code frames' copy buttons and scroll bars
        if (p->objectName() == QLatin1String("copyButton") || p->inherits("QQuickScrollBar"))
            return Press::Keep;
        if (!view)
            view = qobject_cast<MarkdownViewItem *>(p);
        if (!p->parentItem())
            return Press::Elsewhere; // not in the list
    }
    // The delegate is chosen by height alone, so the check below compares its text with the view
    // really pressed.
    QQuickItem *delegate = delegateNear(m_view->mapFromScene(scenePos));
    const bool beside = top == m_view || (top && top->parentItem() == m_view->property("contentItem").value<QQuickItem *>());
    if (beside && delegate) {
        // beside or between the messages (where only the list or a message's own hover
        // tracking takes presses): from the nearest place in one, as a browser starts a
        // selection in a page's margin
        *place = placeIn(delegate, scenePos);
        return Press::Select;
    }
    MarkdownSegment *segment = view ? view->segmentAt(0) : nullptr;
    QQuickItem *edit = segment ? segment->textItem() : nullptr;
    if (!top || !edit || !delegate || textOf(delegate) != view)
        return Press::Elsewhere;
    *place = placeIn(delegate, scenePos);
    if (!place->at.inCode()) {
        // links and pictures keep their own clicks
        const QPointF p = edit->mapFromScene(scenePos);
        QString link;
        QMetaObject::invokeMethod(edit, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, p.x()), Q_ARG(qreal, p.y()));
        if (!link.isEmpty())
            return Press::Elsewhere;
        // kEnd is a marker and not an index into the text, so it must not be used to look up a
        // picture.
        if (place->at.position != MarkdownTextPoint::kEnd && !segment->imageSourceAt(place->at.position).isEmpty())
            return Press::Elsewhere;
    }
    return Press::Select;
}

QList<QQuickItem *> MessageSelection::delegates() const
{
    QList<QQuickItem *> out;
    auto *content = m_view ? m_view->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return out;
    // A message is recognised by its `index` property; other children of the content item and
    // hidden delegates are left out.
    for (QQuickItem *c : content->childItems())
        if (c->isVisible() && c->property("index").isValid())
            out << c;
    return out;
}

QQuickItem *MessageSelection::delegateNear(const QPointF &viewPos) const
{
    auto *content = m_view ? m_view->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return nullptr;
    const qreal y = content->mapFromItem(m_view, viewPos).y();
    QQuickItem *best = nullptr;
    qreal bestDistance = 0;
    for (QQuickItem *d : delegates()) {
        // Vertical distance only, 0 within the delegate. For one at y 100 with height 50, a point
        // at 80 or at 170 is 20 away. On a tie the delegate found first stays.
        const qreal distance = y < d->y() ? d->y() - y : qMax<qreal>(0, y - (d->y() + d->height()));
        if (!best || distance < bestDistance) {
            best = d;
            bestDistance = distance;
        }
    }
    return best;
}

MarkdownViewItem *MessageSelection::textOf(QQuickItem *delegate)
{
    if (!delegate)
        return nullptr;
    if (auto *text = qobject_cast<MarkdownViewItem *>(delegate))
        return text;
    for (QQuickItem *c : delegate->childItems())
        if (MarkdownViewItem *text = textOf(c))
            return text;
    return nullptr;
}

// Null when the row has no delegate now, which is normal for messages scrolled far away; callers
// must cope with that.
MarkdownViewItem *MessageSelection::textOfRow(int row) const
{
    for (QQuickItem *d : delegates())
        if (d->property("index").toInt() == row)
            return textOf(d);
    return nullptr;
}

MessageSelection::Place MessageSelection::placeIn(QQuickItem *delegate, const QPointF &scenePos) const
{
    const int row = delegate->property("index").toInt();
    // A default MarkdownTextPoint is the start of a message and kEnd its end, so neither needs the
    // length of the text.
    const auto start = [row] { return Place{row, MarkdownTextPoint{}}; };
    const auto end = [row] { return Place{row, MarkdownTextPoint{MarkdownTextPoint::kEnd}}; };
    MarkdownViewItem *text = textOf(delegate);
    if (!text || !text->isVisible()) // a question being edited: whole or nothing
        return delegate->mapFromScene(scenePos).y() < delegate->height() / 2 ? start() : end();
    const QPointF inText = text->mapFromScene(scenePos);
    if (inText.y() < 0)
        return start();
    if (inText.y() >= text->height())
        return end();
    MarkdownSegment *segment = text->segmentAt(0);
    QQuickItem *edit = segment ? segment->textItem() : nullptr;
    if (!edit)
        return start();
    const QPointF p = edit->mapFromScene(scenePos);
    // beside a code frame or over it: a place in its code
    for (int i = 0; i < segment->codeCount(); ++i) {
        MarkdownCodeBlock *block = segment->codeBlockAt(i);
        // Only the height is compared with the frame's slot, so a point left or right of the frame
        // still counts as in its code.
        if (!block->placed() || !block->textItem() || p.y() < block->slot().top() || p.y() >= block->slot().bottom())
            continue;
        const int slotStart = segment->codeSlotPosition(i);
        if (slotStart < 0)
            break;
        // Holds three numbers: where the frame sits in the text, which frame it is, and the
        // position inside its code.
        return Place{row, MarkdownTextPoint{slotStart, i, positionAt(block->textItem(), block->textItem()->mapFromScene(scenePos))}};
    }
    if (p.y() >= edit->height()) // below what is built yet
        return end();
    return Place{row, MarkdownTextPoint{positionAt(edit, p)}};
}

MessageSelection::Place MessageSelection::placeAt(const QPointF &scenePos) const
{
    if (!m_view || m_view->width() <= 0 || m_view->height() <= 0)
        return {};
    QPointF p = m_view->mapFromScene(scenePos);
    // Pulls the point inside the list: with a height of 600, a pointer at y 700 is treated as 599
    // and finds the last message shown. This lets a drag go on outside the list.
    p.setX(qBound<qreal>(0, p.x(), m_view->width() - 1));
    p.setY(qBound<qreal>(0, p.y(), m_view->height() - 1));
    QQuickItem *delegate = delegateNear(p);
    return delegate ? placeIn(delegate, m_view->mapToScene(p)) : Place{};
}

void MessageSelection::selectWordAt(const Place &place)
{
    MarkdownViewItem *text = textOfRow(place.row);
    MarkdownSegment *segment = text ? text->segmentAt(0) : nullptr;
    MarkdownCodeBlock *block = segment && place.at.inCode() ? segment->codeBlockAt(place.at.code) : nullptr;
    QTextDocument *doc = block ? block->document() : segment ? segment->document() : nullptr;
    // Without a document to search, the double click acts as a single one.
    if (!doc || (place.at.inCode() && !block)) {
        select(place, place);
        return;
    }
    QTextCursor c(doc);
    // characterCount includes the closing paragraph separator, so the last valid cursor position
    // is one less: "abc" counts 4 and ends at 3. The limit keeps a place beyond the text from
    // being refused by the cursor.
    c.setPosition(qMin(block ? place.at.codePosition : place.at.position, doc->characterCount() - 1));
    c.select(QTextCursor::WordUnderCursor);
    Place from = place;
    Place to = place;
    (block ? from.at.codePosition : from.at.position) = c.selectionStart();
    (block ? to.at.codePosition : to.at.position) = c.selectionEnd();
    select(from, to);
}

void MessageSelection::select(const Place &anchor, const Place &focus)
{
    m_anchor = anchor;
    m_focus = focus;
    showInViews();
    Q_EMIT selectionChanged();
}

void MessageSelection::setFocusPlace(const Place &place)
{
    // An invalid place keeps the last good focus, and an unchanged one returns early, so small
    // moves within one character neither update the views nor emit a signal.
    if (!place.isValid() || !m_anchor.isValid() || place == m_focus)
        return;
    m_focus = place;
    showInViews();
    Q_EMIT selectionChanged();
}

void MessageSelection::clear()
{
    // The drag and the timer stop even when there is no anchor, hence before the early return.
    m_dragging = false;
    m_scroll.stop();
    if (!m_anchor.isValid())
        return;
    m_anchor = m_focus = Place{};
    m_parts.clear();
    // Runs after the places are reset, so partOf finds nothing and each view drops its highlight;
    // m_shown is still true and lets this last pass through.
    showInViews();
    Q_EMIT selectionChanged();
}

bool MessageSelection::partOf(int row, MarkdownTextPoint *from, MarkdownTextPoint *to) const
{
    if (!hasSelection())
        return false;
    // The user may drag upwards, so the ends are put in order first. For a range over rows 2 to 5,
    // row 2 runs from its place to the end, rows 3 and 4 are whole, and row 5 runs from its start
    // to its place.
    const Place first = std::min(m_anchor, m_focus);
    const Place last = std::max(m_anchor, m_focus);
    if (row < first.row || row > last.row)
        return false;
    *from = row == first.row ? first.at : MarkdownTextPoint{};
    *to = row == last.row ? last.at : MarkdownTextPoint{MarkdownTextPoint::kEnd};
    return true;
}

void MessageSelection::showInViews()
{
    // The list's model may have been replaced since the last call; this is where that is noticed.
    watchModel();
    if (!hasSelection() && !m_shown)
        return; // nothing shown, nothing to take back
    m_shown = hasSelection();
    const Place first = std::min(m_anchor, m_focus);
    const Place last = std::max(m_anchor, m_focus);
    for (QQuickItem *d : delegates()) {
        MarkdownViewItem *text = textOf(d);
        if (!text)
            continue;
        // its text is parsed at the next frame: it shows its part then
        connect(text, &MarkdownViewItem::updated, this, &MessageSelection::showInViews, Qt::UniqueConnection);
        MarkdownSegment *segment = text->segmentAt(0);
        if (!segment)
            continue;
        const int row = d->property("index").toInt();
        MarkdownTextPoint from, to;
        if (!partOf(row, &from, &to)) {
            segment->clearSelection();
            continue;
        }
        segment->setSelection(from, to);
        // (the part where the pointer is changes with every move, and its view is on screen)
        if ((row == first.row || row == last.row) && !(m_dragging && row == m_focus.row)) {
            Part &part = m_parts[row];
            // Asks the view for Markdown only when an end has moved or nothing is stored yet. Rows
            // between the ends need no entry, as markdownOf takes them whole from the model.
            if (part.markdown.isNull() || !(part.from == from) || !(part.to == to))
                part = Part{from, to, segment->markdownBetween(from, to)};
        }
    }
}

QString MessageSelection::contentOf(int row) const
{
    if (!m_model)
        return {};
    // The role is looked up by name, since its number is up to the model; -1 means the model has
    // no such role and gives empty text.
    const int role = m_model->roleNames().key("content", -1);
    return role < 0 ? QString() : m_model->index(row, 0).data(role).toString();
}

QString MessageSelection::markdownOf(int row) const
{
    MarkdownTextPoint from, to;
    if (!partOf(row, &from, &to))
        return {};
    if (from == MarkdownTextPoint{} && to == MarkdownTextPoint{MarkdownTextPoint::kEnd})
        return contentOf(row); // a whole message as it was written
    // A view that exists is asked first. The stored part serves once the view is gone, but only if
    // it was taken for the same two points; failing both, the whole message is returned.
    if (MarkdownViewItem *text = textOfRow(row))
        if (MarkdownSegment *segment = text->segmentAt(0))
            return segment->markdownBetween(from, to);
    const auto kept = m_parts.constFind(row);
    if (kept != m_parts.constEnd() && kept->from == from && kept->to == to)
        return kept->markdown;
    return contentOf(row);
}

QString MessageSelection::selectedMarkdown() const
{
    if (!hasSelection())
        return {};
    QStringList parts;
    // Goes by row number and not by delegate, so messages without a view are copied too. Empty
    // parts are skipped and leave no extra blank lines.
    for (int row = std::min(m_anchor, m_focus).row; row <= std::max(m_anchor, m_focus).row; ++row)
        if (const QString part = markdownOf(row); !part.isEmpty())
            parts << part;
    return parts.join(QStringLiteral("\n\n"));
}

void MessageSelection::copy() const
{
    if (QClipboard *cb = QGuiApplication::clipboard(); cb && hasSelection())
        cb->setText(selectedMarkdown());
}

void MessageSelection::keyPressEvent(QKeyEvent *event)
{
    if (hasSelection() && event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
    } else if (event->matches(QKeySequence::SelectAll) && m_model && m_model->rowCount() > 0) {
        // The last row comes from the model, so messages that have no view yet are included.
        select(Place{0, MarkdownTextPoint{}}, Place{m_model->rowCount() - 1, MarkdownTextPoint{MarkdownTextPoint::kEnd}});
        event->accept();
    } else if (hasSelection() && event->key() == Qt::Key_Escape) {
        clear();
        event->accept();
    } else {
        // An ignored key goes on to the parent item, so Ctrl+C without a selection and Escape can
        // still serve others.
        event->ignore();
    }
}

void MessageSelection::autoScroll()
{
    if (!m_dragging || !m_view) {
        m_scroll.stop();
        return;
    }
    const qreal y = m_view->mapFromScene(m_pointer).y();
    const qreal height = m_view->height();
    // How far the pointer is past the 24-pixel edge zone, negative at the top. With a height of
    // 600, y 10 gives -14 and y 590 gives 14. Half of it is the step, 7 pixels here, limited to
    // 60: y 800 gives 224, and 112 is cut to 60.
    const qreal beyond = y < kScrollEdge ? y - kScrollEdge : y > height - kScrollEdge ? y - (height - kScrollEdge) : 0;
    if (beyond == 0) {
        m_scroll.stop();
        return;
    }
    // A ListView's content need not start at 0, so the limits are counted from originY.
    const qreal originY = m_view->property("originY").toReal();
    const qreal top = originY - m_view->property("topMargin").toReal();
    // When the content is shorter than the list the lower limit would fall above the upper one;
    // qMax makes them equal and qBound stays valid.
    const qreal bottom = qMax(top, originY + m_view->property("contentHeight").toReal()
                                       + m_view->property("bottomMargin").toReal() - height);
    const qreal now = m_view->property("contentY").toReal();
    // faster the further the pointer is out
    const qreal next = qBound(top, now + qBound<qreal>(-60, beyond / 2, 60), bottom);
    // qFuzzyCompare does not work against 0, hence the added 1. At the limit the timer keeps
    // running until the pointer leaves the edge or the drag ends.
    if (qFuzzyCompare(next + 1, now + 1))
        return;
    m_view->setProperty("contentY", next);
    // The messages moved under a pointer that may be still, with no mouse event to follow, so the
    // focus is found again here.
    setFocusPlace(placeAt(m_pointer));
}

void MessageSelection::watchModel()
{
    auto *model = m_view ? qobject_cast<QAbstractItemModel *>(m_view->property("model").value<QObject *>()) : nullptr;
    if (model == m_model)
        return;
    // Only the old model's connections are cut, so its later changes cannot shift rows that belong
    // to the new one.
    for (const QMetaObject::Connection &c : std::as_const(m_modelConnections))
        disconnect(c);
    m_modelConnections.clear();
    m_model = model;
    if (!model)
        return;
    m_modelConnections << connect(model, &QAbstractItemModel::modelReset, this, &MessageSelection::clear)
                       << connect(model, &QAbstractItemModel::layoutChanged, this, &MessageSelection::clear)
                       << connect(model, &QAbstractItemModel::rowsInserted, this,
                                  [this](const QModelIndex &, int first, int last) { shiftRows(first, last - first + 1); })
                       << connect(model, &QAbstractItemModel::rowsRemoved, this,
                                  [this](const QModelIndex &, int first, int last) {
                                      // With rows 5 to 7 selected, removing rows 1 and 2 gives a
                                      // count of 1 - 2 - 1 = -2, and the range becomes 3 to 5.
                                      // Removing row 6 clears the selection; removing row 8
                                      // changes nothing.
                                      if (m_anchor.isValid() && last < std::min(m_anchor.row, m_focus.row))
                                          shiftRows(first, first - last - 1);
                                      else if (m_anchor.isValid() && first <= std::max(m_anchor.row, m_focus.row))
                                          clear();
                                  });
}

void MessageSelection::shiftRows(int first, int count)
{
    if (!m_anchor.isValid())
        return;
    // Each end moves on its own. A row inserted at the first selected row pushes the range down
    // and stays outside; one inserted between the ends becomes part of it.
    for (Place *p : {&m_anchor, &m_focus})
        if (p->row >= first)
            p->row += count;
    // Built as a new table, because moving entries in place could overwrite a neighbour, such as
    // key 3 becoming 4 while 4 is still waiting to move.
    QHash<int, Part> parts;
    for (auto it = m_parts.cbegin(); it != m_parts.cend(); ++it)
        parts.insert(it.key() >= first ? it.key() + count : it.key(), it.value());
    m_parts = parts;
}
