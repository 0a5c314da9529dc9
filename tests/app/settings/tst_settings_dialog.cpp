/*
 * Loads a small QML window that holds the settings dialog, finds controls by object name and works
 * them by setting properties and invoking their signals. Results are read twice where possible:
 * from what the dialog shows and from what reached the theme, the clipboard or the model store.
 * Pages are loaded on opening and dropped on closing, and much of the work ends after a call
 * returns, so the tests wait for a condition before they read a control. Store, engine and window
 * are new for each test and data row, while the theme and translation controllers are shared
 * instances that outlive them.
 */
#include "catalogue/model_catalogue.h"
#include "fake_http_server.h"
#include "quick_items.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "test_support.h"
#include "theme/theme_controller.h"
#include "theme/tonal_color.h"
#include "theme/translation_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QtPlugin>
#include <QtTest>
#include <memory>

// Links in the QML module's plugin at build time; without it, the "import Quorlin" in the test
// document would have no module to resolve to.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

// The settings window driven through its QML items, as the user would.
class TestSettingsDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> env;
    // Declared before the root object, so the engine outlives the objects made with it; cleanup()
    // keeps the same order.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;

    // Looks the control up afresh on every call, because a page's controls exist only while that
    // page is loaded. The result may be null, so tests wait for it or check it before use.
    QObject *item(const char *name) { return QuickItems::named(root.get(), QString::fromLatin1(name)); }
    QObject *dialog() { return item("dlg"); }

    void openAt(int index)
    {
        // The index is wrapped in a QVariant because that is how an untyped QML function takes its
        // arguments; a plain int argument would not match.
        QMetaObject::invokeMethod(dialog(), "openAt", Q_ARG(QVariant, index));
        QVERIFY(waitUntil([&] { return dialog()->property("opened").toBool(); }));
    }
    QString pageSource()
    {
        // Only the file name is returned, so tests do not depend on the resource path. A missing
        // loader and a loader without a page both give an empty string.
        auto *loader = item("settingsPageLoader");
        return loader ? loader->property("source").toUrl().fileName() : QString();
    }
    // Indices of side-bar tabs drawn as selected.
    QList<int> selectedTabs()
    {
        // A list and not a single index, so that no selected tab, or two at once, shows up in the
        // compare.
        QList<int> out;
        for (int i = 0; i < 5; ++i)
            if (auto *tab = item(qPrintable(QString("settingsTab%1").arg(i))); tab && tab->property("selected").toBool())
                out << i;
        return out;
    }

private Q_SLOTS:
    void init()
    {
        env = std::make_unique<TestEnvironment>();
        // Fixes the language, because later checks compare English text such as the message about
        // a server that does not answer.
        TranslationController::instance()->changeLocale("en_US");
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent c(engine.get());
        // The window is visible and large enough for the dialog, since several checks depend on
        // controls really being shown.
        c.setData("import QtQuick\nimport QtQuick.Controls\nimport Quorlin\n"
                  "ApplicationWindow { width: 1200; height: 900; visible: true\n"
                  "  SettingsDialog { objectName: \"dlg\" } }",
                  QUrl(QStringLiteral("qrc:/settings_test.qml")));
        root.reset(c.create());
        QVERIFY2(root, qPrintable(c.errorString()));
    }
    void cleanup()
    {
        // The window goes before the engine that made it, and the environment goes last so that it
        // is still there while the QML objects are torn down.
        root.reset();
        engine.reset();
        env.reset();
    }

    void opensOnTab_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QList<int>>("selected");
        QTest::newRow("models") << 1 << "AIModelsPage.qml" << QList<int>{1};
        QTest::newRow("app settings") << 3 << "AppSettingsPage.qml" << QList<int>{3};
        QTest::newRow("about") << 4 << "AboutPage.qml" << QList<int>{4};
        // An index beyond the tabs, or below 0, still shows the app settings page but marks no tab
        // as selected.
        QTest::newRow("outside") << 7 << "AppSettingsPage.qml" << QList<int>{};
        QTest::newRow("negative") << -1 << "AppSettingsPage.qml" << QList<int>{};
    }
    void opensOnTab()
    {
        QFETCH(int, index);
        QFETCH(QString, page);
        QFETCH(QList<int>, selected);
        openAt(index);
        QCOMPARE(pageSource(), page);
        QCOMPARE(selectedTabs(), selected);
        // closing discards the page; the next opening starts on its own tab
        QMetaObject::invokeMethod(dialog(), "close");
        // "visible" is awaited and not "opened", because a popup stops being opened when its
        // closing transition begins and is hidden only at its end.
        QVERIFY(waitUntil([&] { return !dialog()->property("visible").toBool(); }));
        QCOMPARE(pageSource(), QString());
        openAt(4);
        QCOMPARE(pageSource(), QString("AboutPage.qml"));
    }

    void aboutShowsVersionAndCopiesContact()
    {
        openAt(4);
        QVERIFY(waitUntil([&] { return item("aboutVersion") != nullptr; }));
        // The leading space makes sure that the version stands as a word of its own; "11.0.0"
        // would not match.
        QVERIFY(item("aboutVersion")->property("text").toString().endsWith(" 1.0.0"));
        auto *copy = item("aboutCopy_contact_us");
        QVERIFY(copy);
        QVERIFY(copy->property("visible").toBool());
        // Invoking the signal runs the button's handler without a mouse event, so neither position
        // nor focus matters.
        QMetaObject::invokeMethod(copy, "clicked");
        const QString expected = TranslationController::instance()->translate("settings.about.contact_us.content");
        // Makes sure that a real translation came back. If the key itself were returned, the
        // clipboard check below could pass on untranslated text.
        QVERIFY(expected != "settings.about.contact_us.content");
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    }

    void darkModeAndSchemeApplyAtOnce()
    {
        openAt(3);
        QVERIFY(waitUntil([&] { return item("darkModeSwitch") != nullptr; }));
        auto *sw = item("darkModeSwitch");
        const bool before = ThemeController::instance()->isDarkMode();
        // toggle() changes the switch but does not send "toggled", which the control sends for
        // user input alone. The signal is therefore invoked by hand to run the page's handler.
        QMetaObject::invokeMethod(sw, "toggle");
        QMetaObject::invokeMethod(sw, "toggled");
        QVERIFY(waitUntil([&] { return ThemeController::instance()->isDarkMode() != before; }));
        QCOMPARE(sw->property("checked").toBool(), !before);

        auto *combo = item("schemeCombo");
        QCOMPARE(combo->property("count").toInt(), 67);
        const int gold = ThemeController::instance()->schemeNames().indexOf("gold");
        // "activated" reports a pick but does not move the box itself, so the later check of
        // currentIndex shows that the box follows the theme.
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, gold));
        QVERIFY(waitUntil([&] { return ThemeController::instance()->currentSchemeName() == "gold"; }));
        QCOMPARE(combo->property("currentIndex").toInt(), gold);
        QCOMPARE(item("languageCombo")->property("count").toInt(), 10);
    }

    // The texts of the filled buttons are readable whatever the scheme, light and dark: the
    // text colour is the scheme's own pair of the fill, not the style's guess.
    void filledButtonsReadable_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("button");
        // Four schemes, light and dark, with two buttons each give 16 rows.
        for (const char *scheme : {"gold", "bahamaBlue", "material", "redWine"})
            for (bool dark : {false, true}) {
                QTest::addRow("%s %s profile", scheme, dark ? "dark" : "light") << scheme << dark << 0 << "accountButton";
                QTest::addRow("%s %s models", scheme, dark ? "dark" : "light") << scheme << dark << 1 << "addModelButton";
            }
    }
    void filledButtonsReadable()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, dark);
        QFETCH(int, tab);
        QFETCH(QString, button);
        ThemeController *theme = ThemeController::instance();
        theme->setScheme(scheme);
        // The mode can only be flipped here, so it is compared first; flipping without a look
        // would give the wrong mode in half of the cases.
        if (theme->isDarkMode() != dark)
            theme->toggleTheme();
        // The theme controller outlives this test. The guard puts it back to light even when a
        // failed check returns early, so that later tests do not start in dark mode.
        const auto restore = qScopeGuard([theme] { if (theme->isDarkMode()) theme->toggleTheme(); });
        openAt(tab);
        QObject *b = nullptr;
        // The lambda also stores the control it found, so `b` is set once the wait succeeds.
        QVERIFY(waitUntil([&] { return (b = item(qPrintable(button))) != nullptr; }));
        // The add button sits on the second inner tab of the models page and is not shown until
        // that tab is current.
        if (tab == 1)
            QMetaObject::invokeMethod(item("modelTabs"), "setCurrentIndex", Q_ARG(int, 1));
        auto *control = qobject_cast<QQuickItem *>(b);
        QVERIFY(waitUntil([&] { return control->isVisible(); }));
        const QColor ink = control->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
        const QColor fill = control->property("background").value<QQuickItem *>()->property("color").value<QColor>();
        // Contrast is worked out from two plain colours, so the fill has to be opaque; through a
        // translucent one, the colour behind it would change the real ratio.
        QVERIFY(ink.isValid() && fill.isValid() && fill.alpha() == 255);
        const double ratio = TonalColor::contrastRatio(ink.rgb(), fill.rgb());
        // On failure the message names both colours and the ratio, which is enough to find the
        // pair at fault in the scheme.
        QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 on %2: %3").arg(ink.name(), fill.name()).arg(ratio)));
    }

    void addModelThroughDialog()
    {
        openAt(1);
        QVERIFY(waitUntil([&] { return item("addModelButton") != nullptr; }));
        QMetaObject::invokeMethod(item("addModelButton"), "clicked");
        auto *dlg = item("modelDialog");
        QVERIFY(waitUntil([&] { return dlg->property("opened").toBool(); }));
        // The form opens with the defaults filled in, so the test has to type only the fields that
        // have none.
        QCOMPARE(item("tempField")->property("text").toString(), QString("0.7"));

        // empty fields keep the dialog open
        QMetaObject::invokeMethod(item("confirmModelButton"), "clicked");
        // The name, model id and other required fields are still empty, so confirming must neither
        // close the dialog nor store anything.
        QVERIFY(dlg->property("visible").toBool());
        QVERIFY(ModelCatalogue::getCustomModels().isEmpty());

        item("nameField")->setProperty("text", "Local");
        item("modelIdField")->setProperty("text", "llama3");
        item("keyField")->setProperty("text", "sk");
        // the thinking budget is a Claude model's only
        auto *budget = item("budgetField");
        QVERIFY(budget);
        QVERIFY(!budget->property("visible").toBool());
        // Stands for a pick in the type box. It reveals the budget field and also decides which
        // example address is offered further down.
        dlg->setProperty("selectedType", "claude");
        QVERIFY(waitUntil([&] { return budget->property("visible").toBool(); }));
        budget->setProperty("text", "2048");
        // Pictures are taken only when the environment variable names a folder. The theme is
        // flipped twice, so the test goes on in the mode it started with.
        if (const QString shots = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR"); !shots.isEmpty()) {
            auto *window = qobject_cast<QQuickWindow *>(root.get());
            QVERIFY(window);
            QTest::qWait(300); // transitions
            QVERIFY(window->grabWindow().save(shots + QStringLiteral("/model_dialog_claude_light.png")));
            ThemeController::instance()->toggleTheme();
            QTest::qWait(300);
            QVERIFY(window->grabWindow().save(shots + QStringLiteral("/model_dialog_claude_dark.png")));
            ThemeController::instance()->toggleTheme();
        }
        QMetaObject::invokeMethod(item("urlInfoButton"), "clicked");
        // The copy button may not exist until the info panel is opened, so the wait checks for
        // null before reading its visibility.
        QVERIFY(waitUntil([&] { return item("copyExampleButton") && item("copyExampleButton")->property("visible").toBool(); }));
        QMetaObject::invokeMethod(item("copyExampleButton"), "clicked");
        // Copying fills the URL field with the example for the chosen kind, here Claude's address,
        // which saves typing it.
        QCOMPARE(item("urlField")->property("text").toString(), QString("https://api.anthropic.com"));

        QMetaObject::invokeMethod(item("confirmModelButton"), "clicked");
        QVERIFY(waitUntil([&] { return !dlg->property("visible").toBool(); }));
        const auto stored = ModelCatalogue::getCustomModels();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().productName(), QString("Local"));
        QCOMPARE(stored.first().type(), ModelType::claude);
        QCOMPARE(stored.first().thinkingBudget(), 2048);
        // The list on the page behind the dialog must show the new model without being reopened.
        QCOMPARE(item("customModelList")->property("count").toInt(), 1);
    }

    // A local server's model added in two clicks: "Find models", then the pick; no key.
    void addLocalModelByFindingIt()
    {
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setHandler([](const FakeRequest &r) {
            // The server knows this one path and answers 404 to everything else, so the two names
            // found can only have come from here.
            if (r.path == "/api/tags")
                return FakeResponse::json(200, R"({"models":[{"name":"llama3.2:3b"},{"name":"qwen3:8b"}]})");
            return FakeResponse::json(404, "{}");
        });
        openAt(1);
        QVERIFY(waitUntil([&] { return item("addModelButton") != nullptr; }));
        QMetaObject::invokeMethod(item("addModelButton"), "clicked");
        auto *dlg = item("modelDialog");
        QVERIFY(waitUntil([&] { return dlg->property("opened").toBool(); }));
        // The address is given without "/v1" on purpose; the pick below is expected to add it.
        item("urlField")->setProperty("text", server.baseUrl());
        QMetaObject::invokeMethod(item("findModelsButton"), "clicked");
        auto *combo = item("foundModelsCombo");
        QVERIFY(waitUntil([&] { return combo->property("visible").toBool(); }));
        QCOMPARE(combo->property("count").toInt(), 2);
        const QString shots = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            // The dialog may be a popup and not a visual item. The cast then gives null and the
            // window is taken from the root object.
            auto *window = qobject_cast<QQuickItem *>(dlg) ? qobject_cast<QQuickItem *>(dlg)->window() : nullptr;
            if (!window)
                window = qobject_cast<QQuickWindow *>(root.get());
            if (window)
                window->grabWindow().save(shots + QStringLiteral("/find_models.png"));
        }
        // Index 1 is the second name in the server's reply, qwen3:8b.
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 1));
        QCOMPARE(item("modelIdField")->property("text").toString(), QString("qwen3:8b"));
        QCOMPARE(item("urlField")->property("text").toString(), server.baseUrl() + "/v1");
        QMetaObject::invokeMethod(item("confirmModelButton"), "clicked");
        QVERIFY(waitUntil([&] { return !dlg->property("visible").toBool(); }));
        const auto stored = ModelCatalogue::getCustomModels();
        QCOMPARE(stored.size(), 1);
        // No display name was typed, so the pick must have filled it in with the model's name.
        QCOMPARE(stored.first().productName(), QString("qwen3:8b"));
        // The key was left empty and the save still went through, because the address is a local
        // one.
        QCOMPARE(stored.first().apiKey(), QString());
        // Without a key, the header has to be left out altogether, not sent with an empty value.
        QVERIFY(!server.requests().first().headers.contains("authorization"));

        // a server that is not running is said so under the button
        QMetaObject::invokeMethod(item("addModelButton"), "clicked");
        QVERIFY(waitUntil([&] { return dlg->property("opened").toBool(); }));
        // Relies on nothing listening on port 9 of this machine, so the connection fails and the
        // error path runs.
        item("urlField")->setProperty("text", "http://127.0.0.1:9/v1");
        QMetaObject::invokeMethod(item("findModelsButton"), "clicked");
        QVERIFY(waitUntil([&] { return !item("discovery")->property("errorText").toString().isEmpty(); }));
        // The message repeats the address as it was typed, "/v1" included.
        QCOMPARE(item("discovery")->property("errorText").toString(),
                 QString("No server answers at http://127.0.0.1:9/v1. Is it running?"));
    }
};

// Windows and the clipboard need a full GUI application object, so the guiless variant would not
// do here.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
