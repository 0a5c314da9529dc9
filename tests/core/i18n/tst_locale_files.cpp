/*
 * Checks the JSON translation tables in two ways: small files written by the tests pin down how
 * LocaleFiles flattens and rejects input, and the shipped tables are compared with each other,
 * with a list of required keys and with the string literals in the sources. The helpers in the
 * anonymous namespace collect those keys by reading the repository, so the tests need
 * QUORLIN_TEST_DATA_DIR to lie two levels below its root. The locales directory is state shared by
 * the whole process: a test that points it at a temporary folder relies on cleanup() to reset it
 * before the shipped tables are read.
 */
#include "common/quorlin_error.h"
#include "i18n/app_languages.h"
#include "i18n/locale_files.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using Table = TranslationService::Table;

namespace {
// absoluteFilePath joins the parts without resolving "..", so the result still ends in "../..";
// that is enough for opening files and for iterating.
QString sourceRoot()
{
    // tests/data -> repository root
    return QDir(QStringLiteral(QUORLIN_TEST_DATA_DIR)).absoluteFilePath(QStringLiteral("../.."));
}

QStringList requiredKeys()
{
    QFile f(QDir(sourceRoot()).absoluteFilePath(QStringLiteral("tests/core/i18n/required_keys.txt")));
    // An unreadable list comes back empty; everyKeyOfTheScreensIsTranslated turns that into a
    // failure with its size check.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList keys;
    // Trimming also removes the '\r' of CRLF files, and the blank test drops the empty piece after
    // the last newline.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            keys << QString::fromUtf8(line.trimmed());
    return keys;
}

// Every translation key that the program's sources name as a string literal: texts such
// as "aichatpage.new_chat" in C++ and QML (qsTrId, tr, trParams or any other use).
QStringList keysUsedBySources()
{
    // The last character may not be a dot, so a prefix such as "common." that is completed at run
    // time does not count as a key. Keys under a new top-level group go unnoticed until the group
    // is added here.
    static const QRegularExpression literal(
        QStringLiteral("\"((?:aichatpage|auth|common|markdown|settings)\\.[A-Za-z0-9_.]*[A-Za-z0-9_])\""));
    // File names can look like keys: "settings.json" matches the pattern above and is dropped by
    // this one.
    static const QRegularExpression fileName(QStringLiteral("\\.(json|txt|png|svg|qml|js|ini)$"));
    QStringList keys;
    QDirIterator it(sourceRoot() + "/src", {"*.cpp", "*.h", "*.qml", "*.js", "*.cc"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        auto m = literal.globalMatch(text);
        while (m.hasNext()) {
            const QString key = m.next().captured(1);
            if (!fileName.match(key).hasMatch() && !keys.contains(key))
                keys << key;
        }
    }
    return keys;
}

// Takes raw bytes so that a test can store invalid UTF-8. The QFile is closed when the function
// returns, so the content is on disk before the caller loads it.
QString writeFile(const QTemporaryDir &dir, const QString &code, const QByteArray &bytes)
{
    QFile f(dir.filePath(code + ".json"));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}
} // namespace

class TestLocaleFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also after a failed one.
    // Without it the directory would still name a QTemporaryDir that was deleted when the test
    // returned.
    void cleanup() { LocaleFiles::setLocalesDir(QString()); }

    void flattening_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("nested")
            << QByteArray(R"({"auth":{"login":{"title":"Sign in"}},"top":"t"})")
            << QVariantMap{{"auth.login.title", "Sign in"}, {"top", "t"}};
        QTest::newRow("number and bool as text")
            << QByteArray(R"({"a":{"n":42,"r":1.5,"b":true,"f":false}})")
            << QVariantMap{{"a.n", "42"}, {"a.r", "1.5"}, {"a.b", "true"}, {"a.f", "false"}};
        // A null leaves no entry at all, so the key counts as missing and not as an empty text;
        // its sibling "d" is kept.
        QTest::newRow("null skipped") << QByteArray(R"({"a":null,"b":{"c":null,"d":"x"}})")
                                      << QVariantMap{{"b.d", "x"}};
        // An array is not flattened by index but kept whole as compact JSON.
        QTest::newRow("array as text") << QByteArray(R"({"l":["x",1]})")
                                       << QVariantMap{{"l", R"(["x",1])"}};
        // Both members flatten to "a.b" and the later one in the file wins. QJsonObject sorts its
        // keys, which would put "a" before "a.b" and give "first" here, so file order has to
        // survive parsing.
        QTest::newRow("later member wins") << QByteArray(R"({"a.b":"first","a":{"b":"second"}})")
                                           << QVariantMap{{"a.b", "second"}};
        QTest::newRow("earlier loses in file order") << QByteArray(R"({"a":{"b":"first"},"a.b":"second"})")
                                                     << QVariantMap{{"a.b", "second"}};
        QTest::newRow("empty object") << QByteArray("{}") << QVariantMap{};
        QTest::newRow("unicode") << QByteArray(R"({"k":"\u4f60\u597d ✓"})")
                                 << QVariantMap{{"k", QString::fromUtf8("你好 ✓")}};
    }
    void flattening()
    {
        QFETCH(QByteArray, json);
        QFETCH(QVariantMap, expected);
        const Table table = LocaleFiles::parseTable(json);
        // Comparing whole maps also catches entries that should not be there.
        QVariantMap got;
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            got.insert(it.key(), it.value());
        QCOMPARE(got, expected);
    }

    // Well-formed JSON is refused too when its top level is not an object.
    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("malformed") << QByteArray(R"({"a": )");
        QTest::newRow("array") << QByteArray(R"(["a"])");
        QTest::newRow("text") << QByteArray(R"("a")");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("invalid utf-8") << QByteArray("{\"a\":\"\xff\xfe\"}");
    }
    void badFiles()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        writeFile(dir, "xx_XX", bytes);
        LocaleFiles::setLocalesDir(dir.path());
        QVERIFY_THROWS_EXCEPTION(QuorlinError, LocaleFiles::loadTable("xx_XX"));
    }

    void missingFileNamesItsPath()
    {
        QTemporaryDir dir;
        LocaleFiles::setLocalesDir(dir.path());
        try {
            LocaleFiles::loadTable("de_DE");
            QFAIL("no exception");
        } catch (const QuorlinError &e) {
            QVERIFY(e.message().contains(dir.filePath("de_DE.json")));
        }
    }

    void tenShippedFiles()
    {
        const QStringList codes = AppLanguages::codes();
        // The order is compared as well, so adding or moving a language means changing this list.
        QCOMPARE(codes, (QStringList{"en_US", "zh_CN", "zh_TW", "de_DE", "ja_JP", "es_ES", "fr_FR",
                                     "pt_BR", "it_IT", "ko_KR"}));
        const Table english = LocaleFiles::loadTable("en_US");
        // A floor on the size, since near-empty tables could agree with each other and pass.
        QVERIFY(english.size() > 150);
        // English is among the codes; its key comparison is trivial, but the check for empty texts
        // still applies to it.
        for (const QString &code : codes) {
            const Table t = LocaleFiles::loadTable(code);
            QStringList missing, extra, empty;
            for (auto it = english.cbegin(); it != english.cend(); ++it)
                if (!t.contains(it.key()))
                    missing << it.key();
            for (auto it = t.cbegin(); it != t.cend(); ++it) {
                if (!english.contains(it.key()))
                    extra << it.key();
                if (it.value().trimmed().isEmpty())
                    empty << it.key();
            }
            // The keys are collected first so that one failure names all of them for that
            // language.
            QVERIFY2(missing.isEmpty(), qPrintable(code + " lacks " + missing.join(", ")));
            QVERIFY2(extra.isEmpty(), qPrintable(code + " has extra " + extra.join(", ")));
            QVERIFY2(empty.isEmpty(), qPrintable(code + " has empty " + empty.join(", ")));
        }
    }

    void everyKeyOfTheScreensIsTranslated()
    {
        QStringList keys = requiredKeys();
        // Checked before the other keys are added, as those would hide an empty list.
        QVERIFY(keys.size() > 150);
        keys << keysUsedBySources();
        // Asked for directly, because the source scan finds just the keys written out in full as
        // literals.
        for (const auto &lang : AppLanguages::all())
            keys << AppLanguages::nameKey(lang.code);
        for (const QString &code : AppLanguages::codes()) {
            const Table t = LocaleFiles::loadTable(code);
            QStringList missing;
            // The joined lists can repeat a key; the second test reports it once.
            for (const QString &key : std::as_const(keys))
                if (!t.contains(key) && !missing.contains(key))
                    missing << key;
            QVERIFY2(missing.isEmpty(), qPrintable(code + " lacks " + missing.join(", ")));
        }
    }

    void placeholdersKept_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("placeholders");
        QTest::newRow("terms") << "auth.signup.terms_agreement" << QStringList{"{{terms}}", "{{privacy}}"};
        QTest::newRow("prompt title") << "settings.prompts.delete_confirm_message" << QStringList{"{0}"};
        QTest::newRow("notebooks") << "aichatpage.errors.load_notebooks" << QStringList{"@error"};
        QTest::newRow("chats") << "aichatpage.errors.load_chats" << QStringList{"@error"};
        QTest::newRow("children") << "aichatpage.errors.load_folder_children" << QStringList{"@error"};
    }
    void placeholdersKept()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, placeholders);
        for (const QString &code : AppLanguages::codes()) {
            // A missing key yields an empty text, which holds no placeholder and so fails below.
            const QString text = LocaleFiles::loadTable(code).value(key);
            for (const QString &p : placeholders)
                QVERIFY2(text.count(p) == 1, qPrintable(code + ": " + key + " = " + text));
            // The terms line is cut at its placeholders: terms must come before privacy.
            if (placeholders.size() == 2)
                QVERIFY2(text.indexOf(placeholders[0]) < text.indexOf(placeholders[1]), qPrintable(code));
        }
    }
};

QTEST_GUILESS_MAIN(TestLocaleFiles)
#include "tst_locale_files.moc"
