// Misbehaving provider servers against every streaming client: malformed and deeply nested
// events, endless lines, huge error bodies, keep-alive comments without end, redirects and
// answers without end. Each ends the one answer with a clear outcome; nothing crashes.
#include "chat/answer_cap.h"
#include "chat/network_service.h"
#include "chat/platform_clients.h"
#include "chat/qwen_service.h"
#include "chat/text_chat_model.h"
#include "fake_http_server.h"
#include "fake_providers.h"
#include "stream_probe.h"
#include "test_support.h"

#include <QtTest>

using namespace FakeProviders;

namespace {
// Picks the client under test. A new value needs a case in both ask() and answerOf(), which
// otherwise return an empty stream or answer for it, and a row in addClients(), from which most
// tests take their clients.
enum class Client { OpenAi, Anthropic, Gemini, Workers, Qwen };

// One shape for limits that the clients accept either as a struct or as three separate ints. Tests
// fill it by position, so the order of the members matters: {5000, 1000, 600} means send, receive,
// total. The defaults are far below the clients' own ten-minute wait for data, so a stuck request
// shows up within seconds.
struct Timeouts {
    int sendMs = 5000;
    int receiveMs = 5000;
    int totalMs = 20000;
};

// Builds balanced nested arrays: deep(3) gives [[[]]]. The JSON is well formed, so depth is the
// only thing a parser can object to.
QByteArray deep(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// One request of `client` to `baseUrl`; the client lives as long as the stream.
TextStreamPtr ask(Client client, const QString &baseUrl, Timeouts t = {})
{
    const ChatHistory history;
    switch (client) {
    case Client::OpenAi: {
        auto *c = new OpenAiClient(QStringLiteral("sk-o"), baseUrl, {});
        c->setTimeouts({t.sendMs, t.receiveMs, t.totalMs});
        TextStreamPtr s = c->chatStream(QStringLiteral("q"), history, {QStringLiteral("m"), 0.3, QString()});
        // The client has no other owner. Without this parent it would leak, and as a local object
        // it would be gone before the answer arrives.
        c->setParent(s.get());
        return s;
    }
    case Client::Anthropic: {
        auto *c = new AnthropicClient(QStringLiteral("sk-a"), baseUrl);
        c->setTimeouts({t.sendMs, t.receiveMs, t.totalMs});
        TextStreamPtr s = c->chatStream(QStringLiteral("q"), history, {QStringLiteral("m"), 64, 0.3, QString()});
        c->setParent(s.get());
        return s;
    }
    case Client::Gemini: {
        auto *c = new GeminiClient(QStringLiteral("g-key"), baseUrl);
        c->setTimeouts({t.sendMs, t.receiveMs, t.totalMs});
        TextStreamPtr s = c->chatStream(QStringLiteral("q"), history, {0.3, 64, QString()});
        c->setParent(s.get());
        return s;
    }
    case Client::Workers: {
        auto *c = new NetworkService();
        c->setTimeouts(t.sendMs, t.receiveMs, t.totalMs);
        // This client takes a complete URL, and the key with each call, so the path is appended
        // here. The fake server answers whatever the path or body is, which is why a minimal body
        // will do.
        TextStreamPtr s = c->postStream(QUrl(baseUrl + QStringLiteral("/run")), QStringLiteral("cf-key"),
                                        OrderedJson{{"stream", true}});
        c->setParent(s.get());
        return s;
    }
    case Client::Qwen: {
        auto *c = new QwenService(QStringLiteral("qw-key"), baseUrl, QStringLiteral("/chat"), QStringLiteral("qwen-plus"));
        c->setTimeouts(t.sendMs, t.receiveMs, t.totalMs);
        TextStreamPtr s = c->chatStream(QStringLiteral("q"), history);
        c->setParent(s.get());
        return s;
    }
    }
    return {};
}

// Wraps the same text pieces in the stream format of the given client, so that a test can compare
// one expected text for all five.
QByteArray answerOf(Client client, const QStringList &pieces)
{
    switch (client) {
    case Client::OpenAi:
        return openAiStream(pieces);
    case Client::Anthropic:
        return anthropicStream(pieces);
    case Client::Gemini:
        return geminiStream(pieces);
    case Client::Workers:
        return workersStream(pieces);
    case Client::Qwen:
        return dashScopeStream(pieces);
    }
    return {};
}

// Fills a table whose only column is the client. Tests that need further columns build their own
// table instead. The buffer behind qPrintable lives until the end of its statement, which is
// enough because newRow copies the name.
void addClients(const char *suffix = "")
{
    QTest::addColumn<Client>("client");
    QTest::newRow(qPrintable(QStringLiteral("openai") + QLatin1String(suffix))) << Client::OpenAi;
    QTest::newRow(qPrintable(QStringLiteral("anthropic") + QLatin1String(suffix))) << Client::Anthropic;
    QTest::newRow(qPrintable(QStringLiteral("gemini") + QLatin1String(suffix))) << Client::Gemini;
    QTest::newRow(qPrintable(QStringLiteral("workers") + QLatin1String(suffix))) << Client::Workers;
    QTest::newRow(qPrintable(QStringLiteral("qwen") + QLatin1String(suffix))) << Client::Qwen;
}
} // namespace

// Lets QTest store a Client in a data column and QFETCH read it back. The macro specializes a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Client)

class TestHostileStreams : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row, not once per test function, so each row starts with a new server
    // and an empty request list. That keeps the request counts checked below exact.
    void init()
    {
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    // An event whose fields have unexpected types or nest 100,000 levels deep fails or skips
    // that event; the process lives on and the answer ends with a clear outcome.
    void malformedEvents_data()
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("text");    // the answer delivered
        QTest::addColumn<QString>("failure"); // empty: the answer ends normally
        // 100,000 opening and as many closing brackets, 200,000 bytes in all. The expected
        // messages name a limit of 64 levels, so parsing has to stop long before the recursion
        // could use up the stack.
        const QByteArray tooDeep = deep(100000);
        // Slips one more delta in front of the stop event of a valid answer. Its text "x" must not
        // show up, because its type is the number 5, while the "Hi" before it is kept.
        QTest::newRow("anthropic delta.type a number")
            << Client::Anthropic
            << QByteArray(anthropicStream({"Hi"}))
                   .replace("event: content_block_stop",
                            "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":5,\"text\":\"x\"}}\n\n"
                            "event: content_block_stop")
            << QStringLiteral("Hi") << QString();
        // The "A" arrives before the broken event and stays delivered: a failure ends the answer
        // but does not take back its text.
        QTest::newRow("anthropic error nested 100,000 deep")
            << Client::Anthropic
            << "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"A\"}}\n\n"
                   "event: error\ndata: {\"type\":\"error\",\"error\":" + tooDeep + "}\n\n"
            << QStringLiteral("A") << QStringLiteral("Malformed event from the server: JSON nested deeper than 64 levels");
        // The error has no message to show, so the object itself is dumped and cut. The opening
        // {"code":" takes 9 characters and 991 sevens fill it up to 1000; the ellipsis comes on
        // top.
        QTest::newRow("anthropic error object dumped bounded")
            << Client::Anthropic
            << "event: error\ndata: {\"type\":\"error\",\"error\":{\"code\":\"" + QByteArray(5000, '7') + "\"}}\n\n"
            << QString() << QStringLiteral("{\"code\":\"") + QString(991, QLatin1Char('7')) + QChar(0x2026);
        QTest::newRow("openai error nested 100,000 deep")
            << Client::OpenAi << "data: {\"error\":" + tooDeep + "}\n\n"
            << QString() << QStringLiteral("Malformed event from the server: JSON nested deeper than 64 levels");
        QTest::newRow("gemini error nested 100,000 deep")
            << Client::Gemini << "data: {\"error\":" + tooDeep + "}\r\n\r\n"
            << QString() << QStringLiteral("Malformed event from the server: JSON nested deeper than 64 levels");
        // The number in place of text is passed over without failing the answer, and the valid
        // events after it are still read.
        QTest::newRow("gemini text a number")
            << Client::Gemini
            << QByteArray(R"(data: {"candidates":[{"content":{"parts":[{"text":7}]}}]})" "\r\n\r\n") + geminiStream({"ok"})
            << QStringLiteral("ok") << QString();
        // Here the nested event is dropped and the answer goes on, unlike the nested error objects
        // above, which fail it. The valid stream appended behind it proves that the client is
        // still reading.
        QTest::newRow("workers payload nested 100,000 deep is skipped")
            << Client::Workers << "data: {\"response\":" + tooDeep + "}\n\n" + workersStream({"fine"})
            << QStringLiteral("fine") << QString();
        QTest::newRow("qwen payload nested 100,000 deep is skipped")
            << Client::Qwen << "data: {\"choices\":" + tooDeep + "}\n\n" + dashScopeStream({"fine"})
            << QStringLiteral("fine") << QString();
    }
    void malformedEvents()
    {
        QFETCH(Client, client);
        QFETCH(QByteArray, stream);
        QFETCH(QString, text);
        QFETCH(QString, failure);
        // Cutting the stream into small pieces makes the large events arrive in many parts, so the
        // clients have to reassemble them before they parse.
        m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(cutEvery(stream, 4096)); });
        // The probe is local and so is destroyed before cleanup() stops the server. The stream and
        // its client never outlive the server they talk to.
        StreamProbe p(ask(client, m_server->baseUrl()));
        QVERIFY(p.wait(15000));
        QCOMPARE(p.text(), text);
        QCOMPARE(p.failure, failure);
        // The two outcomes exclude each other: an answer that failed must not report a normal end
        // as well.
        QCOMPARE(p.ends, failure.isEmpty() ? 1 : 0);
    }

    // A line that never ends is not buffered without bound: the answer fails once the line
    // passes the cap, long before the server stops sending.
    void endlessLine_data() { addClients(); }
    void endlessLine()
    {
        QFETCH(Client, client);
        const QByteArray chunk(256 * 1024, 'x');
        // The opening makes the line look like a normal data event; the chunks then extend it and
        // never close it. Four chunks of 262,144 bytes already make 1,048,576, the number in the
        // expected message, so the failure is due after about a tenth of the 40.
        QList<QByteArray> pieces{"data: {\"a\":\""};
        for (int i = 0; i < 40; ++i) // 10 MB without a line break
            pieces.append(chunk);
        m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(pieces); });
        StreamProbe p(ask(client, m_server->baseUrl()));
        QVERIFY(p.wait(20000));
        QCOMPARE(p.ends, 0);
        QVERIFY2(p.failure.contains(QLatin1String("exceeds 1048576 characters")), qPrintable(p.failure));
    }

    // An error body is read only as far as it explains the status.
    void errorBodyKeptShort_data() { addClients(); }
    void errorBodyKeptShort()
    {
        QFETCH(Client, client);
        const QByteArray body = "{\"message\":\"" + QByteArray(2 * 1024 * 1024, 'e') + "\"}";
        m_server->setHandler([&](const FakeRequest &) { return FakeResponse::json(500, body); });
        StreamProbe p(ask(client, m_server->baseUrl()));
        QVERIFY(p.wait(15000));
        // Exactly one failure, even though much of the 2 MB body may still be on its way when it
        // is reported.
        QCOMPARE(p.failures, 1);
        QVERIFY2(p.failure.size() < 5000, qPrintable(QString::number(p.failure.size())));
        // Qwen failures carry their own prefix and need not show the status number, so either
        // wording is accepted.
        QVERIFY2(p.failure.contains(QLatin1String("500")) || p.failure.contains(QLatin1String("Qwen API error")),
                 qPrintable(p.failure.left(200)));
    }

    // Keep-alive comments reset the no-data time-out, never the deadline of the whole answer.
    void keepAliveDoesNotKeepTheAnswerAlive_data() { addClients(); }
    void keepAliveDoesNotKeepTheAnswerAlive()
    {
        QFETCH(Client, client);
        QList<FakeChunk> chunks;
        // 200 comments 50 ms apart last about 10 s, longer than the 8 s the probe waits. The test
        // can pass only if the client itself ends the answer.
        for (int i = 0; i < 200; ++i)
            chunks.append({": keep-alive\n\n", 50});
        FakeResponse r = FakeResponse::stream({});
        r.chunks = chunks;
        m_server->setHandler([&](const FakeRequest &) { return r; });
        // The 50 ms gaps stay far below the receive limit of 1000 ms, so only the total of 600 ms
        // can end this answer. It appears as 0.6 s in the message.
        StreamProbe p(ask(client, m_server->baseUrl(), {5000, 1000, 600}));
        QVERIFY(p.wait(8000));
        QVERIFY2(p.failure.contains(QLatin1String("Deadline: the answer took longer than 0.6 s")), qPrintable(p.failure));
    }

    // A redirect to the same origin is followed and the final answer read.
    void sameOriginRedirectIsFollowed_data() { addClients(); }
    void sameOriginRedirectIsFollowed()
    {
        QFETCH(Client, client);
        m_server->setHandler([&](const FakeRequest &req) {
            // The path prefix tells the second request from the first and prevents a redirect
            // loop: /run is sent to /moved/run, which gets the answer.
            if (!req.path.startsWith("/moved")) {
                // Status 307 makes the client repeat the same method and body, as a POST needs.
                // The Location is a bare path, so it resolves against the server that sent it and
                // the origin stays the same.
                FakeResponse r = FakeResponse::text(307, "");
                r.headers.append({"Location", "/moved" + req.path});
                return r;
            }
            return FakeResponse::stream({answerOf(client, {"Hel", "lo"})});
        });
        StreamProbe p(ask(client, m_server->baseUrl()));
        QVERIFY(p.wait(10000));
        QCOMPARE(p.failure, QString());
        QCOMPARE(p.text(), QStringLiteral("Hello"));
        // One request for the original path and one for the moved one; a retry or a second
        // redirect would raise the count.
        QCOMPARE(m_server->requests().size(), 2);
    }

    // A redirect to another host never reaches it, so the key stays with its provider.
    void crossOriginRedirectIsRefused_data() { addClients(); }
    void crossOriginRedirectIsRefused()
    {
        QFETCH(Client, client);
        FakeHttpServer elsewhere;
        QVERIFY(elsewhere.start());
        // The other server would give a complete, valid answer, so a client that followed the
        // redirect would end normally and fail the checks below.
        elsewhere.setHandler([&](const FakeRequest &) { return FakeResponse::stream({answerOf(client, {"stolen"})}); });
        const QByteArray target = "http://localhost:" + QByteArray::number(elsewhere.port()) + "/steal";
        m_server->setHandler([&](const FakeRequest &) {
            FakeResponse r = FakeResponse::text(307, "");
            r.headers.append({"Location", target});
            return r;
        });
        StreamProbe p(ask(client, m_server->baseUrl()));
        QVERIFY(p.wait(10000));
        QCOMPARE(p.ends, 0);
        QVERIFY2(p.failure.contains(QLatin1String("Redirect to another origin refused: http://localhost:")),
                 qPrintable(p.failure));
        QTest::qWait(100); // a request the client wrongly sent would have arrived by now
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    // Every client waits as long for the next bytes (and for the whole answer) by default.
    void sameNoDataTimeOutEverywhere()
    {
        // Nothing is sent to these addresses: the clients are only constructed and asked for their
        // default limits.
        const OpenAiClient openAi(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:1"), {});
        const AnthropicClient anthropic(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:1"));
        const GeminiClient gemini(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:1"));
        const QwenService qwen(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:1"), QString(), QStringLiteral("m"));
        const int expected = NetworkService::ReceiveTimeoutMs;
        // Pins the shared constant to ten minutes. Without this line the comparisons below would
        // still pass if the constant itself were changed by accident.
        QCOMPARE(expected, 600 * 1000);
        QCOMPARE(openAi.timeouts().receiveMs, expected);
        QCOMPARE(anthropic.timeouts().receiveMs, expected);
        QCOMPARE(gemini.timeouts().receiveMs, expected);
        QCOMPARE(qwen.timeouts().receiveTimeoutMs, expected);
        QVERIFY(gemini.timeouts().sendMs > 0);
        QVERIFY(qwen.timeouts().sendTimeoutMs > 0);
        QCOMPARE(gemini.timeouts().totalMs, HttpStreamCall::TotalTimeoutMs);
        QCOMPARE(qwen.timeouts().totalTimeoutMs, HttpStreamCall::TotalTimeoutMs);
    }

    // A stalled Qwen or Gemini server fails the answer with the client's own wording.
    void stalledQwenAndGeminiTimeOut_data()
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<QString>("failure");
        QTest::newRow("qwen") << Client::Qwen
                              << QStringLiteral("Qwen API error: Receive timeout: no data received for 0.3 s");
        QTest::newRow("gemini") << Client::Gemini << QStringLiteral("Receive timeout: no data received for 0.3 s");
    }
    void stalledQwenAndGeminiTimeOut()
    {
        QFETCH(Client, client);
        QFETCH(QString, failure);
        const QByteArray whole = answerOf(client, {"Hel", "lo"});
        // Cuts the answer 40 bytes after the start of "Hel", so the client receives some data
        // before the silence begins. The cut has to fall inside the answer, or there would be no
        // second chunk to delay.
        FakeResponse stall = FakeResponse::stream(cutAt(whole, {int(whole.indexOf("Hel")) + 40}));
        // The pause of 5000 ms is well over the receive limit of 300 ms, and the total of 20 s is
        // too far off to fire first.
        stall.chunks[1].delayMs = 5000;
        m_server->setHandler([&](const FakeRequest &) { return stall; });
        StreamProbe p(ask(client, m_server->baseUrl(), {1000, 300, 20000}));
        QVERIFY(p.wait(8000));
        QCOMPARE(p.failure, failure);
    }

    // An answer without end stops at the cap with a note and ends normally; the source is
    // cancelled.
    void answerIsCapped()
    {
        TextStreamPtr source = TextPieceStream::create();
        // Kept because the pointer is moved into the limiter on the next line. The test still
        // needs the source to feed it pieces and to read its state at the end.
        TextPieceStream *src = source.get();
        StreamProbe p(AnswerCap::limit(std::move(source), 10));
        // The pieces are delivered by direct calls, without server or waiting, so the results can
        // be checked right after the last one. The first two use 8 of the 10 characters, and the
        // "9a" of the third fills the rest.
        src->deliverPiece(QStringLiteral("12345"));
        src->deliverPiece(QStringLiteral("678"));
        src->deliverPiece(QStringLiteral("9a😀cd")); // the cap falls inside the emoji
        // Arrives after the cut, so it must neither add text nor cause a second end.
        src->deliverPiece(QStringLiteral("never"));
        QCOMPARE(p.ends, 1);
        QCOMPARE(p.failures, 0);
        // The note is added on top of the 10 characters and does not count towards the cap.
        QCOMPARE(p.text(), QStringLiteral("123456789a") + AnswerCap::cutNote());
        QCOMPARE(src->state(), TextPieceStream::State::Cancelled);
    }

private:
    std::unique_ptr<FakeHttpServer> m_server;
};

// Runs the tests with an event loop, which the sockets need, but without a display.
QTEST_GUILESS_MAIN(TestHostileStreams)
#include "tst_hostile_streams.moc"
