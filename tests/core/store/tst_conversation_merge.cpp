// Saves of one chat by several writers: what a writer read (its base), what another writer
// stored meanwhile, and what the merged save leaves in the row.
#include "common/quorlin_error.h"
#include "store/database_service.h"
#include "store/notebook_watcher.h"
#include "store/sqlite_db.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Results are compared as text, so these elements are compact and their key order matters. The
// first turn has no timestamp, which keeps elements without one covered.
const QString Q1 = QStringLiteral(R"({"role":"user","content":"q1"})");
const QString A1 = QStringLiteral(R"({"role":"assistant","content":"a1"})");
const QString Q2 = QStringLiteral(R"({"role":"user","content":"q2","timestamp":2})");
const QString A2 = QStringLiteral(R"({"role":"assistant","content":"a2","timestamp":2})");
const QString Q3 = QStringLiteral(R"({"role":"user","content":"q3","timestamp":3})");
const QString A3 = QStringLiteral(R"({"role":"assistant","content":"a3","timestamp":3})");
// The same turn as Q3 and A3 while still in progress: both elements carry the token T3, and the
// answer holds only the start of its final text.
const QString Q3Part = QStringLiteral(R"({"role":"user","content":"q3","timestamp":3,"unfinished":"T3"})");
const QString A3Part = QStringLiteral(R"({"role":"assistant","content":"a","timestamp":3,"unfinished":"T3"})");

// No elements give "[]", the text of a cleared chat, which is not the same as having no row.
QString list(const QStringList &elements)
{
    return QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
}

OrderedJson json(const QString &text)
{
    return OrderedJson::parse(text.toStdString());
}

Note chatNote()
{
    Note n;
    n.title = QStringLiteral("chat");
    n.isFolder = 0;
    n.parentId = QStringLiteral("0");
    n.content = QString();
    n.createdAt = n.updatedAt = LocalTime::now();
    return n;
}

// One writer's save: the base elements it kept (by index), then its own elements; `turn`
// names the own answer still in progress, if any.
ConversationDraft draft(const std::optional<QString> &base, const QList<int> &kept, const QStringList &own,
                        const QString &turn = QString())
{
    ConversationDraft d;
    d.base = base;
    d.noteKnown = true;
    // Without a base there is nothing to keep, so kept must then be empty; otherwise its numbers
    // must be valid indexes into the base.
    const OrderedJson b = base ? json(*base) : OrderedJson::array();
    // A kept element carries its index in the base. An index absent from kept tells the merge that
    // this writer removed that element.
    for (int i : kept)
        d.elements.push_back({b.at(size_t(i)), i, {}});
    for (const QString &e : own) {
        // Index -1 marks an element as the writer's own, not taken from the base.
        ConversationDraft::Element el{json(e), -1, {}};
        // Every own element gets the token, the question as well as the answer, so both can
        // replace their stored versions.
        if (!turn.isEmpty())
            el.turn = turn.toStdString();
        d.elements.push_back(el);
    }
    return d;
}
} // namespace

class TestConversationMerge : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> m_env;
    QString m_note;
    DatabaseService &db() { return DatabaseService::instance(); }
    QString stored()
    {
        const auto row = db().getConversation(QStringLiteral("N"), m_note);
        return row ? row->value(QStringLiteral("messages")).toString() : QStringLiteral("<none>");
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        // The service is one instance shared by all tests, so it is reset before it is initialized
        // in the new environment.
        db().reset();
        db().initialize();
        db().createLocalNotebook(QStringLiteral("N"));
        m_note = db().insertNote(QStringLiteral("N"), chatNote());
    }
    void cleanup()
    {
        // The reverse order of init(): the service is reset while its environment still exists.
        db().reset();
        m_env.reset();
    }

    // Every row follows one rule: start from what is stored now, take out the base elements this
    // writer no longer keeps, then put its own elements in place of their turn in progress or,
    // without one, at the end.
    void mergeCases_data()
    {
        QTest::addColumn<QString>("base");      // what the writer read ("<none>": no row)
        QTest::addColumn<QString>("other");     // what another writer stored meanwhile
        QTest::addColumn<QList<int>>("kept");   // base elements the writer still shows
        QTest::addColumn<QStringList>("own");   // the writer's new elements
        QTest::addColumn<QString>("turn");      // token of its answer in progress
        QTest::addColumn<QString>("expected");

        const QString one = list({Q1, A1});
        QTest::newRow("nobody else wrote: the writer's list as it is")
            << one << one << QList<int>{0, 1} << QStringList{Q3, A3} << QString() << list({Q1, A1, Q3, A3});
        QTest::newRow("other writer added a turn: stored turns, then the new one")
            << one << list({Q1, A1, Q2, A2}) << QList<int>{0, 1} << QStringList{Q3, A3} << QString()
            << list({Q1, A1, Q2, A2, Q3, A3});
        // With no base, the writer has never seen Q2 and A2. They therefore count as the other
        // writer's work, not as elements this writer deleted, and stay in front.
        QTest::newRow("other writer added the first turn of a new chat")
            << QStringLiteral("<none>") << list({Q2, A2}) << QList<int>{} << QStringList{Q3, A3} << QString()
            << list({Q2, A2, Q3, A3});
        // The draft still lists base elements 0 and 1, but they are gone from the row. Keeping an
        // element does not restore it.
        QTest::newRow("other writer cleared the chat: only the new turn stays")
            << one << QStringLiteral("[]") << QList<int>{0, 1} << QStringList{Q3, A3} << QString() << list({Q3, A3});
        // Indexes 0 and 1 are missing from kept, so Q1 and A1 go. Q2 and A2 were not in the base,
        // so their absence from the draft says nothing and they stay.
        QTest::newRow("this writer deleted a turn: only the one it showed goes")
            << list({Q1, A1, Q3, A3}) << list({Q1, A1, Q3, A3, Q2, A2}) << QList<int>{2, 3} << QStringList{}
            << QString() << list({Q3, A3, Q2, A2});
        QTest::newRow("this writer cleared: the other writer's turn stays")
            << one << list({Q1, A1, Q2, A2}) << QList<int>{} << QStringList{} << QString() << list({Q2, A2});
        // Elements 2 and 3 are not kept, but the own elements carry T3, so they take those two
        // places. Without a match they would land after Q2 and A2.
        QTest::newRow("turn in progress replaced in place, found by its token")
            << list({Q1, A1, Q3Part, A3Part}) << list({Q1, A1, Q3Part, A3Part, Q2, A2}) << QList<int>{0, 1}
            << QStringList{Q3, A3} << QStringLiteral("T3") << list({Q1, A1, Q3, A3, Q2, A2});
        // The stored parts lost their timestamp and no longer equal the base elements, so
        // comparing whole elements would not find them; the token still does.
        QTest::newRow("turn in progress found though another writer dropped its other keys")
            << list({Q1, A1, Q3Part, A3Part})
            << list({Q1, A1, QStringLiteral(R"({"role":"user","content":"q3","unfinished":"T3"})"),
                     QStringLiteral(R"({"role":"assistant","content":"a","unfinished":"T3"})"), Q2, A2})
            << QList<int>{0, 1} << QStringList{Q3, A3} << QStringLiteral("T3") << list({Q1, A1, Q3, A3, Q2, A2});
        // Nothing own and no token: leaving out indexes 2 and 3 is enough to remove the partial
        // turn, as with any deleted turn.
        QTest::newRow("a turn cancelled in progress leaves the store")
            << list({Q1, A1, Q3Part, A3Part}) << list({Q1, A1, Q3Part, A3Part, Q2, A2}) << QList<int>{0, 1}
            << QStringList{} << QString() << list({Q1, A1, Q2, A2});
        // The draft holds the old A1, while the row has one with modelName. They are still matched
        // as the same element, and the stored version is not overwritten by the older copy.
        QTest::newRow("the other writer's version of a kept element wins")
            << one << list({Q1, QStringLiteral(R"({"role":"assistant","content":"a1","modelName":"M"})")})
            << QList<int>{0, 1} << QStringList{} << QString()
            << list({Q1, QStringLiteral(R"({"role":"assistant","content":"a1","modelName":"M"})")});
    }
    void mergeCases()
    {
        QFETCH(QString, base);
        QFETCH(QString, other);
        QFETCH(QList<int>, kept);
        QFETCH(QStringList, own);
        QFETCH(QString, turn);
        QFETCH(QString, expected);
        const std::optional<QString> read = base == QLatin1String("<none>") ? std::nullopt : std::optional(base);
        // The row first gets what this writer read; the next save then replaces it, as the other
        // writer would have done in the meantime.
        if (read)
            db().saveConversation(QStringLiteral("N"), m_note, QStringLiteral("m"), *read);
        db().saveConversation(QStringLiteral("N"), m_note, QStringLiteral("m"), other);

        const ConversationMergeResult r =
            db().saveConversationMerged(QStringLiteral("N"), m_note, QStringLiteral("m"), draft(read, kept, own, turn));
        QCOMPARE(r.json, expected);
        QCOMPARE(stored(), expected);
        // The flag tells whether the row differed from the base. Only the first case, where both
        // are the same text, expects false; a missing base against a stored list expects true.
        QCOMPARE(r.merged, other != base);
        // every element of the writer is found where the result says
        const OrderedJson result = json(r.json);
        // Built again from the same input, so its elements have the same order as the positions in
        // the result.
        const ConversationDraft d = draft(read, kept, own, turn);
        for (size_t i = 0; i < d.elements.size(); ++i) {
            // A negative position is allowed for a kept element only; an own element must always
            // have a place.
            if (d.elements[i].baseIndex >= 0 && r.positions[i] < 0)
                continue; // a kept element that the other writer removed
            QVERIFY(r.positions[i] >= 0 && size_t(r.positions[i]) < result.size());
            // Only own elements must be equal to what was stored, since a kept one may have been
            // replaced by the other writer's version.
            if (d.elements[i].baseIndex < 0)
                QCOMPARE(result.at(size_t(r.positions[i])), d.elements[i].value);
        }
    }

    // Two writers stream into the same chat at once, checkpointing in turns: each answer is
    // replaced in place and both turns end complete, in the order they were first stored.
    void bothStreamIntoTheSameChat()
    {
        const QString start = list({Q1, A1});
        db().saveConversation(QStringLiteral("N"), m_note, QStringLiteral("m"), start);
        const QString qa = QStringLiteral(R"({"role":"user","content":"from A","timestamp":10})");
        const QString qb = QStringLiteral(R"({"role":"user","content":"from B","timestamp":11})");
        auto answer = [](const char *text, const char *turn) {
            OrderedJson a = OrderedJson::object();
            a["role"] = "assistant";
            a["content"] = text;
            // A null turn leaves the key out, which is how a finished answer looks in the store.
            if (turn)
                a["unfinished"] = turn;
            return QString::fromStdString(a.dump());
        };
        // Each writer has its own base. Both start from the same text and then drift apart,
        // because a save refreshes only the base of the writer that made it.
        std::optional<QString> baseA = start, baseB = start;
        auto save = [&](std::optional<QString> &base, const QString &q, const QString &a, const char *turn) {
            // the writer's list: what it kept of its base, then its turn
            const OrderedJson b = json(*base);
            ConversationDraft d;
            d.base = base;
            d.noteKnown = true;
            for (size_t i = 0; i < b.size(); ++i) {
                // The question has no token in this test and is known by its content, the answer
                // by its token. Both are left out of the kept elements, as they are added again
                // below as own ones.
                const auto &e = b.at(i);
                const bool mine = e.value("content", "") == json(q).value("content", "")
                                  || (e.contains("unfinished") && e["unfinished"] == turn);
                if (!mine)
                    d.elements.push_back({e, int(i), {}});
            }
            d.elements.push_back({json(q), -1, {}});
            d.elements.push_back({json(a), -1, turn});
            // The merged text becomes the writer's next base. With the old one, the turn it has
            // just stored would look like another writer's.
            base = db().saveConversationMerged(QStringLiteral("N"), m_note, QStringLiteral("m"), d).json;
        };
        save(baseA, qa, answer("A1", "TA"), "TA");
        // B's base does not hold A's turn, so B's turn goes behind it. This first save fixes the
        // final order.
        save(baseB, qb, answer("B1", "TB"), "TB");
        save(baseA, qa, answer("A1A2", "TA"), "TA");
        save(baseB, qb, answer("B1B2", "TB"), "TB");
        // The answer no longer has the unfinished key, but the token is still passed so that the
        // stored partial answer can be found and replaced.
        save(baseB, qb, answer("B1B2B3", nullptr), "TB"); // B ends first
        // A's base dates from its second save and still shows B's answer as "B1". The store
        // already has "B1B2B3", and this save must not put the older text back.
        save(baseA, qa, answer("A1A2A3", nullptr), "TA");
        QCOMPARE(stored(), list({Q1, A1, qa, answer("A1A2A3", nullptr), qb, answer("B1B2B3", nullptr)}));
    }

    // A note deleted by another writer is not brought back by a late save; it is reported.
    void deletedNoteIsNotBroughtBack()
    {
        db().saveConversation(QStringLiteral("N"), m_note, QStringLiteral("m"), list({Q1, A1}));
        db().deleteNote(QStringLiteral("N"), m_note);
        // The draft has a valid base and kept elements, so only the deletion of the note can make
        // this save fail.
        QVERIFY_THROWS_EXCEPTION(QuorlinError, db().saveConversationMerged(QStringLiteral("N"), m_note, QStringLiteral("m"),
                                                                           draft(list({Q1, A1}), {0, 1}, {Q3, A3})));
        QCOMPARE(stored(), QStringLiteral("<none>"));
        QVERIFY(!db().noteExists(QStringLiteral("N"), m_note));
    }

    // A row that cannot be read is never written over, whatever the writer read.
    void damagedRowIsLeftAsItIs_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::newRow("not json") << QStringLiteral("{not json");
        // Valid JSON, but not a list, so being parsable is not enough for a merge.
        QTest::newRow("an object") << QStringLiteral(R"({"role":"user"})");
        // The brackets are balanced, so the depth of 5000 is the only thing wrong with this text.
        QTest::newRow("nested too deep") << QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'));
    }
    void damagedRowIsLeftAsItIs()
    {
        QFETCH(QString, damaged);
        // The plain save stores the text as given, which lets the test put damage into the row.
        db().saveConversation(QStringLiteral("N"), m_note, QStringLiteral("m"), damaged);
        try {
            db().saveConversationMerged(QStringLiteral("N"), m_note, QStringLiteral("m"),
                                        draft(list({Q1}), {0}, {Q3, A3}));
            // Reached only when nothing was thrown. The catch is written out because the message
            // is compared too.
            QFAIL("a damaged row was merged");
        } catch (const QuorlinError &e) {
            QCOMPARE(e.message(), QStringLiteral("The stored conversation cannot be read"));
        }
        QCOMPARE(stored(), damaged);
    }

    // The watcher reports notes and conversations that another writer changed (through a
    // connection of its own, as another process does), and nothing when nothing changed.
    void watcherReportsOutsideChanges()
    {
        NotebookWatcher watcher;
        // A short interval in milliseconds, so that the waiting comparisons below soon see a
        // change.
        watcher.setInterval(20);
        QSignalSpy notes(&watcher, &NotebookWatcher::notesChanged);
        QSignalSpy conversations(&watcher, &NotebookWatcher::conversationChanged);
        const QString path = db().notebookFilePath(QStringLiteral("N"));
        watcher.watch(path);
        // The first look sets the starting point: the note made in init() is already there and
        // must not be reported.
        watcher.check();
        QCOMPARE(notes.count(), 0);
        QCOMPARE(conversations.count(), 0);

        SqliteDatabase other;
        other.open(path);
        const QString now = LocalTime::now().toIso();
        other.run(QStringLiteral("INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, "
                                 "updated_at) VALUES ('x', 'chat', 0, '0', '', '', ?, ?)"),
                  {now, now});
        // Runs the event loop until the count fits, which lets the watcher's timer fire. Each
        // change is awaited before the next one, so two changes cannot merge into one signal.
        QTRY_COMPARE(notes.count(), 1);
        other.run(QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, "
                                 "updated_at) VALUES ('c', 'x', ?, 'm', ?, ?)"),
                  {list({Q1, A1}), now, now});
        QTRY_COMPARE(conversations.count(), 1);
        // The signal carries the id of the note, 'x', not the conversation's own id 'c'.
        QCOMPARE(conversations.first().first().toString(), QStringLiteral("x"));
        QCOMPARE(notes.count(), 1); // the tree did not change
        // The statement leaves updated_at alone, so the title itself has to be noticed.
        other.run(QStringLiteral("UPDATE titleitems SET title = 'renamed' WHERE id = 'x'"));
        QTRY_COMPARE(notes.count(), 2);
        other.run(QStringLiteral("UPDATE titleitems SET parent_id = ? WHERE id = 'x'"), {m_note});
        QTRY_COMPARE(notes.count(), 3);
        // Both deletions run without a turn of the event loop between them, so the watcher sees
        // them together and reports the tree once and the conversation once.
        other.run(QStringLiteral("DELETE FROM conversations WHERE titleitem_id = 'x'"));
        other.run(QStringLiteral("DELETE FROM titleitems WHERE id = 'x'"));
        QTRY_COMPARE(notes.count(), 4);
        QTRY_COMPARE(conversations.count(), 2); // its conversation went with it
        watcher.check();
        QCOMPARE(notes.count(), 4);
        QCOMPARE(conversations.count(), 2);
    }

    // This process's own writes (a streamed answer's checkpoints, a new chat) cost the watcher
    // no reading of the tree; another writer's change after them is still reported.
    void watcherSkipsOwnWrites()
    {
        NotebookWatcher watcher;
        watcher.setInterval(3600 * 1000); // looks only when told
        QSignalSpy notes(&watcher, &NotebookWatcher::notesChanged);
        QSignalSpy conversations(&watcher, &NotebookWatcher::conversationChanged);
        const QString path = db().notebookFilePath(QStringLiteral("N"));
        watcher.watch(path);
        watcher.check();
        // Taken after the first look, so the checks below count only the comparisons made since
        // then.
        const int comparisons = watcher.comparisons();

        for (const QString &answer : {QStringLiteral("a"), QStringLiteral("an answer"), QStringLiteral("an answer, done")}) {
            db().saveConversation(QStringLiteral("N"), m_note, QStringLiteral("m"),
                                  list({Q1, QStringLiteral(R"({"role":"assistant","content":"%1"})").arg(answer)}));
            watcher.check();
        }
        db().insertNote(QStringLiteral("N"), chatNote());
        watcher.check();
        // The silent spies alone would not prove that the work was skipped; the unchanged counter
        // shows that no comparison took place.
        QCOMPARE(watcher.comparisons(), comparisons);
        QCOMPARE(notes.count(), 0);
        QCOMPARE(conversations.count(), 0);

        // Same process, but not the service's connection, so its write counts as another writer's.
        SqliteDatabase other;
        other.open(path);
        other.run(QStringLiteral("UPDATE titleitems SET title = 'renamed elsewhere' WHERE id = ?"), {m_note});
        watcher.check();
        QCOMPARE(watcher.comparisons(), comparisons + 1);
        QCOMPARE(notes.count(), 1);
        // the store switched to another notebook and back: a connection it had not seen
        db().closeCurrentDatabase();
        // This write goes through a connection opened after the close, so the watcher cannot tell
        // it for an own write and has to compare once more.
        db().saveConversation(QStringLiteral("N"), m_note, QStringLiteral("m"), list({Q1}));
        watcher.check();
        // One comparison for the rename and one for the new connection.
        QCOMPARE(watcher.comparisons(), comparisons + 2);
    }
};

// The watcher's timer needs an event loop, which the application object made here provides without
// a display.
QTEST_GUILESS_MAIN(TestConversationMerge)
#include "tst_conversation_merge.moc"
