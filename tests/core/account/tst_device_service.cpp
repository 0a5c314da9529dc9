// Device facts, the public IP lookups and the device-access record, over real HTTP.
#include "account/auth_service.h"
#include "account/backend_client.h"
#include "account/device_service.h"
#include "account_fixture.h"
#include "fake_backend.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QtTest>

using json = nlohmann::ordered_json;

namespace {
// Exercises DeviceService over real HTTP against two local servers: a FakeBackend holding the
// record_device_access procedure, and a FakeHttpServer answering both IP lookups. init() builds
// the whole set afresh and writes the two lookup addresses into the settings. The tests steer the
// outcome through m_primary, m_backup, m_recordAnswer and m_now, which the server handlers and the
// service clock read at call time, so they can be changed after init(). Results are checked from
// three sides: the value of the returned future, the parameters gathered in m_records, and the
// captured log lines.
const QString DeviceId = QStringLiteral("4c4c4544-0042-3510-8048-b4c04f565331");

// An answer of an IP lookup service, by kind.
FakeResponse ipAnswer(const QString &kind)
{
    FakeResponse r;
    if (kind == "drop")
        r.dropImmediately = true;
    else if (kind == "500")
        r = FakeResponse::json(500, R"({"error":"down"})");
    else if (kind == "404")
        r = FakeResponse::text(404, "not here");
    else if (kind == "malformed")
        r = FakeResponse::json(200, R"({"ip": "1.2.)");
    else if (kind == "no ip")
        r = FakeResponse::json(200, R"({"country":"NZ"})");
    else if (kind == "endless")
        r = FakeResponse::flood(R"({"ip":")", 64 * 1024 * 1024);
    else if (kind == "ip not text")
        r = FakeResponse::json(200, R"({"ip": 12345})");
    else
        r = FakeResponse::json(200, "{\"ip\":\"" + kind.toUtf8() + "\",\"country\":\"NZ\"}");
    return r;
}
} // namespace

class TestDeviceService : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<AccountFixture> m_fx;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<FakeHttpServer> m_ip;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<DeviceService> m_service;
    QString m_primary, m_backup; // answer kinds of the two lookups
    // JSON null has a special meaning here: the procedure then replies 204 with no body.
    json m_recordAnswer;
    // Parameters of the calls that reached the procedure set in init(), in order of arrival.
    QList<json> m_records;
    // Half an hour before midnight UTC, so adding one hour moves the date on; accessToken()
    // depends on this.
    QDateTime m_now = QDateTime(QDate(2025, 3, 14), QTime(23, 30), Qt::UTC);

    // Compares the path without its query, so a request for "/simple?format=json" counts under
    // "/simple". The comparison yields 0 or 1, which is added up.
    int ipRequests(const QString &path) const
    {
        int n = 0;
        for (const auto &r : m_ip->requests())
            n += r.url().path() == path;
        return n;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, so no row sees the
    // records or answers of another.
    void init()
    {
        m_fx = std::make_unique<AccountFixture>();
        m_backend = std::make_unique<FakeBackend>();
        QVERIFY(m_backend->start());
        m_records.clear();
        m_recordAnswer = json{{"status", "ok"}};
        // The lambda reads m_recordAnswer when the call arrives, not now, which lets a test choose
        // the answer after init() has finished.
        m_backend->procedures["record_device_access"] = [this](const json &p, const FakeRequest &) {
            m_records << p;
            if (m_recordAnswer.is_null()) {
                FakeResponse r;
                r.status = 204;
                return r;
            }
            return FakeBackend::answer(200, m_recordAnswer);
        };
        m_ip = std::make_unique<FakeHttpServer>();
        QVERIFY(m_ip->start());
        m_primary = "203.0.113.7";
        m_backup = "198.51.100.9";
        // Any path other than /simple gets the backup answer; the settings below send the second
        // lookup to /geoip.
        m_ip->setHandler([this](const FakeRequest &r) {
            return ipAnswer(r.url().path() == "/simple" ? m_primary : m_backup);
        });
        // Both servers have been started before their baseUrl() is read for the settings and the
        // client.
        AppSetting::setUserStringConfig(SettingsKeys::GetIpUrlSimple, m_ip->baseUrl() + "/simple?format=json");
        AppSetting::setUserStringConfig(SettingsKeys::GetIpUrlDefault, m_ip->baseUrl() + "/geoip");

        m_client = std::make_unique<BackendClient>();
        auto f = m_client->initialize(m_backend->baseUrl(), m_backend->anonKey);
        // The client is waited for here, so the record calls in the tests start from an
        // initialized backend client.
        QVERIFY(finishes(f));
        m_service = std::make_unique<DeviceService>(m_client.get(), m_fx->device);
        // The service asks this function for the time, so a test moves the clock simply by
        // assigning m_now.
        m_service->setClock([this] { return m_now; });
        m_service->setTimeoutMs(3000);
    }
    void cleanup()
    {
        // Torn down from user to used: the service holds a raw pointer to the client, so it has to
        // go before it, and both go before the servers they talk to.
        m_service.reset();
        m_client.reset();
        m_ip.reset();
        m_backend.reset();
        m_fx.reset();
    }

    void facts()
    {
        const QVariantMap facts = m_service->getDeviceAndPlatformInfo();
        const QString platform = CommonUtil::getPlatform();
        QCOMPARE(facts.value("deviceId").toString(), DeviceId);
        QCOMPARE(facts.value("platformName").toString(), platform + " Test OS 1.0");
        QCOMPARE(facts.value("platformLite").toString(), platform);
        // Compared as QVariant rather than through toBool(): a key that is absent gives an invalid
        // QVariant, which toBool() would turn into false and hide.
        QCOMPARE(facts.value("isVirtual"), QVariant(false));
        QCOMPARE(facts.value("isEmulator"), QVariant(false));
        QCOMPARE(facts.value("appVersion").toString(), QString("9.8.7"));
        QCOMPARE(facts.value("osVersion").toString(), QString("Test OS 1.0"));
        // The exact size makes an added fact fail here until it gets a check of its own.
        QCOMPARE(facts.size(), 7);
    }

    void accessToken()
    {
        // The token is the hex MD5 of the device id followed directly by the day as yyyyMMdd, here
        // the id plus "20250314".
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash((DeviceId + "20250314").toUtf8(), QCryptographicHash::Md5).toHex());
        QCOMPARE(m_service->_generateToken(DeviceId), expected);
        // 23:30 plus 3600 seconds is 00:30 on 15 March, so the hashed text now ends in "20250315"
        // and the token must differ.
        m_now = m_now.addSecs(3600); // past midnight UTC
        QVERIFY(m_service->_generateToken(DeviceId) != expected);
    }

    void clientIp_data()
    {
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("expected");
        // The log columns hold the exact number of failure lines for each source; backupCalls is 0
        // when the backup must not be contacted at all.
        QTest::addColumn<int>("primaryLogs");
        QTest::addColumn<int>("backupLogs");
        QTest::addColumn<int>("backupCalls");
        QTest::newRow("primary answers") << "203.0.113.7" << "198.51.100.9" << "203.0.113.7" << 0 << 0 << 0;
        // A refusal by HTTP status moves on to the next source without a log line, while a broken
        // connection or unusable content is logged once.
        QTest::newRow("primary 500 goes on silently") << "500" << "198.51.100.9" << "198.51.100.9" << 0 << 0 << 1;
        QTest::newRow("primary dropped") << "drop" << "198.51.100.9" << "198.51.100.9" << 1 << 0 << 1;
        QTest::newRow("primary malformed") << "malformed" << "198.51.100.9" << "198.51.100.9" << 1 << 0 << 1;
        QTest::newRow("primary without ip") << "no ip" << "198.51.100.9" << "198.51.100.9" << 1 << 0 << 1;
        QTest::newRow("primary ip not text") << "ip not text" << "198.51.100.9" << "198.51.100.9" << 1 << 0 << 1;
        QTest::newRow("both refuse by status") << "500" << "404" << "127.0.0.1" << 0 << 0 << 1;
        QTest::newRow("both dropped") << "drop" << "drop" << "127.0.0.1" << 1 << 1 << 1;
        QTest::newRow("backup malformed") << "404" << "malformed" << "127.0.0.1" << 0 << 1 << 1;
    }
    void clientIp()
    {
        QFETCH(QString, primary);
        QFETCH(QString, backup);
        QFETCH(QString, expected);
        QFETCH(int, primaryLogs);
        QFETCH(int, backupLogs);
        QFETCH(int, backupCalls);
        m_primary = primary;
        m_backup = backup;
        LogCapture log;
        auto f = m_service->getClientIp();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), expected);
        QCOMPARE(log.count("Failed to get IP from primary source: "), primaryLogs);
        QCOMPARE(log.count("Failed to get IP from backup source: "), backupLogs);
        // The network layer may resend a GET once when the connection closes without an answer, so
        // one lookup can show up as one or two requests. With backupCalls at 0 the range shrinks
        // to exactly 0.
        QVERIFY(ipRequests("/geoip") >= backupCalls && ipRequests("/geoip") <= 2 * backupCalls);
        // The total must equal the two expected counts, so a log line of any other kind fails the
        // row.
        QCOMPARE(log.lines().size(), primaryLogs + backupLogs);
    }

    void endlessLookupIsCutOff()
    {
        // The body runs to 64 MB, 1024 times the 64 KB limit named in the log line below, and the
        // lookup must still go on to the backup.
        m_primary = "endless";
        m_backup = "198.51.100.9";
        LogCapture log;
        auto f = m_service->getClientIp();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), QString("198.51.100.9"));
        QCOMPARE(log.count("Failed to get IP from primary source: The answer is larger than 64 KB; the transfer was stopped"), 1);
    }

    void recordSendsEveryParameter()
    {
        LogCapture log;
        auto f = m_service->recordDeviceAccess();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), QString("203.0.113.7"));
        QCOMPARE(m_records.size(), 1);
        const QString platform = CommonUtil::getPlatform();
        // json is ordered_json here, so this comparison covers the order of the keys as well as
        // their values. The token can be computed again because m_now stands still.
        QCOMPARE(m_records.first(),
                 (json{{"p_device_id", DeviceId.toStdString()},
                       {"p_token", m_service->_generateToken(DeviceId).toStdString()},
                       {"p_first_access_ip", "203.0.113.7"},
                       {"p_last_access_ip", "203.0.113.7"},
                       {"p_app_version", "9.8.7"},
                       {"p_platform", (platform + " Test OS 1.0").toStdString()},
                       {"p_is_virtual", false},
                       {"p_is_emulator", false},
                       {"p_product_id", 4}}));
        const auto req = m_backend->requestsTo("/rest/v1/rpc/record_device_access").first();
        // Nobody has signed in during this test, so the call carries the anonymous key as its
        // bearer token.
        QCOMPARE(req.header("authorization"), QByteArray("Bearer anon-test-key"));
        QVERIFY(log.lines().isEmpty());
    }

    void recordWithBothLookupsUnreachable()
    {
        // Nothing listens on this port, so both connections are refused. The settings are changed
        // after the service was created, so this also relies on the addresses being read at lookup
        // time.
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(closedLocalPort());
        AppSetting::setUserStringConfig(SettingsKeys::GetIpUrlSimple, dead + "/simple");
        AppSetting::setUserStringConfig(SettingsKeys::GetIpUrlDefault, dead + "/geoip");
        LogCapture log;
        auto f = m_service->recordDeviceAccess();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), QString("127.0.0.1"));
        // Failed lookups do not stop the record: it is still sent, with the fallback address in
        // both IP parameters.
        QCOMPARE(m_records.size(), 1);
        QCOMPARE(m_records.first().value("p_first_access_ip", ""), std::string("127.0.0.1"));
        QCOMPARE(m_records.first().value("p_last_access_ip", ""), std::string("127.0.0.1"));
        QCOMPARE(log.count("Failed to get IP from primary source: "), 1);
        QCOMPARE(log.count("Failed to get IP from backup source: "), 1);
    }

    void recordRefused_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("logLine");
        // This refusal arrives with HTTP status 200; the error member in the body is what marks it
        // as a failure.
        QTest::newRow("error member") << QByteArray(R"({"error":"Invalid token","code":403})")
                                      << "Error from record_device_access: Invalid token";
        // Parsed to JSON null, which makes the procedure from init() reply 204 without a body.
        QTest::newRow("no answer") << QByteArray("null")
                                   << "Error recording device access: Failed to record device access";
    }
    void recordRefused()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, logLine);
        m_recordAnswer = json::parse(answer.toStdString());
        LogCapture log;
        auto f = m_service->recordDeviceAccess();
        QVERIFY(finishes(f));
        // A refused record gives an empty text even though the IP lookup itself succeeded.
        QCOMPARE(f.result(), QString());
        QCOMPARE(log.lines(), QStringList{logLine});
    }

    void recordCallFails_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("procedure missing") << 0;
        QTest::newRow("connection dropped") << 1;
        QTest::newRow("server error") << 2;
    }
    void recordCallFails()
    {
        QFETCH(int, kind);
        if (kind == 0)
            m_backend->procedures.remove("record_device_access");
        else
            m_backend->intercept = [kind](const FakeRequest &) {
                FakeResponse r = FakeResponse::text(500, "boom");
                // For kind 1 the connection is dropped, so the 500 prepared above is not what the
                // client sees; for kind 2 it is sent as it stands.
                r.dropImmediately = kind == 1;
                return std::optional(r);
            };
        LogCapture log;
        auto f = m_service->recordDeviceAccess();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), QString());
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QString("Error details:"));
        QVERIFY(lines[1].startsWith("Error: "));
        // "Error: " is 7 characters long, so a longer line proves that some description follows
        // it.
        QVERIFY(lines[1].size() > 7);
        QVERIFY(lines[2].startsWith("Stack trace: "));
    }

    void recordWithoutDeviceFacts()
    {
        m_fx->device->fail = true;
        LogCapture log;
        auto f = m_service->recordDeviceAccess();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), QString());
        QCOMPARE(log.lines(), QStringList{"Error recording device access: device facts unavailable"});
        // The failure to read the device facts ends the call before anything is sent to the
        // backend.
        QVERIFY(m_backend->server.requests().isEmpty());
    }

    void recordWithoutBackend()
    {
        // A separate service with no client at all: the call must end as a logged failure with an
        // empty result, not as a crash.
        DeviceService service(nullptr, m_fx->device);
        LogCapture log;
        auto f = service.recordDeviceAccess();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), QString());
        QCOMPARE(log.count("Error recording device access: "), 1);
    }

    // The backend client goes away (as at shutdown) while the record call waits for its answer:
    // the call ends as a failure that is logged, nothing crashes.
    void recordOutlivesItsBackend()
    {
        bool asked = false;
        m_backend->procedures["record_device_access"] = [&asked](const json &, const FakeRequest &) {
            asked = true;
            FakeResponse r = FakeBackend::answer(200, json{{"status", "ok"}});
            // A delay of 60 seconds keeps the answer from arriving before the client is destroyed
            // below.
            r.delayBeforeHeadersMs = 60000;
            return r;
        };
        LogCapture log;
        auto f = m_service->recordDeviceAccess();
        // Runs the event loop until the server has the request, so the reset hits a call that is
        // really under way.
        QTRY_VERIFY(asked);
        m_client.reset();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), QString());
        // Either message is accepted, as the cancelled request may be reported in one form or the
        // other, but at least one must appear.
        QVERIFY(log.count("Error: The request was cancelled") + log.count("Error recording device access: ") >= 1);
    }

    // How the application records a start: through the running account service.
    void recordOnceThroughTheAccountService()
    {
        // Called before the account service is initialized, so it must finish with an empty result
        // instead of waiting.
        auto early = DeviceService::recordAccessOnce();
        QVERIFY(finishes(early));
        QCOMPARE(early.result(), QString());

        // The address has to be stored before initialize(), so that the account service talks to
        // the fake backend.
        AppSetting::setUserStringConfig(SettingsKeys::AuthApiBaseUrl, m_backend->baseUrl());
        auto init = AuthService::instance()->initialize();
        QVERIFY(finishes(init));
        auto f = DeviceService::recordAccessOnce();
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), QString("203.0.113.7"));
        // One record in total shows that the early call above sent nothing.
        QCOMPARE(m_records.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_device_service.moc"
