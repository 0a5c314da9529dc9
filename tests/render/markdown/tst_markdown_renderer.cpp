// Span tree -> rich text: element formats, lists, tables, code, highlighting runs, decorations.
#include "highlight/highlighter.h"
#include "markdown/markdown_generator.h"
#include "markdown/markdown_palette.h"
#include "markdown/markdown_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include "tex/tex_renderer.h"

#include <QtTest>

#include <cmath>

// Most tests pass Markdown through render() and inspect the resulting QTextDocument. The last
// built tree is kept in m_roots, so that a test can append its blocks again or hold pointers to
// its nodes. Building another tree replaces it and leaves such pointers dangling.
class TestMarkdownRenderer : public QObject {
    Q_OBJECT

    std::vector<MarkdownRoot> m_roots;

    // Runs the full path from Markdown to laid-out text: build the tree, prepare the empty
    // document, append the roots in order, then set the width. The caller owns the document, which
    // outlives the renderer used here.
    std::unique_ptr<QTextDocument> render(const QString &md, const MarkdownConfig &config = MarkdownConfig(),
                                          MarkdownTheme theme = {})
    {
        m_roots = MarkdownGenerator().buildRoots(md, config);
        auto doc = std::make_unique<QTextDocument>();
        MarkdownRenderer r(theme);
        r.prepareDocument(doc.get());
        for (const auto &root : m_roots)
            r.appendRoot(doc.get(), *root.node);
        // Several checks depend on this width, such as the horizontal rule that must be 600 wide.
        doc->setTextWidth(600);
        return doc;
    }
    // Searches depth first and returns the first code block in reading order, or null if there is
    // none. It finds blocks nested in quotes or lists. The pointer belongs to the tree and is
    // valid only as long as that tree.
    static const CodeBlockNode *firstCodeBlock(const SpanNode &node)
    {
        if (const auto *b = node.as<CodeBlockNode>())
            return b;
        if (node.isElement())
            for (const auto &c : static_cast<const ElementNode &>(node).children())
                if (const CodeBlockNode *b = firstCodeBlock(*c))
                    return b;
        return nullptr;
    }
    // Compares the entire text of a block and returns the first match, or an invalid block when
    // nothing matches. A picture counts as the character U+FFFC in that text, so a block with
    // pictures has to be looked up with it.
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
        // A cursor reports the format of the character before it, so one step forward makes that
        // the heading's first letter.
        c.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(c.charFormat().intProperty(QTextFormat::FontPixelSize), 32);
        QCOMPARE(c.charFormat().fontWeight(), 700);
        QCOMPARE(big.blockFormat().topMargin(), 16.0); // 8 padding + 8 block margin
        const QTextBlock small = blockWithText(doc.get(), "Small");
        QTextCursor s(small);
        s.movePosition(QTextCursor::NextCharacter);
        // A level-4 heading has half the pixel size of the level-1 heading above.
        QCOMPARE(s.charFormat().intProperty(QTextFormat::FontPixelSize), 16);
        // One rule: under the level-1 heading only, one pixel high, 4.8 below its text.
        const auto decorations = MarkdownRenderer::decorations(doc.get());
        QCOMPARE(decorations.size(), 1);
        QCOMPARE(decorations[0].rect.height(), 1.0);
        QCOMPARE(decorations[0].color, QColor(0xD7, 0xDD, 0xE3));
        const QRectF textRect = doc->documentLayout()->blockBoundingRect(big);
        // The heading's letters are 32 pixels high, so a rule further down than that from the top
        // of the block lies under the text and not through it.
        QVERIFY(decorations[0].rect.top() > textRect.top() + 32);
    }

    void lists()
    {
        // Three nested bullet levels, a numbered list and a task list in one document, so the
        // bullet style has to follow the depth of each item.
        auto doc = render("- a\n  - b\n    - c\n\n1. one\n2. two\n\n- [x] done\n- [ ] open");
        QCOMPARE(blockWithText(doc.get(), "a").textList()->format().style(), QTextListFormat::ListDisc);
        QCOMPARE(blockWithText(doc.get(), "b").textList()->format().style(), QTextListFormat::ListCircle);
        QCOMPARE(blockWithText(doc.get(), "c").textList()->format().style(), QTextListFormat::ListSquare);
        QCOMPARE(blockWithText(doc.get(), "two").textList()->format().style(), QTextListFormat::ListDecimal);
        // Item numbers count from zero, so the second item reports 1.
        QCOMPARE(blockWithText(doc.get(), "two").textList()->itemNumber(blockWithText(doc.get(), "two")), 1);
        // Task items: a 20-pixel box picture in place of the bullet, copied as "[x] " / "[ ] ".
        for (const auto &[text, source] : {std::pair{"\uFFFC done", "[x] done"}, std::pair{"\uFFFC open", "[ ] open"}}) {
            const QTextBlock b = blockWithText(doc.get(), QString::fromUtf8(text));
            QVERIFY2(b.isValid(), text);
            // A task item belongs to no text list, or a bullet would be drawn beside its box.
            QVERIFY(!b.textList());
            QTextCursor c(b);
            c.movePosition(QTextCursor::NextCharacter);
            QVERIFY(c.charFormat().isImageFormat());
            QCOMPARE(c.charFormat().toImageFormat().width(), 20.0);
            // A block's length includes its paragraph separator. Taking off one ends the range at
            // the last visible character, so the copied text has no line break.
            QCOMPARE(MarkdownRenderer::markdownText(doc.get(), b.position(), b.position() + b.length() - 1),
                     QString::fromUtf8(source));
        }
    }

    // A list that does not start at 1 carries its numbers as ordinary text, so "3. " is part of
    // the block and the lookup has to include it.
    void orderedListFromThree()
    {
        auto doc = render("3. x\n4. y");
        QVERIFY(blockWithText(doc.get(), "3. x").isValid());
        QVERIFY(blockWithText(doc.get(), "4. y").isValid());
    }

    void tables()
    {
        // The second column is centred by its marker and the first has none. The row "| 1 |" is
        // one cell short, to show how gaps are filled.
        auto doc = render("| a | b |\n|---|:-:|\n| 1 |\n| 2 | 3 |");
        QTextTable *table = nullptr;
        // Child frames may be of other kinds, so the loop stops at the first that is a table. The
        // pointer is null after the loop if there was none, which the next check catches.
        for (QTextFrame *f : doc->rootFrame()->childFrames())
            if ((table = qobject_cast<QTextTable *>(f)))
                break;
        QVERIFY(table);
        QCOMPARE(table->columns(), 2);
        // One header row and two body rows; the marker line under the header is no row of its own.
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->format().border(), 1.0);
        // Column 0 has no alignment marker, yet its header is centred, while the body cell of the
        // same column is checked further down to be left-aligned.
        const QTextTableCell head = table->cellAt(0, 0);
        QCOMPARE(head.firstCursorPosition().block().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        QTextCursor hc = head.firstCursorPosition();
        // Keeping the anchor selects the character passed over, so both its text and its format
        // can be read.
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

    // With the default configuration a code block is drawn inside the document, as a table whose
    // single checked cell gives the background. Blank lines have to survive as empty blocks, or
    // the code would lose its spacing.
    void codeFrameWithoutWrapper()
    {
        auto doc = render("```\nlong line\n\nnext\n```");
        // value(0) gives null on an empty list, so a missing frame fails the check below instead
        // of reading past the end.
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
        // The rest of the test has meaning only for a block that is shown by the wrapper, so this
        // is settled first.
        QVERIFY(MarkdownRenderer::isWrappedCodeBlock(*m_roots[0].node));
        QTextDocument doc;
        // A text item showing the document lays it out again on every change: the block's
        // lines and runs go in as one, so a long block costs no more changes than a short one.
        doc.documentLayout();
        QSignalSpy changes(&doc, &QTextDocument::contentsChange);
        MarkdownRenderer().buildCodeDocument(&doc, *MarkdownRenderer::codeBlockOf(*m_roots[0].node));
        // The count for the two-line block is the yardstick: the forty-line block below, with many
        // more coloured runs, must cause exactly as many change signals.
        const qsizetype shortBlockChanges = changes.size();
        {
            const auto longRoots = MarkdownGenerator().buildRoots(
                "```python\n" + QString("x = [1, 'a', None]  # item\n").repeated(40) + "```", MarkdownConfig::conversationConfig());
            QTextDocument longDoc;
            longDoc.documentLayout();
            QSignalSpy longChanges(&longDoc, &QTextDocument::contentsChange);
            MarkdownRenderer().buildCodeDocument(&longDoc, *MarkdownRenderer::codeBlockOf(*longRoots[0].node));
            QCOMPARE(longChanges.size(), shortBlockChanges);
        }
        QCOMPARE(doc.toPlainText(), QString("x = 1\ny")); // trailing white space removed per line
        QCOMPARE(doc.defaultFont().pixelSize(), 14);
        // lines one and a half times the 14-pixel size apart
        doc.setTextWidth(400);
        const auto *layout = doc.documentLayout();
        // The distance between the tops of the first two lines is the line step. The target is 14
        // * 1.5 = 21, with one pixel allowed for rounding in the font's measures.
        const qreal step = layout->blockBoundingRect(doc.begin().next()).top() - layout->blockBoundingRect(doc.begin()).top();
        QVERIFY2(qAbs(step - 21.0) <= 1.0, qPrintable(QString::number(step)));
    }

    // Feeds convertHiNodes() a hand-made tree: a number inside a string, text without a class, and
    // a class the theme does not know. Each becomes one run, in the given order.
    void highlightRunsTakeOutermostClass()
    {
        HiNode inner;
        inner.className = "number";
        inner.text = "1";
        HiNode outer;
        outer.className = "string";
        // The inner node is copied into the list, so its class and text have to be set before this
        // line.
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
        // The size comes from the block style passed in, as the highlight class supplies just the
        // colour.
        QCOMPARE(runs[0].style->fontSize, 16.0);
        // A run without a style has nothing of its own to apply. An unknown class ends up the same
        // way as no class, and is not an error.
        QVERIFY(!runs[1].style.has_value());
        QVERIFY(!runs[2].style.has_value());
    }

    void blockquoteAndRule()
    {
        auto doc = render("> one\n>\n> two\n\n---");
        const auto d = MarkdownRenderer::decorations(doc.get());
        // Two decorations in reading order: the quote's bar first, then the horizontal rule.
        QCOMPARE(d.size(), 2);
        QCOMPARE(d[0].color, QColor(0xD0, 0xD7, 0xDE));
        QCOMPARE(d[0].rect.width(), 4.0);
        // One bar spans both paragraphs of the quote.
        const QRectF two = doc->documentLayout()->blockBoundingRect(blockWithText(doc.get(), "two"));
        // Reaching 10 pixels into the second paragraph shows that the bar goes on past the first
        // one. A bar per paragraph would also have made the count above larger.
        QVERIFY(d[0].rect.bottom() >= two.top() + 10);
        QCOMPARE(d[1].rect.height(), 2.0);
        // The rule fills the whole text width, which render() sets to 600.
        QCOMPARE(d[1].rect.width(), 600.0);
        QTextCursor c(blockWithText(doc.get(), "one"));
        c.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(c.charFormat().foreground().color(), QColor(0x57, 0x60, 0x6A));
    }

    // The inner quote sits between two paragraphs of the outer one, so the outer bar has to run
    // past it and the inner bar has to stop before the last paragraph.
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

    // A code block inside a quote is framed by the view over an empty slot; the quote's bar runs
    // beside the slot's full height, nested or not.
    void quoteBarsRunBesideFramedCode()
    {
        // A diff block in the outer quote, then a second code block in a quote nested inside it,
        // and a paragraph after both to show where the bars must end.
        m_roots = MarkdownGenerator().buildRoots(
            "> Tip\n>\n> ```diff\n> - a\n> + b\n> ```\n>\n> > inner\n> >\n> > ```\n> > x\n> > ```\n\nafter",
            MarkdownConfig::conversationConfig());
        QTextDocument doc;
        MarkdownRenderer r{MarkdownTheme()};
        int next = 0;
        // The handler gives each code block a number, here 0 and then 1 in the order they are met.
        // The renderer leaves an empty slot for each, which codeSlots() reports with its
        // rectangle.
        r.onCodeBlock = [&next](const CodeBlockNode &) { return next++; };
        r.prepareDocument(&doc);
        for (const auto &root : m_roots)
            r.appendRoot(&doc, *root.node);
        // Slots and bars are compared by their rectangles, which depend on the layout, so the
        // width is set before either is asked for.
        doc.setTextWidth(600);
        const auto slots = MarkdownRenderer::codeSlots(&doc);
        QCOMPARE(slots.size(), 2);
        const auto d = MarkdownRenderer::decorations(&doc);
        QCOMPARE(d.size(), 2);
        QCOMPARE(d[0].rect.left(), 0.0);
        QVERIFY(d[0].rect.left() < slots[0].rect.left());
        QVERIFY(d[0].rect.top() <= slots[0].rect.top());
        QVERIFY(d[0].rect.bottom() >= slots[1].rect.bottom()); // the outer bar beside both frames
        QVERIFY(d[1].rect.left() > d[0].rect.left());
        // The first code block belongs to the outer quote alone, so the inner bar has to begin
        // below it.
        QVERIFY(d[1].rect.top() > slots[0].rect.bottom());
        QVERIFY(d[1].rect.bottom() >= slots[1].rect.bottom()); // the inner one beside its frame
        const QRectF after = doc.documentLayout()->blockBoundingRect(blockWithText(&doc, "after"));
        QVERIFY(d[0].rect.bottom() < after.top());
    }

    // A ticked box reads in both themes: its tick stands out from the box on the page.
    void tickedBoxesReadOnEitherPage_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("page");
        QTest::newRow("light") << QColor(0x1F, 0x23, 0x28) << QColor(Qt::white);
        QTest::newRow("dark") << QColor(0xE6, 0xE1, 0xE5) << QColor(0x12, 0x12, 0x12);
    }
    void tickedBoxesReadOnEitherPage()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, page);
        QImage shown(20, 20, QImage::Format_RGB32);
        shown.fill(page);
        // The temporary painter is destroyed at the end of this statement, which ends the drawing
        // before any pixel is read back.
        QPainter(&shown).drawImage(0, 0, MarkdownRenderer::checkBoxImage(true, text));
        // Relative luminance as defined by WCAG: each channel is made linear first, then the three
        // are weighted by how bright they look. White gives 1 and black gives 0.
        const auto luminance = [](QColor c) {
            const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        // The first point lies on the filled box and the second on the stroke of the tick, so both
        // depend on the geometry of the 20-pixel picture.
        const QColor box = shown.pixelColor(5, 5), tick = shown.pixelColor(9, 13);
        const qreal a = luminance(box), b = luminance(tick);
        // The lighter colour goes on top whichever of the two it is, as the box may be lighter or
        // darker than its tick. Black against white gives 1.05 / 0.05 = 21, and 3 is required
        // here.
        QVERIFY2((qMax(a, b) + 0.05) / (qMin(a, b) + 0.05) >= 3.0, qPrintable(box.name() + " / " + tick.name()));
    }

    void formulasBecomePictures()
    {
        // With the math engine each formula is one embedded picture; without it the source
        // shows as written.
        auto doc = render("a $x^2$ b\n\n$$y$$");
        if (TexRenderer::instance().available()) {
            // The raw text is compared because toPlainText() turns non-breaking spaces into
            // ordinary ones. A display formula stands between two of them in its own paragraph,
            // and an inline one has just its picture character.
            QCOMPARE(doc->toRawText(), QString("a \uFFFC b\u2029\u00A0\uFFFC\u00A0"));
            // a display formula sits in the middle of the line, also after a list
            for (const char *md : {"a\n\n$$y$$", "- [x] done\n\n$$y$$", "1. one\n\n$$y$$\n\nafter"}) {
                auto d = render(md);
                const QTextBlock display = blockWithText(d.get(), "\u00A0\uFFFC\u00A0");
                QVERIFY2(display.isValid(), md);
                // A formula that follows a list must not be taken into it, or it would get a
                // bullet or number and the list's indent.
                QVERIFY2(!display.textList(), md);
                QCOMPARE(display.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
                const QRectF line = d->documentLayout()->blockBoundingRect(display);
                QTextLine l = display.layout()->lineAt(0);
                // The alignment flag alone does not show where the formula is drawn. A single
                // letter that starts beyond a quarter of the line has really been moved away from
                // the left edge.
                QVERIFY2(l.naturalTextRect().left() > line.width() / 4, md);
            }
            // text after a display formula inside a paragraph starts its own line at its first word
            QVERIFY(blockWithText(render("Term and $$y$$ inline display.").get(), "inline display.").isValid());
        } else {
            QCOMPARE(doc->toPlainText(), QString("a $x^2$ b\n$$y$$"));
            const QTextBlock display = blockWithText(doc.get(), "$$y$$");
            QCOMPARE(display.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        }
    }

    // Numbered environments number their rows on through the whole answer; \tag and starred
    // environments take no number. Each formula's picture equals the formula drawn from the
    // number it should start at.
    void equationsNumberAcrossTheAnswer_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("formulas");
        // For each formula, the number its first row has to start from, in the same order as the
        // formulas column.
        QTest::addColumn<QList<int>>("firstNumbers");
        const QString eqA = "\\begin{equation}a\\end{equation}";
        const QString eqB = "\\begin{equation}b\\end{equation}";
        // The four backslashes in the source become the two that end a row in TeX. The environment
        // therefore has two numbered rows and uses up two numbers.
        const QString align = "\\begin{align}x &= 1 \\\\ y &= 2\\end{align}";
        const QString alignStar = "\\begin{align*}x &= 1 \\\\ y &= 2\\end{align*}";
        QTest::newRow("two equations") << "$$" + eqA + "$$\n\ntext\n\n$$" + eqB + "$$" << QStringList{eqA, eqB}
                                       << QList<int>{1, 2};
        // The align rows take 1 and 2, so the equation starts at 3. It stands inside a list item,
        // which shows that the count carries on into nested blocks.
        QTest::newRow("align then equation") << "$$" + align + "$$\n\n- item\n\n  $$" + eqB + "$$"
                                             << QStringList{align, eqB} << QList<int>{1, 3};
        QTest::newRow("tag takes no number") << "$$a \\tag{A}$$\n\n$$" + eqB + "$$" << QStringList{"a \\tag{A}", eqB}
                                             << QList<int>{1, 1};
        QTest::newRow("starred takes no number") << "$$" + alignStar + "$$\n\n$$" + eqB + "$$"
                                                 << QStringList{alignStar, eqB} << QList<int>{1, 1};
    }
    void equationsNumberAcrossTheAnswer()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, formulas);
        QFETCH(QList<int>, firstNumbers);
        if (!TexRenderer::instance().available())
            QSKIP("no math font");
        auto doc = render(markdown);
        QList<QImage> pictures;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    pictures << doc->resource(QTextDocument::ImageResource,
                                              QUrl(it.fragment().charFormat().toImageFormat().name()))
                                    .value<QImage>();
        QCOMPARE(pictures.size(), formulas.size());
        for (int i = 0; i < formulas.size(); ++i) {
            // Draws the formula alone with the first number given directly. Size, colour and pixel
            // ratio have to match what render() uses with its default theme, or equal formulas
            // would differ in their pixels.
            const QImage expected = TexRenderer::instance().renderImage(formulas[i], 16, true, Qt::black, 1.0, nullptr,
                                                                        firstNumbers[i]);
            QVERIFY2(pictures[i] == expected, qPrintable(QString("formula %1 not numbered from %2").arg(i).arg(firstNumbers[i])));
        }
        // a streamed tail rebuilt (the last block cut off and laid out again) keeps its number
        QTextDocument streamed;
        MarkdownRenderer r;
        r.prepareDocument(&streamed);
        int lastStart = 0;
        // appendRoot() returns the position where the block starts, so after the loop this is the
        // start of the last block, the place to cut.
        for (const auto &root : m_roots)
            lastStart = r.appendRoot(&streamed, *root.node);
        MarkdownRenderer::truncate(&streamed, lastStart);
        // Without setting the count back, the block laid out again would go on from the old one:
        // in the first row the second equation would then show 3 instead of 2.
        r.appendRoot(&streamed, *m_roots.back().node);
        QImage last;
        for (QTextBlock b = streamed.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    last = streamed.resource(QTextDocument::ImageResource,
                                             QUrl(it.fragment().charFormat().toImageFormat().name())).value<QImage>();
        // Overwriting the variable in the loop leaves the last picture, which must match the first
        // rendering pixel for pixel.
        QVERIFY(last == pictures.last());
    }

    // A code block is highlighted as one text: keywords on lines that are no valid code alone
    // ("FROM users", "} else {", "case 1:") keep their colour, in the framed and the plain frame.
    void codeBlocksHighlightWholeBlock_data()
    {
        QTest::addColumn<QString>("md");
        QTest::addColumn<QString>("token");
        // Name of the highlight class whose theme colour the token must have. The check looks the
        // colour up in the theme, so the rows do not depend on particular colour values.
        QTest::addColumn<QString>("cls");
        QTest::newRow("sql FROM") << "```sql\nSELECT name\nFROM users\nWHERE id = 'x'\nORDER BY name;\n```" << "FROM" << "keyword";
        QTest::newRow("sql ORDER") << "```sql\nSELECT name\nFROM users\nWHERE id = 'x'\nORDER BY name;\n```" << "ORDER" << "keyword";
        QTest::newRow("sql string") << "```sql\nSELECT name\nFROM users\nWHERE id = 'x'\nORDER BY name;\n```" << "'x'" << "string";
        QTest::newRow("go case") << "```go\nswitch x {\ncase 1:\n\treturn\n}\n```" << "case" << "keyword";
        QTest::newRow("kotlin else") << "```kotlin\nval s = if (x > 0) {\n    1\n} else {\n    2\n}\n```" << "else" << "keyword";
        QTest::newRow("swift if") << "```swift\nfunc f() {\n    if x > 0 {\n        g()\n    }\n}\n```" << "if" << "keyword";
        QTest::newRow("json key") << "```json\n{\"name\": \"x\"}\n```" << "\"name\"" << "attribute";
        QTest::newRow("yaml key") << "```yaml\nserver:\n  host: x\n```" << "host" << "attribute";
        QTest::newRow("diff added") << "```diff\n-old\n+new\n```" << "+new" << "addition";
        QTest::newRow("dockerfile RUN") << "```dockerfile\nFROM alpine\nRUN echo \"hi\"\n```" << "RUN" << "keyword";
    }
    // Also inside a quote, whose text colour the block inherits: the tokens keep their colours.
    void codeBlocksHighlightWholeBlock()
    {
        QFETCH(QString, md);
        QFETCH(QString, token);
        QFETCH(QString, cls);
        // Each row runs four times, framed or plain and quoted or not, since the colours take a
        // different path in each case.
        for (const bool wrapped : {true, false})
            for (const bool quoted : {false, true}) {
            const MarkdownConfig config = wrapped ? MarkdownConfig::conversationConfig() : MarkdownConfig();
            // Putting "> " before each line turns the whole block into a quote. replace() changes
            // the string in place, so it works on a copy and md stays as it was for the next
            // round.
            m_roots = MarkdownGenerator().buildRoots(quoted ? "> " + QString(md).replace("\n", "\n> ") : md, config);
            QVERIFY(!m_roots.empty());
            MarkdownRenderer r;
            QTextDocument doc;
            if (wrapped) {
                // In the quoted case the root is the quote and the code block lies below it, so it
                // has to be searched for.
                const CodeBlockNode *b = firstCodeBlock(*m_roots.front().node);
                QVERIFY(b);
                r.buildCodeDocument(&doc, *b);
            } else {
                r.prepareDocument(&doc);
                r.appendRoot(&doc, *m_roots.front().node);
            }
            // The search stops at the first match and minds the case, so a token must not occur
            // earlier in the code in another role.
            const QTextCursor found = doc.find(token, 0, QTextDocument::FindCaseSensitively);
            QVERIFY2(!found.isNull(), qPrintable(token));
            QTextCursor at(&doc);
            // One past the start of the match, because the cursor reports the format of the
            // character before it, here the token's first.
            at.setPosition(found.selectionStart() + 1);
            // The palette adapts the theme to the frame, so the expected colour has to come from
            // the same wrapped setting as the rendering.
            const HighlightTheme theme = MarkdownPalette::codeTheme(defaultHighlightTheme(), false, wrapped);
            QVERIFY2(at.charFormat().foreground().color().rgba() == *theme.value(cls).color,
                     qPrintable(QString("%1 quoted %2 wrapped %3: %4").arg(token).arg(quoted).arg(wrapped)
                                    .arg(at.charFormat().foreground().color().name())));
        }
    }

    // A display formula wider than the view wraps after its relations and binary operators,
    // as pieces of one picture; in a wide view the pieces sit on one line.
    void wideFormulaWraps()
    {
        if (!TexRenderer::instance().available())
            QSKIP("math font not installed");
        const QString md = "$$f(x) = a_0 + a_1 x + a_2 x^2 + a_3 x^3 + a_4 x^4 + a_5 x^5 + a_6 x^6 + a_7 x^7 + a_8 x^8 + a_9 x^9$$";
        auto doc = render(md);
        QTextBlock display;
        // A formula that was cut has several picture characters in one block, which tells it apart
        // from an uncut one.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.text().count(QChar(0xFFFC)) > 1)
                display = b;
        QVERIFY(display.isValid());
        // One "=" and nine "+" make ten cuts and so eleven pieces.
        QCOMPARE(display.text().count(QChar(0xFFFC)), 11); // cut after "=" and the nine "+"
        qreal total = 0;
        for (auto it = display.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                total += it.fragment().charFormat().toImageFormat().width();
        const TexLayout whole = TexRenderer::instance().layout(
            "f(x) = a_0 + a_1 x + a_2 x^2 + a_3 x^3 + a_4 x^4 + a_5 x^5 + a_6 x^6 + a_7 x^7 + a_8 x^8 + a_9 x^9", 16, true);
        // The pieces together must be as wide as the formula laid out whole, so nothing is lost or
        // doubled at the cuts. Two pixels are allowed for rounding over the eleven widths.
        QVERIFY(qAbs(total - whole.size.width()) <= 2);
        doc->setTextWidth(whole.size.width() + 40);
        // Text is laid out lazily. Asking for the size completes the layout, so that the line
        // count read next belongs to the new width.
        doc->documentLayout()->documentSize();
        QCOMPARE(display.layout()->lineCount(), 1);
        doc->setTextWidth(200);
        doc->documentLayout()->documentSize();
        QVERIFY(display.layout()->lineCount() >= 3);
        // Wrapping helps only if each line really fits, so no line may be wider than the 200 of
        // the view.
        for (int i = 0; i < display.layout()->lineCount(); ++i)
            QVERIFY(display.layout()->lineAt(i).naturalTextWidth() <= 200);
        // a narrow formula stays one picture
        auto small = render("$$a + b = c$$");
        QVERIFY(blockWithText(small.get(), "\u00A0\uFFFC\u00A0").isValid());
    }

    // One document holds a bounded number of formula pixels; past it formulas show as source.
    void formulaPixelBudget()
    {
        if (!TexRenderer::instance().available())
            QSKIP("math font not installed");
        QString md;
        // Ten large arrays of 35 rows and 25 columns, big enough that their pictures together
        // would exceed the budget.
        for (int k = 0; k < 10; ++k) {
            QString rows;
            for (int r = 0; r < 35; ++r) {
                // The first cell numbers the rows across all arrays, from 0 to 934, so no two
                // formulas have the same source.
                rows += QString::number(k * 100 + r);
                // Starts at 1 because the number already fills the first column; 24 filler cells
                // complete the 25 declared.
                for (int c = 1; c < 25; ++c)
                    rows += QStringLiteral(" & xxxxxxx");
                rows += QStringLiteral(" \\\\ ");
            }
            md += "$$\\begin{array}{" + QString(25, 'c') + "}" + rows + "\\end{array}$$\n\n";
        }
        MarkdownTheme theme;
        // At a ratio of 2 a picture has four times the pixels for the same size on screen, so the
        // budget is reached with fewer formulas.
        theme.devicePixelRatio = 2;
        auto doc = render(md, MarkdownConfig(), theme);
        qint64 pixels = 0;
        int pictures = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (!f.isImageFormat())
                    continue;
                const QImage img = doc->resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name())).value<QImage>();
                // Counts the pixels of the stored image and not its size on the page. The product
                // is made in 64 bits so that the sum cannot overflow an int.
                pixels += qint64(img.width()) * img.height();
                ++pictures;
            }
        }
        // Some formulas must still be drawn, or a renderer that shows nothing but source would
        // pass.
        QVERIFY(pictures >= 2);
        // The limit is 24 * 1024 * 1024 = 25165824 pixels for the whole document.
        QVERIFY(pixels <= 24LL * 1024 * 1024);
        // the ones past the budget show their source, not in red
        const QString text = doc->toPlainText();
        // At least one formula has to be over the budget, otherwise the limit was not put to the
        // test.
        QVERIFY(text.contains("$$\\begin{array}"));
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.text().startsWith("$$"))
                QCOMPARE(QTextCursor(b).charFormat().foreground().color() == QColor(Qt::red), false);
    }

    // A link adds no text around itself; its own runs keep the link's colour, underline and anchor.
    void linksAddNoText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("plain");
        // Text of the link to examine. In the first row it is the second of two links, so the
        // check also covers a link that follows another.
        QTest::addColumn<QString>("linkText");
        QTest::newRow("list of links") << "[kind](https://kind.sigs.k8s.io), [minikube](https://minikube.sigs.k8s.io)"
                                       << "kind, minikube" << "minikube";
        QTest::newRow("sentence end") << "see [example.com](https://example.com)." << "see example.com." << "example.com";
        QTest::newRow("autolink") << "at www.example.com." << "at www.example.com." << "www.example.com";
        QTest::newRow("parenthesis") << "([docs](https://d.org))" << "(docs)" << "docs";
    }
    void linksAddNoText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, linkText);
        auto doc = render(markdown);
        QTEST(doc->toPlainText(), "plain");
        QTextCursor c(doc.get());
        // One past the link's first character, whose format the cursor then reports. The samples
        // are single paragraphs, so an index in the plain text is also a position in the document.
        c.setPosition(int(doc->toPlainText().indexOf(linkText)) + 1);
        QVERIFY(c.charFormat().isAnchor());
        QCOMPARE(c.charFormat().foreground().color(), QColor(0x09, 0x69, 0xDA));
        QVERIFY(c.charFormat().fontUnderline());
        // One past the character that follows the link, so the cursor reports that character's
        // format. In "see example.com." the link ends at 15 and the full stop is read from
        // position 16.
        const int after = int(doc->toPlainText().indexOf(linkText) + linkText.size()) + 1;
        // A link at the very end of the text has nothing after it: in "kind, minikube" the
        // position would be 15 in a text of 14.
        if (after <= doc->toPlainText().size()) {
            c.setPosition(after);
            QVERIFY(!c.charFormat().isAnchor());
        }
    }

    // Nesting far deeper than any answer needs renders, with the innermost text shown.
    void hostileNestingRenders_data()
    {
        QTest::addColumn<QString>("markdown");
        // Repeats a piece of Markdown n times, so that each row states its depth as a number.
        const auto rep = [](const char *s, int n) { return QString::fromLatin1(s).repeated(n); };
        QTest::newRow("12000 quotes") << rep(">", 12000) + " deep";
        QTest::newRow("20000 bullets") << rep("- ", 20000) + "deep";
        QTest::newRow("10000 numbers") << rep("1. ", 10000) + "deep";
        QTest::newRow("5000 emphasis") << rep("*", 5000) + "deep" + rep("*", 5000);
        QTest::newRow("10000 strikethrough") << rep("~~a ", 10000) + "deep" + rep(" a~~", 10000);
        // Quote, bullet and number take turns, which gives 9000 containers in three kinds inside
        // one another.
        QTest::newRow("3000 mixed containers") << rep("> - 1. ", 3000) + "deep";
        // Only the outermost summary holds the word, and the blocks inside it are not closed.
        QTest::newRow("20000 nested details") << "<details><summary>deep</summary>\n" + rep("<details><summary>s</summary>\n", 20000);
        QTest::newRow("20000 open details blocks") << rep("<details open><summary>deep</summary>\n\nx\n\n", 20000);
        // These blocks are closed one by one, so they stand side by side: the row is about their
        // number and not their depth.
        QTest::newRow("20000 details") << rep("<details><summary>deep</summary>x</details>\n\n", 20000);
        // End tags without any start must not swallow the paragraph before them.
        QTest::newRow("20000 ends") << "deep\n\n" + rep("</details>\n\n", 20000);
    }
    // The test passes when rendering comes to an end and the word is still in the text. How the
    // deep levels look is left open.
    void hostileNestingRenders()
    {
        QFETCH(QString, markdown);
        auto doc = render(markdown);
        QVERIFY(doc->toPlainText().contains("deep"));
    }

    // Footnote references are superscript labels; the notes a numbered list at the end.
    void footnotes()
    {
        auto doc = render("introduced in 2017[^1].\n\n[^1]: The year of $x$");
        const QTextBlock para = blockWithText(doc.get(), "introduced in 20171.");
        QVERIFY(para.isValid());
        QTextCursor c(para);
        // "introduced in 2017" has 18 characters, so position 19 reports the label and position
        // 18, checked next, the last digit before it.
        c.setPosition(para.position() + 19); // after "introduced in 2017", the label
        QCOMPARE(c.charFormat().verticalAlignment(), QTextCharFormat::AlignSuperScript);
        c.setPosition(para.position() + 18);
        QCOMPARE(c.charFormat().verticalAlignment(), QTextCharFormat::AlignNormal);
        QTextBlock note = para;
        // The note goes on with a formula, shown as a picture or as source depending on the math
        // engine, so only its beginning is compared.
        while (note.isValid() && !note.text().startsWith("The year of"))
            note = note.next();
        QVERIFY(note.isValid());
        QVERIFY(note.textList());
        QCOMPARE(note.textList()->format().style(), QTextListFormat::ListDecimal);
        const auto d = MarkdownRenderer::decorations(doc.get());
        QCOMPARE(d.size(), 1); // the rule above the notes
    }

    // The harmless subset of HTML is formatted; other tags show as written.
    void htmlFormats_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("formatted"); // a character of the formatted run
        // The id of a text format property, so that one test can check quite different formats.
        // Rows with an empty formatted column leave it at 0, and it is not read for them.
        QTest::addColumn<int>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("sub") << "H<sub>2</sub>O" << "H2O" << "2" << int(QTextFormat::TextVerticalAlignment)
                             << QVariant(int(QTextCharFormat::AlignSubScript));
        QTest::newRow("sup") << "x<sup>n</sup>" << "xn" << "n" << int(QTextFormat::TextVerticalAlignment)
                             << QVariant(int(QTextCharFormat::AlignSuperScript));
        QTest::newRow("kbd") << "<kbd>Ctrl</kbd>" << "Ctrl" << "C" << int(QTextFormat::FontFamilies)
                             << QVariant(QStringList{"monospace"});
        QTest::newRow("u") << "<u>under</u>" << "under" << "u" << int(QTextFormat::TextUnderlineStyle)
                           << QVariant(int(QTextCharFormat::SingleUnderline));
        QTest::newRow("b") << "<b>bold</b>" << "bold" << "b" << int(QTextFormat::FontWeight) << QVariant(700);
        QTest::newRow("del") << "<del>gone</del>" << "gone" << "g" << int(QTextFormat::FontStrikeOut) << QVariant(true);
        // A line break within a paragraph is the line separator U+2028, so the text stays one
        // block.
        QTest::newRow("br") << "a<br>b" << "a\u2028b" << "" << 0 << QVariant();
        QTest::newRow("comment") << "a<!-- x -->b" << "ab" << "" << 0 << QVariant();
        QTest::newRow("script") << "<script>x()</script>" << "<script>x()</script>" << "" << 0 << QVariant();
        QTest::newRow("img") << "a <img src=x onerror=y()>" << "a <img src=x onerror=y()>" << "" << 0 << QVariant();
    }
    void htmlFormats()
    {
        QFETCH(QString, formatted);
        QFETCH(int, property);
        QFETCH(QVariant, value);
        QFETCH(QString, markdown);
        auto doc = render(markdown);
        // The raw text keeps U+2028, which toPlainText() would turn into an ordinary line break.
        // Paragraph separators are removed so that the rows need not spell them out.
        QTEST(doc->toRawText().remove(QChar::ParagraphSeparator), "plain");
        if (formatted.isEmpty())
            return;
        QTextCursor c(doc.get());
        // In "H2O" the formatted "2" is at index 1, so position 2 reports its format.
        c.setPosition(int(doc->toPlainText().indexOf(formatted)) + 1);
        QCOMPARE(c.charFormat().property(property), value);
    }

    // A word too long for text layout to break gets break opportunities.
    void longWordsGetBreaks()
    {
        auto doc = render("see " + QString("x").repeated(1000) + " end");
        const QString text = doc->toPlainText();
        // Integer division makes this 15, the least number of breaks for a piece of about 64
        // letters each.
        QVERIFY(text.count(MarkdownRenderer::kWordBreak) >= 1000 / 64);
        // The breaks are extra characters in the document. Taking them out has to give back the
        // source exactly, so nothing else was changed.
        QCOMPARE(QString(text).remove(MarkdownRenderer::kWordBreak), "see " + QString("x").repeated(1000) + " end");
        // The limit is a little above 64 because the first part also carries "see ", which makes 4
        // + 64 = 68.
        for (const QString &part : text.split(MarkdownRenderer::kWordBreak))
            QVERIFY(part.size() <= 70);
    }

    // Top-level blocks are 8 under one and 8 over the next apart, as written (the text layout
    // keeps only the larger of two margins that meet, and gives a block after a table none).
    void topLevelBlocksSpacedByBothMargins_data()
    {
        QTest::addColumn<QString>("md");
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("lower");
        // The allowed range of the gap in pixels. Two plain paragraphs must be exactly 8 + 8 = 16
        // apart, while lists, tables and headings may add space of their own.
        QTest::addColumn<qreal>("least");
        QTest::addColumn<qreal>("most");
        QTest::newRow("paragraphs") << "one\n\ntwo" << "one" << "two" << 16.0 << 16.0;
        QTest::newRow("list then paragraph") << "- one\n- two\n\nthree" << "two" << "three" << 16.0 << 24.0;
        QTest::newRow("paragraph then table") << "one\n\n| a |\n|---|\n| b |" << "one" << "a" << 16.0 << 24.0;
        QTest::newRow("table then paragraph") << "| a |\n|---|\n| b |\n\nnext" << "b" << "next" << 16.0 << 24.0;
        QTest::newRow("table then heading") << "| a |\n|---|\n| b |\n\n## Next" << "b" << "Next" << 16.0 << 32.0;
    }
    void topLevelBlocksSpacedByBothMargins()
    {
        QFETCH(QString, md);
        QFETCH(QString, upper);
        QFETCH(QString, lower);
        QFETCH(qreal, least);
        QFETCH(qreal, most);
        auto doc = render(md, MarkdownConfig::conversationConfig());
        const QTextBlock a = blockWithText(doc.get(), upper), b = blockWithText(doc.get(), lower);
        QVERIFY(a.isValid() && b.isValid());
        const auto *layout = doc->documentLayout();
        // Measured from the bottom of the upper block to the top of the lower one. If the two
        // margins were merged into the larger, paragraphs would show 8 here instead of 16.
        const qreal gap = layout->blockBoundingRect(b).top() - layout->blockBoundingRect(a).bottom();
        QVERIFY2(gap >= least - 0.5 && gap <= most + 0.5, qPrintable(QString::number(gap)));
    }

    // Cuts a document back to its first block and appends the rest again, as happens when the end
    // of a growing answer is rebuilt. The table in the middle matters because it is a frame and
    // not just text.
    void truncateKeepsEarlierBlocks()
    {
        m_roots = MarkdownGenerator().buildRoots("one\n\n| a |\n|---|\n| b |\n\nthree", MarkdownConfig());
        QTextDocument doc;
        MarkdownRenderer r;
        r.prepareDocument(&doc);
        // Start position of each root, in order. Entries from the cut onwards no longer describe
        // the document once it is truncated.
        QList<int> starts;
        for (const auto &root : m_roots)
            starts << r.appendRoot(&doc, *root.node);
        const QString full = doc.toHtml();
        // Cuts where the table starts, which removes the table and the paragraph after it.
        MarkdownRenderer::truncate(&doc, starts[1]);
        QCOMPARE(doc.toPlainText().trimmed(), QString("one"));
        // The table's frame has to go along with its text, or an empty table would stay behind.
        QVERIFY(doc.rootFrame()->childFrames().isEmpty());
        for (size_t i = 1; i < m_roots.size(); ++i)
            r.appendRoot(&doc, *m_roots[i].node);
        // Comparing the HTML covers formats, margins and the table as well as the text, so the
        // rebuilt document must equal the one made in a single pass.
        QCOMPARE(doc.toHtml(), full);
    }
};

QTEST_MAIN(TestMarkdownRenderer)
#include "tst_markdown_renderer.moc"
