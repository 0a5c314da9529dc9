#include "catalogue/model_catalogue.h"
#include "common/install_defaults.h"
#include "common/quorlin_error.h"
#include "fake_http_server.h"
#include "quick_items.h"
#include "i18n/translation_service.h"
#include "settings/app_setting.h"
#include "settings/models_page_controller.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"
#include "test_support.h"
#include "theme/theme_controller.h"
#include "theme/translation_controller.h"
#include "workspace/workspace_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtPlugin>
#include <QtTest>
#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

// The main window as the user drives it: keys and mouse clicks on the real QML items,
// a model answering from 127.0.0.1, and the store on disk underneath.
class TestWorkspaceUi : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    // what the model server answers to the next chat request
    QList<FakeChunk> m_answer;

    QList<QObject *> all(const QuickItems::Predicate &pred) const { return QuickItems::all(m_window, pred); }
    static bool shown(QObject *o)
    {
        auto *item = qobject_cast<QQuickItem *>(o);
        return item && item->isVisible() && item->width() > 0 && item->height() > 0;
    }
    QQuickItem *named(const char *name) const
    {
        return qobject_cast<QQuickItem *>(QuickItems::named(m_window, QString::fromLatin1(name)));
    }
    // A visible item of the given QML kind whose `text` is exactly `text`.
    QQuickItem *withText(const QString &text, const char *kind = nullptr) const
    {
        const auto hits = all([&](QObject *o) {
            return shown(o) && (!kind || o->inherits(kind)) && o->property("text").toString() == text;
        });
        return hits.isEmpty() ? nullptr : qobject_cast<QQuickItem *>(hits.last());
    }
    WorkspaceController *workspace() const
    {
        const auto hits = all([](QObject *o) { return qobject_cast<WorkspaceController *>(o) != nullptr; });
        return hits.isEmpty() ? nullptr : qobject_cast<WorkspaceController *>(hits.first());
    }
    // Texts of the message views now on screen.
    QStringList shownMessages() const
    {
        QStringList out;
        for (QObject *o : all([](QObject *o) { return shown(o) && o->property("markdown").isValid(); }))
            out << o->property("markdown").toString();
        return out;
    }
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        QVERIFY(item);
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(m_window, button, Qt::NoModifier, at);
    }
    void typeText(const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }
    static Note note(const QString &id) { return DatabaseService::instance().getNote("Default", id); }
    static QString text(const char *key) { return TranslationService::instance()->translate(QString::fromLatin1(key)); }

    // One server-sent event of an OpenAI-style stream carrying `text`.
    static QByteArray delta(const QString &text)
    {
        const QJsonObject piece{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}}}}}};
        return "data: " + QJsonDocument(piece).toJson(QJsonDocument::Compact) + "\n\n";
    }
    // With QUORLIN_SCREENSHOT_DIR set, saves the window as it is now under that name.
    void shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(350); // transitions
        QVERIFY(m_window->grabWindow().save(dir + "/" + name + ".png"));
    }
    static bool inside(QQuickItem *item, QQuickItem *ancestor)
    {
        for (QQuickItem *p = item; p; p = p->parentItem())
            if (p == ancestor)
                return true;
        return false;
    }
    // A shown label with this text, in the notes tree or (outside == true) anywhere else.
    QQuickItem *label(const QString &text, bool outsideTree) const
    {
        QQuickItem *tree = named("notesTree");
        for (QObject *o : all([&](QObject *o) { return shown(o) && o->inherits("QQuickLabel") && o->property("text").toString() == text; }))
            if (inside(qobject_cast<QQuickItem *>(o), tree) != outsideTree)
                return qobject_cast<QQuickItem *>(o);
        return nullptr;
    }
    QQuickItem *treeRow(const QString &title) const { return label(title, false); }
    // Waits until no modal dialog or menu is open or closing.
    bool settled() const
    {
        return waitUntil([&] {
            return all([](QObject *o) {
                       return o->inherits("QQuickPopup") && o->property("visible").toBool()
                           && (o->property("modal").toBool() || o->inherits("QQuickMenu"));
                   }).isEmpty();
        });
    }
    void chooseFromContextMenu(const QString &rowTitle, const char *actionKey)
    {
        QVERIFY(settled());
        QQuickItem *row = treeRow(rowTitle);
        QVERIFY2(row, qPrintable(rowTitle));
        click(row, Qt::RightButton);
        QQuickItem *action = nullptr;
        QVERIFY(waitUntil([&] { return (action = withText(text(actionKey), "QQuickMenuItem")) != nullptr; }));
        QTest::qWait(50); // the menu's opening transition
        shoot("context_menu");
        click(action);
        // the action's dialog opens as the menu closes
        QVERIFY(waitUntil([&] {
            return all([](QObject *o) { return o->inherits("QQuickMenu") && o->property("visible").toBool(); }).isEmpty();
        }));
    }

    // The main window as the program opens it, ready once the loading screen has gone.
    void openWindow()
    {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->load(QUrl(QStringLiteral("qrc:/Quorlin/qml/Main.qml")));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_window->requestActivate(); // shortcuts need the active window
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QVERIFY(workspace());
        QVERIFY(waitUntil([&] { return !workspace()->isLoading(); }, 15000));
        QVERIFY(waitUntil([&] { return named("messageInput") && shown(named("messageInput")); })); // built behind the loading screen
    }
    // Quits as the program does and starts it again over the same files.
    void restart()
    {
        m_engine.reset();
        m_window = nullptr;
        QTest::qWait(0);
        DatabaseService::instance().reset();
        openWindow();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        DatabaseService::instance().reset();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        m_server->setHandler([this](const FakeRequest &r) {
            if (r.path.startsWith("/v1/chat/completions")) {
                FakeResponse res = FakeResponse::stream({});
                res.chunks = m_answer;
                return res;
            }
            return FakeResponse::json(404, "{}"); // configuration, account and IP lookups
        });

        // every service of this installation points at the local server
        QVERIFY(!useLocalServices(m_env->path(), m_server->baseUrl()).isEmpty());

        // a model served on this machine, picked earlier
        ModelsPageController page;
        page.loadAllModels();
        const QVariantMap fields{{"productName", "Local"}, {"modelId", "local-1"},
                                 {"baseUrl", m_server->baseUrl() + "/v1"}, {"apiKey", "sk-local"},
                                 {"temperature", "0.7"}, {"maxTokens", "1024"}, {"type", "openai"}};
        QVERIFY(page.saveModel("add", -1, fields).isEmpty());
        AppSetting::setUserStringConfig(SettingsKeys::SelectedModelId, ModelCatalogue::getCustomModels().first().id());

        TranslationController::instance()->changeLocale("en_US");
        openWindow();
    }
    void cleanup()
    {
        m_engine.reset();
        m_window = nullptr;
        QTest::qWait(0);
        DatabaseService::instance().reset();
        m_server.reset();
        InstallDefaults::reload();
        m_env.reset();
    }

    void askAndReadTheStreamedAnswer()
    {
        WorkspaceController *ws = workspace();
        QCOMPARE(ws->notebookIds(), QStringList{"Default"});
        // a first start opens the notebook's own first chat, with the model picked last
        QVERIFY(ws->hasChat());
        QCOMPARE(named("modelPicker")->property("displayText").toString(), QString("Local"));
        QVERIFY(waitUntil([&] { return bool(treeRow("Default")); }));
        QQuickItem *input = named("messageInput");
        QVERIFY(input->isEnabled());
        click(input);
        QVERIFY(waitUntil([&] { return input->hasActiveFocus(); }));

        m_answer = {{"data: {\"choices\":[{\"delta\":{\"content\":\"Hello from \"}}]}\n\n", 0},
                    {"data: {\"choices\":[{\"delta\":{\"content\":\"**the model**\"}}]}\n\n", 300},
                    {"data: [DONE]\n\n", 0}};
        typeText("First line");
        QTest::keyClick(m_window, Qt::Key_Return, Qt::ShiftModifier);
        typeText("second");
        QCOMPARE(input->property("text").toString(), QString("First line\nsecond"));
        QTest::keyClick(m_window, Qt::Key_Return);

        // the question shows at once, the answer while it streams, the input empties
        QVERIFY(waitUntil([&] { return shownMessages().contains("Hello from "); }));
        QVERIFY(ws->busy());
        QVERIFY(waitUntil([&] { return bool(shownMessages().contains("First line\nsecond")); }));
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(waitUntil([&] { return bool(withText("Typing...")); }));
        QVERIFY(waitUntil([&] { return !ws->busy(); }));
        QVERIFY(waitUntil([&] { return bool(shownMessages().contains("Hello from **the model**")); }));
        QVERIFY(waitUntil([&] { return bool(!withText("Typing...")); }));

        const QJsonObject sent = QJsonDocument::fromJson(m_server->requests().last().body).object();
        QCOMPARE(sent["model"].toString(), QString("local-1"));
        QCOMPARE(sent["messages"].toArray().last().toObject()["content"].toString(), QString("First line\nsecond"));

        // the chat is on disk and titled after its question
        const QString noteId = ws->selectedNoteId();
        const auto stored = DatabaseService::instance().getConversation("Default", noteId);
        QVERIFY(stored);
        QVERIFY(stored->value("messages").toString().contains("Hello from **the model**"));
        QVERIFY(waitUntil([&] { return bool(treeRow(ws->selectedTitle())); }));
    }

    // A question that becomes the note's title, and an answer, both carrying pictures from a server:
    // titles are drawn as plain text and answers' remote images wait for a click, so nothing is
    // fetched by itself.
    void untrustedTextsFetchNothing()
    {
        WorkspaceController *ws = workspace();
        const QString base = m_server->baseUrl();
        const QString question = "<img src=\"" + base + "/title.png\">Hi";
        m_answer = {{"data: {\"choices\":[{\"delta\":{\"content\":\"See ![x](" + base.toUtf8()
                         + "/answer.png?data=secret)\"}}]}\n\n", 0},
                    {"data: [DONE]\n\n", 0}};
        click(named("messageInput"));
        typeText(question);
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->selectedTitle() == question; }));
        QVERIFY(waitUntil([&] { return bool(treeRow(question)); })); // the tags show as written
        QVERIFY(waitUntil([&] { return bool(withText(question)); }));  // and in the title bar
        const auto fetched = [&] {
            for (const FakeRequest &r : m_server->requests())
                if (r.path.contains(".png"))
                    return true;
            return false;
        };
        QVERIFY(!waitUntil(fetched, 1500));
    }

    void stopRemovesTheUnfinishedTurn()
    {
        WorkspaceController *ws = workspace();
        click(named("newChatButton"));
        QVERIFY(waitUntil([&] { return ws->hasChat(); }));
        m_answer = {{"data: {\"choices\":[{\"delta\":{\"content\":\"Partial\"}}]}\n\n", 0},
                    {"data: {\"choices\":[{\"delta\":{\"content\":\" never\"}}]}\n\n", 20000}};
        click(named("messageInput"));
        typeText("Tell me a long story");
        click(named("sendButton"));
        QVERIFY(waitUntil([&] { return shownMessages().contains("Partial"); }));
        QVERIFY(ws->busy());
        QCOMPARE(named("sendButton")->property("iconName").toString(), QString("stop"));

        click(named("sendButton"));
        QVERIFY(waitUntil([&] { return !ws->busy(); }));
        QCOMPARE(named("sendButton")->property("iconName").toString(), QString("send"));
        // the question and its partial answer go, in the view and on disk
        QVERIFY(waitUntil([&] { return shownMessages().isEmpty(); }));
        QCOMPARE(ws->messageCount(), 0);
        QVERIFY(waitUntil([&] { return bool(withText("No messages in this chat yet")); }));
        const auto stored = DatabaseService::instance().getConversation("Default", ws->selectedNoteId());
        QVERIFY(!stored || !stored->value("messages").toString().contains("Partial"));
    }

    // A whole answer with the kinds of Markdown a model writes, in light and dark. With
    // QUORLIN_SCREENSHOT_DIR set the frames are saved there.
    void conversationFollowsTheTheme()
    {
        WorkspaceController *ws = workspace();
        m_window->resize(1400, 900);
        const QString answer = QStringLiteral(
            "## Binary search\n\nSplit the range in half until the value is found; it takes "
            "$O(\\log n)$ steps:\n\n"
            "```python\ndef find(xs, x):\n    lo, hi = 0, len(xs)\n    while lo < hi:\n"
            "        mid = (lo + hi) // 2\n        if xs[mid] < x:\n            lo = mid + 1\n"
            "        else:\n            hi = mid\n    return lo\n```\n\n"
            "| Size | Steps |\n|---|---|\n| 1,000 | 10 |\n| 1,000,000 | 20 |\n\n"
            "- [x] sorted input\n- [ ] duplicates\n\n$$\\sum_{k=1}^{n} \\frac{1}{2^k} < 1$$\n");
        m_answer = {{delta(answer.left(40)), 0}, {delta(answer.mid(40)), 100}, {"data: [DONE]\n\n", 0}};
        click(named("messageInput"));
        typeText("How does binary search work?");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageCount() == 2; }));
        QVERIFY(ws->messageContent(1).startsWith("## Binary search"));
        QVERIFY(waitUntil([&] { return treeRow("How does binary search work?") != nullptr; })); // retitled

        for (bool dark : {false, true}) {
            if (ThemeController::instance()->isDarkMode() != dark)
                ThemeController::instance()->toggleTheme();
            const QColor text = ThemeController::instance()->colors().value("onSurface").value<QColor>();
            QVERIFY(waitUntil([&] {
                const auto views = all([](QObject *o) { return shown(o) && o->property("markdown").isValid(); });
                return views.size() == 2
                    && std::all_of(views.begin(), views.end(), [&](QObject *v) { return v->property("textColor").value<QColor>() == text; });
            }));
            const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
            if (!dir.isEmpty()) {
                QTest::qWait(400);
                QVERIFY(m_window->grabWindow().save(dir + (dark ? "/main_dark.png" : "/main_light.png")));
            }
        }
        ThemeController::instance()->toggleTheme();

        // scrolled back to the question
        named("messageList")->setProperty("contentY", named("messageList")->property("originY"));
        shoot("main_top");
    }

    void quittingDuringAnAnswerKeepsIt()
    {
        WorkspaceController *ws = workspace();
        m_answer = {{delta("The first half"), 0}, {delta(" never comes"), 20000}};
        click(named("messageInput"));
        typeText("Long question");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return shownMessages().contains("The first half"); }));
        QVERIFY(ws->busy());
        const QString chatId = ws->selectedNoteId();

        restart();
        if (QTest::currentTestFailed())
            return;
        ws = workspace();
        QCOMPARE(ws->selectedNoteId(), chatId);
        QVERIFY(!ws->busy());
        QVERIFY(waitUntil([&] { return shownMessages() == QStringList{"Long question", "The first half"}; }));
    }

    void searchThenRestartFindsEverything()
    {
        WorkspaceController *ws = workspace();
        m_answer = {{delta("Paris."), 0}, {"data: [DONE]\n\n", 0}};
        click(named("messageInput"));
        typeText("Capital of France?");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && treeRow("Capital of France?"); }));
        click(named("newChatButton"));
        QVERIFY(waitUntil([&] { return ws->selectedTitle() != "Capital of France?"; }));
        const QString emptyChat = ws->selectedNoteId();

        // search on Enter finds the chat by its answer; the close button brings the tree back
        click(named("searchField"));
        typeText("paris");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return ws->isSearching() && treeRow("Capital of France?") && !treeRow("Default"); }));
        QCOMPARE(ws->selectedTitle(), QString("Capital of France?")); // the first result opens
        QCOMPARE(named("searchButton")->property("iconName").toString(), QString("close"));
        click(named("searchButton"));
        QVERIFY(waitUntil([&] { return !ws->isSearching() && ws->notesModel()->rowCount() == 2; }));
        QCOMPARE(named("searchField")->property("text").toString(), QString());

        // after a restart the same chat is open with the same model, and the answer is there
        const QString chatId = ws->selectedNoteId();
        QVERIFY(chatId != emptyChat);
        const QString model = ws->selectedModelId();
        restart();
        if (QTest::currentTestFailed())
            return;
        ws = workspace();
        QCOMPARE(ws->selectedNoteId(), chatId);
        QCOMPARE(ws->selectedModelId(), model);
        QVERIFY(waitUntil([&] { return shownMessages() == QStringList{"Capital of France?", "Paris."}; }));
        QCOMPARE(ws->notesModel()->rowCount(), 2);
    }

    void settingsOpenOverTheWindow()
    {
        // Ctrl+, opens the app settings, whose language list shows a flag picture per entry
        QTest::keyClick(m_window, Qt::Key_Comma, Qt::ControlModifier);
        QQuickItem *combo = nullptr;
        QVERIFY(waitUntil([&] { return (combo = named("languageCombo")) && shown(combo); }));
        const auto flags = all([&](QObject *o) {
            return shown(o) && o->inherits("QQuickImage") && o->property("source").toUrl().fileName() == "us.svg";
        });
        QCOMPARE(flags.size(), 1);
        const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            click(combo);
            QTest::qWait(400);
            QVERIFY(m_window->grabWindow().save(dir + "/settings_languages.png"));
        }
    }

    void organiseNotes()
    {
        WorkspaceController *ws = workspace();
        click(named("newChatButton"));
        QVERIFY(waitUntil([&] { return ws->hasChat(); }));
        const QString chatId = ws->selectedNoteId();
        const QString chatTitle = ws->selectedTitle();
        QVERIFY(waitUntil([&] { return bool(treeRow(chatTitle)); }));

        // rename through the context menu and its dialog
        chooseFromContextMenu(chatTitle, "aichatpage.menu.rename");
        if (QTest::currentTestFailed()) return;
        QVERIFY(waitUntil([&] { return withText("Rename") != nullptr; }));
        shoot("dialog_rename");
        QTest::qWait(50);
        typeText("Travel plans");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return treeRow("Travel plans") != nullptr; }));
        QCOMPARE(note(chatId).title, QString("Travel plans"));

        // a new folder at the root
        QQuickItem *newFolder = nullptr;
        for (QObject *o : all([](QObject *o) { return shown(o) && o->property("iconName").toString() == "new_folder"; }))
            newFolder = qobject_cast<QQuickItem *>(o);
        QVERIFY(settled());
        click(newFolder);
        QVERIFY(waitUntil([&] { return withText(text("aichatpage.create")) != nullptr; }));
        shoot("dialog_new_folder");
        QTest::qWait(50);
        typeText("Holidays");
        click(withText(text("aichatpage.create")));
        QVERIFY(waitUntil([&] { return treeRow("Holidays") != nullptr; }));

        // move the chat into it
        chooseFromContextMenu("Travel plans", "aichatpage.menu.move_to_folder");
        if (QTest::currentTestFailed()) return;
        QVERIFY(waitUntil([&] { return withText("Move", "QQuickButton") != nullptr; }));
        QTest::qWait(50);
        click(label("Holidays", true)); // the folder in the dialog's tree
        shoot("dialog_move");
        QVERIFY(waitUntil([&] { return workspace()->folderPicker()->property("chosenId").toString().size() > 1; }));
        click(withText("Move", "QQuickButton"));
        QVERIFY(waitUntil([&] { return note(chatId).parentId != "0"; }));
        QCOMPARE(note(note(chatId).parentId).title, QString("Holidays"));

        // delete the folder with what it holds, after confirming
        chooseFromContextMenu("Holidays", "aichatpage.menu.delete");
        if (QTest::currentTestFailed()) return;
        QVERIFY(waitUntil([&] { return named("confirmButton") && shown(named("confirmButton")); }));
        shoot("dialog_delete");
        QTest::qWait(50);
        click(named("confirmButton"));
        QVERIFY(settled());
        QVERIFY(waitUntil([&] { return treeRow("Holidays") == nullptr; }));
        QVERIFY(!treeRow("Travel plans"));
        QVERIFY_THROWS_EXCEPTION(QuorlinError, note(chatId));
    }
};

QTEST_MAIN(TestWorkspaceUi)
#include "tst_workspace_ui.moc"
