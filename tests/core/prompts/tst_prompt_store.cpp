// The prompt files: names, reading rules, the built-in prompts and the loading fallbacks.
#include "prompts/prompt_store.h"
#include "common/quorlin_error.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QList<PromptRecord> builtIns()
{
    return {{QStringLiteral("Translator"), QStringLiteral("translate this"), true, {}},
            {QStringLiteral("Writer"), QStringLiteral("improve this"), true, {}}};
}

QStringList titles(const QList<PromptRecord> &list)
{
    QStringList out;
    for (const auto &p : list)
        out << p.title;
    return out;
}
} // namespace

class TestPromptStore : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_dir;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_dir = m_env->path() + QStringLiteral("/support/prompts");
    }
    void cleanup() { m_env.reset(); }

    void defaultDirIsInsideSupportDir()
    {
        QCOMPARE(QFileInfo(PromptStore::defaultDir()).fileName(), QStringLiteral("prompts"));
        QVERIFY(PromptStore::defaultDir().startsWith(m_env->path()));
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "Daily notes" << "Daily notes.txt";
        QTest::newRow("slash and colon") << "a/b:c" << "a_b_c.txt";
        QTest::newRow("all nine") << "<>:\"/\\|?*" << "_________.txt";
        QTest::newRow("unicode kept") << QString::fromUtf8("翻译 ✓") << QString::fromUtf8("翻译 ✓.txt");
        QTest::newRow("dot dot") << ".." << "...txt";
        QTest::newRow("parent path") << "../../etc/passwd" << ".._.._etc_passwd.txt";
        QTest::newRow("blank") << " " << " .txt";
    }
    void fileNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, file);
        QCOMPARE(PromptStore::fileNameFor(title), file);
    }

    // Whatever the title, the file lands directly in the folder.
    void savedFilesStayInFolder_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("parent path") << "../../escape";
        QTest::newRow("absolute") << "/tmp/escape";
        QTest::newRow("backslashes") << "..\\..\\escape";
        QTest::newRow("only replaced and dots") << "./..";
        QTest::newRow("nul") << QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("/../b");
    }
    void savedFilesStayInFolder()
    {
        QFETCH(QString, title);
        PromptStore store(m_dir);
        store.ensureDir();
        const QString path = store.save(title, QStringLiteral("text"));
        QCOMPARE(QFileInfo(path).absoluteDir(), QDir(m_dir));
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
        QCOMPARE(QDir(m_env->path()).entryList(QDir::Files).filter(QStringLiteral("escape")).size(), 0);
    }

    void saveAndReadBack()
    {
        PromptStore store(m_dir);
        store.ensureDir();
        const QString content = QString::fromUtf8("Übersetze: «%1»\nzweite Zeile");
        const QString path = store.save(QStringLiteral("a/b:c"), content);
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("a_b_c.txt"));
        // saving again replaces the content
        store.save(QStringLiteral("a/b:c"), content);
        const auto read = store.readFiles();
        QCOMPARE(read.size(), 1);
        QCOMPARE(read[0].title, QStringLiteral("a_b_c"));
        QCOMPARE(read[0].content, content);
        QCOMPARE(read[0].filePath, path);
        QVERIFY(!read[0].isDefault);
        // title is everything before the last dot
        store.save(QStringLiteral("v1.2 notes"), QStringLiteral("x"));
        QVERIFY(titles(store.readFiles()).contains(QStringLiteral("v1.2 notes")));
    }

    void onlyLowerCaseTxtDirectlyInFolder()
    {
        PromptStore store(m_dir);
        store.ensureDir();
        writeFile(m_dir + "/upper.TXT", "no");
        writeFile(m_dir + "/other.md", "no");
        writeFile(m_dir + "/txt", "no");
        QVERIFY(QDir(m_dir).mkdir("sub"));
        writeFile(m_dir + "/sub/inner.txt", "no");
        QVERIFY(QDir(m_dir).mkdir("folder.txt"));
        writeFile(m_dir + "/kept.txt", "yes");
        const auto read = store.readFiles();
        QCOMPARE(titles(read), QStringList{QStringLiteral("kept")});
    }

    void loadCreatesFolderAndAddsBuiltIns()
    {
        PromptStore store(m_dir);
        QVERIFY(!QDir(m_dir).exists());
        const auto list = store.load(builtIns(), QStringLiteral("Error initializing prompts: "));
        QVERIFY(QDir(m_dir).exists());
        QCOMPARE(titles(list), (QStringList{"Translator", "Writer"}));
        QVERIFY(list[0].isDefault && list[0].filePath.isEmpty());
    }

    // A file with a built-in prompt's title takes its place; deleting it brings it back.
    void fileReplacesBuiltIn()
    {
        PromptStore store(m_dir);
        store.ensureDir();
        const QString path = store.save(QStringLiteral("Writer"), QStringLiteral("my writer"));
        store.save(QStringLiteral("Mine"), QStringLiteral("mine"));
        auto list = store.load(builtIns(), QStringLiteral("x: "));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.last().title, QStringLiteral("Translator"));
        QVERIFY(list.last().isDefault);
        const auto writer = std::find_if(list.cbegin(), list.cend(),
                                         [](const PromptRecord &p) { return p.title == "Writer"; });
        QVERIFY(writer != list.cend());
        QVERIFY(!writer->isDefault);
        QCOMPARE(writer->content, QStringLiteral("my writer"));

        store.remove(path);
        list = store.load(builtIns(), QStringLiteral("x: "));
        QCOMPARE(titles(list), (QStringList{"Mine", "Translator", "Writer"}));
        QVERIFY(list[2].isDefault);
        // removing a file that is gone is not a failure
        store.remove(path);
    }

    void unusableFolderLeavesBuiltIns_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("editor") << "Error initializing prompts: ";
        QTest::newRow("picker") << "Error loading prompts: ";
    }
    void unusableFolderLeavesBuiltIns()
    {
        QFETCH(QString, prefix);
        // a plain file where the folder should be
        QVERIFY(QDir().mkpath(QFileInfo(m_dir).absolutePath()));
        writeFile(m_dir, "not a folder");
        QLoggingCategory::setFilterRules(QStringLiteral("quorlin.prompts.debug=true"));
        LogCapture log;
        const auto list = PromptStore(m_dir).load(builtIns(), prefix);
        QCOMPARE(titles(list), (QStringList{"Translator", "Writer"}));
        QVERIFY(log.contains(prefix));
        QVERIFY_THROWS_EXCEPTION(QuorlinError, PromptStore(m_dir).save("t", "c"));
    }
};

QTEST_GUILESS_MAIN(TestPromptStore)
#include "tst_prompt_store.moc"
