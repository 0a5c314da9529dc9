// The prompt editor's and picker's state: selection, saving with its rules, deletion.
#include "prompts/prompts_controller.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Exercises PromptsController directly, without QML, against a prompts folder in an environment
// rebuilt for every test. Each test obtains a loaded controller from make(), changes it, then
// checks the records in memory, the files on disk and the emitted signals. Memory and disk can
// differ after a save, so several tests call load() again to see what the files alone produce.
// Built-in titles are compared as raw translation keys.
const QString Translator = QStringLiteral("settings.prompts.default_prompts.translator");
const QString Writer = QStringLiteral("settings.prompts.default_prompts.writer");

// Keeps record order, so comparing the result checks positions as well as contents.
QStringList titles(const PromptsController &c)
{
    QStringList out;
    for (const auto &p : c.records())
        out << p.title;
    return out;
}
} // namespace

class TestPromptsController : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_dir;

    // The directory has to be set before load(), which reads from it. Calling load() again on the
    // same controller stands in for a restart.
    std::unique_ptr<PromptsController> make()
    {
        auto c = std::make_unique<PromptsController>();
        c->setDirectory(m_dir);
        c->load();
        return c;
    }
    static void save(PromptsController &c, const QString &title, const QString &content)
    {
        // Starting a new prompt drops the current selection; otherwise savePrompt() would update
        // the selected record instead of appending one.
        c.createNewPrompt();
        c.setTitle(title);
        c.setContent(content);
        QVERIFY(c.savePrompt());
    }
    bool fileExists(const QString &name) const { return QFile::exists(m_dir + "/" + name); }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_dir = m_env->path() + QStringLiteral("/prompts");
    }
    void cleanup() { m_env.reset(); }

    void loadsBuiltInsFirstTime()
    {
        auto c = make();
        QVERIFY(!c->isLoading());
        QCOMPARE(titles(*c), (QStringList{Translator, Writer}));
        // A built-in carries the default flag and no file path, since nothing has been written for
        // it yet.
        QCOMPARE(c->prompts().first().toMap().value("isDefault").toBool(), true);
        QVERIFY(!c->prompts().first().toMap().contains("filePath"));
        QCOMPARE(c->selectedIndex(), -1);
    }

    void saveNewPromptSelectsIt()
    {
        auto c = make();
        save(*c, "a/b:c", "text");
        // The built-ins hold indexes 0 and 1, so the first saved prompt lands at 2. In its file
        // name the slash and the colon each become an underscore.
        QCOMPARE(c->selectedIndex(), 2);
        QCOMPARE(c->records()[2].filePath, m_dir + "/a_b_c.txt");
        QVERIFY(fileExists("a_b_c.txt"));
        // the picker reads it back under the file's title
        PromptsController picker;
        // A second controller shares only the folder with the first, so what it lists must have
        // come from disk. Its title is taken from the file name: "a/b:c" comes back as "a_b_c".
        picker.setProperty("picker", true);
        picker.setDirectory(m_dir);
        picker.load();
        QVERIFY(titles(picker).contains("a_b_c"));
    }

    void emptyFieldsRefused_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::newRow("no title") << "" << "text";
        QTest::newRow("no content") << "T" << "";
    }
    void emptyFieldsRefused()
    {
        QFETCH(QString, title);
        QFETCH(QString, content);
        auto c = make();
        QSignalSpy snack(c.get(), &PromptsController::snack);
        c->setTitle(title);
        c->setContent(content);
        QVERIFY(!c->savePrompt());
        // A refusal gives exactly one message and leaves both the records and the folder
        // untouched.
        QCOMPARE(snack.size(), 1);
        QCOMPARE(snack[0][0].toString(), QStringLiteral("settings.prompts.empty_fields_error"));
        QCOMPARE(c->records().size(), 2);
        QVERIFY(QDir(m_dir).entryList(QDir::Files).isEmpty());
    }

    void blankTitleAccepted()
    {
        auto c = make();
        // The rule tests for an empty string without trimming, so a single space passes and yields
        // a file named " .txt".
        save(*c, " ", "x");
        QVERIFY(fileExists(" .txt"));
    }

    void renameKeepsOldFile()
    {
        auto c = make();
        save(*c, "Old", "text");
        c->setTitle("New"); // the saved prompt stays selected
        c->setContent("text 2");
        QVERIFY(c->savePrompt());
        // The selected record is replaced in place, giving two built-ins plus one. Saving under
        // the new title writes a second file and leaves the first, so a reload lists both.
        QCOMPARE(c->records().size(), 3);
        QCOMPARE(c->records()[2].title, QStringLiteral("New"));
        QVERIFY(fileExists("Old.txt") && fileExists("New.txt"));
        c->load();
        QVERIFY(titles(*c).contains("Old") && titles(*c).contains("New"));
    }

    void editedBuiltInBecomesOrdinaryOnReload()
    {
        auto c = make();
        c->selectPrompt(1);
        QCOMPARE(c->title(), Writer);
        c->setContent("mine");
        QVERIFY(c->savePrompt());
        // Saving keeps the default flag in memory. On reload the file takes the place of the
        // built-in with the same title, so the count stays 2, and the file's record comes first,
        // moving Writer from index 1 to 0 as an ordinary prompt.
        QVERIFY(c->records()[1].isDefault);
        QVERIFY(fileExists(Writer + ".txt"));
        c->load();
        QCOMPARE(c->records().size(), 2);
        const auto &first = c->records()[0];
        QCOMPARE(first.title, Writer);
        QVERIFY(!first.isDefault);
        QCOMPARE(first.content, QStringLiteral("mine"));
    }

    void builtInCannotBeDeleted()
    {
        auto c = make();
        QSignalSpy snack(c.get(), &PromptsController::snack);
        QSignalSpy asked(c.get(), &PromptsController::deleteRequested);
        c->deletePrompt(0);
        QCOMPARE(asked.size(), 0);
        QCOMPARE(snack.size(), 1);
        QCOMPARE(snack[0][0].toString(), QStringLiteral("settings.prompts.default_error"));
        // Confirming directly, without the request step, must also leave a built-in in place.
        c->confirmDelete(0);
        QCOMPARE(c->records().size(), 2);
    }

    void deleteAdjustsSelection()
    {
        auto c = make();
        save(*c, "A", "a");
        save(*c, "B", "b");
        save(*c, "C", "c"); // selected: C at 4
        QSignalSpy asked(c.get(), &PromptsController::deleteRequested);
        // Deletion has two steps: deletePrompt() only emits the request, and confirmDelete()
        // removes the record and its file.
        c->deletePrompt(2);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0][0].toInt(), 2);
        // The list is Translator, Writer, A, B, C with C selected at 4. Removing A at 2 shifts C
        // to 3, and the selection must follow it.
        c->confirmDelete(2); // before the selected one
        QVERIFY(!fileExists("A.txt"));
        QCOMPARE(c->selectedIndex(), 3);
        QCOMPARE(c->records()[3].title, QStringLiteral("C"));
        QCOMPARE(c->title(), QStringLiteral("C"));

        QSignalSpy snack(c.get(), &PromptsController::snack);
        // Removing the selected prompt resets the index to -1 and empties both edit fields,
        // leaving B last at index 2.
        c->confirmDelete(3); // the selected one
        QCOMPARE(c->selectedIndex(), -1);
        QVERIFY(c->title().isEmpty() && c->content().isEmpty());
        QCOMPARE(snack.last()[0].toString(), QStringLiteral("settings.prompts.deleted_success"));
        QCOMPARE(titles(*c), (QStringList{Translator, Writer, "B"}));

        c->selectPrompt(0);
        c->confirmDelete(2); // after the selected one
        QCOMPARE(c->selectedIndex(), 0);
        // Reloading shows that the files went too; otherwise A, B or C would reappear.
        c->load();
        QCOMPARE(titles(*c), (QStringList{Translator, Writer}));
    }

    void failedWriteKeepsRecordWithoutPath()
    {
        auto c = make();
        // Putting a plain file at the folder's path makes every write beneath it fail, without
        // depending on file permissions.
        QVERIFY(QDir(m_dir).removeRecursively());
        QFile f(m_dir);
        QVERIFY(f.open(QIODevice::WriteOnly)); // the folder is now a file
        f.close();
        QSignalSpy snack(c.get(), &PromptsController::snack);
        // The helper also checks that savePrompt() returns true, so a failed write still counts as
        // a save in memory: the record is kept with an empty path, and the last message reports
        // the error.
        save(*c, "T", "text");
        QCOMPARE(c->records().size(), 3);
        QVERIFY(c->records()[2].filePath.isEmpty());
        QCOMPARE(snack.last()[0].toString(), QStringLiteral("settings.prompts.save_file_error"));
    }
};

QTEST_MAIN(TestPromptsController)
#include "tst_prompts_controller.moc"
