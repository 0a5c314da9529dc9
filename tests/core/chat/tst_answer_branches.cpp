// Reasoning, token counts and alternatives of answers, end to end: a note's chat against
// fake providers streaming each provider's own format over real HTTP, with what is stored,
// what is shown and what is sent as history.
#include "chat/chat_process.h"
#include "chat/conversation_tree.h"
#include "chat/platform_clients.h"
#include "fake_http_server.h"
#include "reasoning_streams.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace FakeProviders;

namespace {
// Every test model differs only in its type and base URL: the type selects the provider, and the
// URL sends the request to the local fake server.
AIModel modelOf(ModelType type, const QString &baseUrl)
{
    return AIModel(QStringLiteral("model-id"), QStringLiteral("Test Model"), QStringLiteral("provider-model"), baseUrl,
                   QStringLiteral("Maker"), QStringLiteral("sk-1"), 0.5, 512, type);
}

// A missing key and a value that is not a string both give an empty QString, so rows that expect
// no reasoning pass when the field is absent.
QString text(const ChatMessage &m, const char *key)
{
    const auto it = m.fields.find(key);
    return it != m.fields.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Gives -1 when the message has no usage object or the key is not in it. A missing count therefore
// never equals an expected one and also fails a check for zero or more.
qint64 count(const ChatMessage &m, const char *key)
{
    const auto usage = m.fields.find(MessageKeys::Usage);
    if (usage == m.fields.end() || !usage->is_object() || !usage->contains(key))
        return -1;
    return usage->at(key).get<qint64>();
}

// The conversation as a reader that knows only role and content sees it.
QStringList plainReading(const QString &stored)
{
    // Stored text that is not a JSON array, or is empty, gives an empty list, so a lost
    // conversation shows up as a failed comparison.
    QStringList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(stored.toUtf8()).array())
        out.append(v.toObject().value(QStringLiteral("role")).toString() + QLatin1Char(':')
                   + v.toObject().value(QStringLiteral("content")).toString());
    return out;
}

// Builds the same "role:content" strings as plainReading, so the messages in memory and the stored
// text can be compared directly.
QStringList shown(const QList<ChatMessage> &messages)
{
    QStringList out;
    for (const ChatMessage &m : messages)
        out.append(m.role() + QLatin1Char(':') + m.content());
    return out;
}
} // namespace

// Each test sets a handler on the fake server, builds a ChatProcess for one note, drives it by
// message index and waits until it is idle. It then compares three views: the messages shown, the
// text in the database and the body of the last HTTP request. Questions sit at even indexes and
// answers at odd ones, so index 1 is the first answer.
class TestAnswerBranches : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void reasoningAndUsageApart_data();
    void reasoningAndUsageApart();
    void regenerateKeepsEarlierAnswers();
    void editedQuestionBranchesTheTurnsAfterIt();
    void deleteAtAForkRemovesOnlyTheShownAlternative();
    void cancelledRegenerationBringsBackTheAnswer();
    void alternativesSurviveReloadAndOldReaders();

private:
    std::unique_ptr<ChatProcess> makeProcess(const QString &noteId);
    QString stored(const QString &noteId);
    // Answers stream in over HTTP, so this wait has to follow each send, regeneration or edit
    // before messages, stored text or requests are checked.
    bool waitIdle(ChatProcess &p) { return waitUntil([&] { return !p.isBusy(); }, 8000); }
    // Answers each question with "answer N to <question>" (N counting requests).
    void answerByCount();
    // Needs at least one request to have arrived. The body is raw JSON and the tests match pieces
    // of it as text, so key order and spacing matter. A match that starts at the opening bracket
    // of "messages" also fails if anything, such as a system message, precedes the first question.
    QByteArray lastHistory() const { return m_server->requests().last().body; }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    QString m_notebook;
    // Counts update callbacks since the last makeProcess call, which uses it to see that the new
    // process has reported once.
    int m_updates = 0;
};

// QtTest runs this before each test function and before each data row, so every case starts with a
// new environment, notebook and server.
void TestAnswerBranches::init()
{
    m_env = std::make_unique<TestEnvironment>();
    DatabaseService::instance().reset();
    DatabaseService::instance().initialize();
    m_notebook = DatabaseService::instance().createLocalNotebook(QStringLiteral("Default")).id;
    ChatEnvironment::setCurrent(fixedEnvironment());
    AppSetting::setUserStringConfig(SettingsKeys::AiSystemPrompts, QString());
    AppSetting::setUserStringConfig(SettingsKeys::CloudflarePathId, QStringLiteral("acc"));
    m_server = std::make_unique<FakeHttpServer>();
    // The server has to be listening before a test reads its base URL for modelOf. If this check
    // fails, QtTest does not run the test function.
    QVERIFY(m_server->start());
    m_updates = 0;
}

// Runs after each test, also after a failed check. The ChatProcess is a local of the test
// function, so it is already destroyed when the server and database it used are torn down.
void TestAnswerBranches::cleanup()
{
    m_server.reset();
    ChatEnvironment::restoreDefault();
    GeminiClient::resetShared();
    DatabaseService::instance().reset();
    m_env.reset();
}

std::unique_ptr<ChatProcess> TestAnswerBranches::makeProcess(const QString &noteId)
{
    // Must be cleared before construction. In the reload test a second process is built on the
    // same fixture, and a count left from the first would end the wait below at once.
    m_updates = 0;
    auto p = std::make_unique<ChatProcess>(noteId, m_notebook, [this](const QString &, bool, const QString &) { ++m_updates; });
    waitUntil([&] { return m_updates > 0; });
    return p;
}

// Reads the row from the database and not from the process, so it shows what was really saved.
// Without a row it gives an empty string.
QString TestAnswerBranches::stored(const QString &noteId)
{
    const auto row = DatabaseService::instance().getConversation(m_notebook, noteId);
    return row ? row->value(QStringLiteral("messages")).toString() : QString();
}

void TestAnswerBranches::answerByCount()
{
    // The counter is shared because the handler outlives this call. It numbers requests across the
    // whole test, so Q1 sent and then regenerated twice gives "answer 1 to Q1", "answer 2 to Q1"
    // and "answer 3 to Q1", and each text tells which request produced it.
    auto n = std::make_shared<int>(0);
    m_server->setHandler([n](const FakeRequest &r) {
        // Expects a request in the OpenAI format with at least one message, the last being the
        // question; the tests that use this handler all use the openai type.
        const QJsonArray messages = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("messages")).toArray();
        const QString question = messages.last().toObject().value(QStringLiteral("content")).toString();
        return FakeResponse::stream({openAiStream({QStringLiteral("answer %1 to %2").arg(++*n).arg(question)})});
    });
}

void TestAnswerBranches::reasoningAndUsageApart_data()
{
    // The type travels as an int, so the enum need not be registered as a Qt metatype; the test
    // casts it back.
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("reasoning");
    QTest::addColumn<qint64>("input");
    QTest::addColumn<qint64>("output");
    // The rows share these pieces, so different wire formats must give the same text. The leading
    // spaces are part of it: "It is" and " 4." join to "It is 4.". The expected token counts must
    // match the figures that the stream builders write.
    const QStringList thoughts{"Let me think", " about 2+2."};
    const QStringList pieces{"It is", " 4."};
    QTest::newRow("openai reasoning_content") << int(ModelType::deepseek) << openAiReasoningStream(thoughts, pieces)
                                              << "Let me think about 2+2." << qint64(13) << qint64(40);
    QTest::newRow("openrouter reasoning") << int(ModelType::openrouter) << openAiReasoningStream(thoughts, pieces, "reasoning")
                                          << "Let me think about 2+2." << qint64(13) << qint64(40);
    QTest::newRow("anthropic thinking") << int(ModelType::claude) << anthropicThinkingStream(thoughts, pieces)
                                        << "Let me think about 2+2." << qint64(36) << qint64(120);
    QTest::newRow("gemini thought parts") << int(ModelType::gemini) << geminiThoughtStream(thoughts, pieces)
                                          << "Let me think about 2+2." << qint64(8) << qint64(70);
    QTest::newRow("dashscope reasoning_content") << int(ModelType::qwen) << openAiReasoningStream(thoughts, pieces)
                                                 << "Let me think about 2+2." << qint64(13) << qint64(40);
    // This row and the next stream no reasoning, so they check that none is recorded while the
    // usage still is.
    QTest::newRow("workers usage") << int(ModelType::cloudflare) << workersStream(pieces) << QString() << qint64(12) << qint64(7);
    QTest::newRow("openai without reasoning") << int(ModelType::openai) << openAiStream(pieces) << QString() << qint64(9) << qint64(12);
}

void TestAnswerBranches::reasoningAndUsageApart()
{
    QFETCH(int, type);
    QFETCH(QByteArray, stream);
    QFETCH(QString, reasoning);
    QFETCH(qint64, input);
    QFETCH(qint64, output);
    // split anywhere: events and characters arrive in pieces
    m_server->setHandler([stream](const FakeRequest &) { return FakeResponse::stream(cutEvery(stream, 23)); });
    auto p = makeProcess(QStringLiteral("note1"));
    const AIModel model = modelOf(ModelType(type), m_server->baseUrl());
    p->sendMessage(QStringLiteral("2+2?"), model);
    QVERIFY(waitIdle(*p));

    const ChatMessage &answer = p->messages().at(1);
    QCOMPARE(answer.content(), QStringLiteral("It is 4."));
    QCOMPARE(text(answer, MessageKeys::Reasoning), reasoning);
    // Checked both ways: the duration has to be there when reasoning arrived and has to be absent
    // when none did.
    QCOMPARE(answer.has(MessageKeys::ReasoningMs), !reasoning.isEmpty());
    QCOMPARE(count(answer, "inputTokens"), input);
    QCOMPARE(count(answer, "outputTokens"), output);
    // Checks only that the value was recorded, since a missing one reads as -1.
    QVERIFY(count(answer, "firstTokenMs") >= 0);
    if (type == int(ModelType::deepseek))
        QCOMPARE(count(answer, "reasoningTokens"), qint64(31));
    // stored with the answer
    const QList<ChatMessage> back = ConversationCodec::decode(stored(QStringLiteral("note1")));
    // Decoded from the database text, so this proves that the reasoning survives encoding and is
    // not just held in memory.
    QCOMPARE(text(back.at(1), MessageKeys::Reasoning), reasoning);
    QCOMPARE(count(back.at(1), "outputTokens"), output);
    // OpenAI-compatible requests ask for the usage report
    if (type == int(ModelType::openai) || type == int(ModelType::deepseek) || type == int(ModelType::qwen))
        QVERIFY(m_server->requests().first().body.contains(R"("stream_options":{"include_usage":true})"));

    // the reasoning is never sent back
    p->sendMessage(QStringLiteral("and 3+3?"), model);
    QVERIFY(waitIdle(*p));
    // Exactly one request per question; a repeated or extra request would fail here.
    QCOMPARE(m_server->requests().size(), 2);
    // This positive check gives the two negative ones below their meaning: the earlier answer was
    // sent, only without its extras.
    QVERIFY(lastHistory().contains("It is 4."));
    QVERIFY(!lastHistory().contains("Let me think"));
    // The pattern includes the opening of an object, so the request's own "include_usage":true
    // does not match it.
    QVERIFY(!lastHistory().contains("usage\":{\"input"));
}

void TestAnswerBranches::regenerateKeepsEarlierAnswers()
{
    answerByCount();
    const QString note = QStringLiteral("note1");
    auto p = makeProcess(note);
    const AIModel model = modelOf(ModelType::openai, m_server->baseUrl());
    p->sendMessage(QStringLiteral("Q1"), model);
    QVERIFY(waitIdle(*p));
    // The index names the answer to replace, not its question.
    p->regenerate(1, model);
    QVERIFY(waitIdle(*p));
    p->regenerate(1, model);
    QVERIFY(waitIdle(*p));
    // the question asked again, with the history before it (none)
    QVERIFY(lastHistory().contains(R"("messages":[{"role":"user","content":"Q1"}])"));
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1", "assistant:answer 3 to Q1"}));
    auto fork = ConversationTree::forkAt(p->messages(), 1);
    QCOMPARE(fork.count, 3);
    // Alternatives are numbered from zero, so 2 is the third and newest answer: a regeneration
    // shows its own result.
    QCOMPARE(fork.shown, 2);

    // the alternative shown is what the next question is sent with
    QVERIFY(p->showAlternative(1, 0));
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1", "assistant:answer 1 to Q1"}));
    // Switching alternatives also rewrites the stored conversation, so that role and content alone
    // give the shown branch.
    QCOMPARE(plainReading(stored(note)), shown(p->messages()));
    p->sendMessage(QStringLiteral("Q2"), model);
    QVERIFY(waitIdle(*p));
    QVERIFY(lastHistory().contains(
        R"("messages":[{"role":"user","content":"Q1"},{"role":"assistant","content":"answer 1 to Q1"},{"role":"user","content":"Q2"}])"));
    // the turn asked after an alternative belongs to it
    QVERIFY(p->showAlternative(1, 1));
    // Q2 was asked after answer 1, so it disappears here and returns when alternative 0 is shown
    // again.
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1", "assistant:answer 2 to Q1"}));
    QVERIFY(p->showAlternative(1, 0));
    QCOMPARE(shown(p->messages()),
             (QStringList{"user:Q1", "assistant:answer 1 to Q1", "user:Q2", "assistant:answer 4 to Q2"}));
    // With three alternatives the valid numbers are 0 to 2, so 3 is refused.
    QVERIFY(!p->showAlternative(1, 3));
    QVERIFY(!p->showAlternative(0, 1)); // no fork there
}

void TestAnswerBranches::editedQuestionBranchesTheTurnsAfterIt()
{
    answerByCount();
    auto p = makeProcess(QStringLiteral("note1"));
    const AIModel model = modelOf(ModelType::openai, m_server->baseUrl());
    p->sendMessage(QStringLiteral("Q1"), model);
    QVERIFY(waitIdle(*p));
    p->sendMessage(QStringLiteral("Q2"), model);
    QVERIFY(waitIdle(*p));
    p->sendMessage(QStringLiteral("Q3"), model);
    QVERIFY(waitIdle(*p));

    // editing the second question sends only the turns before it
    p->editQuestion(2, QStringLiteral("Q2 edited"), model);
    QVERIFY(waitIdle(*p));
    QVERIFY(lastHistory().contains(
        R"("messages":[{"role":"user","content":"Q1"},{"role":"assistant","content":"answer 1 to Q1"},{"role":"user","content":"Q2 edited"}])"));
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1", "assistant:answer 1 to Q1", "user:Q2 edited",
                                                "assistant:answer 4 to Q2 edited"}));
    // The fork lies at the question, index 2, because an edit replaces the question together with
    // all the turns after it.
    QCOMPARE(ConversationTree::forkAt(p->messages(), 2).count, 2);

    // each branch shows its own turns
    QVERIFY(p->showAlternative(2, 0));
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1", "assistant:answer 1 to Q1", "user:Q2", "assistant:answer 2 to Q2",
                                                "user:Q3", "assistant:answer 3 to Q3"}));
    // an edit inside a hidden branch's history keeps both
    p->editQuestion(0, QStringLiteral("Q1 again"), model);
    QVERIFY(waitIdle(*p));
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1 again", "assistant:answer 5 to Q1 again"}));
    QVERIFY(p->showAlternative(0, 0));
    // Six messages are the three original turns. The inner fork at index 2 kept its own choice,
    // alternative 0, while the outer branch was hidden.
    QCOMPARE(p->messages().size(), 6);
    // The edited Q2 can still be reached, so the edit of Q1 did not drop the fork nested in the
    // older branch.
    QVERIFY(p->showAlternative(2, 1));
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1", "assistant:answer 1 to Q1", "user:Q2 edited",
                                                "assistant:answer 4 to Q2 edited"}));
}

void TestAnswerBranches::deleteAtAForkRemovesOnlyTheShownAlternative()
{
    answerByCount();
    const QString note = QStringLiteral("note1");
    auto p = makeProcess(note);
    const AIModel model = modelOf(ModelType::openai, m_server->baseUrl());
    p->sendMessage(QStringLiteral("Q1"), model);
    QVERIFY(waitIdle(*p));
    p->regenerate(1, model);
    QVERIFY(waitIdle(*p));
    // There are now two levels: Q1 and Q1b are alternatives at index 0, and under Q1 there are two
    // answers at index 1. The deletions below undo them from the outside in.
    p->editQuestion(0, QStringLiteral("Q1b"), model);
    QVERIFY(waitIdle(*p));

    // the edited question goes with its answer; the question it replaced comes back
    p->deleteMessage(0);
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1", "assistant:answer 2 to Q1"}));
    // A count of 1 means that no fork is left at this index.
    QCOMPARE(ConversationTree::forkAt(p->messages(), 0).count, 1);
    // the regenerated answer goes; the first one comes back and the question stays
    p->deleteMessage(1);
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q1", "assistant:answer 1 to Q1"}));
    QCOMPARE(ConversationTree::forkAt(p->messages(), 1).count, 1);
    QCOMPARE(plainReading(stored(note)), shown(p->messages()));
    // Once the last alternative is gone, the stored text must not keep the key either.
    QVERIFY(!stored(note).contains(QStringLiteral("branches")));
    // without alternatives the usual rule holds
    p->deleteMessage(1);
    // With no fork, deleting the answer takes its question along, which leaves the conversation
    // empty.
    QVERIFY(p->messages().isEmpty());
}

void TestAnswerBranches::cancelledRegenerationBringsBackTheAnswer()
{
    m_server->setHandler([](const FakeRequest &) {
        return FakeResponse::stream(cutEvery(openAiStream({"slow", " answer", " never", " ends"}), 60), 80);
    });
    const QString note = QStringLiteral("note1");
    // The answer to be replaced is saved directly, as the handler only serves the slow stream.
    // This has to come before makeProcess so that the process finds it.
    DatabaseService::instance().saveConversation(m_notebook, note, QStringLiteral("X"),
                                                 QStringLiteral(R"([{"role":"user","content":"Q"},{"role":"assistant","content":"kept"}])"));
    auto p = makeProcess(note);
    p->regenerate(1, modelOf(ModelType::openai, m_server->baseUrl()));
    // Waits until partial text has taken the place of "kept". Cancelling earlier would not show
    // that a half-written answer is undone.
    QVERIFY(waitUntil([&] { return p->messages().at(1).content().startsWith(QStringLiteral("slow")); }));
    p->cancel();
    // There is no wait after cancel: the old answer must be back, both shown and stored, by the
    // time the call returns.
    QCOMPARE(shown(p->messages()), (QStringList{"user:Q", "assistant:kept"}));
    QCOMPARE(plainReading(stored(note)), (QStringList{"user:Q", "assistant:kept"}));
}

void TestAnswerBranches::alternativesSurviveReloadAndOldReaders()
{
    answerByCount();
    const QString note = QStringLiteral("note1");
    const AIModel model = modelOf(ModelType::openai, m_server->baseUrl());
    {
        auto p = makeProcess(note);
        p->sendMessage(QStringLiteral("Q1"), model);
        QVERIFY(waitIdle(*p));
        p->regenerate(1, model);
        QVERIFY(waitIdle(*p));
        // Goes back to the older answer before closing, so the reload has to restore the choice
        // made and not simply the newest alternative.
        QVERIFY(p->showAlternative(1, 0));
    }
    // a reader of today's keys sees the branch last shown
    QCOMPARE(plainReading(stored(note)), (QStringList{"user:Q1", "assistant:answer 1 to Q1"}));
    // The first process was destroyed at the end of the block, so this one can know the
    // conversation only from the database.
    auto again = makeProcess(note);
    QCOMPARE(shown(again->messages()), (QStringList{"user:Q1", "assistant:answer 1 to Q1"}));
    QCOMPARE(ConversationTree::forkAt(again->messages(), 1).count, 2);
    // The hidden answer must have been stored with its text, not just counted.
    QVERIFY(again->showAlternative(1, 1));
    QCOMPARE(shown(again->messages()), (QStringList{"user:Q1", "assistant:answer 2 to Q1"}));
    // continuing after a reload sends the shown branch
    again->sendMessage(QStringLiteral("Q2"), model);
    QVERIFY(waitIdle(*again));
    QVERIFY(lastHistory().contains(R"({"role":"assistant","content":"answer 2 to Q1"},{"role":"user","content":"Q2"}])"));
}

// Runs the tests with a QCoreApplication, which provides the event loop for the network code
// without needing a display. The moc include below is required because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(TestAnswerBranches)
#include "tst_answer_branches.moc"
