// Model text bound for a terminal: every control sequence goes, text, newlines and tabs
// stay, also when a sequence is split between two pieces of a streamed answer.
#include "common/log_policy.h"
#include "common/terminal_filter.h"

#include <QLoggingCategory>
#include <QtTest>

class TestTerminalFilter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row lists the pieces in the order they arrive and the text that should be left once all
    // have passed.
    void filter_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("out");
        const QString esc(QChar(0x1B));
        const QString bel(QChar(0x07));
        QTest::newRow("plain") << QStringList{"Hello,\tworld\n", "é 世界 😀"} << "Hello,\tworld\né 世界 😀";
        QTest::newRow("colour") << QStringList{esc + "[31;1mred" + esc + "[0m"} << "red";
        QTest::newRow("clear screen") << QStringList{"a" + esc + "[2J" + esc + "[H" + "b"} << "ab";
        QTest::newRow("title BEL") << QStringList{esc + "]0;pwned" + bel + "text"} << "text";
        QTest::newRow("title ST") << QStringList{esc + "]2;pwned" + esc + "\\text"} << "text";
        QTest::newRow("osc 52 clipboard") << QStringList{"x" + esc + "]52;c;cm0gLXJmIH4=" + bel + "y"} << "xy";
        // The first piece ends on a bare ESC, the next makes it an OSC, "Zm9v" is swallowed and
        // BEL closes it. Then "b" passes, ESC [ 2 J is dropped over three pieces, and "c" is text
        // again.
        QTest::newRow("split across pieces") << QStringList{"a" + esc, "]52;c;", "Zm9v", bel + "b" + esc + "[", "2", "Jc"} << "abc";
        QTest::newRow("dcs") << QStringList{esc + "Pq#0;2;0;0;0" + esc + "\\ok"} << "ok";
        QTest::newRow("8-bit csi and osc") << QStringList{QString(QChar(0x9B)) + "2Jx" + QChar(0x9D) + "0;t" + QChar(0x9C) + "y"} << "xy";
        // ESC ( takes one more character, so "B" belongs to the sequence and only the "b" after it
        // is text.
        QTest::newRow("two-character escapes") << QStringList{esc + "c" + esc + "7a" + esc + "(Bb"} << "ab";
        // Control characters are removed, not carried out: the backspace goes but the "b" before
        // it stays.
        QTest::newRow("C0 and DEL") << QStringList{QStringLiteral("a\rb\bc") + QChar(0x7F) + QChar(0x00) + "d" + QChar(0x85)} << "abcd";
        // The newline ends the sequence and is itself kept, so a missing terminator hides no more
        // than the rest of its line.
        QTest::newRow("unterminated osc ends at the line") << QStringList{esc + "]0;never ends\nvisible"} << "\nvisible";
    }
    void filter()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, out);
        // One filter takes all the pieces of a row, since it has to remember a sequence left open
        // by the piece before.
        TerminalFilter f;
        QString got;
        for (const QString &p : pieces)
            got += f.filter(p);
        QCOMPARE(got, out);
    }

    // Release builds log warnings and above; a logging rule may still ask for more.
    void releaseLogsWarningsAndAbove()
    {
        LogPolicy::applyDefaults();
        QLoggingCategory chat("quorlin.chat");
        if (LogPolicy::isReleaseBuild()) {
            QVERIFY(!chat.isDebugEnabled());
            QVERIFY(!chat.isInfoEnabled());
        }
        QVERIFY(chat.isWarningEnabled());
        // Changing the rules also updates categories that already exist, so the same object is
        // asked again.
        QLoggingCategory::setFilterRules(QStringLiteral("quorlin.chat.debug=true"));
        QVERIFY(chat.isDebugEnabled());
        // Filter rules apply to the whole process, so the debug rule must not outlive this test.
        QLoggingCategory::setFilterRules(QString());
    }
};

QTEST_GUILESS_MAIN(TestTerminalFilter)
#include "tst_terminal_filter.moc"
