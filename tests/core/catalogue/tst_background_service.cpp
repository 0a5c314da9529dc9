/*
 * Runs passes of BackgroundService against a local HTTP server and checks what they leave behind
 * in the settings, the status messages and the requests. A pass fetches the configuration
 * document, from the backup address if the primary fails, and stores its entries as settings. When
 * the model list is due, it then fetches that list the same way and stores it encrypted together
 * with its version. Tests set the answers with route(), run one pass with runPass() and then read
 * stored(), m_statuses and paths(). init() builds a new environment, server and service, so the
 * settings must be prepared after it and before the pass.
 */
#include "catalogue/background_service.h"
#include "catalogue/encryption_util.h"
#include "catalogue/model_catalogue.h"
#include "fake_http_server.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

// Needed so that whole responses can be a column type in the data tables and be read back with
// QFETCH.
Q_DECLARE_METATYPE(FakeResponse)

namespace {

const QByteArray ModelsDoc =
    R"({"status":1,"models":[{"id":"Remote A","productName":"A","apiKey":"sk-x","type":"ModelType.claude","feature":1,"limit":2,"sort":3},{"id":"Remote B","temperature":0.2}]})";
// The models array of ModelsDoc, character for character. The service has to store this text
// unchanged, with the same key order and without filling in fields for "Remote B".
const QString StoredModels =
    R"([{"id":"Remote A","productName":"A","apiKey":"sk-x","type":"ModelType.claude","feature":1,"limit":2,"sort":3},{"id":"Remote B","temperature":0.2}])";

// The entries are pasted in as raw JSON, so a caller can include broken ones; an empty text gives
// a valid document with an empty list.
QByteArray configDoc(const QByteArray &entries, int status = 1)
{
    return "{\"status\":" + QByteArray::number(status) + ",\"configs\":[" + entries + "]}";
}

FakeResponse redirectTo(const QByteArray &location)
{
    FakeResponse r = FakeResponse::text(302, "");
    r.headers.append({"Location", location});
    return r;
}

FakeResponse dropped()
{
    FakeResponse r;
    r.dropImmediately = true;
    return r;
}

FakeResponse truncated(const QByteArray &body)
{
    FakeResponse r;
    r.status = 200;
    r.chunked = true;
    // Sends the first half of the body as one chunk and then closes the connection without the end
    // marker of a chunked transfer.
    r.chunks.append({body.left(body.size() / 2), 0});
    r.dropAfterChunks = true;
    return r;
}

QString stored(const QString &key)
{
    // The marker distinguishes a setting that does not exist from one stored as an empty text.
    return AppSetting::getUserStringConfig(key, "<none>");
}

} // namespace

class TestBackgroundService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        m_routes.clear();
        // Routes are looked up when a request arrives, so tests can add them after init(). A path
        // without a route gets 404, and the second pair of brackets calls the function stored for
        // the path.
        m_server->setHandler([this](const FakeRequest &req) {
            const auto it = m_routes.constFind(req.url().path().toUtf8());
            return it == m_routes.constEnd() ? FakeResponse::text(404, "missing") : it.value()();
        });
        setUrls(m_server->baseUrl());
        // The first two values are the pass and user status intervals, an hour each, so no timer
        // fires during a normal test; the third is the request timeout in milliseconds.
        makeService({3600000, 3600000, 5000});
    }
    void cleanup()
    {
        // The service goes first, while the server and the settings it uses still exist.
        m_service.reset();
        m_server.reset();
        m_env.reset();
    }

    void firstPassStoresConfigAndModels()
    {
        // Mixes usable and unusable entries: numbers and booleans are stored as text, while
        // entries without a name or value, with a null in either, or that are not objects are
        // skipped without spoiling the rest.
        route("/cfg", FakeResponse::json(200, configDoc(
            R"({"name":"modelsVersion","value":3},{"name":"ai_system_prompts","value":"Be brief"},)"
            R"({"name":"flagged","value":true},{"name":"ratio","value":0.5},{"name":"skipped"},{"value":"x"},"odd",)"
            R"({"name":null,"value":"y"},{"name":"nulled","value":null})")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        // Counts the notifications about a changed model list; one pass that stores a list must
        // give exactly one.
        int notified = 0;
        ModelsChangedSubscription sub([&] { ++notified; });

        runPass();

        QCOMPARE(stored("modelsVersion"), QString("3"));
        QCOMPARE(stored("ai_system_prompts"), QString("Be brief"));
        QCOMPARE(stored("flagged"), QString("true"));
        QCOMPARE(stored("ratio"), QString("0.5"));
        QVERIFY(!AppSetting::isConfigExist("skipped"));
        QVERIFY(!AppSetting::isConfigExist("nulled"));
        QCOMPARE(EncryptionUtil::decryptAES(stored(SettingsKeys::KeyDefaultModels)), StoredModels);
        // The current version takes over the modelsVersion entry of the same configuration, here
        // 3, which later passes compare against.
        QCOMPARE(AppSetting::getUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, -1), 3);
        QCOMPARE(notified, 1);
        QVERIFY(m_service->isInitialized());
        QCOMPARE(m_statuses, QStringList({"BackgroundService: 正在检查配置...", "BackgroundService: 正在检查用户状态...",
                                          "Downloading config...", "Config and models downloaded."}));
        // With a good primary answer neither backup address is contacted.
        QCOMPARE(paths(), QStringList({"/cfg", "/models"}));
        QCOMPARE(m_server->requests().first().header("accept"), QByteArray("application/json"));

        const QList<AIModel> models = ModelCatalogue::getDefaultModels();
        QCOMPARE(models.size(), 2);
        // The received document says "sk-x", but models read through the catalogue carry "key"
        // instead, while the stored text keeps what was received.
        QCOMPARE(models.first().apiKey(), QString("key"));
        QCOMPARE(models.first().type(), ModelType::claude);
        QCOMPARE(models.last().temperature(), 0.2);
    }

    void configPrimaryFailsBackupServes_data()
    {
        QTest::addColumn<FakeResponse>("primary");
        QTest::addColumn<QString>("error"); // exact; ending in "*": a transport failure; "**": any
        QTest::newRow("404") << FakeResponse::text(404, "no") << QString("Error downloading config: Exception: Failed to load config: 404");
        // Success in the 2xx range is not enough: a 204 is reported as a failed load just like a
        // 404.
        QTest::newRow("204") << FakeResponse::text(204, "") << QString("Error downloading config: Exception: Failed to load config: 204");
        QTest::newRow("500") << FakeResponse::text(500, "boom") << QString("Error downloading config: *");
        // The body is a valid configuration, but the status decides: it must not be used.
        QTest::newRow("503 with json") << FakeResponse::json(503, configDoc("")) << QString("Error downloading config: *");
        QTest::newRow("invalid json") << FakeResponse::json(200, "{\"status\":1,") << QString("Error downloading config: Exception: Invalid config data format");
        QTest::newRow("not an object") << FakeResponse::json(200, "[1]") << QString("Error downloading config: Exception: Invalid config data format");
        // The document parses and holds an entry, yet status 0 rejects it as a whole. The "leak"
        // entry shows whether anything was stored before that check.
        QTest::newRow("status 0") << FakeResponse::json(200, configDoc(R"({"name":"leak","value":"1"})", 0))
                                  << QString("Error downloading config: Exception: Invalid config data format");
        // The status has to be the number 1; the text "1" is not converted.
        QTest::newRow("status text") << FakeResponse::json(200, R"({"status":"1","configs":[]})")
                                     << QString("Error downloading config: Exception: Invalid config data format");
        QTest::newRow("configs missing") << FakeResponse::json(200, R"({"status":1})")
                                         << QString("Error downloading config: Exception: Invalid config data format");
        QTest::newRow("configs null") << FakeResponse::json(200, R"({"status":1,"configs":null})")
                                      << QString("Error downloading config: Exception: Invalid config data format");
        QTest::newRow("configs not a list") << FakeResponse::json(200, R"({"status":1,"configs":{"name":"leak","value":"1"}})")
                                            << QString("Error downloading config: Exception: Invalid config data format");
        QTest::newRow("dropped") << dropped() << QString("Error downloading config: *");
        // Reported as a broken transfer or, when the network layer takes the close for the
        // end of the body, as a document that does not parse: either way the backup serves.
        QTest::newRow("truncated") << truncated(configDoc(R"({"name":"leak","value":"1"})")) << QString("Error downloading config: **");
    }
    void configPrimaryFailsBackupServes()
    {
        QFETCH(FakeResponse, primary);
        QFETCH(QString, error);
        route("/cfg", primary);
        route("/cfg-backup", FakeResponse::json(200, configDoc(R"({"name":"from","value":"backup"})")));
        route("/models", FakeResponse::json(200, ModelsDoc));

        runPass();

        QCOMPARE(stored("from"), QString("backup"));
        QVERIFY(!AppSetting::isConfigExist("leak"));
        // indexOf() gives -1 when the message is absent, and 0 would leave no message before it to
        // examine, hence the test for more than 0.
        const int at = m_statuses.indexOf("Downloading config from backup...");
        QVERIFY2(at > 0, qPrintable(m_statuses.join('|')));
        // The failure of the primary must be reported directly before the switch to the backup is
        // announced.
        const QString got = m_statuses.at(at - 1);
        // The double star has to be tested first, because such a text also ends in a single star
        // and would take the stricter branch.
        if (error.endsWith("**")) {
            QVERIFY2(got.startsWith(error.chopped(2)), qPrintable(got));
        } else if (error.endsWith('*')) {
            // A failure of the transfer has its own wording without "Exception:", and the size
            // check demands some text after the prefix.
            QVERIFY2(got.startsWith(error.chopped(1)) && !got.contains("Exception:") && got.size() > error.size(),
                     qPrintable(got));
        } else {
            QCOMPARE(got, error);
        }
        QCOMPARE(m_service->statusMessage(), QString("Config and models downloaded."));
        QCOMPARE(paths(), QStringList({"/cfg", "/cfg-backup", "/models"}));
    }

    void redirectIsFollowed()
    {
        // The Location is a relative path, so it has to be resolved against the address of the
        // first request.
        route("/cfg", redirectTo("/moved/cfg"));
        route("/moved/cfg", FakeResponse::json(200, configDoc(R"({"name":"moved","value":"yes"})")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        runPass();
        QCOMPARE(stored("moved"), QString("yes"));
        QCOMPARE(paths(), QStringList({"/cfg", "/moved/cfg", "/models"}));
    }

    void bothConfigsFailing_data()
    {
        QTest::addColumn<bool>("listStored");
        QTest::newRow("first start") << false;
        QTest::newRow("list stored") << true;
    }
    void bothConfigsFailing()
    {
        QFETCH(bool, listStored);
        if (listStored)
            QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels,
                                                    ModelCatalogue::encodeModels({ModelCatalogue::builtInModels().first()})));
        route("/cfg", FakeResponse::text(500, "down"));
        route("/cfg-backup", FakeResponse::text(404, "gone"));
        QSignalSpy ready(m_service.get(), &BackgroundService::isInitializedChanged);

        runPass();

        // The final message is that of the backup (404), not of the primary (500): the later
        // failure replaces the earlier one.
        QCOMPARE(m_service->statusMessage(), QString("Error downloading config: Exception: Failed to load config: 404"));
        // Without a configuration the pass ends there; the model list is not requested.
        QCOMPARE(paths(), QStringList({"/cfg", "/cfg-backup"}));
        // Either way the catalogue can be used: the stored list, or the built-in one.
        QVERIFY(m_service->isInitialized());
        // The change is signalled once, whether readiness comes from a stored list or from the end
        // of a failed pass.
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ModelCatalogue::getDefaultModels().size(), listStored ? 1 : 22);
    }

    void unreachableServiceStillLetsTheAppStart()
    {
        setUrls(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        runPass();
        QVERIFY(m_service->isInitialized());
        QVERIFY(m_service->statusMessage().startsWith("Error downloading config: "));
        // The built-in list that serves in the meantime is not written to the settings, so the
        // list still counts as not stored and the next pass downloads it.
        QVERIFY(!AppSetting::isConfigExist(SettingsKeys::KeyDefaultModels));

        // A later pass that reaches the service stores the list and tells the listeners.
        setUrls(m_server->baseUrl());
        route("/cfg", FakeResponse::json(200, configDoc("")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        int notified = 0;
        ModelsChangedSubscription sub([&] { ++notified; });
        // The same service object is started a second time, so a failed pass must leave it able to
        // run again.
        runPass();
        QCOMPARE(notified, 1);
        QCOMPARE(ModelCatalogue::getDefaultModels().size(), 2);
        QVERIFY(m_service->isInitialized());
    }

    void modelListIsDownloadedWhenDue_data()
    {
        QTest::addColumn<bool>("listStored");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("announced"); // as the configuration delivers it
        QTest::addColumn<bool>("downloads");
        // The list is due when none is stored or when the announced version differs from the
        // current one.
        QTest::newRow("stored, same version") << true << 4 << QString("4") << false;
        QTest::newRow("stored, newer version") << true << 4 << QString("5") << true;
        // Any difference counts, not just a higher number, so going from 4 back to 3 also
        // downloads.
        QTest::newRow("stored, older version") << true << 4 << QString("3") << true;
        // "v2" cannot be read as a number and counts as 0, which equals the current version.
        QTest::newRow("stored, unparsable version") << true << 0 << QString("v2") << false;
        // The versions match, but without a stored list the download happens anyway.
        QTest::newRow("nothing stored, same version") << false << 0 << QString("0") << true;
        // A null text means that the configuration has no modelsVersion entry at all; the
        // announced version is then taken as 0.
        QTest::newRow("empty configs, stored, version 0") << true << 0 << QString() << false;
    }
    void modelListIsDownloadedWhenDue()
    {
        QFETCH(bool, listStored);
        QFETCH(int, current);
        QFETCH(QString, announced);
        QFETCH(bool, downloads);
        // One built-in model, so this text differs from StoredModels and an unwanted download
        // would be noticed.
        const QString before = ModelCatalogue::encodeModels({ModelCatalogue::builtInModels().first()});
        if (listStored)
            QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels, before));
        QVERIFY(AppSetting::setUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, current));
        route("/cfg", FakeResponse::json(200, configDoc(announced.isNull() ? QByteArray()
            : "{\"name\":\"modelsVersion\",\"value\":\"" + announced.toUtf8() + "\"}")));
        route("/models", FakeResponse::json(200, ModelsDoc));

        runPass();

        QCOMPARE(paths().contains("/models"), downloads);
        QCOMPARE(AppSetting::isConfigExist(SettingsKeys::ModelsVersion), !announced.isNull());
        // The closing message is the same whether or not the list had to be fetched.
        QCOMPARE(m_service->statusMessage(), QString("Config and models downloaded."));
        if (downloads) {
            // After a download the current version equals the announced one, also when the
            // announced version was lower.
            QCOMPARE(AppSetting::getUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, -1),
                     AppSetting::getUserIntConfig(SettingsKeys::ModelsVersion, 0));
            QCOMPARE(EncryptionUtil::decryptAES(stored(SettingsKeys::KeyDefaultModels)), StoredModels);
        } else {
            QCOMPARE(stored(SettingsKeys::KeyDefaultModels), before);
        }
    }

    void modelListFailures_data()
    {
        QTest::addColumn<FakeResponse>("primary");
        QTest::addColumn<FakeResponse>("backup");
        // Separates two kinds of failure: a rejected answer (status 0, null list, 404, bad JSON)
        // moves on to the backup without an error line, whereas a server error or a lost
        // connection reports one.
        QTest::addColumn<bool>("primaryFailure"); // an "Error downloading models: " line
        QTest::addColumn<bool>("accepted");
        const auto good = FakeResponse::json(200, ModelsDoc);
        QTest::newRow("status 0, backup good") << FakeResponse::json(200, R"({"status":0,"models":[]})") << good << false << true;
        QTest::newRow("models null, backup good") << FakeResponse::json(200, R"({"status":1,"models":null})") << good << false << true;
        QTest::newRow("404, backup good") << FakeResponse::text(404, "") << good << false << true;
        QTest::newRow("invalid json, backup good") << FakeResponse::json(200, "{{") << good << false << true;
        QTest::newRow("500, backup good") << FakeResponse::text(500, "") << good << true << true;
        QTest::newRow("dropped, backup good") << dropped() << good << true << true;
        QTest::newRow("both rejected") << FakeResponse::json(200, R"({"status":0})") << FakeResponse::text(404, "") << false << false;
        QTest::newRow("both broken") << FakeResponse::text(502, "") << dropped() << true << false;
    }
    void modelListFailures()
    {
        QFETCH(FakeResponse, primary);
        QFETCH(FakeResponse, backup);
        QFETCH(bool, primaryFailure);
        QFETCH(bool, accepted);
        const QString before = ModelCatalogue::encodeModels({ModelCatalogue::builtInModels().first()});
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels, before));
        // Current version 1 against announced version 2 makes the list due although one is stored.
        QVERIFY(AppSetting::setUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, 1));
        route("/cfg", FakeResponse::json(200, configDoc(R"({"name":"modelsVersion","value":2})")));
        route("/models", primary);
        route("/models-backup", backup);

        runPass();

        QCOMPARE(paths(), QStringList({"/cfg", "/models", "/models-backup"}));
        const int at = m_statuses.indexOf("Downloading models from backup...");
        QVERIFY(at > 0);
        QCOMPARE(m_statuses.at(at - 1).startsWith("Error downloading models: "), primaryFailure);
        QVERIFY(m_service->isInitialized()); // set at the start: a list was stored
        if (accepted) {
            QCOMPARE(m_service->statusMessage(), QString("Config and models downloaded."));
            // The version moves to 2 only along with an accepted list.
            QCOMPARE(AppSetting::getUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, -1), 2);
        } else {
            // When both addresses fail, the old list and version 1 both stay. The versions still
            // differ, so the next pass will try the download again.
            QCOMPARE(stored(SettingsKeys::KeyDefaultModels), before);
            QCOMPARE(AppSetting::getUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, -1), 1);
            QCOMPARE(m_service->statusMessage(), m_statuses.last());
        }
    }

    void endlessDownloadsAreCutOff_data()
    {
        QTest::addColumn<bool>("modelList"); // else the configuration document floods
        QTest::newRow("configuration") << false;
        QTest::newRow("model list") << true;
    }
    void endlessDownloadsAreCutOff()
    {
        QFETCH(bool, modelList);
        const QString before = ModelCatalogue::encodeModels({ModelCatalogue::builtInModels().first()});
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels, before));
        QVERIFY(AppSetting::setUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, 1));
        // 64 MB is sixteen times the 4 MB cap, so a service that read to the end would not report
        // the expected message.
        const qint64 size = 64 * 1024 * 1024; // far past the cap
        // The body opens like a valid document, so it is the size that stops the transfer and not
        // an early format error.
        const auto flood = FakeResponse::flood(modelList ? R"({"status":1,"models":[)" : R"({"status":1,"configs":[)", size);
        const auto config = FakeResponse::json(200, configDoc(R"({"name":"modelsVersion","value":2},{"name":"added","value":"yes"})"));
        // In the model list case the configuration must succeed, or the pass would end before the
        // list is requested.
        route("/cfg", modelList ? config : flood);
        route("/cfg-backup", modelList ? config : flood);
        route("/models", flood);
        route("/models-backup", flood);

        runPass();

        const QString failure = QString(modelList ? "Error downloading models: " : "Error downloading config: ")
            + "The answer is larger than 4 MB; the transfer was stopped";
        QCOMPARE(m_statuses.count(failure), 2); // primary and backup
        QCOMPARE(stored(SettingsKeys::KeyDefaultModels), before);
        // In the configuration case no new version was ever read; in the other, version 2 was
        // announced but its list did not arrive.
        QCOMPARE(AppSetting::getUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, -1), 1);
        // Entries of a good configuration stay stored even if the model list fails afterwards.
        QCOMPARE(stored("added"), modelList ? QString("yes") : QString("<none>"));
        QVERIFY(m_service->isInitialized());
    }

    void garbageModelsAreStoredAsReceived()
    {
        route("/cfg", FakeResponse::json(200, configDoc("")));
        // An object in place of the list is accepted by the download, which does not look inside;
        // a null in the same position is rejected, as modelListFailures() shows.
        route("/models", FakeResponse::json(200, R"({"status":1,"models":{"not":"a list"}})"));
        runPass();
        QCOMPARE(EncryptionUtil::decryptAES(stored(SettingsKeys::KeyDefaultModels)), QString(R"({"not":"a list"})"));
        LogCapture log;
        // The wrong shape is noticed when the list is read: the catalogue logs one line and falls
        // back to the built-in models.
        QCOMPARE(ModelCatalogue::getDefaultModels(), ModelCatalogue::builtInModels());
        QCOMPARE(log.count("Error loading default models from file: "), 1);
    }

    void firstSeenModelsStartDisabled()
    {
        // "Second" already has a setting, so the disable list must leave the user's choice alone.
        QVERIFY(AppSetting::setUserBoolConfig("Second", true));
        // The closing semicolon leaves an empty name after splitting, which must not become a
        // setting; the last check covers that.
        route("/cfg", FakeResponse::json(200, configDoc(R"({"name":"defaultInitDisableModels","value":"First;Second;"})")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        runPass();
        // The default passed is the opposite of the expected value, so a setting that was not
        // written at all fails the check as well.
        QCOMPARE(AppSetting::getUserBoolConfig("First", true), false);
        QCOMPARE(AppSetting::getUserBoolConfig("Second", false), true);
        QVERIFY(!AppSetting::isConfigExist(""));
    }

    void builtInDisableListApplies()
    {
        // The configuration brings no defaultInitDisableModels entry, so the names built into the
        // program are used.
        route("/cfg", FakeResponse::json(200, configDoc("")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        runPass();
        QCOMPARE(AppSetting::getUserBoolConfig("phi-2", true), false);
        QCOMPARE(AppSetting::getUserBoolConfig("Gemini-2.0-flash-thinking", true), false);
    }

    void failingListenerDoesNotRetryTheDownload()
    {
        route("/cfg", FakeResponse::json(200, configDoc("")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        // The listener tries to register another listener while a notification is running.
        // Whatever comes of that, it must not be mistaken for a failed download, which would send
        // the pass to the backup address.
        ModelsChangedSubscription sub([] { ModelCatalogue::addModelsChangedListener([] {}); });
        runPass();
        QCOMPARE(paths(), QStringList({"/cfg", "/models"}));
        QCOMPARE(m_service->statusMessage(), QString("Config and models downloaded."));
    }

    void rewrittenConfigUrlIsUsedNextPass()
    {
        const QByteArray moved = (m_server->baseUrl() + "/cfg-new").toUtf8();
        // The configuration itself replaces the address under which it is fetched, like any other
        // entry; the pass that reads it is already past that request.
        route("/cfg", FakeResponse::json(200, configDoc("{\"name\":\"downCfgUrl\",\"value\":\"" + moved + "\"}")));
        route("/cfg-new", FakeResponse::json(200, configDoc(R"({"name":"second","value":"pass"})")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        runPass();
        runPass();
        QCOMPARE(stored("second"), QString("pass"));
        // The second pass goes straight to the new address. It does not ask for the models again,
        // as the list is stored and no new version was announced.
        QCOMPARE(paths(), QStringList({"/cfg", "/models", "/cfg-new"}));
    }

    void slowServiceTimesOut()
    {
        // Replaces the service from init() by one with a 200 ms request timeout, far below the
        // 1500 ms the answer is held back.
        makeService({3600000, 3600000, 200});
        FakeResponse slow = FakeResponse::json(200, configDoc(R"({"name":"late","value":"1"})"));
        slow.delayBeforeHeadersMs = 1500;
        route("/cfg", slow);
        route("/cfg-backup", FakeResponse::json(200, configDoc(R"({"name":"from","value":"backup"})")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        runPass();
        QCOMPARE(stored("from"), QString("backup"));
        // The late answer must not be stored even if it arrives after the backup has served.
        QVERIFY(!AppSetting::isConfigExist("late"));
    }

    void readyAsSoonAsAStoredListIsSeen()
    {
        // An empty list counts as stored, since its encoded text exists.
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels, ModelCatalogue::encodeModels({})));
        FakeResponse slow = FakeResponse::json(200, configDoc(""));
        // Holds the pass open for 400 ms, long enough to observe the ready state before the pass
        // ends.
        slow.delayBeforeHeadersMs = 400;
        route("/cfg", slow);
        QSignalSpy finished(m_service.get(), &BackgroundService::passFinished);
        m_service->start();
        // start() returns before the stored list has been looked at; readiness follows from the
        // event loop.
        QVERIFY(!m_service->isInitialized());
        QVERIFY(waitUntil([&] { return m_service->isInitialized(); }));
        // Ready while the configuration request is still open, so the application does not have to
        // wait for the network.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(5000));
        m_service->stop();
    }

    void startStopAndTimers()
    {
        // Short intervals let the timers fire during the test: a pass every 300 ms and a status
        // check every 100 ms.
        makeService({300, 100, 5000});
        route("/cfg", FakeResponse::json(200, configDoc("")));
        route("/models", FakeResponse::json(200, ModelsDoc));
        QSignalSpy finished(m_service.get(), &BackgroundService::passFinished);

        m_service->start();
        // Kept to show below that the second start() did not replace the timer.
        const QTimer *configTimer = m_service->configTimer();
        m_service->start(); // no second pass, no second pair of timers
        QVERIFY(configTimer && m_service->userStatusTimer());
        QCOMPARE(m_service->configTimer(), configTimer);
        QCOMPARE(configTimer->interval(), 300);
        QCOMPARE(m_service->userStatusTimer()->interval(), 100);
        QCOMPARE(m_service->findChildren<QTimer *>(Qt::FindDirectChildrenOnly).size(), 2);
        QVERIFY(finished.wait(5000));
        QCOMPARE(countOf("/cfg"), 1);

        // The status tick reports on its own timer; the pass timer runs further passes.
        QVERIFY(waitUntil([&] { return m_statuses.count("BackgroundService: 正在检查用户状态...") >= 3; }));
        // The first pass came from start(), so a second one proves that the timer works.
        QVERIFY(waitUntil([&] { return finished.count() >= 2; }));

        m_service->stop();
        QVERIFY(!m_service->isRunning());
        QVERIFY(!m_service->configTimer() && !m_service->userStatusTimer());
        // The condition is never true, so this is a plain wait of 100 ms that keeps the event loop
        // running.
        waitUntil([] { return false; }, 100); // let a pass under way finish
        const int passes = countOf("/cfg");
        // 700 ms covers two full pass intervals of 300 ms, so a timer left running would show up
        // in the count.
        waitUntil([] { return false; }, 700);
        QCOMPARE(countOf("/cfg"), passes);

        m_service->start(); // runs a pass at once
        // The limit of 250 ms lies below the 300 ms interval, so this pass must come from start()
        // itself and not from the new timer.
        QVERIFY(waitUntil([&] { return countOf("/cfg") == passes + 1; }, 250));
        m_service->stop();
    }

    void sharedInstance()
    {
        QCOMPARE(&BackgroundService::instance(), &BackgroundService::instance());
        // Asking for the shared instance does not start it; that takes a separate call to start().
        QVERIFY(!BackgroundService::instance().isRunning());
        // Half an hour between passes, ten minutes between status checks and thirty seconds per
        // request.
        QCOMPARE(BackgroundService::instance().options().configIntervalMs, 1800 * 1000);
        QCOMPARE(BackgroundService::instance().options().userStatusIntervalMs, 600 * 1000);
        QCOMPARE(BackgroundService::instance().options().requestTimeoutMs, 30 * 1000);
    }

private:
    void makeService(const BackgroundService::Options &options)
    {
        m_service = std::make_unique<BackgroundService>(options);
        // Drops the messages of a service that is being replaced, so positions in the list refer
        // to the new one.
        m_statuses.clear();
        // Connected before start(), so the very first message of a pass is recorded.
        connect(m_service.get(), &BackgroundService::statusMessageChanged, this,
                [this](const QString &s) { m_statuses << s; });
    }
    void route(const QByteArray &path, const FakeResponse &response)
    {
        // The response is copied into the function, so it outlives the caller's variable. A second
        // call for the same path replaces the earlier answer.
        m_routes.insert(path, [response] { return response; });
    }
    // May be called again between passes, as the service reads these settings anew;
    // unreachableServiceStillLetsTheAppStart() uses that.
    void setUrls(const QString &base)
    {
        AppSetting::setUserStringConfig(SettingsKeys::DownCfgUrl, base + "/cfg");
        AppSetting::setUserStringConfig(SettingsKeys::DownCfgUrlBackup, base + "/cfg-backup");
        AppSetting::setUserStringConfig(SettingsKeys::DownModelsUrl, base + "/models");
        AppSetting::setUserStringConfig(SettingsKeys::BackupModelsUrl, base + "/models-backup");
    }
    quint16 closedPort()
    {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. The probe closes when the function returns,
        // so connections to the returned number are then refused.
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }
    void runPass()
    {
        // The spy exists before start(), so the end of a quick pass cannot be missed.
        QSignalSpy finished(m_service.get(), &BackgroundService::passFinished);
        m_service->start();
        QVERIFY(finished.wait(10000));
        // Stopping removes the timers, so a test can change settings and routes and then start the
        // next pass itself.
        m_service->stop();
    }
    // Requested paths in order. The network layer resends a GET once when the server closes
    // a connection without answering, so a repeat in a row counts once.
    QStringList paths() const
    {
        QStringList out;
        for (const auto &r : m_server->requests()) {
            if (out.isEmpty() || out.last() != r.url().path())
                out << r.url().path();
        }
        return out;
    }
    // Counts the requests as they arrived, including resends that paths() folds together.
    int countOf(const QString &path) const
    {
        int n = 0;
        for (const auto &r : m_server->requests())
            n += r.url().path() == path ? 1 : 0;
        return n;
    }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<BackgroundService> m_service;
    // Keyed by the path without its query; the function is called anew for each request.
    QHash<QByteArray, std::function<FakeResponse()>> m_routes;
    QStringList m_statuses;
};

QTEST_GUILESS_MAIN(TestBackgroundService)
#include "tst_background_service.moc"
