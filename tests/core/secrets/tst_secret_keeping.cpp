// Where the API keys of custom models and the account session live: in the secret store
// (an in-memory one here) with only references in the settings, enciphered in the settings
// where no store runs, and moved from the old enciphered form on the first start.
#include "../account/account_fixture.h"
#include "../account/fake_backend.h"
#include "account/backend_client.h"
#include "catalogue/encryption_util.h"
#include "catalogue/model_catalogue.h"
#include "memory_secret_store.h"
#include "secrets/secret_vault.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QtTest>

using json = nlohmann::ordered_json;

namespace {

AIModel custom(const QString &id, const QString &key)
{
    return AIModel(id, QStringLiteral("Model ") + id, QStringLiteral("m-") + id,
                   QStringLiteral("http://127.0.0.1:9/v1"), QStringLiteral("Custom"), key, 0.7, 4096,
                   ModelType::openai);
}

// The stored custom list as the settings hold it, deciphered but not resolved.
QStringList storedKeys()
{
    const QString text = EncryptionUtil::decryptAES(
        AppSetting::getUserStringConfig(SettingsKeys::KeyCustomModels, QString()));
    QStringList keys;
    for (const auto &e : json::parse(text.toStdString()))
        keys << QString::fromStdString(e.at("apiKey").get<std::string>());
    return keys;
}

QStringList keysOf(const QList<AIModel> &models)
{
    QStringList keys;
    for (const AIModel &m : models)
        keys << m.apiKey();
    return keys;
}

QByteArray settingsText(const QString &path)
{
    AppSetting::_getPrefs()->sync();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSecretKeeping : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<AccountFixture> m_fx;
    std::shared_ptr<MemorySecretData> m_store;

    void useStore() { SecretVault::setStore(std::make_unique<MemorySecretStore>(m_store)); }
    // A new process: nothing cached, the store asked afresh.
    void restart(bool withStore = true)
    {
        if (withStore)
            useStore();
        else
            SecretVault::setStore(nullptr);
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<AccountFixture>();
        m_store = std::make_shared<MemorySecretData>();
        useStore();
    }
    void cleanup()
    {
        SecretVault::resetStore();
        m_fx.reset();
    }

    void references_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("isReference");
        QTest::newRow("reference") << "secret-store:0123456789abcdef0123456789abcdef" << true;
        QTest::newRow("upper-case digits") << "secret-store:0123456789ABCDEF0123456789ABCDEF" << false;
        QTest::newRow("too short") << "secret-store:0123" << false;
        QTest::newRow("no prefix") << "0123456789abcdef0123456789abcdef" << false;
        QTest::newRow("proxy marker") << "key" << false;
        QTest::newRow("api key") << "sk-ant-0123456789abcdef" << false;
        QTest::newRow("empty") << "" << false;
    }
    void references()
    {
        QFETCH(QString, value);
        QFETCH(bool, isReference);
        QCOMPARE(SecretVault::isReference(value), isReference);
    }

    void keysLiveInTheStoreNotInTheSettings()
    {
        const QList<AIModel> models{custom("custom_1", "sk-first-0001"), custom("custom_2", "sk-second-0002"),
                                    custom("custom_3", "key")};
        QVERIFY(ModelCatalogue::storeCustomModels(models));

        const QStringList stored = storedKeys();
        QVERIFY(SecretVault::isReference(stored.at(0)));
        QVERIFY(SecretVault::isReference(stored.at(1)));
        QCOMPARE(stored.at(2), QString("key")); // the proxy marker is no secret
        QCOMPARE(m_store->items.size(), 2);
        QCOMPARE(m_store->items.value(stored.at(0)), QString("sk-first-0001"));
        QVERIFY(m_store->labels.value(stored.at(0)).contains("Model custom_1"));
        QVERIFY(!settingsText(m_fx->env.settingsFile()).contains("sk-first"));

        restart();
        QCOMPARE(keysOf(ModelCatalogue::getCustomModels()),
                 QStringList({"sk-first-0001", "sk-second-0002", "key"}));
        QCOMPARE(storedKeys(), stored); // reading changes nothing
    }

    void editsReplaceAndDeletesRemoveItems()
    {
        QVERIFY(ModelCatalogue::storeCustomModels({custom("custom_1", "sk-a"), custom("custom_2", "sk-b"),
                                                   custom("custom_3", "sk-c")}));
        const QStringList before = storedKeys();

        // custom_1 unchanged, custom_2 gets a new key, custom_3 is deleted.
        QVERIFY(ModelCatalogue::storeCustomModels({custom("custom_1", "sk-a"), custom("custom_2", "sk-b2")}));
        const QStringList after = storedKeys();
        QCOMPARE(after.at(0), before.at(0));
        QVERIFY(after.at(1) != before.at(1));
        QCOMPARE(m_store->items.size(), 2);
        QCOMPARE(m_store->items.value(after.at(1)), QString("sk-b2"));
        QVERIFY(!m_store->items.contains(before.at(1)));
        QVERIFY(!m_store->items.contains(before.at(2)));
    }

    // A list written by an older version (keys enciphered in the settings) moves into the
    // store on the first read, without losing or changing a key.
    void oldListMovesIntoTheStore()
    {
        AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels,
                                        ModelCatalogue::encodeModels({custom("custom_1", "sk-old-1"),
                                                                      custom("custom_2", "key"),
                                                                      custom("custom_3", "sk-old-3")}));
        restart();
        LogCapture log;
        QCOMPARE(keysOf(ModelCatalogue::getCustomModels()), QStringList({"sk-old-1", "key", "sk-old-3"}));
        QVERIFY(log.contains("API keys of custom models moved to the secret store"));
        const QStringList stored = storedKeys();
        QVERIFY(SecretVault::isReference(stored.at(0)));
        QCOMPARE(stored.at(1), QString("key"));
        QVERIFY(SecretVault::isReference(stored.at(2)));
        QVERIFY(!settingsText(m_fx->env.settingsFile()).contains("sk-old"));
        QCOMPARE(m_store->items.size(), 2);

        restart();
        QCOMPARE(keysOf(ModelCatalogue::getCustomModels()), QStringList({"sk-old-1", "key", "sk-old-3"}));
        QCOMPARE(storedKeys(), stored);
        QCOMPARE(m_store->items.size(), 2);
    }

    // No store: the keys stay enciphered in the settings as before; said once in the log.
    void withoutAStoreKeysStayEnciphered()
    {
        restart(false);
        LogCapture log;
        QVERIFY(ModelCatalogue::storeCustomModels({custom("custom_1", "sk-plain-1")}));
        QVERIFY(ModelCatalogue::storeCustomModels({custom("custom_1", "sk-plain-1"), custom("custom_2", "sk-plain-2")}));
        QCOMPARE(storedKeys(), QStringList({"sk-plain-1", "sk-plain-2"}));
        QCOMPARE(keysOf(ModelCatalogue::getCustomModels()), QStringList({"sk-plain-1", "sk-plain-2"}));
        QVERIFY(!settingsText(m_fx->env.settingsFile()).contains("sk-plain")); // enciphered
        QCOMPARE(log.count("No secret store available"), 1);

        // A later start with a store moves them.
        restart();
        QCOMPARE(keysOf(ModelCatalogue::getCustomModels()), QStringList({"sk-plain-1", "sk-plain-2"}));
        QVERIFY(SecretVault::isReference(storedKeys().at(0)));
    }

    // The store cannot be reached after the keys moved (a session without the service):
    // the references stay, a save keeps them, and the keys come back with the store.
    void unreachableStoreLosesNoKey()
    {
        QVERIFY(ModelCatalogue::storeCustomModels({custom("custom_1", "sk-kept")}));
        const QString ref = storedKeys().at(0);

        m_store->down = true;
        restart();
        LogCapture log;
        const QList<AIModel> models = ModelCatalogue::getCustomModels();
        QCOMPARE(keysOf(models), QStringList({ref}));
        QVERIFY(log.contains("No secret store available"));
        QVERIFY(ModelCatalogue::storeCustomModels(models + QList<AIModel>{custom("custom_2", "sk-new")}));
        QCOMPARE(storedKeys(), QStringList({ref, "sk-new"}));

        m_store->down = false;
        restart();
        QCOMPARE(keysOf(ModelCatalogue::getCustomModels()), QStringList({"sk-kept", "sk-new"}));
        QCOMPARE(m_store->items.value(ref), QString("sk-kept"));
    }

    // A store that answers but refuses to keep a secret (a locked collection): the key
    // stays enciphered in the settings, and the store is not asked again in this process.
    void refusedWriteFallsBack()
    {
        m_store->refuseWrites = true;
        LogCapture log;
        QVERIFY(ModelCatalogue::storeCustomModels({custom("custom_1", "sk-refused")}));
        QCOMPARE(storedKeys(), QStringList({"sk-refused"}));
        QVERIFY(log.contains("Secret could not be stored"));
        QVERIFY(!SecretVault::available());
        QVERIFY(m_store->items.isEmpty());
    }

    void sessionTokensLiveInTheStore()
    {
        FakeBackend backend;
        backend.nowSecs = 1'700'000'000;
        QVERIFY(backend.start());
        backend.addAccount("ann@example.test", "pa55word");
        auto makeClient = [&] {
            auto client = std::make_unique<BackendClient>();
            client->setClock([] { return QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC); });
            auto f = client->initialize(backend.baseUrl(), backend.anonKey);
            finishes(f);
            return client;
        };

        QString access;
        {
            auto client = makeClient();
            auto f = client->signInWithPassword("ann@example.test", "pa55word");
            QVERIFY(finishes(f));
            access = client->currentSession()->accessToken;
        }
        const QString stored = AppSetting::getUserStringConfig(BackendClient::SessionKey, QString());
        QVERIFY(SecretVault::isReference(stored));
        QVERIFY(m_store->items.value(stored).contains(access));
        QVERIFY(!settingsText(m_fx->env.settingsFile()).contains(access.toUtf8()));

        // A restart restores it from the store.
        restart();
        auto again = makeClient();
        QVERIFY(again->currentSession());
        QCOMPARE(again->currentSession()->accessToken, access);

        // The store unreachable: signed out for this run, but the session is kept.
        m_store->down = true;
        restart();
        QVERIFY(!makeClient()->currentSession());
        QCOMPARE(AppSetting::getUserStringConfig(BackendClient::SessionKey, QString()), stored);

        // Signing out removes the item.
        m_store->down = false;
        restart();
        auto client = makeClient();
        QVERIFY(client->currentSession());
        auto out = client->signOut();
        QVERIFY(finishes(out));
        QVERIFY(!AppSetting::isConfigExist(BackendClient::SessionKey));
        QVERIFY(m_store->items.isEmpty());
    }

    // A session stored enciphered by an older version moves into the store at start.
    void oldSessionMovesIntoTheStore()
    {
        FakeBackend backend;
        QVERIFY(backend.start());
        const json session = {{"access_token", "at-old"},
                              {"token_type", "bearer"},
                              {"expires_at", 4'000'000'000LL},
                              {"refresh_token", "rt-old"},
                              {"user", {{"id", "uid-9"}, {"email", "old@example.test"}}}};
        AppSetting::setUserStringConfig(BackendClient::SessionKey,
                                        EncryptionUtil::encryptAES(QString::fromStdString(session.dump())));
        restart();
        BackendClient client;
        auto f = client.initialize(backend.baseUrl(), backend.anonKey);
        QVERIFY(finishes(f));
        QVERIFY(client.currentSession());
        QCOMPARE(client.currentSession()->refreshToken, QString("rt-old"));
        const QString stored = AppSetting::getUserStringConfig(BackendClient::SessionKey, QString());
        QVERIFY(SecretVault::isReference(stored));
        QVERIFY(m_store->items.value(stored).contains("rt-old"));
        QVERIFY(!settingsText(m_fx->env.settingsFile()).contains("rt-old"));
    }
};

QTEST_GUILESS_MAIN(TestSecretKeeping)
#include "tst_secret_keeping.moc"
