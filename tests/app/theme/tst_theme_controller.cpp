/*
 * Starts the theme controller with different stored settings, then checks the scheme, brightness,
 * colours, fonts and signals that come out, last of all through QML bindings. A controller shows
 * the stored choices only after start(), so the tests write settings first, attach their spies
 * next and then start it. Expected colours are built by SchemeGenerator and compared with the
 * controller's map. Tests of saving make a second controller on the same settings and expect it to
 * come up with the choice of the first.
 */
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "test_support.h"
#include "theme/scheme_generator.h"
#include "theme/theme_controller.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>
#include <memory>

class TestThemeController : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> env;

    // Builds the expected colour with the generator instead of naming it, so a check fails when
    // the controller picks the wrong scheme or brightness, not when a palette is retuned.
    static QColor primaryOf(ThemeScheme s, bool dark) { return SchemeGenerator::build(s, dark).primary; }

private Q_SLOTS:
    // Qt Test calls this before each data row too, not just once per function. The rows of
    // storedChoices need that: "unknown" stores no dark choice and expects light, although the row
    // before it stored true.
    void init() { env = std::make_unique<TestEnvironment>(); }
    // Runs after a failed check as well. Resetting here ends the old environment before init()
    // builds the next; the assignment in init() alone would construct the new one first.
    void cleanup() { env.reset(); }

    void initialStateIsLightMaterial()
    {
        // start() is left out on purpose of the check: light material is the state before any
        // setting is read, while a start with nothing stored gives gold.
        ThemeController c(nullptr);
        QCOMPARE(c.isDarkMode(), false);
        QCOMPARE(c.currentSchemeName(), QString("material"));
        QCOMPARE(c.themeMode(), ThemeController::ThemeMode::Light);
        QCOMPARE(c.colors().value("primary").value<QColor>(), primaryOf(ThemeScheme::material, false));
        // The number is fixed here and in qmlBindingsRedraw, so a scheme added to the offered
        // names needs both places changed.
        QCOMPARE(c.schemeNames().size(), 67);
        QVERIFY(!c.schemeNames().contains("custom"));
    }

    void storedChoices_data()
    {
        QTest::addColumn<QVariant>("scheme"); // invalid: nothing stored
        QTest::addColumn<QVariant>("dark");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("expectDark");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << "gold" << false;
        QTest::newRow("exact name") << QVariant("materialHc") << QVariant(true) << "materialHc" << true;
        // This row alone cannot tell a match that ignores case from the fallback, since both end
        // at gold. The next row can: SHADZINC would become shadZinc if case were ignored, but gold
        // is expected.
        QTest::newRow("other case") << QVariant("Gold") << QVariant(false) << "gold" << false;
        QTest::newRow("case of another") << QVariant("SHADZINC") << QVariant(true) << "gold" << true;
        QTest::newRow("unknown") << QVariant("rainbow") << QVariant() << "gold" << false;
        // An empty string is a valid QVariant, so this row does write the key, unlike "nothing
        // stored".
        QTest::newRow("empty") << QVariant("") << QVariant() << "gold" << false;
        QTest::newRow("last offered") << QVariant("shadZinc") << QVariant() << "shadZinc" << false;
    }
    void storedChoices()
    {
        QFETCH(QVariant, scheme);
        QFETCH(QVariant, dark);
        QFETCH(QString, expected);
        QFETCH(bool, expectDark);
        if (scheme.isValid())
            AppSetting::setUserStringConfig(SettingsKeys::ThemeScheme, scheme.toString());
        if (dark.isValid())
            AppSetting::setUserBoolConfig(SettingsKeys::DarkMode, dark.toBool());
        ThemeController c(nullptr);
        // Attached between construction and start(), because the signal counted below is sent
        // during start().
        QSignalSpy themeSpy(&c, &ThemeController::themeChanged);
        c.start();
        QCOMPARE(c.currentSchemeName(), expected);
        QCOMPARE(c.isDarkMode(), expectDark);
        QCOMPARE(c.themeMode(), expectDark ? ThemeController::ThemeMode::Dark : ThemeController::ThemeMode::Light);
        // One signal is expected even when scheme and brightness both differ from the initial
        // state, as in the "exact name" row.
        QCOMPARE(themeSpy.count(), 1);
        // Dereferenced without a check, so the expected column has to hold an exact scheme name.
        const auto s = *ThemeSchemes::fromName(expected);
        QCOMPARE(c.colors().value("surface").value<QColor>(), SchemeGenerator::build(s, expectDark).surface);
        QCOMPARE(c.activeTheme().colors, (expectDark ? c.darkTheme() : c.lightTheme()).colors);
        // Nothing is written by reading.
        QCOMPARE(AppSetting::isConfigExist(SettingsKeys::ThemeScheme), scheme.isValid());
    }

    void toggleTwiceReturnsToTheStart()
    {
        ThemeController c(nullptr);
        c.start();
        const QVariantMap light = c.colors();
        QSignalSpy darkSpy(&c, &ThemeController::isDarkModeChanged);
        c.toggleTheme();
        QVERIFY(c.isDarkMode());
        QCOMPARE(c.themeMode(), ThemeController::ThemeMode::Dark);
        // The default passed is the opposite of the expected value, here and after the second
        // toggle, so a key that was never written fails the check.
        QCOMPARE(AppSetting::getUserBoolConfig(SettingsKeys::DarkMode, false), true);
        QCOMPARE(c.colors().value("primary").value<QColor>(), primaryOf(ThemeScheme::gold, true));
        c.toggleTheme();
        QVERIFY(!c.isDarkMode());
        QCOMPARE(AppSetting::getUserBoolConfig(SettingsKeys::DarkMode, true), false);
        // Compares the whole map with the one taken before the first toggle, so a single colour
        // left over from dark mode is noticed.
        QCOMPARE(c.colors(), light);
        QCOMPARE(darkSpy.count(), 2);
        // A new start reads the choice back.
        ThemeController again(nullptr);
        again.start();
        QVERIFY(!again.isDarkMode());
    }

    void setSchemeStoresAndApplies()
    {
        ThemeController c(nullptr);
        c.start();
        // The spies come after start(), so its own themeChanged is not counted and one setScheme()
        // must give exactly one of each signal.
        QSignalSpy schemeSpy(&c, &ThemeController::currentSchemeChanged);
        QSignalSpy themeSpy(&c, &ThemeController::themeChanged);
        c.setScheme(QStringLiteral("tealM3"));
        QCOMPARE(c.currentScheme(), ThemeScheme::tealM3);
        QCOMPARE(AppSetting::getUserStringConfig(SettingsKeys::ThemeScheme, ""), QString("tealM3"));
        QCOMPARE(schemeSpy.count(), 1);
        QCOMPARE(themeSpy.count(), 1);
        QCOMPARE(c.colors().value("primary").value<QColor>(), primaryOf(ThemeScheme::tealM3, false));

        c.setScheme(QStringLiteral("TealM3")); // not a scheme name: nothing happens
        c.setScheme(QString());
        QCOMPARE(c.currentScheme(), ThemeScheme::tealM3);
        // Still 1 from tealM3: a refused name neither changes the scheme nor announces anything.
        QCOMPARE(themeSpy.count(), 1);

        ThemeController again(nullptr);
        again.start();
        QCOMPARE(again.currentSchemeName(), QString("tealM3"));
    }

    void everyTextGetsTheCjkFallback()
    {
        ThemeController c(nullptr);
        c.start();
        const QStringList families = QGuiApplication::font().families();
        // Guards the next line, which takes the last five names: with 7 families mid(2) is
        // compared, while fewer than 5 would give a negative start. The fallback belongs at the
        // end so that the preferred families are tried first.
        QVERIFY(families.size() >= 5);
        QCOMPARE(families.mid(families.size() - 5), AppThemes::cjkFallbackFamilies());
        QCOMPARE(c.fontFamilies(), families);
        const QVariantMap fonts = c.fonts();
        QVERIFY(fonts.contains("bodyMedium") && fonts.contains("dialogTitle"));
        QVERIFY(fonts.value("titleLarge").value<QFont>().families().contains("Noto Sans CJK JP"));
    }

    void qmlBindingsRedraw()
    {
        // QML has to see this very object: further down c->toggleTheme() is expected to change the
        // item's properties. A local controller as in the other tests would leave the bindings
        // untouched.
        ThemeController *c = ThemeController::instance();
        c->start();
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Quorlin
            Item {
                property color primary: ThemeController.colors.primary
                property bool dark: ThemeController.isDarkMode
                property string scheme: ThemeController.currentScheme
                property int schemes: ThemeController.schemeNames.length
                function choose(name) { ThemeController.setScheme(name) }
            })", QUrl());
        // Declared after the engine and the component, so it is destroyed before them.
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        QCOMPARE(item->property("scheme").toString(), QString("gold"));
        QCOMPARE(item->property("schemes").toInt(), 67);
        // An untyped parameter of a QML function is a QVariant to the meta-object system, so the
        // name is wrapped in one; a plain QString argument would not match the signature. The call
        // is direct, and the bindings must have followed by the time it returns.
        QMetaObject::invokeMethod(item.get(), "choose", Q_ARG(QVariant, QVariant("redM3")));
        QCOMPARE(item->property("scheme").toString(), QString("redM3"));
        QCOMPARE(item->property("primary").value<QColor>(), primaryOf(ThemeScheme::redM3, false));
        c->toggleTheme();
        QVERIFY(item->property("dark").toBool());
        QCOMPARE(item->property("primary").value<QColor>(), primaryOf(ThemeScheme::redM3, true));
    }
};

// The test class lives in a .cpp file, so the moc output included after this line supplies its
// meta-object; without it the program does not link.
QTEST_MAIN(TestThemeController)
#include "tst_theme_controller.moc"
