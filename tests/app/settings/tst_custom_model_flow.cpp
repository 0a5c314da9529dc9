/*
 * Adds a custom model through the settings controller while a workspace is already running, then
 * chats with it against a fake HTTP server. The workspace is started and has finished loading
 * before the page saves anything, so the new model can only show up there through a change notice.
 * One model id ties the steps together: it is looked up in the picker, selected, used for a
 * message and finally deleted.
 */
#include "catalogue/model_catalogue.h"
#include "fake_http_server.h"
#include "settings/app_setting.h"
#include "settings/models_page_controller.h"
#include "store/database_service.h"
#include "test_support.h"
#include "workspace/chat_session.h"
#include "workspace/workspace_controller.h"

#include <QtTest>
#include <memory>

// A custom model added on the settings page reaches the workspace's picker without a
// restart and answers through its own base URL.
class TestCustomModelFlow : public QObject {
    Q_OBJECT

    static bool offersModel(const WorkspaceController &ws, const QString &id)
    {
        for (const QVariant &v : ws.modelsList())
            if (v.toMap().value("id").toString() == id)
                return true;
        return false;
    }

private Q_SLOTS:
    void addedModelAnswersInTheWorkspace()
    {
        TestEnvironment env;
        DatabaseService::instance().reset();
        FakeHttpServer server;
        QVERIFY(server.start());
        // The reply is split over two deltas, so the text checked below has to be joined: "Hello
        // from " and "the fake" give "Hello from the fake".
        server.setHandler([](const FakeRequest &) {
            return FakeResponse::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"Hello from \"}}]}\n\n",
                                         "data: {\"choices\":[{\"delta\":{\"content\":\"the fake\"}}]}\n\n",
                                         "data: [DONE]\n\n"});
        });

        WorkspaceController::Options options;
        WorkspaceController ws(options, defaultChatSessionFactory(), nullptr);
        ws.start();
        QVERIFY(waitUntil([&] { return !ws.isLoading(); }));
        QTest::qWait(0); // the catalogue listener is added on the next turn

        ModelsPageController page;
        page.loadAllModels();
        const QVariantMap fields{{"productName", "Local"}, {"modelId", "local-1"},
                                 {"baseUrl", server.baseUrl() + "/v1"}, {"apiKey", "sk-local"},
                                 {"temperature", "0.7"}, {"maxTokens", "1024"}, {"type", "openai"}};
        // An empty map means that no field was refused; an add has no existing row, hence -1.
        QVERIFY(page.saveModel("add", -1, fields).isEmpty());
        const QString id = ModelCatalogue::getCustomModels().first().id();
        QVERIFY(waitUntil([&] { return offersModel(ws, id); }));

        ws.pickModel(id);
        QCOMPARE(ws.selectedModelId(), id);
        ws.sendMessage("hi");
        // Index 0 is the user's "hi" and index 1 the reply. The count alone could be reached while
        // text is still streaming, so the wait also needs busy() to be false.
        QVERIFY(waitUntil([&] { return !ws.busy() && ws.messageCount() == 2; }, 10000));
        QCOMPARE(ws.messageContent(1), QString("Hello from the fake"));
        QCOMPARE(server.requests().first().path, QByteArray("/v1/chat/completions"));
        QCOMPARE(server.requests().first().header("authorization"), QByteArray("Bearer sk-local"));

        // deleting it takes it out of the picker again
        page.loadAllModels();
        QVERIFY(page.deleteCustomModel(0));
        QVERIFY(waitUntil([&] { return !offersModel(ws, id); }));
        ws.dispose();
        DatabaseService::instance().reset();
    }
};

QTEST_GUILESS_MAIN(TestCustomModelFlow)
#include "tst_custom_model_flow.moc"
