// The workspace and the command line on one notebook, as two real processes: turns added
// by quorlin-cli while a chat is open are kept by the next send and shown without a
// restart; chats it creates appear in the sidebar; an answer cut short shows as such.
#include "../../core/chat/fake_providers.h"
#include "catalogue/model_catalogue.h"
#include "fake_http_server.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"
#include "test_support.h"
#include "workspace/workspace_controller.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace FakeProviders;

namespace {
// The same id is written by hand into the stored answer in interruptedAnswerIsShownAsSuch(), so
// the two must change together.
const QString ModelId = QStringLiteral("fake-1");
const QString Book = QStringLiteral("Default");
} // namespace

// The workspace runs inside the test process and quorlin-cli as a child. They meet through the
// settings and the notebook under m_home, and both ask the same fake model server. init() builds a
// new home, server and notebook for each test, so nothing carries over from one test to the next.
class TestWorkspaceSharing : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_home;
    // Its address is part of the saved model, so it has to be running before init() encodes that
    // model.
    std::unique_ptr<FakeHttpServer> m_server;
    QString m_note; // the notebook's first chat

    DatabaseService &db() { return DatabaseService::instance(); }

    // watchMs sets how soon changes made by the other process can be noticed. The workspace comes
    // back started but perhaps still loading, so callers wait for isLoading() to turn false before
    // they use it.
    std::unique_ptr<WorkspaceController> workspace(int watchMs)
    {
        WorkspaceController::Options options;
        options.watchIntervalMs = watchMs;
        auto ws = std::make_unique<WorkspaceController>(options, defaultChatSessionFactory(), nullptr);
        ws->start();
        return ws;
    }

    // quorlin-cli with the same home folder; the fake provider keeps answering meanwhile.
    QString cli(const QStringList &args, int *code = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These three paths must equal the ones init() exports. With another home the child would
        // work on a different notebook and its turns would never reach the workspace.
        env.insert(QStringLiteral("HOME"), m_home->path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->path() + QStringLiteral("/config"));
        // the maker's services on a closed loopback port: a configuration pass goes nowhere
        env.insert(QStringLiteral("QUORLIN_DEFAULTS"), QStringLiteral(QUORLIN_TEST_DATA_DIR "/config/loopback_defaults.json"));
        env.insert(QStringLiteral("QUORLIN_SECRET_STORE"), QStringLiteral("none"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUORLIN_CLI_PATH), args);
        // Gives the child end-of-file on standard input, so it cannot hang waiting for typed text.
        p.closeWriteChannel();
        // A blocking waitForFinished() here would starve the fake server, which answers from this
        // process while the child waits for its reply. After 30 seconds the child is killed and
        // then waited for, so that p is not destroyed with a process still running.
        if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000)) {
            p.kill();
            p.waitForFinished();
        }
        // exitCode() means something only after a normal exit, so a crashed or killed child is
        // reported as -1.
        if (code)
            *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Reads the store directly, so a test can tell what was saved from what is displayed. A
    // missing row or unreadable JSON gives an empty list; a message without content still takes
    // its place as an empty string.
    QStringList storedContents(const QString &noteId)
    {
        const auto row = db().getConversation(Book, noteId);
        QStringList out;
        if (row)
            for (const auto &m : QJsonDocument::fromJson(row->value(QStringLiteral("messages")).toString().toUtf8()).array())
                out << m.toObject().value(QStringLiteral("content")).toString();
        return out;
    }

    static QStringList shown(const WorkspaceController &ws)
    {
        QStringList out;
        auto *model = const_cast<WorkspaceController &>(ws).messagesModel();
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->contentAt(i);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // the same folders as the app and the command line
        QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
    }

    // The order matters: the folders come first, then the server whose address goes into the
    // model, then the settings file that receives the model, and the database last, once the
    // environment names the new home.
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", m_home->path().toUtf8());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/config")).toUtf8());
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        // Echoes the last message, so each answer follows from its question: "from cli" gives "re:
        // from cli". last() needs a non-empty array, so a request must carry at least one message.
        m_server->setHandler([](const FakeRequest &r) {
            const QJsonArray sent = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("messages")).toArray();
            const QString question = sent.last().toObject().value(QStringLiteral("content")).toString();
            return FakeResponse::stream(cutEvery(openAiStream({QStringLiteral("re: "), question}), 60), 5);
        });
        QDir().mkpath(m_home->path() + QStringLiteral("/config/quorlin"));
        // This file lies under the config home handed to the child, which is how quorlin-cli comes
        // to use the same fake model without being told of one.
        AppSetting::setStoreFile(m_home->path() + QStringLiteral("/config/quorlin/settings.json"));
        const AIModel model(ModelId, QStringLiteral("Fake Model"), QStringLiteral("gpt-test"), m_server->baseUrl(),
                            QStringLiteral("Maker"), QStringLiteral("sk-test"), 0.5, 512, ModelType::openai);
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, ModelCatalogue::encodeModels({model})));
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::ModelId, ModelId));
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::SelectedModelId, ModelId));
        db().reset();
        db().initialize();
        db().createLocalNotebook(Book);
        // Relies on a new notebook already holding a chat at its root, "0"; first() must not be
        // called on an empty list.
        m_note = db().getNotes(Book, QStringLiteral("0"), QStringLiteral("updated_at DESC")).first().idOrEmpty();
        // Closed again so that the workspace under test opens the notebook itself.
        db().closeCurrentDatabase();
    }

    void cleanup()
    {
        // The database lets go of its files before m_home, released last, deletes the folder that
        // holds them.
        db().reset();
        AppSetting::setStoreFile(QString());
        m_server.reset();
        m_home.reset();
    }

    // The chat is open in the app; the command line adds a turn; then the app sends. Both
    // turns are kept, whether or not the app has noticed the other turn before sending.
    void turnAddedElsewhereThenASend_data()
    {
        QTest::addColumn<bool>("watching");
        QTest::newRow("noticed before the send") << true;
        QTest::newRow("sent before noticing") << false;
    }
    void turnAddedElsewhereThenASend()
    {
        QFETCH(bool, watching);
        // 50 ms notices the other turn almost at once; 3600 * 1000 ms is one hour, so no check
        // falls due during the test.
        auto ws = workspace(watching ? 50 : 3600 * 1000);
        // Fails the test if the model's change signals and its rows ever disagree, for instance
        // while outside turns are merged in.
        QAbstractItemModelTester tester(ws->messagesModel());
        QTRY_VERIFY(!ws->isLoading());
        QCOMPARE(ws->selectedNoteId(), m_note);
        QCOMPARE(ws->selectedModelId(), ModelId);
        ws->sendMessage(QStringLiteral("from app 1"));
        QTRY_VERIFY(!ws->busy());
        QTRY_COMPARE(shown(*ws).size(), 2);

        int code = -1;
        cli({QStringLiteral("ask"), QStringLiteral("--note"), m_note, QStringLiteral("from cli")}, &code);
        QCOMPARE(code, 0);
        if (watching) {
            // shown within about a second, the selection where it was
            QTRY_COMPARE(shown(*ws).size(), 4);
            QCOMPARE(shown(*ws).at(2), QStringLiteral("from cli"));
            QCOMPARE(ws->selectedNoteId(), m_note);
        }

        // In the "sent before noticing" case the view still holds 2 messages while the store holds
        // 4. Saving the view's list plus the new turn would lose the command line's pair; the
        // right result is 6.
        ws->sendMessage(QStringLiteral("from app 2"));
        QTRY_VERIFY(!ws->busy());
        const QStringList expected{"from app 1", "re: from app 1", "from cli", "re: from cli", "from app 2", "re: from app 2"};
        // Compared once, without retrying: the turn must already be stored when busy() turns
        // false. The view below may lag behind, so it is polled.
        QCOMPARE(storedContents(m_note), expected);
        QTRY_COMPARE(shown(*ws), expected);
        ws->dispose();
    }

    // A chat that the command line creates appears in the sidebar; the selection stays.
    void notesCreatedElsewhereAppear()
    {
        auto ws = workspace(50);
        QAbstractItemModelTester tester(ws->notesModel());
        QTRY_VERIFY(!ws->isLoading());
        const QString selected = ws->selectedNoteId();
        int code = -1;
        // Without --note the question starts a new chat, and --json makes its id readable from the
        // output.
        const QString out = cli({QStringLiteral("ask"), QStringLiteral("--json"), QStringLiteral("brand new")}, &code);
        QCOMPARE(code, 0);
        const QString created = QJsonDocument::fromJson(out.toUtf8()).object().value(QStringLiteral("noteId")).toString();
        QVERIFY(!created.isEmpty());
        QTRY_VERIFY(ws->notesModel()->rowOf(created) >= 0);
        const int row = ws->notesModel()->rowOf(created);
        // Polled, as the row may appear before it carries its title, which is taken from the
        // question.
        QTRY_COMPARE(ws->notesModel()->data(ws->notesModel()->index(row), NotesTreeModel::TitleRole).toString(),
                     QStringLiteral("brand new"));
        QCOMPARE(ws->selectedNoteId(), selected);
        ws->dispose();
    }

    // An answer cut short by a crash shows as interrupted, and nothing is asked again.
    void interruptedAnswerIsShownAsSuch()
    {
        // Writes the state a crash would leave behind. Only the answer carries "unfinished", so
        // row 0 must read false and row 1 true.
        db().saveConversation(Book, m_note, ModelId,
                              QStringLiteral(R"([{"role":"user","content":"q","timestamp":1},)"
                                             R"({"role":"assistant","content":"half","timestamp":1,"model":"fake-1","unfinished":"ab"}])"));
        db().closeCurrentDatabase();
        auto ws = workspace(50);
        QTRY_VERIFY(!ws->isLoading());
        QTRY_COMPARE(ws->messagesModel()->rowCount(), 2);
        MessagesModel *model = ws->messagesModel();
        QCOMPARE(model->data(model->index(0), MessagesModel::InterruptedRole).toBool(), false);
        QCOMPARE(model->data(model->index(1), MessagesModel::InterruptedRole).toBool(), true);
        QCOMPARE(model->data(model->index(1), MessagesModel::ContentRole).toString(), QStringLiteral("half"));
        QVERIFY(!ws->busy());
        // The server is new for this test, so a single request would mean the question had been
        // sent again.
        QCOMPARE(m_server->requests().size(), 0);
        ws->dispose();
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestWorkspaceSharing)
#include "tst_workspace_sharing.moc"
