// Our OpenAI-compatible, Anthropic and Gemini clients over real HTTP against fake servers
// speaking each service's streaming format.
#include "chat/platform_clients.h"
#include "fake_http_server.h"
#include "fake_providers.h"
#include "stream_probe.h"
#include "test_support.h"

#include <QTcpServer>
#include <QtTest>

using namespace FakeProviders;

namespace {
// The second piece holds three-byte characters and the third a four-byte one, so small chunks cut
// through them. droppedConnection searches the stream for "Hel", so the first piece has to keep
// that text.
const QStringList Answer{QStringLiteral("Hel"), QStringLiteral("lo, 世界"), QStringLiteral(" 😀!")};
// The entries cover the rules for the history: user and assistant turns are passed on, the system
// entry is sent as an assistant turn, and the entry with empty text is kept by the OpenAI and
// Anthropic clients but left out by the Gemini one.
const ChatHistory History{{QStringLiteral("user"), QStringLiteral("q1")},
                          {QStringLiteral("assistant"), QStringLiteral("a1")},
                          {QStringLiteral("system"), QStringLiteral("Error: boom")},
                          {QStringLiteral("user"), QString()}};

// Parsing and dumping gives the expected text the spacing and number format of a dumped body. The
// keys stay in the order written, so a body with the right keys in another order does not match.
QByteArray compact(const QByteArray &json)
{
    return QByteArray::fromStdString(OrderedJson::parse(json.toStdString()).dump());
}

enum class Kind { OpenAi, Anthropic, Gemini };

QByteArray streamOf(Kind kind, const QStringList &pieces, const QByteArray &eol)
{
    switch (kind) {
    case Kind::OpenAi:
        return openAiStream(pieces, eol);
    case Kind::Anthropic:
        return anthropicStream(pieces, eol);
    case Kind::Gemini:
        return geminiStream(pieces, eol);
    }
    return {};
}

TextStreamPtr ask(Kind kind, const QString &baseUrl, const QString &text = QStringLiteral("q2"))
{
    // the clients live as long as their streams here: parent them to the stream
    switch (kind) {
    case Kind::OpenAi: {
        auto *c = new OpenAiClient(QStringLiteral("sk-o"), baseUrl, {{"X-Title", "Quorlin"}});
        TextStreamPtr s = c->chatStream(text, History, {QStringLiteral("gpt-4o-mini"), 0.3, QString()});
        // Possible only now, since chatStream() creates the parent. As its child the client is
        // deleted along with the stream, so callers of ask() have nothing to free.
        c->setParent(s.get());
        return s;
    }
    case Kind::Anthropic: {
        auto *c = new AnthropicClient(QStringLiteral("sk-a"), baseUrl);
        TextStreamPtr s = c->chatStream(text, History, {QStringLiteral("claude-3-5-sonnet"), 1024, 0.3, QString()});
        c->setParent(s.get());
        return s;
    }
    case Kind::Gemini: {
        auto *c = new GeminiClient(QStringLiteral("g-key"), baseUrl);
        // These options hold temperature, token limit and system prompt but no model; the model
        // name appears in the request path instead, as requestShapes checks.
        TextStreamPtr s = c->chatStream(text, History, {0.3, 2048, QString()});
        c->setParent(s.get());
        return s;
    }
    }
    return {};
}
} // namespace

// Lets Qt Test store a Kind in a data column and QFETCH read it back. The macro specialises a Qt
// template, so it stands outside the unnamed namespace and before the first addColumn<Kind>().
Q_DECLARE_METATYPE(Kind)

class TestPlatformClients : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void requestShapes();
    void systemPrompt();
    void streamsSplitAnywhere_data();
    void streamsSplitAnywhere();
    void httpErrors_data();
    void httpErrors();
    void errorEvents_data();
    void errorEvents();
    void droppedConnection_data();
    void droppedConnection();
    // Qt Test looks for rows under the name of the test itself, so sharing the rows of another
    // test needs this forwarder.
    void localServerNotRunning_data() { droppedConnection_data(); }
    void localServerNotRunning();
    void stallTimesOut();
    void cancelStopsReading();
    void geminiSharedClient();

private:
    std::unique_ptr<FakeHttpServer> m_server;
};

void TestPlatformClients::init()
{
    // Runs before each test and each data row, so no handler or recorded request carries over.
    // That matters because several handlers below refer to locals of their test, which are gone by
    // the next one. If the server does not start, Qt Test skips the test that would follow.
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
}

void TestPlatformClients::requestShapes()
{
    // One handler serves all three clients and tells them apart by path; a path that matches
    // neither check is answered in the Gemini format.
    m_server->setHandler([](const FakeRequest &r) {
        if (r.path.contains("chat/completions"))
            return FakeResponse::stream({openAiStream({"o"})});
        if (r.path.contains("messages"))
            return FakeResponse::stream({anthropicStream({"a"})});
        return FakeResponse::stream({geminiStream({"g"})});
    });
    {
        // The path ends in a slash and a query follows. The client has to insert its own part
        // between them: /api/v1/?tenant=7 becomes /api/v1/chat/completions?tenant=7, without a
        // double slash and with the query still last.
        OpenAiClient client(QStringLiteral("sk-o"), m_server->baseUrl() + QStringLiteral("/api/v1/?tenant=7"),
                            {{"HTTP-Referer", "https://quorlin.app"}, {"X-Title", "Quorlin"}});
        StreamProbe p(client.chatStream(QStringLiteral("q2"), History, {QStringLiteral("gpt-4o-mini"), 0.3, QString()}));
        QVERIFY(p.wait());
        QCOMPARE(p.text(), QStringLiteral("o"));
        const FakeRequest &r = m_server->requests().last();
        QCOMPARE(r.path, QByteArray("/api/v1/chat/completions?tenant=7"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer sk-o"));
        QCOMPARE(r.header("http-referer"), QByteArray("https://quorlin.app"));
        QCOMPARE(r.header("x-title"), QByteArray("Quorlin"));
        // Five messages: the four history entries and the new question. The system entry has
        // become an assistant one, the empty user entry is still there, and q2 comes last even
        // though another user entry stands right before it.
        QCOMPARE(r.body, compact(R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},)"
                                 R"({"role":"assistant","content":"Error: boom"},{"role":"user","content":""},{"role":"user","content":"q2"}],)"
                                 R"("temperature":0.3,"stream":true,"stream_options":{"include_usage":true}})"));
    }
    {
        // The path is a single slash, and the client adds v1/messages without doubling it.
        AnthropicClient client(QStringLiteral("sk-a"), m_server->baseUrl() + QStringLiteral("/"));
        StreamProbe p(client.chatStream(QStringLiteral("q2"), History, {QStringLiteral("claude-3-5-sonnet"), 1024, 0.3, QString()}));
        QVERIFY(p.wait());
        QCOMPARE(p.text(), QStringLiteral("a"));
        const FakeRequest &r = m_server->requests().last();
        QCOMPARE(r.path, QByteArray("/v1/messages"));
        QCOMPARE(r.header("x-api-key"), QByteArray("sk-a"));
        QCOMPARE(r.header("anthropic-version"), QByteArray("2023-06-01"));
        // The key travels in x-api-key alone; the Bearer header of the OpenAI client must not
        // appear here.
        QVERIFY(r.header("authorization").isEmpty());
        QCOMPARE(r.body, compact(R"({"model":"claude-3-5-sonnet","messages":[{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},)"
                                 R"({"role":"assistant","content":"Error: boom"},{"role":"user","content":""},{"role":"user","content":"q2"}],)"
                                 R"("max_tokens":1024,"temperature":0.3,"stream":true})"));
    }
    {
        // Here the version is part of the base address and the client adds only what follows it,
        // while the Anthropic client above supplied v1 itself.
        GeminiClient client(QStringLiteral("g-key"), m_server->baseUrl() + QStringLiteral("/v1"));
        StreamProbe p(client.chatStream(QStringLiteral("q2"), History, {0.3, 2048, QString()}));
        QVERIFY(p.wait());
        QCOMPARE(p.text(), QStringLiteral("g"));
        const FakeRequest &r = m_server->requests().last();
        QCOMPARE(r.path, QByteArray("/v1/models/gemini-1.5-flash:streamGenerateContent?alt=sse"));
        QCOMPARE(r.header("x-goog-api-key"), QByteArray("g-key"));
        // The assistant role is called model here and the text sits in parts. The empty user entry
        // is gone, which leaves four contents where the other clients send five messages. Settings
        // without a value are sent as null, not left out.
        QCOMPARE(r.body, compact(R"({"contents":[{"role":"user","parts":[{"text":"q1"}]},{"role":"model","parts":[{"text":"a1"}]},)"
                                 R"({"role":"model","parts":[{"text":"Error: boom"}]},{"role":"user","parts":[{"text":"q2"}]}],)"
                                 R"("generationConfig":{"temperature":0.3,"maxOutputTokens":2048,"stopSequences":null,"topP":null,"topK":null}})"));
    }
}

void TestPlatformClients::systemPrompt()
{
    const QString prompt = QStringLiteral("Be brief.");
    // The braces follow the field order of each client's options: model, temperature, prompt here;
    // model, token limit, temperature, prompt for Anthropic; temperature, token limit, prompt for
    // Gemini. Swapping two numbers would still compile in places, so check the order when changing
    // them.
    const OrderedJson openai = OpenAiClient::buildBody(QStringLiteral("q"), {}, {QStringLiteral("m"), 0.5, prompt});
    // The prompt goes in as the first message, with the role system. The two other clients put it
    // in a field of its own beside the messages.
    QCOMPARE(openai["messages"].dump(), std::string(R"([{"role":"system","content":"Be brief."},{"role":"user","content":"q"}])"));
    const OrderedJson claude = AnthropicClient::buildBody(QStringLiteral("q"), {}, {QStringLiteral("m"), 10, 0.5, prompt});
    QCOMPARE(claude.dump(), std::string(R"({"model":"m","messages":[{"role":"user","content":"q"}],"max_tokens":10,"temperature":0.5,"stream":true,"system":"Be brief."})"));
    const OrderedJson gemini = GeminiClient::buildBody(QStringLiteral("q"), {}, {0.5, 10, prompt});
    QCOMPARE(gemini["systemInstruction"].dump(), std::string(R"({"parts":[{"text":"Be brief."}]})"));
    // without a prompt nothing is added
    QVERIFY(!GeminiClient::buildBody(QStringLiteral("q"), {}, {0.5, 10, QString()}).contains("systemInstruction"));
    QVERIFY(!AnthropicClient::buildBody(QStringLiteral("q"), {}, {QStringLiteral("m"), 10, 0.5, QString()}).contains("system"));
}

void TestPlatformClients::streamsSplitAnywhere_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("eol");
    QTest::addColumn<int>("size");
    for (const auto &[kind, name] : {std::pair{Kind::OpenAi, "openai"}, {Kind::Anthropic, "anthropic"}, {Kind::Gemini, "gemini"}}) {
        QTest::addRow("%s lf whole", name) << kind << QByteArray("\n") << 100000;
        // Small chunks fall out of step with lines and characters: at 3 bytes the four-byte 😀
        // cannot arrive in one chunk, and at 1 byte no multi-byte character can.
        QTest::addRow("%s crlf 7 bytes", name) << kind << QByteArray("\r\n") << 7;
        QTest::addRow("%s lf 3 bytes", name) << kind << QByteArray("\n") << 3;
        QTest::addRow("%s cr 1 byte", name) << kind << QByteArray("\r") << 1;
    }
}

void TestPlatformClients::streamsSplitAnywhere()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, eol);
    QFETCH(int, size);
    const QByteArray stream = streamOf(kind, Answer, eol);
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(cutEvery(stream, size), size < 10 ? 0 : 2); });
    StreamProbe p(ask(kind, m_server->baseUrl()));
    QVERIFY(p.wait());
    QCOMPARE(p.failure, QString());
    // Compares the borders of the pieces as well as the text: however the bytes are cut on the
    // way, each piece has to come out neither split nor merged.
    QCOMPARE(p.pieces, Answer);
    // A count, not a flag, so an end reported twice would show, for example once for the closing
    // event and again for the closed connection.
    QCOMPARE(p.ends, 1);
}

void TestPlatformClients::httpErrors_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<QString>("failure");
    // The failure is made of the status and the message inside error; type and code are left out.
    QTest::newRow("openai 401") << Kind::OpenAi
                                << FakeResponse::json(401, R"({"error":{"message":"Incorrect API key provided: sk-o.","type":"invalid_request_error","code":"invalid_api_key"}})")
                                << QStringLiteral("HTTP error 401: Incorrect API key provided: sk-o.");
    // This body is not JSON, so there is no message to pick out and the text is used as it stands.
    QTest::newRow("openai 500 plain") << Kind::OpenAi << FakeResponse::text(500, "upstream down")
                                      << QStringLiteral("HTTP error 500: upstream down");
    QTest::newRow("anthropic 400") << Kind::Anthropic
                                   << FakeResponse::json(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: Field required"}})")
                                   << QStringLiteral("HTTP error 400: max_tokens: Field required");
    QTest::newRow("gemini 400") << Kind::Gemini
                                << FakeResponse::json(400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})")
                                << QStringLiteral("HTTP error 400: API key not valid. Please pass a valid API key.");
}

void TestPlatformClients::httpErrors()
{
    QFETCH(Kind, kind);
    QFETCH(FakeResponse, response);
    QFETCH(QString, failure);
    m_server->setHandler([&](const FakeRequest &) { return response; });
    StreamProbe p(ask(kind, m_server->baseUrl()));
    QVERIFY(p.wait());
    // An HTTP error must come as a failure alone; an end as well would make it look like a
    // finished answer.
    QCOMPARE(p.ends, 0);
    QCOMPARE(p.failure, failure);
}

void TestPlatformClients::errorEvents_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("failure");
    // Keeps everything before the content_block_stop event: the text "partial" is in, but the
    // message is still open when the error event is appended.
    const QByteArray anthropicHead = anthropicStream({"partial"}).left(anthropicStream({"partial"}).indexOf("event: content_block_stop"));
    QTest::newRow("anthropic error event") << Kind::Anthropic << anthropicHead + anthropicErrorEvent()
                                           << QStringLiteral("Overloaded");
    QTest::newRow("openai error chunk") << Kind::OpenAi
                                        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"partial\"}}]}\n\n"
                                                      "data: {\"error\":{\"message\":\"Provider returned error\",\"code\":502}}\n\n")
                                        << QStringLiteral("Provider returned error");
    // Starting the search at offset 10 skips the "data: " that opens the stream, so the hit is the
    // start of the second event. Only the first one, with "partial", is left in front of the
    // error.
    QTest::newRow("gemini error event") << Kind::Gemini
                                        << geminiStream({"partial"}).left(geminiStream({"partial"}).indexOf("data: ", 10))
                                               + QByteArray("data: {\"error\":{\"code\":503,\"message\":\"The model is overloaded.\"}}\r\n\r\n")
                                        << QStringLiteral("The model is overloaded.");
}

void TestPlatformClients::errorEvents()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, stream);
    QFETCH(QString, failure);
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream({stream}); });
    StreamProbe p(ask(kind, m_server->baseUrl()));
    QVERIFY(p.wait());
    // Text that came before the error stays delivered. The failure is the bare message, without
    // the "HTTP error" prefix that httpErrors expects.
    QCOMPARE(p.pieces, QStringList{"partial"});
    QCOMPARE(p.ends, 0);
    QCOMPARE(p.failure, failure);
}

void TestPlatformClients::droppedConnection_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("openai") << Kind::OpenAi;
    QTest::newRow("anthropic") << Kind::Anthropic;
    QTest::newRow("gemini") << Kind::Gemini;
}

void TestPlatformClients::droppedConnection()
{
    QFETCH(Kind, kind);
    const QByteArray stream = streamOf(kind, Answer, "\n");
    // half of the answer, then the connection goes away without the end of the body
    const int cut = int(stream.indexOf("\n\n", stream.indexOf("Hel"))) + 2;
    FakeResponse drop = FakeResponse::stream(cutAt(stream.left(cut), {100}), 5);
    drop.dropAfterChunks = true;
    m_server->setHandler([&](const FakeRequest &) { return drop; });
    StreamProbe p(ask(kind, m_server->baseUrl()));
    QVERIFY(p.wait());
    QCOMPARE(p.ends, 0);
    // Exactly one failure and no end, or half an answer could pass for a whole one. The complete
    // first event still has to be delivered.
    QCOMPARE(p.failures, 1);
    QVERIFY(!p.failure.isEmpty());
    QCOMPARE(p.pieces, QStringList{"Hel"});
}

// A model on the user's own machine whose server is not started fails with a plain message.
void TestPlatformClients::localServerNotRunning()
{
    QFETCH(Kind, kind);
    quint16 port = 0;
    {
        // listen() without a port takes a free one chosen by the system. The inner block makes the
        // destructor close the socket before ask() connects, while the number lives on in port.
        QTcpServer closed; // bound once, then released: nothing listens there
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    StreamProbe p(ask(kind, QStringLiteral("http://127.0.0.1:%1/v1").arg(port)));
    QVERIFY(p.wait());
    QCOMPARE(p.failures, 1);
    // contains() fixes the host and port in the message but leaves the wording around them open.
    QVERIFY2(p.failure.contains(QStringLiteral("The local server at 127.0.0.1:%1 is not running").arg(port)),
             qPrintable(p.failure));
}

void TestPlatformClients::stallTimesOut()
{
    FakeResponse stall = FakeResponse::stream(cutAt(openAiStream(Answer), {400}));
    // The first chunk arrives, then the rest is held back for 3000 ms, so the timeout strikes in
    // the middle of an answer and not while connecting.
    stall.chunks[1].delayMs = 3000;
    m_server->setHandler([&](const FakeRequest &) { return stall; });
    OpenAiClient client(QStringLiteral("k"), m_server->baseUrl(), {});
    // The second value is the receive limit in milliseconds: 250 appears as 0.25 s in the message.
    // It has to stay well below the 3000 ms delay, or the data would arrive before the limit
    // passes.
    client.setTimeouts({1000, 250});
    StreamProbe p(client.chatStream(QStringLiteral("q"), {}, {QStringLiteral("m"), 0.1, QString()}));
    QVERIFY(p.wait());
    QCOMPARE(p.failure, QStringLiteral("Receive timeout: no data received for 0.25 s"));
}

void TestPlatformClients::cancelStopsReading()
{
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream(cutEvery(anthropicStream(Answer), 30), 30); });
    StreamProbe p(ask(Kind::Anthropic, m_server->baseUrl()));
    // Waits for the first piece so that cancel() hits a stream that is already being read.
    QVERIFY(waitUntil([&]() { return !p.pieces.isEmpty(); }));
    p.stream->cancel();
    // Taken right after cancel(). The 300 ms that follow give further chunks time to arrive, so a
    // reader still at work would change the count.
    const int seen = int(p.pieces.size());
    QTest::qWait(300);
    QCOMPARE(p.pieces.size(), seen);
    // A cancelled stream reports neither an end nor a failure, so code that cancels must not wait
    // for either.
    QCOMPARE(p.ends + p.failures, 0);
}

void TestPlatformClients::geminiSharedClient()
{
    // Removes any instance left from before, since an existing one would make shared() ignore the
    // key and address given next.
    GeminiClient::resetShared();
    GeminiClient *first = GeminiClient::shared(QStringLiteral("key-1"), QStringLiteral("https://one.example/v1"));
    GeminiClient *again = GeminiClient::shared(QStringLiteral("key-2"), QStringLiteral("https://two.example/v1"));
    // The first call fixes the key and address. Later calls return the same object and ignore
    // their arguments, so key-2 is not taken over; new values need resetShared() first.
    QCOMPARE(again, first);
    QCOMPARE(again->apiKey(), QStringLiteral("key-1"));
    QCOMPARE(again->baseUrl(), QStringLiteral("https://one.example/v1"));
    GeminiClient::resetShared();
    // existingShared() does not create an instance as shared() does, so a null result shows that
    // the reset left none behind.
    QVERIFY(!GeminiClient::existingShared());
}

// The guiless main gives the tests a QCoreApplication, which Qt's networking needs for its event
// loop, without requiring a display.
QTEST_GUILESS_MAIN(TestPlatformClients)
#include "tst_platform_clients.moc"
