/*
 * Runs the notebook database service against real SQLite files, one .covdata file per notebook,
 * under a folder that belongs to the current test. The service is a single process-wide instance,
 * so its state is reset before and after each test and the folder path is worked out anew. A test
 * calls initialize first, then creates or opens a notebook, then writes notes and conversations by
 * notebook id and reads them back through the service or, for schema and row counts, through the
 * raw connection. Files prepared by hand are written before initialize, because that call picks up
 * the notebooks already in the folder.
 */
#include "common/quorlin_error.h"
#include "store/database_service.h"
#include "store/sqlite_db.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

namespace {
// The hash stands for the whole content of the file, so damagedFile can show that a failed open
// changed no byte of it.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The id stays unset here; tests use the id that insertNote returns. Parent "0" means the top
// level, the same value that getNotes takes to list it.
Note makeNote(const QString &title, bool folder, const QString &parent = "0", const QString &content = "")
{
    Note n;
    n.title = title;
    n.isFolder = folder ? 1 : 0;
    n.parentId = parent;
    n.content = content;
    n.tags = "";
    // Both times are the same instant. Tests that depend on an order or on an exact time overwrite
    // them before inserting, rather than rely on the clock.
    n.createdAt = n.updatedAt = LocalTime::now();
    return n;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
QStringList titles(const QList<Note> &notes)
{
    QStringList t;
    for (const auto &n : notes)
        t << n.title;
    return t;
}
} // namespace

class TestDatabaseService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The environment has to exist before the data location is asked for below, since the
        // folder is expected to lie inside it.
        m_env = std::make_unique<TestEnvironment>();
        db().reset();
        m_folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/quorlin/conversations";
        // Stops the test before it runs if the data location does not lie in the test environment;
        // otherwise the tests would create and damage files in the user's real notebook folder.
        QVERIFY(m_folder.startsWith(m_env->path()));
    }
    void cleanup()
    {
        // The service outlives the test, so it is reset while the folder its state refers to still
        // exists; the environment goes second.
        db().reset();
        m_env.reset();
    }

    // init only resets the service, so without a call to initialize both reading and creating must
    // throw.
    void notInitialized()
    {
        QVERIFY_THROWS_EXCEPTION(QuorlinError, db().getNotebooks());
        try {
            db().createLocalNotebook("X");
            // QFAIL records the failure and leaves the function, so a call that does not throw
            // cannot pass unnoticed.
            QFAIL("no error");
        } catch (const QuorlinError &e) {
            QCOMPARE(e.message(), QString("Database path not initialized"));
        }
    }

    // initialize makes the folder but no notebook. The first notebook comes from
    // createLocalNotebook, which also puts one starter note into it.
    void firstStartCreatesDefault()
    {
        LogCapture log;
        db().initialize();
        QVERIFY(QDir(m_folder).exists());
        QVERIFY(log.contains("Database path: " + m_folder));
        QVERIFY(db().getNotebooks().isEmpty());
        const Notebook nb = db().createLocalNotebook("Default");
        QCOMPARE(nb.id, QString("Default"));
        QCOMPARE(nb.kind, QString("local"));
        QVERIFY(QFile::exists(m_folder + "/Default.covdata"));
        const auto notes = db().getNotes("Default", "0", "updated_at DESC");
        // Later tests rely on this starter note: they count one top-level note in a notebook into
        // which they inserted nothing.
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0].title, QString("Default"));
        QCOMPARE(notes[0].isFolder, 0);
        // 32 characters is the length of a UUID written without dashes.
        QCOMPARE(notes[0].id->size(), 32);
        QCOMPARE(db().getNotebooks().size(), 1);
    }

    // A new file has exactly the schema, version 11 and one version_info row.
    void newFileSchema()
    {
        db().initialize();
        db().createLocalNotebook("S");
        SqliteDatabase &conn = db()._switchDatabase("S");
        QCOMPARE(conn.userVersion(), 11);
        // Ordering by rowid gives the order of creation, so the list below fixes the sequence of
        // the schema statements too. The sqlite_autoindex entries are made by SQLite itself for
        // the TEXT primary keys.
        const auto objects = conn.query("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
        QStringList names;
        for (const auto &o : objects)
            names << o["name"].toString();
        QCOMPARE(names, QStringList({"version_info", "titleitems", "sqlite_autoindex_titleitems_1",
                                     "idx_titleitems_id", "idx_titleitems_parent_id", "conversations",
                                     "sqlite_autoindex_conversations_1", "idx_conversations_titleitem_id"}));
        const auto ti = conn.query("PRAGMA table_info(titleitems)");
        QStringList cols;
        // Flattens a column to name:type:notnull:default:pk. For example "parent_id:TEXT:0:'0':0"
        // is a nullable text column with the default '0', outside the primary key; the quotes
        // belong to the default as SQLite reports it.
        for (const auto &c : ti)
            cols << c["name"].toString() + ":" + c["type"].toString() + ":" + c["notnull"].toString() + ":"
                    + c["dflt_value"].toString() + ":" + c["pk"].toString();
        QCOMPARE(cols, QStringList({"id:TEXT:0::1", "title:TEXT:1::0", "is_folder:INTEGER:0:0:0",
                                    "parent_id:TEXT:0:'0':0", "content:TEXT:0::0", "tags:TEXT:0::0",
                                    "created_at:TEXT:1::0", "updated_at:TEXT:1::0"}));
        const auto fk = conn.query("PRAGMA foreign_key_list(conversations)");
        QCOMPARE(fk.size(), 1);
        QCOMPARE(fk[0]["on_delete"].toString(), QString("CASCADE"));
        // With enforcement off, the ON DELETE CASCADE declared above does not fire on this
        // connection. Deleting a note row alone would leave its conversation behind, which is why
        // deleteSubtree counts the conversation rows as well.
        QCOMPARE(conn.queryOne("PRAGMA foreign_keys")->value("foreign_keys").toInt(), 0);
        const auto vi = conn.query("SELECT * FROM version_info");
        QCOMPARE(vi.size(), 1);
        QCOMPARE(vi[0]["version"].toInt(), 11);
        // A new file records its version in version_info only. The table called version appears in
        // files that went through the upgrade, see upgradeFromOldVersion.
        QVERIFY(!conn.queryOne("SELECT name FROM sqlite_master WHERE name = 'version'"));
    }

    void notebooksSortedByPath()
    {
        QDir().mkpath(m_folder);
        // "b" is written before "a" so that sorting shows, and notes.txt must be left out because
        // of its suffix. The files are empty: listing a notebook does not need a schema in it.
        for (const char *n : {"b.covdata", "a.covdata", "notes.txt"}) {
            QFile f(m_folder + "/" + n);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        db().initialize();
        const auto nbs = db().getNotebooks();
        QCOMPARE(nbs.size(), 2);
        QCOMPARE(nbs[0].id, QString("a"));
        QCOMPARE(nbs[1].id, QString("b"));
        // "0new" would sort before "a", so finding it last shows that a new notebook is appended
        // and the list is not sorted again.
        db().createLocalNotebook("0new");
        QCOMPARE(db().getNotebooks().last().id, QString("0new")); // created ones come last
    }

    void upgradeFromOldVersion()
    {
        QDir().mkpath(m_folder);
        {
            // The block ends the life of this connection before the service opens the same file.
            SqliteDatabase old;
            old.open(m_folder + "/old.covdata");
            old.exec("CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, is_folder INTEGER DEFAULT 0, "
                     "parent_id TEXT DEFAULT '0', content TEXT, tags TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
            old.exec("INSERT INTO titleitems VALUES ('n1','Kept',0,'0','','','2024-01-01T00:00:00.000','2024-01-01T00:00:00.000')");
            // 7 is below the current 11, which is what sends the file through the upgrade when it
            // is opened.
            old.setUserVersion(7);
        }
        db().initialize();
        // Capturing starts after initialize, so the upgrade message must come from opening the
        // notebook and not from listing it.
        LogCapture log;
        db().initializeNotebookDb("old");
        QVERIFY(log.contains("Upgrading database from version 7 to 11"));
        QVERIFY(!log.contains("child_num"));
        SqliteDatabase &conn = db()._switchDatabase("old");
        QCOMPARE(conn.userVersion(), 11);
        // The upgrade writes the new number in two places, the user_version of the file and one
        // row in the version table; both have to say 11.
        auto rows = conn.query("SELECT version FROM version");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["version"].toInt(), 11);
        QCOMPARE(titles(db().getNotes("old", "0", "title ASC")), QStringList({"Kept"}));
        // Closing forces a real second open, now of a file already at version 11. A second row in
        // the version table would mean that each open adds one.
        db().closeCurrentDatabase();
        db().initializeNotebookDb("old");
        QCOMPARE(db()._switchDatabase("old").query("SELECT version FROM version").size(), 1);
    }

    void newerVersionLeftAlone()
    {
        QDir().mkpath(m_folder);
        {
            SqliteDatabase f;
            f.open(m_folder + "/future.covdata");
            f.exec("CREATE TABLE other (x)");
            // 12 is above the 11 this service writes. Opening must neither lower the number nor
            // add the service's own tables to the file.
            f.setUserVersion(12);
        }
        db().initialize();
        SqliteDatabase &conn = db()._switchDatabase("future");
        QCOMPARE(conn.userVersion(), 12);
        QVERIFY(!conn.queryOne("SELECT name FROM sqlite_master WHERE name = 'titleitems'"));
    }

    void switchingReusesOpenFile()
    {
        db().initialize();
        db().createLocalNotebook("A");
        db().createLocalNotebook("B");
        // Creating B leaves it as the current notebook, so the count taken here already includes
        // its connection. Reading B then adds no open, while going back to A costs exactly one.
        const int opens = db().connectionOpens();
        db().getNotes("B", "0", "updated_at DESC");
        QCOMPARE(db().connectionOpens(), opens);
        db().getNotes("A", "0", "updated_at DESC");
        QCOMPARE(db().connectionOpens(), opens + 1);
        QCOMPARE(*db().currentNotebookId(), QString("A"));
        db().selectNotebook(Notebook{"", "", "local"});
        QCOMPARE(db().connectionOpens(), opens + 1);
        QCOMPARE(*db().currentNotebookId(), QString("A"));
    }

    // A file that is not a database fails for that notebook only and stays as it was.
    void damagedFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // 50 repeats make the file well over a kilobyte, so it is not refused merely for being
        // short.
        QTest::newRow("text") << QByteArray("this is not a database, just notes\n").repeated(50);
        QByteArray header("SQLite format 3");
        // The 15 characters and this zero byte form the 16-byte mark at the start of every SQLite
        // file. It is appended by itself because the constructor above stops at the end of the
        // literal. With the 4080 filler bytes the file is 4096 bytes long: it gets past the mark
        // and fails on the header fields after it.
        header.append('\0');
        header.append(QByteArray(4080, '\x7f'));
        QTest::newRow("damaged header") << header;
    }
    void damagedFile()
    {
        QFETCH(QByteArray, bytes);
        QDir().mkpath(m_folder);
        const QString path = m_folder + "/broken.covdata";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // Taken before initialize, so the comparison below covers listing the folder as well as
        // the failed open.
        const QByteArray before = fileHash(path);
        db().initialize();
        db().createLocalNotebook("good");
        // The damaged file is still listed, because the damage only comes to light when the
        // notebook is opened.
        QCOMPARE(db().getNotebooks().size(), 2);
        try {
            db().initializeNotebookDb("broken");
            QFAIL("opening a damaged notebook did not fail");
        } catch (const QuorlinError &e) {
            QVERIFY2(e.message().startsWith("Cannot open notebook \"broken\""), qPrintable(e.message()));
        }
        // "good" was current after its creation. The failed switch must leave no current notebook,
        // so that later calls do not work on the wrong file.
        QVERIFY(!db().currentNotebookId().has_value());
        QCOMPARE(fileHash(path), before);
        // A journal left behind would show that SQLite had begun to write to the damaged file.
        QVERIFY(!QFile::exists(path + "-journal"));
        // The service stays usable after the failure: this call opens "good" again and finds its
        // starter note.
        QCOMPARE(db().getNotes("good", "0", "updated_at DESC").size(), 1);
    }

    void notebookNamesStayInFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "..";
        QTest::newRow("slash") << "../../etc/x";
        // The name is a, one backslash, b; on Windows the backslash separates folders just as the
        // slash does.
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("empty") << "";
    }
    void notebookNamesStayInFolder()
    {
        QFETCH(QString, name);
        db().initialize();
        // The name must be refused before a file is made, so afterwards both the notebook folder
        // and the one above it hold no files.
        QVERIFY_THROWS_EXCEPTION(QuorlinError, db().createLocalNotebook(name));
        QVERIFY(QDir(m_folder + "/..").entryList(QDir::Files).isEmpty());
        QVERIFY(QDir(m_folder).entryList(QDir::Files).isEmpty());
    }

    void orderings_data()
    {
        QTest::addColumn<qint64>("setting");
        QTest::addColumn<QStringList>("expected");
        // Setting 0 is newest first, 1 oldest first, 2 title ascending and 3 title descending. The
        // titles are chosen so that the order by time (a, c, b) differs from the order by title
        // (a, b, c); mixing up two settings cannot give the same list.
        QTest::newRow("0") << qint64(0) << QStringList({"b-new", "c-mid", "a-old"});
        QTest::newRow("1") << qint64(1) << QStringList({"a-old", "c-mid", "b-new"});
        QTest::newRow("2") << qint64(2) << QStringList({"a-old", "b-new", "c-mid"});
        QTest::newRow("3") << qint64(3) << QStringList({"c-mid", "b-new", "a-old"});
        // Values outside 0 to 3, above or below, fall back to newest first.
        QTest::newRow("7 orders like 0") << qint64(7) << QStringList({"b-new", "c-mid", "a-old"});
        QTest::newRow("-1 orders like 0") << qint64(-1) << QStringList({"b-new", "c-mid", "a-old"});
    }
    void orderings()
    {
        QFETCH(qint64, setting);
        QFETCH(QStringList, expected);
        db().initialize();
        db().createLocalNotebook("N");
        // The notes go into a folder of their own, so the starter note at the top level does not
        // turn up in the expected lists.
        const QString folder = db().insertNote("N", makeNote("F", true));
        const LocalTime base = LocalTime::now();
        int i = 0;
        for (const char *t : {"a-old", "c-mid", "b-new"}) {
            Note n = makeNote(t, false, folder);
            // Explicit steps of 1000 microseconds: a-old gets base, c-mid base + 1 ms and b-new
            // base + 2 ms. Three reads of the clock could give equal times and an undefined order.
            n.updatedAt = base.addMicros((i++) * 1000);
            db().insertNote("N", n);
        }
        QCOMPARE(titles(db().getNotes("N", folder, DatabaseService::orderByForSetting(setting))), expected);
    }

    void orderByTextNeverReachesSqlUnchecked()
    {
        db().initialize();
        db().createLocalNotebook("N");
        // An order text the service does not know is not an error: the notes still come back. The
        // next query would fail if the appended statement had been run.
        const auto notes = db().getNotes("N", "0", "title; DROP TABLE titleitems");
        QCOMPARE(notes.size(), 1);
        QCOMPARE(db().getNotes("N", "0", "title ASC").size(), 1);
    }

    void renameAndMoveTimes()
    {
        db().initialize();
        db().createLocalNotebook("N");
        Note n = makeNote("Plan", false);
        // A time far in the past makes the later check certain: the time set by the rename is
        // greater however coarse the clock is.
        n.updatedAt = *LocalTime::parseIso("2020-01-01T00:00:00.000");
        const QString id = db().insertNote("N", n);
        const QString folder = db().insertNote("N", makeNote("Folder", true));
        db().moveNoteToParent("N", id, folder);
        Note moved = db().getNote("N", id);
        QCOMPARE(moved.parentId, folder);
        // Moving a note is not an edit and keeps its time; renaming below sets a new one. Lists
        // ordered by time depend on this difference.
        QCOMPARE(moved.updatedAt, n.updatedAt);
        db().updateNoteTitle("N", id, "Plan B");
        Note renamed = db().getNote("N", id);
        QCOMPARE(renamed.title, QString("Plan B"));
        QVERIFY(renamed.updatedAt > n.updatedAt);
    }

    void insertKeepsValuesAndQuotes()
    {
        db().initialize();
        db().createLocalNotebook("N");
        Note n = makeNote("It's \"quoted\"; DROP TABLE titleitems; --", false, "0", "body 中文");
        n.tags = "t1";
        // Six fraction digits, to show that microseconds survive being stored as text.
        n.createdAt = *LocalTime::parseIso("2025-03-14T09:26:53.589793");
        const QString id = db().insertNote("N", n);
        const Note back = db().getNote("N", id);
        QCOMPARE(back.title, n.title);
        QCOMPARE(back.createdAt.toIso(), QString("2025-03-14T09:26:53.589793"));
        QCOMPARE(*db().getNoteContent("N", id), QString("body 中文"));
        QCOMPARE(*back.content, QString("body 中文"));
        // the list leaves the content out; everything else of the row is there
        const QList<Note> listed = db().getNotes("N", "0", "title ASC");
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const Note &l) { return l.id == id; });
        QVERIFY(it != listed.end());
        QVERIFY(!it->content.has_value());
        QCOMPARE(it->title, n.title);
        QCOMPARE(it->tags, std::optional<QString>("t1"));
        QCOMPARE(it->createdAt.toIso(), QString("2025-03-14T09:26:53.589793"));
        QCOMPARE(it->parentId, QString("0"));
        // The titleitems table has no column for the notebook, so a note read from it does not
        // carry its notebook id.
        QVERIFY(!back.notebookId.has_value());
        // A missing note is an empty result for getNoteContent but an error for getNote, so
        // callers have to handle the two differently.
        QVERIFY(!db().getNoteContent("N", "missing").has_value());
        try {
            db().getNote("N", "missing");
            QFAIL("no error");
        } catch (const QuorlinError &e) {
            QCOMPARE(e.message(), QString("Note not found"));
        }
    }

    void duplicate()
    {
        db().initialize();
        db().createLocalNotebook("N");
        Note plan = makeNote("Plan", false);
        // Old times, so that the fresh creation time of the copy is certain to be later.
        plan.createdAt = plan.updatedAt = *LocalTime::parseIso("2020-01-01T00:00:00.000");
        const QString id = db().insertNote("N", plan);
        db().saveConversation("N", id, "m1", R"([{"role":"user","content":"hi"}])");
        const QString folder = db().insertNote("N", makeNote("Box", true));
        db().insertNote("N", makeNote("inside", false, folder));

        const QString copyId = db().duplicateNote("N", id, folder);
        const Note copy = db().getNote("N", copyId);
        QCOMPARE(copy.title, QString("Plan (Copy)"));
        QCOMPARE(copy.parentId, folder);
        QVERIFY(copy.createdAt > plan.createdAt);
        const auto conv = db().getConversation("N", copyId);
        QVERIFY(conv.has_value());
        QCOMPARE(conv->value("messages").toString(), QString(R"([{"role":"user","content":"hi"}])"));
        QCOMPARE(conv->value("id").toString().size(), 32);
        // The copied conversation is a row of its own with a new id, so saving to the copy cannot
        // alter the original.
        QVERIFY(conv->value("id") != db().getConversation("N", id)->value("id"));

        // Duplicating a folder copies only the folder itself: "inside" stays with the original.
        // copyNoteToParent is the call that takes the children along.
        const QString folderCopy = db().duplicateNote("N", folder, "0");
        QCOMPARE(db().getNote("N", folderCopy).title, QString("Box (Copy)"));
        QVERIFY(db().getNotes("N", folderCopy, "updated_at DESC").isEmpty());
        QVERIFY_THROWS_EXCEPTION(QuorlinError, db().duplicateNote("N", "missing", "0"));
    }

    void copySubtree()
    {
        db().initialize();
        db().createLocalNotebook("N");
        const QString src = db().insertNote("N", makeNote("Src", true));
        Note a = makeNote("a", false, src, "ca");
        a.createdAt = a.updatedAt = *LocalTime::parseIso("2021-05-05T05:05:05.123456");
        const QString aId = db().insertNote("N", a);
        db().insertNote("N", makeNote("b", false, src));
        const QString sub = db().insertNote("N", makeNote("sub", true, src));
        db().insertNote("N", makeNote("deep", false, sub));
        db().saveConversation("N", aId, "m", R"([{"role":"user","content":"x"}])");
        const QString target = db().insertNote("N", makeNote("Target", true));

        const QString copyId = db().copyNoteToParent("N", db().getNote("N", src), target);
        QCOMPARE(db().getNote("N", copyId).parentId, target);
        const auto children = db().getNotes("N", copyId, "title ASC");
        QCOMPARE(titles(children), QStringList({"a", "b", "sub"}));
        // Copied children keep their times to the microsecond, unlike a note made by
        // duplicateNote, which gets new ones.
        QCOMPARE(children[0].updatedAt.toIso(), QString("2021-05-05T05:05:05.123456"));
        // getNotes leaves the content out of its notes, so a copy made straight from such a list
        // would lose it. This shows that the content is copied too.
        QCOMPARE(*db().getNoteContent("N", *children[0].id), QString("ca"));
        QVERIFY(*children[0].id != aId);
        QVERIFY(db().getConversation("N", *children[0].id).has_value());
        // "b" had no conversation, so its copy must not be given an empty one.
        QVERIFY(!db().getConversation("N", *children[1].id).has_value());
        QCOMPARE(titles(db().getNotes("N", *children[2].id, "title ASC")), QStringList({"deep"}));
        // the original stays
        QCOMPARE(db().getNotes("N", src, "title ASC").size(), 3);
    }

    void deleteSubtree()
    {
        db().initialize();
        db().createLocalNotebook("N");
        const QString folder = db().insertNote("N", makeNote("Folder", true));
        const QString sub = db().insertNote("N", makeNote("Sub", true, folder));
        const QString n1 = db().insertNote("N", makeNote("needle one", false, folder));
        const QString n2 = db().insertNote("N", makeNote("two", false, sub));
        // The word is in the title of n1 and in the conversation of n2, one level deeper, so the
        // empty search below covers both places.
        db().saveConversation("N", n2, "m", R"([{"role":"user","content":"needle"}])");
        const QString keep = db().insertNote("N", makeNote("keep", false));
        db().saveConversation("N", keep, "m", R"([{"role":"user","content":"other"}])");

        db().deleteNote("N", folder);
        for (const QString &id : {folder, sub, n1, n2})
            QVERIFY_THROWS_EXCEPTION(QuorlinError, db().getNote("N", id));
        QVERIFY(!db().getConversation("N", n2).has_value());
        QVERIFY(db().searchNotes("N", "needle").isEmpty());
        QVERIFY(db().getConversation("N", keep).has_value());
        // Counts the rows directly, since a conversation whose note is gone would not show in the
        // note lists. Only the one of "keep" may remain.
        QCOMPARE(db()._switchDatabase("N").query("SELECT * FROM conversations").size(), 1);
    }

    void search()
    {
        db().initialize();
        db().createLocalNotebook("N");
        const QString f1 = db().insertNote("N", makeNote("xABCx", true));
        // This folder must not be found: a folder matches by its title, as xABCx does, and its
        // content is not searched.
        db().insertNote("N", makeNote("folder", true, "0", "abc in content"));
        const QString n1 = db().insertNote("N", makeNote("plain", false, "0", ""));
        db().saveConversation("N", n1, "m", R"([{"role":"user","content":"say abc"}])");
        const QString both = db().insertNote("N", makeNote("abc both", false));
        db().saveConversation("N", both, "m", R"([{"role":"assistant","content":"abc"}])");
        const QString contentOnly = db().insertNote("N", makeNote("note", false, "0", "has aBc"));
        const QString cjk = db().insertNote("N", makeNote("cjk", false));
        db().saveConversation("N", cjk, "m", R"([{"role":"user","content":"你好世界"}])");

        QSet<QString> found;
        const auto result = db().searchNotes("N", "abc");
        for (const auto &n : result)
            found.insert(*n.id);
        QCOMPARE(found, QSet<QString>({f1, n1, both, contentOnly}));
        QCOMPARE(result.size(), 4); // "abc both" listed once
        for (int i = 1; i < result.size(); ++i)
            QVERIFY(result[i - 1].updatedAt >= result[i].updatedAt);

        // "role" occurs only as a JSON key in the three saved conversations, so three hits show
        // that the stored text is searched as it is, keys included.
        QCOMPARE(db().searchNotes("N", "role").size(), 3);
        QCOMPARE(db().searchNotes("N", "世界").size(), 1);
        // The quote is part of the search text. If it ended the SQL string, OR 1=1 would return
        // every note.
        QCOMPARE(db().searchNotes("N", "x' OR 1=1 --").size(), 0);
    }

    void conversations()
    {
        db().initialize();
        db().createLocalNotebook("N");
        const QString id = db().insertNote("N", makeNote("chat", false));
        QVERIFY(!db().getConversation("N", id).has_value());
        db().saveConversation("N", id, "m1", R"([{"role":"user","content":"你好"}])");
        const auto first = db().getConversation("N", id);
        QVERIFY(first.has_value());
        // The times are compared as text below, so the second save has to fall into a later moment
        // for the difference to show.
        QThread::msleep(2);
        db().saveConversation("N", id, "m2", "[]");
        const auto second = db().getConversation("N", id);
        // Saving again updates the row: id and created_at stay, while messages, model and
        // updated_at are replaced.
        QCOMPARE(second->value("id"), first->value("id"));
        QCOMPARE(second->value("created_at"), first->value("created_at"));
        QVERIFY(second->value("updated_at").toString() > first->value("updated_at").toString());
        QCOMPARE(second->value("messages").toString(), QString("[]"));
        QCOMPARE(second->value("model_id").toString(), QString("m2"));
        QCOMPARE(db()._switchDatabase("N").query("SELECT * FROM conversations").size(), 1);
        // saving does not touch the note's row
        QCOMPARE(db().getNote("N", id).updatedAt.toIso(),
                 db().getNotes("N", "0", "title ASC").last().updatedAt.toIso());
    }

    // Two connections (the app and the command line) saving the same new note keep one row.
    void overlappingSavesKeepOneRow()
    {
        db().initialize();
        db().createLocalNotebook("N");
        const QString id = db().insertNote("N", makeNote("chat", false));
        SqliteDatabase other;
        other.open(db().notebookFilePath("N"));
        {
            // Immediate takes the write lock at the start. The commit releases it before the
            // service saves, which would otherwise find the file locked.
            SqliteTransaction tx(other, SqliteTransaction::Mode::Immediate);
            other.run("INSERT INTO conversations VALUES ('c1', ?, '[]', 'm', 't', 't')", {id});
            tx.commit();
        }
        // The service's connection was open before the other one wrote, so it has to find row c1
        // at the time of saving and update it instead of inserting a second.
        db().saveConversation("N", id, "m", R"([{"role":"user","content":"a"}])");
        QCOMPARE(db()._switchDatabase("N").query("SELECT * FROM conversations").size(), 1);
    }

private:
    DatabaseService &db() { return DatabaseService::instance(); }
    // Held by pointer so that init can build a new environment for each test and cleanup can
    // destroy it at a chosen moment.
    std::unique_ptr<TestEnvironment> m_env;
    QString m_folder;
};

QTEST_GUILESS_MAIN(TestDatabaseService)
#include "tst_database_service.moc"
