/*
 * Checks how the typed settings getters and setters treat values of other types, missing keys, a
 * store that cannot be written and a damaged file. Conversion tests put a raw QVariant into the
 * store through _getPrefs(), so that no setter shapes it, then read it with a typed getter and
 * compare both the answer and the log lines. Tests about the file itself point the store at a path
 * with setStoreFile() and look at what ends up in the folder. The last test pins built-in default
 * values.
 */
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "common/quorlin_error.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

class TestAppSetting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() and cleanup() around every test function and every data row, so the key
    // "k" can be reused with a new environment each time.
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void missingKeyGivesDefault()
    {
        QCOMPARE(AppSetting::getUserStringConfig("nope", "dflt"), QString("dflt"));
        QCOMPARE(AppSetting::getUserBoolConfig("nope", true), true);
        QCOMPARE(AppSetting::getUserIntConfig("nope", 17), 17);
        // Asked after three reads with defaults: a getter that wrote its default back would make
        // the key exist here.
        QVERIFY(!AppSetting::isConfigExist("nope"));
    }

    void boolConversions_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("dflt");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("logs");
        QTest::newRow("bool true") << QVariant(true) << false << true << false;
        QTest::newRow("text TRUE") << QVariant("TRUE") << false << true << false;
        // The default is true, so the false answer proves that text which is not recognised counts
        // as false and does not fall back to the default.
        QTest::newRow("text yes") << QVariant("yes") << true << false << false;
        QTest::newRow("int 0") << QVariant(0) << true << false << false;
        QTest::newRow("int 2") << QVariant(2) << false << true << false;
        // A real number is refused: the getter answers the default and logs the type. As 1.5 is
        // nonzero, true alone would not show this; the log line does.
        QTest::newRow("real") << QVariant(1.5) << true << true << true;
    }
    void boolConversions()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, dflt);
        QFETCH(bool, expected);
        QFETCH(bool, logs);
        AppSetting::_getPrefs()->setValue("k", stored);
        // Created after the write, so the counted lines come from the getter.
        LogCapture log;
        QCOMPARE(AppSetting::getUserBoolConfig("k", dflt), expected);
        QCOMPARE(log.count("Invalid type for bool config: double"), logs ? 1 : 0);
    }

    void intConversions_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("int") << QVariant(7) << qint64(7) << QString();
        QTest::newRow("text 42") << QVariant("42") << qint64(42) << QString();
        QTest::newRow("text -3") << QVariant("-3") << qint64(-3) << QString();
        // The text must be a whole number. "4.2" is not cut to 4 but gives the default 99 and one
        // log line.
        QTest::newRow("text 4.2") << QVariant("4.2") << qint64(99) << QString("Invalid type for int config: QString");
        QTest::newRow("real 4.9") << QVariant(4.9) << qint64(4) << QString();
        // Reals are cut towards zero without a log line: -4.9 gives -4, where rounding down would
        // give -5.
        QTest::newRow("real -4.9") << QVariant(-4.9) << qint64(-4) << QString();
        QTest::newRow("bool") << QVariant(true) << qint64(99) << QString("Invalid type for int config: bool");
    }
    void intConversions()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, expected);
        QFETCH(QString, logLine);
        AppSetting::_getPrefs()->setValue("k", stored);
        LogCapture log;
        QCOMPARE(AppSetting::getUserIntConfig("k", 99), expected);
        // An empty logLine means silence is expected, so the shared prefix is counted to catch a
        // complaint about any type.
        if (!logLine.isEmpty())
            QCOMPARE(log.count(logLine), 1);
        else
            QCOMPARE(log.count("Invalid type"), 0);
    }

    void stringFromOtherTypes()
    {
        AppSetting::setUserBoolConfig("b", true);
        AppSetting::setUserIntConfig("i", 42);
        QCOMPARE(AppSetting::getUserStringConfig("b", ""), QString("true"));
        QCOMPARE(AppSetting::getUserStringConfig("i", ""), QString("42"));
    }

    // Stored empty text is a value, not a missing key, so the default "x" must not replace it.
    void emptyTextExists()
    {
        QVERIFY(AppSetting::setUserStringConfig("e", ""));
        QVERIFY(AppSetting::isConfigExist("e"));
        QCOMPARE(AppSetting::getUserStringConfig("e", "x"), QString());
    }

    // Values keep their type across a restart of the store: a reopened file still knows
    // the integer from the real and the text from the number.
    void typesSurviveReopen()
    {
        AppSetting::setUserIntConfig("int", 2);
        AppSetting::setUserStringConfig("text", "4.2");
        AppSetting::setUserBoolConfig("flag", false);
        // A real without a fraction is the hard case: written to the file as plain 4, it would
        // come back as an integer.
        AppSetting::_getPrefs()->setValue("real", 4.0);
        // QSettings may hold writes back, so they are flushed before the file is opened again.
        AppSetting::_getPrefs()->sync();
        AppSetting::setStoreFile(m_env->settingsFile()); // drop the instance, reopen the file
        QCOMPARE(AppSetting::_getPrefs()->value("int").typeId(), int(QMetaType::LongLong));
        QCOMPARE(AppSetting::_getPrefs()->value("real").typeId(), int(QMetaType::Double));
        QCOMPARE(AppSetting::getUserBoolConfig("int", false), true);
        // Had the text come back as a real, this would give 4; the default 5 shows it is still
        // text.
        QCOMPARE(AppSetting::getUserIntConfig("text", 5), 5);
        QCOMPARE(AppSetting::getUserBoolConfig("flag", true), false);
        QCOMPARE(AppSetting::getUserIntConfig("real", 0), 4);
    }

    void writeReplacesType()
    {
        AppSetting::setUserIntConfig("k", 3);
        AppSetting::setUserStringConfig("k", "hello");
        // "hello" is no number, so the default -1 is right; 3 would mean the old integer survived
        // the second write.
        QCOMPARE(AppSetting::getUserIntConfig("k", -1), -1);
        QCOMPARE(AppSetting::getUserStringConfig("k", ""), QString("hello"));
    }

    void keysAreCaseSensitive()
    {
        AppSetting::setUserStringConfig("Theme", "a");
        QCOMPARE(AppSetting::getUserStringConfig("theme", "none"), QString("none"));
    }

    void failingStoreIsReported()
    {
        // a store whose folder is a regular file cannot be written, even by root
        const QString blocker = m_env->path() + "/blocker";
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        AppSetting::setStoreFile(blocker + "/settings.json");
        LogCapture log;
        QCOMPARE(AppSetting::setUserStringConfig("k", "v"), false);
        QCOMPARE(log.count("Error setting string config: "), 1);
        // Each setter must return false and log once under its own text, which is why the three
        // messages are counted separately.
        QCOMPARE(AppSetting::setUserBoolConfig("k", true), false);
        QCOMPARE(AppSetting::setUserIntConfig("k", 1), false);
        QCOMPARE(log.count("Error setting bool config: "), 1);
        QCOMPARE(log.count("Error setting int config: "), 1);
        // getters still answer with the default
        QCOMPARE(AppSetting::getUserStringConfig("k", "d"), QString("d"));
    }

    void damagedFileIsKeptAside()
    {
        {
            // The inner block ends the life of this QFile, which closes it and puts the bytes on
            // disk before the store opens the same path.
            QFile f(m_env->settingsFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"keyCustomModels\": \"precious\", broken");
        }
        AppSetting::setStoreFile(m_env->settingsFile());
        LogCapture log;
        QCOMPARE(AppSetting::getUserStringConfig("keyCustomModels", "gone"), QString("gone"));
        // Writing must work again after the damage, yet the old bytes must survive under another
        // name.
        QVERIFY(AppSetting::setUserStringConfig("a", "b"));
        const QStringList aside = QDir(m_env->path()).entryList({"settings.json.damaged-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(m_env->path() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().contains("precious"));
        QVERIFY(log.contains("kept aside"));
    }

    void defaultsTable()
    {
        QCOMPARE(SettingsKeys::defaultValue("theme_scheme").toString(), QString("gold"));
        QCOMPARE(SettingsKeys::defaultValue("notes_order_by").toInt(), 0);
        QCOMPARE(SettingsKeys::defaultValue("proxyurl_index").toInt(), -1);
        // This key is built from a notebook name, so the default has to be found for a composed
        // key and not just for fixed ones.
        QCOMPARE(SettingsKeys::defaultValue(SettingsKeys::lastNoteIdKey("nb")).toString(), QString("-1"));
        QVERIFY(SettingsKeys::defaultValue("downCfgUrl").toString().endsWith("/velmora/cfgmac.json"));
        QVERIFY(SettingsKeys::defaultValue("downModelsUrl").toString().startsWith("http"));
        QCOMPARE(SettingsKeys::defaultValue("proxy_urls").toString().split(';').size(), 4);
        QCOMPARE(SettingsKeys::defaultValue("cloudflarePathID").toString().size(), 32);
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
};

QTEST_GUILESS_MAIN(TestAppSetting)
#include "tst_app_setting.moc"
