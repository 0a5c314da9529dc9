// The two streaming clients of our own, over real HTTP against fake Workers AI and
// DashScope servers: request shapes, pieces split anywhere, and every failure path.
#include "chat/chat_turn.h"
#include "chat/network_service.h"
#include "chat/qwen_service.h"
#include "chat/text_chat_model.h"
#include "common/quorlin_error.h"
#include "fake_http_server.h"
#include "fake_providers.h"
#include "stream_probe.h"
#include "test_support.h"

#include <QtTest>

using namespace FakeProviders;

namespace {
// The answer the fake Workers AI server streams, held as the pieces the client must hand on
// unchanged. It mixes one-byte letters, two Chinese characters of three UTF-8 bytes each and an
// emoji of four, so a network cut can fall inside a character. Joined, it is also the text
// expected in the history.
const QStringList Answer{QStringLiteral("Hel"), QStringLiteral("lo, 世界"), QStringLiteral(" 😀!")};

// Parses the expected body and dumps it again without spacing, so a literal may be laid out freely
// in a test while the client's bytes must equal the dump exactly.
QByteArray compact(const QByteArray &json)
{
    return QByteArray::fromStdString(OrderedJson::parse(json.toStdString()).dump());
}
} // namespace

// A typical test installs a handler on the fake server, builds a client on its base URL, starts a
// chatStream call and lets a StreamProbe gather pieces, ends and failures while the event loop
// turns. What the client sent is then read from the server's request list. TextChatModel keeps its
// own history between calls, whereas QwenService is handed the history with the call. A slot
// ending in _data feeds its rows to the slot of the same name.
class TestStreamingClients : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cloudflareRequestAndAnswer();
    void cloudflareSplitAnywhere_data();
    void cloudflareSplitAnywhere();
    void cloudflareFailures_data();
    void cloudflareFailures();
    void cloudflareStallTimesOut();
    void cloudflareConstruction_data();
    void cloudflareConstruction();
    void cloudflareRoles();
    void cancelStopsAtOnce();
    void doneRulesOverHttp();
    void qwenRequestAndAnswer();
    void qwenSplitAnywhere();
    void qwenFailures_data();
    void qwenFailures();
    void qwenEmptyEndpointPostsToBase();

private:
    // Plain pointer to the server that m_owned holds. init() sets both together, so it stays valid
    // until the next init().
    FakeHttpServer *m_server = nullptr;
    std::unique_ptr<FakeHttpServer> m_owned;
};

// QtTest calls this before each test function and again for each data row, so request counts start
// from a new server and requests().first() belongs to the current test. Assigning m_owned destroys
// the server of the test before. If the start fails, the test body is skipped.
void TestStreamingClients::init()
{
    m_owned = std::make_unique<FakeHttpServer>();
    m_server = m_owned.get();
    QVERIFY(m_server->start());
}

void TestStreamingClients::cloudflareRequestAndAnswer()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({workersStream(Answer)}); });
    TextChatModel chat(QStringLiteral("acc123"), QStringLiteral("cf-key"), m_server->baseUrl(), 256,
                       QStringLiteral("@cf/meta/llama-3.1-8b-instruct"), 0.5);
    QCOMPARE(chat.baseUrl(), m_server->baseUrl() + QStringLiteral("/client/v4/accounts/acc123/ai/run"));
    // The entry loaded as "system" is expected as "assistant" in the body below. The one system
    // message there comes from setSystemPrompt and stands ahead of the whole history.
    chat.loadMessages({{QStringLiteral("user"), QStringLiteral("q1")},
                       {QStringLiteral("system"), QStringLiteral("Error: boom")},
                       {QStringLiteral("assistant"), QStringLiteral("a1")}});
    chat.setSystemPrompt(QStringLiteral("Be brief."));
    StreamProbe probe(chat.chatStream(QStringLiteral("q2 “quoted”")));
    QVERIFY(probe.wait());
    // A finished stream reports one outcome: one end and no failure.
    QCOMPARE(probe.failures, 0);
    QCOMPARE(probe.ends, 1);
    QCOMPARE(probe.pieces, Answer);

    QCOMPARE(m_server->requests().size(), 1);
    const FakeRequest &req = m_server->requests().first();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.path, QByteArray("/client/v4/accounts/acc123/ai/run/@cf/meta/llama-3.1-8b-instruct"));
    QCOMPARE(req.header("authorization"), QByteArray("Bearer cf-key"));
    QCOMPARE(req.header("content-type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(req.header("accept"), QByteArray("text/event-stream"));
    // The body is compared as bytes, so key order, the form of 0.5 and the unescaped UTF-8 quotes
    // count as well as the values. The order of messages is system prompt, three loaded entries,
    // new question.
    QCOMPARE(req.body, compact(R"({"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"q1"},)"
                               R"({"role":"assistant","content":"Error: boom"},{"role":"assistant","content":"a1"},)"
                               R"({"role":"user","content":"q2 “quoted”"}],"max_tokens":256,"temperature":0.5,"stream":true})"));

    // the question and the finished answer join the history
    QCOMPARE(chat.messages().size(), 5);
    QCOMPARE(chat.messages().last().role, cloudflare::Role::assistant);
    QCOMPARE(chat.messages().last().content, Answer.join(QString()));
    QCOMPARE(cloudflare::roleDisplay(cloudflare::Role::user), QStringLiteral("Role.user"));
}

void TestStreamingClients::cloudflareSplitAnywhere_data()
{
    // Byte offsets at which cutAt divides the stream. indexOf on a QByteArray counts bytes, not
    // characters.
    QTest::addColumn<QList<int>>("cuts");
    const QByteArray stream = workersStream(Answer);
    const int emoji = int(stream.indexOf("\xF0\x9F\x98\x80"));
    const int han = int(stream.indexOf("世"));
    QTest::newRow("inside the emoji") << QList<int>{emoji + 1, emoji + 2, emoji + 3};
    QTest::newRow("inside a CJK character") << QList<int>{han + 1, han + 2};
    QTest::newRow("before each line break") << QList<int>{int(stream.indexOf('\n')), int(stream.indexOf('\n', 40))};
    QTest::newRow("inside the prefix") << QList<int>{2, 5, 6};
    QTest::newRow("inside [DONE]") << QList<int>{int(stream.indexOf("[DO")) + 3};
}

// The pieces must follow the events and not the network chunks, so the client has to hold back an
// incomplete line or character until its remaining bytes arrive. The handler refers to stream and
// cuts, which live until the function returns and so outlast the wait.
void TestStreamingClients::cloudflareSplitAnywhere()
{
    QFETCH(QList<int>, cuts);
    const QByteArray stream = workersStream(Answer, "\r\n");
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(cutAt(stream, cuts), 5); });
    TextChatModel chat(QStringLiteral("a"), QStringLiteral("k"), m_server->baseUrl(), 10, QStringLiteral("m"), 0.7);
    StreamProbe probe(chat.chatStream(QStringLiteral("q")));
    QVERIFY(probe.wait());
    // Comparing the text and not a count puts the failure message into the test report.
    QCOMPARE(probe.failure, QString());
    QCOMPARE(probe.pieces, Answer);
}

void TestStreamingClients::cloudflareFailures_data()
{
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("exact");
    // Whether the log must hold a "Stream processing error" line. Rows refused by their status
    // expect none; rows that break while the stream is being read expect one. The exact column is
    // false where the end of the message comes from the network layer and may vary.
    QTest::addColumn<bool>("consoleLine");
    QTest::newRow("400 with body") << FakeResponse::json(400, R"({"errors":[{"message":"bad input ü"}],"success":false})")
                                   << QStringLiteral(R"(Error in chat stream: HTTP error 400: {"errors":[{"message":"bad input ü"}],"success":false})")
                                   << true << false;
    QTest::newRow("401") << FakeResponse::text(401, "Unauthorized") << QStringLiteral("Error in chat stream: HTTP error 401: Unauthorized")
                         << true << false;
    // The byte FF cannot occur in UTF-8. In an error body it is replaced by U+FFFD so the rest
    // stays readable, while bad bytes inside a stream are a failure of their own, as in the last
    // row.
    QTest::newRow("500 bad bytes replaced") << FakeResponse::text(500, "oops \xFF")
                                            << QStringLiteral("Error in chat stream: HTTP error 500: oops \uFFFD") << true << false;
    // HTTP counts 201 as success, yet the client does not take it as the start of an answer and
    // reports the body as error text.
    QTest::newRow("201 is not 200") << FakeResponse::text(201, "created") << QStringLiteral("Error in chat stream: HTTP error 201: created")
                                    << true << false;
    FakeResponse drop = FakeResponse::stream({workersStream({"a"}).left(30)}, 5);
    drop.dropAfterChunks = true;
    QTest::newRow("dropped mid-answer") << drop << QStringLiteral("Error in chat stream: ") << false << true;
    // C3 opens a two-byte character and needs a byte from 80 to BF next. 28 is "(", so no later
    // byte can complete the character, and the client must fail and not wait for more.
    QTest::newRow("malformed UTF-8") << FakeResponse::stream({"data: {\"response\":\"\xC3\x28\"}\n\n"})
                                     << QStringLiteral("Error in chat stream: Malformed UTF-8 in the response") << true << true;
}

void TestStreamingClients::cloudflareFailures()
{
    QFETCH(FakeResponse, response);
    QFETCH(QString, failure);
    QFETCH(bool, exact);
    QFETCH(bool, consoleLine);
    LogCapture log;
    m_server->setHandler([&](const FakeRequest &) { return response; });
    TextChatModel chat(QStringLiteral("a"), QStringLiteral("k"), m_server->baseUrl(), 10, QStringLiteral("m"), 0.7);
    StreamProbe probe(chat.chatStream(QStringLiteral("q")));
    QVERIFY(probe.wait());
    QCOMPARE(probe.ends, 0);
    QCOMPARE(probe.failures, 1);
    // An inexact message must start with the expected text and be longer than it, so a failure
    // that gives no reason after the colon is caught too.
    if (exact)
        QCOMPARE(probe.failure, failure);
    else
        QVERIFY2(probe.failure.startsWith(failure) && probe.failure.size() > failure.size(), qPrintable(probe.failure));
    QCOMPARE(log.contains(QStringLiteral("Stream processing error: ")), consoleLine);
    // a failed request adds no answer to the history
    QCOMPARE(chat.messages().size(), 1);
}

void TestStreamingClients::cloudflareStallTimesOut()
{
    LogCapture log;
    FakeResponse stall = FakeResponse::stream({"data: {\"response\":\"a\"}\n\n", "data: {\"response\":\"b\"}\n\n"});
    // The second event is held back for 3000 ms, ten times the 300 ms receive limit set below,
    // which the message shows as 0.3 s. The piece that came before the stall stays delivered.
    stall.chunks[1].delayMs = 3000;
    m_server->setHandler([&](const FakeRequest &) { return stall; });
    TextChatModel chat(QStringLiteral("a"), QStringLiteral("k"), m_server->baseUrl(), 10, QStringLiteral("m"), 0.7);
    chat.networkService().setTimeouts(1000, 300);
    StreamProbe probe(chat.chatStream(QStringLiteral("q")));
    QVERIFY(probe.wait());
    QCOMPARE(probe.pieces, QStringList{"a"});
    QCOMPARE(probe.failure, QStringLiteral("Error in chat stream: Receive timeout: no data received for 0.3 s"));
    QVERIFY(log.contains(QStringLiteral("Stream processing error: Receive timeout")));
}

void TestStreamingClients::cloudflareConstruction_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("failure");
    // Values made of spaces or tabs count as empty. The account is checked before the key, so a
    // call lacking both names the account.
    QTest::newRow("blank account") << QStringLiteral("  ") << QStringLiteral("k") << QStringLiteral("Account ID cannot be empty");
    QTest::newRow("both empty: account first") << QString() << QString() << QStringLiteral("Account ID cannot be empty");
    QTest::newRow("blank key") << QStringLiteral("a") << QStringLiteral(" \t") << QStringLiteral("API Key cannot be empty");
}

void TestStreamingClients::cloudflareConstruction()
{
    QFETCH(QString, account);
    QFETCH(QString, key);
    QFETCH(QString, failure);
    try {
        // The refusal comes from the constructor itself, before a stream is started. If it does
        // not throw, QFAIL ends the test.
        TextChatModel chat(account, key, QStringLiteral("https://x"), 1, QStringLiteral("m"), 0.1);
        QFAIL("constructed");
    } catch (const QuorlinError &e) {
        QCOMPARE(e.message(), failure);
    }
}

void TestStreamingClients::cloudflareRoles()
{
    TextChatModel chat(QStringLiteral("a"), QStringLiteral("k"), m_server->baseUrl(), 1, QStringLiteral("m"), 0.1);
    // The change of role happens on loading, so both the history and the JSON made from it say
    // "assistant".
    chat.loadMessages({{QStringLiteral("system"), QStringLiteral("s")}});
    QCOMPARE(chat.messages().first().role, cloudflare::Role::assistant);
    QCOMPARE(chat.messages().first().toJson().dump(), std::string(R"({"role":"assistant","content":"s"})"));
    try {
        // The first entry is valid and the second is not: one unknown role makes the whole call
        // throw. The request count below shows that loading a history contacts no server.
        chat.loadMessages({{QStringLiteral("user"), QStringLiteral("q")}, {QStringLiteral("tool"), QStringLiteral("x")}});
        QFAIL("accepted");
    } catch (const QuorlinError &e) {
        QCOMPARE(e.message(), QStringLiteral("Invalid role"));
    }
    QCOMPARE(m_server->requests().size(), 0);
}

void TestStreamingClients::cancelStopsAtOnce()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream(cutEvery(workersStream(Answer), 20), 40); });
    TextChatModel chat(QStringLiteral("a"), QStringLiteral("k"), m_server->baseUrl(), 10, QStringLiteral("m"), 0.7);
    StreamProbe probe(chat.chatStream(QStringLiteral("q")));
    // Waiting for a piece puts the cancel in the middle of an answer that has begun and not before
    // it.
    QVERIFY(waitUntil([&]() { return !probe.pieces.isEmpty(); }));
    probe.stream->cancel();
    QCOMPARE(probe.stream->state(), TextPieceStream::State::Cancelled);
    // Counted right after the cancel. The 400 ms that follow keep the event loop turning so that
    // later chunks could arrive, and none of their text may be handed on. A cancelled stream
    // reports neither an end nor a failure, so a caller must not wait for either.
    const int seen = int(probe.pieces.size());
    QTest::qWait(400);
    QCOMPARE(probe.pieces.size(), seen);
    QCOMPARE(probe.ends + probe.failures, 0);
    // an unfinished answer is not added to the history
    QCOMPARE(chat.messages().size(), 1);

    // dropping the stream cancels it as well, and the client is usable again
    StreamProbe second(chat.chatStream(QStringLiteral("again")));
    QVERIFY(waitUntil([&]() { return !second.pieces.isEmpty(); }));
    second.stream.reset();
    QTest::qWait(200);
    QCOMPARE(second.ends + second.failures, 0);
}

void TestStreamingClients::doneRulesOverHttp()
{
    // Workers AI: the chunk after [DONE] ends the answer without waiting for the server
    FakeResponse workers = FakeResponse::stream({"data: {\"response\":\"a\"}\n\ndata: [DONE]\n\n",
                                                 "data: {\"response\":\"late\"}\n\n", "data: {\"response\":\"later\"}\n\n"});
    workers.chunks[1].delayMs = 100;
    workers.chunks[2].delayMs = 5000;
    m_server->setHandler([&](const FakeRequest &) { return workers; });
    TextChatModel chat(QStringLiteral("a"), QStringLiteral("k"), m_server->baseUrl(), 10, QStringLiteral("m"), 0.7);
    StreamProbe cf(chat.chatStream(QStringLiteral("q")));
    // The limit of 2000 ms lies between the two delays. The chunk sent after 100 ms must end the
    // answer; a client waiting for the server to close would still be held up by the chunk delayed
    // 5000 ms. The text "late", in the chunk that ends the answer, is dropped.
    QVERIFY(cf.wait(2000));
    QCOMPARE(cf.ends, 1);
    QCOMPARE(cf.pieces, QStringList{"a"});

    // Qwen: reading goes on after [DONE] until the server closes
    m_server->setHandler([](const FakeRequest &) {
        return FakeResponse::stream({"data: [DONE]\n", "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n"}, 50);
    });
    QwenService qwen(QStringLiteral("k"), m_server->baseUrl(), QString(), QStringLiteral("m"));
    StreamProbe q(qwen.chatStream(QStringLiteral("q"), {}));
    QVERIFY(q.wait());
    QCOMPARE(q.ends, 1);
    QCOMPARE(q.pieces, QStringList{"after"});
}

void TestStreamingClients::qwenRequestAndAnswer()
{
    const QStringList answer{QStringLiteral("我是"), QStringLiteral("通义千问")};
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream({dashScopeStream(answer)}); });
    QwenService qwen(QStringLiteral("sk-q"), m_server->baseUrl(), QwenService::CompatibleEndpoint, QStringLiteral("qwen-plus"));
    qwen.setSystemPrompt(QStringLiteral("You are a helpful assistant."));
    // The entry with an empty role is sent as "user". The question is not in the list: the client
    // puts it last, behind the system prompt and the three history entries.
    StreamProbe probe(qwen.chatStream(QStringLiteral("你是谁"), {{QStringLiteral("user"), QStringLiteral("hi")},
                                                              {QStringLiteral("assistant"), QStringLiteral("hello")},
                                                              {QString(), QStringLiteral("no role")}}));
    QVERIFY(probe.wait());
    QCOMPARE(probe.failure, QString());
    QCOMPARE(probe.pieces, answer);
    const FakeRequest &req = m_server->requests().first();
    QCOMPARE(req.path, QByteArray("/compatible-mode/v1/chat/completions"));
    QCOMPARE(req.header("authorization"), QByteArray("Bearer sk-q"));
    QCOMPARE(req.header("content-type"), QByteArray("application/json"));
    QCOMPARE(req.header("accept"), QByteArray("text/event-stream"));
    QCOMPARE(req.header("cache-control"), QByteArray("no-cache"));
    QCOMPARE(req.body, compact(R"({"model":"qwen-plus","messages":[{"role":"system","content":"You are a helpful assistant."},)"
                               R"({"role":"user","content":"hi"},{"role":"assistant","content":"hello"},{"role":"user","content":"no role"},)"
                               R"({"role":"user","content":"你是谁"}],"stream":true,"stream_options":{"include_usage":true}})"));
}

void TestStreamingClients::qwenSplitAnywhere()
{
    const QStringList answer{QStringLiteral("我是"), QStringLiteral("通义千问")};
    const QByteArray stream = dashScopeStream(answer);
    // This character takes three bytes in UTF-8, so the cuts one and two bytes behind its start
    // spread it over three chunks.
    const int han = int(stream.indexOf("通"));
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(cutAt(stream, {7, han + 1, han + 2, 300}), 5); });
    QwenService qwen(QStringLiteral("k"), m_server->baseUrl(), QString(), QStringLiteral("qwen-plus"));
    StreamProbe probe(qwen.chatStream(QStringLiteral("q"), {}));
    QVERIFY(probe.wait());
    QCOMPARE(probe.pieces, answer);
}

void TestStreamingClients::qwenFailures_data()
{
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("exact");
    // For 401 a fixed text takes the place of the server's message. Other statuses, such as 500
    // below, quote the body.
    QTest::newRow("401") << FakeResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})")
                         << QStringLiteral("Invalid Qwen API key. Please check your credentials.") << true;
    QTest::newRow("500") << FakeResponse::json(500, R"({"error":{"message":"internal"}})")
                         << QStringLiteral(R"(Qwen API error: HTTP status 500: {"error":{"message":"internal"}})") << true;
    // With an empty body the message stops after the status, without a colon that introduces
    // nothing.
    QTest::newRow("400") << FakeResponse::text(400, "") << QStringLiteral("Qwen API error: HTTP status 400") << true;
    FakeResponse drop = FakeResponse::stream({dashScopeStream({"a"}).left(60)}, 5);
    drop.dropAfterChunks = true;
    QTest::newRow("dropped") << drop << QStringLiteral("Qwen API error: ") << false;
    // The lambda is called on the spot, since the flag has to be set on an object before the row
    // can take it.
    QTest::newRow("no answer at all") << [] { FakeResponse r; r.dropImmediately = true; return r; }()
                                      << QStringLiteral("Qwen API error: ") << false;
    // Bad text inside a delivered stream carries the prefix "Unexpected error", unlike status and
    // connection failures with "Qwen API error".
    QTest::newRow("malformed UTF-8") << FakeResponse::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"\xFF\"}}]}\n\n"})
                                     << QStringLiteral("Unexpected error: Malformed UTF-8 in the response") << true;
}

void TestStreamingClients::qwenFailures()
{
    QFETCH(FakeResponse, response);
    QFETCH(QString, failure);
    QFETCH(bool, exact);
    m_server->setHandler([&](const FakeRequest &) { return response; });
    QwenService qwen(QStringLiteral("k"), m_server->baseUrl(), QwenService::CompatibleEndpoint, QStringLiteral("m"));
    StreamProbe probe(qwen.chatStream(QStringLiteral("q"), {}));
    QVERIFY(probe.wait());
    QCOMPARE(probe.failures, 1);
    QCOMPARE(probe.ends, 0);
    if (exact)
        QCOMPARE(probe.failure, failure);
    else
        QVERIFY2(probe.failure.startsWith(failure) && probe.failure.size() > failure.size(), qPrintable(probe.failure));
}

void TestStreamingClients::qwenEmptyEndpointPostsToBase()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({dashScopeStream({"x"})}); });
    // The base URL already holds the full path. An empty endpoint adds nothing to it, not even a
    // slash, as the recorded path shows.
    QwenService qwen(QStringLiteral("k"), m_server->baseUrl() + QStringLiteral("/v1/custom/chat"), QString(), QStringLiteral("m"));
    StreamProbe probe(qwen.chatStream(QStringLiteral("q"), {}));
    QVERIFY(probe.wait());
    QCOMPARE(probe.text(), QStringLiteral("x"));
    QCOMPARE(m_server->requests().first().path, QByteArray("/v1/custom/chat"));

    // a refused connection is an HTTP failure of the client
    QwenService unreachable(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:1"), QString(), QStringLiteral("m"));
    StreamProbe refused(unreachable.chatStream(QStringLiteral("q"), {}));
    QVERIFY(refused.wait());
    QVERIFY2(refused.failure.startsWith(QStringLiteral("Qwen API error: ")), qPrintable(refused.failure));
}

// Runs the tests under a QCoreApplication, whose event loop the sockets need, without a display.
// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestStreamingClients)
#include "tst_streaming_clients.moc"
