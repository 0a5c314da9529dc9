/*
 * Checks which language the program comes up in, how it switches while running, and what is shown
 * when a locale file is broken or absent. The translation tables sit in one TranslationService for
 * the whole process, so init() empties it and pins the device locale to en/US; results then depend
 * neither on the previous test nor on the machine. A typical test prepares the setting or the
 * device locale, calls initTranslations(), and compares the stored code, the controller's locale
 * and the text the service returns. Tests with damaged files point LocaleFiles at a temporary
 * folder, which cleanup() takes back.
 */
#include "i18n/locale_files.h"
#include "i18n/translation_service.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "test_support.h"
#include "theme/translation_controller.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>
#include <memory>

using Device = QPair<QString, QString>;

class TestTranslationController : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> env;
    // Set only by tests that replace the locales folder. It has to outlive their lookups, since
    // QTemporaryDir deletes the folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> localesDir;

    // A locales folder holding the real en_US file and the given broken files.
    void useLocalesWithBroken(const QStringList &brokenCodes)
    {
        localesDir = std::make_unique<QTemporaryDir>();
        // Must come before setLocalesDir() below, while pathFor() still leads to the real English
        // file.
        QFile::copy(LocaleFiles::pathFor("en_US"), localesDir->filePath("en_US.json"));
        for (const QString &code : brokenCodes) {
            QFile f(localesDir->filePath(code + ".json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // JSON cut off after the first key: the file exists and opens, so the failure comes
            // from parsing and not from a missing file.
            f.write("{ \"common\": ");
        }
        LocaleFiles::setLocalesDir(localesDir->path());
    }
    // The default is no locale code, so a key that was never written cannot pass for a stored
    // language.
    static QString stored() { return AppSetting::getUserStringConfig(SettingsKeys::AppLanguage, "<none>"); }
    // Asks the shared service and not a controller, which shows that the controller's tables
    // really arrived there.
    static QString text(const QString &key) { return TranslationService::instance()->translate(key); }

private Q_SLOTS:
    void init()
    {
        env = std::make_unique<TestEnvironment>();
        // The service outlives each test, so tables of an earlier language would otherwise still
        // answer lookups.
        TranslationService::instance()->clearTables();
        TranslationService::instance()->clearLocale();
        TranslationController::setDeviceLocaleForTesting(Device{"en", "US"});
    }
    void cleanup()
    {
        // The path is given up before the folder is deleted, so LocaleFiles does not point at a
        // removed directory in between.
        LocaleFiles::setLocalesDir(QString());
        localesDir.reset();
        env.reset();
    }

    void firstStartTakesTheDeviceLocale_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("German (Germany)") << "de" << "DE" << "de_DE" << "Abbrechen";
        QTest::newRow("Japanese") << "ja" << "JP" << "ja_JP" << "キャンセル";
        QTest::newRow("Chinese (Taiwan)") << "zh" << "TW" << "zh_TW" << "取消";
        QTest::newRow("English (UK) has no file") << "en" << "GB" << "en_US" << "Cancel";
        // Another country of the same language does not step in: zh_TW has a file, yet zh with HK
        // ends at English.
        QTest::newRow("Chinese (Hong Kong) has no file") << "zh" << "HK" << "en_US" << "Cancel";
        // German has a file only together with DE here: without a country the result is en_US, not
        // de_DE.
        QTest::newRow("no country counts as US") << "de" << "" << "en_US" << "Cancel";
        // Language and country come from outside the program and become part of a file name, so a
        // value with path separators must end at English like an unknown one.
        QTest::newRow("path-like language refused") << "../../x" << "Y" << "en_US" << "Cancel";
    }
    void firstStartTakesTheDeviceLocale()
    {
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(QString, expected);
        QFETCH(QString, cancel);
        TranslationController::setDeviceLocaleForTesting(Device{language, country});
        TranslationController c(nullptr);
        c.initTranslations();
        // The code stored is the one in use, not the device's: for en and GB the setting becomes
        // en_US.
        QCOMPARE(stored(), expected);
        QCOMPARE(c.currentLocale(), expected);
        // Exactly one table is kept. With German loaded there is no English table beside it.
        QCOMPARE(c.translations().keys(), QStringList{expected});
        QCOMPARE(text("common.actions.cancel"), cancel);
        QCOMPARE(c.translate("common.actions.cancel"), cancel);
        // Takes the route through Qt's installed translators with no context, which is the lookup
        // qsTrId() makes in QML.
        QCOMPARE(QCoreApplication::translate(nullptr, "common.actions.cancel"), cancel);
        // Qt's own texts carry a context and are never taken over.
        QCOMPARE(QCoreApplication::translate("QHttp", "common.actions.cancel"), QString("common.actions.cancel"));
    }

    void storedLanguageWins()
    {
        AppSetting::setUserStringConfig(SettingsKeys::AppLanguage, "fr_FR");
        // The device asks for German, so French below can only have come from the setting.
        TranslationController::setDeviceLocaleForTesting(Device{"de", "DE"});
        TranslationController c(nullptr);
        c.initTranslations();
        QCOMPARE(c.currentLocale(), QString("fr_FR"));
        QCOMPARE(stored(), QString("fr_FR"));
        QCOMPARE(text("settings.general.language.title"), QString("Langue"));
        // An unknown key comes back unchanged, so a missing text shows up as its key.
        QCOMPARE(text("no.such.key"), QString("no.such.key"));
    }

    void storedLanguageWithBrokenFileFallsBackToEnglish()
    {
        useLocalesWithBroken({"de_DE"});
        AppSetting::setUserStringConfig(SettingsKeys::AppLanguage, "de_DE");
        LogCapture log;
        TranslationController c(nullptr);
        c.initTranslations();
        QCOMPARE(log.count("Error loading locale file de_DE: "), 1);
        QCOMPARE(c.translations().keys(), QStringList{"en_US"});
        // The chosen language stays German although only the English table could be loaded. A
        // failed changeLocale() is different: there the old locale remains.
        QCOMPARE(c.currentLocale(), QString("de_DE"));
        // The German table is missing, so the English fallback answers.
        QCOMPARE(text("common.actions.cancel"), QString("Cancel"));
    }

    void missingEnglishIsLoggedOnce()
    {
        // The folder stays empty, so both the requested language and the English fallback fail,
        // and each must be logged once.
        localesDir = std::make_unique<QTemporaryDir>();
        LocaleFiles::setLocalesDir(localesDir->path());
        LogCapture log;
        TranslationController c(nullptr);
        c._loadLocale("it_IT");
        QCOMPARE(log.count("Error loading locale file it_IT: "), 1);
        QCOMPARE(log.count("Error loading locale file en_US: "), 1);
        QVERIFY(c.translations().isEmpty());
    }

    void malformedStoredCodeShowsEnglish()
    {
        // Lacks the language_COUNTRY shape of the other codes, so it is reported as a failed
        // initialisation, not as a locale file that could not be loaded.
        AppSetting::setUserStringConfig(SettingsKeys::AppLanguage, "english");
        LogCapture log;
        TranslationController c(nullptr);
        c.initTranslations();
        QCOMPARE(log.count("Error initializing translations: "), 1);
        QCOMPARE(text("common.actions.close"), QString("Close"));
    }

    void changeLocaleSwitchesEverything()
    {
        TranslationController c(nullptr);
        c.initTranslations();
        QCOMPARE(c.currentLocale(), QString("en_US"));
        // Attached after initTranslations(), so only the signals of the switch are counted.
        QSignalSpy localeSpy(&c, &TranslationController::currentLocaleChanged);
        QSignalSpy revisionSpy(&c, &TranslationController::revisionChanged);
        QVERIFY(c.changeLocale("ja_JP"));
        QCOMPARE(c.currentLocale(), QString("ja_JP"));
        QCOMPARE(stored(), QString("ja_JP"));
        QCOMPARE(localeSpy.count(), 1);
        // Only a lower bound: bindings need at least one step of the revision, and how many steps
        // a switch takes is left open.
        QVERIFY(revisionSpy.count() >= 1);
        QCOMPARE(c.translations().keys(), QStringList{"ja_JP"}); // the English table is gone
        QCOMPARE(TranslationService::instance()->tables().keys(), QStringList{"ja_JP"});
        QCOMPARE(text("common.actions.cancel"), QString("キャンセル"));
        // The language choice now names every language in Japanese.
        const QVariantList langs = c.languages();
        // The list has a fixed order that the indexes below rely on: 0 is en_US, 1 and 2 share a
        // flag, 4 is Japanese.
        QCOMPARE(langs.size(), 10);
        QCOMPARE(langs[0].toMap()["code"].toString(), QString("en_US"));
        QCOMPARE(langs[0].toMap()["name"].toString(), QString("英語"));
        QCOMPARE(langs[4].toMap()["name"].toString(), QString("日本語"));
        QCOMPARE(langs[2].toMap()["flag"], langs[1].toMap()["flag"]); // zh_TW shows the zh_CN flag
        QCOMPARE(langs[2].toMap()["flagIcon"], langs[1].toMap()["flagIcon"]);
        for (const QVariant &l : langs) {
            // A file next to the program, or the copy compiled into it.
            const QUrl flag(l.toMap()["flagIcon"].toString());
            // QFile does not open qrc: URLs, so qrc:/a/b.svg is turned into :/a/b.svg; any other
            // URL is taken as a local file.
            const QString path = flag.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + flag.path() : flag.toLocalFile();
            QVERIFY2(QFile::exists(path), qPrintable(flag.toString()));
        }
        // A key missing from Japanese now shows the key itself.
        QCOMPARE(text("only.in.english"), QString("only.in.english"));
    }

    void choosingTheCurrentLanguageKeepsItsTable()
    {
        TranslationController c(nullptr);
        c.initTranslations();
        // Overwrites what initTranslations() stored. Without this the check for en_US below would
        // pass even if changeLocale() wrote nothing.
        AppSetting::setUserStringConfig(SettingsKeys::AppLanguage, "tampered");
        QVERIFY(c.changeLocale("en_US"));
        // A switch drops the table of the old language. Here old and new are the same, and the
        // table must survive.
        QCOMPARE(c.translations().keys(), QStringList{"en_US"});
        QCOMPARE(stored(), QString("en_US"));
        QCOMPARE(text("common.actions.cancel"), QString("Cancel"));
    }

    void failedChangeLeavesTheOldLanguage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("broken file") << "fr_FR";
        QTest::newRow("no file") << "xx_XX";
        // Steps out of the locales folder, so it is refused although en_US itself is a valid code.
        QTest::newRow("path") << "../en_US";
    }
    void failedChangeLeavesTheOldLanguage()
    {
        QFETCH(QString, code);
        useLocalesWithBroken({"fr_FR"});
        TranslationController c(nullptr);
        c.initTranslations();
        // Capturing starts after initTranslations(), so the count covers the failed change alone.
        LogCapture log;
        QSignalSpy localeSpy(&c, &TranslationController::currentLocaleChanged);
        QVERIFY(!c.changeLocale(code));
        QCOMPARE(log.count("Error loading locale file " + code + ": "), 1);
        QCOMPARE(c.currentLocale(), QString("en_US"));
        QCOMPARE(stored(), QString("en_US"));
        QCOMPARE(localeSpy.count(), 0);
        QCOMPARE(text("common.actions.cancel"), QString("Cancel"));
    }

    void parameterisedLookup()
    {
        TranslationController c(nullptr);
        c.initTranslations();
        // The pair fills the place named "error" in the text, giving "disk full" after the colon.
        QCOMPARE(c.translateParams("aichatpage.errors.load_chats", {{"error", "disk full"}}),
                 QString("Could not load the chats: disk full"));
    }

    void qmlTextsFollowTheLanguage()
    {
        TranslationController *c = TranslationController::instance();
        c->initTranslations();
        // Compares addresses, not contents: both must hand out the same map, so a copy with equal
        // entries would fail.
        QCOMPARE(&AppTranslations::keys(), &c->translations());
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // byCall reads revision first because a call to translate() gives the binding nothing to
        // watch; that read makes it run again after a switch. byId has no such read and must still
        // follow the language.
        component.setData(R"(
            import QtQuick
            import Quorlin
            Item {
                property string byId: qsTrId("common.actions.cancel")
                property string byCall: { TranslationController.revision; return TranslationController.translate("common.actions.close") }
                property string locale: TranslationController.currentLocale
                property string firstLanguage: TranslationController.languages[0].name
            })", QUrl());
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        QCOMPARE(item->property("byId").toString(), QString("Cancel"));
        QCOMPARE(item->property("byCall").toString(), QString("Close"));
        // No event loop runs between the switch and the checks, so the bindings have to be up to
        // date when changeLocale() returns.
        QVERIFY(c->changeLocale("de_DE"));
        QCOMPARE(item->property("byId").toString(), QString("Abbrechen"));
        QCOMPARE(item->property("byCall").toString(), QString("Schließen"));
        QCOMPARE(item->property("locale").toString(), QString("de_DE"));
        QCOMPARE(item->property("firstLanguage").toString(), QString("Englisch"));
    }
};

QTEST_MAIN(TestTranslationController)
#include "tst_translation_controller.moc"
