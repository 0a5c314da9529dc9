// What the user feels on screen, measured in the real window and each beside a baseline in the
// same run. Run under xvfb-run (software OpenGL) to see the costs of drawing.
//  - An answer of about 50 KB of mixed Markdown (code, tables, formulas) streamed over HTTP from a
//    local server into the open chat, the message input keeping the focus: CPU time, frames
//    drawn, how long the view is behind the stream at its end, memory per shown character (at
//    the end and after the rest), the cost of a piece in the second half of the stream beside
//    the first, and CPU and frames over ten seconds at rest afterwards. Beside it a minimal Qt
//    Quick window receiving the same
//    pieces at the same pace and appending them to one plain TextEdit once a frame, and the same
//    window setting the whole Markdown text anew once a frame (as a browser page re-rendering
//    the answer would).
// Opening chats, start-up and idle memory are measured by bench_workspace.
#include "../tests/core/chat/fake_providers.h"
#include "catalogue/model_catalogue.h"
#include "fake_http_server.h"
#include "markdown/markdown_view_item.h"
#include "ratio_reporter.h"
#include "window_bench.h"
#include "settings/app_setting.h"
#include "settings/models_page_controller.h"
#include "store/conversation_codec.h"
#include "store/database_service.h"
#include "test_support.h"
#include "workspace/workspace_controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtPlugin>
#include <benchmark/benchmark.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

namespace {
using namespace WindowBench;

constexpr int kAnswerChars = 51824;
constexpr int kPieceChars = 4;     // characters in one streamed piece
constexpr int kPiecesPerChunk = 4; // pieces the server sends together
constexpr int kChunkDelayMs = 2;   // pause before each chunk
constexpr int kRestSeconds = 10;

// The answer: the stored sample answers (headings, lists, code, tables, formulas) one after
// another up to kAnswerChars characters, cut into pieces of kPieceChars.
QStringList answerPieces()
{
    static QStringList pieces;
    if (!pieces.isEmpty())
        return pieces;
    QString text;
    for (int round = 0; text.size() < kAnswerChars; ++round)
        for (const char *name : {"03_long_mixed.md", "01_kubernetes_local.md"}) {
            QFile f(QStringLiteral(QUORLIN_BENCH_DATA_DIR "/markdown/answers/") + QLatin1String(name));
            f.open(QIODevice::ReadOnly);
            text += QStringLiteral("## Round %1\n\n").arg(round) + QString::fromUtf8(f.readAll()) + QStringLiteral("\n\n");
        }
    text.truncate(kAnswerChars);
    for (qsizetype i = 0; i < text.size(); i += kPieceChars)
        pieces << text.mid(i, kPieceChars);
    return pieces;
}

QList<QByteArray> answerChunks()
{
    // the whole stream, cut after every kPiecesPerChunk-th event
    const QByteArray stream = FakeProviders::openAiStream(answerPieces());
    QList<QByteArray> chunks;
    qsizetype from = 0, at = 0;
    for (int events = 0; (at = stream.indexOf("\n\n", at)) >= 0;) {
        at += 2;
        if (++events % kPiecesPerChunk == 0) {
            chunks << stream.mid(from, at - from);
            from = at;
        }
    }
    if (from < stream.size())
        chunks << stream.mid(from);
    return chunks;
}

// The home every window of this run reads: a chat of two messages the answer streams into.
struct Home {
    QTemporaryDir dir;
    QString smallChat;
    Home()
    {
        const QString defaults = useLocalServices(dir.path(), QStringLiteral("http://127.0.0.1:9"));
        qputenv("QUORLIN_DEFAULTS", defaults.toUtf8());
        qputenv("HOME", dir.path().toUtf8());
        qputenv("QUORLIN_SECRET_STORE", "none");
        QStandardPaths::setTestModeEnabled(true);
        AppSetting::setStoreFile(dir.path() + QStringLiteral("/settings.json"));
        DatabaseService &db = DatabaseService::instance();
        db.initialize();
        db.createLocalNotebook(QStringLiteral("Default"));
        Note n;
        n.title = QStringLiteral("Two messages");
        n.createdAt = n.updatedAt = LocalTime::now();
        smallChat = db.insertNote(QStringLiteral("Default"), n);
        db.saveConversation(QStringLiteral("Default"), smallChat, QStringLiteral("Model"),
                            ConversationCodec::encode({ChatMessage::make("user", "Hello"),
                                                       ChatMessage::make("assistant", "Hello, how can I help?")}));
    }
};

Home &home()
{
    static Home h;
    return h;
}

// The main window over home(), usable.
bool loadQuorlin(Window &w)
{
    home();
    if (!w.load(QUrl(QStringLiteral("qrc:/Quorlin/qml/Main.qml"))))
        return false;
    return waitCalmly([&] { return workspaceUsable(w.window); }, 30000) && waitForFrame(w.window);
}

// Figures of one stream and the rest after it.
struct StreamRun {
    QQuickWindow *window;
    QElapsedTimer clock;
    int frames = 0, restFrames = 0;
    double cpu0 = 0, rss0 = 0, cpuHalf = -1, cpuEnd = 0;
    qint64 endedAt = -1, shownAt = -1;
    std::function<qsizetype()> shownChars; // characters the view holds now
    std::function<qsizetype()> arrivedChars; // characters of the answer received so far
    QMetaObject::Connection frameCount;
    QTimer halfway;

    StreamRun(QQuickWindow *w, std::function<qsizetype()> shown, std::function<qsizetype()> arrived)
        : window(w), shownChars(std::move(shown)), arrivedChars(std::move(arrived))
    {
        // the CPU spent when half the answer has arrived, looked at 20 times a second
        QObject::connect(&halfway, &QTimer::timeout, [this] {
            if (arrivedChars() >= kAnswerChars / 2) {
                cpuHalf = cpuSeconds();
                halfway.stop();
            }
        });
        halfway.start(50);
        frameCount = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            ++frames;
            // the end is shown by the first frame after the view holds all of it
            if (endedAt >= 0 && shownAt < 0 && shownChars() >= kAnswerChars)
                shownAt = clock.nsecsElapsed();
        });
        rss0 = residentMb();
        cpu0 = cpuSeconds();
        clock.start();
    }
    ~StreamRun() { QObject::disconnect(frameCount); }
    void ended()
    {
        if (endedAt < 0) {
            endedAt = clock.nsecsElapsed();
            cpuEnd = cpuSeconds();
        }
    }
    void report(benchmark::State &state)
    {
        waitCalmly([&] { return endedAt >= 0; }, 600000);
        waitCalmly([&] { return shownAt >= 0; }, 60000);
        const double cpu = cpuSeconds() - cpu0;
        const double rssAtEnd = residentMb() - rss0;
        const int streamFrames = frames;
        const double firstHalf = cpuHalf - cpu0, secondHalf = cpuEnd - cpuHalf;
        // at rest: once no frame has come for a second, ten seconds counted
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        QObject::disconnect(frameCount);
        frameCount = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
            sinceFrame.restart();
            ++restFrames;
        });
        waitCalmly([&] { return sinceFrame.elapsed() > 1000; }, 20000);
        restFrames = 0;
        const double restCpu0 = cpuSeconds();
        QElapsedTimer rest;
        rest.start();
        waitCalmly([] { return false; }, kRestSeconds * 1000);
        const double restCpuPct = 100.0 * (cpuSeconds() - restCpu0) / (rest.nsecsElapsed() / 1e9);
        const double rssAtRest = residentMb() - rss0;

        state.SetIterationTime(cpu);
        state.counters["wall_s"] = endedAt / 1e9;
        state.counters["frames"] = streamFrames;
        state.counters["behind_ms"] = shownAt >= 0 ? (shownAt - endedAt) / 1e6 : -1;
        state.counters["shown_chars"] = double(shownChars());
        state.counters["KB_per_char_end"] = rssAtEnd * 1024.0 / kAnswerChars;
        state.counters["KB_per_char_rest"] = rssAtRest * 1024.0 / kAnswerChars;
        state.counters["piece_2nd_over_1st"] = firstHalf > 0 ? secondHalf / firstHalf : 0;
        state.counters["rest_cpu_pct"] = restCpuPct;
        state.counters["rest_frames"] = restFrames;
    }
};

// The provider's server on a thread of its own: its pieces come on time however busy the
// window is, as a remote service's would.
struct ServerThread {
    QThread thread;
    QObject anchor;
    FakeHttpServer *server = nullptr;
    bool started = false;
    explicit ServerThread(FakeHttpServer::Handler handler)
    {
        thread.start();
        anchor.moveToThread(&thread);
        QMetaObject::invokeMethod(&anchor, [&] {
            server = new FakeHttpServer;
            started = server->start();
            server->setHandler(std::move(handler));
        }, Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(&anchor, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

// The real window: a custom OpenAI-compatible model on a local server streams the answer into
// the chat of two messages.
void BM_Stream_Quorlin(benchmark::State &state)
{
    Home &h = home();
    const QList<QByteArray> chunks = answerChunks();
    ServerThread net([&chunks](const FakeRequest &) { return FakeResponse::stream(chunks, kChunkDelayMs); });
    if (!net.started) {
        state.SkipWithError("no local server");
        return;
    }
    FakeHttpServer &server = *net.server;
    Window w;
    if (!loadQuorlin(w)) {
        state.SkipWithError("the window did not become usable");
        return;
    }
    auto *ws = w.window->findChild<WorkspaceController *>();
    ModelsPageController page;
    page.loadAllModels();
    const QVariantMap fields{{"productName", "Local"}, {"modelId", "local-1"},
                             {"baseUrl", server.baseUrl() + "/v1"}, {"apiKey", "sk-local"},
                             {"temperature", "0.7"}, {"maxTokens", "1024"}, {"type", "openai"}};
    if (!page.saveModel("add", -1, fields).isEmpty()) {
        state.SkipWithError("the custom model was not saved");
        return;
    }
    const QString modelId = ModelCatalogue::getCustomModels().first().id();
    ws->selectNoteById(h.smallChat);
    // the workspace lists the new model once it has read the catalogue again
    const bool listed = waitCalmly([&] {
        const QVariantList models = ws->modelsList();
        return std::any_of(models.begin(), models.end(),
                           [&](const QVariant &m) { return m.toMap().value("id").toString() == modelId; });
    }, 30000);
    ws->pickModel(modelId);
    // the start-up's own model choice (after its configuration requests fail) comes first
    waitCalmly([] { return false; }, 2000);
    ws->pickModel(modelId);
    if (!listed || ws->selectedModelId() != modelId) {
        state.SkipWithError("the local model could not be picked");
        return;
    }
    if (auto *input = w.window->findChild<QQuickItem *>(QStringLiteral("messageInput")))
        input->forceActiveFocus();
    waitForFrame(w.window);

    for (auto _ : state) {
        // the view of the answer: the message view holding the longest text
        auto shown = [&w]() -> qsizetype {
            qsizetype most = 0;
            std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
                if (const auto *v = qobject_cast<MarkdownViewItem *>(item))
                    most = std::max(most, v->text().size());
                for (QQuickItem *child : item->childItems())
                    visit(child);
            };
            visit(w.window->contentItem());
            return most;
        };
        StreamRun run(w.window, shown, [ws] {
            return ws->messageCount() > 2 ? ws->messageContent(ws->messageCount() - 1).size() : 0;
        });
        QObject::connect(ws, &WorkspaceController::conversationChanged, w.window, [&] {
            if (ws->messageCount() > 2 && !ws->busy())
                run.ended();
        });
        ws->sendMessage(QStringLiteral("Write the long answer"));
        run.report(state);
        QObject::disconnect(ws, &WorkspaceController::conversationChanged, w.window, nullptr);
    }
    page.loadAllModels();
    page.deleteCustomModel(0);
}

// Baselines: a minimal Qt Quick window; the same pieces at the same pace are gathered and handed
// to one TextEdit once a frame, appended as plain text or (`rerender`) the whole Markdown text
// set anew.
void streamIntoTextEdit(benchmark::State &state, bool rerender)
{
    Window w;
    const QByteArray qml = QByteArray("import QtQuick\nWindow { width: 1140; height: 800; visible: true; color: \"white\"\n"
                                      "  Flickable { id: view; anchors.fill: parent; contentHeight: edit.height; clip: true\n"
                                      "    contentY: Math.max(0, contentHeight - height)\n"
                                      "    TextEdit { id: edit; objectName: \"edit\"; width: view.width; wrapMode: TextEdit.Wrap\n"
                                      "      readOnly: true; font.pixelSize: 16; textFormat: ")
        + (rerender ? "TextEdit.MarkdownText" : "TextEdit.PlainText") + " } } }";
    if (!w.load(QUrl(QStringLiteral("qrc:/bench_textedit.qml")), qml)) {
        state.SkipWithError("window did not load");
        return;
    }
    QQuickItem *edit = w.window->findChild<QQuickItem *>(QStringLiteral("edit"));
    const QStringList pieces = answerPieces();
    for (auto _ : state) {
        edit->setProperty("text", QString());
        QString arrived, pending;
        qsizetype handed = 0;
        StreamRun run(w.window, [&] { return handed; }, [&] { return arrived.size() + pending.size(); });
        int next = 0;
        QTimer pace, frame;
        QElapsedTimer since;
        since.start();
        // the pieces due by now, as a server sending a chunk every kChunkDelayMs would have
        QObject::connect(&pace, &QTimer::timeout, edit, [&] {
            const qint64 due = std::min<qint64>(pieces.size(), (since.elapsed() / kChunkDelayMs + 1) * kPiecesPerChunk);
            for (; next < due; ++next)
                pending += pieces.at(next);
            if (next >= pieces.size())
                pace.stop();
        });
        QObject::connect(&frame, &QTimer::timeout, edit, [&] {
            if (pending.isEmpty())
                return;
            arrived += pending;
            if (rerender)
                edit->setProperty("text", arrived);
            else
                QMetaObject::invokeMethod(edit, "append", Q_ARG(QString, pending));
            handed = arrived.size();
            pending.clear();
            if (next >= pieces.size()) {
                frame.stop();
                run.ended();
            }
        });
        pace.start(kChunkDelayMs);
        frame.start(16);
        run.report(state);
    }
}
void BM_Stream_PlainTextEditOncePerFrame(benchmark::State &state) { streamIntoTextEdit(state, false); }
void BM_Stream_MarkdownRerenderOncePerFrame(benchmark::State &state) { streamIntoTextEdit(state, true); }

} // namespace

BENCHMARK(BM_Stream_PlainTextEditOncePerFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream_MarkdownRerenderOncePerFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream_Quorlin)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.addRatio("CPU streaming a 50 KB answer (Quorlin window / plain TextEdit appended once a frame)",
                      "BM_Stream_Quorlin/iterations:1/manual_time",
                      "BM_Stream_PlainTextEditOncePerFrame/iterations:1/manual_time", true);
    reporter.addRatio("CPU streaming a 50 KB answer (Quorlin window / Markdown re-rendered once a frame)",
                      "BM_Stream_Quorlin/iterations:1/manual_time",
                      "BM_Stream_MarkdownRerenderOncePerFrame/iterations:1/manual_time", true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
