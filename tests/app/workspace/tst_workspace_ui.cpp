#include "catalogue/model_catalogue.h"
#include "common/install_defaults.h"
#include "common/quorlin_error.h"
#include "export/chat_markdown.h"
#include "fake_http_server.h"
#include "quick_items.h"
#include "i18n/app_languages.h"
#include "i18n/translation_service.h"
#include "shell/app_shell.h"
#include "store/conversation_codec.h"
#include "settings/app_setting.h"
#include "settings/first_start_scan.h"
#include "settings/models_page_controller.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"
#include "test_support.h"
#include "theme/theme_controller.h"
#include "theme/translation_controller.h"
#include "markdown/markdown_segment.h"
#include "markdown/markdown_view_item.h"
#include "workspace/notes_tree_model.h"
#include "workspace/workspace_controller.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTextCursor>
#include <QTextDocument>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtPlugin>
#include <QXmlStreamReader>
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
        m_window = QuickItems::loadMainWindow(m_engine);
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


    // Every item of the accessibility tree below `root` (the window) that a user can focus or
    // press but that has no name for a screen reader, described for the failure message.
    static QStringList unnamedControls(QAccessibleInterface *root)
    {
        QStringList out;
        QList<QAccessibleInterface *> pending{root};
        QSet<QAccessibleInterface *> seen;
        while (!pending.isEmpty()) {
            QAccessibleInterface *a = pending.takeFirst();
            if (!a || !a->isValid() || seen.contains(a))
                continue;
            seen.insert(a);
            const QAccessible::State st = a->state();
            if (st.invisible || st.offscreen)
                continue; // nor anything inside it
            const QAccessibleActionInterface *actions = a->actionInterface();
            const bool pressable = actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction());
            // static and read-only texts (a drop-down's shown value) are read, not operated;
            // scroll bars are left to the platform's own names
            const QQuickItem *asItem = qobject_cast<const QQuickItem *>(a->object());
            const bool shownValue = asItem && asItem->parentItem() && asItem->parentItem()->inherits("QQuickComboBox");
            const bool readOnlyText = a->role() == QAccessible::StaticText || (a->role() == QAccessible::EditableText && (st.readOnly || shownValue));
            const bool control = (st.focusable || pressable) && !readOnlyText && a->role() != QAccessible::ScrollBar;
            const QObject *o = a->object();
            if (control && !st.disabled && a->text(QAccessible::Name).trimmed().isEmpty())
                out << QStringLiteral("%1 role %2 (%3)").arg(o ? QString::fromLatin1(o->metaObject()->className()) : QString("?"))
                           .arg(int(a->role())).arg(o ? o->objectName() : QString());
            for (int i = 0; i < a->childCount(); ++i)
                pending << a->child(i);
        }
        return out;
    }
    void expectAllNamed(const char *where)
    {
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(m_window);
        QVERIFY(root);
        const QStringList unnamed = unnamedControls(root);
        QVERIFY2(unnamed.isEmpty(), qPrintable(QString("%1: %2").arg(QLatin1String(where), unnamed.join("; "))));
    }
    // Presses Tab (or Shift+Tab) until `target` has the keyboard focus; false when it is never
    // reached within a full round of the window's controls.
    bool tabTo(QQuickItem *target, bool backwards = false)
    {
        QStringList path; // where the focus went, for the failure message
        for (int i = 0; i < 40 && target; ++i) {
            if (target->hasActiveFocus())
                return true;
            QTest::keyClick(m_window, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QQuickItem *now = m_window->activeFocusItem();
            path << (now ? QString::fromLatin1(now->metaObject()->className()) + "/" + now->objectName() : QString("none"));
        }
        if (target && target->hasActiveFocus())
            return true;
        qWarning().noquote() << "focus went:" << path.join(" > ");
        return false;
    }
    // The modal dialogs below `root` that are not open (menus, tooltips and drop-down lists
    // are not dialogs).
    static QList<QObject *> closedDialogsBelow(QObject *root)
    {
        return QuickItems::all(root, [](QObject *o) {
            return o->inherits("QQuickPopup") && !o->inherits("QQuickMenu") && o->property("modal").toBool()
                && !o->property("visible").toBool();
        });
    }
    static QString describe(QObject *dialog)
    {
        const QString title = dialog->property("title").toString();
        return QString::fromLatin1(dialog->metaObject()->className()).section("_QML", 0, 0) + " " + dialog->objectName()
            + (title.isEmpty() ? QString() : " \"" + title + "\"");
    }
    QObject *openPopupNamed(const QString &name) const
    {
        const auto hits = all([&](QObject *o) { return o->inherits("QQuickPopup") && o->property("opened").toBool() && o->objectName() == name; });
        return hits.isEmpty() ? nullptr : hits.first();
    }
    bool noPopupOpen() const
    {
        return waitUntil([&] { return all([](QObject *o) { return o->inherits("QQuickPopup") && o->property("visible").toBool() && !o->property("body").isValid(); }).isEmpty(); });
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
            if (r.path.endsWith("/chat/completions")) { // at whatever address the model was given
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
        // once text arrives the busy indicator rests: the text shows the progress
        const auto spinning = all([](QObject *o) { return o->inherits("QQuickBusyIndicator") && o->property("running").toBool(); });
        QVERIFY(spinning.isEmpty());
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
    // Ctrl+A in the message list selects every message (each shows it) and Ctrl+C then copies
    // the Markdown of all of them, in order; a press in the messages ends the selection.
    void selectAllMessagesAndCopy()
    {
        WorkspaceController *ws = workspace();
        QQuickItem *input = named("messageInput");
        click(input);
        QVERIFY(waitUntil([&] { return input->hasActiveFocus(); }));
        m_answer = {{"data: {\"choices\":[{\"delta\":{\"content\":\"An **answer** with $x^2$\"}}]}\n\n", 0},
                    {"data: [DONE]\n\n", 0}};
        typeText("A question");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageCount() == 2; }));
        QQuickItem *list = named("messageList");
        list->forceActiveFocus();
        QVERIFY(waitUntil([&] { return list->hasActiveFocus(); }));
        QTest::keySequence(m_window, QKeySequence::SelectAll);
        QVERIFY(waitUntil([&] { return ws->allMessagesSelected(); }));
        QVERIFY(waitUntil([&] {
            return QuickItems::all(list, [](QObject *o) {
                       return o->objectName() == "messageSelection" && qobject_cast<QQuickItem *>(o)->isVisible();
                   }).size() == 2;
        }));
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(m_window, QKeySequence::Copy);
        QVERIFY(waitUntil([&] { return QGuiApplication::clipboard()->text() == "A question\n\nAn **answer** with $x^2$"; }));
        click(list);
        QVERIFY(waitUntil([&] { return !ws->allMessagesSelected(); }));
    }

    // A drag from the question's text into the answer's, through its code frame, selects that
    // range in both bubbles; Ctrl+C copies its Markdown even though the input had the focus.
    void dragAcrossQuestionAndAnswer()
    {
        WorkspaceController *ws = workspace();
        QQuickItem *input = named("messageInput");
        click(input);
        QVERIFY(waitUntil([&] { return input->hasActiveFocus(); }));
        m_answer = {{delta("Answer start\n\n```js\nlet a = 1;\n```\n\nAnswer end"), 0}, {"data: [DONE]\n\n", 0}};
        typeText("Question with words");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageCount() == 2; }));
        // the two message texts, laid out with the answer's code frame in place
        const auto segments = [&] {
            QList<MarkdownSegment *> out;
            for (QObject *o : all([](QObject *o) { return o->objectName() == "messageText" && shown(o); }))
                if (MarkdownSegment *s = static_cast<MarkdownViewItem *>(o)->segmentAt(0); s && s->textItem() && s->pendingCount() == 0)
                    out << s;
            return out;
        };
        QVERIFY(waitUntil([&] {
            const auto s = segments();
            return s.size() == 2 && s[1]->codeCount() == 1 && s[1]->codeBlockAt(0)->placed();
        }));
        const QList<MarkdownSegment *> texts = segments();
        const auto pointAt = [](MarkdownSegment *s, const QString &text) {
            QRectF r;
            QMetaObject::invokeMethod(s->textItem(), "positionToRectangle", Q_RETURN_ARG(QRectF, r),
                                      Q_ARG(int, s->document()->find(text).selectionStart()));
            return s->textItem()->mapToScene(QPointF(r.x() + 1, r.center().y())).toPoint();
        };
        const QPoint from = pointAt(texts[0], "with");
        const QPoint to = pointAt(texts[1], "end");
        QTest::mousePress(m_window, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(m_window, from + (to - from) * i / 10);
        QTest::mouseRelease(m_window, Qt::LeftButton, {}, to);
        QVERIFY(texts[0]->selectionAreas()->rowCount() > 0 && texts[1]->selectionAreas()->rowCount() > 0);
        QCOMPARE(texts[1]->codeBlockAt(0)->selectionAreas()->rowCount(), 1); // its one line
        QVERIFY(!input->hasActiveFocus());
        const QString copied = "with words\n\nAnswer start\n```js\nlet a = 1;\n```\nAnswer ";
        QClipboard *cb = QGuiApplication::clipboard();
        if (cb->supportsSelection())
            QVERIFY(waitUntil([&] { return cb->text(QClipboard::Selection) == copied; }));
        cb->clear();
        QTest::keySequence(m_window, QKeySequence::Copy);
        QVERIFY(waitUntil([&] { return cb->text() == copied; }));
        shoot("selection_across_messages");
        // Escape ends it
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return texts[0]->selectionAreas()->rowCount() == 0 && texts[1]->selectionAreas()->rowCount() == 0; }));
    }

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

    // With a long answer on screen, the list scrolled and the input focused, a window left
    // alone draws no frame: no animation keeps running once things have come to rest.
    void quietWindowDrawsNothing()
    {
        WorkspaceController *ws = workspace();
        QQuickItem *input = named("messageInput");
        click(input);
        QVERIFY(waitUntil([&] { return input->hasActiveFocus(); }));
        m_answer.clear();
        for (int i = 0; i < 80; ++i)
            m_answer << FakeChunk{delta(QStringLiteral("Line %1 of a long answer.\n\n").arg(i)), 0};
        m_answer << FakeChunk{"data: [DONE]\n\n", 0};
        typeText("Tell me a lot");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return ws->messageCount() == 2 && !ws->busy(); }));

        // the user scrolls the list up a little with the wheel
        QQuickItem *list = named("messageList");
        const QPoint at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint();
        QWheelEvent wheel(at, m_window->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_window, &wheel);

        // then everything comes to rest: the scroll bar hides, the cursor stops blinking
        const auto bars = all([](QObject *o) { return o->inherits("QQuickScrollBar") && o->property("shown").isValid(); });
        QVERIFY(!bars.isEmpty());
        QVERIFY(waitUntil([&] {
            return std::none_of(bars.begin(), bars.end(), [](QObject *b) { return b->property("shown").toBool(); });
        }, 15000));
        const auto cursors = all([](QObject *o) { return o->property("blinksLeft").isValid(); });
        QVERIFY(!cursors.isEmpty());
        QVERIFY(waitUntil([&] {
            return std::all_of(cursors.begin(), cursors.end(), [](QObject *c) { return c->property("blinksLeft").toInt() <= 0; });
        }, 20000));
        QVERIFY(input->hasActiveFocus());
        // the last of those changes drawn
        QSignalSpy settled(m_window, &QQuickWindow::frameSwapped);
        m_window->requestUpdate();
        QVERIFY(settled.wait());

        QSignalSpy frames(m_window, &QQuickWindow::frameSwapped);
        QTimer quiet;
        quiet.setSingleShot(true);
        QSignalSpy over(&quiet, &QTimer::timeout);
        quiet.start(1500);
        QVERIFY(over.wait(10000));
        QCOMPARE(frames.size(), 0);

        // a key still shows at once
        typeText("x");
        QVERIFY(frames.wait());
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
    // The model's thinking folded above the answer, the usage line on hover, then the answer
    // asked again, the alternatives switched and the question edited, all by clicks.
    void regenerateSwitchAndEdit()
    {
        WorkspaceController *ws = workspace();
        m_window->resize(1400, 900);
        auto answerWith = [this](const QString &thought, const QString &text) {
            const QJsonObject think{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"reasoning_content", thought}}}}}}};
            m_answer = {{"data: " + QJsonDocument(think).toJson(QJsonDocument::Compact) + "\n\n", 0},
                        {delta(text), 50},
                        {R"(data: {"choices":[],"usage":{"prompt_tokens":11,"completion_tokens":42,"total_tokens":53}})" "\n\n", 0},
                        {"data: [DONE]\n\n", 0}};
        };
        answerWith("The user asks for a colour. Blue is calm.", "Blue.");
        click(named("messageInput"));
        typeText("Pick a colour");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageCount() == 2; }));
        QCOMPARE(ws->messageContent(1), QString("Blue."));
        // the thinking is folded to one line; a click opens it
        // (each delegate has these items; the question's stay hidden)
        auto shownNamed = [this](const QString &name) -> QQuickItem * {
            const auto hits = all([&](QObject *o) { return o->objectName() == name && shown(o); });
            return hits.isEmpty() ? nullptr : qobject_cast<QQuickItem *>(hits.first());
        };
        QVERIFY(waitUntil([&] { return shownNamed("reasoningToggle") != nullptr; }));
        QVERIFY(!shownNamed("reasoningText"));
        click(shownNamed("reasoningToggle"));
        QVERIFY(waitUntil([&] { return shownNamed("reasoningText") != nullptr; }));
        QCOMPARE(shownNamed("reasoningText")->property("text").toString(), QString("The user asks for a colour. Blue is calm."));
        // the usage line shows while the pointer is over the answer
        QTest::mouseMove(m_window, shownNamed("reasoningToggle")->mapToScene(QPointF(5, 30)).toPoint());
        QVERIFY(waitUntil([&] { return shownNamed("usageLine") != nullptr; }));
        QVERIFY(shownNamed("usageLine")->property("text").toString().contains("42 tokens out"));
        for (bool dark : {false, true}) {
            if (ThemeController::instance()->isDarkMode() != dark)
                ThemeController::instance()->toggleTheme();
            shoot(dark ? "reasoning_dark" : "reasoning_light");
        }
        ThemeController::instance()->toggleTheme();

        // Ctrl+R asks again; the earlier answer stays as 1/2
        answerWith("Maybe green this time.", "Green.");
        QTest::keyClick(m_window, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageContent(1) == "Green."; }));
        QVERIFY(waitUntil([&] { return shownNamed("alternativeLabel") && shownNamed("alternativeLabel")->property("text").toString() == "2/2"; }));
        // the button on the last answer does the same
        answerWith("Red is bold.", "Red.");
        QTest::mouseMove(m_window, shownNamed("alternativeSwitcher")->mapToScene(QPointF(10, 10)).toPoint());
        QVERIFY(waitUntil([&] { return shownNamed("regenerateButton") != nullptr; }));
        click(shownNamed("regenerateButton"));
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageContent(1) == "Red."; }));
        QVERIFY(waitUntil([&] { return shownNamed("alternativeLabel") && shownNamed("alternativeLabel")->property("text").toString() == "3/3"; }));
        click(shownNamed("previousAlternative"));
        QVERIFY(waitUntil([&] { return ws->messageContent(1) == "Green."; }));
        QVERIFY(waitUntil([&] { return shownNamed("alternativeLabel") && shownNamed("alternativeLabel")->property("text").toString() == "2/3"; }));
        for (bool dark : {false, true}) {
            if (ThemeController::instance()->isDarkMode() != dark)
                ThemeController::instance()->toggleTheme();
            shoot(dark ? "alternatives_dark" : "alternatives_light");
        }
        ThemeController::instance()->toggleTheme();
        // the alternative shown is what the store holds as the conversation
        const auto stored = DatabaseService::instance().getConversation("Default", ws->selectedNoteId());
        QVERIFY(QJsonDocument::fromJson(stored->value("messages").toString().toUtf8()).array().at(1).toObject()["content"].toString() == "Green.");

        // editing the question sends the new text as another version of it
        answerWith("Yellow fits.", "Yellow.");
        // the question's actions show while the pointer is over it
        const auto questions = all([](QObject *o) { return o->objectName() == "editButton"; });
        QVERIFY(!questions.isEmpty());
        QQuickItem *edit = qobject_cast<QQuickItem *>(questions.first());
        QTest::mouseMove(m_window, edit->parentItem()->parentItem()->parentItem()->mapToScene(QPointF(40, -30)).toPoint());
        QVERIFY(waitUntil([&] { return shownNamed("editButton") != nullptr; }));
        edit = shownNamed("editButton");
        click(edit);
        QVERIFY(waitUntil([&] { return shownNamed("editArea") && shownNamed("editArea")->hasActiveFocus(); }));
        shownNamed("editArea")->setProperty("text", "Pick a warm colour");
        click(shownNamed("editSend"));
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageContent(0) == "Pick a warm colour" && ws->messageContent(1) == "Yellow."; }));
        QVERIFY(ws->messagesModel()->data(ws->messagesModel()->index(0), MessagesModel::AlternativeCountRole).toInt() == 2);
        ws->switchAlternative(0, -1);
        QVERIFY(waitUntil([&] { return ws->messageContent(0) == "Pick a colour" && ws->messageContent(1) == "Green."; }));

        // the same with keys only: F2 on the question in the list opens its editor, Ctrl+Enter sends
        answerWith("Purple is rare.", "Purple.");
        auto *list = qobject_cast<QQuickItem *>(named("messageList"));
        list->forceActiveFocus();
        QTest::keyClick(m_window, Qt::Key_Home);
        QTRY_COMPARE(list->property("currentIndex").toInt(), 0);
        QTest::keyClick(m_window, Qt::Key_F2);
        QVERIFY(waitUntil([&] { return shownNamed("editArea") && shownNamed("editArea")->hasActiveFocus(); }));
        QCOMPARE(shownNamed("editArea")->property("text").toString(), QString("Pick a colour"));
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        typeText("Pick a rare colour");
        QTest::keyClick(m_window, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageContent(0) == "Pick a rare colour" && ws->messageContent(1) == "Purple."; }));
        QCOMPARE(ws->messagesModel()->data(ws->messagesModel()->index(0), MessagesModel::AlternativeCountRole).toInt(), 3);
        QVERIFY(!shownNamed("editArea"));
    }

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

    // A picture pasted into the input goes with the question: refused for a model that takes
    // no pictures (nothing sent, the picture kept), sent as an image part to one that does and
    // stored with the question, whose thumbnail opens the image viewer.
    void pastedPictureIsSentAndStored()
    {
        WorkspaceController *ws = workspace();
        m_window->resize(1400, 900);
        auto chatRequests = [&] {
            QList<FakeRequest> out;
            for (const FakeRequest &r : m_server->requests())
                if (r.path.endsWith("/chat/completions"))
                    out << r;
            return out;
        };
        QImage picture(1200, 800, QImage::Format_RGB32);
        picture.fill(QColor("#3a7bd5"));
        for (int y = 200; y < 600; ++y)
            for (int x = 300; x < 900; ++x)
                picture.setPixel(x, y, qRgb(250, 200, 40));
        QGuiApplication::clipboard()->setImage(picture);

        QQuickItem *input = named("messageInput");
        click(input);
        QVERIFY(waitUntil([&] { return input->hasActiveFocus(); }));
        QTest::keyClick(m_window, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return ws->attachmentDraft()->count() == 1; }));
        QCOMPARE(input->property("text").toString(), QString()); // taken as a picture, not as text
        QVERIFY(waitUntil([&] { return shown(named("attachmentDraft")); }));
        // a text file dropped in as well (through the same path as a drop)
        const QString notes = m_env->path() + "/notes.md";
        {
            QFile f(notes);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("# Colours\nblue, yellow\n");
        }
        ws->attachmentDraft()->addUrls({QUrl::fromLocalFile(notes)});
        QVERIFY(waitUntil([&] { return ws->attachmentDraft()->count() == 2; }));
        typeText("What colours?");
        shoot("attach_input_light");
        ThemeController::instance()->toggleTheme();
        shoot("attach_input_dark");
        ThemeController::instance()->toggleTheme();

        // the model of this test is a text model: refused before anything is sent
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return bool(withText(text("aichatpage.attach.failed"))); }));
        QCOMPARE(chatRequests().size(), 0);
        QCOMPARE(ws->attachmentDraft()->count(), 2);
        QCOMPARE(input->property("text").toString(), QString("What colours?"));

        // one that takes pictures
        const AIModel local = *ws->selectedModel();
        ws->updateModel(AIModel(local.id(), local.productName(), "llava:7b", local.baseUrl(), local.publisher(),
                                local.apiKey(), local.temperature(), local.maxTokens(), local.type()));
        m_answer = {{delta("Blue and yellow."), 0}, {"data: [DONE]\n\n", 0}};
        click(input);
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageCount() == 2; }));
        QCOMPARE(ws->attachmentDraft()->count(), 0);
        QCOMPARE(chatRequests().size(), 1);
        const QJsonArray parts = QJsonDocument::fromJson(chatRequests().last().body)
                                     .object()["messages"].toArray().last().toObject()["content"].toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].toObject()["text"].toString(), QString("What colours?\n\nnotes.md:\n```md\n# Colours\nblue, yellow\n```"));
        const QString url = parts[1].toObject()["image_url"].toObject()["url"].toString();
        QVERIFY(url.startsWith("data:image/png;base64,"));
        QImage sentPicture;
        QVERIFY(sentPicture.loadFromData(QByteArray::fromBase64(url.mid(22).toLatin1())));
        QCOMPARE(sentPicture.size(), picture.size());
        QCOMPARE(sentPicture.pixel(600, 400), qRgb(250, 200, 40));

        // stored with the question; its content is the typed text
        const auto stored = DatabaseService::instance().getConversation("Default", ws->selectedNoteId());
        const QJsonObject question = QJsonDocument::fromJson(stored->value("messages").toString().toUtf8()).array()[0].toObject();
        QCOMPARE(question["content"].toString(), QString("What colours?"));
        const QJsonArray files = question["attachments"].toArray();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0].toObject()["kind"].toString(), QString("image"));
        QCOMPARE(files[0].toObject()["data"].toString(), url.mid(22));
        QCOMPARE(files[1].toObject()["text"].toString(), QString("# Colours\nblue, yellow\n"));

        // the sent question shows the thumbnail and the file; the thumbnail opens the viewer
        QQuickItem *thumb = nullptr;
        QVERIFY(waitUntil([&] {
            const auto hits = all([](QObject *o) { return shown(o) && o->objectName() == "attachmentThumbnail"; });
            thumb = hits.isEmpty() ? nullptr : qobject_cast<QQuickItem *>(hits.first());
            return thumb != nullptr;
        }));
        QVERIFY(waitUntil([&] { return bool(withText("notes.md")); }));
        shoot("attach_sent_light");
        ThemeController::instance()->toggleTheme();
        shoot("attach_sent_dark");
        ThemeController::instance()->toggleTheme();
        click(thumb);
        QVERIFY(waitUntil([&] {
            return !all([](QObject *o) {
                        return o->inherits("QQuickPopup") && o->property("visible").toBool()
                            && o->property("source").toString().startsWith("attachment:");
                    }).isEmpty();
        }));
        shoot("attach_viewer");
        QTest::keyClick(m_window, Qt::Key_Escape);
    }

    // The model dialog in the real window, dark: a local server's models found and listed.
    void foundModelsInTheDarkScheme()
    {
        m_window->resize(1400, 900);
        m_server->setHandler([](const FakeRequest &r) {
            if (r.path == "/v1/models")
                return FakeResponse::json(200, R"({"object":"list","data":[{"id":"llava:7b"},{"id":"qwen3:8b"},{"id":"gemma3:4b"}]})");
            return FakeResponse::json(404, "{}");
        });
        if (!ThemeController::instance()->isDarkMode())
            ThemeController::instance()->toggleTheme();
        const auto light = qScopeGuard([] {
            if (ThemeController::instance()->isDarkMode())
                ThemeController::instance()->toggleTheme();
        });
        AppShell::instance()->openSettings(1);
        QVERIFY(waitUntil([&] { return named("customTabButton") && shown(named("customTabButton")); }));
        click(named("customTabButton"));
        QVERIFY(waitUntil([&] { return named("addModelButton") && shown(named("addModelButton")); }));
        click(named("addModelButton"));
        QObject *dialog = nullptr;
        QVERIFY(waitUntil([&] {
            dialog = QuickItems::named(m_window, "modelDialog");
            return dialog && dialog->property("opened").toBool();
        }));
        named("urlField")->setProperty("text", m_server->baseUrl() + "/v1");
        QMetaObject::invokeMethod(named("findModelsButton"), "clicked");
        QQuickItem *combo = nullptr;
        QVERIFY(waitUntil([&] { combo = named("foundModelsCombo"); return combo && shown(combo); }));
        QCOMPARE(combo->property("count").toInt(), 3);
        QMetaObject::invokeMethod(combo->property("popup").value<QObject *>(), "open");
        shoot("find_models_dark");
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 0));
        QCOMPARE(named("modelIdField")->property("text").toString(), QString("llava:7b"));
    }

    // The first start's search for servers on this machine, in the real window: the offer
    // names what answered; choosing it opens the models page (built in the background long
    // before) on the servers found, and nothing is added until the user picks a model.
    void localServersOfferedAtFirstStart()
    {
        m_window->resize(1400, 900);
        m_server->setHandler([](const FakeRequest &r) {
            if (r.path == "/v1/models")
                return FakeResponse::json(200, R"({"object":"list","data":[{"id":"llava:7b"},{"id":"qwen3:8b"}]})");
            return FakeResponse::json(404, "{}");
        });
        const quint16 closed = closedLocalPort();
        LocalServerScan &scan = FirstStartScan::instance()->scan();
        const QList<LocalServerScan::Target> usual = scan.targets();
        const auto restore = qScopeGuard([&] { scan.setTargets(usual); });
        scan.setTargets({{"Ollama", m_server->baseUrl() + "/v1"},
                         {"LM Studio", QStringLiteral("http://127.0.0.1:%1/v1").arg(closed)}});
        const QStringList before = [] {
            QStringList ids;
            for (const AIModel &m : ModelCatalogue::getCustomModels())
                ids << m.id();
            return ids;
        }();
        // the settings window is built in the background a few seconds after start
        AppShell::instance()->openSettings(1);
        QVERIFY(waitUntil([&] { return named("customTabButton") && shown(named("customTabButton")); }));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !shown(named("customTabButton")); }));

        QSignalSpy offered(FirstStartScan::instance(), &FirstStartScan::offered);
        scan.start();
        QVERIFY(waitUntil([&] { return !scan.isRunning(); }));
        QCOMPARE(scan.found().size(), 1);
        QCOMPARE(offered.size(), 1);
        QObject *offer = nullptr;
        QVERIFY(waitUntil([&] {
            offer = QuickItems::named(m_window, "localServersOffer");
            return offer && offer->property("opened").toBool();
        }));
        QVERIFY(withText("Ollama (2)"));
        shoot("local_offer_light");
        ThemeController::instance()->toggleTheme();
        shoot("local_offer_dark");
        ThemeController::instance()->toggleTheme();

        click(named("localOfferChoose"));
        const QString found = TranslationService::instance()->translateParams(
            "settings.ai_models.discovery.found_server", {{"name", "Ollama"}, {"url", m_server->baseUrl() + "/v1"}});
        QVERIFY(waitUntil([&] { QQuickItem *l = withText(found); return l && shown(l); }));
        QVERIFY(waitUntil([&] { QQuickItem *b = withText("qwen3:8b", "QQuickButton"); return b && shown(b); }));
        QVERIFY(!withText("LM Studio", "QQuickLabel"));
        shoot("local_offer_models_page");
        QStringList after;
        for (const AIModel &m : ModelCatalogue::getCustomModels())
            after << m.id();
        QCOMPARE(after, before);
        QTest::keyClick(m_window, Qt::Key_Escape);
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
        // said to be cut short, and not asked again
        QVERIFY(waitUntil([&] { return bool(withText("Answer interrupted")); }));
        shoot("answer_interrupted");
        int asked = 0;
        for (const FakeRequest &r : m_server->requests())
            asked += r.path.startsWith("/v1/chat/completions");
        QCOMPARE(asked, 1);

        // said in the language shown; the stored turn stays as it was
        const auto stored = [&] { return DatabaseService::instance().getConversation("Default", chatId).value_or(QVariantMap()); };
        const QVariantMap before = stored();
        const auto back = qScopeGuard([] { TranslationController::instance()->changeLocale("en_US"); });
        for (const char *code : {"de_DE", "ja_JP", "pt_BR"}) {
            QVERIFY(TranslationController::instance()->changeLocale(code));
            const QString said = text("aichatpage.chatbox.interrupted");
            QVERIFY2(said != "Answer interrupted" && !said.startsWith("aichatpage."), code);
            QVERIFY2(waitUntil([&] { return bool(withText(said)); }), code);
            QVERIFY(!withText("Answer interrupted"));
        }
        QCOMPARE(stored(), before);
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
        QVERIFY2(waitUntil([&] { try { note(chatId); return false; } catch (const QuorlinError &) { return true; } }), "the folder is still stored");
        QVERIFY(waitUntil([&] { return treeRow("Holidays") == nullptr; }));
        QVERIFY(!treeRow("Travel plans"));
        QVERIFY_THROWS_EXCEPTION(QuorlinError, note(chatId));
    }

    // The chat's menu takes it out: its Markdown onto the clipboard, and through the export
    // dialog a self-contained HTML file.
    void copyAndExportThroughTheChatMenu()
    {
        WorkspaceController *ws = workspace();
        m_answer = {{delta("Paris, $x^2$."), 0}, {"data: [DONE]\n\n", 0}};
        click(named("messageInput"));
        typeText("Capital of France?");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && treeRow("Capital of France?"); }));
        const QString chatId = ws->selectedNoteId();
        // the menu reads what is stored
        QVERIFY(waitUntil([&] {
            const auto row = DatabaseService::instance().getConversation("Default", chatId);
            return row && row->value("messages").toString().contains("Paris");
        }));

        // the menu as it shows, in both themes
        QVERIFY(settled());
        click(treeRow("Capital of France?"), Qt::RightButton);
        QVERIFY(waitUntil([&] { return withText(text("aichatpage.menu.export"), "QQuickMenuItem") != nullptr; }));
        QVERIFY(withText(text("aichatpage.menu.copy_chat"), "QQuickMenuItem"));
        QVERIFY(withText(text("aichatpage.menu.print"), "QQuickMenuItem"));
        shoot("chat_menu_light");
        ThemeController::instance()->toggleTheme();
        shoot("chat_menu_dark");
        ThemeController::instance()->toggleTheme();
        QTest::keyClick(m_window, Qt::Key_Escape);

        QGuiApplication::clipboard()->clear();
        chooseFromContextMenu("Capital of France?", "aichatpage.menu.copy_chat");
        if (QTest::currentTestFailed()) return;
        QVERIFY(waitUntil([&] { return QGuiApplication::clipboard()->text().contains("Paris"); }));
        QString title;
        const QList<ChatMessage> copied = ChatMarkdown::read(QGuiApplication::clipboard()->text(), &title);
        QCOMPARE(title, QString("Capital of France?"));
        QCOMPARE(copied.size(), 2);
        QCOMPARE(copied.at(0).content(), QString("Capital of France?"));
        QCOMPARE(copied.at(1).content(), QString("Paris, $x^2$."));
        QVERIFY(waitUntil([&] { return bool(withText(text("aichatpage.export.copied"))); }));

        chooseFromContextMenu("Capital of France?", "aichatpage.menu.export");
        if (QTest::currentTestFailed()) return;
        QQuickItem *path = nullptr;
        QVERIFY(waitUntil([&] { return (path = named("exportPathField")) && shown(path) && openPopupNamed("exportDialog"); }));
        QVERIFY(path->property("text").toString().endsWith("/Capital of France_.md"));
        click(named("formatHtml"));
        QVERIFY(waitUntil([&] { return path->property("text").toString().endsWith("/Capital of France_.html"); }));
        const QString file = m_env->path() + "/exported/chat.html";
        QVERIFY(QDir().mkpath(m_env->path() + "/exported"));
        path->setProperty("text", file);
        shoot("export_dialog_light");
        ThemeController::instance()->toggleTheme();
        shoot("export_dialog_dark");
        ThemeController::instance()->toggleTheme();
        click(named("confirmExportButton"));
        QVERIFY(waitUntil([&] { return bool(withText(text("aichatpage.export.done"))); }, 30000));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray html = f.readAll();
        QXmlStreamReader xml(html);
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(html.contains("Capital of France?"));
        QVERIFY(html.contains("<svg"));
    }

    // A long sidebar scrolled to its end stays there, with its selection, when a row above
    // the shown ones goes and when one comes.
    void treeKeepsItsPlaceWhenRowsChange()
    {
        for (int i = 0; i < 40; ++i) {
            Note n;
            n.title = QString("Chat %1").arg(i, 2, 10, QChar('0'));
            n.content = "";
            n.tags = "";
            n.createdAt = n.updatedAt = LocalTime::now();
            DatabaseService::instance().insertNote("Default", n);
        }
        restart();
        if (QTest::currentTestFailed())
            return;
        WorkspaceController *ws = workspace();
        NotesTreeModel *rows = ws->notesModel();
        QVERIFY(waitUntil([&] { return rows->rowCount() == 41; }));
        // the view laid out after a change, as drawn
        const auto drawn = [&] {
            QSignalSpy frame(m_window, &QQuickWindow::frameSwapped);
            m_window->requestUpdate();
            return frame.wait();
        };
        const auto titleAt = [&](int row) { return rows->data(rows->index(row, 0), NotesTreeModel::TitleRole).toString(); };
        const auto idAt = [&](int row) { return rows->data(rows->index(row, 0), NotesTreeModel::NoteIdRole).toString(); };
        const QString lastTitle = titleAt(40);
        ws->selectNoteById(idAt(39));
        const QString selected = ws->selectedNoteId();
        QQuickItem *tree = named("notesTree");
        QVERIFY(QMetaObject::invokeMethod(tree, "positionViewAtEnd"));
        QVERIFY(waitUntil([&] { return tree->property("atYEnd").toBool() && treeRow(lastTitle); }));
        QVERIFY(!treeRow(titleAt(0)));

        // a row far above goes
        ws->deleteNote(idAt(0));
        QVERIFY(waitUntil([&] { return rows->rowCount() == 40; }));
        QVERIFY(drawn());
        QVERIFY2(treeRow(lastTitle), "the list jumped away from its end");
        QVERIFY(tree->property("atYEnd").toBool());
        QCOMPARE(ws->selectedNoteId(), selected);
        QCOMPARE(tree->property("currentIndex").toInt(), rows->rowOf(selected));

        // a folder comes at the top
        ws->createFolder("Archive", "0");
        QVERIFY(waitUntil([&] { return rows->rowCount() == 41 && rows->rowOf(selected) >= 0; }));
        QVERIFY(drawn());
        QVERIFY2(treeRow(lastTitle), "the list jumped away from its end");
        QCOMPARE(ws->selectedNoteId(), selected);
        QCOMPARE(tree->property("currentIndex").toInt(), rows->rowOf(selected));
    }

    // A chat of many messages, reopened after a restart, shows its last message.
    void restoredChatShowsItsEnd()
    {
        WorkspaceController *ws = workspace();
        QList<ChatMessage> long_;
        for (int i = 0; i < 30; ++i)
            long_ << ChatMessage::make("user", QString("Question %1").arg(i))
                  << ChatMessage::make("assistant", QString("Answer %1\n\nwith a second paragraph").arg(i));
        const QString chatId = ws->selectedNoteId();
        DatabaseService::instance().saveConversation("Default", chatId, "local-1", ConversationCodec::encode(long_));
        DatabaseService::instance().updateNoteTitle("Default", chatId, "Thirty questions");
        restart();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(workspace()->selectedNoteId(), chatId);
        QQuickItem *list = named("messageList");
        const auto atItsEnd = [&] {
            QVERIFY(waitUntil([&] { return list->property("count").toInt() == 60 && shown(list); }));
            QVERIFY(waitUntil([&] { return list->property("atYEnd").toBool(); }));
            QVERIFY(waitUntil([&] { return shownMessages().contains("Answer 29\n\nwith a second paragraph"); }));
        };
        atItsEnd();
        if (QTest::currentTestFailed())
            return;

        // and again when it is opened by a click from another chat
        click(named("newChatButton"));
        QVERIFY(waitUntil([&] { return workspace()->selectedNoteId() != chatId && workspace()->messageCount() == 0; }));
        QVERIFY(waitUntil([&] { return treeRow("Thirty questions") != nullptr; }));
        click(treeRow("Thirty questions"));
        QVERIFY(waitUntil([&] { return workspace()->selectedNoteId() == chatId; }));
        atItsEnd();
    }

    // Saving the model in use with another address: the very next question goes there.
    void editedModelAddressUsedAtOnce()
    {
        WorkspaceController *ws = workspace();
        ModelsPageController page;
        page.loadAllModels();
        QVariantMap fields = page.dialogFields("edit", 0);
        fields["baseUrl"] = m_server->baseUrl() + "/moved/v1";
        QVERIFY(page.saveModel("edit", 0, fields).isEmpty());
        QVERIFY(waitUntil([&] { return ws->selectedModel() && ws->selectedModel()->baseUrl().endsWith("/moved/v1"); }));
        m_answer = {{delta("From the new address."), 0}, {"data: [DONE]\n\n", 0}};
        click(named("messageInput"));
        typeText("Where are you?");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageCount() == 2; }));
        QCOMPARE(m_server->requests().last().path, QString("/moved/v1/chat/completions"));
        QVERIFY(waitUntil([&] { return shownMessages().contains("From the new address."); }));
    }

    // Screen readers: every control of the main window and of each dialog and settings page
    // that can be focused or pressed has a name.
    void everyControlIsNamed()
    {
        QAccessible::setActive(true);
        const auto off = qScopeGuard([] { QAccessible::setActive(false); });
        QVERIFY(waitUntil([&] { return bool(treeRow("Default")); }));
        expectAllNamed("main window");

        // the settings window, tab by tab, and every dialog of each page (sign-in, model
        // editor, base-URL example, confirmations...), each closed again by Escape
        const auto openSettingsTab = [&](int tab) {
            AppShell::instance()->openSettings(tab);
            QVERIFY(waitUntil([&] { return openPopupNamed("settingsDialog") && named("settingsPageLoader")->property("status").toInt() == 1; }));
        };
        QStringList dialogsSeen;
        for (int tab = 0; tab < 5; ++tab) {
            openSettingsTab(tab);
            QTest::qWait(300);
            expectAllNamed(qPrintable(QString("settings tab %1").arg(tab)));
            QObject *page = qvariant_cast<QObject *>(named("settingsPageLoader")->property("item"));
            QVERIFY(page);
            for (QObject *dialog : closedDialogsBelow(page)) {
                const QString what = QString("settings tab %1: %2").arg(tab).arg(describe(dialog));
                dialogsSeen << what;
                QVERIFY(QMetaObject::invokeMethod(dialog, "open"));
                QVERIFY2(waitUntil([&] { return dialog->property("opened").toBool(); }), qPrintable(what));
                expectAllNamed(qPrintable(what));
                QTest::keyClick(m_window, Qt::Key_Escape);
                QVERIFY2(waitUntil([&] { return !dialog->property("visible").toBool(); }), qPrintable(what + " stays open on Escape"));
                if (!openPopupNamed("settingsDialog"))
                    openSettingsTab(tab);
            }
        }
        QVERIFY2(dialogsSeen.size() >= 8, qPrintable(dialogsSeen.join("; ")));
        QTest::keyClick(m_window, Qt::Key_Escape); // Escape closes it
        QVERIFY(noPopupOpen());

        // the sidebar's dialogs, opened from the keyboard
        QQuickItem *tree = named("notesTree");
        tree->forceActiveFocus();
        QTest::keyClick(m_window, Qt::Key_F2);
        QVERIFY(waitUntil([&] { return withText("Rename") != nullptr; }));
        QTest::qWait(250);
        expectAllNamed("rename dialog");
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(noPopupOpen());
        tree->forceActiveFocus();
        QTest::keyClick(m_window, Qt::Key_Delete);
        QVERIFY(waitUntil([&] { return named("confirmButton") && shown(named("confirmButton")); }));
        QTest::qWait(250);
        expectAllNamed("delete dialog");
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(noPopupOpen());
        tree->forceActiveFocus();
        QTest::keyClick(m_window, Qt::Key_F10, Qt::ShiftModifier);
        QQuickItem *move = nullptr;
        QVERIFY(waitUntil([&] { return (move = withText(text("aichatpage.menu.move_to_folder"), "QQuickMenuItem")); }));
        QTest::qWait(100);
        expectAllNamed("context menu");
        click(move);
        QVERIFY(waitUntil([&] { return withText("Move", "QQuickButton") != nullptr; }));
        QTest::qWait(250);
        expectAllNamed("move dialog");
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(noPopupOpen());
        click(named("newFolderButton"));
        QVERIFY(waitUntil([&] { return named("folderNameField") && shown(named("folderNameField")); }));
        QTest::qWait(250);
        expectAllNamed("new-folder dialog");
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(noPopupOpen());
        click(named("promptsButton"));
        QVERIFY(waitUntil([&] { return named("addPromptButton") && shown(named("addPromptButton")); }));
        QTest::qWait(300);
        expectAllNamed("prompt sheet");
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(noPopupOpen());

        // with a question and its answer on screen, every dialog of the main window (the
        // picture viewer of each message among them)
        m_answer = {{delta("Noted."), 0}, {"data: [DONE]\n\n", 0}};
        click(named("messageInput"));
        typeText("Remember this");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !workspace()->busy() && workspace()->messageCount() == 2; }));
        QStringList mainDialogs;
        for (QObject *dialog : closedDialogsBelow(named("homeLoader"))) {
            const QString what = describe(dialog);
            mainDialogs << what;
            QVERIFY(QMetaObject::invokeMethod(dialog, "open"));
            QVERIFY2(waitUntil([&] { return dialog->property("opened").toBool(); }), qPrintable(what));
            expectAllNamed(qPrintable(what));
            QTest::keyClick(m_window, Qt::Key_Escape);
            QVERIFY2(waitUntil([&] { return !dialog->property("visible").toBool(); }), qPrintable(what + " stays open on Escape"));
        }
        // one picture viewer per message and the one for the questions' attached pictures
        QVERIFY2(mainDialogs.filter("ImageViewer").size() == 3, qPrintable(mainDialogs.join("; ")));
    }

    // Tab walks the main window's controls in reading order and Shift+Tab walks them back;
    // each control shows that it has the focus.
    void tabWalksTheControlsInOrder()
    {
        WorkspaceController *ws = workspace();
        m_answer = {{delta("Yes."), 0}, {"data: [DONE]\n\n", 0}};
        click(named("messageInput"));
        typeText("Ready?");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageCount() == 2; }));

        const QStringList order{"newFolderButton", "newChatButton", "searchField", "notesTree", "messageList",
                                "messageInput", "sendButton", "modelPicker", "promptsButton", "clearButton"};
        // Shift+Tab comes as Backtab from a keyboard, as Tab with Shift from other sources
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_unknown}) {
            const bool backwards = key != Qt::Key_Tab;
            const QStringList expected = backwards ? QStringList(order.rbegin(), order.rend()) : order;
            QQuickItem *start = named(qPrintable(expected.first()));
            QVERIFY(start);
            start->forceActiveFocus(Qt::TabFocusReason);
            QStringList reached{expected.first()}, path;
            for (int i = 0; i < 30 && reached.size() < expected.size(); ++i) {
                QTest::keyClick(m_window, key == Qt::Key_Backtab ? key : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
                QQuickItem *now = m_window->activeFocusItem();
                QVERIFY(now);
                // a list's focus rests on its current row: the list is what was reached
                while (now->parentItem() && !expected.contains(now->objectName()) && !now->property("visualFocus").isValid())
                    now = now->parentItem();
                path << QString::fromLatin1(now->metaObject()->className()) + "/" + now->objectName();
                if (!expected.contains(now->objectName()) || reached.contains(now->objectName()))
                    continue;
                reached << now->objectName();
                // the focus ring: a control's visual focus, a list's current row
                if (now->property("visualFocus").isValid())
                    QVERIFY2(now->property("visualFocus").toBool(), qPrintable(now->objectName()));
                if (now->inherits("QQuickListView"))
                    QVERIFY2(now->property("currentItem").value<QQuickItem *>(), qPrintable(now->objectName()));
            }
            QVERIFY2(reached == expected, qPrintable(path.join(" > ")));
        }
    }

    // One whole chat with the keyboard only: new chat, type, send, read, copy, rename, delete.
    void wholeChatWithKeysOnly()
    {
        WorkspaceController *ws = workspace();
        QAccessible::setActive(true);
        const auto off = qScopeGuard([] { QAccessible::setActive(false); });
        const int before = ws->notesModel()->rowCount();

        // new chat: the input is ready for the question
        QTest::keyClick(m_window, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return ws->notesModel()->rowCount() == before + 1 && ws->hasChat(); }));
        QQuickItem *input = named("messageInput");
        QVERIFY(waitUntil([&] { return input->hasActiveFocus(); }));
        const QString chatId = ws->selectedNoteId();

        // type and send; the answer streams in
        m_answer = {{delta("Forty-two."), 0}, {"data: [DONE]\n\n", 0}};
        typeText("What is the answer?");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !ws->busy() && ws->messageCount() == 2; }));

        // read: Shift+Tab reaches the messages, whose names say who wrote what
        QQuickItem *list = named("messageList");
        QVERIFY(tabTo(list, true));
        QTest::keyClick(m_window, Qt::Key_End);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        QQuickItem *current = qvariant_cast<QQuickItem *>(list->property("currentItem"));
        QVERIFY(current);
        QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(current);
        QVERIFY(spoken);
        QVERIFY2(spoken->text(QAccessible::Name).endsWith(": Forty-two."), qPrintable(spoken->text(QAccessible::Name)));

        // copy the answer
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(m_window, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return QGuiApplication::clipboard()->text() == "Forty-two."; }));

        // rename through the row's menu (Menu key), then Enter in the dialog
        QQuickItem *tree = named("notesTree");
        QVERIFY(tabTo(tree, true));
        QCOMPARE(tree->property("currentItem").value<QQuickItem *>()->property("noteId").toString(), chatId);
        QTest::keyClick(m_window, Qt::Key_Menu);
        QVERIFY(waitUntil([&] { return withText(text("aichatpage.menu.rename"), "QQuickMenuItem") != nullptr; }));
        QTest::qWait(100);
        QTest::keyClick(m_window, Qt::Key_Down);
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return withText("Rename") != nullptr; }));
        QTest::qWait(100);
        typeText("Answers");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return note(chatId).title == "Answers"; }));
        QVERIFY(noPopupOpen());

        // delete: Delete on the row, Tab to the confirming button, Enter
        QVERIFY(waitUntil([&] { return tree->hasActiveFocus(); }));
        QTest::keyClick(m_window, Qt::Key_Delete);
        QVERIFY(waitUntil([&] { return named("confirmButton") && shown(named("confirmButton")); }));
        QTest::qWait(100);
        QVERIFY(tabTo(named("confirmButton")));
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return ws->notesModel()->rowCount() == before; }));
        QVERIFY_THROWS_EXCEPTION(QuorlinError, note(chatId));
    }

    // Per language: no text of the sidebar, the input area or the settings pages is cut off.
    // With QUORLIN_SCREENSHOT_DIR set, the main window and every settings page are saved
    // there in light and dark.
    void nothingCutOffInAnyLanguage()
    {
        m_window->resize(1140, 800);
        const auto truncated = [&] {
            QStringList out;
            for (QObject *o : all([](QObject *o) { return shown(o) && o->inherits("QQuickText") && o->property("truncated").toBool(); })) {
                const QString t = o->property("text").toString();
                if (!t.isEmpty())
                    out << t;
            }
            return out;
        };
        const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        for (const QString &code : AppLanguages::codes()) {
            QVERIFY(TranslationController::instance()->changeLocale(code));
            for (bool dark : {false, true}) {
                if (ThemeController::instance()->isDarkMode() != dark)
                    ThemeController::instance()->toggleTheme();
                if (!dark || !dir.isEmpty()) {
                    QTest::qWait(50);
                    QVERIFY2(truncated().isEmpty(), qPrintable(code + " main: " + truncated().join(" | ")));
                    // the empty chat's text is in the language shown
                    QVERIFY2(withText(text("aichatpage.no_messages")), qPrintable(code));
                    if (code != "en_US")
                        QVERIFY2(!withText("No messages in this chat yet"), qPrintable(code));
                    if (!dir.isEmpty()) {
                        QTest::qWait(300);
                        QVERIFY(m_window->grabWindow().save(QString("%1/%2_%3_main.png").arg(dir, code, dark ? "dark" : "light")));
                    }
                }
                for (int tab = 0; tab < 5; ++tab) {
                    if (dark && dir.isEmpty())
                        break;
                    AppShell::instance()->openSettings(tab);
                    QVERIFY(waitUntil([&] { return openPopupNamed("settingsDialog") && named("settingsPageLoader")->property("status").toInt() == 1; }));
                    QTest::qWait(dir.isEmpty() ? 50 : 350);
                    QVERIFY2(truncated().isEmpty(), qPrintable(QString("%1 tab %2: %3").arg(code).arg(tab).arg(truncated().join(" | "))));
                    if (!dir.isEmpty())
                        QVERIFY(m_window->grabWindow().save(QString("%1/%2_%3_settings%4.png").arg(dir, code, dark ? "dark" : "light").arg(tab)));
                }
                QTest::keyClick(m_window, Qt::Key_Escape);
                QVERIFY(noPopupOpen());
            }
        }
        if (ThemeController::instance()->isDarkMode())
            ThemeController::instance()->toggleTheme();
        TranslationController::instance()->changeLocale("en_US");
    }
};

QTEST_MAIN(TestWorkspaceUi)
#include "tst_workspace_ui.moc"
