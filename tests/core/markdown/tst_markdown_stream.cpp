// Streaming: after every piece, the kept-and-reparsed tree equals a full parse of the text so far.
#include "markdown/markdown_stream.h"
#include "span_dump.h"

#include <QFile>
#include <QtTest>

class TestMarkdownStream : public QObject {
    Q_OBJECT

    static QString reference()
    {
        QFile f(QStringLiteral(QUORLIN_TEST_DATA_DIR "/markdown/reference_answer.md"));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("reference answer missing");
        return QString::fromUtf8(f.readAll());
    }

private Q_SLOTS:
    void equalsFullParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("piece");
        const QString ref = reference();
        // The footnote-free part takes the incremental path; the whole answer is checked in
        // several piece sizes, CR LF line ends included.
        QTest::newRow("reference, 1") << ref << 1;
        QTest::newRow("reference, 5") << ref << 5;
        QTest::newRow("reference, 13") << ref << 13;
        QString crlf = ref;
        crlf.replace("\n", "\r\n");
        QTest::newRow("reference crlf, 3") << crlf << 3;
        QTest::newRow("table rows one by one")
            << "Intro\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n\nAfter" << 1;
        QTest::newRow("setext and lists")
            << "Para\n\nTitle\n---\n\n- a\n- b\n\n  c\n- d\n\n1. x\n\n```\ncode\n\n\nmore\n```\ntail" << 1;
        QTest::newRow("display math over lines") << "a\n\n$$\nx\n=\ny\n$$\n\nb\n\\[\nz\n\\]" << 1;
        QTest::newRow("references") << "see [x]\n\npara\n\n[x]: http://a\n\nfoot[^1]\n\n[^1]: n" << 1;
        QTest::newRow("table that turns back into paragraph lines") << "para\n--x |\n|:-|-\n" << 1;
        QTest::newRow("html and quotes") << "<div>\nhi\n</div>\n\n> q\n> r\n\nlazy\n> s\nt" << 1;
    }
    void equalsFullParse()
    {
        QFETCH(QString, text);
        QFETCH(int, piece);
        MarkdownStream stream;
        const MarkdownGenerator full;
        int incremental = 0;
        for (int end = 0; end < text.size();) {
            end = qMin<int>(int(text.size()), end + piece);
            const QString prefix = text.left(end);
            const auto before = stream.stableCount();
            std::vector<const SpanNode *> kept;
            for (int i = 0; i < before; ++i)
                kept.push_back(stream.roots()[size_t(i)].node.get());
            const auto change = stream.setText(prefix);
            if (!change.full) {
                ++incremental;
                QCOMPARE(change.kept, before);
                for (int i = 0; i < change.kept; ++i) // kept roots are the same objects
                    QCOMPARE(stream.roots()[size_t(i)].node.get(), kept[size_t(i)]);
            }
            const QString expected = dumpRoots(full.buildRoots(prefix, MarkdownConfig()));
            const QString actual = dumpRoots(stream.roots());
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("after %1 characters:\n%2\n--- got ---\n%3\n--- want ---\n%4")
                                     .arg(end).arg(prefix, actual, expected)));
        }
        // A table at the end keeps the paragraph before it open (the table may still turn back
        // into its lines), so texts that end in a table may be parsed whole every time.
        if (!QString(QTest::currentDataTag()).startsWith("references") && !QString(QTest::currentDataTag()).startsWith("table"))
            QVERIFY(incremental > 0);
    }

    // A paragraph too long to format, streamed in small pieces: once it shows as plain text,
    // pieces on its last line are appended without parsing the paragraph again.
    void hugeParagraphIsNotParsedPerPiece()
    {
        QString text = "Intro *x*\n\n";
        while (text.size() < 256 * 1024)
            text += "word *em* and \\(x\\) more ";
        MarkdownStream stream;
        const MarkdownGenerator full;
        int pieces = 0;
        for (int end = 0; end < text.size();) {
            end = qMin<int>(int(text.size()), end + 200);
            stream.setText(text.left(end));
            if (++pieces % 100 == 0 || end == text.size())
                QCOMPARE(dumpRoots(stream.roots()), dumpRoots(full.buildRoots(text.left(end), MarkdownConfig())));
        }
        QVERIFY2(stream.parseCount() < pieces / 4, qPrintable(QString("%1 parses for %2 pieces").arg(stream.parseCount()).arg(pieces)));
        // A new line is parsed again, and ends the plain paragraph where Markdown says it ends.
        stream.setText(text + "\n\n**b**");
        QCOMPARE(dumpRoots(stream.roots()), dumpRoots(full.buildRoots(text + "\n\n**b**", MarkdownConfig())));
    }

    // A table that reaches the row limit ends there, streamed as in a full parse.
    void tableRowLimitStreams()
    {
        MarkdownGenerator gen;
        gen.maxTableRows = 3;
        MarkdownStream stream(MarkdownConfig(), gen);
        const QString text = "| a |\n|---|\n| 1 |\n| 2 |\n\npara\n\n| b |\n|---|\n| 3 |\n| 4 |\n| 5 |\n| 6 |\n\nend\n\n| c |\n|---|\n| 6 |";
        for (int end = 1; end <= text.size(); ++end) {
            stream.setText(text.left(end));
            QCOMPARE(dumpRoots(stream.roots()), dumpRoots(gen.buildRoots(text.left(end), MarkdownConfig())));
        }
        QVERIFY(dumpRoots(stream.roots()).contains("[p['| 6 |']]")); // the row after the limit
    }

    // A text with footnotes or reference definitions is parsed whole for every piece, but the
    // blocks that read the same are kept (the same objects), so a view builds only what changed;
    // a new definition (which may change how any block reads) keeps none.
    void documentWideTextKeepsUnchangedBlocks()
    {
        MarkdownStream stream;
        const MarkdownGenerator full;
        const QString head = "Sorting[^1] and [a link][x].\n\n[^1]: Knuth.\n\n[x]: http://a\n\n";
        stream.setText(head);
        QString text = head;
        for (int i = 0; i < 20; ++i) { // the head's paragraph and those before the last are kept
            text += QString("Paragraph %1 with some words.\n\n").arg(i);
            std::vector<const SpanNode *> before;
            for (const auto &r : stream.roots())
                before.push_back(r.node.get());
            const auto change = stream.setText(text);
            QVERIFY2(change.kept >= i, qPrintable(QString("kept %1 at %2").arg(change.kept).arg(i)));
            for (int k = 0; k < change.kept; ++k)
                QCOMPARE(stream.roots()[size_t(k)].node.get(), before[size_t(k)]);
            QCOMPARE(dumpRoots(stream.roots()), dumpRoots(full.buildRoots(text, MarkdownConfig())));
        }
        // a definition that was not there: every block is taken anew
        text += "[y]: http://b\n";
        QCOMPARE(stream.setText(text).kept, 0);
        QCOMPARE(dumpRoots(stream.roots()), dumpRoots(full.buildRoots(text, MarkdownConfig())));
    }

    void replacedTextIsParsedAgain()
    {
        MarkdownStream stream;
        stream.setText("a\n\nb\n\nc");
        QVERIFY(stream.stableCount() > 0);
        const auto change = stream.setText("x\n\ny");
        QVERIFY(change.full);
        QCOMPARE(dumpRoots(stream.roots()), QString("[p['x']] | [p['y']]"));
        stream.setText("");
        QVERIFY(stream.roots().empty());
    }
};

QTEST_GUILESS_MAIN(TestMarkdownStream)
#include "tst_markdown_stream.moc"
