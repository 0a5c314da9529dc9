/*
 * Wraps SQLite connections, statements and transactions so that a failed call becomes an exception
 * and handles are released by destructors. A database must be opened first; query, queryOne and
 * runList then prepare a statement, bind its values in order and step it, with column() turning
 * results into QVariants. Statements and transactions refer to the database object they were made
 * from, so it has to outlive their use. A transaction begins in its constructor and ends in
 * commit() or, failing that, in its destructor.
 */
#include "sqlite_db.h"

#include "common/quorlin_error.h"

#include <sqlite3.h>

namespace {
// Copies SQLite's message at once, because the next call on the same connection may overwrite it.
// An empty `what` gives the bare message.
[[noreturn]] void fail(sqlite3 *db, const QString &what)
{
    const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    throw QuorlinError(what.isEmpty() ? msg : what + QStringLiteral(": ") + msg);
}
} // namespace

SqliteDatabase::~SqliteDatabase()
{
    close();
}

// Drops any earlier connection first, and sets m_db only after success, so a failed open leaves
// the object closed. Later statements wait up to 5000 ms for a lock before they fail as busy.
void SqliteDatabase::open(const QString &path)
{
    close();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        // SQLite usually hands out a handle even when opening fails, and it must still be closed,
        // after the message was copied from it. Closing a null handle does nothing.
        sqlite3_close_v2(db);
        throw QuorlinError(msg);
    }
    // Another process (the command line) may hold the file for a moment.
    sqlite3_busy_timeout(db, 5000);
    m_db = db;
    m_path = path;
}

// The registration belongs to the open connection and has to be repeated after another open().
// `fn` must give the same output for the same input, as it is declared deterministic, and may let
// no exception but std::bad_alloc out, since its caller is C code.
void SqliteDatabase::addTextFunction(const char *name, std::string (*fn)(std::string_view))
{
    // Without captures the lambda converts to the plain function pointer SQLite expects; `fn`
    // travels as user data instead.
    const auto call = [](sqlite3_context *ctx, int, sqlite3_value **argv) {
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
        // The text is fetched before its size, because fetching it may convert the value and
        // change the byte count.
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        const int size = sqlite3_value_bytes(argv[0]);
        auto *f = reinterpret_cast<std::string (*)(std::string_view)>(sqlite3_user_data(ctx));
        try {
            const std::string out = f(std::string_view(text ? text : "", size_t(size)));
            // SQLITE_TRANSIENT makes SQLite copy the result before `out` is destroyed.
            sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } catch (const std::bad_alloc &) {
            sqlite3_result_error_nomem(ctx);
        }
    };
    const int rc = sqlite3_create_function_v2(m_db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                              reinterpret_cast<void *>(fn), call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw QuorlinError(errorMessage());
}

void SqliteDatabase::close() noexcept
{
    if (m_db) {
        // With statements still alive, close_v2 defers the real close until the last one is
        // finalized, so a statement's destructor may run after this.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

QString SqliteDatabase::errorMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
}

void SqliteDatabase::exec(const QString &sql)
{
    char *err = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : errorMessage();
        // SQLite allocated the message, so it is copied first and then released with SQLite's own
        // free function.
        sqlite3_free(err);
        throw QuorlinError(msg);
    }
}

SqliteStatement SqliteDatabase::prepare(const QString &sql)
{
    return SqliteStatement(*this, sql);
}

QList<QVariantMap> SqliteDatabase::query(const QString &sql, std::initializer_list<QVariant> params)
{
    SqliteStatement st(*this, sql);
    st.bindAll(QVariantList(params));
    QList<QVariantMap> rows;
    while (st.step())
        rows.append(st.row());
    return rows;
}

std::optional<QVariantMap> SqliteDatabase::queryOne(const QString &sql, std::initializer_list<QVariant> params)
{
    SqliteStatement st(*this, sql);
    st.bindAll(QVariantList(params));
    if (st.step())
        return st.row();
    return std::nullopt;
}

int SqliteDatabase::run(const QString &sql, std::initializer_list<QVariant> params)
{
    return runList(sql, QVariantList(params));
}

int SqliteDatabase::runList(const QString &sql, const QVariantList &params)
{
    SqliteStatement st(*this, sql);
    st.bindAll(params);
    // Stepping to the end completes the statement; rows it may return are dropped.
    while (st.step()) {
    }
    // Counts the latest INSERT, UPDATE or DELETE on the connection, so after another kind of
    // statement this is still the older count.
    return sqlite3_changes(m_db);
}

int SqliteDatabase::userVersion()
{
    SqliteStatement st(*this, QStringLiteral("PRAGMA user_version"));
    return st.step() ? st.column(0).toInt() : 0;
}

qint64 SqliteDatabase::dataVersion()
{
    SqliteStatement st(*this, QStringLiteral("PRAGMA data_version"));
    return st.step() ? st.column(0).toLongLong() : 0;
}

void SqliteDatabase::setUserVersion(int version)
{
    exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

SqliteStatement::SqliteStatement(SqliteDatabase &db, const QString &sql) : m_db(&db)
{
    if (!db.handle())
        throw QuorlinError(QStringLiteral("database is not open"));
    const QByteArray utf8 = sql.toUtf8();
    // Only the first statement in `sql` is compiled. On failure m_stmt stays null, so the throwing
    // constructor leaves nothing to finalize.
    if (sqlite3_prepare_v2(db.handle(), utf8.constData(), int(utf8.size()), &m_stmt, nullptr) != SQLITE_OK)
        fail(db.handle(), {});
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt)
{
    // Leaves the source without a handle, so the statement is finalized once.
    other.m_stmt = nullptr;
}

SqliteStatement::~SqliteStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

void SqliteStatement::bind(int index, const QVariant &value)
{
    int rc;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        default: {
            // Types not listed above are stored as their text form. The buffer ends with this
            // block, hence the copy SQLite is told to make.
            const QByteArray utf8 = value.toString().toUtf8();
            rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        }
    }
    if (rc != SQLITE_OK)
        fail(m_db->handle(), {});
}

// Values fill the parameters from 1 upwards. Surplus values throw, while parameters left over keep
// what they had, NULL on a fresh statement.
void SqliteStatement::bindAll(const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values[i]);
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db->handle(), {});
}

void SqliteStatement::reset()
{
    // Resetting alone would keep the old bindings, so they are cleared separately.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::columnName(int i) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, i));
}

QVariant SqliteStatement::column(int i) const
{
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qlonglong>(sqlite3_column_int64(m_stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, i);
    case SQLITE_NULL:
        return {};
    default: {
        // Blobs are read as text too. The text call comes first, since a conversion may change the
        // length that the bytes call returns.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
        return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, i));
    }
    }
}

QVariantMap SqliteStatement::row() const
{
    QVariantMap map;
    const int n = columnCount();
    // Columns with the same name share one map entry and the later one wins, so joins need
    // aliases.
    for (int i = 0; i < n; ++i)
        map.insert(columnName(i), column(i));
    return map;
}

SqliteTransaction::SqliteTransaction(SqliteDatabase &db, Mode mode) : m_db(db)
{
    switch (mode) {
    case Mode::Deferred:
        db.exec(QStringLiteral("BEGIN"));
        break;
    case Mode::Immediate:
        // Takes the write lock at the start, so no other writer can commit between this
        // transaction's reads and its writes.
        db.exec(QStringLiteral("BEGIN IMMEDIATE"));
        break;
    case Mode::Exclusive:
        db.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        break;
    }
}

SqliteTransaction::~SqliteTransaction()
{
    // Calls SQLite directly because exec() would throw from a destructor; the result is ignored.
    if (!m_done && m_db.handle())
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit()
{
    m_db.exec(QStringLiteral("COMMIT"));
    // Set only after COMMIT succeeded, so a failed commit is still rolled back by the destructor.
    m_done = true;
}
