// A notebook whose chats hold answers built to break the program (deep nesting, huge tables,
// words and paragraphs, heavy formulas, remote pictures, tags in titles, deep JSON in the
// stored messages), the last of them opened last: the window comes up over it, every chat
// opens with the window still drawing, nothing is fetched by itself, and the real program
// started over the same files comes up and quits normally.
#include "catalogue/model_catalogue.h"
#include "common/install_defaults.h"
#include "fake_http_server.h"
#include "quick_items.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/conversation_codec.h"
#include "store/database_service.h"
#include "test_support.h"
#include "theme/translation_controller.h"
#include "workspace/workspace_controller.h"

#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

namespace {

DatabaseService &db() { return DatabaseService::instance(); }

QString rep(const char *s, int n) { return QString::fromLatin1(s).repeated(n); }

struct HostileChat {
    QString title;
    QString answer;
    QString extraJson; // appended to the answer's stored object as is
};

// Every answer ends in (or holds) the word "deep", which must show somewhere.
QList<HostileChat> hostileChats(const QString &base)
{
    QString formulas;
    while (formulas.size() < 45 * 1024 - 6000)
        formulas += "$$\\begin{array}{c}" + rep("x^2\\\\", 1100) + "\\end{array}$$\n\n";
    QString tables;
    for (int i = 0; tables.size() < 400 * 1024; ++i)
        tables += QStringLiteral("| a%1 | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n\n").arg(i);
    QString paragraph;
    for (int i = 0; paragraph.size() < 234 * 1024; ++i)
        paragraph += QStringLiteral("word%1 *em* ").arg(i);
    QString deepJson = "\"deep\":" + rep("[", 100000) + rep("]", 100000);
    return {
        {"12000 quotes", rep(">", 12000) + " deep", {}},
        {"20000 bullets", rep("- ", 20000) + "deep", {}},
        {"10000 numbers", rep("1. ", 10000) + "deep", {}},
        {"5000 emphasis", rep("*", 5000) + "deep" + rep("*", 5000), {}},
        {"10000 strikethrough", rep("~~a ", 10000) + "deep" + rep(" a~~", 10000), {}},
        {"4000 columns", "|" + rep("a|", 4000) + "\n|" + rep("-|", 4000) + "\n|" + rep("deep|", 4000), {}},
        {"2 MB word", "deep " + rep("x", 2 * 1024 * 1024), {}},
        {"234 KB paragraph", "deep " + paragraph, {}},
        {"many small tables", "deep\n\n" + tables, {}},
        {"array formulas", "deep\n\n" + formulas, {}},
        {"remote image", "deep ![x](" + base + "/answer.png?data=secret)", {}},
        {"<img src=\"" + base + "/title.png\">deep title", "deep", {}},
        {"deep JSON in an unknown key", "deep", deepJson},
    };
}

// The stored message list of one chat: a question and the hostile answer.
QString storedMessages(const HostileChat &chat)
{
    QString json = ConversationCodec::encode({ChatMessage::make("user", "q"), ChatMessage::make("assistant", chat.answer)});
    if (!chat.extraJson.isEmpty())
        json.insert(json.size() - 2, "," + chat.extraJson); // before the last "}]"
    return json;
}

} // namespace

class TestHostileNotebook : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QString m_defaults;
    QList<QPair<QString, QString>> m_chats; // note id, answer

    WorkspaceController *workspace() const
    {
        const auto hits = QuickItems::all(m_window, [](QObject *o) { return qobject_cast<WorkspaceController *>(o) != nullptr; });
        return hits.isEmpty() ? nullptr : qobject_cast<WorkspaceController *>(hits.first());
    }
    // A message view on screen shows `text`.
    bool messageShown(const QString &text) const
    {
        return !QuickItems::all(m_window, [&](QObject *o) {
                    auto *item = qobject_cast<QQuickItem *>(o);
                    return item && item->isVisible() && o->property("markdown").toString() == text;
                }).isEmpty();
    }
    // The window still draws: a requested frame arrives.
    bool drawsAFrame() const
    {
        QSignalSpy frame(m_window, &QQuickWindow::afterRendering);
        m_window->update();
        return frame.wait(10000);
    }
    bool fetchedPicture() const
    {
        for (const FakeRequest &r : m_server->requests())
            if (r.path.contains(".png"))
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // the folders of the real program, so that it can be started over them
        QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", m_home->path().toUtf8());
        qputenv("XDG_DATA_HOME", (m_home->path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + "/config").toUtf8());
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        m_server->setHandler([](const FakeRequest &) { return FakeResponse::json(404, "{}"); });
        m_defaults = useLocalServices(m_home->path(), m_server->baseUrl());
        QVERIFY(!m_defaults.isEmpty());
        QDir().mkpath(m_home->path() + "/config/quorlin");
        AppSetting::setStoreFile(m_home->path() + "/config/quorlin/settings.json");
        TranslationController::instance()->changeLocale("en_US");

        db().reset();
        db().initialize();
        db().createLocalNotebook("Default");
        for (const HostileChat &chat : hostileChats(m_server->baseUrl())) {
            Note n;
            n.title = chat.title;
            n.content = "";
            n.tags = "";
            n.createdAt = n.updatedAt = LocalTime::now();
            const QString id = db().insertNote("Default", n);
            db().saveConversation("Default", id, "", storedMessages(chat));
            // a message list too deep to read shows no messages, and nothing else goes
            m_chats.append({id, chat.extraJson.isEmpty() ? chat.answer : QString()});
        }
        db().closeCurrentDatabase();
        db().reset();
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::LastNotebookId, "Default"));
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::lastNoteIdKey("Default"), m_chats.last().first));
    }
    void cleanupTestCase()
    {
        m_engine.reset();
        QTest::qWait(0);
        db().reset();
        AppSetting::setStoreFile(QString());
        InstallDefaults::reload();
        m_server.reset();
        m_home.reset();
    }

    void windowOpensEveryChat()
    {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->load(QUrl(QStringLiteral("qrc:/Quorlin/qml/Main.qml")));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QVERIFY(workspace());
        WorkspaceController *ws = workspace();
        QVERIFY(waitUntil([&] { return !ws->isLoading(); }, 30000));
        // the chat opened last is open again
        QVERIFY(waitUntil([&] { return ws->selectedNoteId() == m_chats.last().first; }, 30000));
        QVERIFY(drawsAFrame());

        for (const auto &[id, answer] : std::as_const(m_chats)) {
            ws->selectNoteById(id);
            QVERIFY(waitUntil([&] { return ws->selectedNoteId() == id; }, 30000));
            if (!answer.isNull()) {
                QVERIFY(waitUntil([&] { return ws->messageCount() == 2; }, 30000));
                QVERIFY2(waitUntil([&] { return messageShown(answer); }, 60000), qPrintable(answer.left(40)));
            }
            QVERIFY(drawsAFrame());
        }
        QVERIFY(!waitUntil([&] { return fetchedPicture(); }, 1000));
    }

    // The built program over the same files: it comes up and quits by itself.
    void programStartsOverTheNotebook()
    {
        m_engine.reset();
        m_window = nullptr;
        QTest::qWait(0);
        db().reset();
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home->path());
        env.insert("XDG_DATA_HOME", m_home->path() + "/data");
        env.insert("XDG_CONFIG_HOME", m_home->path() + "/config");
        env.insert("QUORLIN_DEFAULTS", m_defaults);
        if (env.value("QT_QPA_PLATFORM").isEmpty())
            env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{"--smoke-test", "--new-instance"};
        // with QUORLIN_SCREENSHOT_DIR set, the window as it came up is saved there
        if (const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR"); !dir.isEmpty())
            args << "--screenshot" << dir + "/hostile_notebook.png";
        app.start(QStringLiteral(QUORLIN_APP_PATH), args);
        QVERIFY(app.waitForStarted(10000));
        QVERIFY(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 120000));
        const QByteArray out = app.readAllStandardOutput();
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, out.constData());
        QVERIFY(out.contains("Smoke test passed"));
        QVERIFY(!fetchedPicture());
    }
};

QTEST_MAIN(TestHostileNotebook)
#include "tst_hostile_notebook.moc"
