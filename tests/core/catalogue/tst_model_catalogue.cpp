/*
 * Exercises ModelCatalogue through its settings and its listeners: which models it lists, which
 * one it prefers, and whom it tells of changes. The list tests write enciphered JSON or plain
 * flags through AppSetting and read them back through the catalogue, so setting keys and stored
 * format are tested along with it. The listener tests register callbacks that append to a local
 * string list and then compare the order of calls. A new TestEnvironment is set up for each test
 * and data row, and several expected counts rest on the 22 built-in models.
 */
#include "catalogue/encryption_util.h"
#include "catalogue/model_catalogue.h"
#include "common/quorlin_error.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "test_support.h"

#include <QtTest>
#include <memory>

namespace {
void storeEnciphered(const QString &key, const QByteArray &json)
{
    // A failed QVERIFY in a helper marks the test as failed but returns only from the helper, so
    // the calling test goes on.
    QVERIFY(AppSetting::setUserStringConfig(key, EncryptionUtil::encryptAES(QString::fromUtf8(json))));
}
QStringList ids(const QList<AIModel> &models)
{
    QStringList out;
    for (const auto &m : models)
        out << m.id();
    return out;
}
// Equal arguments give equal models, which lets a test compare a decoded list with freshly built
// entries.
AIModel custom(const QString &id, const QString &key = "sk-own")
{
    return AIModel(id, "Mine " + id, "m-" + id, "https://llm.example.com/v1", "Custom", key, 0.5, 1000,
                   ModelType::claude);
}
} // namespace

// Qt Test calls a _data slot before init(), so rows are built while no TestEnvironment exists.
class TestModelCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test and every data row, with cleanup after it. The tests count on
    // starting with nothing stored: the last row of preferredModel expects the final fallback
    // although earlier rows stored a pick.
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void builtInListWhenNothingStored()
    {
        // Order is part of the expectation: the checks by index break when a built-in entry is
        // moved, even if the count stays the same.
        const QList<AIModel> models = ModelCatalogue::getDefaultModels();
        QCOMPARE(models.size(), 22);
        QCOMPARE(models.first().id(), QString("Claude Sonnet 5"));
        QCOMPARE(models.at(5).id(), QString("GLM 5.3"));
        QCOMPARE(models.at(5).modelId(), QString("z-ai/glm-5.2:free"));
        QCOMPARE(models.last().id(), QString("Solar Pro 4"));
        for (const AIModel &m : models) {
            // Built-in entries carry the literal text "key" as a placeholder;
            // storedDefaultsReplaceTheKey expects the same of a stored list.
            QCOMPARE(m.apiKey(), QString("key"));
            QCOMPARE(m.temperature(), 0.7);
            QCOMPARE(m.feature(), 0);
            QCOMPARE(m.sort(), 0);
            QVERIFY(m.type() == ModelType::openrouter || m.type() == ModelType::cloudflare);
            const QUrl url(m.baseUrl());
            QCOMPARE(url.scheme(), QString("https"));
            // The type check above leaves only cloudflare for the second branch, where the URL has
            // no path. A null QString compares equal to an empty one.
            QCOMPARE(url.path(), m.type() == ModelType::openrouter ? QString("/api/v1") : QString());
        }
        const AIModel kimi = models.at(11);
        QCOMPARE(kimi.id(), QString("Kimi K2.6"));
        QCOMPARE(kimi.type(), ModelType::cloudflare);
        QCOMPARE(kimi.maxTokens(), 100000);
        QCOMPARE(models.at(20).maxTokens(), 12000);
        QCOMPARE(ModelCatalogue::getCustomModels().size(), 0);
    }

    void storedDefaultsReplaceTheKey()
    {
        // The first entry brings its own key and the second has none, yet both must come back with
        // "key". The second also gives temperature and maxTokens as text, which must be read as
        // 0.3 and 8192.
        storeEnciphered(SettingsKeys::KeyDefaultModels,
                        R"([{"id":"B","apiKey":"sk-leaked","type":"ModelType.gemini","limit":5},)"
                        R"({"id":"A","temperature":"0.3","maxTokens":"8192"}])");
        const QList<AIModel> models = ModelCatalogue::getDefaultModels();
        // B before A shows that the stored order is kept and not sorted.
        QCOMPARE(ids(models), QStringList({"B", "A"}));
        QCOMPARE(models.at(0).apiKey(), QString("key"));
        QCOMPARE(models.at(0).type(), ModelType::gemini);
        QCOMPARE(models.at(0).limit(), 5);
        QCOMPARE(models.at(1).apiKey(), QString("key"));
        QCOMPARE(models.at(1).temperature(), 0.3);
        QCOMPARE(models.at(1).maxTokens(), 8192);
    }

    void customModelsKeepTheirKeys()
    {
        // encodeModels already returns the enciphered form that getCustomModels reads, so its
        // result is stored directly and not through storeEnciphered.
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels,
                                                ModelCatalogue::encodeModels({custom("custom_1"), custom("custom_2", "sk-2")})));
        const QList<AIModel> models = ModelCatalogue::getCustomModels();
        QCOMPARE(models, QList<AIModel>({custom("custom_1"), custom("custom_2", "sk-2")}));
        // The 22 built-in models come first and the custom ones follow, so everything from index
        // 22 on must be the custom list.
        const QList<AIModel> all = ModelCatalogue::getAllModels();
        QCOMPARE(all.size(), 24);
        QCOMPARE(all.mid(22), models);
    }

    void unreadableListsFallBack_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("cause");
        // The first two rows and the last fail at decryption. The others decrypt and are refused
        // later, for JSON syntax, top-level type, element type or field type; they reach that
        // stage only if the test reads them under the same installation key.
        QTest::newRow("not enciphered") << QString("plain text") << QString("Exception: Decryption failed: ");
        QTest::newRow("empty text") << QString("") << QString("Exception: Decryption failed: Exception: Invalid encrypted data");
        QTest::newRow("bad json") << EncryptionUtil::encryptAES("[{") << QString("parse error");
        QTest::newRow("not a list") << EncryptionUtil::encryptAES(R"({"id":"x"})") << QString("not a JSON array");
        // The first element is fine by itself, but one bad element rejects the whole list.
        QTest::newRow("element not a map") << EncryptionUtil::encryptAES(R"([{"id":"x"}, 3])") << QString("expected an object");
        // Numbers given as text are accepted for temperature and maxTokens, but not for feature.
        QTest::newRow("feature as text") << EncryptionUtil::encryptAES(R"([{"id":"x","feature":"1"}])") << QString("feature");
        QTest::newRow("other key") << EncryptionUtil::encryptWith("[]", QByteArray(32, 'z'), QByteArray(16, 'i'))
                                   << QString("Exception: Decryption failed: ");
    }
    void unreadableListsFallBack()
    {
        QFETCH(QString, stored);
        QFETCH(QString, cause);
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels, stored));
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, stored));
        LogCapture log;
        // The same bad value has two fallbacks: the built-in models for the defaults, an empty
        // list for the custom models.
        QCOMPARE(ModelCatalogue::getDefaultModels(), ModelCatalogue::builtInModels());
        QCOMPARE(ModelCatalogue::getCustomModels().size(), 0);
        QCOMPARE(log.count("Error loading default models from file: "), 1);
        QCOMPARE(log.count("Error loading custom models from file: "), 1);
        // Prefix and cause must stand in the same log line; the counts alone would not show that
        // each list was refused for this row's reason. If the check fails, the captured log is
        // printed.
        for (const QString prefix : {"Error loading default models from file: ", "Error loading custom models from file: "}) {
            const auto lines = log.lines();
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString &l) { return l.startsWith(prefix) && l.contains(cause); }),
                     qPrintable(lines.join('\n')));
        }
        // The stored value is left for the next download to replace.
        QCOMPARE(AppSetting::getUserStringConfig(SettingsKeys::KeyDefaultModels, "?"), stored);
    }

    void enabledFlagsFilter()
    {
        // Grok 4.6 is also a built-in id, so the combined list holds it twice.
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels,
                                                ModelCatalogue::encodeModels({custom("custom_1"), custom("Grok 4.6")})));
        // No flag is stored yet, and a model without one counts as enabled: 22 + 2 = 24.
        QCOMPARE(ModelCatalogue::getAllEnabledModels().size(), 24);
        // The model id itself is the setting key of the enabled flag.
        QVERIFY(AppSetting::setUserBoolConfig("GPT-5 Mini", false));
        QVERIFY(AppSetting::setUserStringConfig("custom_1", "FALSE")); // remote text form
        QVERIFY(AppSetting::setUserBoolConfig("Grok 4.6", false));     // shared by both entries
        const QStringList enabled = ids(ModelCatalogue::getAllEnabledModels());
        // One GPT-5 Mini, one custom_1 and two Grok 4.6 entries drop out: 24 - 4 = 20.
        QCOMPARE(enabled.size(), 20);
        QVERIFY(!enabled.contains("GPT-5 Mini"));
        QVERIFY(!enabled.contains("custom_1"));
        QVERIFY(!enabled.contains("Grok 4.6"));
        QCOMPARE(enabled.first(), QString("Claude Sonnet 5"));
    }

    void preferredModel_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<bool>("pickedEnabled");
        QTest::addColumn<QString>("modelId");
        QTest::addColumn<QString>("defaultModelId");
        QTest::addColumn<QString>("expected");
        // The rows walk down the order of choice: SelectedModelId if that model is listed and
        // enabled, then ModelId, then DefaultModelId, then a fixed name. ModelId is set in this
        // row too, which shows that the pick wins.
        QTest::newRow("last pick") << "custom_1" << true << "GPT-5 Mini" << "" << "custom_1";
        QTest::newRow("pick disabled since") << "custom_1" << false << "GPT-5 Mini" << "" << "GPT-5 Mini";
        QTest::newRow("pick no longer listed") << "gone" << true << "GPT-5 Mini" << "" << "GPT-5 Mini";
        QTest::newRow("no pick, no modelId") << "" << true << "" << "Grok 4.6" << "Grok 4.6";
        QTest::newRow("nothing set") << "" << true << "" << "" << "Gemini-2.0-exp";
    }
    void preferredModel()
    {
        QFETCH(QString, picked);
        QFETCH(bool, pickedEnabled);
        QFETCH(QString, modelId);
        QFETCH(QString, defaultModelId);
        QFETCH(QString, expected);
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, ModelCatalogue::encodeModels({custom("custom_1")})));
        QVERIFY(AppSetting::setUserBoolConfig("custom_1", pickedEnabled));
        // An empty column leaves the setting unwritten, so the row tests a missing value and not a
        // stored empty string.
        if (!picked.isEmpty())
            QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::SelectedModelId, picked));
        if (!modelId.isEmpty())
            QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::ModelId, modelId));
        if (!defaultModelId.isEmpty())
            QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::DefaultModelId, defaultModelId));
        QCOMPARE(ModelCatalogue::preferredModelId(), expected);
    }

    void listenersRunInOrder()
    {
        QStringList calls;
        const auto a = ModelCatalogue::addModelsChangedListener([&] { calls << "A"; });
        const auto b = ModelCatalogue::addModelsChangedListener([&] { calls << "B"; });
        // Does the same as the first callback but is a registration of its own with its own id, so
        // removing a turns A, B, A into B, A.
        const auto a2 = ModelCatalogue::addModelsChangedListener([&] { calls << "A"; });
        ModelCatalogue::notifyModelsChanged();
        QCOMPARE(calls, QStringList({"A", "B", "A"}));
        ModelCatalogue::removeModelsChangedListener(a);
        ModelCatalogue::removeModelsChangedListener(a); // unknown now: nothing happens
        calls.clear();
        ModelCatalogue::notifyModelsChanged();
        QCOMPARE(calls, QStringList({"B", "A"}));
        // The callbacks refer to the local calls list, so none of them may stay registered once
        // the test returns.
        ModelCatalogue::removeModelsChangedListener(a2);
        ModelCatalogue::removeModelsChangedListener(b);
        QCOMPARE(ModelCatalogue::modelsChangedListenerCount(), 0);
    }

    void changingListenersDuringNotificationFails_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::newRow("add") << true;
        QTest::newRow("remove") << false;
    }
    void changingListenersDuringNotificationFails()
    {
        QFETCH(bool, adding);
        QStringList calls;
        ModelCatalogue::ListenerId self = 0;
        // self is captured by reference because the id is known only when registration returns; it
        // is set by the time a notification runs the callback.
        self = ModelCatalogue::addModelsChangedListener([&] {
            calls << "changer";
            if (adding)
                ModelCatalogue::addModelsChangedListener([&] { calls << "new"; });
            else
                ModelCatalogue::removeModelsChangedListener(self);
        });
        const auto other = ModelCatalogue::addModelsChangedListener([&] { calls << "other"; });
        try {
            ModelCatalogue::notifyModelsChanged();
            QFAIL("the change was accepted");
        } catch (const QuorlinError &e) {
            QVERIFY(e.message().startsWith("Concurrent modification during iteration"));
        }
        // An accepted add would leave 3 listeners and an accepted removal 1, so 2 in both rows
        // shows that the change had no effect.
        QCOMPARE(ModelCatalogue::modelsChangedListenerCount(), 2);
        // The list is intact and usable afterwards.
        ModelCatalogue::removeModelsChangedListener(self);
        // Drops what the failed round recorded, so that only the next round is compared.
        calls.clear();
        ModelCatalogue::notifyModelsChanged();
        QCOMPARE(calls, QStringList({"other"}));
        ModelCatalogue::removeModelsChangedListener(other);
    }

    void subscriptionEndsSafelyInsideANotification()
    {
        QStringList calls;
        // Registered before first despite its name, so it has already been called when first
        // resets it. Ending a subscription inside a notification must not throw, unlike
        // removeModelsChangedListener in the previous test, and third must still be reached.
        auto second = std::make_unique<ModelsChangedSubscription>([&] { calls << "second"; });
        ModelsChangedSubscription first([&] {
            calls << "first";
            second.reset(); // the owner goes away while being notified
        });
        ModelsChangedSubscription third([&] { calls << "third"; });
        ModelCatalogue::notifyModelsChanged();
        QCOMPARE(calls, QStringList({"second", "first", "third"}));
        calls.clear();
        ModelCatalogue::notifyModelsChanged();
        QCOMPARE(calls, QStringList({"first", "third"}));
        // The remaining two are destroyed at the end of the test before calls, which was declared
        // ahead of them and which their callbacks use.
        QCOMPARE(ModelCatalogue::modelsChangedListenerCount(), 2);
    }

    void subscriptionDestroyedBeforeItsTurnIsSkipped()
    {
        QStringList calls;
        // Declared empty so that the callback of first can capture it, and filled only after first
        // is registered, which fixes the order as first, then later.
        std::unique_ptr<ModelsChangedSubscription> later;
        ModelsChangedSubscription first([&] {
            calls << "first";
            later.reset();
        });
        later = std::make_unique<ModelsChangedSubscription>([&] { calls << "later"; });
        ModelCatalogue::notifyModelsChanged();
        // later was still registered when the round began, but its callback must not run once the
        // subscription is gone.
        QCOMPARE(calls, QStringList({"first"}));
        QCOMPARE(ModelCatalogue::modelsChangedListenerCount(), 1);
    }

private:
    // Held by pointer so that the environment can be built and torn down around each test, while
    // the test object lives through the whole run.
    std::unique_ptr<TestEnvironment> m_env;
};

// Supplies main() with a QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(TestModelCatalogue)
#include "tst_model_catalogue.moc"
