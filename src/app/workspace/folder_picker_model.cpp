/*
 * Keeps the folders as one flat list and shows a view just those reached through open folders.
 * setFolders takes a new list, opens the root and drops the choice; toggle changes the open set.
 * Both then call rebuildVisible, which walks the tree and fills m_visible with indexes into
 * m_folders, and data reads each row through them. Choosing leaves the rows alone and only reports
 * that ChosenRole changed.
 */
#include "folder_picker_model.h"

#include <QHash>
#include <functional>

FolderPickerModel::FolderPickerModel(QObject *parent) : QAbstractListModel(parent) {}

int FolderPickerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

QVariant FolderPickerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_visible.size())
        return {};
    const Folder &f = m_folders.at(m_visible.at(index.row()));
    switch (role) {
    case IdRole:
        return f.id;
    case Qt::DisplayRole:
    case TitleRole:
        return f.title;
    case LevelRole:
        return f.level;
    case IndentRole:
        // Left margin for the row: 8 at level 0, and 12 more for each level, so level 2 gives 32.
        return f.level * 12 + 8;
    case OpenRole:
        return m_open.contains(f.id);
    case HasChildrenRole:
        return f.hasChildren;
    case ChosenRole:
        return f.id == m_chosen;
    default:
        return {};
    }
}

QHash<int, QByteArray> FolderPickerModel::roleNames() const
{
    return {{IdRole, "folderId"}, {TitleRole, "title"},   {LevelRole, "level"},  {IndentRole, "indent"},
            {OpenRole, "open"},   {HasChildrenRole, "hasChildren"}, {ChosenRole, "chosen"}};
}

void FolderPickerModel::setFolders(const QVariantList &folders)
{
    m_folders.clear();
    for (const QVariant &v : folders) {
        const QVariantMap m = v.toMap();
        m_folders.append({m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("title")).toString(),
                          m.value(QStringLiteral("parentId")).toString(), m.value(QStringLiteral("level")).toInt(),
                          m.value(QStringLiteral("hasChildren")).toBool()});
    }
    m_open = {QStringLiteral("root")};
    m_chosen.clear();
    rebuildVisible();
    Q_EMIT foldersChanged();
    Q_EMIT chosenIdChanged();
}

void FolderPickerModel::rebuildVisible()
{
    beginResetModel();
    m_visible.clear();
    QHash<QString, int> byId;
    for (int i = 0; i < m_folders.size(); ++i)
        byId.insert(m_folders.at(i).id, i);
    // children in list order below their parent: walk the tree from the root ("0")
    std::function<void(const QString &)> walk = [&](const QString &parent) {
        for (int i = 0; i < m_folders.size(); ++i) {
            const Folder &f = m_folders.at(i);
            // A folder whose parent is not in the list is placed at the top level instead of being
            // dropped.
            const bool top = !byId.contains(f.parentId);
            if ((parent.isEmpty() && top) || (!parent.isEmpty() && f.parentId == parent)) {
                m_visible.append(i);
                if (m_open.contains(f.id) && f.id != parent)
                    walk(f.id);
            }
        }
    };
    walk(QString());
    endResetModel();
}

void FolderPickerModel::toggle(const QString &id)
{
    if (m_open.contains(id))
        m_open.remove(id);
    else
        m_open.insert(id);
    rebuildVisible();
}

void FolderPickerModel::choose(const QString &id)
{
    if (m_chosen == id)
        return;
    m_chosen = id;
    // The whole range is reported because the earlier choice loses its mark as the new one gains
    // it. With no rows there is no valid index to report.
    if (!m_visible.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_visible.size() - 1)), {ChosenRole});
    Q_EMIT chosenIdChanged();
}
