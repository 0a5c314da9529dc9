// What the user feels on screen, measured in the real window and each beside a baseline in the
// same run. Run under xvfb-run (software OpenGL) to see the costs of drawing: with a display it
// uses the xcb platform unless QT_QPA_PLATFORM says otherwise.
//  - An answer of about 50 KB of mixed Markdown (code, tables, formulas) streamed over HTTP from a
//    local server into the open chat, the message input keeping the focus: CPU time, frames
//    drawn (and those drawn while the answer's view had blocks not laid out yet), how long the
//    view is behind the stream at its end, memory per shown character (at the end and after the
//    rest), the cost of a piece in the second half of the stream beside the first, and CPU and
//    frames over ten seconds at rest afterwards. Beside it a minimal Qt Quick window receiving
//    the same pieces at the same pace and appending them to one plain TextEdit once a frame, the
//    same window setting the whole Markdown text anew once a frame, and headless Chromium on a
//    page that receives the same stream and renders the whole Markdown again (markdown-it,
//    KaTeX, highlight.js) once per animation frame, as a web chat client does: the CPU of all
//    its processes over the stream.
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
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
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
#include <atomic>
#include <cstdio>
#include <unistd.h>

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
    int frames = 0, restFrames = 0, framesBehind = 0;
    double cpu0 = 0, rss0 = 0, cpuHalf = -1, cpuEnd = 0;
    qint64 endedAt = -1, shownAt = -1;
    std::function<qsizetype()> shownChars; // characters the view holds now
    std::function<qsizetype()> arrivedChars; // characters of the answer received so far
    std::function<bool()> lagging; // the view holds text it has not laid out yet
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
            if (endedAt < 0 && lagging && lagging())
                ++framesBehind;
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
        if (lagging)
            state.counters["frames_behind"] = framesBehind;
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
        // frames drawn while the answer's view still had blocks to lay out
        run.lagging = [&w] {
            bool building = false;
            std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
                if (const auto *v = qobject_cast<MarkdownViewItem *>(item))
                    building = building || (v->text().size() > 1000 && v->building());
                for (QQuickItem *child : item->childItems())
                    visit(child);
            };
            visit(w.window->contentItem());
            return building;
        };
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

// The browser baseline: headless Chromium with a fresh profile on bench/browser/stream.html,
// served with the npm packages of scripts/compare from the same kind of local server.
struct ProcessTree {
    qint64 root = 0;
    // CPU seconds of the root and every process under it (exited children counted in their
    // parents' totals), and their resident memory in MB.
    std::pair<double, double> cpuAndRss() const
    {
        struct Stat {
            qint64 parent = 0;
            double cpu = 0, rssMb = 0;
        };
        QHash<qint64, Stat> all;
        const double tick = double(::sysconf(_SC_CLK_TCK)), page = double(::sysconf(_SC_PAGESIZE));
        QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            bool number = false;
            const qint64 pid = it.next().section(QLatin1Char('/'), -1).toLongLong(&number);
            if (!number)
                continue;
            QFile f(it.filePath() + QStringLiteral("/stat"));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = f.readAll();
            // after the command's name in parentheses: state, parent, ... (man 5 proc)
            const QList<QByteArray> v = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (v.size() < 22)
                continue;
            Stat s;
            s.parent = v[1].toLongLong();
            s.cpu = (v[11].toDouble() + v[12].toDouble() + v[13].toDouble() + v[14].toDouble()) / tick;
            s.rssMb = v[21].toDouble() * page / (1024.0 * 1024.0);
            all.insert(pid, s);
        }
        double cpu = 0, rss = 0;
        for (auto i = all.cbegin(); i != all.cend(); ++i) {
            qint64 p = i.key();
            for (int depth = 0; p > 1 && p != root && depth < 64; ++depth)
                p = all.value(p).parent;
            if (p == root) {
                cpu += i->cpu;
                rss += i->rssMb;
            }
        }
        return {cpu, rss};
    }
};

QString browserModules()
{
    return QStringLiteral(QUORLIN_SOURCE_DIR "/scripts/compare/node_modules");
}

// highlight.js with its common languages as ES modules: its core is CommonJS, wrapped here.
QByteArray highlightModule(bool core)
{
    const QString root = browserModules() + QStringLiteral("/highlight.js/lib/");
    QFile f(root + (core ? QStringLiteral("core.js") : QStringLiteral("common.js")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray source = f.readAll();
    if (core)
        return "const module = { exports: {} };\n" + source + "\nexport default module.exports;\n";
    QByteArray out = "import hljs from '/hljs-core.mjs';\n";
    static const QRegularExpression language(QStringLiteral(R"(registerLanguage\('([^']+)', require\('\./languages/([^']+)'\)\))"));
    int n = 0;
    for (auto m = language.globalMatch(QString::fromUtf8(source)); m.hasNext(); ++n) {
        const auto match = m.next();
        const QByteArray name = "l" + QByteArray::number(n);
        out += "import " + name + " from '/m/highlight.js/es/languages/" + match.captured(2).toUtf8() + ".js';\n";
        out += "hljs.registerLanguage('" + match.captured(1).toUtf8() + "', " + name + ");\n";
    }
    return out + "export default hljs;\n";
}

FakeResponse servedFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return FakeResponse::text(404, "not found");
    static const QHash<QString, QByteArray> types{
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"woff2", "font/woff2"}, {"woff", "font/woff"}, {"ttf", "font/ttf"}};
    return FakeResponse::text(200, f.readAll(), types.value(QFileInfo(path).suffix(), "application/octet-stream"));
}

void BM_Stream_BrowserRerenderOncePerFrame(benchmark::State &state)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        std::fprintf(stderr, "chromium is not installed: the browser baseline is skipped\n");
        state.SkipWithError("chromium is not installed");
        return;
    }
    if (!QFileInfo::exists(browserModules() + QStringLiteral("/markdown-it"))) {
        std::fprintf(stderr, "scripts/compare/node_modules is missing (scripts/setup.sh installs it): "
                             "the browser baseline is skipped\n");
        state.SkipWithError("the page's npm packages are missing");
        return;
    }
    const QList<QByteArray> chunks = answerChunks();
    const QString pageDir = QStringLiteral(QUORLIN_SOURCE_DIR "/bench/browser/");
    ProcessTree tree;
    // written by the server's thread, read here once `done` is set
    QMutex lock;
    std::atomic<bool> done{false};
    double cpu0 = -1, cpuHalf = -1, cpuEnd = -1, rss0 = 0, rssEnd = 0, behindMs = -1;
    int renders = 0;
    qint64 shown = 0;
    QElapsedTimer clock;
    qint64 startedAt = 0, endedAt = 0;
    ServerThread net([&](const FakeRequest &r) {
        const QString path = r.url().path();
        QMutexLocker hold(&lock);
        if (path == QLatin1String("/v1/chat/completions")) {
            std::tie(cpu0, rss0) = tree.cpuAndRss();
            startedAt = clock.nsecsElapsed();
            return FakeResponse::stream(chunks, kChunkDelayMs);
        }
        if (path == QLatin1String("/half")) {
            cpuHalf = tree.cpuAndRss().first;
            return FakeResponse::text(200, "");
        }
        if (path == QLatin1String("/done")) {
            std::tie(cpuEnd, rssEnd) = tree.cpuAndRss();
            endedAt = clock.nsecsElapsed();
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            renders = o.value(QLatin1String("renders")).toInt();
            shown = o.value(QLatin1String("chars")).toInteger();
            behindMs = o.value(QLatin1String("behindMs")).toDouble();
            done = true;
            return FakeResponse::text(200, "");
        }
        if (path == QLatin1String("/page"))
            return servedFile(pageDir + QStringLiteral("stream.html"));
        if (path == QLatin1String("/stream.mjs"))
            return servedFile(pageDir + QStringLiteral("stream.mjs"));
        if (path == QLatin1String("/hljs-core.mjs") || path == QLatin1String("/hljs-common.mjs"))
            return FakeResponse::text(200, highlightModule(path == QLatin1String("/hljs-core.mjs")),
                                      "text/javascript; charset=utf-8");
        if (path.startsWith(QLatin1String("/m/")) && !path.contains(QLatin1String("..")))
            return servedFile(browserModules() + path.mid(2));
        return FakeResponse::text(404, "not found");
    });
    if (!net.started) {
        state.SkipWithError("no local server");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir profile;
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                         QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                         QStringLiteral("--window-size=1140,800"),
                         QStringLiteral("--user-data-dir=") + profile.path()};
        if (::geteuid() == 0)
            args << QStringLiteral("--no-sandbox"); // Chromium's sandbox refuses to run as root
        args << net.server->baseUrl() + QStringLiteral("/page?chars=%1").arg(kAnswerChars);
        QProcess browser;
        browser.setStandardOutputFile(QProcess::nullDevice());
        browser.setStandardErrorFile(QProcess::nullDevice()); // its complaints about D-Bus
        clock.start();
        browser.start(chromium, args);
        if (!browser.waitForStarted(30000)) {
            state.SkipWithError("chromium did not start");
            return;
        }
        tree.root = browser.processId();
        const bool finished = waitCalmly([&] { return done.load(); }, 120000);
        browser.terminate();
        if (!browser.waitForFinished(10000)) {
            browser.kill();
            browser.waitForFinished(10000);
        }
        if (!finished) {
            state.SkipWithError("the page did not finish the stream");
            return;
        }
        QMutexLocker hold(&lock);
        state.SetIterationTime(cpuEnd - cpu0);
        state.counters["wall_s"] = (endedAt - startedAt) / 1e9;
        state.counters["frames"] = renders;
        state.counters["behind_ms"] = behindMs;
        state.counters["shown_chars"] = double(shown);
        state.counters["KB_per_char_end"] = (rssEnd - rss0) * 1024.0 / kAnswerChars;
        state.counters["piece_2nd_over_1st"] = cpuHalf > cpu0 ? (cpuEnd - cpuHalf) / (cpuHalf - cpu0) : 0;
    }
}

} // namespace

BENCHMARK(BM_Stream_PlainTextEditOncePerFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream_MarkdownRerenderOncePerFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream_BrowserRerenderOncePerFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream_Quorlin)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // on a display (xvfb-run) its own platform, so that frames are drawn with OpenGL on the
    // render thread as on a desktop; without one the offscreen platform's software drawing
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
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
    reporter.addRatio("CPU streaming a 50 KB answer (Quorlin window / headless Chromium re-rendering once a frame)",
                      "BM_Stream_Quorlin/iterations:1/manual_time",
                      "BM_Stream_BrowserRerenderOncePerFrame/iterations:1/manual_time", true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
