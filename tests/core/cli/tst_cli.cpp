// quorlin-cli end to end: the built executable run against a temporary home folder and a
// fake provider on 127.0.0.1. The test reads the notebook files the way the app does.
#include "../chat/fake_providers.h"
#include "catalogue/model_catalogue.h"
#include "chat/answer_cap.h"
#include "chat/chat_process.h"
#include "export/chat_markdown.h"
#include "store/conversation_codec.h"
#include "fake_http_server.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include "store/sqlite_db.h"

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <memory>
#include <optional>

using namespace FakeProviders;

namespace {
// What one run of the program left behind: its exit status and both output streams, decoded as
// UTF-8. The initial -1 also stands for a program that did not start, crashed, was killed or ran
// into the time limit. The statuses these tests expect from the program itself are 0, 1, 2 and
// 130.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

// The id under which init() stores the custom model and makes it the default; `--model` takes this
// id. The provider is asked for "gpt-test" instead, and messages to the user show the display name
// "Fake Model".
const QString ModelId = QStringLiteral("fake-1");
} // namespace

// Tests prepare settings and notes in a temporary home from this process, then run() starts the
// executable with its environment pointed at the same folders. The program talks to m_server,
// which answers from this process's event loop, so a wait must keep that loop turning. The outcome
// is read from the Result, the recorded requests and the notebook itself. Both processes use the
// same notebook file, so the helpers close the test's connection after use.
class TestCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void askTwiceInOneNoteAndShowIt();
    void questionFromStandardInput();
    void notesTreeAndSearch();
    void cancelMidStreamLeavesWhatTheAppLeaves();
    void providerErrorFailsAndIsStoredAsTheAppStoresIt();
    void badInputWritesNothing_data();
    void badInputWritesNothing();
    void damagedTreeListsTheRestAndNamesTheDamage();
    void modelTextReachesATerminalWithoutControls();
    void answerIsCutAtTheCap();
    void terminationEndsAStreamingAnswer();
    void killedMidAnswerKeepsTheTurn();
    void unreadableConversationIsNotReplaced();
    void answerThatCannotBeStoredFails();
    void addedModelAnswersAndRemovedModelIsRefused();
    void enableAndDisableFollowThePageRules();
    void discoverListsAServersModels();
    void firstCommandFetchesTheModelList();
    void offlineGoesOnWithTheBuiltInList();
    void askWithAttachedFiles();
    void attachmentsRefusedBeforeAnythingIsWritten_data();
    void attachmentsRefusedBeforeAnythingIsWritten();
    void claudeModelThinksWithItsBudget();
    void exportChatInEveryFormat_data();
    void exportChatInEveryFormat();
    void exportFolderWritesOneSafeFilePerChat();

private:
    // Without input, standard input is closed at once. The callback is called once, after the
    // start and before the wait for the end, and may poll or signal the process. onTerminal
    // changes standard output alone; standard error stays a pipe.
    Result run(const QStringList &args, const std::optional<QByteArray> &input = std::nullopt,
               const std::function<void(QProcess &)> &whileRunning = {}, bool onTerminal = false);
    // Must be the folder the program derives from XDG_DATA_HOME, which run() sets to "/data" under
    // the temporary home. If the two differed, the tests would read another notebook than the one
    // the program writes.
    QString folder() const { return m_home->path() + QStringLiteral("/data/quorlin/quorlin/conversations"); }
    QString stored(const QString &noteId);
    QMap<QString, QByteArray> snapshot() const;
    QString newNote();
    QString addNote(const QString &title, const QString &parentId, bool folder, const QList<ChatMessage> &messages = {});

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeHttpServer> m_server;
    // While true, run() switches on the program's log output. init() clears it, so a test that
    // stops halfway does not leave it on for the next one.
    bool m_verbose = false;
};

// The order matters. The home folder must exist before the settings file is placed in it, and the
// server must be running before the model is built, because the model record stores the server's
// base URL. QtTest runs this before each test function and each data row.
void TestCli::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
    // the settings the app (and the CLI) read: one custom model served by the fake provider
    QDir().mkpath(m_home->path() + QStringLiteral("/config/quorlin"));
    AppSetting::setStoreFile(m_home->path() + QStringLiteral("/config/quorlin/settings.json"));
    const AIModel model(ModelId, QStringLiteral("Fake Model"), QStringLiteral("gpt-test"), m_server->baseUrl(),
                        QStringLiteral("Maker"), QStringLiteral("sk-test"), 0.5, 512, ModelType::openai);
    QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, ModelCatalogue::encodeModels({model})));
    QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::ModelId, ModelId));
    // a model list downloaded before: commands run no configuration pass first
    QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels,
                                            ModelCatalogue::encodeModels(ModelCatalogue::builtInModels())));
    m_verbose = false;
    // DatabaseService is a single instance shared by the whole process, so it is reset before it
    // is pointed at this test's folder. Closing the database at the end leaves the new notebook to
    // the program.
    DatabaseService::instance().reset();
    DatabaseService::instance().initialize(folder());
    DatabaseService::instance().createLocalNotebook(QStringLiteral("Default"));
    DatabaseService::instance().closeCurrentDatabase();
}

void TestCli::cleanup()
{
    // The database service is reset before m_home is, because destroying the QTemporaryDir removes
    // the folder with the notebook files in it.
    DatabaseService::instance().reset();
    AppSetting::setStoreFile(QString());
    m_server.reset();
    m_home.reset();
}

// Starts the program, feeds it its input, hands the running process to the callback, then waits
// while events are processed. Problems are returned as code -1 and not asserted here, because
// QVERIFY leaves by a plain return and so does not fit a function with a result. The caller's
// comparison of the code is what fails the test.
Result TestCli::run(const QStringList &args, const std::optional<QByteArray> &input,
                    const std::function<void(QProcess &)> &whileRunning, bool onTerminal)
{
    // Gives up this process's own connection before the program opens the same notebook file.
    DatabaseService::instance().closeCurrentDatabase();
    QProcess p;
    // standard output on a pseudo terminal, as in an interactive shell
    int master = -1;
    // -1 marks an end that is not open. The reader and the cleanup below test for it, so one path
    // serves runs with and without a terminal.
    int slave = -1;
    if (onTerminal) {
        // The two ends are connected: the program sees the slave as its terminal, and the test
        // reads from the master what was written there.
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return {};
        termios raw;
        ::tcgetattr(slave, &raw);
        raw.c_oflag &= ~tcflag_t(OPOST); // no "\n" to "\r\n"
        ::tcsetattr(slave, TCSANOW, &raw);
        // This runs in the child between fork and exec and puts the slave in the place of standard
        // output. Code at that point may use async-signal-safe calls only, and dup2 is one.
        p.setChildProcessModifier([slave]() { ::dup2(slave, STDOUT_FILENO); });
    }
    QByteArray terminal;
    QSocketNotifier *reader = nullptr;
    // Empties the master while the program runs. A pseudo terminal buffers little, and a program
    // writing to a full one would block. The bytes are collected raw and decoded at the end, so a
    // character split between two reads stays whole.
    if (master >= 0) {
        reader = new QSocketNotifier(master, QSocketNotifier::Read, &p);
        connect(reader, &QSocketNotifier::activated, &p, [&terminal, master]() {
            char buf[4096];
            const auto n = ::read(master, buf, sizeof buf);
            if (n > 0)
                terminal.append(buf, n);
        });
    }
    // Runs on each way out from here on, including the early return after a failed start. It is
    // declared after p and terminal, so it runs before either is destroyed: the reader is a child
    // of p, and its lambda refers to terminal.
    const auto closeTerminal = qScopeGuard([&]() {
        delete reader;
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    });
    // Starts from the caller's environment, then moves HOME and the XDG folders into the temporary
    // home. Without these lines the program would work on the settings and notebooks of whoever
    // runs the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home->path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->path() + QStringLiteral("/config"));
    // A value left in the tester's shell would add log lines to standard error, which many tests
    // compare as exact text.
    env.remove(QStringLiteral("QUORLIN_CLI_VERBOSE"));
    if (m_verbose)
        env.insert(QStringLiteral("QUORLIN_CLI_VERBOSE"), QStringLiteral("1"));
    // the maker's services on a closed loopback port: a configuration pass goes nowhere
    env.insert(QStringLiteral("QUORLIN_DEFAULTS"), QStringLiteral(QUORLIN_TEST_DATA_DIR "/config/loopback_defaults.json"));
    env.insert(QStringLiteral("QUORLIN_SECRET_STORE"), QStringLiteral("none")); // never the user's keyring
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUORLIN_CLI_PATH), args);
    Result r;
    if (!p.waitForStarted(10000))
        return r;
    // QProcess sends the pending bytes before it closes the channel. The close below happens with
    // or without input, so a program that reads standard input meets its end and does not wait for
    // a keyboard.
    if (input)
        p.write(*input);
    p.closeWriteChannel();
    if (whileRunning)
        whileRunning(p);
    // the fake provider lives on this event loop: keep it turning
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000)) {
        // After 30 seconds the process is killed. That counts as a crash exit, so the code becomes
        // -1 below and a program that hangs shows up as a failed comparison and not as a test that
        // never ends.
        p.kill();
        p.waitForFinished();
    }
    // exitCode() has no meaning for a process ended by a signal, so a crash is mapped to -1. A
    // program that catches the signal and exits by itself keeps its own status.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (onTerminal) {
        ::close(slave);
        // The descriptor was just closed, and -1 keeps closeTerminal from closing the same number
        // again. With the last slave end gone, the master has no writer left to wait for.
        slave = -1;
        char buf[4096];
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        // Output may still be buffered that the notifier had not delivered when the process ended.
        // In non-blocking mode read() returns -1 when nothing is left, so the loop ends on 0 or -1
        // and cannot hang.
        for (qint64 n; (n = ::read(master, buf, sizeof buf)) > 0;)
            terminal.append(buf, n);
        r.out = QString::fromUtf8(terminal);
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Returns the conversation's JSON exactly as stored, or a null string when the note has no
// conversation. Tests that poll a running program read that as "not saved yet". The connection is
// closed after each look, so polling does not keep the file open beside the program.
QString TestCli::stored(const QString &noteId)
{
    const auto row = DatabaseService::instance().getConversation(QStringLiteral("Default"), noteId);
    DatabaseService::instance().closeCurrentDatabase();
    return row ? row->value(QStringLiteral("messages")).toString() : QString();
}

// Adds an empty chat at the top level, where parent "0" is the root, and returns its id. No
// conversation is saved here, so what stored() finds later was put there by the test or the
// program.
QString TestCli::newNote()
{
    Note n;
    n.title = QStringLiteral("chat");
    n.content = QString(QLatin1String(""));
    n.parentId = QStringLiteral("0");
    n.isFolder = 0;
    n.createdAt = n.updatedAt = LocalTime::now();
    const QString id = DatabaseService::instance().insertNote(QStringLiteral("Default"), n);
    DatabaseService::instance().closeCurrentDatabase();
    return id;
}

QString TestCli::addNote(const QString &title, const QString &parentId, bool folder, const QList<ChatMessage> &messages)
{
    Note n;
    n.title = title;
    n.content = QString(QLatin1String(""));
    n.parentId = parentId;
    n.isFolder = folder ? 1 : 0;
    n.createdAt = n.updatedAt = LocalTime::now();
    const QString id = DatabaseService::instance().insertNote(QStringLiteral("Default"), n);
    // A conversation is saved only when messages are given, so folders and empty chats get a row
    // in the tree and nothing more.
    if (!messages.isEmpty())
        DatabaseService::instance().saveConversation(QStringLiteral("Default"), id, ModelId, ConversationCodec::encode(messages));
    DatabaseService::instance().closeCurrentDatabase();
    return id;
}

// Maps the path of each file found under the home folder to its bytes, so comparing two maps
// reveals an added, removed or changed file in one step. A file that cannot be opened is left out,
// and folders are not recorded.
QMap<QString, QByteArray> TestCli::snapshot() const
{
    QMap<QString, QByteArray> files;
    QDirIterator it(m_home->path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files.insert(path, f.readAll());
    }
    return files;
}

void TestCli::askTwiceInOneNoteAndShowIt()
{
    int calls = 0;
    m_server->setHandler([&](const FakeRequest &) {
        ++calls;
        // The first reply goes out in one chunk and the second is cut every 30 bytes, so the
        // program meets events that arrive whole and events that arrive in parts.
        return FakeResponse::stream(calls == 1 ? QList<QByteArray>{openAiStream({"Fo", "ur."})}
                                               : cutEvery(openAiStream({"Five", " now."}), 30), 2);
    });

    // a new note, the default model, the answer streamed as plain text
    const Result first = run({QStringLiteral("ask"), QStringLiteral("What is"), QStringLiteral("2+2?")});
    QCOMPARE(first.err, QString());
    QCOMPARE(first.code, 0);
    // The pieces "Fo" and "ur." come out as one text. The program adds the final line break
    // itself.
    QCOMPARE(first.out, QStringLiteral("Four.\n"));

    const Result list = run({QStringLiteral("notes"), QStringLiteral("--json")});
    QCOMPARE(list.code, 0);
    const QJsonArray notes = QJsonDocument::fromJson(list.out.toUtf8()).array();
    QCOMPARE(notes.size(), 2); // the notebook's first row and the new chat
    QString noteId;
    for (const auto &n : notes)
        if (n.toObject().value(QStringLiteral("title")).toString() == QLatin1String("What is 2+2?"))
            noteId = n.toObject().value(QStringLiteral("id")).toString();
    QVERIFY2(!noteId.isEmpty(), qPrintable(list.out)); // renamed to its first question

    // the next turn of that note carries the first one as history
    const Result second = run({QStringLiteral("ask"), QStringLiteral("--note"), noteId, QStringLiteral("--json"),
                               QStringLiteral("And 2+3?")});
    QCOMPARE(second.code, 0);
    const QJsonObject answer = QJsonDocument::fromJson(second.out.toUtf8()).object();
    QCOMPARE(answer.value(QStringLiteral("noteId")).toString(), noteId);
    QCOMPARE(answer.value(QStringLiteral("modelId")).toString(), ModelId);
    QCOMPARE(answer.value(QStringLiteral("answer")).toString(), QStringLiteral("Five now."));
    // Request 1 belongs to the second run, since the server lives for the whole test and records
    // both. Counting back from the end of the messages makes the check independent of a system
    // prompt at the front.
    const QJsonArray sent = QJsonDocument::fromJson(m_server->requests().at(1).body).object().value(QStringLiteral("messages")).toArray();
    QVERIFY(sent.size() >= 3); // after any system prompt
    QCOMPARE(sent.at(sent.size() - 3).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("What is 2+2?"));
    QCOMPARE(sent.at(sent.size() - 2).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("Four."));
    QCOMPARE(sent.at(sent.size() - 1).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("And 2+3?"));

    // stored as the chat process stores it, the title kept
    const QString json = stored(noteId);
    const QJsonArray messages = QJsonDocument::fromJson(json.toUtf8()).array();
    // Two turns of question and answer. Entry 3 is the second answer, which names both the model's
    // id and its display name.
    QCOMPARE(messages.size(), 4);
    QCOMPARE(messages.at(3).toObject().value(QStringLiteral("model")).toString(), ModelId);
    QCOMPARE(messages.at(3).toObject().value(QStringLiteral("modelName")).toString(), QStringLiteral("Fake Model"));
    QCOMPARE(DatabaseService::instance().getNote(QStringLiteral("Default"), noteId).title, QStringLiteral("What is 2+2?"));

    const Result showJson = run({QStringLiteral("show"), noteId, QStringLiteral("--json")});
    QCOMPARE(showJson.code, 0);
    // With --json the stored text is printed unchanged, character for character, with one line
    // break added.
    QCOMPARE(showJson.out, json + QLatin1Char('\n'));

    const Result showMd = run({QStringLiteral("show"), noteId});
    QCOMPARE(showMd.code, 0);
    // a reloaded turn keeps role and content only, as in the app
    QCOMPARE(showMd.out, QStringLiteral("# What is 2+2?\n\n## User\n\nWhat is 2+2?\n\n## Assistant\n\nFour.\n"
                                        "\n## User\n\nAnd 2+3?\n\n## Assistant (Fake Model)\n\nFive now.\n"));
}

void TestCli::questionFromStandardInput()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"ok"})}); });
    const Result r = run({QStringLiteral("ask"), QStringLiteral("--model"), ModelId}, QByteArray("line one\nline two\n"));
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("ok\n"));
    const QJsonArray sent = QJsonDocument::fromJson(m_server->requests().at(0).body).object().value(QStringLiteral("messages")).toArray();
    // The line break that ends the input is dropped, while the one between the two lines stays
    // part of the question.
    QCOMPARE(sent.last().toObject().value(QStringLiteral("content")).toString(), QStringLiteral("line one\nline two"));
}

void TestCli::notesTreeAndSearch()
{
    DatabaseService &db = DatabaseService::instance();
    const QString nb = QStringLiteral("Default");
    // Takes the date from the caller, because both the order of the listing and the printed times
    // are compared. parseIso's result is dereferenced unchecked, so a literal passed here must be
    // a valid date.
    auto make = [&](const QString &title, const QString &parent, int folder, const QString &when) {
        Note n;
        n.title = title;
        n.content = QString(QLatin1String(""));
        n.parentId = parent;
        n.isFolder = folder;
        n.createdAt = *LocalTime::parseIso(when);
        n.updatedAt = n.createdAt;
        return db.insertNote(nb, n);
    };
    // The folder is the newest, its chat is an hour older and the other chat a year older. The
    // expected order is therefore Work, its chat beneath it, Other, and the notebook's own first
    // row as the fourth line.
    const QString folderId = make(QStringLiteral("Work"), QStringLiteral("0"), 1, QStringLiteral("2031-01-01T10:00:00"));
    const QString inner = make(QStringLiteral("Plan\tA"), folderId, 0, QStringLiteral("2031-01-01T09:00:00"));
    const QString other = make(QStringLiteral("Other"), QStringLiteral("0"), 0, QStringLiteral("2030-01-01T09:00:00"));
    // The search word stands in the conversation and not in a title, so the search below has to
    // look into the messages.
    db.saveConversation(nb, other, ModelId, QStringLiteral(R"([{"role":"user","content":"the needle here"}])"));
    db.closeCurrentDatabase();

    const Result tree = run({QStringLiteral("notes")});
    QCOMPARE(tree.code, 0);
    const QStringList lines = tree.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), folderId + QStringLiteral("\tfolder\t2031-01-01T10:00:00.000\tWork"));
    // A chat inside a folder is indented by two spaces. The tab in its title is printed as a
    // space, because tabs separate the columns of a line.
    QCOMPARE(lines.at(1), QStringLiteral("  ") + inner + QStringLiteral("\tchat\t2031-01-01T09:00:00.000\tPlan A"));
    QVERIFY(lines.at(2).startsWith(other + QLatin1Char('\t'))); // newest change first, as the app's default order

    const Result nested = run({QStringLiteral("notes"), QStringLiteral("--json")});
    const QJsonArray roots = QJsonDocument::fromJson(nested.out.toUtf8()).array();
    QCOMPARE(roots.at(0).toObject().value(QStringLiteral("children")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(), inner);

    // The search is written in capitals and the stored word is not, so case is ignored. Matches
    // are printed as a flat list without the tree.
    const Result found = run({QStringLiteral("notes"), QStringLiteral("--search"), QStringLiteral("NEEDLE")});
    QCOMPARE(found.code, 0);
    QCOMPARE(found.out, other + QStringLiteral("\tchat\t2030-01-01T09:00:00.000\tOther\n"));

    // Finding nothing is not an error: the status is 0 and the output is empty.
    const Result none = run({QStringLiteral("notes"), QStringLiteral("--search"), QStringLiteral("absent")});
    QCOMPARE(none.code, 0);
    QCOMPARE(none.out, QString());
}

void TestCli::cancelMidStreamLeavesWhatTheAppLeaves()
{
    int calls = 0;
    m_server->setHandler([&](const FakeRequest &) {
        if (++calls == 1)
            return FakeResponse::stream({openAiStream({"First answer"})});
        // the first piece at once, the rest far too late
        const QByteArray whole = openAiStream({"Partial", " never seen"});
        // Finds the text of the second piece, then searches backwards for the "data:" that starts
        // its event, and cuts there. The first part thus ends with the complete event for
        // "Partial", and the second begins with the one for " never seen".
        const QList<QByteArray> parts = cutAt(whole, {int(whole.lastIndexOf("data:", whole.indexOf("never seen")))});
        FakeResponse r = FakeResponse::stream(parts);
        // 20 seconds is longer than the 15 the callback below waits for output, so the second part
        // cannot arrive before the signal.
        r.chunks[1].delayMs = 20000;
        return r;
    });
    const Result first = run({QStringLiteral("ask"), QStringLiteral("--json"), QStringLiteral("Hello")});
    QCOMPARE(first.code, 0);
    const QString noteId = QJsonDocument::fromJson(first.out.toUtf8()).object().value(QStringLiteral("noteId")).toString();

    const Result cancelled = run({QStringLiteral("ask"), QStringLiteral("--note"), noteId, QStringLiteral("Go on")},
                                 std::nullopt, [](QProcess &p) {
                                     // Waiting for output makes sure the signal falls into a
                                     // running answer. A failing QVERIFY leaves just this lambda:
                                     // no signal is sent then, and the comparisons after the run
                                     // fail.
                                     QVERIFY(waitUntil([&] { return p.bytesAvailable() > 0 || p.peek(1).size() > 0; }, 15000));
                                     ::kill(pid_t(p.processId()), SIGINT);
                                 });
    // 130 is the shell's convention of 128 plus the signal number, 2 for SIGINT. The partial text
    // is closed with a line break on standard output, and the notice goes to standard error.
    QCOMPARE(cancelled.code, 130);
    QCOMPARE(cancelled.out, QStringLiteral("Partial\n"));
    QCOMPARE(cancelled.err, QStringLiteral("quorlin-cli: Cancelled\n"));
    // the unfinished question and answer are gone; the first turn stays
    QJsonArray after = QJsonDocument::fromJson(stored(noteId).toUtf8()).array();
    // (the answer's token counts and timing are kept with it; they are not compared here)
    for (QJsonValueRef v : after) {
        // toObject() returns a copy, so the shortened object has to be assigned back through the
        // reference.
        QJsonObject o = v.toObject();
        o.remove(QStringLiteral("usage"));
        v = o;
    }
    // QJsonObject writes its keys in sorted order, so "content" stands before "role" in the
    // expected text.
    QCOMPARE(QJsonDocument(after).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"content":"Hello","role":"user"},{"content":"First answer","role":"assistant"}])"));
}

void TestCli::providerErrorFailsAndIsStoredAsTheAppStoresIt()
{
    m_server->setHandler([](const FakeRequest &) {
        return FakeResponse::json(500, R"({"error":{"message":"The server is on fire","type":"server_error"}})");
    });
    const Result r = run({QStringLiteral("ask"), QStringLiteral("Anyone?")});
    QCOMPARE(r.code, 1);
    // the provider's own failure text, on one line
    QCOMPARE(r.err, QStringLiteral("quorlin-cli: Error in Fake Model chat: Error communicating: HTTP error 500: The server is on fire\n"));
    QCOMPARE(r.out, QString());

    DatabaseService &db = DatabaseService::instance();
    // The failed question still created a note titled after it, and a search for its text finds
    // exactly one.
    const QList<Note> rows = db.searchNotes(QStringLiteral("Default"), QStringLiteral("Anyone?"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().title, QStringLiteral("Anyone?"));
    const QJsonArray messages = QJsonDocument::fromJson(stored(rows.first().idOrEmpty()).toUtf8()).array();
    QCOMPARE(messages.size(), 2);
    // The stored answer is a fixed text with an error flag. The provider's own words went to
    // standard error and are not kept as the answer.
    QCOMPARE(messages.at(1).toObject().value(QStringLiteral("content")).toString(), ChatProcess::FailedAnswerText);
    QCOMPARE(messages.at(1).toObject().value(QStringLiteral("error")).toBool(), true);
}

void TestCli::badInputWritesNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    // The start of the expected message. Rows with status 2 are mistakes in the arguments or
    // names; the damaged notebook gives 1, and there the message goes on with a reason that is not
    // compared.
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown note") << QStringList{"ask", "--note", "nope", "hi"} << QByteArray() << 2
                                  << "quorlin-cli: Unknown note: nope\n";
    QTest::newRow("unknown note to show") << QStringList{"show", "nope"} << QByteArray() << 2
                                          << "quorlin-cli: Unknown note: nope\n";
    QTest::newRow("unknown notebook") << QStringList{"notes", "--notebook", "Elsewhere"} << QByteArray() << 2
                                      << "quorlin-cli: Unknown notebook: Elsewhere\n";
    QTest::newRow("unknown model") << QStringList{"ask", "--model", "gpt-none", "hi"} << QByteArray() << 2
                                   << "quorlin-cli: Unknown model: gpt-none\n";
    QTest::newRow("blank question") << QStringList{"ask", "  "} << QByteArray() << 2 << "quorlin-cli: Empty question\n";
    // Without a question among the arguments it is read from standard input, where a lone line
    // break leaves nothing to ask.
    QTest::newRow("empty standard input") << QStringList{"ask"} << QByteArray("\n") << 2
                                          << "quorlin-cli: Empty question\n";
    QTest::newRow("unknown option") << QStringList{"notes", "--colour"} << QByteArray() << 2
                                    << "quorlin-cli: Unknown option 'colour'.\n";
    QTest::newRow("unknown command") << QStringList{"chat"} << QByteArray() << 2 << "quorlin-cli: Unknown command: chat\n";
    QTest::newRow("model without a name")
        << QStringList{"models", "add", "--provider", "openai", "--base-url", "https://api.example.com/v1", "--model", "m"}
        << QByteArray() << 2 << "quorlin-cli: --name: Please enter a display name.\n";
    QTest::newRow("model of a kind not offered")
        << QStringList{"models", "add", "--name", "N", "--provider", "cloudflare", "--base-url", "https://x.example", "--model", "m"}
        << QByteArray() << 2 << "quorlin-cli: --provider: Choose one of the offered providers.\n";
    // 1.01 lies just above the upper limit of 1. The key is supplied so that the rule about a
    // missing key cannot be the one that answers.
    QTest::newRow("model temperature out of range")
        << QStringList{"models", "add", "--name", "N", "--provider", "openai", "--base-url", "https://x.example",
                       "--model", "m", "--temperature", "1.01", "--key-stdin"}
        << QByteArray("sk-x\n") << 2 << "quorlin-cli: --temperature: Enter a number from 0 to 1.\n";
    QTest::newRow("model max tokens not whole")
        << QStringList{"models", "add", "--name", "N", "--provider", "openai", "--base-url", "https://x.example",
                       "--model", "m", "--max-tokens", "4.5", "--key-stdin"}
        << QByteArray("sk-x\n") << 2 << "quorlin-cli: --max-tokens: Enter a whole number of at least 1.\n";
    // The address is not a local one, so a key is required. The rows with a loopback address go
    // without it.
    QTest::newRow("remote model without a key")
        << QStringList{"models", "add", "--name", "N", "--provider", "openai", "--base-url", "https://x.example", "--model", "m"}
        << QByteArray() << 2 << "quorlin-cli: --key-stdin: Please enter the API key.\n";
    // There is no option for passing the key itself, since other users of a machine may be able to
    // read a process's arguments. It comes through standard input after --key-stdin.
    QTest::newRow("key given as an argument")
        << QStringList{"models", "add", "--name", "N", "--provider", "openai", "--base-url", "https://x.example",
                       "--model", "m", "--key", "sk-visible"}
        << QByteArray() << 2 << "quorlin-cli: Unknown option 'key'.\n";
    // The name is that of the model init() stored. The loopback address needs no key, so the
    // command gets as far as the check of the name.
    QTest::newRow("model name taken") << QStringList{"models", "add", "--name", "Fake Model", "--provider", "openai",
                                                     "--base-url", "http://127.0.0.1:1/v1", "--model", "m"}
                                      << QByteArray() << 2 << "quorlin-cli: A model named Fake Model exists already\n";
    QTest::newRow("remove unknown model") << QStringList{"models", "remove", "Nope"} << QByteArray() << 2
                                          << "quorlin-cli: Unknown model: Nope\n";
    // This model comes from the built-in list that init() stored as if it had been downloaded.
    QTest::newRow("remove a default model") << QStringList{"models", "remove", "Solar Pro 4"} << QByteArray() << 2
                                            << "quorlin-cli: Solar Pro 4 is a default model: it can be disabled, not removed\n";
    QTest::newRow("unknown models command") << QStringList{"models", "rename"} << QByteArray() << 2
                                            << "quorlin-cli: Unknown models command: rename\n";
    // 100 is below the least budget of 1024, and 8192 max tokens leave ample room above it, so the
    // lower limit alone is tested.
    QTest::newRow("thinking budget below the least")
        << QStringList{"models", "add", "--name", "N", "--provider", "claude", "--base-url", "http://127.0.0.1:1",
                       "--model", "c", "--max-tokens", "8192", "--thinking-budget", "100"}
        << QByteArray() << 2 << "quorlin-cli: --thinking-budget: Enter a whole number of at least 1024, below the max tokens.\n";
    // A budget of 2048 would pass the lower limit; the row is refused because of the provider.
    QTest::newRow("thinking budget for another kind")
        << QStringList{"models", "add", "--name", "N", "--provider", "openai", "--base-url", "http://127.0.0.1:1",
                       "--model", "c", "--thinking-budget", "2048"}
        << QByteArray() << 2 << "quorlin-cli: --thinking-budget: only a claude model thinks with a budget\n";
    QTest::newRow("export of an unknown note") << QStringList{"export", "nope", "-o", "x.md"} << QByteArray() << 2
                                               << "quorlin-cli: Unknown note: nope\n";
    // The note does not exist either, yet the format is named: it is checked before the note is
    // looked up.
    QTest::newRow("export to an unknown format") << QStringList{"export", "nope", "--format", "docx", "-o", "x.docx"}
                                                 << QByteArray() << 2 << "quorlin-cli: Unknown format: docx (md, html or pdf)\n";
    // As with the format, the missing target is reported ahead of the unknown note.
    QTest::newRow("export without a file") << QStringList{"export", "nope", "--format", "pdf"} << QByteArray() << 2
                                           << "quorlin-cli: export needs -o FILE (or -o DIR for a folder)\n";
    QTest::newRow("damaged notebook") << QStringList{"ask", "--notebook", "Broken", "hi"} << QByteArray() << 1
                                      << "quorlin-cli: Cannot open notebook \"Broken\":";
    QTest::newRow("damaged notebook listed") << QStringList{"notes", "--notebook", "Broken"} << QByteArray() << 1
                                             << "quorlin-cli: Cannot open notebook \"Broken\":";
}

void TestCli::badInputWritesNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, error);
    // The damaged file lies beside the good notebook in each row, so the rows about other mistakes
    // also show that it is left as it was. It is closed before the snapshot, so that its buffered
    // bytes are on disk by then.
    QFile broken(folder() + QStringLiteral("/Broken.covdata"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray("this is not a database, just some text that was left here\n").repeated(100));
    broken.close();
    // The server would answer normally, so a request sent by mistake would succeed and be seen in
    // the count below.
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"no"})}); });
    const auto before = snapshot();

    const Result r = run(args, input);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.startsWith(error), qPrintable(r.err));
    // One line break means one line of explanation, without usage text or log lines after it.
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(r.out, QString());
    QVERIFY(m_server->requests().isEmpty());
    QCOMPARE(snapshot(), before);
}

// Rows a damaged or hostile file may hold: folders without ids (one of them the parent of
// another), a folder that is its own parent under the root's id, a chat with a date that
// does not parse. The listing ends, shows every readable row and names each damaged part.
void TestCli::damagedTreeListsTheRestAndNamesTheDamage()
{
    {
        // The rows are written with plain SQL, past insertNote, so ids, parents and dates can take
        // values of the test's choosing. The block ends before the program starts, which destroys
        // this connection first.
        SqliteDatabase raw;
        raw.open(folder() + QStringLiteral("/Default.covdata"));
        const QString when = QStringLiteral("2031-01-01T10:00:00.000");
        auto row = [&](const QVariant &id, const QString &title, int folder, const QString &parent, const QString &updated) {
            raw.run(QStringLiteral("INSERT INTO titleitems (id, title, is_folder, parent_id, created_at, updated_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?)"),
                    {id, title, folder, parent, when, updated});
        };
        // A folder in the top level without an id can be shown itself, but its contents cannot be
        // looked up. The next row has an empty parent and so counts as such contents: it must be
        // missing from the list, with a message about the folder in its place.
        row(QVariant(), QStringLiteral("Nameless"), 1, QStringLiteral("0"), when);
        row(QVariant(), QStringLiteral("Nameless too"), 1, QString(QLatin1String("")), when);
        // Its id is also the root's id and its parent is itself, so looking up its children would
        // return it again without end. It must appear once, with a message.
        row(QStringLiteral("0"), QStringLiteral("Root again"), 1, QStringLiteral("0"), when);
        row(QStringLiteral("bad-date"), QStringLiteral("Undated"), 0, QStringLiteral("0"), QStringLiteral("yesterday"));
        row(QStringLiteral("fine"), QStringLiteral("Fine"), 0, QStringLiteral("0"), when);
    }
    const Result r = run({QStringLiteral("notes")});
    // The status is 1 although the list is printed, so a script can tell that the listing is
    // incomplete.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.out.contains(QStringLiteral("fine\tchat\t2031-01-01T10:00:00.000\tFine\n")), qPrintable(r.out));
    // The date that does not parse is shown as "-" here. In the JSON form below it is null.
    QVERIFY2(r.out.contains(QStringLiteral("bad-date\tchat\t-\tUndated\n")), qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("\tfolder\t2031-01-01T10:00:00.000\tNameless\n")));
    QVERIFY(r.out.contains(QStringLiteral("0\tfolder\t2031-01-01T10:00:00.000\tRoot again\n")));
    QVERIFY(!r.out.contains(QStringLiteral("Nameless too")));
    QVERIFY2(r.err.contains(QStringLiteral("quorlin-cli: A folder in the top level has no id: its contents cannot be listed\n")),
             qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("quorlin-cli: Folder 0 is inside itself: listed once\n")));
    QVERIFY(r.err.contains(QStringLiteral("quorlin-cli: Note bad-date has an invalid date\n")));

    const Result json = run({QStringLiteral("notes"), QStringLiteral("--json")});
    QCOMPARE(json.code, 1);
    const QJsonArray roots = QJsonDocument::fromJson(json.out.toUtf8()).array();
    // Beside the first start's own chat, the four readable rows are roots; "Nameless too" is not.
    QStringList titles;
    for (const QJsonValue &v : roots)
        titles << v.toObject().value(QStringLiteral("title")).toString();
    // Takes out the row the notebook was created with. Sorting then makes the comparison
    // independent of the listing order.
    titles.removeAll(QStringLiteral("Default"));
    titles.sort();
    QCOMPARE(titles, QStringList({QStringLiteral("Fine"), QStringLiteral("Nameless"), QStringLiteral("Root again"),
                                  QStringLiteral("Undated")}));
    bool undated = false;
    for (const QJsonValue &v : roots)
        undated |= v.toObject().value(QStringLiteral("id")) == QStringLiteral("bad-date")
            && v.toObject().value(QStringLiteral("updatedAt")).isNull();
    QVERIFY(undated);
}

// An answer may carry escape sequences (a window title, a screen clear, an OSC 52 clipboard
// write). On a terminal they are dropped, in `ask` and in `show`; piped output and --json
// keep the text as the model wrote it.
void TestCli::modelTextReachesATerminalWithoutControls()
{
    // What is left when the three sequences are gone. The line break and the tab are control
    // characters too, but they belong to the text and must survive.
    const QString clean = QStringLiteral("Hi there!\n\tok");
    m_server->setHandler([&](const FakeRequest &) {
        // the sequences split across events, as a stream may cut them
        QByteArray events;
        for (const QByteArray &json : {QByteArray(R"(Hi\u001b]0;ow)"), QByteArray(R"(ned\u0007 there\u001b[)"),
                                       QByteArray(R"(2J\u001b]52;c;ZXZpbA==\u0007!\n\tok)")})
            events += R"(data: {"choices":[{"delta":{"content":")" + json + "\"}}]}\n\n";
        return FakeResponse::stream({events + "data: [DONE]\n\n"});
    });
    const Result onTerminal = run({QStringLiteral("ask"), QStringLiteral("Hello")}, std::nullopt, {}, true);
    QCOMPARE(onTerminal.code, 0);
    QCOMPARE(onTerminal.out, clean + QLatin1Char('\n'));

    const Result piped = run({QStringLiteral("ask"), QStringLiteral("Hello")});
    QCOMPARE(piped.code, 0);
    QVERIFY(piped.out.contains(QChar(0x1B)));

    // --json keeps the escape character even though the output is a terminal. It is looked for in
    // the parsed value and not in the printed text.
    const Result json = run({QStringLiteral("ask"), QStringLiteral("--json"), QStringLiteral("Hello")}, std::nullopt, {}, true);
    QCOMPARE(json.code, 0);
    const QJsonObject answer = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QVERIFY(answer.value(QStringLiteral("answer")).toString().contains(QChar(0x1B)));

    const QString noteId = answer.value(QStringLiteral("noteId")).toString();
    // The same note is shown twice. On the terminal the sequences are gone, and the piped output
    // still has them, so the filter works on the display and the stored answer is unchanged.
    const Result shown = run({QStringLiteral("show"), noteId}, std::nullopt, {}, true);
    QCOMPARE(shown.code, 0);
    QVERIFY2(shown.out.contains(clean) && !shown.out.contains(QChar(0x1B)), qPrintable(shown.out));
    const Result shownPiped = run({QStringLiteral("show"), noteId});
    QVERIFY(shownPiped.out.contains(QChar(0x1B)));
}

// A server that sends more than the cap: the answer stops there with a note and is stored.
void TestCli::answerIsCutAtTheCap()
{
    const QString piece(64 * 1024, QLatin1Char('a'));
    QStringList pieces;
    // 9 * 16 + 8 is 152 pieces of 65,536 characters, 9,961,472 in all. The test needs this to be
    // more than AnswerCap::MaxChars.
    for (int i = 0; i < 9 * 16 + 8; ++i) // 9.5 MB
        pieces.append(piece);
    const QByteArray body = openAiStream(pieces);
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(cutEvery(body, 1 << 20)); });
    const Result r = run({QStringLiteral("ask"), QStringLiteral("Long?")});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.endsWith(AnswerCap::cutNote() + QLatin1Char('\n')));
    // The length is exact: the text up to the cap, the note and one line break, with nothing of
    // the surplus in between.
    QCOMPARE(r.out.size(), AnswerCap::MaxChars + AnswerCap::cutNote().size() + 1);
}

// SIGTERM during an answer that keeps coming ends the command line at once.
void TestCli::terminationEndsAStreamingAnswer()
{
    m_server->setHandler([&](const FakeRequest &) {
        QList<FakeChunk> chunks;
        // One chunk repeats this event 50 times, so 3000 chunks hold 150,000 pieces, far more than
        // can have arrived when the signal is sent on the first output.
        const QByteArray event = "data: {\"choices\":[{\"delta\":{\"content\":\"more \"}}]}\n\n";
        for (int i = 0; i < 3000; ++i)
            chunks.append({event.repeated(50), 10});
        // Made with an empty list to get a streaming response; its chunks are then replaced by the
        // prepared ones.
        FakeResponse r = FakeResponse::stream({});
        r.chunks = chunks;
        return r;
    });
    const Result r = run({QStringLiteral("ask"), QStringLiteral("Endless?")}, std::nullopt, [](QProcess &p) {
        QVERIFY(waitUntil([&] { return p.bytesAvailable() > 0; }, 15000));
        ::kill(pid_t(p.processId()), SIGTERM);
    });
    // SIGTERM ends with the same status as SIGINT, 130, and not with 128 plus its own number. The
    // program thus handles the signal and leaves by itself, since a death by the signal would show
    // as -1.
    QCOMPARE(r.code, 130);
    QVERIFY(r.out.startsWith(QStringLiteral("more more ")));
}

// A crash (SIGKILL) while the answer streams: the question and the answer as far as it was
// stored (at most a second behind) read back, marked unfinished, and nothing is asked again.
void TestCli::killedMidAnswerKeepsTheTurn()
{
    QStringList pieces;
    // Numbered words make each position in the answer recognisable, so a stored part can be
    // compared with the beginning of the whole.
    for (int i = 0; i < 80; ++i)
        pieces << QStringLiteral("w%1 ").arg(i);
    const QString whole = pieces.join(QString());
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(cutEvery(openAiStream(pieces), 150), 100); });
    const QString id = newNote();
    const Result r = run({QStringLiteral("ask"), QStringLiteral("--note"), id, QStringLiteral("Tell me")}, std::nullopt,
                         [&](QProcess &p) {
                             // an answer checkpoint with some text in it, then the crash
                             QVERIFY(waitUntil([&] {
                                 // Reads the notebook while the program is writing to it. Before
                                 // the first save the text is empty and parses to an array of size
                                 // 0; after the question alone is saved, the answer is missing or
                                 // empty. The signal waits until there is answer text to keep.
                                 const QJsonArray a = QJsonDocument::fromJson(stored(id).toUtf8()).array();
                                 return a.size() == 2 && !a.at(1).toObject().value(QStringLiteral("content")).toString().isEmpty();
                             }, 20000));
                             ::kill(pid_t(p.processId()), SIGKILL);
                         });
    // SIGKILL cannot be caught, so the process had no chance to save anything at the end. What is
    // read below was stored while it was still running.
    QCOMPARE(r.code, -1);
    const QJsonArray after = QJsonDocument::fromJson(stored(id).toUtf8()).array();
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.at(0).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("Tell me"));
    const QJsonObject answer = after.at(1).toObject();
    const QString sofar = answer.value(QStringLiteral("content")).toString();
    // The stored part must be a true beginning of the answer: not empty, nothing changed or
    // skipped, and not complete.
    QVERIFY(!sofar.isEmpty() && whole.startsWith(sofar) && sofar != whole);
    QVERIFY(answer.contains(QStringLiteral("unfinished")));
    QCOMPARE(answer.value(QStringLiteral("model")).toString(), ModelId);

    // read back as the app reads it: the answer so far, marked; never asked again
    bool loaded = false;
    // Opens the note through the app's own class in this process. Loading finishes later on the
    // event loop, so the callback sets a flag that the next line waits for.
    ChatProcess chat(id, QStringLiteral("Default"), [&](const QString &, bool, const QString &) { loaded = true; });
    QVERIFY(waitUntil([&] { return loaded; }));
    QCOMPARE(chat.messages().size(), 2);
    QCOMPARE(chat.messages().last().content(), sofar);
    QVERIFY(chat.messages().last().has("unfinished"));
    QVERIFY(!chat.isBusy());
    // The one request is that of the killed program. A second would mean that loading an
    // unfinished turn had sent its question again.
    QCOMPARE(m_server->requests().size(), 1);
    DatabaseService::instance().closeCurrentDatabase();
}

// A stored conversation that cannot be read is not replaced by the next question.
void TestCli::unreadableConversationIsNotReplaced()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"answer"})}); });
    const QString id = newNote();
    // The closing bracket of the array is missing, so the text as a whole does not parse although
    // its one message is legible.
    const QString damaged = QStringLiteral(R"([{"role":"user","content":"kept"})");
    DatabaseService::instance().saveConversation(QStringLiteral("Default"), id, ModelId, damaged);
    DatabaseService::instance().closeCurrentDatabase();
    const Result r = run({QStringLiteral("ask"), QStringLiteral("--note"), id, QStringLiteral("hello")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("quorlin-cli: The stored conversation cannot be read")), qPrintable(r.err));
    // The damaged text is still there unchanged and no request went out, so the program reads the
    // history before it asks and stops at that point.
    QCOMPARE(stored(id), damaged);
    QVERIFY(m_server->requests().isEmpty());
}

// The answer arrives but cannot be stored (here: the note was deleted meanwhile by another
// writer, which a late save must not undo): exit status 1.
void TestCli::answerThatCannotBeStoredFails()
{
    m_server->setHandler([](const FakeRequest &) {
        return FakeResponse::stream(cutEvery(openAiStream({"one", " two", " three", " four"}), 120), 150);
    });
    const QString id = newNote();
    const Result r = run({QStringLiteral("ask"), QStringLiteral("--note"), id, QStringLiteral("q")}, std::nullopt,
                         [&](QProcess &) {
                             // The note is deleted after the program has saved something to it, so
                             // the command has accepted the note and it is a later save that finds
                             // it gone.
                             QVERIFY(waitUntil([&] { return !stored(id).isEmpty(); }, 20000));
                             DatabaseService::instance().deleteNote(QStringLiteral("Default"), id);
                             DatabaseService::instance().closeCurrentDatabase();
                         });
    QCOMPARE(r.code, 1);
    // The answer still reaches standard output in full. The status and the message report that it
    // was not kept.
    QCOMPARE(r.out, QStringLiteral("one two three four\n"));
    QCOMPARE(r.err, QStringLiteral("quorlin-cli: The answer could not be stored: The note was deleted elsewhere\n"));
    // Neither the note nor its conversation may come back through the late save.
    QVERIFY(!DatabaseService::instance().noteExists(QStringLiteral("Default"), id));
    QVERIFY(stored(id).isEmpty());
}

// Adding a model runs the same rules and store as the models page: the key comes from
// standard input only, is sent to the provider and is never written in the clear or logged.
void TestCli::addedModelAnswersAndRemovedModelIsRefused()
{
    const QByteArray key("sk-cli-secret-4711");
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"Local answer."})}); });
    m_verbose = true; // every log line the command writes reaches standard error
    const Result added = run({QStringLiteral("models"), QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("My Local"),
                              QStringLiteral("--provider"), QStringLiteral("openai"), QStringLiteral("--base-url"),
                              m_server->baseUrl() + QStringLiteral("/v1"), QStringLiteral("--model"), QStringLiteral("qwen3:8b"),
                              QStringLiteral("--temperature"), QStringLiteral("0.2"), QStringLiteral("--max-tokens"),
                              QStringLiteral("2048"), QStringLiteral("--key-stdin")},
                             key + "\n");
    QCOMPARE(added.code, 0);
    // The command prints the new model's id, which is what ask takes later.
    const QString id = added.out.trimmed();
    QVERIFY2(id.startsWith(QLatin1String("custom_")), qPrintable(added.out + added.err));
    QVERIFY(!added.err.contains(QString::fromLatin1(key)));

    // the app reads the same record
    AppSetting::setStoreFile(m_home->path() + QStringLiteral("/config/quorlin/settings.json"));
    const QList<AIModel> customs = ModelCatalogue::getCustomModels();
    // The model from init() comes first and the added one last. The key reads back in full through
    // the model, even though no file may hold it in the clear.
    QCOMPARE(customs.size(), 2);
    const AIModel &m = customs.last();
    QCOMPARE(m.id(), id);
    QCOMPARE(m.productName(), QStringLiteral("My Local"));
    QCOMPARE(m.publisher(), QStringLiteral("Custom"));
    QCOMPARE(m.apiKey(), QString::fromLatin1(key));
    QCOMPARE(m.temperature(), 0.2);
    QCOMPARE(m.maxTokens(), 2048);
    // A new model is enabled: its flag is stored under its id, and the fallback given here is
    // false, so a missing flag would fail.
    QVERIFY(AppSetting::getUserBoolConfig(id, false));

    const Result listed = run({QStringLiteral("models")});
    QVERIFY2(listed.out.contains(id + QStringLiteral("\tMy Local\topenai\n")), qPrintable(listed.out));

    const Result asked = run({QStringLiteral("ask"), QStringLiteral("--model"), id, QStringLiteral("Hello?")});
    QCOMPARE(asked.code, 0);
    QCOMPARE(asked.out, QStringLiteral("Local answer.\n"));
    QCOMPARE(m_server->requests().size(), 1);
    // The address was given with "/v1" at its end, and the client adds the rest of the path to it.
    QCOMPARE(m_server->requests().at(0).path, QByteArray("/v1/chat/completions"));
    QCOMPARE(m_server->requests().at(0).header("authorization"), "Bearer " + key);
    QVERIFY(!asked.err.contains(QString::fromLatin1(key)));
    m_verbose = false;

    const Result removed = run({QStringLiteral("models"), QStringLiteral("remove"), QStringLiteral("My Local")});
    QCOMPARE(removed.code, 0);
    // The model was removed by name and is asked for by id. The unchanged request count below
    // shows that the refusal comes before the provider is contacted.
    const Result refused = run({QStringLiteral("ask"), QStringLiteral("--model"), id, QStringLiteral("Again?")});
    QCOMPARE(refused.code, 2);
    QCOMPARE(refused.err, QStringLiteral("quorlin-cli: Unknown model: ") + id + QLatin1Char('\n'));
    QCOMPARE(m_server->requests().size(), 1);

    // nothing in the home folder holds the key in the clear
    const auto files = snapshot();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY2(!it.value().contains(key), qPrintable(it.key()));
}

// A local server needs no key: the model is added without one and asked without an
// Authorization header.
void TestCli::enableAndDisableFollowThePageRules()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"ok"})}); });
    const Result added = run({QStringLiteral("models"), QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("Keyless"),
                              QStringLiteral("--provider"), QStringLiteral("openai"), QStringLiteral("--base-url"),
                              m_server->baseUrl(), QStringLiteral("--model"), QStringLiteral("llama")});
    // The loopback address is accepted without --key-stdin, unlike the remote address in the table
    // of bad input.
    QCOMPARE(added.code, 0);
    const QString id = added.out.trimmed();
    const Result asked = run({QStringLiteral("ask"), QStringLiteral("--model"), QStringLiteral("Keyless"), QStringLiteral("hi")});
    QCOMPARE(asked.code, 2); // ask takes ids, not names
    QCOMPARE(run({QStringLiteral("ask"), QStringLiteral("--model"), id, QStringLiteral("hi")}).code, 0);
    // The header is left out altogether, not sent with an empty key.
    QVERIFY(!m_server->requests().last().headers.contains("authorization"));

    // disabled by name: no longer offered; enabled again by id
    QCOMPARE(run({QStringLiteral("models"), QStringLiteral("disable"), QStringLiteral("Keyless")}).code, 0);
    // The list contains enabled models, so a disabled one disappears from it and returns once it
    // is enabled.
    QVERIFY(!run({QStringLiteral("models")}).out.contains(id));
    QCOMPARE(run({QStringLiteral("models"), QStringLiteral("enable"), id}).code, 0);
    QVERIFY(run({QStringLiteral("models")}).out.contains(id));

    // with one model left enabled it cannot be disabled or removed
    AppSetting::setStoreFile(m_home->path() + QStringLiteral("/config/quorlin/settings.json"));
    // Switches off the other models straight in the settings, which saves one command per model
    // and leaves the new one as the last enabled.
    for (const AIModel &m : ModelCatalogue::getAllModels())
        if (m.id() != id)
            AppSetting::setUserBoolConfig(m.id(), false);
    const Result last = run({QStringLiteral("models"), QStringLiteral("disable"), id});
    QCOMPARE(last.code, 2);
    QCOMPARE(last.err, QStringLiteral("quorlin-cli: At least one model stays enabled: enable another one first\n"));
    // Removing would break the same rule as disabling, so it is refused too. The count below shows
    // the model is still listed, alone.
    QCOMPARE(run({QStringLiteral("models"), QStringLiteral("remove"), id}).code, 2);
    QCOMPARE(run({QStringLiteral("models"), QStringLiteral("--json")}).out.count(QStringLiteral("\"id\"")), 1);
}

void TestCli::discoverListsAServersModels()
{
    m_server->setHandler([](const FakeRequest &r) {
        // Only this path answers with a list of models; other requests get 404, so the names below
        // must come from here.
        if (r.path == "/api/tags")
            return FakeResponse::json(200, R"({"models":[{"name":"llama3.2:3b"},{"name":"qwen3:8b"}]})");
        return FakeResponse::json(404, R"({"error":"not found"})");
    });
    const Result r = run({QStringLiteral("models"), QStringLiteral("discover"), m_server->baseUrl()});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("llama3.2:3b\nqwen3:8b\n"));
    // The address to use for adding a model, with "/v1" appended to the one given, goes to
    // standard error. Standard output holds the names alone, one per line, ready for a script.
    QCOMPARE(r.err, QStringLiteral("quorlin-cli: Base URL: ") + m_server->baseUrl() + QStringLiteral("/v1\n"));

    const Result none = run({QStringLiteral("models"), QStringLiteral("discover"), QStringLiteral("http://127.0.0.1:9/v1")});
    QCOMPARE(none.code, 1);
    QCOMPARE(none.err, QStringLiteral("quorlin-cli: No server answers at http://127.0.0.1:9/v1. Is it running?\n"));
}

// Without a downloaded list, the first command runs the app's configuration pass; refresh
// runs one on demand and prints its status lines.
void TestCli::firstCommandFetchesTheModelList()
{
    AppSetting::setStoreFile(m_home->path() + QStringLiteral("/config/quorlin/settings.json"));
    // Takes away the list init() stored, which is what makes the next command run a configuration
    // pass.
    AppSetting::removeConfig(SettingsKeys::KeyDefaultModels);
    const QString base = m_server->baseUrl();
    // Main and backup address both point to the fake server, so the pass stays on this machine
    // whichever it tries.
    for (const QString &key : {SettingsKeys::DownCfgUrl, SettingsKeys::DownCfgUrlBackup})
        AppSetting::setUserStringConfig(key, base + QStringLiteral("/cfg.json"));
    for (const QString &key : {SettingsKeys::DownModelsUrl, SettingsKeys::BackupModelsUrl})
        AppSetting::setUserStringConfig(key, base + QStringLiteral("/models.json"));
    m_server->setHandler([](const FakeRequest &r) {
        if (r.path == "/cfg.json")
            return FakeResponse::json(200, R"({"status":1,"configs":[{"name":"modelsVersion","value":7}]})");
        if (r.path == "/models.json")
            return FakeResponse::json(200, R"({"status":1,"models":[{"id":"Served One","productName":"Served One",)"
                                           R"("modelId":"s/one","baseUrl":"https://or.example/api/v1","publisher":"Maker",)"
                                           R"("apiKey":"key","temperature":0.7,"maxTokens":1000,"type":"ModelType.openrouter"}]})");
        return FakeResponse::json(404, "{}");
    });
    const Result listed = run({QStringLiteral("models")});
    QCOMPARE(listed.code, 0);
    QCOMPARE(listed.err, QString());
    // The downloaded model comes first in the list. The built-in ones are gone, so a downloaded
    // list replaces them and is not merged with them.
    QVERIFY2(listed.out.startsWith(QStringLiteral("Served One\tServed One\topenrouter\n")), qPrintable(listed.out));
    QVERIFY(!listed.out.contains(QStringLiteral("Solar Pro 4")));
    const int requests = int(m_server->requests().size());
    // One request for the configuration and one for the models. The second run of the command
    // below must leave this number unchanged.
    QCOMPARE(requests, 2);

    // once stored, no pass runs before a command
    QCOMPARE(run({QStringLiteral("models")}).code, 0);
    QCOMPARE(m_server->requests().size(), requests);

    const Result refreshed = run({QStringLiteral("models"), QStringLiteral("refresh")});
    QCOMPARE(refreshed.code, 0);
    QVERIFY2(refreshed.out.contains(QStringLiteral("Downloading config...\n")), qPrintable(refreshed.out));
    // The configuration comes before the models in a pass, so if it is the last request the model
    // list was not fetched again. The version served is still 7.
    QCOMPARE(m_server->requests().last().path, QByteArray("/cfg.json"));
}

void TestCli::offlineGoesOnWithTheBuiltInList()
{
    AppSetting::setStoreFile(m_home->path() + QStringLiteral("/config/quorlin/settings.json"));
    AppSetting::removeConfig(SettingsKeys::KeyDefaultModels);
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"Still here."})}); });
    // the configuration addresses are those of the loopback defaults: nothing listens there
    const Result asked = run({QStringLiteral("ask"), QStringLiteral("Offline?")});
    QCOMPARE(asked.code, 0);
    QCOMPARE(asked.out, QStringLiteral("Still here.\n"));
    // The failed download is a warning on standard error. The question is still answered with
    // status 0, because the stored custom model does not depend on the list.
    QCOMPARE(asked.err, QStringLiteral("quorlin-cli: No model list could be downloaded (offline?): going on with the "
                                       "built-in list\n"));
    const Result listed = run({QStringLiteral("models")});
    QCOMPARE(listed.code, 0);
    QVERIFY(listed.out.contains(QStringLiteral("Solar Pro 4\tSolar Pro 4\topenrouter\n")));
    // The warning appears again with the second command, so going on with the built-in list does
    // not count as having downloaded one.
    QCOMPARE(listed.err.count(QLatin1Char('\n')), 1);

    const Result refreshed = run({QStringLiteral("models"), QStringLiteral("refresh")});
    // When the download itself is what was asked for, its failure is the command's failure, and
    // the reason stands among the status lines on standard output.
    QCOMPARE(refreshed.code, 1);
    QVERIFY(refreshed.out.contains(QStringLiteral("Error downloading config: ")));
}

// A picture and a text file sent with a question to a model that takes pictures: the picture
// as an image part, the file as a fenced block, both stored with the question.
void TestCli::askWithAttachedFiles()
{
    const AIModel vision(QStringLiteral("vision-1"), QStringLiteral("Vision Model"), QStringLiteral("llava:7b"),
                         m_server->baseUrl(), QStringLiteral("Maker"), QString(), 0.5, 512, ModelType::openai);
    const AIModel text(ModelId, QStringLiteral("Fake Model"), QStringLiteral("gpt-test"), m_server->baseUrl(),
                       QStringLiteral("Maker"), QStringLiteral("sk-test"), 0.5, 512, ModelType::openai);
    // The setting holds the whole list of custom models, so the one from init() is written again
    // beside the new one, or it would be lost.
    QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, ModelCatalogue::encodeModels({text, vision})));
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"Three dots."})}); });
    const QString picture = QStringLiteral(QUORLIN_TEST_DATA_DIR "/attach/dots.png");
    QFile png(picture);
    QVERIFY(png.open(QIODevice::ReadOnly));
    const QByteArray pixels = png.readAll();
    const QString notes = m_home->path() + QStringLiteral("/notes.txt");
    QFile f(notes);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("red, green, blue\n");
    f.close();

    // Both spellings of the option are used, and the order of the two files must be kept in the
    // stored question.
    const Result r = run({QStringLiteral("ask"), QStringLiteral("--model"), QStringLiteral("vision-1"), QStringLiteral("--attach"),
                          picture, QStringLiteral("-a"), notes, QStringLiteral("--json"), QStringLiteral("What is this?")});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(m_server->requests().size(), 1);
    const QJsonArray sent = QJsonDocument::fromJson(m_server->requests().at(0).body).object().value(QStringLiteral("messages")).toArray();
    const QJsonArray parts = sent.last().toObject().value(QStringLiteral("content")).toArray();
    QCOMPARE(parts.size(), 2);
    // The file's name and its contents follow the question in the same text part. The line break
    // at the file's end does not produce an empty line before the closing fence.
    QCOMPARE(parts.at(0).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("What is this?\n\nnotes.txt:\n```txt\nred, green, blue\n```"));
    QCOMPARE(parts.at(1).toObject().value(QStringLiteral("image_url")).toObject().value(QStringLiteral("url")).toString(),
             QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pixels.toBase64()));

    const QString noteId = QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("noteId")).toString();
    const QJsonObject question = QJsonDocument::fromJson(stored(noteId).toUtf8()).array().at(0).toObject();
    // The stored question is what the user typed, without the fenced block. The files are kept
    // beside it in "attachments", the picture as the same base64 text that was sent.
    QCOMPARE(question.value(QStringLiteral("content")).toString(), QStringLiteral("What is this?"));
    const QJsonArray files = question.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(0).toObject().value(QStringLiteral("data")).toString(), QString::fromLatin1(pixels.toBase64()));
    QCOMPARE(files.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("notes.txt"));
}

void TestCli::attachmentsRefusedBeforeAnythingIsWritten_data()
{
    // An empty name stands for the fixture picture and "-" for a path where no file exists; other
    // names are created with the bytes of the next column.
    QTest::addColumn<QString>("file"); // under the home folder, or the fixture
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("err");
    QTest::newRow("picture to a text-only model")
        << QString() << QByteArray()
        << QStringLiteral("quorlin-cli: Fake Model does not take pictures; choose a model that does, or remove the pictures\n");
    // The length is given because the data holds zero bytes, at which a plain literal would end.
    // The literal is split after \x7f, since the E that follows would otherwise be read as another
    // hex digit.
    QTest::newRow("binary file") << QStringLiteral("tool.bin") << QByteArray("\x7f" "ELF\0\0\x01", 7)
                                 << QStringLiteral("quorlin-cli: tool.bin is not a text file; attach text files (UTF-8) or pictures\n");
    // 600 * 1024 is 614,400 bytes, above the limit of 512 KB, which is 524,288.
    QTest::newRow("big log") << QStringLiteral("big.log") << QByteArray(600 * 1024, 'x')
                             << QStringLiteral("quorlin-cli: big.log is larger than 512 KB; attach a smaller text file\n");
    // Eight bytes of PNG signature, a length of 13 and the name IHDR make 16 bytes. The file then
    // ends before the 13 bytes it announces, so it looks like a picture by its start and cannot be
    // read as one.
    QTest::newRow("damaged picture") << QStringLiteral("cut.png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                     << QStringLiteral("quorlin-cli: cut.png is damaged or not a picture this program can read\n");
    QTest::newRow("missing") << QStringLiteral("-") << QByteArray() << QStringLiteral("quorlin-cli: No such file: ");
}

void TestCli::attachmentsRefusedBeforeAnythingIsWritten()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, err);
    QString path = QStringLiteral(QUORLIN_TEST_DATA_DIR "/attach/dots.png");
    if (file == QLatin1String("-")) {
        path = m_home->path() + QStringLiteral("/nowhere.txt");
    } else if (!file.isEmpty()) {
        path = m_home->path() + QLatin1Char('/') + file;
        // The file is closed at the end of this block, so its bytes are on disk before the
        // snapshot and before the program reads them.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const auto before = snapshot();
    const Result r = run({QStringLiteral("ask"), QStringLiteral("--attach"), path, QStringLiteral("Look")});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
    QCOMPARE(m_server->requests().size(), 0);
    // With no request and an unchanged home folder, the refusal leaves no note, no title and no
    // stored question behind.
    QCOMPARE(snapshot(), before);
}

namespace {
// Builds one question and one answer with parts an exporter has to treat differently: inline code,
// a code block, a formula, a picture on another server, and reasoning that holds markup characters
// and a line break.
QList<ChatMessage> sampleChat(const QString &question)
{
    ChatMessage answer = ChatMessage::make(QStringLiteral("assistant"),
                                           QStringLiteral("Use `reversed`:\n\n```python\nprint(list(reversed(xs)))\n```\n\n"
                                                          "and $O(n)$ time.\n\n![cat](https://example.com/cat.png)"));
    answer.set("modelName", "Fake Model");
    answer.set(MessageKeys::Reasoning, "Think <first> & then\nanswer");
    return {ChatMessage::make(QStringLiteral("user"), question), answer};
}

// The markup's own error, or "" when it reads as XML and every src and href stays inside it
// (data URLs) or is a link to a page.
QString htmlProblem(const QByteArray &html)
{
    QXmlStreamReader xml(html);
    // atEnd() is also true after an error, so the loop stops at the first malformed spot and the
    // error is picked up after it.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        for (const QXmlStreamAttribute &a : xml.attributes())
            if ((a.name() == QLatin1String("src") && !a.value().startsWith(QLatin1String("data:")))
                || (a.name() == QLatin1String("href") && !a.value().startsWith(QLatin1String("https://"))))
                return QStringLiteral("refers outside: ") + a.value().toString();
    }
    return xml.hasError() ? xml.errorString() : QString();
}
} // namespace

// A Claude model added with a thinking budget asks for extended thinking, without a
// temperature, as the Anthropic API requires.
void TestCli::claudeModelThinksWithItsBudget()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({anthropicStream({"Thought through."})}); });
    const Result added = run({QStringLiteral("models"), QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("Thinker"),
                              QStringLiteral("--provider"), QStringLiteral("claude"), QStringLiteral("--base-url"), m_server->baseUrl(),
                              QStringLiteral("--model"), QStringLiteral("claude-test"), QStringLiteral("--max-tokens"),
                              QStringLiteral("8192"), QStringLiteral("--thinking-budget"), QStringLiteral("2048"),
                              QStringLiteral("--key-stdin")},
                             QByteArray("sk-ant\n"));
    QCOMPARE(added.err, QString());
    QCOMPARE(added.code, 0);
    const QString id = added.out.trimmed();
    const Result asked = run({QStringLiteral("ask"), QStringLiteral("--model"), id, QStringLiteral("Think?")});
    QCOMPARE(asked.err, QString());
    QCOMPARE(asked.out, QStringLiteral("Thought through.\n"));
    QCOMPARE(m_server->requests().size(), 1);
    // 2048 lies between the least budget of 1024 and the max tokens of 8192, as the command
    // requires. Both numbers must reach the provider unchanged.
    const QJsonObject body = QJsonDocument::fromJson(m_server->requests().first().body).object();
    QCOMPARE(body.value(QStringLiteral("max_tokens")).toInt(), 8192);
    // The expected object is put in parentheses because the preprocessor would take the commas
    // inside its braces as separators of macro arguments.
    QCOMPARE(body.value(QStringLiteral("thinking")).toObject(),
             (QJsonObject{{QStringLiteral("type"), QStringLiteral("enabled")}, {QStringLiteral("budget_tokens"), 2048}}));
    QVERIFY(!body.contains(QStringLiteral("temperature")));
}

void TestCli::exportChatInEveryFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("md") << "md";
    QTest::newRow("html") << "html";
    QTest::newRow("pdf") << "pdf";
}

void TestCli::exportChatInEveryFormat()
{
    QFETCH(QString, format);
    const QList<ChatMessage> chat = sampleChat(QStringLiteral("How do I reverse a list?"));
    const QString id = addNote(QStringLiteral("Reverse"), QStringLiteral("0"), false, chat);
    const QString file = m_home->filePath(QStringLiteral("out.") + format);
    const Result r = run({QStringLiteral("export"), id, QStringLiteral("--format"), format, QStringLiteral("-o"), file});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    if (format == QLatin1String("md")) {
        QString title;
        // The Markdown is read back with the app's own reader. Title, roles, texts and reasoning
        // must survive the round trip, so the format is tested by what it preserves and not by its
        // exact wording.
        const QList<ChatMessage> back = ChatMarkdown::read(QString::fromUtf8(bytes), &title);
        QCOMPARE(title, QStringLiteral("Reverse"));
        QCOMPARE(back.size(), chat.size());
        for (int i = 0; i < chat.size(); ++i) {
            QCOMPARE(back[i].role(), chat[i].role());
            QCOMPARE(back[i].content(), chat[i].content());
        }
        QCOMPARE(back[1].fields.value(MessageKeys::Reasoning, std::string()), std::string("Think <first> & then\nanswer"));
    } else if (format == QLatin1String("html")) {
        const QString problem = htmlProblem(bytes);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(bytes.contains("How do I reverse a list?"));
        // The page must hold drawn graphics inline. The picture's address on the other server must
        // not occur in the page at all, so opening it fetches nothing from there.
        QVERIFY(bytes.contains("<svg"));
        QVERIFY(!bytes.contains("example.com"));
    } else {
        // Checks the frame of the file only: a PDF starts with this signature and ends with this
        // marker, after which a line break may follow.
        QVERIFY(bytes.startsWith("%PDF-"));
        QVERIFY(bytes.trimmed().endsWith("%%EOF"));
    }
}

void TestCli::exportFolderWritesOneSafeFilePerChat()
{
    const QString top = addNote(QStringLiteral("Work"), QStringLiteral("0"), true);
    const QString inner = addNote(QStringLiteral("Deeper"), top, true);
    // Names that would leave the directory, contain a separator, start with a dot or collide with
    // one another, including two that differ only in case. They are spread over the folder and its
    // subfolder by index, so the equal names come from different folders.
    const QStringList titles{QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral("Same"), QStringLiteral("Same"),
                             QStringLiteral(".."), QStringLiteral("same")};
    for (qsizetype i = 0; i < titles.size(); ++i)
        addNote(titles[i], i % 2 ? inner : top, false, sampleChat(QStringLiteral("Question %1").arg(i)));
    // This chat lies beside the folder, not in it, so its question must not turn up in the
    // exported files.
    addNote(QStringLiteral("Elsewhere"), QStringLiteral("0"), false, sampleChat(QStringLiteral("Not in the folder")));
    // a link in the directory under a chat's name leads outside: it is never written through
    const QString dir = m_home->filePath(QStringLiteral("export"));
    QVERIFY(QDir().mkpath(dir));
    const QString outside = m_home->filePath(QStringLiteral("outside.md"));
    QFile guard(outside);
    QVERIFY(guard.open(QIODevice::WriteOnly));
    guard.write("keep");
    guard.close();
    QVERIFY(QFile::link(outside, dir + QStringLiteral("/Same.md")));

    const Result r = run({QStringLiteral("export"), top, QStringLiteral("-o"), dir});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QFile kept(outside);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));

    // The listing includes the link placed above, as it leads to a file, so links are filtered out
    // next. What remains is what the export wrote.
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QStringList written;
    for (const QString &name : files)
        if (!QFileInfo(dir + QLatin1Char('/') + name).isSymLink())
            written << name;
    // Six chats give six files directly in the directory, those of the subfolder included, and one
    // line of output for each.
    QCOMPARE(written.size(), titles.size());
    QCOMPARE(r.out.count(QLatin1Char('\n')), titles.size());
    // Each chat has its own question, so six different questions in six files prove that no file
    // replaced another with a similar name.
    QSet<QString> questions;
    for (const QString &name : written) {
        QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
        QVERIFY(name.endsWith(QLatin1String(".md")));
        QFile f(dir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<ChatMessage> back = ChatMarkdown::read(QString::fromUtf8(f.readAll()));
        QCOMPARE(back.size(), 2);
        questions.insert(back.first().content());
    }
    QCOMPARE(questions.size(), titles.size());
    QVERIFY(!questions.contains(QStringLiteral("Not in the folder")));
    // nothing beside the directory but what was there
    QVERIFY(!QFileInfo::exists(m_home->filePath(QStringLiteral("escape.md"))));
    QVERIFY(!QFileInfo::exists(m_home->filePath(QStringLiteral("_escape.md"))));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
