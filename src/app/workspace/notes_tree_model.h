#pragma once
// NotesTreeModel: the sidebar's rows, flattened in display order: each root row and, below
// every open folder with loaded children, those children one level deeper.
#include "store/note.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>

class NotesTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        NoteIdRole = Qt::UserRole + 1,
        TitleRole,        // full title
        DisplayTitleRole, // over 50 characters: the first 47 and "..."
        IsFolderRole,
        LevelRole,
        IndentRole,       // level * 12 + 8
        ExpandedRole,
        SelectedRole,
        ParentIdRole,
    };

    explicit NotesTreeModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void rebuild(const QList<Note> &roots, const QSet<QString> &expanded,
                 const QHash<QString, QList<Note>> &children, const QString &selectedId);
    void setSelectedId(const QString &id);
    const Note *noteAt(int row) const;
    Q_INVOKABLE int rowOf(const QString &id) const;

    static QString displayTitle(const QString &title);

private:
    struct Row {
        Note note;
        int level;
        bool expanded;
    };
    static void append(QList<Row> &rows, const Note &n, int level, const QSet<QString> &expanded,
                       const QHash<QString, QList<Note>> &children, QSet<QString> &onPath);
    QList<Row> m_rows;
    QString m_selectedId;
};
