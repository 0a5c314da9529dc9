// Provider dispatch: the proxy route, client reuse, the dispatch table and the double
// wrapping of failures, with each provider kind answering over real HTTP.
#include "account/request_token.h"
#include "chat/all_ai_service.h"
#include "chat/platform_clients.h"
#include "chat/proxy_route.h"
#include "chat/qwen_service.h"
#include "chat/text_chat_model.h"
#include "common/common_util.h"
#include "common/device_info.h"
#include "common/quorlin_error.h"
#include "fake_http_server.h"
#include "fake_providers.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "stream_probe.h"
#include "test_support.h"

#include <QtTest>

using namespace FakeProviders;

namespace {
// Makes a model whose id, provider id, publisher and limit of 512 tokens are the same throughout,
// while the rest can vary. The expected texts depend on these values: failures quote the product
// name, and the provider id appears in request bodies and in the Cloudflare path.
AIModel model(ModelType type, const QString &baseUrl, const QString &key = QStringLiteral("sk-1"),
              double temperature = 0.7, const QString &productName = QStringLiteral("Test Model"))
{
    return AIModel(QStringLiteral("model-id"), productName, QStringLiteral("provider-model"), baseUrl,
                   QStringLiteral("Maker"), key, temperature, 512, type);
}

// Supplies made-up machine data in place of the real computer's. It is installed through
// CommonUtil::setDeviceInfo(), and cleanup() takes it out again.
class FakeDevice : public DeviceInfoSource {
public:
    QString osRelease() const override { return QStringLiteral("Test OS"); }
    QString hardwareId() const override { return QStringLiteral("HW-1234"); }
    QString appVersion() const override { return QStringLiteral("9.9.9"); }
};
} // namespace

// Lets a ModelType be held in a QVariant, which the test tables need for their columns of this
// type. It has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(ModelType)

class TestAllAIService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void madeUrlFromTwoPath_data();
    void madeUrlFromTwoPath();
    void proxyUrlIndex_data();
    void proxyUrlIndex();
    void proxyRoute_data();
    void proxyRoute();
    void proxyRouteWithAccountValues();
    void proxiedRequestReachesTheProxy();
    void clientBuiltOnlyWhenModelChanges();
    void qwenEndpointRule();
    void geminiClientIsShared();
    void buildFailureReachesCaller();
    void notSetFails();
    void eachProviderStreams_data();
    void eachProviderStreams();
    void claudeThinkingBudget_data();
    void claudeThinkingBudget();
    void failuresWrappedTwice_data();
    void failuresWrappedTwice();
    void cloudflareInvalidRoleSendsNothing();

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
};

// Runs before every test and every table row, so stored settings and recorded requests start
// afresh each time.
void TestAllAIService::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
    // The Gemini client is shared by the whole process. Left in place, the address and key of an
    // earlier row would be used by the next one.
    GeminiClient::resetShared();
}

void TestAllAIService::cleanup()
{
    GeminiClient::resetShared();
    // The device source is process-wide as well, so it is removed even after tests that did not
    // set one.
    CommonUtil::setDeviceInfo(nullptr);
    m_server.reset();
    m_env.reset();
}

void TestAllAIService::madeUrlFromTwoPath_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("joined");
    QTest::newRow("plain") << "https://p/x" << "v1" << "https://p/x/v1";
    QTest::newRow("slashes both sides") << "https://p/x/" << "/v1" << "https://p/x/v1";
    QTest::newRow("empty second") << "https://p/x/" << "" << "https://p/x";
    // The second part is empty once its slash is dropped, so the result is the same as for an
    // empty one: no slash is left at the end.
    QTest::newRow("only slash") << "https://p/x" << "/" << "https://p/x";
    QTest::newRow("one slash dropped only") << "https://p/x//" << "//v1" << "https://p/x///v1";
}

void TestAllAIService::madeUrlFromTwoPath()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, joined);
    QCOMPARE(AllAIService::madeUrlFromTwoPath(a, b), joined);
}

void TestAllAIService::proxyUrlIndex_data()
{
    QTest::addColumn<QString>("urls");
    QTest::addColumn<int>("storedIndex"); // -2: nothing stored
    QTest::addColumn<int>("expectedIndex"); // -1: any valid index
    // The blanks around the entries are part of the test: the address returned must be trimmed.
    QTest::newRow("nothing stored") << "https://a; https://b ;https://c" << -2 << -1;
    QTest::newRow("kept") << "https://a; https://b ;https://c" << 1 << 1;
    // Three entries allow the indexes 0 to 2, so the stored 5 must be replaced by a valid one.
    QTest::newRow("out of range") << "https://a; https://b ;https://c" << 5 << -1;
    QTest::newRow("negative") << "https://a;https://b" << -1 << -1;
}

void TestAllAIService::proxyUrlIndex()
{
    QFETCH(QString, urls);
    QFETCH(int, storedIndex);
    QFETCH(int, expectedIndex);
    AppSetting::setUserStringConfig(SettingsKeys::ProxyUrls, urls);
    // Because -2 stands for nothing stored, the -1 of the last row really is written and tests a
    // negative index.
    if (storedIndex != -2)
        AppSetting::setUserIntConfig(SettingsKeys::ProxyUrlIndex, storedIndex);
    const QStringList entries = urls.split(QLatin1Char(';'));
    const QString url = ProxyRoute::getProxyUrl();
    // Read only after getProxyUrl(), which stores the index it picks. If it stored none, the
    // default -9 would fail the range check below.
    const qint64 index = AppSetting::getUserIntConfig(SettingsKeys::ProxyUrlIndex, -9);
    QVERIFY(index >= 0 && index < entries.size());
    if (expectedIndex >= 0)
        QCOMPARE(index, qint64(expectedIndex));
    QCOMPARE(url, entries.at(index).trimmed());
    // the choice stays
    QCOMPARE(ProxyRoute::getProxyUrl(), url);
}

void TestAllAIService::proxyRoute_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("effectiveUrl");
    QTest::addColumn<QString>("effectiveKey");
    // The parts are the proxy's address, the host of the model's URL, and then user, device,
    // token, platform and version from fixedEnvironment(). The path of the model's URL follows at
    // the end.
    const QString prefix = QStringLiteral("https://proxy.example/r/api.openai.com/0/dev1/tok/macOS/1.2.3");
    QTest::newRow("path /v1") << "key" << "https://api.openai.com/v1" << prefix + "/v1" << "dev1";
    QTest::newRow("empty path") << "key" << "https://api.openai.com" << prefix << "dev1";
    // A root path counts as no path, so no slash is left after the version.
    QTest::newRow("root path") << "key" << "https://api.openai.com/" << prefix << "dev1";
    // Only the exact lower-case word "key" selects the proxy. Any other text is sent as a real key
    // to the model's own address.
    QTest::newRow("other case is a real key") << "Key" << "https://api.openai.com/v1" << "https://api.openai.com/v1" << "Key";
    QTest::newRow("own key") << "sk-own" << "https://api.openai.com/v1" << "https://api.openai.com/v1" << "sk-own";
}

void TestAllAIService::proxyRoute()
{
    QFETCH(QString, key);
    QFETCH(QString, baseUrl);
    QFETCH(QString, effectiveUrl);
    QFETCH(QString, effectiveKey);
    // The blanks around the address must not end up in the effective URL.
    AppSetting::setUserStringConfig(SettingsKeys::ProxyUrls, QStringLiteral(" https://proxy.example/r "));
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(model(ModelType::openai, baseUrl, key), QString(), QStringLiteral("macOS"), QStringLiteral("1.2.3"));
    QCOMPARE(service.effectiveBaseUrl(), effectiveUrl);
    // On the proxy route the device id takes the place of the key.
    QCOMPARE(service.effectiveApiKey(), effectiveKey);
    // The client must have been built with the rewritten address, not with the one in the model.
    QCOMPARE(service.openAiClient()->baseUrl(), effectiveUrl);
    // the proxy URL is chosen even when it is not needed
    QCOMPARE(AppSetting::getUserIntConfig(SettingsKeys::ProxyUrlIndex, -1), qint64(0));
}

void TestAllAIService::proxyRouteWithAccountValues()
{
    // nobody signed in: user "0", the device id of this computer and the daily token
    CommonUtil::setDeviceInfo(std::make_shared<FakeDevice>());
    // With a single entry the choice of proxy is certain, so the full address can be compared
    // below.
    AppSetting::setUserStringConfig(SettingsKeys::ProxyUrls, QStringLiteral("https://proxy.example"));
    AllAIService service;
    service.setEnvironment(ChatEnvironment::fromAccount());
    service.setAIModel(model(ModelType::claude, QStringLiteral("https://api.anthropic.com"), QStringLiteral("key")),
                       QString(), QStringLiteral("macOS"), QStringLiteral("2.0.0"));
    const QString device = CommonUtil::getDeviceId();
    QVERIFY(!device.isEmpty());
    // The token depends on the time and the device id, so it is worked out here in place of a
    // fixed text. Its input is the user id directly followed by the device id, with nothing
    // between them.
    const QString token = dailyToken(QStringLiteral("0") + device, QDateTime::currentDateTimeUtc());
    // The model's URL has no path, so the address ends with the app version.
    QCOMPARE(service.effectiveBaseUrl(),
             QStringLiteral("https://proxy.example/api.anthropic.com/0/") + device + QLatin1Char('/') + token
                 + QStringLiteral("/macOS/2.0.0"));
    QCOMPARE(service.effectiveApiKey(), device);
}

void TestAllAIService::proxiedRequestReachesTheProxy()
{
    // The model's own host is never contacted: the fake server plays the proxy, so a request that
    // ignored the route would not be recorded here.
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::stream({openAiStream({"via proxy"})}); });
    AppSetting::setUserStringConfig(SettingsKeys::ProxyUrls, m_server->baseUrl() + QStringLiteral("/p"));
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(model(ModelType::openrouter, QStringLiteral("https://openrouter.ai/api/v1"), QStringLiteral("key")),
                       QString(), QStringLiteral("macOS"), QStringLiteral("1.2.3"));
    StreamProbe p(service.chatStream(QStringLiteral("q"), {}));
    QVERIFY(p.wait());
    QCOMPARE(p.text(), QStringLiteral("via proxy"));
    const FakeRequest &r = m_server->requests().first();
    // From left to right: /p from the proxy's address, the model's host, the five environment
    // values, the model's own path /api/v1, and the chat/completions added by the client.
    QCOMPARE(r.path, QByteArray("/p/openrouter.ai/0/dev1/tok/macOS/1.2.3/api/v1/chat/completions"));
    QCOMPARE(r.header("authorization"), QByteArray("Bearer dev1"));
    // These two headers tell OpenRouter which app is calling, and they must be sent on the proxy
    // route too.
    QCOMPARE(r.header("x-title"), QByteArray("Quorlin"));
    QCOMPARE(r.header("http-referer"), QByteArray("https://quorlin.app"));
}

void TestAllAIService::clientBuiltOnlyWhenModelChanges()
{
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    const AIModel m = model(ModelType::openai, QStringLiteral("https://api.openai.com/v1"));
    service.setAIModel(m, QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    OpenAiClient *first = service.openAiClient();
    // Only the system prompt differs, which must not cost a new client: the count stays at 1 and
    // the pointer is the same.
    service.setAIModel(m, QStringLiteral("another prompt"), QStringLiteral("macOS"), QStringLiteral("1"));
    QCOMPARE(service.clientBuilds(), 1);
    QCOMPARE(service.openAiClient(), first);
    // Address and key are unchanged and only the temperature differs, 0.2 instead of 0.7. That is
    // enough for a new client, so the comparison covers more than the connection data.
    service.setAIModel(model(ModelType::openai, QStringLiteral("https://api.openai.com/v1"), QStringLiteral("sk-1"), 0.2),
                       QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    QCOMPARE(service.clientBuilds(), 2);
}

void TestAllAIService::qwenEndpointRule()
{
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(model(ModelType::qwen, QwenService::DashScopeIntlBaseUrl), QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    QCOMPARE(service.qwenService()->endpoint(), QwenService::CompatibleEndpoint);
    QCOMPARE(service.qwenService()->model(), QStringLiteral("provider-model"));
    // The address is compared exactly: with one slash more, the endpoint stays empty.
    service.setAIModel(model(ModelType::qwen, QwenService::DashScopeIntlBaseUrl + QLatin1Char('/')), QString(),
                       QStringLiteral("macOS"), QStringLiteral("1"));
    QCOMPARE(service.qwenService()->endpoint(), QString());
    // the rule looks at the model's own base URL, before the proxy rewrite
    service.setAIModel(model(ModelType::qwen, QwenService::DashScopeIntlBaseUrl, QStringLiteral("key")), QString(),
                       QStringLiteral("macOS"), QStringLiteral("1"));
    QCOMPARE(service.qwenService()->endpoint(), QwenService::CompatibleEndpoint);
    // The endpoint is set as for a direct call, while the base URL already leads through the
    // proxy.
    QVERIFY(service.qwenService()->baseUrl().contains(QStringLiteral("/dashscope-intl.aliyuncs.com/0/dev1/tok/")));
}

void TestAllAIService::geminiClientIsShared()
{
    AllAIService a;
    AllAIService b;
    a.setEnvironment(fixedEnvironment());
    b.setEnvironment(fixedEnvironment());
    a.setAIModel(model(ModelType::gemini, QStringLiteral("https://generativelanguage.googleapis.com/v1"), QStringLiteral("g-1")),
                 QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    // The first service to need the client decides its address and key. Setting another Gemini
    // model on a second service leaves both as they were.
    b.setAIModel(model(ModelType::gemini, QStringLiteral("https://other.example/v1"), QStringLiteral("g-2")), QString(),
                 QStringLiteral("macOS"), QStringLiteral("1"));
    QCOMPARE(GeminiClient::existingShared()->apiKey(), QStringLiteral("g-1"));
    QCOMPARE(GeminiClient::existingShared()->baseUrl(), QStringLiteral("https://generativelanguage.googleapis.com/v1"));
}

void TestAllAIService::buildFailureReachesCaller()
{
    // A blank account id has to count as empty.
    AppSetting::setUserStringConfig(SettingsKeys::CloudflarePathId, QStringLiteral(" "));
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    const AIModel cf = model(ModelType::cloudflare, QStringLiteral("https://api.cloudflare.com"));
    // The second round shows that the failure repeats. Had the model been kept after the first
    // one, the same model would look unchanged and the build would be skipped, with no client to
    // use.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            service.setAIModel(cf, QString(), QStringLiteral("macOS"), QStringLiteral("1"));
            QFAIL("built");
        } catch (const QuorlinError &e) {
            QCOMPARE(e.message(), QStringLiteral("Account ID cannot be empty"));
        }
        // the model is not held, so the next call tries again rather than using no client
        QVERIFY(!service.currentModel());
    }
    // The same service and model now succeed, so a failed attempt leaves nothing behind that
    // blocks a later one, and the account id is read anew for each build.
    AppSetting::setUserStringConfig(SettingsKeys::CloudflarePathId, QStringLiteral("acc"));
    service.setAIModel(cf, QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    QCOMPARE(service.cloudflareChat()->baseUrl(), QStringLiteral("https://api.cloudflare.com/client/v4/accounts/acc/ai/run"));
}

void TestAllAIService::notSetFails()
{
    AllAIService service;
    // Without a model the failure comes through the stream and not as an exception, unlike a
    // failed build in setAIModel(). It must be emitted after chatStream() has returned, because
    // the probe connects only then.
    StreamProbe p(service.chatStream(QStringLiteral("q"), {}));
    QVERIFY(p.wait());
    QCOMPARE(p.failure, QStringLiteral("AI Model not set. Please call setAIModel first."));
}

void TestAllAIService::eachProviderStreams_data()
{
    QTest::addColumn<ModelType>("type");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("systemMessage"); // how the system prompt appears in the body
    const QStringList answer{QStringLiteral("Hi"), QStringLiteral(" there")};
    const QByteArray sys = R"({"role":"system","content":"Be brief."})";
    QTest::newRow("openai") << ModelType::openai << openAiStream(answer) << QByteArray("/v1/chat/completions") << sys;
    QTest::newRow("deepseek") << ModelType::deepseek << openAiStream(answer) << QByteArray("/v1/chat/completions") << sys;
    QTest::newRow("openrouter") << ModelType::openrouter << openAiStream(answer) << QByteArray("/v1/chat/completions") << sys;
    // The base URL already ends in /v1 and the client adds v1/messages of its own, hence the
    // doubled part. The system prompt is a field of the body here, not a message.
    QTest::newRow("claude") << ModelType::claude << anthropicStream(answer) << QByteArray("/v1/v1/messages")
                            << QByteArray(R"("system":"Be brief.")");
    // The path names gemini-1.5-flash although the model's provider id is provider-model, so for
    // Gemini the id does not show in the address.
    QTest::newRow("gemini") << ModelType::gemini << geminiStream(answer)
                            << QByteArray("/v1/models/gemini-1.5-flash:streamGenerateContent?alt=sse")
                            << QByteArray(R"("systemInstruction":{"parts":[{"text":"Be brief."}]})");
    // This base URL is not the DashScope address that selects the compatible endpoint, so the
    // request goes to the base URL itself.
    QTest::newRow("qwen") << ModelType::qwen << dashScopeStream(answer) << QByteArray("/v1") << sys;
    QTest::newRow("cloudflare") << ModelType::cloudflare << workersStream(answer)
                                << QByteArray("/v1/client/v4/accounts/acc/ai/run/provider-model") << sys;
}

void TestAllAIService::eachProviderStreams()
{
    QFETCH(ModelType, type);
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, systemMessage);
    // Only the Cloudflare row needs the account id; it becomes part of that row's path.
    AppSetting::setUserStringConfig(SettingsKeys::CloudflarePathId, QStringLiteral("acc"));
    // Pieces of 50 bytes cut through the middle of events and their JSON, so each client has to
    // hold back incomplete data until the rest arrives.
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream(cutEvery(stream, 50), 1); });
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(model(type, m_server->baseUrl() + QStringLiteral("/v1")), QStringLiteral("Be brief."),
                       QStringLiteral("macOS"), QStringLiteral("1"));
    // The history ends with an entry in the system role that begins with "Error:", the form in
    // which an earlier failure is kept. Its role in the request is checked at the end.
    StreamProbe p(service.chatStream(QStringLiteral("q"), {{QStringLiteral("user"), QStringLiteral("q0")},
                                                          {QStringLiteral("system"), QStringLiteral("Error: x")}}));
    QVERIFY(p.wait());
    QCOMPARE(p.failure, QString());
    QCOMPARE(p.text(), QStringLiteral("Hi there"));
    // Exactly one request: the answer must not come from a repeated attempt.
    QCOMPARE(m_server->requests().size(), 1);
    const FakeRequest &r = m_server->requests().first();
    QCOMPARE(r.path, path);
    QVERIFY2(r.body.contains(systemMessage), r.body.constData());
    // a failure report in the history goes as the assistant's (the model's for Gemini; Qwen
    // keeps the role as it is)
    const char *report = type == ModelType::gemini ? R"({"role":"model","parts":[{"text":"Error: x"}]})"
        : type == ModelType::qwen                  ? R"({"role":"system","content":"Error: x"})"
                                                   : R"({"role":"assistant","content":"Error: x"})";
    QVERIFY2(r.body.contains(report), r.body.constData());
}

// A Claude model with a thinking budget asks for extended thinking (no temperature, a token
// limit above the budget); one without sends what it always sent, a stored record from before
// the budget included.
void TestAllAIService::claudeThinkingBudget_data()
{
    QTest::addColumn<AIModel>("model");
    QTest::addColumn<QByteArray>("tail"); // the body after its messages
    // The base URL stays empty because the server's port is not known when the table is built; the
    // test puts in the real address.
    const AIModel plain = model(ModelType::claude, QString());
    // A stored record without any budget field. It has to load as a model without a budget and
    // give the same request as the plain row.
    const QByteArray old = R"({"id":"model-id","productName":"Test Model","modelId":"provider-model","baseUrl":"",)"
                           R"("publisher":"Maker","apiKey":"sk-1","temperature":0.7,"maxTokens":512,)"
                           R"("type":"ModelType.claude","feature":0,"limit":0,"sort":0})";
    QTest::newRow("no budget") << plain << QByteArray(R"("max_tokens":512,"temperature":0.7,"stream":true})");
    QTest::newRow("stored before budgets") << AIModel::fromJson(AIModel::Json::parse(old.constData()))
                                           << QByteArray(R"("max_tokens":512,"temperature":0.7,"stream":true})");
    // The budget of 2048 exceeds the model's limit of 512, so the limit sent is raised to 2048 +
    // 4096 = 6144. The API requires max_tokens to be greater than the budget.
    QTest::newRow("budget above the limit")
        << plain.withThinkingBudget(2048)
        << QByteArray(R"("max_tokens":6144,"thinking":{"type":"enabled","budget_tokens":2048},"stream":true})");
    const AIModel roomy(QStringLiteral("model-id"), QStringLiteral("Test Model"), QStringLiteral("provider-model"), QString(),
                        QStringLiteral("Maker"), QStringLiteral("sk-1"), 0.3, 32000, ModelType::claude);
    // 32000 is already above the budget of 10000 and is sent unchanged. The temperature of 0.3 is
    // left out, as in the row above.
    QTest::newRow("budget within the limit")
        << roomy.withThinkingBudget(10000)
        << QByteArray(R"("max_tokens":32000,"thinking":{"type":"enabled","budget_tokens":10000},"stream":true})");
}

void TestAllAIService::claudeThinkingBudget()
{
    QFETCH(AIModel, model);
    QFETCH(QByteArray, tail);
    m_server->setHandler([&](const FakeRequest &) { return FakeResponse::stream({anthropicStream({QStringLiteral("ok")})}); });
    // Copies the row's model with the server's address in it. The constructor takes no thinking
    // budget, so that is added again when the model is set.
    const AIModel served(model.id(), model.productName(), model.modelId(), m_server->baseUrl(), model.publisher(),
                         model.apiKey(), model.temperature(), model.maxTokens(), model.type());
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(served.withThinkingBudget(model.thinkingBudget()), QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    StreamProbe p(service.chatStream(QStringLiteral("q"), {}));
    QVERIFY(p.wait());
    QCOMPARE(p.failure, QString());
    QCOMPARE(m_server->requests().size(), 1);
    // The whole body is compared byte by byte, so a field that is added, dropped or moved fails
    // the test. With an empty system prompt there must be no "system" field.
    const QByteArray expected = R"({"model":"provider-model","messages":[{"role":"user","content":"q"}],)" + tail;
    QCOMPARE(m_server->requests().first().body, expected);
}

void TestAllAIService::failuresWrappedTwice_data()
{
    QTest::addColumn<ModelType>("type");
    QTest::addColumn<QString>("failure");
    // The service adds this outer part with the product name; the rest of each row comes from the
    // provider's own client.
    const QString outer = QStringLiteral("Error in Test Model chat: ");
    QTest::newRow("openai") << ModelType::openai << outer + "Error communicating: HTTP error 500: down";
    QTest::newRow("claude") << ModelType::claude << outer + "Error communicating with Claude: HTTP error 500: down";
    // The inner text names a Gemini model of its own, whatever model is set.
    QTest::newRow("gemini") << ModelType::gemini << outer + "Error in Gemini-2.0-flash-thinking chat: HTTP error 500: down";
    QTest::newRow("qwen") << ModelType::qwen << outer + "Error communicating with Qwen: Qwen API error: HTTP status 500: down";
    // Cloudflare's client adds two layers itself, so this message has three in all.
    QTest::newRow("cloudflare") << ModelType::cloudflare
                                << outer + "Error communicating with Cloudflare: Error in chat stream: HTTP error 500: down";
}

void TestAllAIService::failuresWrappedTwice()
{
    QFETCH(ModelType, type);
    QFETCH(QString, failure);
    // The reply's body, "down", has to survive all the wrapping and stand at the end of each
    // message.
    m_server->setHandler([](const FakeRequest &) { return FakeResponse::text(500, "down"); });
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(model(type, m_server->baseUrl()), QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    StreamProbe p(service.chatStream(QStringLiteral("q"), {}));
    QVERIFY(p.wait());
    QCOMPARE(p.failure, failure);
}

void TestAllAIService::cloudflareInvalidRoleSendsNothing()
{
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(model(ModelType::cloudflare, m_server->baseUrl()), QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    // A history entry with an empty role is refused while the request is being put together. The
    // failure still arrives through the stream, wrapped like a network failure.
    StreamProbe p(service.chatStream(QStringLiteral("q"), {{QString(), QString()}}));
    QVERIFY(p.wait());
    QCOMPARE(p.failure, QStringLiteral("Error in Test Model chat: Error communicating with Cloudflare: Invalid role"));
    // Nothing may have been sent, not even a request without the bad entry.
    QCOMPARE(m_server->requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestAllAIService)
#include "tst_all_ai_service.moc"
