/*
 * Runs WorkspaceController against a real DatabaseService store, with FakeSession in place of the
 * chat. makeWorkspace() hands the controller a factory that notes down the sessions it makes in
 * the shared Sessions, so a test sends through the controller, looks the fake up by note id and
 * drives the answer with piece() and finish(), which come back through the update callback. init()
 * gives every test a new environment and a reset store. Settings and notes that start() should
 * find have to be written before it is called.
 */
#include "catalogue/background_service.h"
#include "catalogue/model_catalogue.h"
#include "settings/app_setting.h"
#include "settings/models_page_controller.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"
#include "test_support.h"
#include "workspace/workspace_controller.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// A chat that records what the workspace asks of it and reports through its callback
// when the test says so.
class FakeSession : public ChatSession {
public:
    // The callback is the fake's one way to report to the workspace. Its arguments are the note
    // id, whether the answer has ended, and the model id.
    FakeSession(QString noteId, UpdateCallback cb) : noteId(std::move(noteId)), onUpdate(std::move(cb)) {}
    QList<ChatMessage> messages() const override { return list; }
    bool isBusy() const override { return busyFlag; }
    std::optional<LocalTime> updatedAt() const override { return updated; }
    // The text is recorded before the busy check, so `sent` also holds texts that arrive during an
    // answer, while the list and the model stay as they were.
    void sendMessage(const QString &text, const AIModel &model) override
    {
        sent << text;
        if (busyFlag)
            return;
        // Adds the question and an empty answer, so the last element is the one piece() and
        // finish() write to. List, busy flag and model are all set before the callback, because
        // the workspace may read them back from inside it.
        list << ChatMessage::make("user", text) << ChatMessage::make("assistant", "");
        busyFlag = true;
        lastModel = model.id();
        lastRecord = model;
        onUpdate(noteId, false, model.id());
    }
    // Replaces the whole answer instead of adding to it. The list must not be empty, so a
    // sendMessage() has to come first. The busy flag is cleared before the callback because the
    // workspace may drop an idle session on this report; nothing in the fake is touched after it.
    void finish(const QString &answer)
    {
        list.last().setContent(answer);
        busyFlag = false;
        updated = LocalTime::now();
        onUpdate(noteId, true, lastModel);
    }
    // One piece of the streaming answer, as the chat reports it.
    void piece(const QString &text)
    {
        // Appends to the answer and reports with false, as the answer is still running and the
        // session stays busy.
        list.last().setContent(list.last().content() + text);
        onUpdate(noteId, false, lastModel);
    }
    // Stops without calling the callback, so the workspace gets no report of the end from here.
    void cancel() override { cancelled = true; busyFlag = false; }
    // Only records the index. The list keeps its messages, so a test can check the request but not
    // its effect on the rows.
    void deleteMessage(int index) override { deleted << index; }
    void clearMessages() override { list.clear(); onUpdate(noteId, false, lastModel); }

    QString noteId;
    UpdateCallback onUpdate;
    QList<ChatMessage> list;
    bool busyFlag = false;
    bool cancelled = false;
    std::optional<LocalTime> updated;
    QString lastModel;
    std::optional<AIModel> lastRecord;
    QStringList sent;
    QList<int> deleted;
};

// The pointers do not own the sessions; the workspace does. An entry stays in the map after its
// session is destroyed, so use it only while the workspace still keeps that chat.
struct Sessions {
    QHash<QString, FakeSession *> live; // last session made per note
    int made = 0;
};

// Builds a note in memory without giving it an id; the tests take the id from what insertNote()
// returns. Parent "0" is the root. Both times come from one reading of the clock, so they are
// equal.
Note makeNote(const QString &title, bool folder, const QString &parent = "0")
{
    Note n;
    n.title = title;
    n.isFolder = folder ? 1 : 0;
    n.parentId = parent;
    n.content = "";
    n.tags = "";
    n.createdAt = n.updatedAt = LocalTime::now();
    return n;
}
} // namespace

class TestWorkspaceController : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // Shared with the factory inside the workspace, so the map lives as long as either of them
    // needs it.
    std::shared_ptr<Sessions> m_sessions;

    std::unique_ptr<WorkspaceController> makeWorkspace(BackgroundService *background = nullptr)
    {
        auto sessions = m_sessions;
        // Captures the shared pointer by value, not `this`. The raw pointer is stored before
        // ownership moves to the caller, since `s` is empty after the move.
        ChatSessionFactory factory = [sessions](const QString &noteId, const QString &, ChatSession::UpdateCallback cb) {
            auto s = std::make_unique<FakeSession>(noteId, cb);
            sessions->live[noteId] = s.get();
            ++sessions->made;
            return std::unique_ptr<ChatSession>(std::move(s));
        };
        WorkspaceController::Options options;
        return std::make_unique<WorkspaceController>(options, factory, background);
    }
    DatabaseService &db() { return DatabaseService::instance(); }

    // Notebook "Default" with: Default (note), F (folder) > [a (note), Sub (folder) > [deep]]
    void seedTree(QString *folder = nullptr, QString *sub = nullptr)
    {
        // The notebook is created only when there is none. Its own first note, "Default", comes
        // with it and is not inserted here.
        db().initialize();
        if (db().getNotebooks().isEmpty())
            db().createLocalNotebook("Default");
        const QString f = db().insertNote("Default", makeNote("F", true));
        db().insertNote("Default", makeNote("a", false, f));
        // Every level needs the id returned for the one above: F's id is the parent of Sub, and
        // Sub's id the parent of "deep".
        const QString s = db().insertNote("Default", makeNote("Sub", true, f));
        db().insertNote("Default", makeNote("deep", false, s));
        if (folder)
            *folder = f;
        if (sub)
            *sub = s;
        // Leaves the store reset, so the workspace under test has to open it itself in start().
        db().reset();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        db().reset();
        m_sessions = std::make_shared<Sessions>();
    }
    void cleanup()
    {
        // The store is reset while the test environment still exists, the reverse of the order in
        // init().
        db().reset();
        m_env.reset();
    }

    // Nothing is seeded, so start() itself has to create the notebook "Default" with its first
    // note, select that note, open its chat and remember the notebook for the next start.
    void firstStart()
    {
        auto ws = makeWorkspace();
        ws->start();
        QVERIFY(!ws->isLoading());
        QCOMPARE(ws->notebookIds(), QStringList({"Default"}));
        QCOMPARE(AppSetting::getUserStringConfig("last_notebook_id", ""), QString("Default"));
        QCOMPARE(ws->notes().size(), 1);
        QCOMPARE(ws->selectedTitle(), QString("Default"));
        QCOMPARE(ws->chatProcessCount(), 1);
        QVERIFY(ws->models().has_value());
        QVERIFY(!ws->selectedModelId().isEmpty());
        QAbstractItemModelTester tester(ws->notesModel());
    }

    void restoresNotebookAndNote_data()
    {
        QTest::addColumn<QString>("lastNotebook");
        QTest::addColumn<QString>("expectedNotebook");
        QTest::newRow("stored") << "b" << "b";
        // An unknown id and an empty one both lead to "a", which comes first by creation and by
        // name.
        QTest::newRow("missing") << "zzz" << "a";
        QTest::newRow("empty") << "" << "a";
    }
    void restoresNotebookAndNote()
    {
        QFETCH(QString, lastNotebook);
        QFETCH(QString, expectedNotebook);
        db().initialize();
        db().createLocalNotebook("a");
        db().createLocalNotebook("b");
        db().reset();
        AppSetting::setUserStringConfig("last_notebook_id", lastNotebook);
        auto ws = makeWorkspace();
        ws->start();
        QCOMPARE(ws->currentNotebookId(), expectedNotebook);
        QCOMPARE(ws->selectedTitle(), QString("Default"));
    }

    void lastNoteFallsBackToFirstRow()
    {
        QString folder;
        seedTree(&folder);
        // The stored note id matches nothing, so the selection falls to row 0, and the sort order
        // decides which note that is.
        AppSetting::setUserIntConfig("notes_order_by", 2); // title ASC: Default, F
        AppSetting::setUserStringConfig("last_note_id_Default", "gone");
        auto ws = makeWorkspace();
        ws->start();
        QCOMPARE(ws->selectedTitle(), QString("Default"));
        // The first workspace is destroyed before the store is reset, so the second start works
        // from what was saved and not from a live controller.
        ws.reset();
        db().reset();
        AppSetting::setUserIntConfig("notes_order_by", 3); // title DESC: F first, a folder
        AppSetting::setUserStringConfig("last_note_id_Default", "-1");
        auto ws2 = makeWorkspace();
        ws2->start();
        QCOMPARE(ws2->selectedNoteId(), folder);
        QVERIFY(ws2->selectedIsFolder());
        // A folder can be the selected row, but it has no chat, so no chat process is made for it.
        QVERIFY(!ws2->hasChat());
        QCOMPARE(ws2->chatProcessCount(), 0);
    }

    void orderSetting()
    {
        // 5 and -2 lie outside the known orders and give the same text, newest update first, while
        // 1 is a real choice and gives the ascending order.
        QCOMPARE(WorkspaceController::orderText(5), QString("updated_at DESC"));
        QCOMPARE(WorkspaceController::orderText(-2), QString("updated_at DESC"));
        QCOMPARE(WorkspaceController::orderText(1), QString("updated_at ASC"));
    }

    void modelChoice()
    {
        const QList<AIModel> all = ModelCatalogue::getAllModels();
        // The test takes the second model and disables it, so there must be others left to fall
        // back to.
        QVERIFY(all.size() > 2);
        // a disabled modelId falls back to Gemini-2.0-exp while it is enabled
        AppSetting::setUserStringConfig("modelId", all.at(1).id());
        // A model's enabled flag is stored under the model's own id.
        AppSetting::setUserBoolConfig(all.at(1).id(), false);
        auto ws = makeWorkspace();
        ws->start();
        // The expected model is worked out from the catalogue and settings, because the fallback
        // may be absent or be the very model disabled above. Without a stored flag it counts as
        // enabled. If it cannot be used, the first enabled model is expected.
        const bool geminiEnabled = AppSetting::getUserBoolConfig("Gemini-2.0-exp", true)
            && std::any_of(all.begin(), all.end(), [](const AIModel &m) { return m.id() == "Gemini-2.0-exp"; });
        if (geminiEnabled)
            QCOMPARE(ws->selectedModelId(), QString("Gemini-2.0-exp"));
        else
            QCOMPARE(ws->selectedModelId(), ws->models()->first().id());

        // a pick is remembered for the next start
        const QString picked = ws->models()->last().id();
        // pickModel() returns false for an ordinary model and stores the choice at once.
        QVERIFY(!ws->pickModel(picked));
        QCOMPARE(ws->selectedModelId(), picked);
        QCOMPARE(AppSetting::getUserStringConfig("selected_model_id", ""), picked);
        ws.reset();
        db().reset();
        auto again = makeWorkspace();
        again->start();
        QCOMPARE(again->selectedModelId(), picked);

        QSignalSpy open(again.get(), &WorkspaceController::openModelSettingsRequested);
        // "custom_model" is an entry that asks for the model settings, not a model: the call
        // returns true, emits the request once and leaves the selected model alone.
        QVERIFY(again->pickModel("custom_model"));
        QCOMPARE(open.size(), 1);
        QCOMPARE(again->selectedModelId(), picked);
    }

    void noEnabledModel()
    {
        for (const AIModel &m : ModelCatalogue::getAllModels())
            AppSetting::setUserBoolConfig(m.id(), false);
        // Capturing begins before start(), since the first of the two messages is logged during
        // it.
        LogCapture log;
        auto ws = makeWorkspace();
        ws->start();
        QVERIFY(ws->models()->isEmpty());
        QVERIFY(log.contains("Cannot update model: models list is empty or null"));
        ws->sendMessage("hello");
        QVERIFY(log.contains("Cannot send message: No model selected"));
        // The chat and its session exist even without a model; the send is stopped in the
        // workspace before it reaches the session.
        QVERIFY(m_sessions->live.value(ws->selectedNoteId())->sent.isEmpty());
    }

    void firstAnswerRenamesTheChat()
    {
        auto ws = makeWorkspace();
        ws->start();
        const QString id = ws->selectedNoteId();
        QSignalSpy clear(ws.get(), &WorkspaceController::clearInputRequested);
        // Text made only of spaces is dropped before anything happens, so the input field is not
        // cleared.
        ws->sendMessage("   ");
        QCOMPARE(clear.size(), 0);
        ws->sendMessage("  What is a monad?  ");
        QCOMPARE(clear.size(), 1);
        FakeSession *s = m_sessions->live.value(id);
        // Trimming decides only whether there is something to send. The text goes out with its
        // spaces, and the title taken from it below keeps them too.
        QCOMPARE(s->sent, QStringList({"  What is a monad?  "}));
        QVERIFY(ws->busy());
        QCOMPARE(ws->messagesModel()->rowCount(), 2);
        // Row 0 is the question and row 1 the empty answer, which shows as typing while the
        // session is busy.
        QVERIFY(ws->messagesModel()->index(1).data(MessagesModel::TypingRole).toBool());
        s->finish("A monoid in the category of endofunctors.");
        QCOMPARE(ws->selectedTitle(), QString("  What is a monad?  "));
        // The new title has to be in the store as well as in the workspace's own copy of the
        // selected note.
        QCOMPARE(db().getNote("Default", id).title, QString("  What is a monad?  "));
        // a later answer does not rename
        ws->sendMessage("Second");
        s->finish("ok");
        QCOMPARE(db().getNote("Default", id).title, QString("  What is a monad?  "));
        QVERIFY(!ws->lastUpdateText().trimmed().isEmpty());
    }

    // However fast the pieces come, the view gets the streaming row at most once per
    // flush, as one change of that row's text; nothing else of the list is touched.
    void streamedPiecesReachTheViewCoalesced()
    {
        auto ws = makeWorkspace();
        ws->start();
        ws->sendMessage("Question");
        FakeSession *s = m_sessions->live.value(ws->selectedNoteId());
        MessagesModel *model = ws->messagesModel();
        QCOMPARE(model->rowCount(), 2);
        // The spies come after the send, so the two rows it inserted are not counted and what
        // follows belongs to the stream.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy scrolled(ws.get(), &WorkspaceController::scrollToEndRequested);
        QString expected;
        // All 200 pieces arrive without a turn of the event loop, so a delayed flush cannot run
        // between them and the view should get them as one change.
        for (int i = 0; i < 200; ++i) {
            const QString piece = QStringLiteral("word%1 ").arg(i);
            expected += piece;
            s->piece(piece);
        }
        // wait() succeeds only for a signal emitted while it waits. Together with the size of 1
        // below, this shows that no piece was passed on directly from the loop.
        QVERIFY(changed.wait());
        QCOMPARE(changed.size(), 1);
        const QModelIndex top = changed.first().at(0).value<QModelIndex>();
        const QModelIndex bottom = changed.first().at(1).value<QModelIndex>();
        QCOMPARE(top.row(), 1);
        QCOMPARE(bottom.row(), 1);
        const auto roles = changed.first().at(2).value<QList<int>>();
        QVERIFY(roles.contains(MessagesModel::ContentRole));
        // The answer was typing before the pieces and still is, so the change must not name that
        // role.
        QVERIFY(!roles.contains(MessagesModel::TypingRole));
        QCOMPARE(model->index(1).data(MessagesModel::ContentRole).toString(), expected);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(scrolled.size(), 1);

        // the end of the answer is shown at once, pending pieces included
        s->piece("last");
        // There is no event loop turn between the last piece and the end, so the checks below pass
        // only if finish() updates the row directly. The added full stop tells the final text from
        // the pending one.
        s->finish(expected + "last.");
        QCOMPARE(model->index(1).data(MessagesModel::ContentRole).toString(), expected + "last.");
        QVERIFY(!model->index(1).data(MessagesModel::TypingRole).toBool());
        QCOMPARE(model->rowCount(), 2);
        QAbstractItemModelTester tester(model);
    }

    // The loading screen ends when the background service becomes ready, not at the next
    // tick of a poll.
    void loadingEndsWhenBackgroundIsReady()
    {
        QTcpServer probe; // a port where nothing listens: the pass fails at once
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The port was chosen by the system and must be read before close(), after which
        // serverPort() returns 0.
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        // Main and backup addresses all point at the closed port, so a failed try does not go on
        // to a real server through one of these settings.
        for (const QString &key : {SettingsKeys::DownCfgUrl, SettingsKeys::DownCfgUrlBackup,
                                   SettingsKeys::DownModelsUrl, SettingsKeys::BackupModelsUrl})
            AppSetting::setUserStringConfig(key, base + "/missing");
        BackgroundService background;
        auto ws = makeWorkspace(&background);
        QSignalSpy ready(&background, &BackgroundService::isInitializedChanged);
        QSignalSpy decision(ws.get(), &WorkspaceController::windowDecision);
        ws->start();
        QVERIFY(ws->isLoading());
        QCOMPARE(decision.size(), 0);
        QVERIFY(ready.wait());
        QVERIFY(!ws->isLoading());
        QCOMPARE(decision.size(), 1);
        // False because start_max_window was not set; storeFailureReportedAndWindowDecided() sets
        // it and expects true.
        QCOMPARE(decision.first().at(0).toBool(), false);
    }

    void processesFollowSelection()
    {
        auto ws = makeWorkspace();
        ws->start();
        const QString first = ws->selectedNoteId();
        ws->createNewNote();
        const QString second = ws->selectedNoteId();
        QVERIFY(second != first);
        QVERIFY(!ws->chatProcess(first)); // idle: dropped at once
        ws->sendMessage("long question");
        FakeSession *streaming = m_sessions->live.value(second);
        // Leaving a chat drops its process only if it is idle, so the one still answering lives on
        // in the background until finish() reports the end.
        ws->selectNoteById(first);
        QVERIFY(ws->chatProcess(second)); // busy: kept
        streaming->finish("done");
        QVERIFY(!ws->chatProcess(second)); // dropped when its answer ended
        // Runs the event loop so the deferred deletion takes place. `streaming` must not be used
        // from here on.
        QTest::qWait(1);                  // deleted after the call that reported the end
        // selecting a folder keeps the chat's process
        ws->createFolder("Box", "0");
        QString box;
        // createFolder() is used without a returned id, so the new folder is looked up by its
        // title.
        for (const Note &n : ws->notes())
            if (n.title == "Box")
                box = *n.id;
        ws->selectNoteById(box);
        // A folder has no chat to put in place of the open one, so the earlier chat keeps its
        // process although it is idle.
        QVERIFY(ws->chatProcess(first));
    }

    void newChatPlacement()
    {
        QString folder;
        seedTree(&folder);
        auto ws = makeWorkspace();
        ws->start();
        ws->selectNoteById(folder);
        ws->createNewNote();
        QCOMPARE(db().getNote("Default", ws->selectedNoteId()).parentId, folder);
        // The folder is opened as well, since the new chat's row would otherwise be hidden inside
        // it.
        QVERIFY(ws->expandedFolders().contains(folder));
        // with a chat inside a folder selected, the new chat goes to the root
        ws->createNewNote();
        QCOMPARE(db().getNote("Default", ws->selectedNoteId()).parentId, QString("0"));
    }

    void treeRows()
    {
        QString folder, sub;
        seedTree(&folder, &sub);
        auto ws = makeWorkspace();
        ws->start();
        QAbstractItemModelTester tester(ws->notesModel());
        // Both folders have to be open for "deep" to have a row: F is at level 0, Sub at 1 and
        // "deep" at 2.
        ws->toggleFolder(folder);
        ws->toggleFolder(sub);
        NotesTreeModel *m = ws->notesModel();
        const int deepRow = m->rowOf(db().getNotes("Default", sub, "title ASC").first().idOrEmpty());
        QVERIFY(deepRow > 0);
        QCOMPARE(m->index(deepRow).data(NotesTreeModel::LevelRole).toInt(), 2);
        QCOMPARE(m->index(deepRow).data(NotesTreeModel::IndentRole).toInt(), 32);
        ws->toggleFolder(folder);
        // Closing F hides everything below it, even though Sub itself was not closed, and rowOf()
        // answers -1 for a note without a row.
        QCOMPARE(m->rowOf(db().getNotes("Default", sub, "title ASC").first().idOrEmpty()), -1);
        QCOMPARE(NotesTreeModel::displayTitle(QString(50, 'x')), QString(50, 'x'));
        // 50 characters fit as they are. With 51, the first 47 are kept and three dots added,
        // which makes 50 again.
        QCOMPARE(NotesTreeModel::displayTitle(QString(51, 'x')), QString(47, 'x') + "...");
    }

    void moveAndCopyTargets()
    {
        QString folder, sub;
        seedTree(&folder, &sub);
        auto ws = makeWorkspace();
        ws->start();
        auto ids = [](const QVariantList &list) {
            QStringList out;
            for (const auto &v : list)
                out << v.toMap().value("id").toString();
            return out;
        };
        // a folder is never offered itself or anything below it
        QCOMPARE(ids(ws->folderTargets(folder)), QStringList());
        const QStringList forSub = ids(ws->folderTargets(sub));
        QCOMPARE(forSub, QStringList({folder})); // its current parent stays
        QVERIFY(ws->prepareFolderPicker(sub));
        QCOMPARE(ws->folderPicker()->rowCount(), 1);

        // moving to the current parent changes nothing; "root" and short ids move to the root
        QVERIFY(ws->moveNote(sub, folder));
        QCOMPARE(db().getNote("Default", sub).parentId, folder);
        QVERIFY(ws->moveNote(sub, "short"));
        QCOMPARE(db().getNote("Default", sub).parentId, QString("0"));
        // Goes back into F first. Otherwise Sub would already be at the root and the "root" move
        // would pass without doing anything.
        QVERIFY(ws->moveNote(sub, folder));
        QCOMPARE(db().getNote("Default", sub).parentId, folder);
        QVERIFY(ws->moveNote(sub, "root"));
        QCOMPARE(db().getNote("Default", sub).parentId, QString("0"));

        const int before = db().getNotes("Default", "0", "title ASC").size();
        QVERIFY(ws->copyNote(folder, "root"));
        // Counts the direct children of the root, so copying F adds one, whatever is copied
        // beneath it.
        QCOMPARE(db().getNotes("Default", "0", "title ASC").size(), before + 1);
    }

    void searchAndEnd()
    {
        seedTree();
        auto ws = makeWorkspace();
        ws->start();
        // "deep" lies two closed folders down, so the search covers the whole notebook and its
        // result replaces the tree rows. The match is selected at once.
        ws->performSearch("deep");
        QVERIFY(ws->isSearching());
        QCOMPARE(ws->notes().size(), 1);
        QCOMPARE(ws->selectedTitle(), QString("deep"));
        ws->performSearch("nothing matches this");
        QVERIFY(ws->notes().isEmpty());
        // With no match the selection is cleared too, so no chat stays selected that the list does
        // not show.
        QVERIFY(ws->selectedNoteId().isEmpty());
        ws->endSearch();
        QVERIFY(!ws->isSearching());
        QCOMPARE(ws->notes().size(), 2);
        QCOMPARE(ws->selectedNoteId(), ws->notes().first().idOrEmpty()); // "deep" is not at the root: the first row
    }

    void deleteSelectedRootRow()
    {
        seedTree();
        // Sorted by title, "Default" is selected first and "F" is the one root row left to take
        // over after the deletion.
        AppSetting::setUserIntConfig("notes_order_by", 2);
        auto ws = makeWorkspace();
        ws->start();
        const QString id = ws->selectedNoteId();
        QCOMPARE(ws->selectedTitle(), QString("Default"));
        ws->deleteNote(id);
        QCOMPARE(ws->notes().size(), 1);
        QCOMPARE(ws->selectedTitle(), QString("F"));
    }

    void renameAndDuplicate()
    {
        seedTree();
        AppSetting::setUserIntConfig("notes_order_by", 2);
        auto ws = makeWorkspace();
        ws->start();
        const QString id = ws->selectedNoteId();
        // A rename by hand is trimmed, unlike the title taken from a first question. A blank name
        // is ignored and the old title stays.
        ws->renameNote(id, "  Plans  ");
        QCOMPARE(db().getNote("Default", id).title, QString("Plans"));
        ws->renameNote(id, "   ");
        QCOMPARE(db().getNote("Default", id).title, QString("Plans"));
        ws->duplicateNote(id);
        QStringList titles;
        for (const Note &n : ws->notes())
            titles << n.title;
        QVERIFY(titles.contains("Plans (Copy)"));
        // The copy appears in the list but does not take the selection.
        QCOMPARE(ws->selectedNoteId(), id);
    }

    // The store failing to start is reported, and the window is still maximised or centred.
    void storeFailureReportedAndWindowDecided_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder is a file") << "file" << "Cannot create the database folder";
        QTest::newRow("folder cannot be listed") << "unlistable" << "Cannot list the database folder";
    }
    void storeFailureReportedAndWindowDecided()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/quorlin";
        const QString folder = base + "/conversations";
        // For "file" just the parent is created, and a plain file then takes the folder's name, so
        // the folder cannot be made. For "unlistable" the folder exists and only reading it has to
        // fail.
        QVERIFY(QDir().mkpath(fault == "file" ? base : folder));
        if (fault == "file") {
            QFile f(folder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Makes the expected window decision true, so it can be told from the default.
        AppSetting::setUserBoolConfig("start_max_window", true);
        auto ws = makeWorkspace();
        QSignalSpy errors(ws.get(), &WorkspaceController::errorNotification);
        QSignalSpy decision(ws.get(), &WorkspaceController::windowDecision);
        if (fault == "unlistable") {
            // no file descriptor left: the folder's listing fails as on an unreadable disk
            const int lowestFree = ::dup(0);
            QVERIFY(lowestFree > 0);
            ::close(lowestFree);
            rlimit old{};
            QCOMPARE(::getrlimit(RLIMIT_NOFILE, &old), 0);
            rlimit tight = old;
            // The limit is one above the highest descriptor allowed. If the lowest free one is 20,
            // a limit of 20 permits 0 to 19, which are all taken, so the next open fails. Only the
            // soft limit is lowered, so it can be raised again without privileges.
            tight.rlim_cur = rlim_t(lowestFree);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
            ws->start();
            // Restored before the results are checked: a failed check returns from the function
            // and would leave the rest of the run without descriptors.
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &old), 0);
        } else {
            ws->start();
        }
        QVERIFY(!ws->isLoading());
        QVERIFY(ws->notebookIds().isEmpty());
        QVERIFY(!errors.isEmpty());
        QVERIFY2(errors.first().at(1).toString().contains(message), qPrintable(errors.first().at(1).toString()));
        QVERIFY(!QFile::exists(folder + "/Default.covdata")); // nothing made beside hidden notebooks
        // The decision may come from a later turn of the event loop, so it is waited for.
        QTRY_COMPARE(decision.size(), 1);
        QCOMPARE(decision.first().at(0).toBool(), true);
    }

    // A chat opens on its last message, at start-up and when picked.
    void openingAChatShowsItsEnd()
    {
        auto ws = makeWorkspace(); // a first start: the notebook's own first chat opens
        // The spy has to exist before start(), which already opens the first chat.
        QSignalSpy opened(ws.get(), &WorkspaceController::conversationOpened);
        ws->start();
        QCOMPARE(opened.size(), 1);
        const QString first = ws->selectedNoteId();
        // The note goes straight into the store, past the workspace, so this also covers selecting
        // an id that its list has not loaded yet.
        ws->selectNoteById(db().insertNote("Default", makeNote("Second chat", false)));
        QCOMPARE(opened.size(), 2);
        ws->selectNoteById(first);
        QCOMPARE(opened.size(), 3);
    }

    // When the folders of the move and copy dialogs cannot be collected, no dialog opens
    // (it would say there are no folders) and the failure is shown.
    void folderTargetsFailureOpensNoDialog()
    {
        QString folder;
        seedTree(&folder);
        auto ws = makeWorkspace();
        ws->start();
        // F has no possible target here, as Sub lies inside it, and the picker is still prepared.
        // A false result below therefore means a failure, not an empty list.
        QVERIFY(ws->prepareFolderPicker(folder));
        QSignalSpy errors(ws.get(), &WorkspaceController::errorNotification);
        db().reset(); // the store is gone underneath
        QVERIFY(!ws->prepareFolderPicker(folder));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().at(1).toString().startsWith("error: "));
    }

    // Saving the model in use takes effect at once: the next request goes out with the record
    // as edited.
    void editedModelInUseTakesEffect()
    {
        ModelsPageController page;
        page.loadAllModels();
        QVariantMap fields{{"productName", "Local"}, {"modelId", "local-1"}, {"baseUrl", "http://127.0.0.1:1/old/v1"},
                           {"apiKey", "sk-local"}, {"temperature", "0.7"}, {"maxTokens", "1024"}, {"type", "openai"}};
        // An empty result means the model was saved. Adding passes -1 as the position; the edit
        // below passes 0, the first custom model.
        QVERIFY(page.saveModel("add", -1, fields).isEmpty());
        const QString id = ModelCatalogue::getCustomModels().first().id();
        // Stored before start(), so the workspace begins with this model in use.
        AppSetting::setUserStringConfig("selected_model_id", id);
        auto ws = makeWorkspace();
        ws->start();
        QCOMPARE(ws->selectedModelId(), id);
        QCOMPARE(ws->selectedModel()->baseUrl(), QString("http://127.0.0.1:1/old/v1"));
        QCoreApplication::processEvents(); // the workspace listens to the catalogue from its next turn

        fields["baseUrl"] = "http://127.0.0.1:1/new/v1";
        QVERIFY(page.saveModel("edit", 0, fields).isEmpty());
        // The id stays the same while the record behind it changes, so comparing ids would miss
        // the edit. The news arrives through the event loop, hence the wait.
        QTRY_COMPARE(ws->selectedModel()->baseUrl(), QString("http://127.0.0.1:1/new/v1"));
        QCOMPARE(ws->selectedModelId(), id);
        ws->sendMessage("hello");
        FakeSession *s = m_sessions->live.value(ws->selectedNoteId());
        // The fake keeps the whole record it was sent, which shows that the request itself used
        // the new address and not just the workspace's selection.
        QVERIFY(s && s->lastRecord);
        QCOMPARE(s->lastRecord->baseUrl(), QString("http://127.0.0.1:1/new/v1"));
    }

    void conversationActions()
    {
        auto ws = makeWorkspace();
        ws->start();
        const QString id = ws->selectedNoteId();
        ws->sendMessage("q");
        FakeSession *s = m_sessions->live.value(id);
        // The same action sends when idle and stops when busy, so this text is not sent.
        ws->clickOnSend("ignored"); // busy: stop
        QVERIFY(s->cancelled);
        ws->deleteMessagePair(0);
        QCOMPARE(s->deleted, QList<int>({0}));
        ws->clearAllMessages();
        // The fake ignored the deletion, so both messages were still there; the rows go when its
        // clearMessages() empties the list and reports.
        QCOMPARE(ws->messagesModel()->rowCount(), 0);
    }

    void formatDateTime_data()
    {
        QTest::addColumn<qint64>("hoursAgo");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("now") << qint64(0) << "^Today \\d\\d:\\d\\d$";
        // The reference time is a Monday at 12:00, so 23 hours earlier is Sunday 13:00 and still
        // reads "Today". The label follows the elapsed time, not the calendar day.
        QTest::newRow("23h") << qint64(23) << "^Today \\d\\d:\\d\\d$";
        QTest::newRow("25h") << qint64(25) << "^Yesterday \\d\\d:\\d\\d$";
        QTest::newRow("49h") << qint64(49) << "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \\d\\d:\\d\\d$";
        // Three full days is where the weekday gives way to the date: 49 hours back still shows a
        // weekday, 72 does not.
        QTest::newRow("72h") << qint64(72) << "^\\d{4}-\\d\\d-\\d\\d$";
        QTest::newRow("future, same day") << qint64(-5) << "^Today \\d\\d:\\d\\d$";
        // 30 hours ahead shows a weekday, not "Yesterday" or "Today", while 5 hours ahead is still
        // "Today".
        QTest::newRow("future") << qint64(-30) << "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \\d\\d:\\d\\d$";
    }
    void formatDateTime()
    {
        QFETCH(qint64, hoursAgo);
        QFETCH(QString, pattern);
        const LocalTime now = *LocalTime::parseIso("2025-03-10T12:00:00.000");
        // An hour is 3,600,000,000 microseconds. The sign is turned round, so -5 hours ago lies
        // five hours after the reference time.
        const QString text = WorkspaceController::_formatDateTime(now.addMicros(-hoursAgo * 3600000000LL), now);
        QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
        QCOMPARE(WorkspaceController::_formatDateTime(*LocalTime::parseIso("2025-03-07T08:05:00.000"), now),
                 QString("2025-03-07"));
        QCOMPARE(WorkspaceController::_formatDateTime(*LocalTime::parseIso("2025-03-10T08:05:00.000"), now),
                 QString("Today 08:05"));
    }

    void dividerLimits()
    {
        auto ws = makeWorkspace();
        // No start() is needed: the width depends only on the position and the window width passed
        // in. A position left of the window gives the minimum of 280.
        ws->dragDivider(-100, 1400);
        QCOMPARE(ws->sidebarWidth(), 280.0);
        ws->dragDivider(5000, 1400);
        // The upper limit follows the window: 1400 - 46 - 600 = 754.
        QCOMPARE(ws->sidebarWidth(), 1400.0 - 46 - 600);
        // A narrower window pulls the width in without a drag: 754 is over the new limit of 1140 -
        // 46 - 600 = 494.
        ws->clampSidebar(1140);
        QCOMPARE(ws->sidebarWidth(), 1140.0 - 46 - 600);
    }
};

QTEST_MAIN(TestWorkspaceController)
#include "tst_workspace_controller.moc"
