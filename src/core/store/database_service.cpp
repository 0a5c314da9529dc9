/*
 * Keeps each notebook as one SQLite file in a single folder and reads and writes its notes,
 * folders and chats. One connection is open at a time: data methods go through _switchDatabase,
 * which reuses the current file or closes it and opens another, creating or upgrading its tables
 * on the way. initialize must run first, since it sets the folder and fills the notebook list from
 * the file names. Notes form a tree through parent_id, with "0" as the top level, and a chat hangs
 * off its note by titleitem_id. Chat saves take the write lock before they read, so what they
 * compare is what they replace.
 */
#include "database_service.h"

#include "common/common_util.h"
#include "common/file_privacy.h"
#include "common/quorlin_error.h"
#include "sqlite_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

Q_LOGGING_CATEGORY(lcStore, "quorlin.store")

namespace {
// insertRow lists its values in exactly this order, so a column added or moved here needs the same
// change there, along with the number of placeholders.
const QString kTitleItemColumns = QStringLiteral(
    "id, title, is_folder, parent_id, content, tags, created_at, updated_at");

// The position in this list is the number that orderByForSetting takes, so changing the order
// changes what an existing setting means. The first entry is also the fallback for an unknown
// ordering.
const QStringList &allowedOrderings()
{
    static const QStringList list = {QStringLiteral("updated_at DESC"), QStringLiteral("updated_at ASC"),
                                     QStringLiteral("title ASC"), QStringLiteral("title DESC")};
    return list;
}

// Reads Note rows straight from the statement (no per-row map); the notes list and the
// search read thousands of rows.
QList<Note> queryNotes(SqliteDatabase &db, const QString &sql, std::initializer_list<QVariant> params)
{
    SqliteStatement st = db.prepare(sql);
    st.bindAll(QVariantList(params));
    QList<Note> notes;
    // Column positions are looked up once by name, before the first row, so the queries may select
    // columns in any order. A slot left at -1 means the query does not select that column; optText
    // then gives none, which is how getNotes leaves out the content. The title, folder flag and
    // both times are read without that check, so each query passed here has to select them.
    int cId = -1, cTitle = -1, cFolder = -1, cParent = -1, cContent = -1, cTags = -1, cCreated = -1, cUpdated = -1;
    for (int i = 0; i < st.columnCount(); ++i) {
        const QString name = st.columnName(i);
        int *slot = name == QLatin1String("id")           ? &cId
                    : name == QLatin1String("title")      ? &cTitle
                    : name == QLatin1String("is_folder")  ? &cFolder
                    : name == QLatin1String("parent_id")  ? &cParent
                    : name == QLatin1String("content")    ? &cContent
                    : name == QLatin1String("tags")       ? &cTags
                    : name == QLatin1String("created_at") ? &cCreated
                    : name == QLatin1String("updated_at") ? &cUpdated
                                                          : nullptr;
        if (slot)
            *slot = i;
    }
    auto optText = [&](int c) -> std::optional<QString> {
        if (c < 0) // a column the query does not select
            return std::nullopt;
        const QVariant v = st.column(c);
        if (v.isNull())
            return std::nullopt;
        return v.toString();
    };
    // A damaged time spoils its row only: the row is listed with an invalid time (callers
    // show it as unknown) and the damage is logged.
    auto time = [&](int c, const char *what) {
        // A time stored as an integer is taken as milliseconds since the epoch; anything else is
        // read as ISO text. Both forms can therefore stand in one table.
        const QVariant v = st.column(c);
        if (v.typeId() == QMetaType::LongLong)
            return LocalTime::fromMSecsSinceEpoch(v.toLongLong());
        const auto t = LocalTime::parseIso(v.toString());
        if (!t) {
            qCWarning(lcStore).noquote() << QStringLiteral("Note %1: invalid date-time in %2")
                                                .arg(optText(cId).value_or(QStringLiteral("(no id)")).left(64),
                                                     QLatin1String(what));
            return LocalTime();
        }
        return *t;
    };
    while (st.step()) {
        Note n;
        n.id = optText(cId);
        n.title = st.column(cTitle).toString();
        n.isFolder = st.column(cFolder).toInt();
        // A row with no parent is treated as a top-level note, the same as one that stores "0".
        n.parentId = optText(cParent).value_or(QStringLiteral("0"));
        n.content = optText(cContent);
        n.tags = optText(cTags);
        n.createdAt = time(cCreated, "created_at");
        n.updatedAt = time(cUpdated, "updated_at");
        notes.append(std::move(n));
    }
    return notes;
}
} // namespace

DatabaseService::DatabaseService() = default;
// Defined here, where sqlite_db.h is included, because destroying the owned connection needs the
// complete SqliteDatabase type.
DatabaseService::~DatabaseService() = default;

DatabaseService &DatabaseService::instance()
{
    static DatabaseService service;
    return service;
}

// Returns the service to its state before initialize: with the folder empty, requireInitialized
// throws until initialize runs again. The open count starts over too, so a pair taken from
// outsideWrites before a reset must not be compared with one taken after it.
void DatabaseService::reset()
{
    closeCurrentDatabase();
    m_folder.clear();
    m_privateRoot.clear();
    m_notebooks.clear();
    m_opens = 0;
}

// Sets the folder and then lists its notebooks. With an override the private root is empty;
// otherwise it is the application data folder that the default path lies under. Both are passed to
// makePrivateDir, so they have to be set before loadNotebooks.
void DatabaseService::initialize(const QString &folderOverride)
{
    if (!folderOverride.isEmpty()) {
        m_folder = folderOverride;
        m_privateRoot.clear();
    } else {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        m_folder = QDir(base).filePath(QStringLiteral("quorlin/conversations"));
        m_privateRoot = base;
    }
    loadNotebooks();
}

void DatabaseService::loadNotebooks()
{
    initializeLocal();
}

void DatabaseService::initializeLocal()
{
    // The open connection is known only by its notebook id, not by its folder. Were it left open
    // after a change of folder, _switchDatabase would find the same id and go on using the file in
    // the old folder.
    closeCurrentDatabase();
    QDir dir(m_folder);
    if (!FilePrivacy::makePrivateDir(m_folder, m_privateRoot))
        throw QuorlinError(QStringLiteral("Cannot create the database folder ") + m_folder);
    FilePrivacy::makeFilesPrivate(m_folder);
    qCDebug(lcStore).noquote() << QStringLiteral("Database path: ") + m_folder;
    // A folder that cannot be listed would look empty, and a new "Default" would be made
    // beside notebooks that are only out of sight.
    if (DIR *listing = ::opendir(QFile::encodeName(m_folder).constData())) {
        ::closedir(listing);
    } else {
        // errno is copied at once, because building the message below allocates memory and may
        // overwrite it.
        const int error = errno;
        throw QuorlinError(QStringLiteral("Cannot list the database folder ") + m_folder + QStringLiteral(": ")
                           + QString::fromLocal8Bit(std::strerror(error)));
    }

    // Only names that end in the notebook suffix count, so SQLite's side files, such as
    // "work.covdata-wal", are not taken for notebooks. Hidden files are included, so a notebook
    // whose name starts with a dot is still listed.
    QStringList paths;
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &fi : entries)
        if (fi.filePath().endsWith(QLatin1String(".covdata")))
            paths << fi.filePath();
    std::sort(paths.begin(), paths.end()); // plain string comparison of full paths

    m_notebooks.clear();
    for (const QString &p : std::as_const(paths)) {
        QString name = QFileInfo(p).fileName();
        // Only the suffix is cut, so dots in the name survive: "a.b.covdata" gives the id "a.b",
        // and notebookFilePath turns that back into the same file name. The id and the shown name
        // are the same text.
        name.chop(int(qstrlen(".covdata")));
        m_notebooks.push_back(Notebook{name, name, QStringLiteral("local")});
    }
}

void DatabaseService::requireInitialized() const
{
    if (m_folder.isEmpty())
        throw QuorlinError(QStringLiteral("Database path not initialized"));
}

// The notebook id names a file: it must stay inside the database folder.
void DatabaseService::validateNotebookId(const QString &id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..") || id.contains(QLatin1Char('/'))
        || id.contains(QLatin1Char('\\')) || id.contains(QChar(0)))
        throw QuorlinError(QStringLiteral("Invalid notebook name: ") + id);
}

// Answers from the list in memory without looking at the disk. A notebook file added by another
// process appears only after loadNotebooks has run again.
QList<Notebook> DatabaseService::getNotebooks() const
{
    requireInitialized();
    return QList<Notebook>(m_notebooks.begin(), m_notebooks.end());
}

QString DatabaseService::createNotebook(const Notebook &notebook)
{
    return createLocalNotebook(notebook.name).name;
}

// Adds the notebook to the list, opens its file and puts a first note called "Default" at the top
// level. The name is checked before anything else happens, because it becomes both the id and the
// file name.
Notebook DatabaseService::createLocalNotebook(const QString &name)
{
    requireInitialized();
    validateNotebookId(name);
    const QString now = LocalTime::now().toIso();
    const Notebook nb{name, name, QStringLiteral("local")};
    // An entry with the same id is replaced where it stands, so the list never holds the name
    // twice.
    auto it = std::find_if(m_notebooks.begin(), m_notebooks.end(), [&](const Notebook &n) { return n.id == name; });
    if (it != m_notebooks.end())
        *it = nb;
    else
        m_notebooks.push_back(nb);
    // Opening a new file also creates its tables, so the insert has to come after the switch.
    SqliteDatabase &db = _switchDatabase(name);
    db.run(QStringLiteral("INSERT INTO titleitems (id, title, content, tags, is_folder, parent_id, created_at, updated_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
           {CommonUtil::generateCompactUuid(), QStringLiteral("Default"), QString(""), QString(""), 0,
            QStringLiteral("0"), now, now});
    return nb;
}

void DatabaseService::selectNotebook(const Notebook &notebook)
{
    // An empty id is ignored here and leaves the current notebook open, while initializeNotebookDb
    // passes it on and gets the error from validateNotebookId.
    if (notebook.id.isEmpty())
        return;
    _switchDatabase(notebook.id);
}

void DatabaseService::initializeNotebookDb(const QString &notebookId)
{
    _switchDatabase(notebookId);
}

QString DatabaseService::notebookFilePath(const QString &notebookId) const
{
    return QDir(m_folder).filePath(notebookId + QStringLiteral(".covdata"));
}

// The returned reference belongs to m_current and is good only until another notebook is opened or
// the current one is closed. Callers therefore ask for it again in each operation instead of
// storing it; asking again for the same notebook costs no reopening.
SqliteDatabase &DatabaseService::_switchDatabase(const QString &notebookId)
{
    if (m_current && m_currentId == notebookId && m_current->isOpen())
        return *m_current;
    closeCurrentDatabase();
    requireInitialized();
    validateNotebookId(notebookId);
    // The file is opened in a local object and becomes current only once that has succeeded. After
    // a failure there is no current notebook, the open count is unchanged, and the next call tries
    // the file afresh.
    auto db = std::make_unique<SqliteDatabase>();
    openNotebookFile(*db, notebookFilePath(notebookId));
    ++m_opens;
    m_current = std::move(db);
    m_currentId = notebookId;
    return *m_current;
}

// Gives a value to compare with an earlier one in order to notice writes made through other
// connections. It is none unless `path` is the notebook now open, spelled exactly as
// notebookFilePath builds it.
std::optional<std::pair<int, qint64>> DatabaseService::outsideWrites(const QString &path)
{
    if (!m_current || !m_current->isOpen() || !m_currentId || notebookFilePath(*m_currentId) != path)
        return std::nullopt;
    // SQLite's data version means something only within one connection, so the open count goes
    // with it. If a notebook is closed and reopened the count rises, say from 3 to 4, and the
    // pairs differ even if both connections report the same version.
    return std::pair{m_opens, m_current->dataVersion()};
}

void DatabaseService::closeCurrentDatabase()
{
    if (m_current)
        m_current->close();
    m_current.reset();
    m_currentId.reset();
}

void DatabaseService::openNotebookFile(SqliteDatabase &db, const QString &path)
{
    const QString name = QFileInfo(path).completeBaseName();
    try {
        db.open(path);
        // SQLite keeps custom functions per connection, so this is registered at each open. The
        // chat query in searchNotes fails without it.
        db.addTextFunction("searchable_text", &ConversationCodec::searchableText);
        FilePrivacy::makePrivateFile(path); // before the first write: the journals take its mode
        // Reading the header first: a file that is not a database fails here, before anything
        // could be written to it.
        const int stored = db.userVersion();
        // A file at this version needs no work, and one written with a higher version is opened as
        // it stands, without touching its tables or lowering its number.
        if (stored == SchemaVersion || stored > SchemaVersion)
            return;
        SqliteTransaction tx(db, SqliteTransaction::Mode::Exclusive);
        // The version is read again under the exclusive lock because the first reading may be out
        // of date. If two processes both read 0, the first creates the tables and sets the number;
        // the second, once it has the lock, finds SchemaVersion and skips all three steps. A new
        // SQLite file reports 0, which is why 0 means that there are no tables yet.
        const int current = db.userVersion(); // another process may have been first
        if (current == 0)
            createSchema(db, SchemaVersion);
        else if (current < SchemaVersion)
            upgradeSchema(db, current, SchemaVersion);
        // The number is set in the same transaction as the tables, so a file cannot be marked
        // current while its tables are only half made.
        if (current < SchemaVersion)
            db.setUserVersion(SchemaVersion);
        tx.commit();
    } catch (const QuorlinError &e) {
        db.close();
        throw QuorlinError(QStringLiteral("Cannot open notebook \"%1\": %2").arg(name, e.message()));
    }
}

// Runs inside the caller's transaction and leaves the user version to it. The row in version_info
// is a record only: opening a file decides by the user version.
void DatabaseService::createSchema(SqliteDatabase &db, int version)
{
    const QString now = LocalTime::now().toIso();
    db.exec(QStringLiteral("CREATE TABLE version_info (version INTEGER PRIMARY KEY, created_at TEXT NOT NULL, "
                           "updated_at TEXT NOT NULL)"));
    db.run(QStringLiteral("INSERT INTO version_info (version, created_at, updated_at) VALUES (?, ?, ?)"),
           {version, now, now});
    db.exec(QStringLiteral(
        "CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, is_folder INTEGER DEFAULT 0, "
        "parent_id TEXT DEFAULT '0', content TEXT, tags TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
        "FOREIGN KEY (parent_id) REFERENCES titleitems (id) ON DELETE CASCADE)"));
    db.exec(QStringLiteral("CREATE INDEX idx_titleitems_id ON titleitems(id)"));
    db.exec(QStringLiteral("CREATE INDEX idx_titleitems_parent_id ON titleitems(parent_id)"));
    db.exec(QStringLiteral(
        "CREATE TABLE conversations (id TEXT PRIMARY KEY, titleitem_id TEXT NOT NULL, messages TEXT NOT NULL, "
        "model_id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
        "FOREIGN KEY (titleitem_id) REFERENCES titleitems (id) ON DELETE CASCADE)"));
    db.exec(QStringLiteral("CREATE INDEX idx_conversations_titleitem_id ON conversations(titleitem_id)"));
}

// Adds one row to a log of upgrades and changes no existing table. As in createSchema, the caller
// sets the user version that later opens go by.
void DatabaseService::upgradeSchema(SqliteDatabase &db, int oldVersion, int newVersion)
{
    const QString now = LocalTime::now().toIso();
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS version (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "version INTEGER NOT NULL, updated_at TEXT NOT NULL)"));
    qCDebug(lcStore).noquote() << QStringLiteral("Upgrading database from version %1 to %2").arg(oldVersion).arg(newVersion);
    db.run(QStringLiteral("INSERT INTO version (version, updated_at) VALUES (?, ?)"), {newVersion, now});
}

// ---- notes tree ----

QString DatabaseService::orderByForSetting(qint64 setting)
{
    // With the four orderings, 2 gives "title ASC", while -1 and 4 are out of range and give
    // "updated_at DESC".
    if (setting >= 0 && setting < allowedOrderings().size())
        return allowedOrderings().at(int(setting));
    return allowedOrderings().first();
}

QList<Note> DatabaseService::getNotes(const QString &notebookId, const QString &parentId, const QString &orderBy)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    // Only the four known orderings ever reach ORDER BY.
    const QString order = allowedOrderings().contains(orderBy) ? orderBy : allowedOrderings().first();
    // The list never shows a note's content, which can be large: it is read only where a
    // caller needs it (getNote, getNoteContent).
    return queryNotes(db,
                      QStringLiteral("SELECT id, title, is_folder, parent_id, tags, created_at, updated_at "
                                     "FROM titleitems WHERE parent_id = ? ORDER BY ")
                          + order,
                      {parentId});
}

// Reads the whole row, content included, and throws when the id is unknown, whereas getNoteContent
// answers none.
Note DatabaseService::getNote(const QString &notebookId, const QString &id)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    const auto row = db.queryOne(QStringLiteral("SELECT * FROM titleitems WHERE id = ? LIMIT 1"), {id});
    if (!row)
        throw QuorlinError(QStringLiteral("Note not found"));
    return Note::fromMap(*row);
}

std::optional<QString> DatabaseService::getNoteContent(const QString &notebookId, const QString &id)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    const auto row = db.queryOne(QStringLiteral("SELECT content FROM titleitems WHERE id = ? LIMIT 1"), {id});
    if (!row)
        return std::nullopt;
    // A row whose content is NULL comes back as an empty text, so none means only that there is no
    // such note.
    return row->value(QStringLiteral("content")).toString();
}

void DatabaseService::insertRow(SqliteDatabase &db, const QVariantMap &row)
{
    db.runList(QStringLiteral("INSERT INTO titleitems (") + kTitleItemColumns
                   + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
               {row.value(QStringLiteral("id")), row.value(QStringLiteral("title")),
                row.value(QStringLiteral("is_folder")), row.value(QStringLiteral("parent_id")),
                row.value(QStringLiteral("content")), row.value(QStringLiteral("tags")),
                row.value(QStringLiteral("created_at")), row.value(QStringLiteral("updated_at"))});
}

// The note is stored under a fresh id whatever id it came with; the caller has to use the returned
// one from then on.
QString DatabaseService::insertNote(const QString &notebookId, const Note &note)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    const QString id = CommonUtil::generateCompactUuid();
    QVariantMap row = note.copyWith({.id = id}).toMap();
    row.remove(QStringLiteral("notebook_id"));
    insertRow(db, row);
    return id;
}

// Renaming also renews updated_at, so the note moves in lists sorted by time. moveNoteToParent
// leaves the time alone. For both, an unknown id matches no row and is not an error.
void DatabaseService::updateNoteTitle(const QString &notebookId, const QString &id, const QString &title)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    db.run(QStringLiteral("UPDATE titleitems SET title = ?, updated_at = ? WHERE id = ?"),
           {title, LocalTime::now().toIso(), id});
}

void DatabaseService::moveNoteToParent(const QString &notebookId, const QString &id, const QString &parentId)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    db.run(QStringLiteral("UPDATE titleitems SET parent_id = ? WHERE id = ?"), {parentId, id});
}

// Copies a note with its chat and, for a folder, everything below it, and returns the new id. Each
// level stores its own row first, because its children need that new id as their parent.
QString DatabaseService::copyNoteToParent(const QString &notebookId, const Note &note, const QString &parentId)
{
    const QString oldId = note.idOrEmpty();
    // The content is read from the database rather than taken from `note`, because notes that come
    // from getNotes, as the children below do, carry none.
    const auto content = getNoteContent(notebookId, oldId);
    const QString newId = CommonUtil::generateCompactUuid();
    Note copy = note.copyWith({.id = newId, .parentId = parentId});
    copy.content = content;
    QVariantMap row = copy.toMap();
    row.remove(QStringLiteral("notebook_id"));
    insertRow(_switchDatabase(notebookId), row);

    if (const auto conv = getConversation(notebookId, oldId)) {
        const QString now = LocalTime::now().toIso();
        _switchDatabase(notebookId).run(
            QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?)"),
            {CommonUtil::generateCompactUuid(), newId, conv->value(QStringLiteral("messages")),
             conv->value(QStringLiteral("model_id")), now, now});
    }
    if (note.isFolderRow()) {
        // The children are looked up under the old id and copied under the new one. With folder F
        // holding note N, the call for F creates F2, then the call for N creates N2 with F2 as its
        // parent.
        const QList<Note> children = getNotes(notebookId, oldId, QStringLiteral("updated_at DESC"));
        for (const Note &child : children)
            copyNoteToParent(notebookId, child, newId);
    }
    return newId;
}

// Copies a single row and its chat under a new title and new times. Unlike copyNoteToParent it
// does not go down into a folder's children.
QString DatabaseService::duplicateNote(const QString &notebookId, const QString &id, const QString &parentId)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    auto row = db.queryOne(QStringLiteral("SELECT * FROM titleitems WHERE id = ? LIMIT 1"), {id});
    if (!row)
        throw QuorlinError(QStringLiteral("Note not found"));
    const QString newId = CommonUtil::generateCompactUuid();
    const QString now = LocalTime::now().toIso();
    // The note and its chat are written in one transaction, so a failure in the second insert does
    // not leave a copy that lacks its chat.
    SqliteTransaction tx(db);
    row->insert(QStringLiteral("id"), newId);
    row->insert(QStringLiteral("parent_id"), parentId);
    row->insert(QStringLiteral("title"), row->value(QStringLiteral("title")).toString() + QStringLiteral(" (Copy)"));
    row->insert(QStringLiteral("created_at"), now);
    row->insert(QStringLiteral("updated_at"), now);
    insertRow(db, *row);
    // The chat is copied inside SQLite, so its text, which may be large, is never loaded. A note
    // without a chat selects no row and inserts nothing. The new id is 16 random bytes written as
    // 32 hex digits.
    db.run(QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
                          "SELECT lower(hex(randomblob(16))), ?, messages, model_id, ?, ? FROM conversations "
                          "WHERE titleitem_id = ?"),
           {newId, now, now, id});
    tx.commit();
    return newId;
}

void DatabaseService::deleteNote(const QString &notebookId, const QString &id)
{
    try {
        SqliteDatabase &db = _switchDatabase(notebookId);
        SqliteTransaction tx(db);
        // UNION (not UNION ALL) stops at rows already seen, so a damaged tree with a cycle ends.
        const QString subtree = QStringLiteral(
            "WITH RECURSIVE subtree(id) AS (SELECT ? UNION "
            "SELECT t.id FROM titleitems t JOIN subtree s ON t.parent_id = s.id) ");
        // Chats go first because both statements work out the subtree from titleitems. For folder
        // A holding note B, the subtree is A and B; had the notes been deleted already, the second
        // pass would find only A and B's chat would stay behind. Deleting both tables explicitly
        // also means this does not depend on foreign keys being switched on for the connection.
        db.run(subtree + QStringLiteral("DELETE FROM conversations WHERE titleitem_id IN (SELECT id FROM subtree)"), {id});
        db.run(subtree + QStringLiteral("DELETE FROM titleitems WHERE id IN (SELECT id FROM subtree)"), {id});
        tx.commit();
    } catch (const QuorlinError &e) {
        qCDebug(lcStore).noquote() << QStringLiteral("Error deleting note: ") + e.message();
        throw;
    }
}

// Runs two queries, one on titles and contents and one on chat messages, then joins their results
// into one list with the latest change first.
QList<Note> DatabaseService::searchNotes(const QString &notebookId, const QString &text)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    const QString pattern = QStringLiteral("%") + text + QStringLiteral("%");
    QList<Note> rows = queryNotes(
        db,
        QStringLiteral("SELECT * FROM titleitems WHERE title LIKE ? OR content LIKE ? AND is_folder = 0 "
                       "ORDER BY updated_at DESC"),
        {pattern, pattern});
    // The marker for attachments is matched as plain text, without spaces, which is the compact
    // form ConversationMerge::encode writes. A chat without it is decided by LIKE alone; one with
    // it must also match in the text that searchable_text returns. ?1 stands twice but is bound
    // once.
    rows += queryNotes(db,
                       // only chats with attached files are read a second time, without the pictures
                       QStringLiteral("SELECT * FROM titleitems WHERE id IN (SELECT titleitem_id FROM conversations "
                                      "WHERE messages LIKE ?1 AND (instr(messages, '\"attachments\":[') = 0 "
                                      "OR searchable_text(messages) LIKE ?1)) AND is_folder = 0 ORDER BY updated_at DESC"),
                       {pattern});
    QList<Note> result;
    QSet<QString> seen;
    // A note found by both its title and its chat comes up twice, and the first copy is kept. The
    // key is built before the note is moved into the result.
    for (Note &n : rows) {
        const QString key = notebookId + QLatin1Char('_') + n.idOrEmpty();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(std::move(n));
    }
    // Each query is sorted by itself, but its rows follow one another: times 9, 4 and then 7 have
    // to become 9, 7, 4. Being stable, the sort keeps rows of equal time in the order in which
    // they were found.
    std::stable_sort(result.begin(), result.end(),
                     [](const Note &a, const Note &b) { return a.updatedAt > b.updatedAt; });
    return result;
}

// ---- conversations ----

std::optional<QVariantMap> DatabaseService::getConversation(const QString &notebookId, const QString &noteId)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    return db.queryOne(QStringLiteral("SELECT * FROM conversations WHERE titleitem_id = ? LIMIT 1"), {noteId});
}

// Replaces the whole message list with the given text, whatever is stored now. A writer that may
// share the note with others uses saveConversationMerged, which takes account of their changes.
void DatabaseService::saveConversation(const QString &notebookId, const QString &noteId, const QString &modelId,
                                       const QString &messagesJson)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    const QString now = LocalTime::now().toIso();
    // Read and write under one write lock, so two saves of one note (from this process or
    // from the command line) never both find no row and insert two.
    SqliteTransaction tx(db, SqliteTransaction::Mode::Immediate);
    const auto row = db.queryOne(QStringLiteral("SELECT id FROM conversations WHERE titleitem_id = ? LIMIT 1"), {noteId});
    if (!row) {
        db.run(QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
                              "VALUES (?, ?, ?, ?, ?, ?)"),
               {CommonUtil::generateCompactUuid(), noteId, messagesJson, modelId, now, now});
    } else {
        // The row keeps its id and created_at; only the messages, the model and the time of change
        // are replaced.
        db.run(QStringLiteral("UPDATE conversations SET messages = ?, model_id = ?, updated_at = ? WHERE id = ?"),
               {messagesJson, modelId, now, row->value(QStringLiteral("id"))});
    }
    tx.commit();
}

bool DatabaseService::noteExists(const QString &notebookId, const QString &noteId)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    return db.queryOne(QStringLiteral("SELECT 1 FROM titleitems WHERE id = ? LIMIT 1"), {noteId}).has_value();
}

// Stores a draft together with what other writers have saved since its base. If the base was [A,
// B], the row now holds [A, B, C] and the draft keeps A and B and adds D, then [A, B, C, D] is
// stored and the positions are 0, 1 and 3. The model is not merged: the last save decides it.
ConversationMergeResult DatabaseService::saveConversationMerged(const QString &notebookId, const QString &noteId,
                                                                const QString &modelId, const ConversationDraft &draft)
{
    SqliteDatabase &db = _switchDatabase(notebookId);
    const QString now = LocalTime::now().toIso();
    // The write lock is taken before the first read and held to the commit. Otherwise another
    // process could save between the read and the update, and its messages would be overwritten
    // without having been merged.
    SqliteTransaction tx(db, SqliteTransaction::Mode::Immediate);
    // Checked under the lock, so the note cannot disappear between this test and the write.
    // Without it, saving would leave a chat for a note that no longer exists.
    if (draft.noteKnown
        && !db.queryOne(QStringLiteral("SELECT 1 FROM titleitems WHERE id = ? LIMIT 1"), {noteId}))
        throw QuorlinError(QStringLiteral("The note was deleted elsewhere"));
    const auto row =
        db.queryOne(QStringLiteral("SELECT id, messages FROM conversations WHERE titleitem_id = ? LIMIT 1"), {noteId});
    // None means that there is no row, which is not the same as an empty text. It equals a draft
    // that has no base, so a first save stores the draft as it is. If the draft has a base but the
    // row is gone, only the draft's own new elements are stored, and the kept ones get position
    // -1.
    std::optional<QString> stored;
    if (row)
        stored = row->value(QStringLiteral("messages")).toString();
    // This throws when the list has changed and the stored text cannot be read. No write has been
    // made by then, so the row stays as it was.
    ConversationMergeResult result = ConversationMerge::merge(stored, draft);
    if (!row) {
        db.run(QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
                              "VALUES (?, ?, ?, ?, ?, ?)"),
               {CommonUtil::generateCompactUuid(), noteId, result.json, modelId, now, now});
    } else {
        db.run(QStringLiteral("UPDATE conversations SET messages = ?, model_id = ?, updated_at = ? WHERE id = ?"),
               {result.json, modelId, now, row->value(QStringLiteral("id"))});
    }
    tx.commit();
    // The returned json is exactly the text now in the row, which makes it the right base for the
    // writer's next draft.
    return result;
}
