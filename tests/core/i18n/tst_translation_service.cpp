/*
 * Tests how TranslationService picks a table, fills in parameters and announces changes. All tests
 * share the one instance(), so init() clears tables, locale and fallback before each function and
 * data row; otherwise a table left by one row could answer the lookup of the next. Tables are set
 * directly, so no locale file is read.
 */
#include "i18n/translation_service.h"

#include <QtTest>

using Table = TranslationService::Table;

class TestTranslationService : public QObject {
    Q_OBJECT
    TranslationService *s = TranslationService::instance();

private Q_SLOTS:
    void init()
    {
        s->clearTables();
        s->clearLocale();
        s->setFallbackLocale("en_US");
    }

    void lookupRule_data()
    {
        QTest::addColumn<QStringList>("tables"); // codes holding key "k" with value "<code>"
        QTest::addColumn<QString>("locale");     // "" = no locale set
        QTest::addColumn<QString>("expected");
        const QStringList all{"de_DE", "de_AT", "en_US", "en"};
        QTest::newRow("no locale gives the key") << all << QString() << "k";
        QTest::newRow("full code first") << all << "de_DE" << "de_DE";
        // The language part "de" matches de_AT, which is preferred to the fallback even though
        // en_US is loaded.
        QTest::newRow("same language next") << QStringList{"de_AT", "en_US"} << "de_DE" << "de_AT";
        QTest::newRow("fallback en_US") << QStringList{"fr_FR", "en_US", "en"} << "de_DE" << "en_US";
        QTest::newRow("then plain en") << QStringList{"fr_FR", "en"} << "de_DE" << "en";
        QTest::newRow("other languages never") << QStringList{"fr_FR", "ja_JP"} << "de_DE" << "k";
        QTest::newRow("nothing loaded") << QStringList{} << "zh_CN" << "k";
    }
    void lookupRule()
    {
        QFETCH(QStringList, tables);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // Each table's value is its own code, so the translated text tells which table answered.
        for (const QString &code : tables)
            s->setTable(code, Table{{"k", code}});
        // "de_DE" is split into "de" and "DE"; an empty code leaves the locale unset, as init()
        // left it.
        if (!locale.isEmpty())
            s->setLocale(locale.section('_', 0, 0), locale.section('_', 1, 1));
        QCOMPARE(s->translate("k"), expected);
        // A result equal to the key means that nothing was found, which works because no table
        // here has the code "k".
        QCOMPARE(s->contains("k"), expected != "k");
    }

    void missingKeyInCurrentTableShowsKey()
    {
        s->setTable("ja_JP", Table{{"a", "あ"}});
        s->setLocale("ja", "JP");
        QCOMPARE(s->translate("a"), QString("あ"));
        QCOMPARE(s->translate("settings.general.title"), QString("settings.general.title"));
    }

    void parameters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("params"); // name, value, name, value...
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << "Failed: @error" << QStringList{"error", "boom"} << "Failed: boom";
        QTest::newRow("every occurrence") << "@n and @n" << QStringList{"n", "1"} << "1 and 1";
        // Parameters are applied one after the other to the growing result: "@a @b" becomes "@b
        // @b", then "x x".
        QTest::newRow("in turn") << "@a @b" << QStringList{"a", "@b", "b", "x"} << "x x";
        QTest::newRow("unknown stays") << "@other" << QStringList{"error", "e"} << "@other";
        QTest::newRow("no params") << "plain" << QStringList{} << "plain";
    }
    void parameters()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, params);
        QFETCH(QString, expected);
        TranslationService::Params list;
        // Reads names and values in pairs; the bound keeps i + 1 inside the list.
        for (int i = 0; i + 1 < params.size(); i += 2)
            list.append({params[i], params[i + 1]});
        s->setTable("en_US", Table{{"msg", text}});
        s->setLocale("en", "US");
        QCOMPARE(s->translateParams("msg", list), expected);
    }

    void changesBumpRevisionAndSignal()
    {
        // Created after init() has run, so the changes made there are not counted.
        QSignalSpy spy(s, &TranslationService::changed);
        const int before = s->revision();
        // An empty table counts as a change too: this call and setLocale give the two signals.
        s->setTable("en_US", {});
        s->setLocale("en", "US");
        QCOMPARE(spy.count(), 2);
        QVERIFY(s->revision() > before);
        // A language switch is one change, so bound texts are re-read once.
        s->apply({{"de_DE", Table{{"k", "v"}}}}, "de", "DE");
        QCOMPARE(spy.count(), 3);
        QCOMPARE(s->localeCode(), QString("de_DE"));
        // apply() replaces the whole set of tables, so the en_US table from above is gone.
        QCOMPARE(s->tables().keys(), QStringList{"de_DE"});
        QCOMPARE(s->translate("k"), QString("v"));
    }
};

QTEST_GUILESS_MAIN(TestTranslationService)
#include "tst_translation_service.moc"
