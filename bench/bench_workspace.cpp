// The workspace at scale and the window as the user sees it, each beside a baseline measured
// in the same run: a sidebar folder of 10,000 notes (beside the bare store query), a chat of
// 2,000 messages (beside decoding it, and on screen beside a chat of two), start-up to the
// first frame and to a usable workspace (beside a minimal Qt Quick window, wall and CPU
// time), and a chat of 20 long mixed answers (code, tables, formulas) on screen beside a chat
// of two short messages, and frames while scrolling it. The streamed answer on screen is
// measured by bench_screen. Run under xvfb-run (software OpenGL) to see the costs of drawing.
#include "../tests/core/chat/fake_providers.h"
#include "catalogue/model_catalogue.h"
#include "common/install_defaults.h"
#include "fake_http_server.h"
#include "settings/models_page_controller.h"
#include "ratio_reporter.h"
#include "window_bench.h"
#include "settings/app_setting.h"
#include "store/conversation_codec.h"
#include "store/database_service.h"
#include "store/sqlite_db.h"
#include "test_support.h"
#include "markdown/markdown_view_item.h"
#include "workspace/messages_model.h"
#include "theme/theme_controller.h"
#include "theme/translation_controller.h"
#include "workspace/workspace_controller.h"
#include "tex/tex_renderer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtPlugin>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

namespace {
using namespace WindowBench;

constexpr int kNotes = 10000;
constexpr int kMessages = 2000;

struct Fixture {
    QTemporaryDir dir;
    QString folderId;
    QString conversation;
    QString bigChatId, smallChatId, longChatId;
    Fixture()
    {
        // every remote service at a closed local port: start-up never waits on the network
        const QString defaults = useLocalServices(dir.path(), QStringLiteral("http://127.0.0.1:9"));
        qputenv("QUORLIN_DEFAULTS", defaults.toUtf8()); // for the start-up children too
        qputenv("HOME", dir.path().toUtf8());
        qputenv("QUORLIN_SECRET_STORE", "none"); // the children never reach the user's keyring
        QStandardPaths::setTestModeEnabled(true);
        AppSetting::setStoreFile(dir.path() + "/settings.json");
        DatabaseService &db = DatabaseService::instance();
        db.initialize();
        db.createLocalNotebook("Default");
        Note folder;
        folder.title = "Folder";
        folder.isFolder = 1;
        folder.createdAt = folder.updatedAt = LocalTime::now();
        folderId = db.insertNote("Default", folder);
        SqliteDatabase &conn = db._switchDatabase("Default");
        SqliteTransaction tx(conn);
        for (int i = 0; i < kNotes; ++i) {
            const QString t = LocalTime::now().addMicros(-i * 1000000LL).toIso();
            conn.run("INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, updated_at) "
                     "VALUES (?, ?, 0, ?, '', '', ?, ?)",
                     {QString("n%1").arg(i), QString("Note %1").arg(i), folderId, t, t});
        }
        tx.commit();
        QList<ChatMessage> msgs;
        for (int i = 0; i < kMessages; ++i)
            msgs << ChatMessage::make(i % 2 ? "assistant" : "user",
                                      QString("Message %1 with some **markdown** and `code`.").arg(i));
        conversation = ConversationCodec::encode(msgs);

        // 20 questions, each answered by about 8 KB of mixed Markdown (each answer a little different)
        QString answer;
        for (const char *name : {"03_long_mixed.md", "01_kubernetes_local.md", "03_long_mixed.md"}) {
            QFile file(QStringLiteral(QUORLIN_BENCH_DATA_DIR "/markdown/answers/") + name);
            file.open(QIODevice::ReadOnly);
            answer += QString::fromUtf8(file.readAll()) + "\n\n";
        }
        QList<ChatMessage> longMsgs;
        for (int i = 0; i < 20; ++i) {
            longMsgs << ChatMessage::make("user", QString("Question %1: compare sorting algorithms").arg(i));
            longMsgs << ChatMessage::make("assistant", QString("Answer %1 with $x_{%1} + y^{%1}$.\n\n").arg(i) + answer);
        }
        {
            Note chat;
            chat.title = "Chat of 20 long answers";
            chat.createdAt = chat.updatedAt = LocalTime::now();
            longChatId = db.insertNote("Default", chat);
            db.saveConversation("Default", longChatId, "Model", ConversationCodec::encode(longMsgs));
        }

        // two chats at the root for the window: 2,000 messages and two
        for (auto [id, count] : {std::pair{&bigChatId, kMessages}, std::pair{&smallChatId, 2}}) {
            Note chat;
            chat.title = QString("Chat of %1").arg(count);
            chat.createdAt = chat.updatedAt = LocalTime::now();
            *id = db.insertNote("Default", chat);
            db.saveConversation("Default", *id, "Model", ConversationCodec::encode(msgs.mid(0, count)));
        }
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Start-up as the user sees it: a new process of this program that shows one window and
// ends at its first frame ("--first-frame=quorlin" the main window over the fixture's
// store, "--first-frame=controls" a Material window with one label, "--first-frame=minimal"
// an empty Qt Quick window). The time runs from starting
// the process to the child's word that its first frame is on screen.
// With `usable` the quorlin child waits on until the workspace is usable: the loading
// screen gone, the message input shown and enabled, and a frame drawn with it. The child's
// line carries its CPU time ("frame <seconds>"). With `rest` the child stays until three
// seconds have passed without a frame and then reports its resident memory ("rest <MB>").
int firstFrameChild(QGuiApplication &app, const QString &which, bool usable, bool rest = false)
{
    QStandardPaths::setTestModeEnabled(true);
    AppSetting::setStoreFile(qEnvironmentVariable("HOME") + "/settings.json");
    Window w;
    w.engine = std::make_unique<QQmlApplicationEngine>();
    w.engine->addImportPath(QStringLiteral("qrc:/"));
    QObject::connect(w.engine.get(), &QQmlApplicationEngine::objectCreated, &app, [&app, usable, rest](QObject *o) {
        auto *window = qobject_cast<QQuickWindow *>(o);
        if (!window)
            return;
        auto *told = new bool(false);
        QObject::connect(window, &QObject::destroyed, [told] { delete told; });
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [window, usable, rest, told] {
            if (*told)
                return;
            if (usable && !workspaceUsable(window)) {
                // a state change that draws nothing new still gets its frame looked at
                QTimer::singleShot(5, window, &QQuickWindow::requestUpdate);
                return;
            }
            *told = true;
            std::printf("frame %.4f\n", cpuSeconds());
            std::fflush(stdout);
            if (!rest) {
                QCoreApplication::exit(0);
                return;
            }
            auto *quiet = new QTimer(window);
            quiet->setSingleShot(true);
            QObject::connect(window, &QQuickWindow::frameSwapped, quiet, [quiet] { quiet->start(3000); });
            QObject::connect(quiet, &QTimer::timeout, [] {
                std::printf("rest %.1f\n", residentMb());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
            quiet->start(3000);
        });
    });
    if (which == "quorlin") {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        TranslationController::instance()->initTranslations();
        ThemeController::instance()->start();
        w.engine->load(QUrl("qrc:/Quorlin/qml/Main.qml"));
    } else if (which == "controls") {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        w.engine->loadData("import QtQuick\nimport QtQuick.Controls\n"
                           "ApplicationWindow { width: 1140; height: 800; visible: true\n"
                           "  Label { anchors.centerIn: parent; text: \"Quorlin\"; font.pixelSize: 57 } }",
                           QUrl("qrc:/bench_controls.qml"));
    } else {
        w.engine->loadData("import QtQuick\nWindow { width: 1140; height: 800; visible: true; color: \"white\" }",
                           QUrl("qrc:/bench_minimal.qml"));
    }
    if (w.engine->rootObjects().isEmpty())
        return 2;
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

// `cpu`: the iteration's time is the child's CPU time up to that frame instead of the wall
// time from exec.
void firstFrame(benchmark::State &state, const char *which, bool usable = false, bool cpu = false)
{
    fixture();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString(usable ? "--usable=" : "--first-frame=") + which});
        // the clock stops when the child reports its frame, not when it has torn down
        while (!child.canReadLine() && child.waitForReadyRead(30000)) {
        }
        const qint64 elapsed = t.nsecsElapsed();
        const QByteArray line = child.readLine().trimmed();
        if (!child.waitForFinished(30000) || child.exitCode() != 0 || !line.startsWith("frame")) {
            state.SkipWithError("the child did not show a frame");
            return;
        }
        state.SetIterationTime(cpu ? line.mid(6).toDouble() : elapsed / 1e9);
    }
}
void BM_FirstFrame_MinimalWindow(benchmark::State &state) { firstFrame(state, "minimal"); }
void BM_FirstFrame_ControlsLabel(benchmark::State &state) { firstFrame(state, "controls"); }
void BM_FirstFrame_Quorlin(benchmark::State &state) { firstFrame(state, "quorlin"); }
void BM_FirstFrameCpu_MinimalWindow(benchmark::State &state) { firstFrame(state, "minimal", false, true); }
void BM_Usable_Quorlin(benchmark::State &state) { firstFrame(state, "quorlin", true); }
void BM_UsableCpu_Quorlin(benchmark::State &state) { firstFrame(state, "quorlin", true, true); }

struct BlockWatch {
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    BlockWatch()
    {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        tick.start();
    }
    double longestMs()
    {
        longest = std::max(longest, clock.nsecsElapsed() - last);
        return longest / 1e6;
    }
};

// The chat's messages are in the frame just drawn: the list holds them all and the views of
// the ones on screen have their text built.
bool messagesShown(QQuickItem *list, int count)
{
    if (!list || list->property("count").toInt() != count)
        return false;
    // delegates are items of the list, not QObject children
    std::function<bool(QQuickItem *)> built = [&](QQuickItem *item) {
        if (auto *v = qobject_cast<MarkdownViewItem *>(item); v && v->isVisible() && v->updateCount() > 0)
            return true;
        const auto children = item->childItems();
        return std::any_of(children.begin(), children.end(), built);
    };
    return built(list);
}

// Selecting a chat until the first frame that shows its messages; the longest block of the UI
// thread from the selection until the chat has settled (a second without frames or 5 s) is
// counted as "block_ms" (the worst round).
void selectUntilShown(benchmark::State &state, QQuickWindow *window, const QString &noteId, int messages)
{
    auto *ws = window->findChild<WorkspaceController *>();
    QQuickItem *list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
    double worstBlock = 0;
    for (auto _ : state) {
        TexRenderer::instance().clearCache();
        BlockWatch watch;
        QElapsedTimer t;
        t.start();
        ws->selectNoteById(noteId);
        int frames = 0;
        while (waitForFrame(window) && !messagesShown(list, messages) && ++frames < 600) {
        }
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (!messagesShown(list, messages)) {
            state.SkipWithError("the chat's messages never showed");
            return;
        }
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        QMetaObject::Connection c = QObject::connect(window, &QQuickWindow::frameSwapped, window,
                                                     [&] { sinceFrame.restart(); });
        waitCalmly([&] { return sinceFrame.elapsed() > 1000; }, 5000);
        QObject::disconnect(c);
        worstBlock = std::max(worstBlock, watch.longestMs());
        ws->selectNoteById(fixture().folderId); // away again (a folder: no messages)
        waitForFrame(window);
    }
    state.counters["block_ms"] = worstBlock;
}

// Selecting a chat in the real window until its messages are on screen (only the visible
// ones are built), then going back to the other chat.
void chatOnScreen(benchmark::State &state, bool big)
{
    Fixture &f = fixture();
    Window w;
    if (!w.load(QUrl("qrc:/Quorlin/qml/Main.qml"))) {
        state.SkipWithError("window did not load");
        return;
    }
    auto *ws = w.window->findChild<WorkspaceController *>();
    // the conversation area is built behind the loading screen
    for (int i = 0; i < 600 && (ws->isLoading() || !w.window->findChild<QQuickItem *>("messageList")); ++i)
        waitForFrame(w.window);
    if (!w.window->findChild<QQuickItem *>("messageList")) {
        state.SkipWithError("the conversation area was not built");
        return;
    }
    selectUntilShown(state, w.window, big ? f.bigChatId : f.smallChatId, big ? kMessages : 2);
}
void BM_ChatOnScreen_Small(benchmark::State &state) { chatOnScreen(state, false); }
void BM_ChatOnScreen_Big(benchmark::State &state) { chatOnScreen(state, true); }

// The main window with its conversation area built; nullptr (and the run skipped) when not.
QQuickItem *conversationList(benchmark::State &state, Window &w)
{
    if (!w.load(QUrl("qrc:/Quorlin/qml/Main.qml"))) {
        state.SkipWithError("window did not load");
        return nullptr;
    }
    auto *ws = w.window->findChild<WorkspaceController *>();
    for (int i = 0; i < 600 && (ws->isLoading() || !w.window->findChild<QQuickItem *>("messageList")); ++i)
        waitForFrame(w.window);
    auto *list = w.window->findChild<QQuickItem *>("messageList");
    if (!list)
        state.SkipWithError("the conversation area was not built");
    return list;
}

// Selecting the chat of 20 long answers until its first frame with them (formula pictures built
// anew each time: the formula cache is emptied before every round).
void BM_ChatOnScreen_LongAnswers(benchmark::State &state)
{
    Fixture &f = fixture();
    Window w;
    if (!conversationList(state, w))
        return;
    selectUntilShown(state, w.window, f.longChatId, 40);
}

// Frames while scrolling the chat of long answers by 240 pixels a frame, top to bottom; beside
// it a frame of the same window with nothing moving.
void scrollFrames(benchmark::State &state, bool scroll)
{
    Fixture &f = fixture();
    Window w;
    QQuickItem *list = conversationList(state, w);
    if (!list)
        return;
    auto *ws = w.window->findChild<WorkspaceController *>();
    ws->selectNoteById(f.longChatId);
    waitForFrame(w.window);
    list->setProperty("contentY", list->property("originY"));
    waitForFrame(w.window);
    for (auto _ : state) {
        if (scroll) {
            const qreal end = list->property("contentHeight").toReal() - list->height();
            qreal y = list->property("contentY").toReal() + 240;
            if (y > end)
                y = list->property("originY").toReal();
            list->setProperty("contentY", y);
        }
        QElapsedTimer t;
        t.start();
        waitForFrame(w.window);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
void BM_ScrollLongAnswers(benchmark::State &state) { scrollFrames(state, true); }
void BM_StillFrame(benchmark::State &state) { scrollFrames(state, false); }


// A home with `chats` chats at the root of its notebook, for the idle child; the store of this
// process is pointed at it for a moment.
QString homeWithChats(QTemporaryDir &dir, int chats)
{
    const QString defaults = useLocalServices(dir.path(), QStringLiteral("http://127.0.0.1:9"));
    const QByteArray homeBefore = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    DatabaseService &db = DatabaseService::instance();
    db.reset();
    db.initialize();
    db.createLocalNotebook(QStringLiteral("Default"));
    SqliteDatabase &conn = db._switchDatabase(QStringLiteral("Default"));
    {
        SqliteTransaction tx(conn);
        for (int i = 0; i < chats; ++i) {
            const QString t = LocalTime::now().addMicros(-i * 1000000LL).toIso();
            conn.run(QStringLiteral("INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, "
                                    "updated_at) VALUES (?, ?, 0, '0', '', '', ?, ?)"),
                     {QStringLiteral("c%1").arg(i), QStringLiteral("Chat %1").arg(i), t, t});
        }
        tx.commit();
    }
    db.reset();
    qputenv("HOME", homeBefore);
    db.initialize();
    return defaults;
}

// Idle resident memory of a child window: usable, then three seconds without frames.
void idleMemory(benchmark::State &state, const char *which, int chats)
{
    fixture();
    QTemporaryDir dir;
    const QString defaults = homeWithChats(dir, chats);
    double rss = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("QUORLIN_DEFAULTS"), defaults);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        child.start(QCoreApplication::applicationFilePath(),
                    {(qstrcmp(which, "quorlin") == 0 ? QStringLiteral("--usable=") : QStringLiteral("--first-frame="))
                         + QLatin1String(which), QStringLiteral("--rest")});
        if (!child.waitForFinished(90000) || child.exitCode() != 0) {
            state.SkipWithError("the child window did not come to rest");
            return;
        }
        for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("rest "))
                rss = line.mid(5).toDouble();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    state.counters["rest_rss_MB"] = rss;
}
void BM_IdleMemory_Quorlin10kChats(benchmark::State &state) { idleMemory(state, "quorlin", 10000); }
void BM_IdleMemory_MaterialLabel(benchmark::State &state) { idleMemory(state, "controls", 0); }

void BM_FolderBare(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(DatabaseService::instance().getNotes("Default", f.folderId, "updated_at DESC").size());
}

// Opening the folder in the sidebar: children read and the flattened rows rebuilt.
void BM_FolderSidebar(benchmark::State &state)
{
    Fixture &f = fixture();
    WorkspaceController ws(WorkspaceController::Options{}, defaultChatSessionFactory(), nullptr);
    ws.start();
    for (auto _ : state) {
        ws.toggleFolder(f.folderId); // open: loads children
        ws.toggleFolder(f.folderId); // close
    }
    ws.dispose();
}

void BM_ChatBareDecode(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConversationCodec::decode(f.conversation).size());
}

// Opening a chat of 2,000 messages: decode and fill the message list model.
void BM_ChatOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        MessagesModel model;
        model.sync(ConversationCodec::decode(f.conversation), false, "Model");
        benchmark::DoNotOptimize(model.rowCount());
    }
}
} // namespace

BENCHMARK(BM_FolderBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderSidebar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatBareDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatOpen)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FirstFrame_MinimalWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrame_ControlsLabel)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrame_Quorlin)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameCpu_MinimalWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Usable_Quorlin)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsableCpu_Quorlin)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemory_MaterialLabel)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemory_Quorlin10kChats)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatOnScreen_Small)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatOnScreen_Big)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatOnScreen_LongAnswers)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFrame)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollLongAnswers)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // on a display (xvfb-run) its own platform, so that the workspace and the baseline windows
    // are drawn with OpenGL as on a desktop; without one the offscreen platform
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QGuiApplication app(argc, argv);
    const bool rest = QCoreApplication::arguments().contains(QStringLiteral("--rest"));
    for (int i = 1; i < argc; ++i)
        if (QString arg = QString::fromLocal8Bit(argv[i]); arg.startsWith("--first-frame="))
            return firstFrameChild(app, arg.mid(14), false, rest);
        else if (arg.startsWith("--usable="))
            return firstFrameChild(app, arg.mid(9), true, rest);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.addRatio(QString("sidebar folder of %1 notes (open+close / bare list)").arg(kNotes).toStdString(),
                      "BM_FolderSidebar", "BM_FolderBare");
    reporter.addRatio(QString("chat of %1 messages (open / bare decode)").arg(kMessages).toStdString(),
                      "BM_ChatOpen", "BM_ChatBareDecode");
    reporter.addRatio("start-up to first frame (Quorlin / minimal Qt Quick window)",
                      "BM_FirstFrame_Quorlin/iterations:10/manual_time",
                      "BM_FirstFrame_MinimalWindow/iterations:10/manual_time", true);
    reporter.addRatio("start-up to first frame (Quorlin / Material window with one label)",
                      "BM_FirstFrame_Quorlin/iterations:10/manual_time",
                      "BM_FirstFrame_ControlsLabel/iterations:10/manual_time", true);
    reporter.addRatio("exec to usable workspace, wall (Quorlin / minimal Qt Quick window's first frame)",
                      "BM_Usable_Quorlin/iterations:5/manual_time",
                      "BM_FirstFrame_MinimalWindow/iterations:10/manual_time", true);
    reporter.addRatio("exec to usable workspace, CPU (Quorlin / minimal Qt Quick window's first frame)",
                      "BM_UsableCpu_Quorlin/iterations:5/manual_time",
                      "BM_FirstFrameCpu_MinimalWindow/iterations:5/manual_time", true);
    reporter.addRatio(QString("chat on screen (%1 messages / 2 messages)").arg(kMessages).toStdString(),
                      "BM_ChatOnScreen_Big/iterations:20/manual_time",
                      "BM_ChatOnScreen_Small/iterations:20/manual_time", true);
    reporter.addRatio("chat on screen (20 long answers / 2 short messages)",
                      "BM_ChatOnScreen_LongAnswers/iterations:5/manual_time",
                      "BM_ChatOnScreen_Small/iterations:20/manual_time", true);
    reporter.addRatio("frame while scrolling 20 long answers / still frame",
                      "BM_ScrollLongAnswers/iterations:60/manual_time",
                      "BM_StillFrame/iterations:30/manual_time", true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
