#pragma once
// NotebookWatcher: notices changes that other processes (the command line, a second app)
// make to one notebook file. A cheap timer asks SQLite whether anything was committed since
// the last look (`PRAGMA data_version` on a connection of its own, a few microseconds);
// only then does it compare the notes tree and the conversations' update times with what it
// saw before, and reports what differs. Commits this process's store made itself (a streamed
// answer's checkpoints, once a second) are told apart by the store connection's own
// data_version, which they leave unchanged: they cost no re-read.
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

class SqliteDatabase;

class NotebookWatcher : public QObject {
    Q_OBJECT
public:
    explicit NotebookWatcher(QObject *parent = nullptr);
    ~NotebookWatcher() override;

    // Starts watching the notebook file at `path` from its present state; an empty path
    // stops watching.
    void watch(const QString &path);
    const QString &path() const { return m_path; }
    void setInterval(int ms) { m_timer.setInterval(ms); }
    // One look now (the timer does this on its own).
    void check();
    // How many times the tree and the conversations were read and compared.
    int comparisons() const { return m_comparisons; }

Q_SIGNALS:
    // A note or folder was created, renamed, moved or deleted.
    void notesChanged();
    // The stored conversation of that note changed (or went away).
    void conversationChanged(const QString &noteId);

private:
    bool open();
    QByteArray notesPrint();
    QHash<QString, QString> conversationStamps();

    QString m_path;
    std::unique_ptr<SqliteDatabase> m_db;
    qint64 m_dataVersion = -1;
    std::optional<std::pair<int, qint64>> m_outsideWrites;
    int m_comparisons = 0;
    QByteArray m_notes;
    QHash<QString, QString> m_conversations;
    QTimer m_timer;
};
