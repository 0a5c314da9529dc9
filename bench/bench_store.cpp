// Notes tree and search at scale: 10,000 notes in one folder with about 100 MB of stored
// conversations. Each store operation runs beside the same SQL issued directly through the
// SQLite C API in the same process; the ratio is reported as a counter.
#include "store/conversation_codec.h"
#include "store/database_service.h"
#include "store/sqlite_db.h"
#include "ratio_reporter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {
// Must stay a multiple of 100: every hundredth note gets the search word, and BM_Search_Store
// expects exactly kNotes / 100 = 100 hits.
constexpr int kNotes = 10000;
constexpr int kMessageBytes = 10000; // ~100 MB of conversations in all

struct Fixture {
    QTemporaryDir dir;
    QString folderId;
    QString path;
    // The folder goes in through the service first, because its returned id is the parent_id of
    // every note inserted below.
    Fixture()
    {
        DatabaseService &db = DatabaseService::instance();
        db.initialize(dir.path());
        db.createLocalNotebook(QStringLiteral("bench"));
        path = db.notebookFilePath(QStringLiteral("bench"));
        Note folder;
        folder.title = QStringLiteral("Folder");
        folder.isFolder = 1;
        folder.createdAt = folder.updatedAt = LocalTime::now();
        folderId = db.insertNote(QStringLiteral("bench"), folder);

        SqliteDatabase &conn = db._switchDatabase(QStringLiteral("bench"));
        // One transaction spans all 20,000 inserts; without it SQLite would commit each statement
        // on its own and the setup would take far longer.
        SqliteTransaction tx(conn);
        // The phrase is 27 characters long, so 10000 / 27 = 370 repeats give 9,990 characters per
        // answer.
        const QString filler = QStringLiteral("lorem ipsum dolor sit amet ").repeated(kMessageBytes / 27);
        for (int i = 0; i < kNotes; ++i) {
            const QString id = QStringLiteral("n%1").arg(i, 6, 10, QLatin1Char('0'));
            // Each note is about one second older than the one before, which gives ORDER BY
            // updated_at distinct values to sort. The LL suffix matters: for i = 9999 the product
            // is -9,999,000,000, too large for a 32-bit int.
            const QString t = LocalTime::now().addMicros(-i * 1000000LL).toIso();
            conn.run(QStringLiteral("INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, updated_at) "
                                    "VALUES (?, ?, 0, ?, '', '', ?, ?)"),
                     {id, QStringLiteral("Note %1").arg(i), folderId, t, t});
            // Only the answers of notes 0, 100, ... 9900 end in "needle". Note titles and contents
            // never hold it, so a search has to go through the conversations to find them.
            QList<ChatMessage> msgs{ChatMessage::make(QStringLiteral("user"), QStringLiteral("question %1").arg(i)),
                                    ChatMessage::make(QStringLiteral("assistant"),
                                                      filler + (i % 100 == 0 ? QStringLiteral(" needle") : QString()))};
            // There is no column list here, so the six values must follow the column order of the
            // table.
            conn.run(QStringLiteral("INSERT INTO conversations VALUES (?, ?, ?, 'm', ?, ?)"),
                     {QStringLiteral("c%1").arg(i), id, ConversationCodec::encode(msgs), t, t});
        }
        tx.commit();
    }
};

// Built on the first call and kept until exit. The benchmarks call it before their timed loop, so
// the setup is not measured, and repeated runs of a function reuse the same data.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The bare C API: prepare, bind, step and read every column as text.
int rawQuery(sqlite3 *db, const char *sql, const std::vector<std::string> &params)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    // SQLite numbers parameters from 1, hence i + 1. SQLITE_TRANSIENT makes it take its own copy
    // of the text.
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, int(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Fetching each column makes SQLite produce the values, as a real reader would need,
        // instead of only stepping over the rows.
        const int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c)
            benchmark::DoNotOptimize(sqlite3_column_text(st, c));
        ++rows;
    }
    // Has to run before the caller's sqlite3_close, which refuses to close a connection that still
    // has open statements.
    sqlite3_finalize(st);
    return rows;
}

void BM_ListFolder_RawSql(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *db = nullptr;
    // The connection is opened outside the loop, so an iteration covers prepare, bind, step and
    // finalize only.
    sqlite3_open(f.path.toUtf8().constData(), &db);
    const std::string parent = f.folderId.toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawQuery(db, "SELECT * FROM titleitems WHERE parent_id = ? ORDER BY updated_at DESC", {parent}));
    sqlite3_close(db);
}

void BM_ListFolder_Store(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        auto notes = DatabaseService::instance().getNotes(QStringLiteral("bench"), f.folderId, QStringLiteral("updated_at DESC"));
        benchmark::DoNotOptimize(notes.size());
    }
}

void BM_Search_RawSql(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *db = nullptr;
    sqlite3_open(f.path.toUtf8().constData(), &db);
    for (auto _ : state) {
        // A pattern that starts with % cannot use an ordinary index, so this pass scans the table
        // although no note matches in title or content.
        int n = rawQuery(db, "SELECT * FROM titleitems WHERE title LIKE ? OR content LIKE ? AND is_folder = 0 ORDER BY updated_at DESC",
                         {"%needle%", "%needle%"});
        n += rawQuery(db, "SELECT * FROM titleitems WHERE id IN (SELECT titleitem_id FROM conversations WHERE messages LIKE ?) "
                          "AND is_folder = 0 ORDER BY updated_at DESC", {"%needle%"});
        benchmark::DoNotOptimize(n);
    }
    sqlite3_close(db);
}

void BM_Search_Store(benchmark::State &state)
{
    fixture();
    for (auto _ : state) {
        auto notes = DatabaseService::instance().searchNotes(QStringLiteral("bench"), QStringLiteral("needle"));
        // Guards the timing against a search that is fast because it finds too little or too much.
        if (notes.size() != kNotes / 100)
            state.SkipWithError("unexpected result count");
        benchmark::DoNotOptimize(notes.size());
    }
}
} // namespace

BENCHMARK(BM_ListFolder_RawSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFolder_Store)->Unit(benchmark::kMillisecond);
// A fixed iteration count becomes part of the run's name, "BM_Search_RawSql/iterations:5". The
// names given to addRatio in main must change along with it.
BENCHMARK(BM_Search_RawSql)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Search_Store)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints the store/raw ratios after the runs.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.addRatio("list folder (store / raw SQL)", "BM_ListFolder_Store", "BM_ListFolder_RawSql");
    reporter.addRatio("search (store / raw SQL)", "BM_Search_Store/iterations:5", "BM_Search_RawSql/iterations:5");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
