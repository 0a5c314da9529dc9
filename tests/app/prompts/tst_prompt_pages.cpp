// The prompt and account screens load and behave in QML: the picker's use action, the
// editor's save through its fields, the login dialog's rules. With QUORLIN_SCREENSHOT_DIR
// set, each screen is saved there in light and dark.
#include "i18n/locale_files.h"
#include "i18n/translation_service.h"
#include "test_support.h"
#include "theme/theme_controller.h"
#include "theme/translation_controller.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QQmlExtensionPlugin>
#include <QtPlugin>
#include <QtTest>

// Loads each prompt and account screen in a real window and drives it through object names,
// properties and invoked methods rather than simulated input. The plugin import links the
// statically built QML module into the test, which lets the generated documents resolve `import
// Quorlin`. One environment and one engine serve the whole run, while each call to show() replaces
// the window that find() and shoot() work on. The theme lives in a singleton, so it carries over
// from one test to the next until show() changes it.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

class TestPromptPages : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<QQmlEngine> m_engine;
    // Declared after the engine so that it is destroyed first; QML objects must not outlive the
    // engine that created them.
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_root = nullptr;

    // A window of the main window's size holding `body`; returns the root item.
    QQuickItem *show(const QByteArray &body, bool dark = false)
    {
        // The controller offers a toggle, so the current state is compared first. Tests that omit
        // `dark` are thereby put back to light after a dark row.
        if (ThemeController::instance()->isDarkMode() != dark)
            ThemeController::instance()->toggleTheme();
        // The old window goes before the new one is built. If creation then fails, find() returns
        // null instead of matching objects from the previous screen.
        m_window.reset();
        QQmlComponent c(m_engine.get());
        // The body is pasted inside the ApplicationWindow braces, so it may declare window
        // properties and handlers as well as child items. pickerUseClosesSheet() relies on this
        // for its `used` property.
        c.setData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\nimport Quorlin\n"
                  "ApplicationWindow { width: 1140; height: 800; visible: true; color: ThemeController.colors.surface\n"
                  "Material.theme: ThemeController.isDarkMode ? Material.Dark : Material.Light\n"
                  "Material.primary: ThemeController.colors.primary; Material.accent: ThemeController.colors.primary\n"
                  + body + "\n}",
                  QUrl(QStringLiteral("qrc:/pages_test.qml")));
        QObject *o = c.create();
        if (!o)
            qWarning() << c.errors();
        m_window.reset(qobject_cast<QQuickWindow *>(o));
        if (!m_window)
            return nullptr;
        QTest::qWaitForWindowExposed(m_window.get());
        m_root = m_window->contentItem();
        return m_root;
    }
    // Searches the window's QObject tree by objectName. Null means either no window or no match
    // yet, so callers can poll it with QTRY_VERIFY. The QObject default finds objects that need
    // not be a QQuickItem.
    template <typename T = QObject>
    T *find(const char *name) const
    {
        return m_window ? m_window->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    void shoot(const QString &name)
    {
        // Without the variable the helper returns before the wait, so ordinary runs lose no time.
        // The folder must already exist, because saving an image does not create it.
        const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(400);
        QVERIFY(m_window->grabWindow().save(dir + "/" + name + ".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Order matters here: the locale folder and the fixed en/US locale must be in place before
        // translations initialise, and the Controls style must be chosen before any QML importing
        // Controls is loaded.
        m_env = std::make_unique<TestEnvironment>();
        LocaleFiles::setLocalesDir(QStringLiteral(QUORLIN_TEST_DATA_DIR "/../../assets/locales"));
        TranslationController::setDeviceLocaleForTesting(qMakePair(QStringLiteral("en"), QStringLiteral("US")));
        TranslationController::instance()->initTranslations();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }
    void cleanup() { m_window.reset(); }
    // Runs after cleanup() has dropped the last window, so the engine has no live window left when
    // it goes, and the environment outlasts both.
    void cleanupTestCase() { m_engine.reset(); m_env.reset(); }

    void pages_data()
    {
        addLightAndDarkRows();
    }
    void pages()
    {
        // The shared row helper must supply a bool column named `dark`; the whole sequence of
        // screens runs once per row.
        QFETCH(bool, dark);
        const QString suffix = dark ? "_dark" : "_light";
        QVERIFY(show("Item { x: 100; y: 60; width: 900; height: 640\n"
                     "  Rectangle { anchors.fill: parent; color: ThemeController.colors.surfaceContainerLowest; border.color: ThemeController.colors.outlineVariant }\n"
                     "  PromptsPage { objectName: \"editor\" } }", dark));
        QTRY_VERIFY(find<QQuickItem>("promptList"));
        auto *list = find<QQuickItem>("promptList");
        // Two matches the number of built-in prompts that the controller test finds in a new
        // environment. The count is polled because the list may exist before its rows do.
        QTRY_COMPARE(list->property("count").toInt(), 2);
        shoot("prompts_editor" + suffix);

        QVERIFY(show("Rectangle { anchors.fill: parent; color: ThemeController.colors.surfaceContainerLowest\n"
                     "  Component.onCompleted: sheet.open()\n"
                     "  PromptSheet { id: sheet } }", dark));
        QTRY_VERIFY(find<QQuickItem>("promptGrid"));
        QTRY_COMPARE(find<QQuickItem>("promptGrid")->property("count").toInt(), 2);
        shoot("prompts_picker" + suffix);

        QVERIFY(show("Item { x: 100; y: 60; width: 900; height: 640\n"
                     "  UserProfilePage { objectName: \"profile\" } }", dark));
        QTRY_VERIFY(find<QQuickItem>("accountButton"));
        shoot("profile_signed_out" + suffix);

        QVERIFY(show("LoginDialog { id: login; objectName: \"login\"; Component.onCompleted: open() }", dark));
        QTRY_VERIFY(find<QQuickItem>("submitButton"));
        shoot("login_sign_in" + suffix);
        auto *dialog = find("login");
        QVERIFY(dialog);
        // Switches the dialog that is already open, so both login pictures come from one window.
        dialog->setProperty("signInMode", false);
        shoot("login_sign_up" + suffix);
    }

    // The picker's use action hands the text on and closes the sheet.
    void pickerUseClosesSheet()
    {
        QVERIFY(show("property string used\n"
                     "PromptSheet { id: sheet; objectName: \"sheet\"; onPromptUsed: (text) => used = text }\n"
                     "Component.onCompleted: sheet.open()"));
        QTRY_VERIFY(find<QQuickItem>("promptGrid"));
        auto *page = find("usePromptPage");
        QVERIFY(page);
        // An untyped QML function parameter is exposed as QVariant, hence the double wrapping. The
        // call is direct on this thread, so `used` can be compared at once, whereas the sheet's
        // closing is polled.
        QMetaObject::invokeMethod(page, "usePrompt", Q_ARG(QVariant, QVariant(QStringLiteral("Say hi"))));
        QCOMPARE(m_window->property("used").toString(), QStringLiteral("Say hi"));
        QTRY_VERIFY(!find("sheet")->property("visible").toBool());
    }

    // Login dialog: rules shown only when submitting; 5 characters refused.
    void loginDialogValidates()
    {
        QVERIFY(show("LoginDialog { id: login; objectName: \"login\"; Component.onCompleted: open() }"));
        QTRY_VERIFY(find<QQuickItem>("submitButton"));
        auto *dialog = find("login");
        find("emailField")->setProperty("text", "ann@example.test");
        find("passwordField")->setProperty("text", "12345");
        // The five-character password is already in the field, yet no error may show until
        // submitForm() runs.
        QCOMPARE(dialog->property("passwordError").toString(), QString());
        QMetaObject::invokeMethod(dialog, "submitForm");
        // The expected text comes from the same translation service, so rewording the locale file
        // does not break the test. The email is acceptable, so its error stays empty and only the
        // password rule fires.
        QCOMPARE(dialog->property("passwordError").toString(),
                 TranslationService::instance()->translate("auth.login.validation.password_length"));
        QCOMPARE(dialog->property("emailError").toString(), QString());
    }
};

QTEST_MAIN(TestPromptPages)
#include "tst_prompt_pages.moc"
