// The chat process end to end: a note's chat against fake providers over real HTTP, with
// the rows it stores after finished, failed, cancelled, deleted and cleared turns.
#include "chat/chat_process.h"
#include "chat/platform_clients.h"
#include "fake_http_server.h"
#include "fake_providers.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QtTest>

using namespace FakeProviders;

namespace {
// One call of the process's report callback. Tests compare how many there were and in what order,
// so they clear the list just before the step they want to observe.
struct Update {
    QString noteId;
    bool finished;
    QString modelId;
};

AIModel openAiModel(const QString &baseUrl, const QString &id = QStringLiteral("model-id"))
{
    // The id is what ends up in a stored answer's "model" and in the row's model_id, and "Test
    // Model" becomes its modelName; the expected JSON below depends on both.
    return AIModel(id, QStringLiteral("Test Model"), QStringLiteral("gpt-test"), baseUrl, QStringLiteral("Maker"),
                   QStringLiteral("sk-1"), 0.5, 512, ModelType::openai);
}

// The stored text without what depends on the clock: timestamps, and the usage figures (token
// counts with time to first token and speed), which tst_answer_branches checks.
QString withoutTimestamps(QString json)
{
    // The patterns are static, so they are built once. The usage pattern starts with a comma and
    // ends at the first closing brace: it expects the key to follow another one and its object to
    // hold no nested object.
    static const QRegularExpression ts(QStringLiteral("\"timestamp\":(\\d+)"));
    static const QRegularExpression usage(QStringLiteral(",\"usage\":\\{[^}]*\\}"));
    // Works on its own copy of the string. The bare T makes the result invalid JSON, so it serves
    // only for comparing text; decode the stored row itself.
    return json.replace(ts, QStringLiteral("\"timestamp\":T")).remove(usage);
}
} // namespace

// Each test makes its processes as locals, so they are gone before cleanup() takes the server and
// the store away. QtTest runs init() and cleanup() around each test and each data row.
class TestChatProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void finishedTurnIsStored();
    void secondQuestionCarriesHistory();
    void failedTurnIsStored_data();
    void failedTurnIsStored();
    void cancelRemovesTheUnfinishedTurn();
    void cancelWhenIdleKeepsTheChat();
    void clearStoresEmptyList();
    void busyRefusesNewQuestion();
    void failureToStartIsReportedNotStored();
    void loadingKeepsRoleAndContent();
    void unreadableConversationIsLogged();
    void deleteMessageRules_data();
    void deleteMessageRules();
    void severalProcessesStreamAtOnce();
    void processGoneWhileStreaming();
    void answerIsStoredWhileItStreams();
    void checkpointsAreTimedNotPerPiece();
    void interruptedAnswerReadsBackMarked();
    void damagedRowIsNeverWrittenOver();
    void noteDeletedElsewhereIsReported();
    void turnAddedElsewhereIsKept();
    void idleChatTakesOutsideChanges();
    void twoChatsStreamIntoOneNote();

private:
    std::unique_ptr<ChatProcess> makeProcess(const QString &noteId);
    QString storedMessages(const QString &noteId);
    QString realNote();
    // False means that the turn did not end within the limit, so wrap it in QVERIFY. Idle covers
    // success and failure alike; what happened must be read from the messages or the log.
    bool waitIdle(ChatProcess &p) { return waitUntil([&] { return !p.isBusy(); }, 8000); }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    // Shared by all processes of a test. Where two run at once, only noteId tells their reports
    // apart.
    QList<Update> m_updates;
    QString m_notebook;
};

void TestChatProcess::init()
{
    m_env = std::make_unique<TestEnvironment>();
    // The store is opened for each test and given one local notebook, whose id every helper uses.
    // It must come after TestEnvironment is built and before any ChatProcess, which reads its
    // note's conversation when it is made.
    DatabaseService::instance().reset();
    DatabaseService::instance().initialize();
    m_notebook = DatabaseService::instance().createLocalNotebook(QStringLiteral("Default")).id;
    ChatEnvironment::setCurrent(fixedEnvironment());
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
    // QtTest keeps one object for all tests, so reports left by the one before would otherwise be
    // counted here.
    m_updates.clear();
}

// Releases in the order of dependence: first the server, then the shared client and environment,
// then the store, and last the TestEnvironment under which the store was opened.
void TestChatProcess::cleanup()
{
    m_server.reset();
    ChatEnvironment::restoreDefault();
    GeminiClient::resetShared();
    DatabaseService::instance().reset();
    m_env.reset();
}

std::unique_ptr<ChatProcess> TestChatProcess::makeProcess(const QString &noteId)
{
    // The callback writes into this object, not into the process, so the reports can still be read
    // after a test has destroyed the process.
    auto p = std::make_unique<ChatProcess>(noteId, m_notebook, [this](const QString &n, bool f, const QString &m) {
        m_updates.append({n, f, m});
    });
    // loading reports once
    waitUntil([&] { return !m_updates.isEmpty(); });
    return p;
}

// A note that exists in the notebook (the chat then knows it, and notices its deletion).
QString TestChatProcess::realNote()
{
    // Most tests use a plain id such as "note1" without inserting a note, and their conversations
    // are stored all the same. A real note is needed only where its deletion or another writer
    // matters.
    Note n;
    n.title = QStringLiteral("chat");
    n.isFolder = 0;
    n.parentId = QStringLiteral("0");
    n.content = QString();
    n.createdAt = n.updatedAt = LocalTime::now();
    return DatabaseService::instance().insertNote(m_notebook, n);
}

QString TestChatProcess::storedMessages(const QString &noteId)
{
    // Returns an empty string when there is no row. A cleared chat gives "[]" instead, so the two
    // states can be told apart.
    const auto row = DatabaseService::instance().getConversation(m_notebook, noteId);
    return row ? row->value(QStringLiteral("messages")).toString() : QString();
}

void TestChatProcess::finishedTurnIsStored()
{
    LogCapture log;
    // The chunks need not end where an event or a character ends, and the answer holds Chinese
    // text of several bytes per character. The process must still report three whole pieces.
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream(cutEvery(openAiStream({"Hi", " there", " 你好"}), 40), 2); });
    auto p = makeProcess(QStringLiteral("note1"));
    QCOMPARE(m_updates.size(), 1);
    QCOMPARE(m_updates[0].finished, false);
    // The model id of a chat that has no stored row yet. Once a turn is sent, the id of that
    // turn's model takes its place.
    QCOMPARE(m_updates[0].modelId, QStringLiteral("Gemini-2.0-exp"));
    m_updates.clear();

    // The space at the end is deliberate: the expected row and request both keep it, so the
    // question must not be trimmed.
    p->sendMessage(QStringLiteral("Hello "), openAiModel(m_server->baseUrl()));
    QVERIFY(p->isBusy());
    // the stream has started: one report before any piece
    QCOMPARE(m_updates.size(), 1);
    QCOMPARE(m_updates[0].finished, false);
    // The question and a still empty answer are added at once, inside sendMessage(), so the chat
    // has a message to fill while pieces arrive.
    QCOMPARE(p->messages().size(), 2);
    QVERIFY(waitIdle(*p));

    QCOMPARE(m_updates.last().finished, true);
    QCOMPARE(m_updates.last().modelId, QStringLiteral("model-id"));
    // Adds 1 for each report with the flag set. Exactly one may have it, since a listener may take
    // it as the end of the turn.
    int finishedCount = 0;
    for (const Update &u : std::as_const(m_updates)) {
        QCOMPARE(u.noteId, QStringLiteral("note1"));
        finishedCount += u.finished;
    }
    QCOMPARE(finishedCount, 1);
    QCOMPARE(m_updates.size(), 1 + 3 + 1); // started, three pieces, end
    QCOMPARE(p->modelId(), QStringLiteral("model-id"));
    QVERIFY(p->updatedAt().has_value());

    // The question has no model keys; the answer has both. Key order is part of the expected text,
    // so a change in the order of writing fails here.
    QCOMPARE(withoutTimestamps(storedMessages(QStringLiteral("note1"))),
             QStringLiteral(R"([{"role":"user","content":"Hello ","timestamp":T},)"
                            R"({"role":"assistant","content":"Hi there 你好","timestamp":T,"model":"model-id","modelName":"Test Model"}])"));
    const auto row = DatabaseService::instance().getConversation(m_notebook, QStringLiteral("note1"));
    QCOMPARE(row->value(QStringLiteral("model_id")).toString(), QStringLiteral("model-id"));
    QVERIFY(log.contains(QStringLiteral("ChatProcess: 流式响应完成")));
    QVERIFY(log.contains(QStringLiteral("ChatProcess: 保存消息成功，聊天ID: note1")));
    // the request carried the system prompt and the question
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(m_server->requests().first().body.contains(
        R"("messages":[{"role":"system","content":"You are a helpful assistant."},{"role":"user","content":"Hello "}])"));
}

void TestChatProcess::secondQuestionCarriesHistory()
{
    // This setting supplies the system prompt. With it emptied, the expected requests begin with
    // the user's question and hold no system message, unlike the one in finishedTurnIsStored.
    AppSetting::setUserStringConfig(SettingsKeys::AiSystemPrompts, QString());
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"A"})}); });
    auto p = makeProcess(QStringLiteral("note1"));
    p->sendMessage(QStringLiteral("one"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    p->sendMessage(QStringLiteral("two"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    QCOMPARE(m_server->requests().size(), 2);
    // The closing bracket is part of the match, so the list holds this one question and nothing
    // after it; the empty answer already waiting in the chat is not sent.
    QVERIFY(m_server->requests()[0].body.contains(R"("messages":[{"role":"user","content":"one"}])"));
    QVERIFY(m_server->requests()[1].body.contains(
        R"("messages":[{"role":"user","content":"one"},{"role":"assistant","content":"A"},{"role":"user","content":"two"}])"));
    QCOMPARE(p->messages().size(), 4);
}

void TestChatProcess::failedTurnIsStored_data()
{
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("logged");
    // The request is refused before any piece arrives, so the stored answer has "model" but no
    // "modelName". The user sees a general text, while the status and body of the response go only
    // to the log.
    QTest::newRow("HTTP 500") << FakeResponse::text(500, "down")
                              << QStringLiteral(R"([{"role":"user","content":"Q","timestamp":T},)"
                                                R"({"role":"assistant","content":"Error: Failed to get response from AI service. Please try again later.","timestamp":T,"model":"model-id","error":true}])")
                              << QStringLiteral("ChatProcess: 发送消息时出错: Error in Test Model chat: Error communicating: HTTP error 500: down");
    // One piece arrives before the connection breaks. That is why "modelName" is stored in this
    // row, and "part" must give way to the failure text: half an answer is not kept next to an
    // error.
    FakeResponse drop = FakeResponse::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n\n"}, 5);
    drop.dropAfterChunks = true;
    // The expected log text stops after "communicating: " because the rest is the network layer's
    // own wording for the lost connection.
    QTest::newRow("dropped after a piece")
        << drop
        << QStringLiteral(R"([{"role":"user","content":"Q","timestamp":T},)"
                          R"({"role":"assistant","content":"Error: Failed to get response from AI service. Please try again later.","timestamp":T,"model":"model-id","modelName":"Test Model","error":true}])")
        << QStringLiteral("ChatProcess: 发送消息时出错: Error in Test Model chat: Error communicating: ");
}

void TestChatProcess::failedTurnIsStored()
{
    QFETCH(FakeResponse, response);
    QFETCH(QString, stored);
    QFETCH(QString, logged);
    LogCapture log;
    m_server->setHandler([&](const FakeRequest &) { return response; });
    auto p = makeProcess(QStringLiteral("note1"));
    m_updates.clear();
    p->sendMessage(QStringLiteral("Q"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    // A turn that fails after its request has started is stored with the question and an answer
    // marked "error": true, so the failure is still visible when the note is opened again.
    QCOMPARE(withoutTimestamps(storedMessages(QStringLiteral("note1"))), stored);
    QVERIFY(log.contains(logged));
    QCOMPARE(p->messages().last().content(), ChatProcess::FailedAnswerText);
    // the failure steps, then the end steps of the stream
    QCOMPARE(m_updates.last().finished, true);
    QVERIFY(log.contains(QStringLiteral("ChatProcess: 流式响应完成")));
}

void TestChatProcess::cancelRemovesTheUnfinishedTurn()
{
    LogCapture log;
    m_server->setHandler([](const FakeRequest &r) {
        // Only the second request contains the word, so the first turn ends quickly and the second
        // is slow enough to be cancelled midway.
        if (r.body.contains("second"))
            return FakeResponse::stream(cutEvery(openAiStream({"slow", " answer", " never", " ends"}), 60), 60);
        return FakeResponse::stream({openAiStream({"done"})});
    });
    auto p = makeProcess(QStringLiteral("note1"));
    p->sendMessage(QStringLiteral("first"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    p->sendMessage(QStringLiteral("second"), openAiModel(m_server->baseUrl()));
    // Waits for the first piece, so that the cancel meets an answer that already has text and not
    // one that is still empty.
    QVERIFY(waitUntil([&] { return p->messages().last().content().startsWith(QStringLiteral("slow")); }));
    m_updates.clear();
    p->cancel();
    // cancel() takes effect before it returns: no waiting is needed for the idle state, for the
    // removal of the question and its partial answer (four messages become two), or for the last
    // report.
    QVERIFY(!p->isBusy());
    QCOMPARE(p->messages().size(), 2);
    QCOMPARE(m_updates.last().finished, true);
    QCOMPARE(m_updates.last().modelId, QStringLiteral("model-id"));
    QVERIFY(log.contains(QStringLiteral("ChatProcess: 取消处理")));
    // The second turn was already stored when it was sent, so cancelling has to write the row
    // again and not just forget the messages in memory.
    QCOMPARE(withoutTimestamps(storedMessages(QStringLiteral("note1"))),
             QStringLiteral(R"([{"role":"user","content":"first","timestamp":T},)"
                            R"({"role":"assistant","content":"done","timestamp":T,"model":"model-id","modelName":"Test Model"}])"));
    // nothing arrives after the cancel
    QTest::qWait(300);
    QCOMPARE(p->messages().size(), 2);
    QCOMPARE(p->messages().last().content(), QStringLiteral("done"));
}

void TestChatProcess::cancelWhenIdleKeepsTheChat()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"kept"})}); });
    auto p = makeProcess(QStringLiteral("note1"));
    // With no messages there is nothing to take away, and the call must not reach for a last
    // message.
    p->cancel(); // empty chat
    QCOMPARE(p->messages().size(), 0);
    p->sendMessage(QStringLiteral("q"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    // The last turn is complete, so cancelling an idle chat must not remove it. Without that
    // distinction, a second press of a stop button would delete a finished answer.
    p->cancel();
    QCOMPARE(p->messages().size(), 2);
    QCOMPARE(p->messages().last().content(), QStringLiteral("kept"));
}

void TestChatProcess::clearStoresEmptyList()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"x"})}); });
    auto p = makeProcess(QStringLiteral("note1"));
    p->sendMessage(QStringLiteral("q"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    m_updates.clear();
    p->clearMessages();
    // Clearing writes an empty list and keeps the row. The single report has finished set to
    // false, because no turn has ended.
    QCOMPARE(storedMessages(QStringLiteral("note1")), QStringLiteral("[]"));
    QCOMPARE(m_updates.size(), 1);
    QCOMPARE(m_updates[0].finished, false);
    QVERIFY(p->messages().isEmpty());
}

void TestChatProcess::busyRefusesNewQuestion()
{
    LogCapture log;
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream(cutEvery(openAiStream({"a", "b"}), 80), 50); });
    auto p = makeProcess(QStringLiteral("note1"));
    p->sendMessage(QStringLiteral("q"), openAiModel(m_server->baseUrl()));
    m_updates.clear();
    // A different model id is passed so that the later check of modelId() can show a refused call
    // leaving the running turn's model alone.
    p->sendMessage(QStringLiteral("again"), openAiModel(m_server->baseUrl(), QStringLiteral("other")));
    QVERIFY(log.contains(QStringLiteral("ChatProcess: 正在处理中，无法发送新消息")));
    QCOMPARE(p->messages().size(), 2);
    QCOMPARE(p->modelId(), QStringLiteral("model-id"));
    // The refusal is logged only. A report here could make a listener believe that the running
    // answer had changed or ended.
    QVERIFY(m_updates.isEmpty());
    QVERIFY(waitIdle(*p));
    // Still one request after the first turn ends, so the refused question was dropped and not
    // queued.
    QCOMPARE(m_server->requests().size(), 1);
}

void TestChatProcess::failureToStartIsReportedNotStored()
{
    LogCapture log;
    // A Cloudflare request needs this account id. Without it the error arises before anything is
    // sent, inside sendMessage(), which is why the next checks do not wait.
    AppSetting::setUserStringConfig(SettingsKeys::CloudflarePathId, QString());
    auto p = makeProcess(QStringLiteral("note1"));
    m_updates.clear();
    const AIModel cf(QStringLiteral("cf-id"), QStringLiteral("CF"), QStringLiteral("@cf/x"), m_server->baseUrl(),
                     QStringLiteral("M"), QStringLiteral("k"), 0.5, 100, ModelType::cloudflare);
    p->sendMessage(QStringLiteral("q"), cf);
    QVERIFY(!p->isBusy());
    // The order is fixed: first the end of the attempt, then a report that the chat has changed,
    // which makes the error message visible.
    QCOMPARE(m_updates.size(), 2);
    QCOMPARE(m_updates[0].finished, true);
    QCOMPARE(m_updates[1].finished, false);
    QCOMPARE(m_updates[1].modelId, QStringLiteral("cf-id"));
    QVERIFY(log.contains(QStringLiteral("ChatProcess: 发送消息时出错: Account ID cannot be empty")));
    // Three messages remain in memory: the question, the empty answer, and the error under the
    // role "system". A failure after the request has started puts its text into the answer instead
    // and adds no third message.
    QCOMPARE(withoutTimestamps(ConversationCodec::encode(p->messages())),
             QStringLiteral(R"([{"role":"user","content":"q","timestamp":T},{"role":"assistant","content":"","timestamp":T,"model":"cf-id"},)"
                            R"({"role":"system","content":"Error: Account ID cannot be empty","timestamp":T,"error":true}])"));
    // Nothing is written for a turn that could not start, so the error is gone when the chat is
    // loaded again.
    QVERIFY(!DatabaseService::instance().getConversation(m_notebook, QStringLiteral("note1")));
}

void TestChatProcess::loadingKeepsRoleAndContent()
{
    // The last three elements are a number, an object with a null role, and a bare string. They
    // test that odd elements neither stop the loading nor shift the positions of the others.
    DatabaseService::instance().saveConversation(
        m_notebook, QStringLiteral("note1"), QStringLiteral("X"),
        QStringLiteral(R"([{"role":"user","content":"old q","timestamp":1,"extra":[1]},{"role":"assistant","content":"old a","model":"m","modelName":"M"},)"
                       R"(7,{"role":null},"text"])"));
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"new a"})}); });
    auto p = makeProcess(QStringLiteral("note1"));
    QCOMPARE(m_updates.size(), 1);
    QCOMPARE(m_updates[0].modelId, QStringLiteral("X"));
    QCOMPARE(p->modelId(), QStringLiteral("X"));
    QVERIFY(p->updatedAt().has_value());
    // Five elements stay five messages: two with role and content, three empty ones in place of
    // the odd elements. Timestamps, model names and unknown keys are not taken over.
    QCOMPARE(ConversationCodec::encode(p->messages()),
             QStringLiteral(R"([{"role":"user","content":"old q"},{"role":"assistant","content":"old a"},)"
                            R"({"role":"","content":""},{"role":"","content":""},{"role":"","content":""}])"));
    p->sendMessage(QStringLiteral("new q"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    // The save after the next turn writes the loaded form back, so the keys dropped on loading are
    // gone from the row as well, and the new turn follows the old five elements.
    QCOMPARE(withoutTimestamps(storedMessages(QStringLiteral("note1"))),
             QStringLiteral(R"([{"role":"user","content":"old q"},{"role":"assistant","content":"old a"},)"
                            R"({"role":"","content":""},{"role":"","content":""},{"role":"","content":""},)"
                            R"({"role":"user","content":"new q","timestamp":T},)"
                            R"({"role":"assistant","content":"new a","timestamp":T,"model":"model-id","modelName":"Test Model"}])"));
    // the elements without a role go as the assistant's
    QVERIFY(m_server->requests().first().body.contains(R"({"role":"assistant","content":"old a"},{"role":"assistant","content":""})"));
}

void TestChatProcess::unreadableConversationIsLogged()
{
    // The capture must exist before makeProcess(), because the row is read, and the error logged,
    // while the process is being made.
    LogCapture log;
    DatabaseService::instance().saveConversation(m_notebook, QStringLiteral("note1"), QStringLiteral("X"), QStringLiteral("{not json"));
    auto p = makeProcess(QStringLiteral("note1"));
    QVERIFY(log.contains(QStringLiteral("ChatProcess: 加载消息时出错: ")));
    // The loading report comes even when the row cannot be read, so a listener waiting for it is
    // not left hanging; the chat is simply empty.
    QCOMPARE(m_updates.size(), 1);
    QVERIFY(p->messages().isEmpty());
}

// Question and answer go together only when they are neighbours in that order. Deleting index 2 of
// user, assistant, user, assistant removes 2 and 3; deleting index 1 removes 0 and 1. A question
// followed by another question, an answer at 0 and a "system" report go alone.
void TestChatProcess::deleteMessageRules_data()
{
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("left");
    const QStringList chat{"user", "assistant", "user", "assistant"};
    QTest::newRow("question takes its answer") << chat << 2 << QStringList{"user", "assistant"};
    QTest::newRow("answer takes its question") << chat << 1 << QStringList{"user", "assistant"};
    QTest::newRow("answer at 0 alone") << QStringList{"assistant", "user"} << 0 << QStringList{"user"};
    QTest::newRow("failure report alone") << QStringList{"user", "assistant", "system"} << 2 << QStringList{"user", "assistant"};
    QTest::newRow("question without answer") << QStringList{"user", "user", "assistant"} << 0 << QStringList{"user", "assistant"};
    // Four messages have the indexes 0 to 3, so 4 is the first one outside. Both this and a
    // negative index must change nothing.
    QTest::newRow("out of range") << chat << 4 << chat;
    QTest::newRow("negative") << chat << -1 << chat;
}

void TestChatProcess::deleteMessageRules()
{
    QFETCH(QStringList, roles);
    QFETCH(int, index);
    QFETCH(QStringList, left);
    QList<ChatMessage> list;
    for (const QString &r : roles)
        list.append(ChatMessage::make(r, r + QStringLiteral(" text")));
    // Saved before the process is made, so the messages arrive through loading, as in a reopened
    // note.
    DatabaseService::instance().saveConversation(m_notebook, QStringLiteral("n"), QStringLiteral("X"), ConversationCodec::encode(list));
    auto p = makeProcess(QStringLiteral("n"));
    p->deleteMessage(index);
    QStringList got;
    for (const ChatMessage &m : p->messages())
        got.append(m.role());
    QCOMPARE(got, left);
    // The row is compared as well as the memory, because a deletion has to be stored at once,
    // without a further turn.
    QCOMPARE(ConversationCodec::decode(storedMessages(QStringLiteral("n"))).size(), left.size());
}

void TestChatProcess::severalProcessesStreamAtOnce()
{
    m_server->setHandler([](const FakeRequest &r) {
        // The two chats have separate notes and so separate histories; "alpha" can appear only in
        // the first one's request.
        const QString who = r.body.contains("alpha") ? QStringLiteral("A") : QStringLiteral("B");
        return FakeResponse::stream(cutEvery(openAiStream({who, who, who}), 50), 20);
    });
    auto a = makeProcess(QStringLiteral("na"));
    auto b = makeProcess(QStringLiteral("nb"));
    a->sendMessage(QStringLiteral("alpha"), openAiModel(m_server->baseUrl()));
    b->sendMessage(QStringLiteral("beta"), openAiModel(m_server->baseUrl()));
    // Both are busy at the same moment, so the turns really overlap: being busy is a state of one
    // process and not of the application.
    QVERIFY(a->isBusy() && b->isBusy());
    QVERIFY(waitIdle(*a));
    QVERIFY(waitIdle(*b));
    QCOMPARE(a->messages().last().content(), QStringLiteral("AAA"));
    QCOMPARE(b->messages().last().content(), QStringLiteral("BBB"));
    QVERIFY(storedMessages(QStringLiteral("na")).contains(QStringLiteral("AAA")));
    QVERIFY(storedMessages(QStringLiteral("nb")).contains(QStringLiteral("BBB")));
}

void TestChatProcess::processGoneWhileStreaming()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream(cutEvery(openAiStream({"a", "b", "c"}), 40), 40); });
    auto p = makeProcess(QStringLiteral("note1"));
    p->sendMessage(QStringLiteral("q"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitUntil([&] { return !p->messages().last().content().isEmpty(); }));
    // Noted after the first piece and before the destruction. The same number after the wait shows
    // that neither the destructor nor a late chunk calls back.
    const int updates = int(m_updates.size());
    p.reset(); // the running answer goes with its process
    QTest::qWait(300);
    QCOMPARE(m_updates.size(), updates);
    // what was stored before stays: the question, with the answer marked unfinished
    const QList<ChatMessage> stored = ConversationCodec::decode(storedMessages(QStringLiteral("note1")));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.first().content(), QStringLiteral("q"));
    // Destroying the process is not a cancel: the turn stored at the send stays in the row, and
    // the mark tells a later reader that its answer was cut short.
    QVERIFY(stored.last().has("unfinished"));
}

// The question is stored when it is sent; the answer follows while it streams, marked
// unfinished, and loses the mark when it ends.
void TestChatProcess::answerIsStoredWhileItStreams()
{
    QStringList pieces;
    for (int i = 0; i < 30; ++i)
        pieces << QStringLiteral("p%1 ").arg(i);
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(cutEvery(openAiStream(pieces), 90), 40); });
    auto p = makeProcess(QStringLiteral("note1"));
    // Set before the send and short against an answer of thirty pieces, so that several
    // checkpoints can fall within the stream.
    p->setCheckpointInterval(50);
    p->sendMessage(QStringLiteral("question"), openAiModel(m_server->baseUrl()));
    QVERIFY(p->isBusy());
    // The mark is 32 hexadecimal digits that differ from run to run, so it is removed here. Only
    // the key and value are cut out, which leaves the comma before each closing brace in the
    // expected text. Both messages of the turn carry the mark.
    QCOMPARE(withoutTimestamps(storedMessages(QStringLiteral("note1"))).remove(QRegularExpression(QStringLiteral("\"unfinished\":\"[0-9a-f]{32}\""))),
             QStringLiteral(R"([{"role":"user","content":"question","timestamp":T,},)"
                            R"({"role":"assistant","content":"","timestamp":T,"model":"model-id",}])"));
    // a checkpoint while the answer still arrives
    QVERIFY(waitUntil([&] {
        // The stored text alone would prove little, since the save at the end also starts with "p0
        // ". Being busy at the same time shows that the row was written by a checkpoint.
        const QList<ChatMessage> stored = ConversationCodec::decode(storedMessages(QStringLiteral("note1")));
        return p->isBusy() && stored.size() == 2 && stored.last().content().startsWith(QStringLiteral("p0 "));
    }));
    QVERIFY(storedMessages(QStringLiteral("note1")).contains(QStringLiteral("\"unfinished\":")));
    QVERIFY(waitIdle(*p));
    const QString done = storedMessages(QStringLiteral("note1"));
    QVERIFY(!done.contains(QStringLiteral("unfinished")));
    // The whole text must be there in order, so nothing that arrived after the last checkpoint is
    // lost in the closing save.
    QVERIFY(done.contains(pieces.join(QString())));
    QVERIFY(p->lastSaveFailure().isEmpty());
}

// No write per piece: with the checkpoint a long way off, the row keeps the state of the
// send while every piece arrives.
void TestChatProcess::checkpointsAreTimedNotPerPiece()
{
    m_server->setHandler([](const FakeRequest &) {
        return FakeResponse::stream(cutEvery(openAiStream({"a", "b", "c", "d", "e", "f"}), 60), 20);
    });
    auto p = makeProcess(QStringLiteral("note1"));
    // An hour, so no checkpoint can fall due during the test and a write while the answer streams
    // would have to come from a piece.
    p->setCheckpointInterval(3600 * 1000);
    p->sendMessage(QStringLiteral("q"), openAiModel(m_server->baseUrl()));
    const QString atSend = storedMessages(QStringLiteral("note1"));
    // Also ends when the turn does, because the last piece and the end can arrive together and the
    // busy state would then be missed.
    QVERIFY(waitUntil([&] { return p->messages().last().content() == QStringLiteral("abcdef") || !p->isBusy(); }));
    // Once the turn has ended, the closing save has rightly changed the row, so the comparison
    // makes sense only while it is still running.
    if (p->isBusy())
        QCOMPARE(storedMessages(QStringLiteral("note1")), atSend);
    QVERIFY(waitIdle(*p));
    // The closing save does not wait for the interval; otherwise an answer shorter than one
    // checkpoint would stay unsaved.
    QVERIFY(storedMessages(QStringLiteral("note1")).contains(QStringLiteral("abcdef")));
}

// A turn cut short reads back with its text so far and its mark; nothing is sent again.
void TestChatProcess::interruptedAnswerReadsBackMarked()
{
    // The row as it looks after the application stopped in the middle of an answer: some text and
    // the mark, with no process left to finish it.
    DatabaseService::instance().saveConversation(
        m_notebook, QStringLiteral("note1"), QStringLiteral("X"),
        QStringLiteral(R"([{"role":"user","content":"q","timestamp":1},)"
                       R"({"role":"assistant","content":"half an","timestamp":1,"model":"m","unfinished":"0123"}])"));
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"x"})}); });
    auto p = makeProcess(QStringLiteral("note1"));
    QCOMPARE(p->messages().size(), 2);
    QCOMPARE(p->messages().last().content(), QStringLiteral("half an"));
    // Loading drops other extra keys but keeps this one, so the chat can show that the answer is
    // incomplete.
    QVERIFY(p->messages().last().has("unfinished"));
    QVERIFY(!p->isBusy());
    // Lets queued work run first. A resend put off to the event loop would otherwise go unnoticed
    // by the count of requests.
    QCoreApplication::processEvents();
    QCOMPARE(m_server->requests().size(), 0);
    // the next turn keeps it as it is
    p->sendMessage(QStringLiteral("next"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    const QList<ChatMessage> stored = ConversationCodec::decode(storedMessages(QStringLiteral("note1")));
    QCOMPARE(stored.size(), 4);
    // Indexes 0 and 1 are the interrupted turn, 2 and 3 the new one. Ending a turn removes only
    // its own mark, not one left by an earlier turn.
    QVERIFY(stored.at(1).has("unfinished"));
    QVERIFY(!stored.at(3).has("unfinished"));
}

// A row that cannot be read is never written over; the failure is reported.
void TestChatProcess::damagedRowIsNeverWrittenOver()
{
    const QString damaged = QStringLiteral("{not json");
    DatabaseService::instance().saveConversation(m_notebook, QStringLiteral("note1"), QStringLiteral("X"), damaged);
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"a"})}); });
    auto p = makeProcess(QStringLiteral("note1"));
    QStringList failures;
    p->setStoreFailureHandler([&](const QString &f) { failures << f; });
    // The handler is set only after loading, so a failure to load has to be asked for here; the
    // handler's list covers the later attempts to save.
    QVERIFY(!p->loadFailure().isEmpty());
    p->sendMessage(QStringLiteral("q"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    // The turn itself runs to its end, but the row is still the damaged text, letter for letter.
    // Writing the new turn over it would destroy what might yet be recovered by hand.
    QCOMPARE(storedMessages(QStringLiteral("note1")), damaged);
    QVERIFY(!failures.isEmpty());
    QVERIFY(p->lastSaveFailure().startsWith(QStringLiteral("The stored conversation cannot be read")));
}

// A note deleted by another writer while its answer streams is not brought back.
void TestChatProcess::noteDeletedElsewhereIsReported()
{
    // The note must exist when the chat loads: a chat on an id that never had a note has no
    // deletion to notice.
    const QString id = realNote();
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream(cutEvery(openAiStream({"a", "b", "c"}), 40), 40); });
    auto p = makeProcess(id);
    QStringList failures;
    p->setStoreFailureHandler([&](const QString &f) { failures << f; });
    p->sendMessage(QStringLiteral("q"), openAiModel(m_server->baseUrl()));
    // Shows that the send had stored the turn, so the missing row further down is due to the
    // deletion and not to a save that never took place.
    QVERIFY(DatabaseService::instance().getConversation(m_notebook, id));
    DatabaseService::instance().deleteNote(m_notebook, id);
    QVERIFY(waitIdle(*p));
    // The checkpoints and the closing save come after the deletion; none of them may create the
    // row or the note again.
    QVERIFY(!DatabaseService::instance().getConversation(m_notebook, id));
    QVERIFY(!DatabaseService::instance().noteExists(m_notebook, id));
    QCOMPARE(p->lastSaveFailure(), QStringLiteral("The note was deleted elsewhere"));
    // Comparing the whole list also checks the number: the user is told once, however many saves
    // were attempted for the deleted note.
    QCOMPARE(failures, QStringList{QStringLiteral("The note was deleted elsewhere")});
}

// Another writer added a turn after this chat loaded: a send keeps both.
void TestChatProcess::turnAddedElsewhereIsKept()
{
    const QString id = realNote();
    const QString one = QStringLiteral(R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1"}])");
    DatabaseService::instance().saveConversation(m_notebook, id, QStringLiteral("X"), one);
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"a3"})}); });
    auto p = makeProcess(id);
    // Written after the process has loaded, so its own list still ends at a1. A send that stored
    // only that list would erase q2 and a2.
    DatabaseService::instance().saveConversation(
        m_notebook, id, QStringLiteral("X"),
        QStringLiteral(R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},)"
                       R"({"role":"user","content":"q2","timestamp":5},{"role":"assistant","content":"a2","timestamp":5}])"));
    p->sendMessage(QStringLiteral("q3"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*p));
    QStringList contents;
    for (const ChatMessage &m : ConversationCodec::decode(storedMessages(id)))
        contents << m.content();
    // The outside turn keeps its place before the new question: the send first takes in what the
    // row has gained and then adds q3.
    QCOMPARE(contents, (QStringList{"q1", "a1", "q2", "a2", "q3", "a3"}));
    // the chat shows what is stored
    QStringList shown;
    for (const ChatMessage &m : p->messages())
        shown << m.content();
    QCOMPARE(shown, contents);
    // In the list as first loaded, the new answer would stand at index 3. The two messages taken
    // in move it to 5, so the process must follow its running answer when the list grows.
    QCOMPARE(p->lastAnswerIndex(), 5);
}

void TestChatProcess::idleChatTakesOutsideChanges()
{
    const QString id = realNote();
    DatabaseService::instance().saveConversation(m_notebook, id, QStringLiteral("X"),
                                                 QStringLiteral(R"([{"role":"user","content":"q1"}])"));
    auto p = makeProcess(id);
    // The return value says whether anything was taken over, so a caller can skip redrawing an
    // unchanged chat.
    QVERIFY(!p->refreshFromStore()); // nothing changed
    DatabaseService::instance().saveConversation(
        m_notebook, id, QStringLiteral("X"),
        QStringLiteral(R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1"}])"));
    QVERIFY(p->refreshFromStore());
    QCOMPARE(p->messages().size(), 2);
    // False again right after a change was taken: the process remembers the state it has read and
    // does not report it twice.
    QVERIFY(!p->refreshFromStore());
}

// Two chats of the same note (as two processes would have) stream at once: both turns end
// complete in the store, each where it was first stored.
void TestChatProcess::twoChatsStreamIntoOneNote()
{
    const QString id = realNote();
    m_server->setHandler([](const FakeRequest &r) {
        // the second chat's history holds the first question: it is told apart by its own
        const QString who = r.body.contains("beta") ? QStringLiteral("B") : QStringLiteral("A");
        // Twelve equal letters for each chat, so a lost, doubled or misplaced piece shows in the
        // length or the letters of the stored answer.
        QStringList pieces;
        for (int i = 0; i < 12; ++i)
            pieces << who;
        return FakeResponse::stream(cutEvery(openAiStream(pieces), 70), 15);
    });
    auto a = makeProcess(id);
    auto b = makeProcess(id);
    // A very short interval on both sides makes the writes of the two chats alternate many times,
    // each finding the other's half-finished turn in the row.
    a->setCheckpointInterval(10);
    b->setCheckpointInterval(10);
    // The order of these two calls decides the order of the turns in the store, since each send
    // stores its turn before returning.
    a->sendMessage(QStringLiteral("alpha"), openAiModel(m_server->baseUrl()));
    b->sendMessage(QStringLiteral("beta"), openAiModel(m_server->baseUrl()));
    QVERIFY(waitIdle(*a));
    QVERIFY(waitIdle(*b));
    QStringList contents;
    for (const ChatMessage &m : ConversationCodec::decode(storedMessages(id)))
        contents << m.content();
    // Both turns are complete and in the order of sending. Each chat must update only its own turn
    // in the shared row; if it wrote its whole list, it would put back an older state of the
    // other's answer.
    QCOMPARE(contents, (QStringList{"alpha", QString(12, QLatin1Char('A')), "beta", QString(12, QLatin1Char('B'))}));
    // Each process has to remove its own mark when it ends, and the one that ends later must not
    // bring back the mark of the other.
    QVERIFY(!storedMessages(id).contains(QStringLiteral("unfinished")));
    QVERIFY(a->lastSaveFailure().isEmpty() && b->lastSaveFailure().isEmpty());
}

// Runs the slots with an event loop but no window system; the timers, the streams and the local
// server all depend on that loop.
QTEST_GUILESS_MAIN(TestChatProcess)
#include "tst_chat_process.moc"
