#pragma once
// A small RAII layer over the SQLite C API: a connection, prepared statements with bound
// parameters, and transactions. Errors throw QuorlinError with SQLite's message;
// destructors never throw.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement;

class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // Opens read-write, creating the file when missing.
    void open(const QString &path);
    void close() noexcept;
    bool isOpen() const { return m_db != nullptr; }
    const QString &path() const { return m_path; }

    void exec(const QString &sql);
    SqliteStatement prepare(const QString &sql);
    // Runs a statement with bound parameters; returns the rows as column -> value maps.
    QList<QVariantMap> query(const QString &sql, std::initializer_list<QVariant> params = {});
    std::optional<QVariantMap> queryOne(const QString &sql, std::initializer_list<QVariant> params = {});
    // Runs a statement that returns no rows; returns the number of changed rows.
    int run(const QString &sql, std::initializer_list<QVariant> params = {});
    // Runs a statement whose parameters are given as a list.
    int runList(const QString &sql, const QVariantList &params);

    // A deterministic SQL function of one text argument, `name(text)`, answering fn(text);
    // NULL stays NULL.
    void addTextFunction(const char *name, std::string (*fn)(std::string_view));

    int userVersion();
    // Changes whenever another connection commits to the file (PRAGMA data_version).
    qint64 dataVersion();
    void setUserVersion(int version);
    QString errorMessage() const;
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
    QString m_path;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase &db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Binds a 1-based parameter: invalid/null QVariant -> NULL, integers, reals, text.
    void bind(int index, const QVariant &value);
    void bindAll(const QVariantList &values);
    // Advances; false when done.
    bool step();
    void reset();
    int columnCount() const;
    QString columnName(int i) const;
    QVariant column(int i) const;
    QVariantMap row() const;

private:
    SqliteDatabase *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// BEGIN (IMMEDIATE or EXCLUSIVE) ... COMMIT; rolls back in the destructor when not committed.
class SqliteTransaction {
public:
    enum class Mode { Deferred, Immediate, Exclusive };
    explicit SqliteTransaction(SqliteDatabase &db, Mode mode = Mode::Immediate);
    ~SqliteTransaction();
    void commit();

private:
    SqliteDatabase &m_db;
    bool m_done = false;
};
