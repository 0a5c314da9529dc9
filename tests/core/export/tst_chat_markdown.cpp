// A chat written out as Markdown reads back as the same messages, whatever their text holds.
#include "export/chat_markdown.h"

#include <QtTest>

class TestChatMarkdown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each text is used as a question, as an answer with a suffix, inside the reasoning, and as a
    // last answer without extra fields.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("plain") << QStringLiteral("Hello");
        QTest::newRow("empty") << QString();
        QTest::newRow("headings and code") << QStringLiteral("## You\n\n```cpp\nint x;\n```\n\n# Title");
        // Blank lines at the ends belong to the message and must be told apart from the spacing
        // that the file puts around it.
        QTest::newRow("blank lines at the ends") << QStringLiteral("\n\nmiddle\n\n");
        // The second line already starts with a backslash, so any escaping of marker-like lines
        // must itself be undone exactly, without eating a backslash the user typed.
        QTest::newRow("looks like a marker") << QStringLiteral("<!-- quorlin-message role=\"user\" -->\n\\<!-- quorlin-message x -->");
        QTest::newRow("looks like reasoning") << QStringLiteral("<details><summary>Reasoning</summary>\n</details>");
        QTest::newRow("CJK and emoji") << QStringLiteral("你好 😀 $x^2$");
    }
    void roundTrip()
    {
        QFETCH(QString, content);
        QList<ChatMessage> chat;
        chat.append(ChatMessage::make(QStringLiteral("user"), content));
        ChatMessage answer = ChatMessage::make(QStringLiteral("assistant"), content + QStringLiteral(" answer"));
        // The quotes and "-->" would end an attribute or an HTML comment early if they were
        // written as they are.
        answer.set("modelName", "Model \"X\" --> 2");
        answer.set(MessageKeys::Reasoning, ("thinking\n\n" + content).toStdString());
        chat.append(answer);
        chat.append(ChatMessage::make(QStringLiteral("system"), QStringLiteral("Error: boom")));
        chat.append(ChatMessage::make(QStringLiteral("assistant"), content));

        QString title;
        const QList<ChatMessage> back = ChatMarkdown::read(ChatMarkdown::write(QStringLiteral("My chat"), chat), &title);
        QCOMPARE(title, QStringLiteral("My chat"));
        // The sizes are compared first, which keeps back[i] within range and catches an empty
        // message that was dropped or a marker-like text that split one in two.
        QCOMPARE(back.size(), chat.size());
        for (int i = 0; i < chat.size(); ++i) {
            QCOMPARE(back[i].role(), chat[i].role());
            QCOMPARE(back[i].content(), chat[i].content());
        }
        // The empty default turns a lost field into a failed comparison.
        QCOMPARE(QString::fromStdString(back[1].fields.value("modelName", std::string())), QStringLiteral("Model \"X\" --> 2"));
        QCOMPARE(QString::fromStdString(back[1].fields.value(MessageKeys::Reasoning, std::string())), "thinking\n\n" + content);
        // The reasoning belongs to the answer alone and must not spill over to the question before
        // it.
        QVERIFY(!back[0].has(MessageKeys::Reasoning));
    }
    // The name over a message, in the file and in the conversation view alike.
    void author_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("json"); // the model's name as stored, "" for none
        QTest::addColumn<QString>("unnamed");
        QTest::addColumn<QString>("author");
        // The role decides first: a question stays "You" even when it carries a model name.
        QTest::newRow("question") << "user" << "\"Model A\"" << QString() << "You";
        QTest::newRow("system") << "system" << QString() << "Chat model" << "System";
        QTest::newRow("named answer") << "assistant" << "\"Model A\"" << "Chat model" << "Model A";
        QTest::newRow("unnamed answer") << "assistant" << QString() << QString() << "AI";
        QTest::newRow("unnamed answer, chat's model") << "assistant" << QString() << "Chat model" << "Chat model";
        QTest::newRow("empty name") << "assistant" << "\"\"" << QString() << "AI";
        QTest::newRow("name not text") << "assistant" << "7" << "Chat model" << "Chat model";
        // Roles other than user and system are named like an answer, by the stored model name.
        QTest::newRow("other role") << "tool" << "\"Model A\"" << QString() << "Model A";
    }
    void author()
    {
        QFETCH(QString, role);
        QFETCH(QString, json);
        QFETCH(QString, unnamed);
        QFETCH(QString, author);
        ChatMessage m = ChatMessage::make(role, QStringLiteral("text"));
        // The column holds raw JSON, so a row can store an empty name or the number 7, which
        // differs from having no field at all.
        if (!json.isEmpty())
            m.set("modelName", OrderedJson::parse(json.toStdString()));
        QCOMPARE(ChatMarkdown::author(m, unnamed), author);
        // the Markdown's heading names the same author
        const QString md = ChatMarkdown::write(QStringLiteral("t"), {m});
        // write() is given no fallback name, so the heading is compared with author() called
        // without one. The newlines on both sides make the name fill the whole heading line.
        QVERIFY2(md.contains(QStringLiteral("\n## ") + ChatMarkdown::author(m) + QStringLiteral("\n")), qPrintable(md));
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "Binary search" << "Binary search.md";
        // Each separator becomes one underscore, so a title can't point into another folder.
        QTest::newRow("slashes") << "a/b\\c:d" << "a_b_c_d.md";
        // Leading dots are dropped, since they would hide the file on Unix.
        QTest::newRow("hidden") << "..secret" << "secret.md";
        // A title of spaces leaves nothing to use, so the name falls back to "chat".
        QTest::newRow("empty") << "  " << "chat.md";
    }
    void fileNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, file);
        QCOMPARE(ChatMarkdown::fileNameFor(title, QStringLiteral("md")), file);
    }
};

QTEST_GUILESS_MAIN(TestChatMarkdown)
#include "tst_chat_markdown.moc"
