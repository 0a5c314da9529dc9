// The account flows that reach beyond the settings window, driven through the real main window
// against the fake account backend on 127.0.0.1.
#include "account/auth_service.h"
#include "common/install_defaults.h"
#include "common/quorlin_error.h"
#include "i18n/translation_service.h"
#include "quick_items.h"
#include "store/database_service.h"
#include "test_support.h"
#include "theme/translation_controller.h"
#include "workspace/workspace_controller.h"

#include "../../core/account/fake_backend.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtPlugin>
#include <QtTest>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using json = nlohmann::ordered_json;

class TestAccountWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;

    static bool shown(QObject *o)
    {
        auto *item = qobject_cast<QQuickItem *>(o);
        return item && item->isVisible() && item->width() > 0 && item->height() > 0;
    }
    QList<QObject *> all(const QuickItems::Predicate &pred) const { return QuickItems::all(m_window, pred); }
    QQuickItem *withText(const QString &text, const char *kind) const
    {
        const auto hits = all([&](QObject *o) {
            return shown(o) && o->inherits(kind) && o->property("text").toString() == text;
        });
        return hits.isEmpty() ? nullptr : qobject_cast<QQuickItem *>(hits.last());
    }
    // A row of the profile page, found by its title.
    QQuickItem *tileTitled(const QString &title) const
    {
        const auto hits = all([&](QObject *o) {
            return shown(o) && o->inherits("QQuickItemDelegate") && o->property("title").toString() == title;
        });
        return hits.isEmpty() ? nullptr : qobject_cast<QQuickItem *>(hits.last());
    }
    WorkspaceController *workspace() const
    {
        const auto hits = all([](QObject *o) { return qobject_cast<WorkspaceController *>(o) != nullptr; });
        return hits.isEmpty() ? nullptr : qobject_cast<WorkspaceController *>(hits.first());
    }
    // The open popup whose property `name` holds `value`.
    QObject *openPopup(const char *name, const QString &value) const
    {
        const auto hits = all([&](QObject *o) {
            return o->inherits("QQuickPopup") && o->property("opened").toBool() && o->property(name).toString() == value;
        });
        return hits.isEmpty() ? nullptr : hits.first();
    }
    static QString text(const char *key) { return TranslationService::instance()->translate(QString::fromLatin1(key)); }
    void click(QQuickItem *item)
    {
        QVERIFY(item);
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
    }

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        DatabaseService::instance().reset();
        m_backend = std::make_unique<FakeBackend>();
        QVERIFY(m_backend->start());
        m_backend->addAccount("ann@example.test", "pa55word");
        m_backend->procedures["check_user_status"] = [](const json &, const FakeRequest &) {
            return FakeBackend::answer(200, json{{"is_active", true}});
        };
        m_backend->procedures["remove_user_end"] = [](const json &, const FakeRequest &) {
            return FakeBackend::answer(200, json{{"status", "success"}});
        };
        // every service of this installation is the fake backend
        QVERIFY(!useLocalServices(m_env->path(), m_backend->baseUrl()).isEmpty());
        m_backend->anonKey = InstallDefaults::value(InstallDefaults::AuthAnonKey);
        TranslationController::instance()->changeLocale("en_US");

        AuthService *auth = AuthService::instance();
        auto started = auth->initialize();
        QVERIFY(waitUntil([&] { return started.isFinished(); }, 10000));
        auto signedIn = auth->signInWithPassword("ann@example.test", "pa55word");
        QVERIFY(waitUntil([&] { return signedIn.isFinished(); }, 10000));
        try {
            signedIn.waitForFinished();
        } catch (const QuorlinError &e) {
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY(auth->isAuthenticated());

        m_window = QuickItems::loadMainWindow(m_engine);
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QVERIFY(waitUntil([&] { return workspace() && !workspace()->isLoading(); }, 15000));
    }
    void cleanup()
    {
        m_engine.reset();
        m_window = nullptr;
        QTest::qWait(0);
        DatabaseService::instance().reset();
        m_backend.reset();
        InstallDefaults::reload();
        m_env.reset();
    }

    // After the account is deleted the settings window closes, the window's own notification
    // says so (and stays), and the main frame is built afresh.
    void deletingTheAccountReturnsToAFreshMainFrame()
    {
        QPointer<WorkspaceController> before = workspace();
        QQuickItem *profileButton = nullptr;
        for (QObject *o : all([](QObject *o) { return shown(o) && o->property("iconName").toString() == "person"; }))
            profileButton = qobject_cast<QQuickItem *>(o);
        click(profileButton);

        QQuickItem *tile = nullptr;
        QVERIFY(waitUntil([&] { return (tile = tileTitled(text("settings.userpage.delete_account"))); }));
        QTest::qWait(300); // the settings window's opening transition
        click(tile);
        QQuickItem *confirm = nullptr;
        QVERIFY(waitUntil([&] { return (confirm = withText(text("common.actions.confirm"), "QQuickButton")); }));
        QTest::qWait(250);
        click(confirm);
        QObject *passwordDialog = nullptr;
        QVERIFY(waitUntil([&] { return (passwordDialog = openPopup("objectName", "deletePasswordDialog")); }));
        QQuickItem *field = nullptr;
        QVERIFY(waitUntil([&] {
            const auto fields = all([&](QObject *o) { return shown(o) && o->inherits("QQuickTextField") && o->property("echoMode").toInt() == 2; });
            field = fields.isEmpty() ? nullptr : qobject_cast<QQuickItem *>(fields.last());
            return field != nullptr;
        }));
        field->forceActiveFocus();
        field->setProperty("text", "pa55word");
        QQuickItem *confirmDelete = qobject_cast<QQuickItem *>(QuickItems::named(m_window, "confirmDeleteButton"));
        click(confirmDelete);

        const QString deleted = text("settings.userpage.account_deleted");
        QVERIFY(waitUntil([&] { return openPopup("body", deleted) != nullptr; }, 10000));
        QVERIFY(waitUntil([&] { return !openPopup("objectName", "settingsDialog"); }));
        QTest::qWait(400); // past the settings window's closing transition
        QVERIFY(openPopup("body", deleted));
        QCOMPARE(m_backend->requestsTo("/rest/v1/rpc/remove_user_end").size(), 1);

        // the main frame is new: a new workspace, started and usable
        QVERIFY(waitUntil([&] { return before.isNull(); }));
        QVERIFY(waitUntil([&] { return workspace() && !workspace()->isLoading() && workspace()->hasChat(); }, 15000));
    }
};

QTEST_MAIN(TestAccountWindow)
#include "tst_account_window.moc"
