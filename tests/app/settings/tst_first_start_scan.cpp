// The look for local model servers on the first start: it runs once, only while no custom
// model is stored, never holds the caller up, offers the servers that list models and adds
// nothing by itself.
#include "catalogue/model_catalogue.h"
#include "fake_http_server.h"
#include "settings/app_setting.h"
#include "settings/first_start_scan.h"
#include "settings/settings_keys.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QtTest>

// Each test gets its own settings store and server from init(), which matters here because one
// completed scan makes every later one in the same store not due.
class TestFirstStartScan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void firstStartOffersWhatItFinds();
    void runsOnlyOnce();
    void notWithCustomModels();
    void nothingListeningOffersNothing();

private:
    // Members are destroyed in reverse order, so the scan would go first, then the server, then
    // the environment; cleanup() keeps the same order.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<FirstStartScan> m_scan;
};

void TestFirstStartScan::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
    m_server->setHandler([](const FakeRequest &r) {
        // Only this path lists models, so an entry with two names in the result proves that the
        // target's "/v1" was joined with "/models".
        if (r.path == "/v1/models")
            return FakeResponse::json(200, R"({"object":"list","data":[{"id":"llava:7b"},{"id":"qwen3:8b"}]})");
        return FakeResponse::json(404, "{}");
    });
    m_scan = std::make_unique<FirstStartScan>(nullptr);
    // One target answers and the other points to a closed port, so the scan has a hit and a
    // failure to tell apart.
    m_scan->scan().setTargets({{QStringLiteral("Ollama"), m_server->baseUrl() + QStringLiteral("/v1")},
                               {QStringLiteral("LM Studio"), QStringLiteral("http://127.0.0.1:%1/v1").arg(closedLocalPort())}});
}

void TestFirstStartScan::cleanup()
{
    m_scan.reset();
    m_server.reset();
    m_env.reset();
}

void TestFirstStartScan::firstStartOffersWhatItFinds()
{
    QVERIFY(FirstStartScan::isDue());
    QSignalSpy offered(m_scan.get(), &FirstStartScan::offered);
    QVERIFY(m_scan->start());
    // it returns at once, the servers answer later
    QVERIFY(m_scan->running());
    // No request has arrived at this point, which shows that start() did not wait for the network.
    QCOMPARE(m_server->requests().size(), 0);
    QVERIFY(offered.wait(5000));
    QVERIFY(!m_scan->running());
    // The number in brackets is the count of listed models, here llava:7b and qwen3:8b. LM Studio
    // is left out because its port is closed.
    QCOMPARE(m_scan->summary(), QStringLiteral("Ollama (2)"));
    const QVariantList servers = m_scan->servers();
    QCOMPARE(servers.size(), 1);
    QCOMPARE(servers[0].toMap()[QStringLiteral("models")].toStringList(), (QStringList{"llava:7b", "qwen3:8b"}));
    QCOMPARE(servers[0].toMap()[QStringLiteral("baseUrl")].toString(), m_server->baseUrl() + QStringLiteral("/v1"));
    // nothing added without the user's pick
    QVERIFY(ModelCatalogue::getCustomModels().isEmpty());
    // choosing hands the models page one look of its own
    QVERIFY(!m_scan->takeChoice());
    // takeChoice() uses the choice up: it is false before choose(), true once after it and false
    // again on the next call.
    m_scan->choose();
    QVERIFY(m_scan->takeChoice());
    QVERIFY(!m_scan->takeChoice());
}

void TestFirstStartScan::runsOnlyOnce()
{
    QSignalSpy offered(m_scan.get(), &FirstStartScan::offered);
    QVERIFY(m_scan->start());
    QVERIFY(offered.wait(5000));
    // Forgets the first scan's requests, so that the zero below speaks for the second object
    // alone.
    m_server->clearRequests();
    // the next start of the program
    FirstStartScan again(nullptr);
    // The second object shares the first one's stored settings and has a target that would answer,
    // so a wrongly started scan would show up as a request.
    again.scan().setTargets({{QStringLiteral("Ollama"), m_server->baseUrl() + QStringLiteral("/v1")}});
    QVERIFY(!FirstStartScan::isDue());
    QVERIFY(!again.start());
    QVERIFY(!again.running());
    QCOMPARE(m_server->requests().size(), 0);
}

void TestFirstStartScan::notWithCustomModels()
{
    const AIModel mine(QStringLiteral("custom_1"), QStringLiteral("Mine"), QStringLiteral("gpt-4o"),
                       QStringLiteral("https://api.openai.com/v1"), QStringLiteral("Custom"), QStringLiteral("sk"), 0.7, 4096,
                       ModelType::openai);
    // No scan has run in this fresh environment, so the stored model is what makes the scan not
    // due.
    QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, ModelCatalogue::encodeModels({mine})));
    QVERIFY(!FirstStartScan::isDue());
    QVERIFY(!m_scan->start());
    QCOMPARE(m_server->requests().size(), 0);
}

void TestFirstStartScan::nothingListeningOffersNothing()
{
    // Replaces the targets set by init() with two closed ports, so no server can be found.
    m_scan->scan().setTargets({{QStringLiteral("Ollama"), QStringLiteral("http://127.0.0.1:%1/v1").arg(closedLocalPort())},
                               {QStringLiteral("llama.cpp"), QStringLiteral("http://127.0.0.1:%1/v1").arg(closedLocalPort())}});
    QSignalSpy offered(m_scan.get(), &FirstStartScan::offered);
    QSignalSpy changed(m_scan.get(), &FirstStartScan::changed);
    QVERIFY(m_scan->start());
    // The first change need not mean the end of the scan, so the wait goes on until running() is
    // false; only then is a count of zero offers final.
    QVERIFY(changed.wait(5000) && waitUntil([&] { return !m_scan->running(); }));
    QCOMPARE(offered.size(), 0);
    QVERIFY(m_scan->servers().isEmpty());
    // it ran: the next start does not look again
    QVERIFY(!FirstStartScan::isDue());
}

QTEST_MAIN(TestFirstStartScan)
#include "tst_first_start_scan.moc"
