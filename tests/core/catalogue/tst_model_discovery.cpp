// Listing a model server's models: both list formats over real HTTP on 127.0.0.1, servers
// that are not running, too slow, or answer something else; and the scan of local ports.
#include "catalogue/model_discovery.h"
#include "fake_http_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

// Runs ModelDiscovery and LocalServerScan against servers on the loopback address and checks the
// results they report. The helper discover() turns one asynchronous lookup into a plain call, and
// the scan test drives LocalServerScan directly. answers_data() feeds answers() one pair of canned
// bodies per row, while the other tests each set up a single condition such as a delay, a size cap
// or a key. The fake servers are locals of the test that needs them, so no server state passes
// from one test to the next.
class TestModelDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void notRunning();
    void slowServerTimesOut();
    void oversizedListIsRefused();
    void keyIsSentOnlyWhenGiven();
    void scanFindsWhatAnswersAndNothingElse();

private:
    DiscoveryResult discover(const QString &url, const QString &key = QString(), ModelDiscovery::Options o = {});
};

// Starts one lookup and waits up to ten seconds for its result. If nothing arrives, a
// default-constructed result is returned, so it is the caller's comparisons that have to notice a
// lookup that never finished.
DiscoveryResult TestModelDiscovery::discover(const QString &url, const QString &key, ModelDiscovery::Options o)
{
    ModelDiscovery d(o);
    QSignalSpy spy(&d, &ModelDiscovery::finished);
    d.discover(url, key);
    // wait() counts only signals emitted while it runs. The finished signal therefore has to come
    // from the event loop, even for a URL that is refused at once; one emitted inside discover()
    // would leave this waiting for the full ten seconds.
    if (!spy.wait(10000))
        return {};
    return spy.first().first().value<DiscoveryResult>();
}

void TestModelDiscovery::answers_data()
{
    QTest::addColumn<QByteArray>("v1Models");   // answer of <base>/models; empty: 404
    QTest::addColumn<QByteArray>("apiTags");    // answer of /api/tags; empty: 404
    QTest::addColumn<int>("failure");
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("server");
    using F = DiscoveryResult::Failure;
    // The repeated "a" is kept once, and the entries with a numeric id or without an object are
    // skipped, which leaves a and b in the order sent.
    QTest::newRow("openai list") << QByteArray(R"({"object":"list","data":[{"id":"a"},{"id":"b"},{"id":"a"},{"id":7},"x"]})")
                                 << QByteArray() << int(F::None) << QStringList{"a", "b"} << "openai";
    // The first address answers 404 here, so the names must come from /api/tags.
    QTest::newRow("ollama list") << QByteArray() << QByteArray(R"({"models":[{"name":"llama3.2:3b","size":1},{"name":"qwen3:8b"}]})")
                                 << int(F::None) << QStringList{"llama3.2:3b", "qwen3:8b"} << "ollama";
    // An empty list is still a recognised answer: the server kind is known although the result is
    // a failure.
    QTest::newRow("empty list") << QByteArray(R"({"data":[]})") << QByteArray() << int(F::NoModels) << QStringList{} << "openai";
    // Both addresses answer 200, but one body is not JSON and the other has a number where the
    // list belongs.
    QTest::newRow("malformed") << QByteArray("<html>hello</html>") << QByteArray("{\"models\": 5}") << int(F::Malformed)
                               << QStringList{} << "";
    // 100000 nested arrays must be reported as malformed without exhausting the stack. The 404
    // from /api/tags does not turn the result into HttpStatus.
    QTest::newRow("deep") << QByteArray(QByteArray(100000, '[')) << QByteArray() << int(F::Malformed) << QStringList{} << "";
    QTest::newRow("no list anywhere") << QByteArray() << QByteArray() << int(F::HttpStatus) << QStringList{} << "";
}

void TestModelDiscovery::answers()
{
    QFETCH(QByteArray, v1Models);
    QFETCH(QByteArray, apiTags);
    QFETCH(int, failure);
    QFETCH(QStringList, models);
    QFETCH(QString, server);
    FakeHttpServer s;
    QVERIFY(s.start());
    s.setHandler([&](const FakeRequest &r) {
        if (r.path == "/v1/models" && !v1Models.isEmpty())
            return FakeResponse::json(200, v1Models);
        if (r.path == "/api/tags" && !apiTags.isEmpty())
            return FakeResponse::json(200, apiTags);
        return FakeResponse::json(404, "{}");
    });
    // The trailing slash is deliberate: the handler matches /v1/models exactly, so a join that
    // gave /v1//models would get a 404. The tag list is expected at the server root, not below
    // /v1.
    const DiscoveryResult r = discover(s.baseUrl() + QStringLiteral("/v1/"));
    QCOMPARE(int(r.failure), failure);
    QCOMPARE(r.models, models);
    QCOMPARE(r.serverKind, server);
    if (r.ok())
        QCOMPARE(r.chatBaseUrl, s.baseUrl() + QStringLiteral("/v1"));
    if (failure == int(DiscoveryResult::Failure::HttpStatus))
        QCOMPARE(r.httpStatus, 404);
    QVERIFY(!r.ok() || r.message().isEmpty());
    // Holds both ways: a success has no message key, and every failure has one.
    QVERIFY(r.ok() == r.messageKey().isEmpty());
}

void TestModelDiscovery::notRunning()
{
    const QString url = QStringLiteral("http://127.0.0.1:%1/v1").arg(closedLocalPort());
    const DiscoveryResult r = discover(url);
    QCOMPARE(int(r.failure), int(DiscoveryResult::Failure::NotRunning));
    QCOMPARE(r.message(), QStringLiteral("No server answers at %1. Is it running?").arg(url));
    // Another scheme and text that is no URL are told apart from a server that does not answer.
    QCOMPARE(int(discover(QStringLiteral("ftp://example/x")).failure), int(DiscoveryResult::Failure::BadUrl));
    QCOMPARE(int(discover(QStringLiteral("not a url")).failure), int(DiscoveryResult::Failure::BadUrl));
}

void TestModelDiscovery::slowServerTimesOut()
{
    FakeHttpServer s;
    QVERIFY(s.start());
    s.setHandler([](const FakeRequest &) {
        FakeResponse r = FakeResponse::json(200, R"({"data":[{"id":"late"}]})");
        // The headers come after 5000 ms, far beyond the 200 ms limit set below but inside the ten
        // seconds discover() waits. A limit that had no effect would thus show up as a success
        // with the model "late".
        r.delayBeforeHeadersMs = 5000;
        return r;
    });
    ModelDiscovery::Options o;
    o.timeoutMs = 200;
    const DiscoveryResult r = discover(s.baseUrl(), QString(), o);
    QCOMPARE(int(r.failure), int(DiscoveryResult::Failure::TimedOut));
    QVERIFY(r.models.isEmpty());
}

void TestModelDiscovery::oversizedListIsRefused()
{
    FakeHttpServer s;
    QVERIFY(s.start());
    // The 20001 entries come to about 409 KB, which is over the first cap of 65536 bytes and well
    // under the second of 4 MiB, so one body serves both checks.
    QByteArray big = "{\"data\":[";
    for (int i = 0; i < 20000; ++i)
        big += "{\"id\":\"model-" + QByteArray::number(i) + "\"},";
    big += "{\"id\":\"last\"}]}";
    s.setHandler([&](const FakeRequest &) { return FakeResponse::json(200, big); });
    ModelDiscovery::Options o;
    o.maxBytes = 64 * 1024;
    QCOMPARE(int(discover(s.baseUrl(), QString(), o).failure), int(DiscoveryResult::Failure::TooLarge));
    // within the size cap, the count is capped
    o.maxBytes = 4 * 1024 * 1024;
    o.maxModels = 100;
    QCOMPARE(discover(s.baseUrl(), QString(), o).models.size(), 100);
}

void TestModelDiscovery::keyIsSentOnlyWhenGiven()
{
    FakeHttpServer s;
    QVERIFY(s.start());
    s.setHandler([](const FakeRequest &) { return FakeResponse::json(200, R"({"data":[{"id":"m"}]})"); });
    QVERIFY(discover(s.baseUrl()).ok());
    QVERIFY(!s.requests().last().headers.contains("authorization"));
    QVERIFY(discover(s.baseUrl(), QStringLiteral("sk-1")).ok());
    QCOMPARE(s.requests().last().header("authorization"), QByteArray("Bearer sk-1"));
    // The base URL has no path, and none is added to it. As this is the last request, it also
    // shows that no other address was tried once the list had been read.
    QCOMPARE(s.requests().last().path, QByteArray("/models"));
}

void TestModelDiscovery::scanFindsWhatAnswersAndNothingElse()
{
    FakeHttpServer ollama;
    QVERIFY(ollama.start());
    ollama.setHandler([](const FakeRequest &r) {
        if (r.path == "/api/tags")
            return FakeResponse::json(200, R"({"models":[{"name":"gemma3:4b"}]})");
        return FakeResponse::json(404, "{}");
    });
    LocalServerScan scan;
    scan.setTargets({{QStringLiteral("Ollama"), ollama.baseUrl() + QStringLiteral("/v1")},
                     {QStringLiteral("LM Studio"), QStringLiteral("http://127.0.0.1:%1/v1").arg(closedLocalPort())}});
    QSignalSpy spy(&scan, &LocalServerScan::finished);
    scan.start();
    // start() must return before the scan is over; the wait below depends on that too.
    QVERIFY(scan.isRunning());
    QVERIFY(spy.wait(10000));
    QCOMPARE(scan.found().size(), 1);
    QCOMPARE(scan.found().first().name, QStringLiteral("Ollama"));
    QCOMPARE(scan.found().first().result.models, QStringList{QStringLiteral("gemma3:4b")});

    // the usual three ports with nothing listening: the figure is logged, not asserted
    QList<LocalServerScan::Target> none;
    for (const char *name : {"Ollama", "LM Studio", "llama.cpp"})
        none.append({QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:%1/v1").arg(closedLocalPort())});
    // The same scan object is used again, so its targets are replaced and the earlier find must be
    // gone from found() at the end.
    scan.setTargets(none);
    QElapsedTimer t;
    t.start();
    scan.start();
    // The spy still holds the signal of the first scan, but wait() needs a new one.
    QVERIFY(spy.wait(10000));
    qInfo("scan of three closed ports: %lld ms", t.elapsed());
    QVERIFY(scan.found().isEmpty());
}

QTEST_GUILESS_MAIN(TestModelDiscovery)
#include "tst_model_discovery.moc"
