/*
 * Polls a notebook file over a connection of its own and turns differences into signals. watch()
 * takes a baseline of the tree and the conversations and starts the timer. A check() has to get
 * past two cheap version filters before it reads the tables, compares them with the baseline,
 * replaces it and emits. An error during a check drops the connection but keeps the baseline, so a
 * later check reopens the file and compares again.
 */
#include "notebook_watcher.h"

#include "database_service.h"
#include "sqlite_db.h"

#include "common/quorlin_error.h"

#include <QCryptographicHash>
#include <QFileInfo>

NotebookWatcher::NotebookWatcher(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &NotebookWatcher::check);
}

NotebookWatcher::~NotebookWatcher() = default;

void NotebookWatcher::watch(const QString &path)
{
    m_timer.stop();
    m_db.reset();
    m_path = path;
    m_dataVersion = -1;
    m_notes.clear();
    m_conversations.clear();
    if (path.isEmpty())
        return;
    // When the file cannot be opened yet, the baseline stays empty and the timer runs anyway; once
    // it opens, check() reports the tree and the conversations found there as changed.
    if (open()) {
        try {
            m_outsideWrites = DatabaseService::instance().outsideWrites(m_path);
            m_notes = notesPrint();
            m_conversations = conversationStamps();
        } catch (const QuorlinError &e) {
            qCDebug(lcStore).noquote() << QStringLiteral("Error watching notebook: ") + e.message();
        }
    }
    m_timer.start();
}

bool NotebookWatcher::open()
{
    if (m_db)
        return true;
    // never creates the file: a notebook deleted meanwhile is simply not watched
    if (!QFileInfo::exists(m_path))
        return false;
    try {
        auto db = std::make_unique<SqliteDatabase>();
        db->open(m_path);
        m_dataVersion = db->dataVersion();
        m_db = std::move(db);
        return true;
    } catch (const QuorlinError &e) {
        qCDebug(lcStore).noquote() << QStringLiteral("Error watching notebook: ") + e.message();
        return false;
    }
}

QByteArray NotebookWatcher::notesPrint()
{
    // Everything of a row that the sidebar shows or sorts by.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    SqliteStatement st = m_db->prepare(
        QStringLiteral("SELECT id, title, parent_id, is_folder, updated_at FROM titleitems ORDER BY rowid"));
    while (st.step()) {
        for (int c = 0; c < 5; ++c) {
            hash.addData(st.column(c).toString().toUtf8());
            // The separators keep field borders in the digest: without them "ab", "c" and "a",
            // "bc" would hash alike.
            hash.addData(QByteArrayView("\x1f", 1));
        }
        hash.addData(QByteArrayView("\x1e", 1));
    }
    return hash.result();
}

// Maps a note id to `updated_at/id`, so a conversation replaced by one with another id counts as
// changed even at the same time.
QHash<QString, QString> NotebookWatcher::conversationStamps()
{
    QHash<QString, QString> stamps;
    SqliteStatement st = m_db->prepare(QStringLiteral("SELECT titleitem_id, updated_at, id FROM conversations"));
    while (st.step())
        stamps.insert(st.column(0).toString(), st.column(1).toString() + QLatin1Char('/') + st.column(2).toString());
    return stamps;
}

void NotebookWatcher::check()
{
    if (m_path.isEmpty())
        return;
    // data_version numbers compare only within one connection, so after a reopen both early
    // returns below are skipped and the tables are read.
    const bool wasOpen = m_db != nullptr;
    if (!open())
        return;
    try {
        const qint64 version = m_db->dataVersion();
        if (wasOpen && version == m_dataVersion)
            return;
        m_dataVersion = version;
        // Only the store's own connection wrote since the last look: nothing to report. What
        // it wrote is compared the next time another writer commits.
        const auto outside = DatabaseService::instance().outsideWrites(m_path);
        if (wasOpen && outside && outside == m_outsideWrites)
            return;
        m_outsideWrites = outside;
        ++m_comparisons;
        const QByteArray notes = notesPrint();
        const QHash<QString, QString> stamps = conversationStamps();
        const bool notesDiffer = notes != m_notes;
        QStringList changed;
        // A new note looks up as an empty string, which cannot equal a stamp because stamps
        // contain a slash. The second loop adds the conversations that are gone.
        for (auto it = stamps.begin(); it != stamps.end(); ++it)
            if (m_conversations.value(it.key()) != it.value())
                changed.append(it.key());
        for (auto it = m_conversations.begin(); it != m_conversations.end(); ++it)
            if (!stamps.contains(it.key()))
                changed.append(it.key());
        // Stored before the signals go out, so a slot that calls check() compares with the new
        // state.
        m_notes = notes;
        m_conversations = stamps;
        if (notesDiffer)
            Q_EMIT notesChanged();
        for (const QString &id : std::as_const(changed))
            Q_EMIT conversationChanged(id);
    } catch (const QuorlinError &e) {
        // the file may be busy or gone for a moment: look again next time
        qCDebug(lcStore).noquote() << QStringLiteral("Error watching notebook: ") + e.message();
        // m_dataVersion may already hold the new number; with the connection kept, the next look
        // could return early and miss the change.
        m_db.reset();
    }
}
