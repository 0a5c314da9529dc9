#pragma once
// DatabaseService: the process-wide owner of the local store. Every notebook is one SQLite
// file `<id>.covdata` in quorlin/conversations under the application data folder; one
// connection is open at a time and every operation switches to the notebook it names.
#include "conversation_merge.h"
#include "note.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class SqliteDatabase;

Q_DECLARE_LOGGING_CATEGORY(lcStore)

class DatabaseService {
public:
    static constexpr int SchemaVersion = 11;

    static DatabaseService &instance();
    static DatabaseService &_instance() { return instance(); }
    ~DatabaseService();

    // Selects the folder (application data + quorlin/conversations, or `folderOverride`) and
    // lists the notebooks found there.
    void initialize(const QString &folderOverride = QString());
    void loadNotebooks();
    void initializeLocal();
    QList<Notebook> getNotebooks() const;
    QString createNotebook(const Notebook &notebook);
    Notebook createLocalNotebook(const QString &name);
    void selectNotebook(const Notebook &notebook);
    void initializeNotebookDb(const QString &notebookId);
    SqliteDatabase &_switchDatabase(const QString &notebookId);
    void closeCurrentDatabase();

    QString databaseFolder() const { return m_folder; }
    std::optional<QString> currentNotebookId() const { return m_currentId; }
    QString notebookFilePath(const QString &notebookId) const;
    // How many times a notebook file has been opened (the switching step reuses an open one).
    int connectionOpens() const { return m_opens; }
    // What other connections have committed to the notebook file at `path`, seen from the
    // store's open connection: the connection (its open count) and its `PRAGMA data_version`,
    // which this process's own writes leave unchanged. Empty when that file is not the open one.
    std::optional<std::pair<int, qint64>> outsideWrites(const QString &path);

    // Notes tree
    static QString orderByForSetting(qint64 setting);
    QList<Note> getNotes(const QString &notebookId, const QString &parentId, const QString &orderBy);
    Note getNote(const QString &notebookId, const QString &id);
    std::optional<QString> getNoteContent(const QString &notebookId, const QString &id);
    QString insertNote(const QString &notebookId, const Note &note);
    void updateNoteTitle(const QString &notebookId, const QString &id, const QString &title);
    void moveNoteToParent(const QString &notebookId, const QString &id, const QString &parentId);
    QString copyNoteToParent(const QString &notebookId, const Note &note, const QString &parentId);
    QString duplicateNote(const QString &notebookId, const QString &id, const QString &parentId);
    void deleteNote(const QString &notebookId, const QString &id);
    QList<Note> searchNotes(const QString &notebookId, const QString &text);

    // Conversations
    std::optional<QVariantMap> getConversation(const QString &notebookId, const QString &noteId);
    void saveConversation(const QString &notebookId, const QString &noteId, const QString &modelId,
                          const QString &messagesJson);
    // The save of a chat that other processes may write too: reads the stored list and merges
    // the draft into it inside one IMMEDIATE transaction (see ConversationMerge). Fails with
    // "The note was deleted elsewhere" when the draft's writer had seen the note and it is
    // gone, and with "The stored conversation cannot be read" for a damaged row, which is
    // then left as it is.
    ConversationMergeResult saveConversationMerged(const QString &notebookId, const QString &noteId,
                                                   const QString &modelId, const ConversationDraft &draft);
    bool noteExists(const QString &notebookId, const QString &noteId);

    // Drops all state (tests and a re-initialise).
    void reset();

private:
    DatabaseService();
    void requireInitialized() const;
    static void validateNotebookId(const QString &id);
    void openNotebookFile(SqliteDatabase &db, const QString &path);
    static void createSchema(SqliteDatabase &db, int version);
    static void upgradeSchema(SqliteDatabase &db, int oldVersion, int newVersion);
    void insertRow(SqliteDatabase &db, const QVariantMap &row);

    QString m_folder;
    QString m_privateRoot; // the application's data folder, kept 0700 with the folders below it
    std::vector<Notebook> m_notebooks; // insertion-ordered
    std::unique_ptr<SqliteDatabase> m_current;
    std::optional<QString> m_currentId;
    int m_opens = 0;
};
