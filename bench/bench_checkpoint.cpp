// Answers stored while they stream. A chat of 20 earlier turns gets one more answer of N
// pieces, appended in place as the chat process does it; the answer is either saved once
// at the end (the baseline) or also checkpointed as the chat process does while it streams:
// one merged save a second, here every 25 pieces (a fast model's rate). Reported: the ratio
// of the two for a 1,000-piece answer, and the cost per piece as the answer grows (it must
// stay flat). Beside them, the notebook watcher's look while nothing changes, against a bare
// `SELECT 1` on the same file.
#include "ratio_reporter.h"
#include "store/conversation_merge.h"
#include "store/database_service.h"
#include "store/notebook_watcher.h"
#include "store/sqlite_db.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
constexpr int kPiecesPerCheckpoint = 25;
const char *kBook = "bench";

struct Fixture {
    QTemporaryDir dir;
    QString note;
    QList<ChatMessage> history;
    Fixture()
    {
        DatabaseService &db = DatabaseService::instance();
        db.initialize(dir.path());
        db.createLocalNotebook(QLatin1String(kBook));
        Note n;
        n.title = QStringLiteral("chat");
        n.content = QString();
        n.createdAt = n.updatedAt = LocalTime::now();
        note = db.insertNote(QLatin1String(kBook), n);
        const QString answer = QStringLiteral("An earlier answer with some **Markdown** and `code`. ").repeated(20);
        for (int i = 0; i < 20; ++i) {
            history.append(ChatMessage::make(QStringLiteral("user"), QStringLiteral("question %1").arg(i)));
            history.append(ChatMessage::make(QStringLiteral("assistant"), answer));
        }
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The chat as the chat process holds it while one answer streams, and its saves.
struct StreamingChat {
    QList<ChatMessage> messages;
    std::optional<QString> base;
    std::string turn = "0123456789abcdef0123456789abcdef";
    bool open = true;

    explicit StreamingChat(const Fixture &f) : messages(f.history)
    {
        base = ConversationCodec::encode(messages);
        DatabaseService::instance().saveConversation(QLatin1String(kBook), f.note, QStringLiteral("m"), *base);
        for (int i = 0; i < messages.size(); ++i)
            messages[i].storedAt = i;
        ChatMessage q = ChatMessage::make(QStringLiteral("user"), QStringLiteral("the question"));
        q.turn = turn;
        ChatMessage a = ChatMessage::make(QStringLiteral("assistant"), QString());
        a.turn = turn;
        messages << q << a;
    }
    void piece(const std::string &text)
    {
        messages.last().fields["content"].get_ref<std::string &>() += text;
    }
    void save(const QString &note)
    {
        ConversationDraft d;
        d.base = base;
        d.noteKnown = true;
        for (const ChatMessage &m : std::as_const(messages)) {
            ConversationDraft::Element e{m.fields, m.storedAt, {}};
            if (!m.turn.empty()) {
                e.turn = m.turn;
                if (open)
                    e.value[ConversationMerge::UnfinishedKey] = m.turn;
            }
            d.elements.push_back(std::move(e));
        }
        base = DatabaseService::instance()
                   .saveConversationMerged(QLatin1String(kBook), note, QStringLiteral("m"), d)
                   .json;
    }
};

void stream(benchmark::State &state, bool checkpoints)
{
    Fixture &f = fixture();
    const int pieces = int(state.range(0));
    const std::string text = "word, ";
    for (auto _ : state) {
        state.PauseTiming();
        StreamingChat chat(f);
        state.ResumeTiming();
        chat.save(f.note); // the question, when it is sent
        for (int i = 1; i <= pieces; ++i) {
            chat.piece(text);
            if (checkpoints && i % kPiecesPerCheckpoint == 0)
                chat.save(f.note);
        }
        chat.open = false;
        chat.save(f.note);
    }
    state.counters["pieces"] = pieces;
    state.counters["per_piece"] =
        benchmark::Counter(double(pieces), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AnswerSavedAtTheEnd(benchmark::State &state)
{
    stream(state, false);
}

void BM_AnswerCheckpointed(benchmark::State &state)
{
    stream(state, true);
}

// The watcher's look when nothing was committed: one PRAGMA on its own connection.
void BM_WatcherIdleLook(benchmark::State &state)
{
    Fixture &f = fixture();
    NotebookWatcher watcher;
    watcher.watch(DatabaseService::instance().notebookFilePath(QLatin1String(kBook)));
    (void)f;
    for (auto _ : state)
        watcher.check();
}

void BM_BareSelectOne(benchmark::State &state)
{
    SqliteDatabase db;
    db.open(DatabaseService::instance().notebookFilePath(QLatin1String(kBook)));
    for (auto _ : state) {
        SqliteStatement st = db.prepare(QStringLiteral("SELECT 1"));
        benchmark::DoNotOptimize(st.step());
    }
}
} // namespace

BENCHMARK(BM_AnswerSavedAtTheEnd)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerCheckpointed)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSelectOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatcherIdleLook)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.addRatio("1000-piece answer, checkpointed / saved at the end (CPU)", "BM_AnswerCheckpointed/1000",
                      "BM_AnswerSavedAtTheEnd/1000");
    reporter.addRatio("1000-piece answer, checkpointed / saved at the end (wall)", "BM_AnswerCheckpointed/1000",
                      "BM_AnswerSavedAtTheEnd/1000", true);
    reporter.addRatio("watcher idle look / SELECT 1", "BM_WatcherIdleLook", "BM_BareSelectOne");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *run : {"BM_AnswerSavedAtTheEnd", "BM_AnswerCheckpointed"}) {
        const double small = reporter.seconds(std::string(run) + "/250") / 250;
        const double large = reporter.seconds(std::string(run) + "/4000") / 4000;
        if (small > 0 && large > 0)
            std::printf("ratio per piece, 4000-piece / 250-piece answer (%s): %.2f\n", run, large / small);
    }
    return 0;
}
