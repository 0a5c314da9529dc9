// The configuration service is outside input: it may set the keys it owns and add new
// settings, never overwrite what this installation keeps, and only give https addresses.
#include "catalogue/background_service.h"
#include "catalogue/remote_config_policy.h"
#include "fake_http_server.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

// Checks which stored settings a downloaded configuration document can change. For each row,
// entries() stores a start value, serves a document with that name and a marker, lets
// BackgroundService make a pass, and compares what is stored afterwards. secureUrls() skips the
// service and asks RemoteConfigPolicy about single addresses. QtTest calls init() and cleanup()
// around every row, so each one starts with a new environment and server, and the service
// addresses are set before any service is started.
class TestRemoteConfigPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        // The main and backup addresses both lead to the fake server, so a fallback also stays on
        // this machine.
        AppSetting::setUserStringConfig(SettingsKeys::DownCfgUrl, m_server->baseUrl() + "/cfg");
        AppSetting::setUserStringConfig(SettingsKeys::DownCfgUrlBackup, m_server->baseUrl() + "/cfg");
        AppSetting::setUserStringConfig(SettingsKeys::DownModelsUrl, m_server->baseUrl() + "/models");
        AppSetting::setUserStringConfig(SettingsKeys::BackupModelsUrl, m_server->baseUrl() + "/models");
    }
    void cleanup()
    {
        // The reverse of the order in init(): the server goes first, the environment it was
        // started in last.
        m_server.reset();
        m_env.reset();
    }

    void entries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before"); // "<none>": not set; "bool:false": a stored bool
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("after");
        const QString none = QStringLiteral("<none>");
        // what this installation keeps for itself
        QTest::newRow("custom models") << SettingsKeys::KeyCustomModels << "sealed-models" << "attacker" << "sealed-models";
        // A reserved name is not created either when nothing is stored under it.
        QTest::newRow("custom models absent") << SettingsKeys::KeyCustomModels << none << "attacker" << none;
        QTest::newRow("session") << QStringLiteral("sb_auth_session") << "sealed-session" << "x" << "sealed-session";
        QTest::newRow("device id") << SettingsKeys::SysCfgMeta2 << "sealed-id" << "x" << "sealed-id";
        QTest::newRow("theme") << SettingsKeys::ThemeScheme << "blue" << "red" << "blue";
        QTest::newRow("language absent") << SettingsKeys::AppLanguage << none << "de_DE" << none;
        QTest::newRow("selected model") << SettingsKeys::SelectedModelId << "mine" << "theirs" << "mine";
        QTest::newRow("last notebook") << SettingsKeys::LastNotebookId << "Work" << "Default" << "Work";
        // This name is built from the notebook's name, so the rule has to cover a family of names
        // and not just a fixed list.
        QTest::newRow("last note") << SettingsKeys::lastNoteIdKey("Work") << "abc" << "-1" << "abc";
        QTest::newRow("proxy index") << SettingsKeys::ProxyUrlIndex << none << "0" << none;
        QTest::newRow("model flag kept") << QStringLiteral("Claude 3.5 Sonnet") << "bool:false" << "true" << "false";
        // the service's own keys
        QTest::newRow("system prompt") << SettingsKeys::AiSystemPrompts << "old" << "Be brief" << "Be brief";
        // An unknown name is accepted only because nothing is stored under it; the model flag
        // above, which already has a value, keeps it.
        QTest::newRow("new name added") << QStringLiteral("futureSetting") << none << "1" << "1";
        QTest::newRow("account https") << SettingsKeys::AuthApiBaseUrl << none << "https://accounts.example.org" << "https://accounts.example.org";
        QTest::newRow("account http refused") << SettingsKeys::AuthApiBaseUrl << none << "http://accounts.example.org" << none;
        // Plain http is accepted when the host is a loopback address.
        QTest::newRow("account loopback http") << SettingsKeys::AuthApiBaseUrl << none << "http://127.0.0.1:9/x" << "http://127.0.0.1:9/x";
        // The https scheme alone is not enough, since this address has an empty host.
        QTest::newRow("account no host") << SettingsKeys::AuthApiBaseUrl << none << "https:///x" << none;
        QTest::newRow("verify site ftp") << SettingsKeys::EmailVerifyUrl << none << "ftp://example.org" << none;
        // A user name and password in the address make it refused despite https.
        QTest::newRow("ip lookup with user") << SettingsKeys::GetIpUrlSimple << none << "https://u:p@example.org" << none;
        // The list is taken or refused as a whole: one http entry keeps the https one from being
        // stored as well.
        QTest::newRow("proxies, one http") << SettingsKeys::ProxyUrls << none << "https://a.example.org;http://b.example.org" << none;
        // An accepted list is stored exactly as sent, including the space after the semicolon.
        QTest::newRow("proxies, all https") << SettingsKeys::ProxyUrls << none << "https://a.example.org; https://b.example.org" << "https://a.example.org; https://b.example.org";
    }
    void entries()
    {
        QFETCH(QString, name);
        QFETCH(QString, before);
        QFETCH(QString, sent);
        QFETCH(QString, after);
        if (before == QLatin1String("bool:false"))
            QVERIFY(AppSetting::setUserBoolConfig(name, false));
        else if (before != QLatin1String("<none>"))
            QVERIFY(AppSetting::setUserStringConfig(name, before));
        // Names and values are put into the JSON unescaped, so rows must not contain quotes or
        // backslashes. The marker comes second, so it is stored only if the pass goes on after a
        // refused entry.
        const QByteArray doc = "{\"status\":1,\"configs\":[{\"name\":\"" + name.toUtf8() + "\",\"value\":\""
            + sent.toUtf8() + "\"},{\"name\":\"marker\",\"value\":\"seen\"}]}";
        m_server->setHandler([&](const FakeRequest &req) {
            if (req.url().path() == QLatin1String("/cfg"))
                return FakeResponse::json(200, doc);
            return FakeResponse::text(404, "none");
        });
        BackgroundService service({3600000, 3600000, 5000});
        QSignalSpy finished(&service, &BackgroundService::passFinished);
        service.start();
        QVERIFY(finished.wait(10000));
        service.stop();
        // Without this check, an unchanged setting could simply mean that the document was never
        // read.
        QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("marker"), QString()), QStringLiteral("seen"));
        QCOMPARE(AppSetting::getUserStringConfig(name, QStringLiteral("<none>")), after);
    }

    void secureUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("secure");
        QTest::newRow("https") << "https://example.org/path" << true;
        // The scheme is compared without regard to case.
        QTest::newRow("HTTPS upper") << "HTTPS://example.org" << true;
        QTest::newRow("http") << "http://example.org" << false;
        QTest::newRow("http localhost") << "http://localhost:8080" << true;
        QTest::newRow("http ::1") << "http://[::1]:8080/" << true;
        QTest::newRow("http 127.0.0.2") << "http://127.0.0.2/" << true;
        // This is an ordinary host name that merely begins like a loopback address, so a prefix
        // comparison would wrongly accept it.
        QTest::newRow("http lookalike") << "http://127.0.0.1.example.org/" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("empty") << "" << false;
    }
    void secureUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, secure);
        QCOMPARE(RemoteConfigPolicy::isSecureServiceUrl(url), secure);
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
};

QTEST_GUILESS_MAIN(TestRemoteConfigPolicy)
#include "tst_remote_config_policy.moc"
