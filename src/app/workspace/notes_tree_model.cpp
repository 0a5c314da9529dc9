/*
 * Presents a tree of notes as a flat list whose rows carry their depth. rebuild() flattens the
 * roots and the open folders through the recursive append(), then turns the difference from the
 * previous rows into removals, insertions and change signals. setSelectedId() is the cheaper route
 * when only the selection moves. m_rows and m_selectedId are the whole state, and rows are matched
 * by note id.
 */
#include "notes_tree_model.h"

NotesTreeModel::NotesTreeModel(QObject *parent) : QAbstractListModel(parent) {}

int NotesTreeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// A title of 50 characters stays whole; one of 51 becomes 47 plus three dots, so the result never
// exceeds 50.
QString NotesTreeModel::displayTitle(const QString &title)
{
    return title.size() > 50 ? title.left(47) + QStringLiteral("...") : title;
}

QVariant NotesTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case NoteIdRole:
        return r.note.idOrEmpty();
    case TitleRole:
        return r.note.title;
    case Qt::DisplayRole:
    case DisplayTitleRole:
        return displayTitle(r.note.title);
    case IsFolderRole:
        return r.note.isFolderRow();
    case LevelRole:
        return r.level;
    case IndentRole:
        return r.level * 12 + 8;
    case ExpandedRole:
        return r.expanded;
    case SelectedRole:
        // A row without an id yields an empty string, which would match an empty selection, hence
        // the first test.
        return !m_selectedId.isEmpty() && r.note.idOrEmpty() == m_selectedId;
    case ParentIdRole:
        return r.note.parentId;
    default:
        return {};
    }
}

QHash<int, QByteArray> NotesTreeModel::roleNames() const
{
    return {{NoteIdRole, "noteId"},       {TitleRole, "title"},     {DisplayTitleRole, "displayTitle"},
            {IsFolderRole, "isFolder"},   {LevelRole, "level"},     {IndentRole, "indent"},
            {ExpandedRole, "expanded"},   {SelectedRole, "selected"}, {ParentIdRole, "parentId"}};
}

void NotesTreeModel::append(QList<Row> &rows, const Note &n, int level, const QSet<QString> &expanded,
                            const QHash<QString, QList<Note>> &children, QSet<QString> &onPath)
{
    // The row is added before the loop check. If open folders A and B contain each other, the rows
    // are A at level 0, B at 1 and A at 2, where the recursion stops.
    const QString id = n.idOrEmpty();
    const bool open = n.isFolderRow() && expanded.contains(id);
    rows.append({n, level, open});
    // onPath guards against a damaged tree whose folders contain each other
    if (!open || onPath.contains(id))
        return;
    const auto it = children.constFind(id);
    if (it == children.constEnd())
        return;
    onPath.insert(id);
    for (const Note &child : *it)
        append(rows, child, level + 1, expanded, children, onPath);
    // Only ancestors of the current row stay in the set, so finishing a folder takes it out again.
    onPath.remove(id);
}

// Only what differs is replaced (rows kept at both ends, the middle removed and inserted),
// so a list read again after an outside change keeps its scroll position.
void NotesTreeModel::rebuild(const QList<Note> &roots, const QSet<QString> &expanded,
                             const QHash<QString, QList<Note>> &children, const QString &selectedId)
{
    QList<Row> rows;
    QSet<QString> onPath;
    for (const Note &n : roots)
        append(rows, n, 0, expanded, children, onPath);

    const QString oldSelected = m_selectedId;
    // Set before any signal goes out, because views call data() from within the signals and
    // SelectedRole reads this member.
    m_selectedId = selectedId;
    const qsizetype oldSize = m_rows.size();
    const qsizetype newSize = rows.size();
    // Counts the rows with equal ids at the start. From A B C D to A X D, head is 1 and tail is 1,
    // so two rows go (B, C) and one comes (X).
    qsizetype head = 0;
    while (head < oldSize && head < newSize && m_rows.at(head).note.id == rows.at(head).note.id)
        ++head;
    qsizetype tail = 0;
    // The limits subtract head so that no row is counted at both ends; otherwise gone or added
    // could become negative.
    while (tail < oldSize - head && tail < newSize - head
           && m_rows.at(oldSize - 1 - tail).note.id == rows.at(newSize - 1 - tail).note.id)
        ++tail;

    // Compares the old row under the old selection with the new row under the new one, so a row
    // that gained or lost the selection counts as changed.
    auto sameRow = [&](const Row &a, const Row &b) {
        const bool wasSelected = a.note.id && *a.note.id == oldSelected;
        const bool isSelected = b.note.id && *b.note.id == selectedId;
        return a.level == b.level && a.expanded == b.expanded && wasSelected == isSelected
            && a.note.title == b.note.title && a.note.isFolder == b.note.isFolder
            && a.note.parentId == b.note.parentId;
    };
    // The rows between the unchanged head and tail are replaced: the old ones removed,
    // the new ones inserted, so the view keeps its place and its current row.
    const qsizetype gone = oldSize - head - tail;
    const qsizetype added = newSize - head - tail;
    if (gone > 0) {
        beginRemoveRows(QModelIndex(), int(head), int(head + gone - 1));
        m_rows.remove(head, gone);
        endRemoveRows();
    }
    if (added > 0) {
        beginInsertRows(QModelIndex(), int(head), int(head + added - 1));
        for (qsizetype i = 0; i < added; ++i)
            m_rows.insert(head + i, rows.at(head + i));
        endInsertRows();
    }
    // rows kept in place whose look changed (title, level, opened, selected)
    for (qsizetype i = 0; i < newSize; ++i) {
        // After the removal and insertion m_rows has newSize entries in the new order, so index i
        // means the same row in both lists. Freshly inserted rows are already current.
        if (i >= head && i < head + added)
            continue;
        const bool same = sameRow(m_rows.at(i), rows.at(i));
        m_rows[i] = rows.at(i); // the same note, perhaps with a newer date
        if (!same)
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

void NotesTreeModel::setSelectedId(const QString &id)
{
    if (id == m_selectedId)
        return;
    const int oldRow = rowOf(m_selectedId);
    m_selectedId = id;
    const int newRow = rowOf(id);
    // Either row may be -1, when nothing was selected or the note lies in a closed folder.
    for (int row : {oldRow, newRow})
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

const Note *NotesTreeModel::noteAt(int row) const
{
    // The pointer leads into m_rows, so it must not be kept across a rebuild(). An index out of
    // range gives null.
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row).note : nullptr;
}

int NotesTreeModel::rowOf(const QString &id) const
{
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).note.id == id)
            return i;
    return -1;
}
