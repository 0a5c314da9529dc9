#pragma once
// FolderPickerModel: the folder tree of the move and copy dialogs. Holds the folders that may
// receive a row, which of them are open, and the chosen target ("root" for the root entry).
#include <QAbstractListModel>
#include <QSet>
#include <QVariantList>

class FolderPickerModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString chosenId READ chosenId NOTIFY chosenIdChanged)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY foldersChanged)
public:
    enum Roles { IdRole = Qt::UserRole + 1, TitleRole, LevelRole, IndentRole, OpenRole, HasChildrenRole, ChosenRole };
    explicit FolderPickerModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // folders: [{id, title, parentId, level, hasChildren}] in tree order (from the workspace)
    Q_INVOKABLE void setFolders(const QVariantList &folders);
    Q_INVOKABLE void toggle(const QString &id);
    Q_INVOKABLE void choose(const QString &id);
    QString chosenId() const { return m_chosen; }
    bool isEmpty() const { return m_folders.isEmpty(); }

Q_SIGNALS:
    void chosenIdChanged();
    void foldersChanged();

private:
    struct Folder {
        QString id, title, parentId;
        int level;
        bool hasChildren;
    };
    void rebuildVisible();
    QList<Folder> m_folders;
    QList<int> m_visible; // indexes into m_folders
    QSet<QString> m_open{QStringLiteral("root")};
    QString m_chosen;
};
