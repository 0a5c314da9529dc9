/*
 * Checks the controller behind the models settings page without a window, from field validation
 * through storage to the rows and flags it shows. Tests hand it form fields or a list stored
 * beforehand, then read the outcome both from its list models and from the catalogue and settings,
 * so that page and store cannot drift apart unseen. A list stored directly is shown after
 * loadAllModels(), so that call comes before rows are read. A subscription counts change notices,
 * which also proves that refused actions send none. Further tests cover the example addresses of
 * the provider kinds and the setting for a maximized start.
 */
#include "catalogue/encryption_util.h"
#include "catalogue/model_catalogue.h"
#include "settings/app_setting.h"
#include "settings/app_settings_controller.h"
#include "chat/platform_clients.h"
#include "chat/qwen_service.h"
#include "settings/models_page_controller.h"
#include "settings/settings_keys.h"
#include "test_support.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <memory>

namespace {
// A set of fields that passes validation as it is. Tests overwrite one or a few entries, so an
// error can be traced to the changed field.
QVariantMap validFields()
{
    return {{"productName", "Local"}, {"modelId", "llama3"}, {"baseUrl", "https://api.example.com/v1"},
            {"apiKey", "sk-test"}, {"temperature", "0.7"}, {"maxTokens", "409600"}, {"type", "openai"}};
}

// The model id is derived from the name, "A" giving "m-A", so a test can tell the two columns
// apart.
AIModel custom(const QString &id, const QString &name)
{
    return AIModel(id, name, "m-" + name, "http://127.0.0.1/v1", "Custom", "k", 0.5, 100, ModelType::openai);
}

// Writes the list straight to the settings, past the controller and its checks. Call it before
// loadAllModels(), or the controller under test will not show these models.
void storeCustoms(const QList<AIModel> &models)
{
    AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, ModelCatalogue::encodeModels(models));
}

// The enabled flags of a list model, in row order.
QList<bool> enabledFlags(QAbstractItemModel *m)
{
    QList<bool> out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data(ModelListModel::EnabledRole).toBool();
    return out;
}
} // namespace

class TestModelsPageController : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> env;

    // Every default model off except `keep`.
    static void disableAllDefaultsBut(const QString &keep)
    {
        // Writes a flag for each default model, so `keep` is switched on explicitly and not left
        // to a fallback. Custom models are not touched.
        for (const AIModel &m : ModelCatalogue::getDefaultModels())
            AppSetting::setUserBoolConfig(m.id(), m.id() == keep);
    }

private Q_SLOTS:
    void init() { env = std::make_unique<TestEnvironment>(); }
    void cleanup() { env.reset(); }

    void validation_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("name empty") << "productName" << "" << "settings.ai_models.model_info.display_name_error";
        QTest::newRow("model empty") << "modelId" << "" << "settings.ai_models.model_info.model_name_error";
        QTest::newRow("url empty") << "baseUrl" << "" << "settings.ai_models.model_info.base_url_error";
        // The IPv6 bracket is never closed, so the text is not a valid URL even though it is not
        // empty.
        QTest::newRow("url unparsable") << "baseUrl" << "http://[::1" << "settings.ai_models.model_info.base_url_error";
        // A relative address passes because the key is filled in here; without a key the same
        // address is refused, as the local server rows show.
        QTest::newRow("url relative ok") << "baseUrl" << "api/v1" << "";
        QTest::newRow("key empty") << "apiKey" << "" << "settings.ai_models.model_info.api_key_error";
        QTest::newRow("temp 0") << "temperature" << "0" << "";
        // Both ends of the range belong to it: 0 and 1 pass, while 1.01 and -0.1 fail.
        QTest::newRow("temp 1") << "temperature" << "1" << "";
        QTest::newRow("temp .5") << "temperature" << ".5" << "";
        QTest::newRow("temp 1.01") << "temperature" << "1.01" << "settings.ai_models.model_info.temperature_error";
        QTest::newRow("temp -0.1") << "temperature" << "-0.1" << "settings.ai_models.model_info.temperature_error";
        QTest::newRow("temp word") << "temperature" << "warm" << "settings.ai_models.model_info.temperature_error";
        // "nan" can be read as a floating-point number, and every ordered comparison with it is
        // false. A check written as "below 0 or above 1" would let it through.
        QTest::newRow("temp nan") << "temperature" << "nan" << "settings.ai_models.model_info.temperature_error";
        // An empty number has a message of its own, different from the one for a value that is out
        // of range.
        QTest::newRow("temp empty") << "temperature" << "" << "common.errors.required";
        QTest::newRow("tokens 1") << "maxTokens" << "1" << "";
        QTest::newRow("tokens 0") << "maxTokens" << "0" << "settings.ai_models.model_info.max_tokens_error";
        // A token count has to be a whole number, so 4.5 is refused although it is above the
        // minimum of 1.
        QTest::newRow("tokens 4.5") << "maxTokens" << "4.5" << "settings.ai_models.model_info.max_tokens_error";
        QTest::newRow("tokens empty") << "maxTokens" << "" << "common.errors.required";
        // Kinds that are not offered for custom models are refused; the list that is offered is
        // checked in dialogDefaults().
        QTest::newRow("kind cloudflare") << "type" << "cloudflare" << "settings.ai_models.model_info.api_provider_error";
        QTest::newRow("kind deepseek") << "type" << "deepseek" << "";
    }
    // A server on this machine or the user's own network usually takes no key.
    void keyMayBeEmptyOnlyForALocalServer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("keyless");
        QTest::newRow("loopback") << "http://127.0.0.1:8080/v1" << true;
        QTest::newRow("localhost") << "http://localhost:11434/v1" << true;
        QTest::newRow("private network") << "http://192.168.1.20:1234/v1" << true;
        // The brackets belong to the URL's notation; the host to be judged is ::1.
        QTest::newRow("ipv6 loopback") << "http://[::1]:8080/v1" << true;
        QTest::newRow("mdns name") << "http://studio.local:1234/v1" << true;
        QTest::newRow("public host") << "https://api.example.com/v1" << false;
        QTest::newRow("public address") << "http://8.8.8.8/v1" << false;
        // The host merely begins with "localhost". A prefix match would take it for this machine
        // and wrongly drop the need for a key.
        QTest::newRow("look-alike name") << "http://localhost.example.com/v1" << false;
        // A relative address has no host, so it cannot count as local and the key stays required.
        QTest::newRow("relative") << "api/v1" << false;
    }
    void keyMayBeEmptyOnlyForALocalServer()
    {
        QFETCH(QString, url);
        QFETCH(bool, keyless);
        QVariantMap f = validFields();
        f["baseUrl"] = url;
        f["apiKey"] = QString();
        const QVariantMap errors = ModelsPageController::validateFields(f);
        // All other fields are valid, so the error map is empty exactly when the missing key was
        // accepted.
        QCOMPARE(errors.isEmpty(), keyless);
    }
    void validation()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, error);
        QVariantMap f = validFields();
        f[field] = value;
        const QVariantMap errors = ModelsPageController::validateFields(f);
        if (error.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.keys().join(",")));
        } else {
            // Exactly one error is expected, filed under the changed field's own name: a bad value
            // must not make its neighbours fail.
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.value(field).toString(), error);
        }
    }

    void loadsListsAndFlags()
    {
        storeCustoms({custom("custom_1", "A"), custom("custom_2", "B")});
        // custom_1 gets no stored flag at all and still counts as enabled, so the flags read true,
        // false further down.
        AppSetting::setUserBoolConfig("custom_2", false);
        ModelsPageController c;
        // The testers are attached before loading, so they also check the signals the list models
        // send while they are being filled.
        QAbstractItemModelTester t1(c.defaultModels(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester t2(c.customModels(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        c.loadAllModels();
        QCOMPARE(c.defaultModels()->rowCount(), ModelCatalogue::getDefaultModels().size());
        QCOMPARE(enabledFlags(c.customModels()), (QList<bool>{true, false}));
        const QModelIndex first = c.customModels()->index(0, 0);
        QCOMPARE(first.data(ModelListModel::ProductNameRole).toString(), QString("A"));
        QCOMPARE(first.data(ModelListModel::ModelIdRole).toString(), QString("m-A"));
        QCOMPARE(c.defaultModels()->index(0, 0).data(ModelListModel::PublisherRole).toString(),
                 ModelCatalogue::getDefaultModels().first().publisher());
    }

    void lastEnabledModelStaysOn()
    {
        const QString keep = ModelCatalogue::getDefaultModels().first().id();
        // Leaves `keep` as the sole enabled model, since custom_1 is stored but switched off
        // below.
        disableAllDefaultsBut(keep);
        storeCustoms({custom("custom_1", "A")});
        AppSetting::setUserBoolConfig("custom_1", false);
        ModelsPageController c;
        c.loadAllModels();
        int notified = 0;
        ModelsChangedSubscription sub([&] { ++notified; });

        QVERIFY(!c.canDelete());
        QVERIFY(!c.toggleModel(keep, false));
        // custom_1 is itself off, yet deleting it is refused too: while a single model is enabled,
        // canDelete() is false for the whole page.
        QVERIFY(!c.deleteCustomModel(0));
        QVERIFY(c.isEnabled(keep));
        // The fallback is the opposite of the expected value, so a flag missing from the store
        // would fail this compare. The later check of the same flag passes true for the same
        // reason.
        QCOMPARE(AppSetting::getUserBoolConfig(keep, false), true);
        QCOMPARE(c.customModels()->rowCount(), 1);
        // Refused actions must not tell listeners that the models changed.
        QCOMPARE(notified, 0);

        // a second enabled model lifts the rule
        QVERIFY(c.toggleModel("custom_1", true));
        QCOMPARE(notified, 1);
        QVERIFY(c.toggleModel(keep, false));
        QCOMPARE(AppSetting::getUserBoolConfig(keep, true), false);
        // With `keep` off, custom_1 is now the last enabled model and gets the same protection;
        // the rule is not bound to a particular model.
        QVERIFY(!c.toggleModel("custom_1", false));
    }

    void addEditDuplicateDelete()
    {
        ModelsPageController c;
        QAbstractItemModelTester tester(c.customModels(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        qint64 now = 1700000000000;
        // Ids are made from the clock, so a fixed time makes them predictable: 1700000000000 gives
        // "custom_1700000000000".
        c.setClock([&] { return now; });
        c.loadAllModels();
        int notified = 0;
        ModelsChangedSubscription sub([&] { ++notified; });

        // add
        QVariantMap f = validFields();
        f["temperature"] = "1";
        QVERIFY(c.saveModel("add", -1, f).isEmpty());
        QCOMPARE(notified, 1);
        QList<AIModel> stored = ModelCatalogue::getCustomModels();
        QCOMPARE(stored.size(), 1);
        const AIModel added = stored.first();
        QCOMPARE(added.id(), QString("custom_1700000000000"));
        QCOMPARE(added.publisher(), QString("Custom"));
        QCOMPARE(added.temperature(), 1.0);
        QCOMPARE(added.maxTokens(), 409600);
        QCOMPARE(added.type(), ModelType::openai);
        // Adding writes an enabled flag for the new id, unlike duplicating, which is checked
        // further down to leave none.
        QVERIFY(AppSetting::isConfigExist(added.id()));
        QVERIFY(ModelCatalogue::getAllEnabledModels().contains(added));

        // the stored value is the enciphered JSON array
        const QString raw = AppSetting::getUserStringConfig(SettingsKeys::KeyCustomModels, "");
        // The model name must not be readable in the raw setting; the next lines decipher the
        // value to show that the list is really in it.
        QVERIFY(!raw.contains("llama3"));
        const auto doc = QJsonDocument::fromJson(EncryptionUtil::decryptAES(raw).toUtf8());
        QCOMPARE(doc.array().size(), 1);
        QCOMPARE(doc.array().at(0).toObject().value("id").toString(), added.id());

        // duplicate: same millisecond still gets a fresh id; no stored flag
        const QVariantMap dupFields = c.dialogFields("duplicate", 0);
        // The dialog is prefilled with a changed name, and the temperature typed as "1" comes back
        // with a decimal, as "1.0".
        QCOMPARE(dupFields.value("productName").toString(), QString("Local Copy"));
        QCOMPARE(dupFields.value("temperature").toString(), QString("1.0"));
        QVERIFY(c.saveModel("duplicate", 0, dupFields).isEmpty());
        stored = ModelCatalogue::getCustomModels();
        QCOMPARE(stored.size(), 2);
        // The original stays in row 0 unchanged and the copy is appended after it.
        QCOMPARE(stored.at(0), added);
        // The clock has not moved since the add, so an id built from the time alone would collide
        // with the first one.
        QVERIFY(stored.at(1).id() != added.id());
        QVERIFY(stored.at(1).id().startsWith("custom_"));
        QVERIFY(!AppSetting::isConfigExist(stored.at(1).id()));

        // edit keeps the id and the flag
        QVERIFY(c.toggleModel(added.id(), false));
        // The flag was switched off just before, so an edit that reset it to enabled would be
        // caught by the last check of this block.
        QVariantMap e = c.dialogFields("edit", 0);
        e["productName"] = "Renamed";
        e["type"] = "deepseek";
        QVERIFY(c.saveModel("edit", 0, e).isEmpty());
        stored = ModelCatalogue::getCustomModels();
        QCOMPARE(stored.at(0).id(), added.id());
        QCOMPARE(stored.at(0).productName(), QString("Renamed"));
        QCOMPARE(stored.at(0).type(), ModelType::deepseek);
        QVERIFY(!c.isEnabled(added.id()));

        // invalid input stores nothing
        const int before = notified;
        // Only the token count is wrong; the store must keep its two models and the notice count
        // must stand still.
        QVariantMap bad = validFields();
        bad["maxTokens"] = "0";
        QCOMPARE(c.saveModel("add", -1, bad).value("maxTokens").toString(),
                 QString("settings.ai_models.model_info.max_tokens_error"));
        QCOMPARE(ModelCatalogue::getCustomModels().size(), 2);
        QCOMPARE(notified, before);

        // delete
        QVERIFY(c.deleteCustomModel(0));
        stored = ModelCatalogue::getCustomModels();
        QCOMPARE(stored.size(), 1);
        // Row 0 was the renamed model, so the copy is what remains and moves up to first place.
        QCOMPARE(stored.first().productName(), QString("Local Copy"));
        QCOMPARE(notified, before + 1);
    }

    // A Claude model may have a thinking budget: none, or from the API's least up to below the
    // token limit; other kinds ignore the field. It is kept through edit and shown again.
    void thinkingBudget_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("budget");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("none") << "claude" << "" << true << qint64(0);
        QTest::newRow("least") << "claude" << "1024" << true << qint64(1024);
        QTest::newRow("below the least") << "claude" << "1023" << false << qint64(0);
        // The test sets the token limit to 8192 and the budget has to stay below it, so 8192 fails
        // and 8191 is the largest that passes. At the other end 1023 fails and 1024 passes.
        QTest::newRow("at the limit") << "claude" << "8192" << false << qint64(0);
        QTest::newRow("below the limit") << "claude" << "8191" << true << qint64(8191);
        QTest::newRow("words") << "claude" << "lots" << false << qint64(0);
        // For another kind the text is not even checked: "lots" is accepted and nothing is kept,
        // so the stored budget is 0.
        QTest::newRow("other kind ignores it") << "openai" << "lots" << true << qint64(0);
    }
    void thinkingBudget()
    {
        QFETCH(QString, type);
        QFETCH(QString, budget);
        QFETCH(bool, accepted);
        QFETCH(qint64, stored);
        ModelsPageController c;
        c.loadAllModels();
        QVariantMap f = validFields();
        f["type"] = type;
        f["maxTokens"] = "8192";
        f["thinkingBudget"] = budget;
        const QVariantMap errors = c.saveModel("add", -1, f);
        if (!accepted) {
            // The budget must be the sole field complained about, and a refused save ends the test
            // here because there is no stored model to compare.
            QCOMPARE(errors.keys(), QStringList{"thinkingBudget"});
            QCOMPARE(errors.value("thinkingBudget").toString(), QString("settings.ai_models.model_info.thinking_budget_error"));
            return;
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.keys().join(",")));
        const QList<AIModel> customs = ModelCatalogue::getCustomModels();
        QCOMPARE(customs.size(), 1);
        QCOMPARE(customs.first().thinkingBudget(), stored);
        // A budget of 0 means none and is shown as an empty field, not as "0".
        QCOMPARE(c.dialogFields("edit", 0).value("thinkingBudget").toString(), stored ? QString::number(stored) : QString());
    }

    void dialogDefaults()
    {
        ModelsPageController c;
        // Adding has no source row, so -1 is passed and the form comes from fixed defaults; no
        // list has to be loaded first.
        const QVariantMap f = c.dialogFields("add", -1);
        QCOMPARE(f.value("temperature").toString(), QString("0.7"));
        QCOMPARE(f.value("maxTokens").toString(), QString("409600"));
        QCOMPARE(f.value("type").toString(), QString("openai"));
        QCOMPARE(f.value("productName").toString(), QString());
        // The compare covers the order as well as the names of the kinds.
        QCOMPARE(c.providerKinds(), (QStringList{"openai", "qwen", "claude", "gemini", "deepseek"}));
    }

    // Every example, copied into the field as it is shown, makes requests to the provider's
    // real address.
    void examplesWorkAsShown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("request");
        QTest::newRow("openai") << "openai" << "https://api.openai.com/v1/chat/completions";
        // DeepSeek's address has no "/v1", while OpenAI's has one. Both go through the same
        // client, so the difference must come from the example itself.
        QTest::newRow("deepseek") << "deepseek" << "https://api.deepseek.com/chat/completions";
        QTest::newRow("claude") << "claude" << "https://api.anthropic.com/v1/messages";
        QTest::newRow("qwen") << "qwen" << "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions";
        QTest::newRow("gemini") << "gemini"
                                << "https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-flash:streamGenerateContent";
    }
    void examplesWorkAsShown()
    {
        QFETCH(QString, kind);
        QFETCH(QString, request);
        ModelsPageController c;
        QVERIFY(c.providerKinds().contains(kind));
        const QString example = ModelsPageController::exampleBaseUrl(kind);
        // 0x2026 is the ellipsis character. An example shortened with it could not be used as a
        // real address.
        QVERIFY(!example.contains(QChar(0x2026)));
        // The example also has to pass the form's own validation, with plain values in the other
        // fields.
        QVERIFY(ModelsPageController::validateFields(QVariantMap{{"productName", "P"}, {"modelId", "m"},
                                                                 {"baseUrl", example}, {"apiKey", "k"},
                                                                 {"temperature", "0.7"}, {"maxTokens", "100"},
                                                                 {"type", kind}}).isEmpty());
        QString url;
        if (kind == "claude") {
            // Each kind builds its address in its own client, so the example is given to the
            // client and the final request URL is compared, not the example text.
            url = AnthropicClient("k", example).endpoint().toString();
        } else if (kind == "gemini") {
            url = GeminiClient("k", example).endpoint().toString();
            // If there is no question mark, indexOf() gives -1 and left(-1) returns the whole
            // string, so the cut does no harm.
            url = url.left(url.indexOf(QLatin1Char('?'))); // without its "alt=sse"
        } else if (kind == "qwen") {
            // DashScope's bare root is given the compatible-mode path; any other address is whole
            const QString endpoint = example == QwenService::DashScopeIntlBaseUrl ? QwenService::CompatibleEndpoint : QString();
            url = QwenService("k", example, endpoint, "qwen-plus").requestUrl();
        } else {
            // Serves both openai and deepseek: the client adds "/chat/completions" to the address
            // it is given.
            url = OpenAiClient("k", example, {}).endpoint().toString();
        }
        QCOMPARE(url, request);
    }

    void unreadableCustomListShowsEmpty()
    {
        // This value cannot be deciphered into a list. Loading treats it as no models, and the
        // save that follows replaces it, leaving one stored model.
        AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, "not enciphered");
        ModelsPageController c;
        c.loadAllModels();
        QCOMPARE(c.customModels()->rowCount(), 0);
        QVERIFY(c.saveModel("add", -1, validFields()).isEmpty());
        QCOMPARE(ModelCatalogue::getCustomModels().size(), 1);
    }

    void startMaxWindowPersists()
    {
        {
            // The first controller lives in its own block and is gone before the second is made,
            // so the value read by the second cannot come from the first one's memory.
            AppSettingsController a;
            QCOMPARE(a.startMaxWindow(), false);
            a.setStartMaxWindow(true);
            QCOMPARE(a.startMaxWindow(), true);
        }
        QCOMPARE(AppSetting::getUserBoolConfig(SettingsKeys::StartMaxWindow, false), true);
        AppSettingsController b;
        QCOMPARE(b.startMaxWindow(), true);
    }
};

// Nothing here opens a window, so an application object without GUI support is enough.
QTEST_GUILESS_MAIN(TestModelsPageController)
#include "tst_models_page_controller.moc"
