// Span tree -> rich text: element formats, lists, tables, code, highlighting runs, decorations.
#include "highlight/highlighter.h"
#include "markdown/markdown_generator.h"
#include "markdown/markdown_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include "tex/tex_renderer.h"

#include <QtTest>

class TestMarkdownRenderer : public QObject {
    Q_OBJECT

    std::vector<MarkdownRoot> m_roots;

    std::unique_ptr<QTextDocument> render(const QString &md, const MarkdownConfig &config = MarkdownConfig(),
                                          MarkdownTheme theme = {})
    {
        m_roots = MarkdownGenerator().buildRoots(md, config);
        auto doc = std::make_unique<QTextDocument>();
        MarkdownRenderer r(theme);
        r.prepareDocument(doc.get());
        for (const auto &root : m_roots)
            r.appendRoot(doc.get(), *root.node);
        doc->setTextWidth(600);
        return doc;
    }
    static QTextBlock blockWithText(QTextDocument *doc, const QString &text)
    {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.text() == text)
                return b;
        return {};
    }

private Q_SLOTS:
    void headings()
    {
        auto doc = render("# Big\n\n#### Small");
        const QTextBlock big = blockWithText(doc.get(), "Big");
        QVERIFY(big.isValid());
        QTextCursor c(big);
        c.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(c.charFormat().intProperty(QTextFormat::FontPixelSize), 32);
        QCOMPARE(c.charFormat().fontWeight(), 700);
        QCOMPARE(big.blockFormat().topMargin(), 16.0); // 8 padding + 8 block margin
        const QTextBlock small = blockWithText(doc.get(), "Small");
        QTextCursor s(small);
        s.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(s.charFormat().intProperty(QTextFormat::FontPixelSize), 16);
        // One rule: under the level-1 heading only, one pixel high, 4.8 below its text.
        const auto decorations = MarkdownRenderer::decorations(doc.get());
        QCOMPARE(decorations.size(), 1);
        QCOMPARE(decorations[0].rect.height(), 1.0);
        QCOMPARE(decorations[0].color, QColor(0xD7, 0xDD, 0xE3));
        const QRectF textRect = doc->documentLayout()->blockBoundingRect(big);
        QVERIFY(decorations[0].rect.top() > textRect.top() + 32);
    }

    void lists()
    {
        auto doc = render("- a\n  - b\n    - c\n\n1. one\n2. two\n\n- [x] done\n- [ ] open");
        QCOMPARE(blockWithText(doc.get(), "a").textList()->format().style(), QTextListFormat::ListDisc);
        QCOMPARE(blockWithText(doc.get(), "b").textList()->format().style(), QTextListFormat::ListCircle);
        QCOMPARE(blockWithText(doc.get(), "c").textList()->format().style(), QTextListFormat::ListSquare);
        QCOMPARE(blockWithText(doc.get(), "two").textList()->format().style(), QTextListFormat::ListDecimal);
        QCOMPARE(blockWithText(doc.get(), "two").textList()->itemNumber(blockWithText(doc.get(), "two")), 1);
        // Task items: a 20-pixel box picture in place of the bullet, copied as "[x] " / "[ ] ".
        for (const auto &[text, source] : {std::pair{"\uFFFC done", "[x] done"}, std::pair{"\uFFFC open", "[ ] open"}}) {
            const QTextBlock b = blockWithText(doc.get(), QString::fromUtf8(text));
            QVERIFY2(b.isValid(), text);
            QVERIFY(!b.textList());
            QTextCursor c(b);
            c.movePosition(QTextCursor::NextCharacter);
            QVERIFY(c.charFormat().isImageFormat());
            QCOMPARE(c.charFormat().toImageFormat().width(), 20.0);
            QCOMPARE(MarkdownRenderer::markdownText(doc.get(), b.position(), b.position() + b.length() - 1),
                     QString::fromUtf8(source));
        }
    }

    void orderedListFromThree()
    {
        auto doc = render("3. x\n4. y");
        QVERIFY(blockWithText(doc.get(), "3. x").isValid());
        QVERIFY(blockWithText(doc.get(), "4. y").isValid());
    }

    void tables()
    {
        auto doc = render("| a | b |\n|---|:-:|\n| 1 |\n| 2 | 3 |");
        QTextTable *table = nullptr;
        for (QTextFrame *f : doc->rootFrame()->childFrames())
            if ((table = qobject_cast<QTextTable *>(f)))
                break;
        QVERIFY(table);
        QCOMPARE(table->columns(), 2);
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->format().border(), 1.0);
        const QTextTableCell head = table->cellAt(0, 0);
        QCOMPARE(head.firstCursorPosition().block().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        QTextCursor hc = head.firstCursorPosition();
        hc.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        QCOMPARE(hc.selectedText(), QString("a"));
        QVERIFY(hc.charFormat().fontWeight() != 700); // headers keep the regular weight
        QCOMPARE(table->cellAt(1, 1).firstCursorPosition().block().text(), QString()); // missing cell
        QCOMPARE(table->cellAt(2, 1).firstCursorPosition().block().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        QCOMPARE(table->cellAt(2, 0).firstCursorPosition().block().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                 Qt::AlignLeft);
        QCOMPARE(table->cellAt(1, 0).format().toTableCellFormat().leftPadding(), 8.0);
    }

    void codeFrameWithoutWrapper()
    {
        auto doc = render("```\nlong line\n\nnext\n```");
        QTextTable *frame = qobject_cast<QTextTable *>(doc->rootFrame()->childFrames().value(0));
        QVERIFY(frame);
        QCOMPARE(frame->format().background().color(), QColor(0xEF, 0xF1, 0xF3));
        const QTextBlock first = frame->cellAt(0, 0).firstCursorPosition().block();
        QCOMPARE(first.text(), QString("long line"));
        QVERIFY(first.blockFormat().nonBreakableLines()); // long lines do not wrap
        QCOMPARE(first.next().text(), QString());
        QCOMPARE(first.next().next().text(), QString("next"));
    }

    void codeDocumentForWrapper()
    {
        m_roots = MarkdownGenerator().buildRoots("```python\nx = 1   \ny\n```", MarkdownConfig::conversationConfig());
        QVERIFY(MarkdownRenderer::isWrappedCodeBlock(*m_roots[0].node));
        QTextDocument doc;
        MarkdownRenderer().buildCodeDocument(&doc, *MarkdownRenderer::codeBlockOf(*m_roots[0].node));
        QCOMPARE(doc.toPlainText(), QString("x = 1\ny")); // trailing white space removed per line
        QCOMPARE(doc.defaultFont().pixelSize(), 14);
        // lines one and a half times the 14-pixel size apart
        doc.setTextWidth(400);
        const auto *layout = doc.documentLayout();
        const qreal step = layout->blockBoundingRect(doc.begin().next()).top() - layout->blockBoundingRect(doc.begin()).top();
        QVERIFY2(qAbs(step - 21.0) <= 1.0, qPrintable(QString::number(step)));
    }

    void highlightRunsTakeOutermostClass()
    {
        HiNode inner;
        inner.className = "number";
        inner.text = "1";
        HiNode outer;
        outer.className = "string";
        outer.children = {inner};
        HiNode plain;
        plain.text = " + ";
        HiNode unknownClass;
        unknownClass.className = "no-such-class";
        unknownClass.text = "z";
        MdTextStyle block;
        block.fontSize = 16;
        const QList<HiRun> runs = convertHiNodes({outer, plain, unknownClass}, block, defaultHighlightTheme());
        QCOMPARE(runs.size(), 3);
        QCOMPARE(runs[0].text, QString("1"));
        QCOMPARE(runs[0].style->color, 0xFF008000u); // the string colour, not the number colour
        QCOMPARE(runs[0].style->fontSize, 16.0);
        QVERIFY(!runs[1].style.has_value());
        QVERIFY(!runs[2].style.has_value());
    }

    void blockquoteAndRule()
    {
        auto doc = render("> one\n>\n> two\n\n---");
        const auto d = MarkdownRenderer::decorations(doc.get());
        QCOMPARE(d.size(), 2);
        QCOMPARE(d[0].color, QColor(0xD0, 0xD7, 0xDE));
        QCOMPARE(d[0].rect.width(), 4.0);
        // One bar spans both paragraphs of the quote.
        const QRectF two = doc->documentLayout()->blockBoundingRect(blockWithText(doc.get(), "two"));
        QVERIFY(d[0].rect.bottom() >= two.top() + 10);
        QCOMPARE(d[1].rect.height(), 2.0);
        QCOMPARE(d[1].rect.width(), 600.0);
        QTextCursor c(blockWithText(doc.get(), "one"));
        c.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(c.charFormat().foreground().color(), QColor(0x57, 0x60, 0x6A));
    }

    void nestedQuotesDrawEveryBar()
    {
        auto doc = render("> outer\n>\n> > inner\n>\n> outer again");
        const auto d = MarkdownRenderer::decorations(doc.get());
        QCOMPARE(d.size(), 2);
        QCOMPARE(d[0].rect.left(), 0.0);  // the outer bar runs through all three paragraphs
        QCOMPARE(d[1].rect.left(), 20.0); // the inner one beside "inner" only
        const QRectF again = doc->documentLayout()->blockBoundingRect(blockWithText(doc.get(), "outer again"));
        QVERIFY(d[0].rect.bottom() > again.top());
        QVERIFY(d[1].rect.bottom() < again.top());
    }

    void formulasBecomePictures()
    {
        // With the math engine each formula is one embedded picture; without it the source
        // shows as written.
        auto doc = render("a $x^2$ b\n\n$$y$$");
        if (TexRenderer::instance().available()) {
            QCOMPARE(doc->toRawText(), QString("a \uFFFC b\u2029\u00A0\uFFFC\u00A0"));
            // a display formula sits in the middle of the line, also after a list
            for (const char *md : {"a\n\n$$y$$", "- [x] done\n\n$$y$$", "1. one\n\n$$y$$\n\nafter"}) {
                auto d = render(md);
                const QTextBlock display = blockWithText(d.get(), "\u00A0\uFFFC\u00A0");
                QVERIFY2(display.isValid(), md);
                QVERIFY2(!display.textList(), md);
                QCOMPARE(display.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
                const QRectF line = d->documentLayout()->blockBoundingRect(display);
                QTextLine l = display.layout()->lineAt(0);
                QVERIFY2(l.naturalTextRect().left() > line.width() / 4, md);
            }
        } else {
            QCOMPARE(doc->toPlainText(), QString("a $x^2$ b\n$$y$$"));
            const QTextBlock display = blockWithText(doc.get(), "$$y$$");
            QCOMPARE(display.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        }
    }

    void truncateKeepsEarlierBlocks()
    {
        m_roots = MarkdownGenerator().buildRoots("one\n\n| a |\n|---|\n| b |\n\nthree", MarkdownConfig());
        QTextDocument doc;
        MarkdownRenderer r;
        r.prepareDocument(&doc);
        QList<int> starts;
        for (const auto &root : m_roots)
            starts << r.appendRoot(&doc, *root.node);
        const QString full = doc.toHtml();
        MarkdownRenderer::truncate(&doc, starts[1]);
        QCOMPARE(doc.toPlainText().trimmed(), QString("one"));
        QVERIFY(doc.rootFrame()->childFrames().isEmpty());
        for (size_t i = 1; i < m_roots.size(); ++i)
            r.appendRoot(&doc, *m_roots[i].node);
        QCOMPARE(doc.toHtml(), full);
    }
};

QTEST_MAIN(TestMarkdownRenderer)
#include "tst_markdown_renderer.moc"
