// The chat menu's copy, export and print, without a window: the Markdown on the clipboard
// reads back as the chat's messages, an export writes the file (a folder: one file per chat)
// on a worker and reports its end, a target that cannot be written fails with a message, and
// printing paints onto the printer it is given.
#include "export/chat_markdown.h"
#include "store/conversation_codec.h"
#include "store/database_service.h"
#include "test_support.h"
#include "workspace/chat_export_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QLineEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

namespace {
// The service is one instance for the whole process, so anything a test stores in it lasts until
// init() or cleanup() resets it.
DatabaseService &db()
{
    return DatabaseService::instance();
}

// Leaving out the parent gives "0", which init() uses for the notes it puts in no folder; the id
// of a folder note nests the new one below it.
Note makeNote(const QString &title, bool folder, const QString &parent = QStringLiteral("0"))
{
    Note n;
    n.title = title;
    n.isFolder = folder ? 1 : 0;
    n.parentId = parent;
    n.content = QString(QLatin1String(""));
    n.createdAt = n.updatedAt = LocalTime::now();
    return n;
}

// Called once to fill the database and again to get the expected messages, so roles and contents
// must come out the same for the same question. The answer mixes a code fence, blank lines and an
// inline formula, which the Markdown round trip has to bring back unchanged.
QList<ChatMessage> chat(const QString &question)
{
    ChatMessage answer = ChatMessage::make(QStringLiteral("assistant"),
                                           QStringLiteral("```js\nconsole.log(1)\n```\n\nand $e^{i\\pi}$"));
    answer.set("modelName", "Model B");
    return {ChatMessage::make(QStringLiteral("user"), question), answer};
}
} // namespace

// QtTest runs init() before and cleanup() after each test function and each data row, so every row
// gets its own environment, database and note ids. A test hands the controller a notebook name and
// a note id, and reads the outcome from the return value, the signals caught by a spy, and the
// files or clipboard text left behind.
class TestChatExportController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        db().reset();
        db().initialize();
        db().createLocalNotebook(QStringLiteral("Default"));
        // The slash in the title is deliberate: the Markdown must keep it, while a file name
        // cannot hold it.
        m_chat = db().insertNote(QStringLiteral("Default"), makeNote(QStringLiteral("A/B chat"), false));
        db().saveConversation(QStringLiteral("Default"), m_chat, QStringLiteral("m"),
                              ConversationCodec::encode(chat(QStringLiteral("First?"))));
        m_folder = db().insertNote(QStringLiteral("Default"), makeNote(QStringLiteral("Folder"), true));
        const QString sub = db().insertNote(QStringLiteral("Default"), makeNote(QStringLiteral("Sub"), true, m_folder));
        // Two chats share the title "One", one directly in the folder and one in its subfolder, so
        // a folder export must go into subfolders and also keep equal names apart.
        for (const auto &[title, parent] : {std::pair{QStringLiteral("One"), m_folder}, std::pair{QStringLiteral("One"), sub}}) {
            const QString id = db().insertNote(QStringLiteral("Default"), makeNote(title, false, parent));
            db().saveConversation(QStringLiteral("Default"), id, QStringLiteral("m"),
                                  ConversationCodec::encode(chat(QStringLiteral("In ") + parent)));
        }
    }
    // The database is let go before the environment is destroyed, the reverse of the order in
    // init().
    void cleanup()
    {
        db().reset();
        m_env.reset();
    }

    void copyChatPutsMarkdownThatReadsBack()
    {
        ChatExportController c;
        QSignalSpy notices(&c, &ChatExportController::notice);
        QVERIFY(c.copyChat(QStringLiteral("Default"), m_chat));
        // The count is compared without waiting, so the notice has to be emitted before copyChat()
        // returns.
        QCOMPARE(notices.size(), 1);
        QString title;
        const QList<ChatMessage> back = ChatMarkdown::read(QGuiApplication::clipboard()->text(), &title);
        QCOMPARE(title, QStringLiteral("A/B chat"));
        const QList<ChatMessage> original = chat(QStringLiteral("First?"));
        // A failed QCOMPARE leaves the test function, so the loop below never indexes past the end
        // of the shorter list.
        QCOMPARE(back.size(), original.size());
        for (int i = 0; i < back.size(); ++i) {
            QCOMPARE(back[i].role(), original[i].role());
            QCOMPARE(back[i].content(), original[i].content());
        }
        // a folder has no chat to copy; the clipboard keeps what it held
        QSignalSpy failures(&c, &ChatExportController::failed);
        QVERIFY(!c.copyChat(QStringLiteral("Default"), m_folder));
        QCOMPARE(failures.size(), 1);
        QVERIFY(QGuiApplication::clipboard()->text().contains(QLatin1String("First?")));
    }

    // Each row pairs a format with the bytes its file must begin with; for Markdown that is the
    // title as a heading, with its slash intact.
    void exportWritesEachFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("starts");
        QTest::newRow("md") << "md" << QByteArray("# A/B chat");
        QTest::newRow("html") << "html" << QByteArray("<!DOCTYPE html>");
        QTest::newRow("pdf") << "pdf" << QByteArray("%PDF-");
    }
    void exportWritesEachFormat()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, starts);
        ChatExportController c;
        QSignalSpy ends(&c, &ChatExportController::exported);
        const QString target = c.defaultTarget(QStringLiteral("Default"), m_chat, format);
        // The suggested name replaces the slash: "A/B chat" with format "md" becomes "A_B
        // chat.md".
        QCOMPARE(QFileInfo(target).fileName(), QStringLiteral("A_B chat.") + format);
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        // The target goes in as a file URL here and as a plain path in the other tests; the
        // exported signal must name the plain path either way.
        QVERIFY(c.exportNote(QStringLiteral("Default"), m_chat, format, QUrl::fromLocalFile(target).toString()));
        // No event loop has run since the call, so busy() must already be true when exportNote()
        // returns.
        QVERIFY(c.busy());
        // The waiting macro runs the event loop, which lets the worker's end reach this thread.
        QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 30000);
        QVERIFY(!c.busy());
        // The signal's first argument tells success, the second lists the files written.
        QCOMPARE(ends.first().at(0).toBool(), true);
        QCOMPARE(ends.first().at(1).toStringList(), QStringList{target});
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY2(bytes.startsWith(starts), bytes.left(80).constData());
        if (format == QLatin1String("html")) {
            QXmlStreamReader xml(bytes);
            // atEnd() also turns true on a parse error, so malformed markup ends the loop and
            // shows up in hasError() below.
            while (!xml.atEnd())
                xml.readNext();
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        }
    }

    void folderExportWritesOneFilePerChat()
    {
        ChatExportController c;
        QSignalSpy ends(&c, &ChatExportController::exported);
        // The test does not create this folder, so the export has to.
        const QString dir = m_env->path() + QStringLiteral("/out/Folder");
        QVERIFY(c.exportNote(QStringLiteral("Default"), m_folder, QStringLiteral("html"), dir));
        QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 30000);
        QVERIFY(ends.first().at(0).toBool());
        // Sorted by name, the space in "One (2).html" comes before the dot in "One.html". The
        // inner parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), (QStringList{QStringLiteral("One (2).html"), QStringLiteral("One.html")}));
    }

    void unwritableTargetsFail_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("target"); // under the test's folder
        QTest::newRow("a chat onto a directory") << false << "";
        // settings.json is a regular file, so no folder of that name can be made to hold x.md.
        QTest::newRow("a chat below a file") << false << "/settings.json/x.md";
        QTest::newRow("a folder onto a file") << true << "/settings.json";
    }
    void unwritableTargetsFail()
    {
        QFETCH(bool, folder);
        QFETCH(QString, target);
        // This file is both the obstacle in two of the rows and the proof that a failed export
        // leaves existing data alone; its content is compared again at the end.
        QFile settings(m_env->path() + QStringLiteral("/settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("{}");
        settings.close();
        ChatExportController c;
        QSignalSpy ends(&c, &ChatExportController::exported);
        QSignalSpy failures(&c, &ChatExportController::failed);
        // The request is accepted and returns true; the failure comes later, as one exported
        // signal carrying false and one failed signal with a message.
        QVERIFY(c.exportNote(QStringLiteral("Default"), folder ? m_folder : m_chat, QStringLiteral("md"), m_env->path() + target));
        QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 30000);
        QCOMPARE(ends.first().at(0).toBool(), false);
        QCOMPARE(failures.size(), 1);
        QVERIFY(!failures.first().first().toString().isEmpty());
        QVERIFY(!c.busy());
        QFile kept(m_env->path() + QStringLiteral("/settings.json"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{}"));
    }

    // An unknown format or a blank target is refused at once by the return value, unlike an
    // unwritable path, which is only found out during the export.
    void badRequestsDoNotStart()
    {
        ChatExportController c;
        QVERIFY(!c.exportNote(QStringLiteral("Default"), m_chat, QStringLiteral("docx"), m_env->path() + QStringLiteral("/x")));
        QVERIFY(!c.exportNote(QStringLiteral("Default"), m_chat, QStringLiteral("md"), QStringLiteral("  ")));
        QVERIFY(!c.busy());
    }

    void withFormat_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("result");
        // A suffix that is itself an export format is replaced, not added to.
        QTest::newRow("md to pdf") << "/d/chat.md" << "pdf" << "/d/chat.pdf";
        QTest::newRow("url") << "file:///d/chat.html" << "md" << "/d/chat.md";
        // The ".2" is not an export format, so it counts as part of the name and the new suffix is
        // appended.
        QTest::newRow("other suffix kept") << "/d/v1.2" << "html" << "/d/v1.2.html";
        QTest::newRow("no suffix") << "/d/chat" << "pdf" << "/d/chat.pdf";
        // A path ending in a slash has no file name to put a suffix on and comes back unchanged.
        QTest::newRow("directory") << "/d/" << "pdf" << "/d/";
        QTest::newRow("no format") << "/d/x.md" << "" << "/d/x.md";
    }
    void withFormat()
    {
        QFETCH(QString, target);
        QFETCH(QString, format);
        QFETCH(QString, result);
        QCOMPARE(ChatExportController::withFormat(target, format), result);
    }

    void fileUrls()
    {
        // Parsed as a URL, the "#" and "?" would start a fragment and a query and cut the path
        // short; they must stay part of the file name.
        QCOMPARE(ChatExportController::fileUrl(QStringLiteral("/d/a #1?.md")), QUrl::fromLocalFile(QStringLiteral("/d/a #1?.md")));
        QCOMPARE(ChatExportController::fileUrl(QStringLiteral("file:///d/x.md")), QUrl::fromLocalFile(QStringLiteral("/d/x.md")));
        QVERIFY(ChatExportController::fileUrl(QString()).isEmpty());
    }

    void printPaintsOntoThePrinter()
    {
        ChatExportController c;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("printed.pdf"));
        QString error;
        {
            // The inner scope destroys the writer before the file is measured, so the PDF is
            // finished by then.
            QPdfWriter writer(path);
            QVERIFY(c.printTo(QStringLiteral("Default"), m_chat, &writer, &error));
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QFileInfo(path).size() > 1000);
        // the print dialog is a widget: it needs a widget application
        QCOMPARE(c.canPrint(), qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr);
    }

    // The platform's print dialog opens over nothing else; accepted, the chat goes to the
    // printer it set up (here its PDF file), rejected, nothing is printed.
    void printDialogPrintsWhenAccepted_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }
    void printDialogPrintsWhenAccepted()
    {
        QFETCH(bool, accept);
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            QSKIP("the print dialog needs a widget application");
        ChatExportController c;
        QSignalSpy failures(&c, &ChatExportController::failed);
        c.printChat(QStringLiteral("Default"), m_chat);
        QPrintDialog *dialog = nullptr;
        // The dialog is not returned by printChat(), so the test polls the top-level widgets until
        // a visible one turns up.
        QTRY_VERIFY((dialog = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QPrintDialog *>(w); d && d->isVisible())
                    return d;
            // The cast gives both return statements the same type, which the lambda's deduced
            // return type requires.
            return static_cast<QPrintDialog *>(nullptr);
        }()) != nullptr);
        const QString path = m_env->path() + QStringLiteral("/printed.pdf");
        // The picture is taken while the dialog is still open, and for one row only, so the
        // cancelled run does not overwrite it.
        if (const QString shots = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR"); !shots.isEmpty() && accept)
            QVERIFY(dialog->grab().save(shots + QStringLiteral("/print_dialog.png")));
        // the dialog's own file field (its only destination here) decides where the file goes
        auto *file = dialog->findChild<QLineEdit *>(QStringLiteral("filename"));
        QVERIFY(file);
        file->setText(path);
        // QPointer turns null when the dialog is deleted; the raw pointer would dangle and could
        // not tell.
        QPointer<QPrintDialog> guard(dialog);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
        QTRY_VERIFY(guard.isNull()); // closed and gone
        // Cancelling is not an error, so neither row may emit failed.
        QCOMPARE(failures.size(), 0);
        // One comparison serves both rows: the file must exist after accepting and must not after
        // cancelling. The environment is new for each row, so no earlier file can be mistaken for
        // this one.
        QCOMPARE(QFileInfo::exists(path), accept);
        if (accept) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll().startsWith("%PDF-"));
        }
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
    // Note ids handed out by insertNote(), set again in every init().
    QString m_chat;
    QString m_folder;
};

// QTEST_MAIN creates a QApplication only when the test is built with Qt Widgets; otherwise the
// print dialog test skips itself and canPrint() is expected to be false.
QTEST_MAIN(TestChatExportController)
#include "tst_chat_export_controller.moc"
