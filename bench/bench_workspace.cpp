// The workspace at scale: a sidebar folder of 10,000 notes and a chat of 2,000 messages,
// each beside the bare store or decoder work it rests on, measured in the same process.
#include "settings/app_setting.h"
#include "store/conversation_codec.h"
#include "store/database_service.h"
#include "store/sqlite_db.h"
#include "workspace/messages_model.h"
#include "workspace/workspace_controller.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
constexpr int kNotes = 10000;
constexpr int kMessages = 2000;

struct Fixture {
    QTemporaryDir dir;
    QString folderId;
    QString conversation;
    Fixture()
    {
        qputenv("HOME", dir.path().toUtf8());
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
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs)
            times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("ratio sidebar folder of %d notes (open+close / bare list): %.2f\n", kNotes,
                    times["BM_FolderSidebar"] / times["BM_FolderBare"]);
        std::printf("ratio chat of %d messages (open / bare decode): %.2f\n", kMessages,
                    times["BM_ChatOpen"] / times["BM_ChatBareDecode"]);
    }
    std::map<std::string, double> times;
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
