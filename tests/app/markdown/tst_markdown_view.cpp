// The message view: one document per message, streaming updates, links, code frames at every
// depth, Markdown-faithful copy, images (local, remote on request, capped), emoji, task boxes,
// and the reference answers on screen.
#include "fake_http_server.h"
#include "markdown/markdown_segment.h"
#include "markdown/markdown_view_item.h"
#include "markdown/markdown_image_loader.h"
#include "test_support.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QTextTable>
#include <QTextList>
#include <QTextBlock>
#include <QtPlugin>
#include <QQmlExtensionPlugin>
#include "quick_items.h"
#include "settings/app_setting.h"
#include "tex/tex_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QBuffer>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QPointer>
#include <sys/stat.h>

#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

namespace {
QString reference()
{
    QFile f(QStringLiteral(QUORLIN_TEST_DATA_DIR "/markdown/reference_answer.md"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("reference answer missing");
    return QString::fromUtf8(f.readAll());
}

QByteArray png(QColor colour, QSize size = QSize(40, 20))
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return out;
}

// Pixels of `shot` within `tolerance` of `colour` in every channel.
int countPixels(const QImage &shot, QColor colour, int tolerance = 8)
{
    const QImage img = shot.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAbs(qRed(line[x]) - colour.red()) <= tolerance && qAbs(qGreen(line[x]) - colour.green()) <= tolerance
                && qAbs(qBlue(line[x]) - colour.blue()) <= tolerance)
                ++n;
    }
    return n;
}

// The stored sample answers one after another, each round under its own heading, until the text
// has `atLeast` characters ("" when they cannot be read).
QString longAnswer(qsizetype atLeast)
{
    QString text;
    for (int round = 0; text.size() < atLeast; ++round)
        for (const char *name : {"03_long_mixed.md", "01_kubernetes_local.md"}) {
            QFile f(QStringLiteral(QUORLIN_TEST_DATA_DIR "/markdown/answers/") + name);
            if (!f.open(QIODevice::ReadOnly))
                return {};
            text += QString("## Round %1\n\n").arg(round) + QString::fromUtf8(f.readAll()) + "\n\n";
        }
    return text;
}

// Number of fenced code blocks in Markdown text (at any depth).
int fencedBlocks(const QString &md)
{
    int n = 0;
    bool open = false;
    for (QString line : md.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        while (line.startsWith(QLatin1Char('>')))
            line = line.mid(1).trimmed();
        if (line.startsWith(QLatin1String("```"))) {
            if (!open)
                ++n;
            open = !open;
        }
    }
    return n;
}
} // namespace

class TestMarkdownView : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;

    MarkdownViewItem *createView(bool dark = false)
    {
        QQmlComponent c(m_engine.get());
        c.setData(QByteArray("import QtQuick\nimport QtQuick.Controls\nimport Quorlin\n"
                             "Rectangle { width: 720; height: 2400; color: ")
                      + (dark ? "\"#121212\"" : "\"white\"")
                      + " ; MarkdownWidget { objectName: \"md\"; x: 16; y: 8; width: 688; darkMode: "
                      + (dark ? "true; textColor: \"#E6E1E5\"" : "false")
                      + " } }",
                  QUrl(QStringLiteral("qrc:/test.qml")));
        QObject *o = c.create();
        if (!o)
            qWarning() << c.errors();
        auto *root = qobject_cast<QQuickItem *>(o);
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(720, 2400);
        root->setParentItem(m_window->contentItem());
        root->setParent(m_window.get());
        return root->findChild<MarkdownViewItem *>(QStringLiteral("md"));
    }

    static QList<QQuickItem *> codeWrappers(QQuickItem *view)
    {
        QList<QQuickItem *> out;
        for (QObject *o : QuickItems::all(view, [](QObject *o) {
                 return o->property("block").isValid() && o->property("copyTooltip").isValid();
             }))
            if (auto *item = qobject_cast<QQuickItem *>(o); item && item->isVisible())
                out << item;
        return out;
    }
    static QQuickItem *textEdit(QQuickItem *view)
    {
        const auto hits = QuickItems::all(view, [](QObject *o) {
            return QByteArray(o->metaObject()->className()).startsWith("QQuickTextEdit")
                   && o->property("wrapMode").toInt() != 0;
        });
        return hits.isEmpty() ? nullptr : qobject_cast<QQuickItem *>(hits.first());
    }

    static QList<QQuickItem *> detailsToggles(QQuickItem *view)
    {
        QList<QQuickItem *> out;
        for (QObject *o : QuickItems::all(view, [](QObject *o) {
                 return o->property("ordinal").isValid() && o->property("summary").isValid();
             }))
            if (auto *item = qobject_cast<QQuickItem *>(o))
                out << item;
        std::sort(out.begin(), out.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->property("ordinal").toInt() < b->property("ordinal").toInt();
        });
        return out;
    }
    static QTextBlock blockHolding(QTextDocument *doc, const QString &text)
    {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.text().contains(text))
                return b;
        return {};
    }
    void click(QQuickItem *item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }
    void cleanup() { m_window.reset(); }

    void oneDocumentWithCodeSlots()
    {
        MarkdownViewItem *view = createView();
        QVERIFY(view);
        view->setText("# T\n\ntext $x$\n\n```python\nprint(1)\n```\n\nafter\n\n- a\n- b");
        view->flush();
        QCOMPARE(view->segmentCount(), 1); // a selection runs through the whole message
        MarkdownSegment *s = view->segmentAt(0);
        QCOMPARE(s->codeCount(), 1);
        QCOMPARE(s->codeBlockAt(0)->language(), QString("python"));
        QCOMPARE(s->codeBlockAt(0)->code(), QString("print(1)\n"));
        QCOMPARE(s->codeBlockAt(0)->document()->toPlainText(), QString("print(1)"));
        // The list markers are not part of the text, so selecting leaves them out.
        QVERIFY(s->document()->toPlainText().trimmed().endsWith(QString("after\na\nb")));
    }

    void copyButtonCopiesRawText()
    {
        MarkdownViewItem *view = createView();
        view->setText("```\n  indented\tline\n\n```\n");
        view->flush();
        QCOMPARE(view->segmentAt(0)->codeCount(), 1);
        view->segmentAt(0)->codeBlockAt(0)->copyCode();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("  indented\tline\n\n"));
        QCOMPARE(view->segmentAt(0)->codeBlockAt(0)->language(), QString("bash")); // no info word: bash
    }

    // Every code block gets its frame (label, copy button, sideways scrolling), indented with its
    // list item or inside its quote, whatever the depth.
    void codeFramesAtEveryDepth_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("indented");
        QTest::newRow("top level") << "```go\nx := 1\n```" << false;
        QTest::newRow("list item") << "1. step\n\n   ```go\n   x := 1\n   ```\n2. next" << true;
        QTest::newRow("nested list") << "- a\n  - b\n\n    ```go\n    x := 1\n    ```" << true;
        QTest::newRow("quote") << "> quoted\n>\n> ```go\n> x := 1\n> ```" << true;
        QTest::newRow("quote in quote") << "> > ```go\n> > x := 1\n> > ```" << true;
        QTest::newRow("list in quote") << "> - item\n>\n>   ```go\n>   x := 1\n>   ```" << true;
    }
    void codeFramesAtEveryDepth()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, indented);
        MarkdownViewItem *view = createView();
        view->setText(markdown + "\n\nafter " + QString("long ").repeated(3));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QList<QQuickItem *> frames;
        QTRY_VERIFY2((frames = codeWrappers(view)).size() == 1,
                     qPrintable(QString("%1 frames, %2 slots").arg(frames.size()).arg(view->segmentAt(0)->codeCount())));
        QQuickItem *frame = frames.first();
        QTRY_VERIFY(frame->isVisible() && frame->width() > 100 && frame->height() >= MarkdownRenderer::codeSlotHeight(1));
        QCOMPARE(frame->x() >= 16, indented);
        QVERIFY(frame->x() + frame->width() <= view->width() + 0.5);
        QVERIFY(QuickItems::named(frame, "copyButton"));
        const auto labels = QuickItems::all(frame, [](QObject *o) { return o->property("text").toString() == "go"; });
        QCOMPARE(labels.size(), 1);
        // The text after the block starts below the frame.
        QTextDocument *doc = view->segmentAt(0)->document();
        const QTextBlock last = doc->lastBlock();
        const QRectF lastRect = doc->documentLayout()->blockBoundingRect(last);
        QVERIFY(lastRect.top() >= frame->y() + frame->height() - 1);
        // Long lines scroll sideways inside the frame instead of widening the message.
        view->setText(markdown.replace("x := 1", "x := " + QString("1").repeated(400)));
        QTRY_VERIFY(codeWrappers(view).size() == 1 && codeWrappers(view).first()->width() <= view->width() + 0.5);
    }

    // Copying a selection gives Markdown: formulas as TeX, tables as rows, code exactly as written.
    void copyIsMarkdownFaithful_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("copied");
        QTest::newRow("formula") << "area $\\pi r^2$ here" << "area $\\pi r^2$ here";
        QTest::newRow("display formula") << "$$\na+b\n$$" << "$$\na+b\n$$";
        QTest::newRow("table") << "| a | b |\n|---|---|\n| 1 | 2 |" << "a\tb\n1\t2";
        QTest::newRow("code") << "before\n\n```py\n  x = 1\n```\n\nafter" << "before\n```py\n  x = 1\n```\nafter";
        QTest::newRow("tasks") << "- [x] done\n- [ ] open" << "[x] done\n[ ] open";
        QTest::newRow("list and quote") << "- one\n- two\n\n> said" << "- one\n- two\n> said";
        QTest::newRow("code in list") << "- a\n\n  ```\n  b\n  ```" << "- a\n   ```bash\n   b\n   ```";
        // Words too long for a line get break opportunities on screen, none in the copy.
        const QString word = QString("abcdefghij").repeated(30);
        QTest::newRow("long word") << "see " + word + " end" << "see " + word + " end";
        QTest::newRow("long word in a cell") << "| h |\n|---|\n| " + word + " |" << "h\n" + word;
        QTest::newRow("long link") << "[" + word + "](https://example.com)" << word;
        // A display formula too wide for the view is shown in pieces and copied once, whole.
        QString sum;
        for (int i = 1; i <= 40; ++i)
            sum += QString("a_{%1} + ").arg(i);
        sum += "b = c";
        QTest::newRow("wide formula") << "before\n\n$$" + sum + "$$\n\nafter" << "before\n$$" + sum + "$$\nafter";
    }
    void copyIsMarkdownFaithful()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, copied);
        if (markdown.contains('$') && !TexRenderer::instance().available())
            QSKIP("no math font");
        MarkdownViewItem *view = createView();
        view->setText(markdown);
        view->flush();
        MarkdownSegment *s = view->segmentAt(0);
        const int end = s->document()->characterCount() - 1;
        QCOMPARE(s->markdownText(0, end).trimmed(), copied);
        s->copyText(0, end);
        QCOMPARE(QGuiApplication::clipboard()->text().trimmed(), copied);
    }

    // Ctrl+C on a selection in the window copies the Markdown form.
    void keyboardCopyUsesMarkdown()
    {
        if (!TexRenderer::instance().available())
            QSKIP("no math font");
        MarkdownViewItem *view = createView();
        view->setText("sum $a+b$ and\n\n```\ncode\n```\n\nend");
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem *edit = nullptr;
        // the whole text built (a busy machine builds it over several frames)
        QTRY_VERIFY((edit = textEdit(view)) && edit->property("length").toInt() > 0 && !view->building());
        edit->forceActiveFocus();
        QMetaObject::invokeMethod(edit, "selectAll");
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(m_window.get(), QKeySequence::Copy);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QString("sum $a+b$ and\n```bash\ncode\n```\nend"));
    }

    // Ctrl+C on part of a message: a formula shown in pieces copies as its whole source once,
    // wherever the selection starts or ends among the pieces; break opportunities added to long
    // words never reach the clipboard.
    void keyboardCopyOfPartialSelections_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("fromPiece"); // -1: from the start; else from inside that piece
        QTest::addColumn<int>("toPiece");   // -1: to the end
        QTest::addColumn<QString>("copied");
        QString sum;
        for (int i = 1; i <= 40; ++i)
            sum += QString("a_{%1} + ").arg(i);
        sum += "b = c";
        const QString wide = "before\n\n$$" + sum + "$$\n\nafter";
        QTest::newRow("from a later piece") << wide << 5 << -1 << "$$" + sum + "$$\nafter";
        QTest::newRow("to a middle piece") << wide << -1 << 3 << "before\n$$" + sum + "$$";
        QTest::newRow("within the pieces") << wide << 2 << 7 << "$$" + sum + "$$";
        const QString word = QString("0123456789").repeated(20);
        QTest::newRow("long word") << "a " + word + " z" << -1 << -1 << "a " + word + " z";
    }
    void keyboardCopyOfPartialSelections()
    {
        QFETCH(QString, markdown);
        QFETCH(int, fromPiece);
        QFETCH(int, toPiece);
        QFETCH(QString, copied);
        if (markdown.contains('$') && !TexRenderer::instance().available())
            QSKIP("no math font");
        MarkdownViewItem *view = createView();
        view->setText(markdown);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem *edit = nullptr;
        QTRY_VERIFY((edit = textEdit(view)) && edit->property("length").toInt() > 0);
        QTextDocument *doc = view->segmentAt(0)->document();
        QList<int> pieces; // positions of the formula's pictures
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    pieces << it.fragment().position();
        if (fromPiece >= 0 || toPiece >= 0)
            QVERIFY2(pieces.size() > 8, "the formula is not cut into pieces");
        const int from = fromPiece < 0 ? 0 : pieces.at(fromPiece);
        const int to = toPiece < 0 ? doc->characterCount() - 1 : pieces.at(toPiece) + 1;
        edit->forceActiveFocus();
        QMetaObject::invokeMethod(edit, "select", Q_ARG(int, from), Q_ARG(int, to));
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(m_window.get(), QKeySequence::Copy);
        QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        const QString text = QGuiApplication::clipboard()->text();
        QVERIFY(!text.contains(MarkdownRenderer::kWordBreak));
        QCOMPARE(text.trimmed(), copied);
    }

    // A drag puts the Markdown form on the system's selection too (X11: what a middle click
    // pastes), not the layout's plain text.
    void dragSelectionIsMarkdown()
    {
        if (!QGuiApplication::clipboard()->supportsSelection())
            QSKIP("no selection clipboard on this platform (run under xvfb-run)");
        if (!TexRenderer::instance().available())
            QSKIP("no math font");
        MarkdownViewItem *view = createView();
        const QString word = QString("0123456789").repeated(20);
        view->setText("a " + word + " $x^2$ z");
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem *edit = nullptr;
        QTRY_VERIFY((edit = textEdit(view)) && edit->height() > 20);
        const QPoint start = edit->mapToScene(QPointF(2, 8)).toPoint();
        const QPoint end = edit->mapToScene(QPointF(edit->width() - 2, edit->height() - 4)).toPoint();
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, start);
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(m_window.get(), start + (end - start) * i / 10);
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, end);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection).trimmed(),
                     QString("a " + word + " $x^2$ z"));
    }

    // A long answer is laid out a few blocks a frame (the window keeps drawing meanwhile) and
    // ends up the same as when built in one go.
    void longAnswersAreBuiltOverFrames()
    {
        QString text;
        for (const char *name : {"03_long_mixed.md", "01_kubernetes_local.md", "03_long_mixed.md"}) {
            QFile f(QStringLiteral(QUORLIN_TEST_DATA_DIR "/markdown/answers/") + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            text += QString::fromUtf8(f.readAll()) + "\n\n";
        }
        MarkdownViewItem *view = createView();
        view->setText(text);
        QVERIFY(view->pendingHeight() > 1000); // a height guessed before anything is built
        int framesWhileBuilding = 0;
        connect(m_window.get(), &QQuickWindow::frameSwapped, view, [&] {
            if (view->building())
                ++framesWhileBuilding;
        });
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(view->segmentCount() == 1 && view->updateCount() > 0 && !view->building());
        QVERIFY(framesWhileBuilding > 0);
        QCOMPARE(view->pendingHeight(), 0.0);
        const QString shown = view->segmentAt(0)->document()->toPlainText();

        QQmlComponent c(m_engine.get());
        c.setData("import Quorlin\nMarkdownWidget { width: 688 }", QUrl("qrc:/whole.qml"));
        std::unique_ptr<QObject> whole(c.create());
        auto *all = qobject_cast<MarkdownViewItem *>(whole.get());
        QVERIFY(all);
        all->setText(text);
        all->flush();
        QCOMPARE(shown, all->segmentAt(0)->document()->toPlainText());
    }

    // A long message's text item builds scene nodes only for the part in view (as Qt's text
    // item does for a long `text`), so an edit does not rebuild the glyphs of the whole message;
    // what is in view is drawn wherever the message is scrolled to. A short one builds it all.
    void longMessagesBuildOnlyWhatIsInView()
    {
        const QString text = longAnswer(30000);
        QVERIFY(!text.isEmpty());
        QQmlComponent c(m_engine.get());
        c.setData("import QtQuick\nimport Quorlin\n"
                  "Rectangle { width: 720; height: 600; color: \"white\"\n"
                  "  Flickable { objectName: \"flick\"; anchors.fill: parent; clip: true; contentHeight: col.height\n"
                  "    Column { id: col; width: 688; x: 16\n"
                  "      MarkdownWidget { objectName: \"short\"; width: 688 }\n"
                  "      MarkdownWidget { objectName: \"long\"; width: 688 } } } }",
                  QUrl(QStringLiteral("qrc:/scrolled.qml")));
        auto *root = qobject_cast<QQuickItem *>(c.create());
        QVERIFY2(root, qPrintable(c.errorString()));
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(720, 600);
        root->setParentItem(m_window->contentItem());
        root->setParent(m_window.get());
        auto *shortView = root->findChild<MarkdownViewItem *>(QStringLiteral("short"));
        auto *longView = root->findChild<MarkdownViewItem *>(QStringLiteral("long"));
        auto *flick = root->findChild<QQuickItem *>(QStringLiteral("flick"));
        shortView->setText("A short *answer*.");
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // streamed in: the text item is filled through the document, never through `text`
        for (int end = 0; end < text.size();) {
            end = qMin<int>(int(text.size()), end + 4000);
            longView->setText(text.left(end));
            longView->flush();
        }
        QTRY_VERIFY(!longView->building() && textEdit(shortView) && !shortView->building());
        QVERIFY(textEdit(longView)->flags().testFlag(QQuickItem::ItemObservesViewport));
        QVERIFY(!textEdit(shortView)->flags().testFlag(QQuickItem::ItemObservesViewport));
        const auto inkShown = [&] {
            const QImage shot = m_window->grabWindow();
            return shot.width() * shot.height() - countPixels(shot, Qt::white, 40);
        };
        // the top, the middle and the end of the long message
        for (qreal at : {0.0, 0.5, 1.0}) {
            flick->setProperty("contentY", at * (flick->property("contentHeight").toReal() - flick->height()));
            QTRY_VERIFY2(inkShown() > 2000, qPrintable(QString("nothing drawn at %1").arg(at)));
        }
    }

    // An answer streaming into a view shown up to its end is laid out in the frame it arrives in,
    // however long it has grown: the view is never a frame behind the stream. (Its footnotes are
    // referenced but not defined here: a definition arriving makes every block read anew, and a
    // long answer is then built again over a few frames.)
    void streamedTextIsLaidOutInTheFrameItArrives()
    {
        QString text = longAnswer(20000);
        QVERIFY(!text.isEmpty());
        text.remove(QRegularExpression(QStringLiteral("^\\[\\^1\\]:.*$"), QRegularExpression::MultilineOption));
        QVERIFY(text.contains("[^1]") && !text.contains("[^1]:"));
        MarkdownViewItem *view = createView();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        view->setText(text.left(200));
        QTRY_VERIFY(view->updateCount() > 0 && !view->building());
        QStringList late;
        for (qsizetype end = 200; end < text.size();) {
            end = qMin(text.size(), end + 240); // about what arrives in a frame
            const int before = view->updateCount();
            view->setText(text.left(end));
            QSignalSpy drawn(m_window.get(), &QQuickWindow::frameSwapped);
            QVERIFY(drawn.wait(10000));
            if (view->updateCount() == before || view->building())
                late << QString::number(end);
        }
        QVERIFY2(late.isEmpty(), qPrintable("behind at " + late.join(", ")));
    }

    // A list of long messages builds the ones on screen, not all of them.
    void aListBuildsOnlyVisibleMessages()
    {
        QFile f(QStringLiteral(QUORLIN_TEST_DATA_DIR "/markdown/answers/03_long_mixed.md"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString answer = QString::fromUtf8(f.readAll());
        QQmlComponent c(m_engine.get());
        c.setData("import QtQuick\nimport Quorlin\n"
                  "ListView { width: 720; height: 900; property var texts: []; model: texts.length\n"
                  "  delegate: MarkdownWidget { required property int index; width: 700; text: ListView.view.texts[index] } }",
                  QUrl("qrc:/list.qml"));
        auto *list = qobject_cast<QQuickItem *>(c.create());
        QVERIFY2(list, qPrintable(c.errorString()));
        QStringList texts;
        for (int i = 0; i < 40; ++i)
            texts << QString("Answer %1\n\n").arg(i) + answer;
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(720, 900);
        list->setParentItem(m_window->contentItem());
        list->setParent(m_window.get());
        list->setProperty("texts", texts);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const auto views = [&] {
            QList<MarkdownViewItem *> out;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (auto *v = qobject_cast<MarkdownViewItem *>(item))
                    out << v;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(list);
            return out;
        };
        QTRY_VERIFY(!views().isEmpty() && !views().first()->building() && views().first()->updateCount() > 0);
        int built = 0;
        for (MarkdownViewItem *v : views())
            built += v->updateCount() > 0 ? 1 : 0;
        QVERIFY2(built < 10, qPrintable(QString("%1 of 40 messages built").arg(built)));
    }

    void linksOpenOnlyWebAndMail_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.org/x" << true;
        QTest::newRow("http") << "http://example.org" << true;
        QTest::newRow("mailto") << "mailto:a@b.org" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "ssh://host" << false;
        QTest::newRow("relative") << "docs/page.html" << false;
    }
    void linksOpenOnlyWebAndMail()
    {
        QFETCH(QString, href);
        QFETCH(bool, opened);
        QList<QUrl> seen;
        MarkdownViewItem::setUrlOpener([&seen](const QUrl &u) { seen << u; return true; });
        MarkdownViewItem view;
        QCOMPARE(view.openLink(href), opened);
        QCOMPARE(seen.size(), opened ? 1 : 0);
        MarkdownViewItem::setUrlOpener({});
    }

    void clickOnLinkOpensIt()
    {
        QList<QUrl> seen;
        MarkdownViewItem::setUrlOpener([&seen](const QUrl &u) { seen << u; return true; });
        MarkdownViewItem *view = createView();
        view->setText("Go [there](https://example.org/page) now");
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(view->segmentCount() == 1);
        QQuickItem *edit = nullptr;
        std::function<QQuickItem *(QQuickItem *)> findEdit = [&](QQuickItem *item) -> QQuickItem * {
            if (QByteArray(item->metaObject()->className()).startsWith("QQuickTextEdit"))
                return item;
            for (QQuickItem *c : item->childItems())
                if (QQuickItem *e = findEdit(c))
                    return e;
            return nullptr;
        };
        QTRY_VERIFY((edit = findEdit(view)));
        QTRY_VERIFY(edit->property("length").toInt() > 0);
        QRectF r;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, 5));
        const QPoint p = edit->mapToScene(r.center() + QPointF(1, 0)).toPoint();
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, p);
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.first(), QUrl("https://example.org/page"));
        MarkdownViewItem::setUrlOpener({});
    }

    void linkRunsAreAnchorsWithNothingAdded()
    {
        MarkdownViewItem *view = createView();
        view->setText("[go](https://x.org) on");
        view->flush();
        QTextDocument *doc = view->segmentAt(0)->document();
        QTextCursor c(doc);
        c.setPosition(1);
        QVERIFY(c.charFormat().isAnchor());
        QCOMPARE(c.charFormat().anchorHref(), QString("https://x.org"));
        QCOMPARE(c.charFormat().foreground().color(), QColor(0x09, 0x69, 0xDA));
        QVERIFY(c.charFormat().fontUnderline());
        c.setPosition(3); // after "go": the answer's own space
        QVERIFY(!c.charFormat().isAnchor());
        QCOMPARE(doc->toPlainText(), QString("go on"));
    }

    // Answers built to break the view (stored in a chat, they are shown at every start) render,
    // whole and streamed.
    void hostileAnswersRender_data()
    {
        QTest::addColumn<QString>("text");
        const auto rep = [](const char *s, int n) { return QString::fromLatin1(s).repeated(n); };
        QTest::newRow("12000 quotes") << rep(">", 12000) + " deep";
        QTest::newRow("20000 bullets") << rep("- ", 20000) + "deep";
        QTest::newRow("10000 numbers") << rep("1. ", 10000) + "deep";
        QTest::newRow("5000 emphasis") << rep("*", 5000) + "deep" + rep("*", 5000);
        QTest::newRow("10000 strikethrough") << rep("~~a ", 10000) + "deep" + rep(" a~~", 10000);
        QTest::newRow("1000 columns") << "|" + rep("a|", 1000) + "\n|" + rep("-|", 1000) + "\n|" + rep("deep|", 1000);
        QTest::newRow("long word") << "deep " + rep("x", 200000);
        QTest::newRow("20000 nested details") << "<details><summary>deep</summary>\n" + rep("<details><summary>s</summary>\n", 20000);
        QTest::newRow("20000 open details blocks") << rep("<details open><summary>deep</summary>\n\nx\n\n", 20000);
        QTest::newRow("20000 details") << rep("<details><summary>deep</summary>x</details>\n\n", 20000);
        QTest::newRow("20000 ends") << "deep\n\n" + rep("</details>\n\n", 20000);
    }
    void hostileAnswersRender()
    {
        QFETCH(QString, text);
        MarkdownViewItem *view = createView();
        view->setText(text);
        view->flush();
        QVERIFY(view->segmentCount() > 0);
        QString shown;
        for (int i = 0; i < view->segmentCount(); ++i)
            shown += view->segmentAt(i)->document()->toPlainText();
        QVERIFY2(shown.contains("deep"), qPrintable(shown.left(200) + "|" + QString::number(shown.size())));
    }

    // Streaming: after every piece the view shows what a full rebuild shows, and blocks before
    // the open tail keep their document content.
    void streamingMatchesFullRebuild()
    {
        MarkdownViewItem *view = createView();
        const QString text = reference();
        for (int end = 0; end < text.size();) {
            end = qMin<int>(int(text.size()), end + 37);
            view->setText(text.left(end));
            view->flush();
        }
        const auto shown = [](MarkdownViewItem *v) {
            QStringList out{v->segmentAt(0)->document()->toHtml()};
            for (int i = 0; i < v->segmentAt(0)->codeCount(); ++i)
                out << v->segmentAt(0)->codeBlockAt(i)->code();
            return out;
        };
        const QStringList streamed = shown(view);
        MarkdownViewItem *fresh = createView();
        fresh->setText(text);
        fresh->flush();
        QCOMPARE(streamed, shown(fresh));
    }

    void updatesCoalescePerFrame()
    {
        MarkdownViewItem *view = createView();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const int before = view->updateCount();
        for (int i = 0; i < 50; ++i)
            view->setText(QString("word ").repeated(i + 1));
        QCOMPARE(view->updateCount(), before); // nothing applied until the next frame
        QVERIFY(waitUntil([&] { return view->updateCount() > before; }));
        QVERIFY(view->updateCount() <= before + 2);
        QCOMPARE(view->segmentAt(0)->document()->toPlainText().trimmed(), QString("word ").repeated(50).trimmed());
    }

    // As an answer grows, its quote bars and code frames already drawn stay as they are: the
    // view is told only of what was added (nothing is reset, moved or built again).
    void growingAnswerKeepsItsDecorations()
    {
        MarkdownViewItem *view = createView();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QString text = "> a quote\n\n```go\nx := 1\n```\n\nA paragraph.";
        view->setText(text);
        view->flush();
        MarkdownSegment *segment = view->segmentAt(0);
        QVERIFY(segment);
        QAbstractItemModel *bars = segment->decorations();
        QTRY_COMPARE(bars->rowCount(), 1);
        QTRY_VERIFY(segment->codeCount() == 1 && segment->codeBlockAt(0)->placed());
        QTRY_COMPARE(codeWrappers(view).size(), 1);
        const QPointer<QQuickItem> frame = codeWrappers(view).first();
        QSignalSpy reset(bars, &QAbstractItemModel::modelReset);
        QSignalSpy removed(bars, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(bars, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(bars, &QAbstractItemModel::rowsInserted);
        QSignalSpy moved(segment->codeBlockAt(0), &MarkdownCodeBlock::slotChanged);
        for (const QString piece : {" More words", " and more.\n\n> another", " quote\n\nThe end."}) {
            text += piece;
            view->setText(text);
            view->flush();
            QSignalSpy drawn(m_window.get(), &QQuickWindow::frameSwapped);
            m_window->requestUpdate();
            QVERIFY(drawn.wait());
        }
        QTRY_COMPARE(bars->rowCount(), 2);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(removed.size(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(moved.size(), 0);
        QVERIFY(frame); // the same frame item
        QCOMPARE(codeWrappers(view), QList<QQuickItem *>{frame.data()});
    }

    // Local images: documents-relative, absolute path, file:// with an absolute path, inside a
    // link; each drawn in the real view. A missing one shows the red broken-image icon and its alt.
    void localImagesShowInTheView_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("opensViewer");
        QTest::newRow("documents folder") << "![p](file://pic.png)" << true << true;
        QTest::newRow("absolute path") << "![p](@DIR@/pic.png)" << true << true;
        QTest::newRow("file url, absolute") << "![p](file://@DIR@/pic.png)" << true << true;
        QTest::newRow("inside a link") << "[![p](file://pic.png)](https://x.org)" << true << false;
        QTest::newRow("missing") << "![the alt](file://missing.png)" << false << false;
        QTest::newRow("not an image") << "![the alt](file://notes.txt)" << false << false;
        QTest::newRow("directory") << "![the alt](@DIR@)" << false << false;
    }
    void localImagesShowInTheView()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, shown);
        QFETCH(bool, opensViewer);
        TestEnvironment env;
        MarkdownImageLoader::instance().reset();
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/images";
        QVERIFY(QDir().mkpath(dir));
        QFile pic(dir + "/pic.png");
        QVERIFY(pic.open(QIODevice::WriteOnly) && pic.write(png(Qt::red)) > 0);
        pic.close();
        QFile txt(dir + "/notes.txt");
        QVERIFY(txt.open(QIODevice::WriteOnly) && txt.write("not a picture") > 0);
        txt.close();
        markdown.replace("@DIR@", dir);
        MarkdownViewItem *view = createView();
        view->setText("before\n\n" + markdown + "\n\nafter");
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QString src = markdown.mid(markdown.indexOf("](") + 2).section(')', 0, 0);
        QTRY_VERIFY(MarkdownImageLoader::instance().isReady(src) || MarkdownImageLoader::instance().hasFailed(src));
        QCOMPARE(MarkdownImageLoader::instance().isReady(src), shown);
        if (shown) {
            QTRY_VERIFY(countPixels(m_window->grabWindow(), Qt::red) >= 40 * 20 * 9 / 10); // the picture, whole
        } else {
            QTRY_VERIFY(countPixels(m_window->grabWindow(), QColor(0xE5, 0x39, 0x35), 40) > 10); // the red icon
            QVERIFY(view->segmentAt(0)->document()->resource(QTextDocument::ImageResource, MarkdownResources::imageUrl(src))
                        .value<QImage>().width() > 60); // followed by the alt text
        }
        const QString plain = view->segmentAt(0)->document()->toPlainText();
        const int at = int(plain.indexOf(QChar::ObjectReplacementCharacter));
        QVERIFY(at >= 0);
        QCOMPARE(view->segmentAt(0)->imageAt(at), opensViewer ? src : QString());
    }

    // The view is as tall as its frames: an answer made only of code blocks makes room for them
    // instead of spilling over the next message.
    void answersOfOnlyCodeMakeRoom_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("one block") << "```python\nx = 1\n```\n";
        QTest::newRow("unclosed block") << "```\nstill streaming";
        QTest::newRow("two blocks") << "```sh\nls\n```\n```sh\npwd\n```";
        QTest::newRow("in a quote") << "> ```\n> quoted\n> ```";
    }
    void answersOfOnlyCodeMakeRoom()
    {
        QFETCH(QString, markdown);
        MarkdownViewItem *view = createView();
        view->setText(markdown);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_COMPARE(codeWrappers(view).size(), fencedBlocks(markdown));
        for (QQuickItem *frame : codeWrappers(view)) {
            QTRY_VERIFY(frame->height() > 80);
            QTRY_VERIFY2(view->height() >= frame->mapToItem(view, QPointF(0, frame->height())).y(),
                         qPrintable(QStringLiteral("view %1 high").arg(view->height())));
        }
    }

    // A picture or formula alone in a centred or right-aligned cell is drawn where the column
    // puts it, not at the cell's left edge.
    void picturesFollowTheCellAlignment_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("align");
        QTest::newRow("picture, centred") << "| h |\n|:-:|\n| ![p](file://pic.png) |" << QColor(Qt::red) << int(Qt::AlignHCenter);
        QTest::newRow("picture, right") << "| h |\n|--:|\n| ![p](file://pic.png) |" << QColor(Qt::red) << int(Qt::AlignRight);
        QTest::newRow("formula, centred") << "|   |\n|:-:|\n| $MMMMMM$ |" << QColor(Qt::black) << int(Qt::AlignHCenter);
        QTest::newRow("formula, right") << "|   |\n|--:|\n| $MMMMMM$ |" << QColor(Qt::black) << int(Qt::AlignRight);
    }
    void picturesFollowTheCellAlignment()
    {
        QFETCH(QString, markdown);
        QFETCH(QColor, colour);
        QFETCH(int, align);
        TestEnvironment env;
        MarkdownImageLoader::instance().reset();
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/images";
        QVERIFY(QDir().mkpath(dir));
        QFile pic(dir + "/pic.png");
        QVERIFY(pic.open(QIODevice::WriteOnly) && pic.write(png(Qt::red)) > 0);
        pic.close();
        MarkdownViewItem *view = createView();
        view->setText(markdown);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const int near = colour == QColor(Qt::black) ? 60 : 8; // formulas are drawn smoothed
        QTRY_VERIFY(countPixels(m_window->grabWindow(), colour, near) > 20);
        // The columns of the window where the picture's colour shows.
        const QImage shot = m_window->grabWindow().convertToFormat(QImage::Format_RGB32);
        int left = shot.width(), right = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = QColor::fromRgb(shot.pixel(x, y));
                if (qAbs(c.red() - colour.red()) <= near && qAbs(c.green() - colour.green()) <= near
                    && qAbs(c.blue() - colour.blue()) <= near) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
            }
        const qreal viewLeft = view->mapToScene(QPointF(0, 0)).x();
        const qreal viewRight = viewLeft + view->width();
        if (align == Qt::AlignHCenter)
            QVERIFY2(qAbs((left + right) / 2.0 - (viewLeft + viewRight) / 2) < 16,
                     qPrintable(QStringLiteral("drawn at %1..%2 in %3..%4").arg(left).arg(right).arg(viewLeft).arg(viewRight)));
        else
            QVERIFY2(right > viewRight - 40, qPrintable(QStringLiteral("drawn at %1..%2 in %3..%4").arg(left).arg(right).arg(viewLeft).arg(viewRight)));
    }

    // Special files never block: a FIFO without a writer and a device are refused off the UI thread.
    void specialFilesAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("fifo") << "@FIFO@";
        QTest::newRow("device") << "/dev/zero";
    }
    void specialFilesAreRefused()
    {
        QFETCH(QString, path);
        QTemporaryDir tmp;
        const QString fifo = tmp.path() + "/pipe.png";
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        path.replace("@FIFO@", fifo);
        MarkdownImageLoader::instance().reset();
        MarkdownViewItem *view = createView();
        view->setText("![x](" + path + ")");
        view->flush();
        QVERIFY(waitUntil([&] { return MarkdownImageLoader::instance().hasFailed(path); }));
        QString error;
        QVERIFY(MarkdownImageLoader::readRegularFile(path, 1024, &error).isEmpty());
        QCOMPARE(error, QString("not a regular file"));
    }

    // A remote image is not fetched until the user clicks its placeholder (which names the host);
    // then it loads and shows. A host allowed in the settings loads without asking.
    void remoteImagesWaitForTheUser()
    {
        TestEnvironment env;
        MarkdownImageLoader::instance().reset();
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setHandler([](const FakeRequest &) {
            FakeResponse r = FakeResponse::text(200, png(Qt::red), "image/png");
            return r;
        });
        const QString src = server.baseUrl() + "/p.png?data=chat-text";
        MarkdownViewItem *view = createView();
        view->setText("see ![chart](" + src + ") here");
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(MarkdownImageLoader::instance().isBlocked(src));
        QQuickItem *edit = textEdit(view);
        QVERIFY(edit);
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(countPixels(m_window->grabWindow(), Qt::red), 0);
        QVERIFY(view->segmentAt(0)->document()->resource(QTextDocument::ImageResource, MarkdownResources::imageUrl(src))
                    .value<QImage>().width() > 100); // the placeholder with the host
        // A click on the placeholder asks for it.
        QRectF r;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, 4));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, edit->mapToScene(r.center() + QPointF(12, 0)).toPoint());
        QTRY_COMPARE(server.requests().size(), 1);
        QTRY_VERIFY(MarkdownImageLoader::instance().isReady(src));
        QTRY_VERIFY(countPixels(m_window->grabWindow(), Qt::red) >= 40 * 20 * 9 / 10);

        // An allowed host: loads at once.
        MarkdownImageLoader::instance().reset();
        MarkdownImageLoader::instance().allowHost("127.0.0.1");
        QVERIFY(MarkdownImageLoader::isHostAllowed("127.0.0.1"));
        const QString other = server.baseUrl() + "/q.png";
        view->setText("![q](" + other + ")");
        QTRY_VERIFY(MarkdownImageLoader::instance().isReady(other));
    }

    // Remote images are capped in size and time: a too large body, a server that stops sending,
    // a body that is no image, an unreachable host all end as the broken-image icon.
    void remoteImageFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("too large, announced") << 0;
        QTest::newRow("too large, chunked") << 1;
        QTest::newRow("stalls") << 2;
        QTest::newRow("not an image") << 3;
        QTest::newRow("no server") << 4;
    }
    void remoteImageFailures()
    {
        QFETCH(int, kind);
        TestEnvironment env;
        MarkdownImageLoader &loader = MarkdownImageLoader::instance();
        loader.reset();
        const MarkdownImageLoader::Limits saved = loader.limits();
        MarkdownImageLoader::Limits limits;
        limits.maxBytes = 4096;
        limits.noDataMs = 300;
        limits.deadlineMs = 2000;
        loader.setLimits(limits);
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setHandler([kind](const FakeRequest &) {
            switch (kind) {
            case 0:
                return FakeResponse::text(200, QByteArray(10000, 'x'), "image/png");
            case 1: {
                FakeResponse r;
                r.chunked = true;
                for (int i = 0; i < 10; ++i)
                    r.chunks << FakeChunk{QByteArray(1000, 'x'), 0};
                return r;
            }
            case 2: {
                FakeResponse r;
                r.chunked = true;
                r.chunks << FakeChunk{QByteArray(10, 'x'), 0} << FakeChunk{QByteArray(10, 'x'), 60000};
                return r;
            }
            default:
                return FakeResponse::text(200, "hello", "image/png");
            }
        });
        const QString src = kind == 4 ? QString("http://127.0.0.1:9/x.png") : server.baseUrl() + "/x.png";
        MarkdownImageLoader::instance().allowHost("127.0.0.1");
        MarkdownViewItem *view = createView();
        view->setText("![alt text](" + src + ")");
        view->flush();
        QTRY_VERIFY_WITH_TIMEOUT(loader.hasFailed(src), 10000);
        QTRY_VERIFY(view->segmentAt(0)->document()->resource(QTextDocument::ImageResource, MarkdownResources::imageUrl(src))
                        .value<QImage>().width() > 40); // broken-image icon and alt text
        loader.setLimits(saved);
    }

    // Emoji at the text size in the colour font; task boxes as 20-pixel pictures; one font size
    // inside a code block.
    void emojiBoxesAndCodeSizes()
    {
        MarkdownViewItem *view = createView();
        view->setText("Recycle \u267B\uFE0F and \U0001F600 now\n\n- [x] done\n- [ ] open\n\n"
                      "```python\ndef f(x):\n    return \"s\"  # c\n```");
        view->flush();
        QTextDocument *doc = view->segmentAt(0)->document();
        QStringList emoji;
        int boxes = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (f.fontFamilies().toStringList().contains("Noto Color Emoji")) {
                    emoji << it.fragment().text();
                    QCOMPARE(f.intProperty(QTextFormat::FontPixelSize), 16);
                }
                if (f.isImageFormat() && f.toImageFormat().name().startsWith("mdcheck:")) {
                    ++boxes;
                    QCOMPARE(f.toImageFormat().width(), 20.0);
                    QCOMPARE(f.toImageFormat().height(), 20.0);
                }
            }
        QCOMPARE(emoji, QStringList({"\u267B\uFE0F", "\U0001F600"}));
        QCOMPARE(boxes, 2);
        QVERIFY(!doc->toPlainText().contains(QChar(0x2612)) && !doc->toPlainText().contains(QChar(0x2610)));
        QTextDocument *code = view->segmentAt(0)->codeBlockAt(0)->document();
        QSet<int> sizes;
        for (QTextBlock b = code->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                sizes.insert(it.fragment().charFormat().font().resolve(code->defaultFont()).pixelSize());
        QCOMPARE(sizes, QSet<int>({14}));
    }

    // A disclosure block (<details>) starts collapsed with its summary behind a triangle; a
    // click or Space on the summary shows its content (code frames and tables included) and
    // hides it again. It groups the blocks between its tags wherever they are: across top-level
    // blocks, inside a list item or a quote, nested, without a summary. Collapsed content is not
    // in the message's document at all (the message's copy button copies its whole text).
    void detailsExpandAndCollapse_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("summaries"); // by number
        QTest::addColumn<QList<int>>("toOpen"); // toggles to click, in order, to show the hidden text
        const QString content = "Hidden HIDDENTEXT here.\n\n```bash\necho hi\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
        QTest::newRow("top level") << "Intro\n\n<details>\n<summary>Show the steps</summary>\n\n" + content
                                          + "</details>\n\nAfter"
                                   << QStringList{"Show the steps"} << QList<int>{0};
        QTest::newRow("no summary") << "Intro\n\n<details>\n\n" + content + "</details>\n\nAfter"
                                    << QStringList{"Details"} << QList<int>{0};
        QTest::newRow("one block") << "Intro\n\n<details><summary>Why</summary>Hidden HIDDENTEXT here.</details>\n\nAfter"
                                   << QStringList{"Why"} << QList<int>{0};
        QTest::newRow("list item") << "- item\n\n  <details>\n  <summary>More</summary>\n\n  Hidden HIDDENTEXT here.\n\n"
                                          "  ```bash\n  echo hi\n  ```\n\n  </details>\n- After"
                                   << QStringList{"More"} << QList<int>{0};
        QTest::newRow("quote") << "> Intro\n>\n> <details><summary>Quoted</summary>\n>\n> Hidden HIDDENTEXT here.\n>\n"
                                  "> ```bash\n> echo hi\n> ```\n>\n> </details>\n\nAfter"
                               << QStringList{"Quoted"} << QList<int>{0};
        QTest::newRow("nested") << "<details><summary>Outer</summary>\n\nOuter text\n\n<details><summary>Inner</summary>\n\n"
                                       + content + "</details>\n\n</details>\n\nAfter"
                                << QStringList{"Outer", "Inner"} << QList<int>{0, 1};
    }
    void detailsExpandAndCollapse()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, summaries);
        QFETCH(QList<int>, toOpen);
        MarkdownViewItem *view = createView();
        view->setText(markdown);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(view->segmentCount() == 1 && !view->building());
        QTextDocument *doc = view->segmentAt(0)->document();
        QList<QQuickItem *> toggles;
        QTRY_COMPARE((toggles = detailsToggles(view)).size(), 1); // an inner block is inside the outer one
        QTRY_VERIFY(toggles[0]->isVisible() && toggles[0]->width() > 20 && toggles[0]->height() > 10);
        QVERIFY(!blockHolding(doc, "HIDDENTEXT").isValid());
        QVERIFY(blockHolding(doc, "After").isValid());
        QCOMPARE(codeWrappers(view).size(), 0);
        const qreal collapsed = view->height();
        const qreal afterTop = doc->documentLayout()->blockBoundingRect(blockHolding(doc, "After")).top();

        for (int ordinal : toOpen) {
            QQuickItem *t = nullptr;
            QTRY_VERIFY((t = detailsToggles(view).value(ordinal)) && t->isVisible() && t->height() > 10);
            QCOMPARE(t->property("summary").toString(), summaries[ordinal]);
            QCOMPARE(t->property("expanded").toBool(), false);
            // the summary line shows a triangle pointing right and the summary
            QVERIFY(blockHolding(doc, summaries[ordinal]).text().contains(QChar(0x25B8)));
            QVERIFY(!blockHolding(doc, "HIDDENTEXT").isValid());
            click(t);
            QTRY_VERIFY(t->property("expanded").toBool());
            QVERIFY(blockHolding(doc, summaries[ordinal]).text().contains(QChar(0x25BE)));
        }
        QTRY_VERIFY(blockHolding(doc, "HIDDENTEXT").isValid());
        QTRY_VERIFY(view->height() > collapsed + 16);
        QTRY_COMPARE(codeWrappers(view).size(), fencedBlocks(markdown));
        QVERIFY(doc->documentLayout()->blockBoundingRect(blockHolding(doc, "After")).top() > afterTop + 16);

        if (const QString shots = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR"); !shots.isEmpty())
            QVERIFY(m_window->grabWindow().copy(0, 0, 720, int(view->height() + 16))
                        .save(shots + "/details_" + QTest::currentDataTag() + ".png"));

        // Copied, an expanded block keeps its tags around its content.
        const QString copied = view->segmentAt(0)->markdownText(0, doc->characterCount());
        QVERIFY2(copied.contains("<details><summary>" + summaries[0] + "</summary>") && copied.contains("HIDDENTEXT")
                     && copied.count("</details>") == summaries.size(),
                 qPrintable(copied));

        // Keyboard: Space on the focused summary collapses it again.
        QQuickItem *first = detailsToggles(view).value(0);
        QVERIFY(first->activeFocusOnTab());
        first->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(first->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(!first->property("expanded").toBool());
        QTRY_VERIFY(!blockHolding(doc, "HIDDENTEXT").isValid());
        QTRY_COMPARE(codeWrappers(view).size(), 0);
        QTRY_VERIFY(qAbs(view->height() - collapsed) < 1);
        QVERIFY(first->hasActiveFocus()); // the toggle stays, with the focus
        QCOMPARE(view->segmentAt(0)->markdownText(0, doc->characterCount()).count("<details>"), 0);
        // Screen readers hear a button named by the summary.
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(first);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Button);
        QCOMPARE(a->text(QAccessible::Name), summaries[0]);
    }

    // While an answer streams, an open <details> hides what follows it until its end tag
    // arrives; a block the user expanded stays expanded as more text comes.
    void detailsWhileStreaming()
    {
        MarkdownViewItem *view = createView();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QString full = "Intro\n\n<details>\n<summary>Reasoning</summary>\n\nStep one HIDDENTEXT.\n\n"
                             "- a\n- b\n\nStep two SECONDTEXT.\n\n</details>\n\nThe answer AFTERTEXT.\n";
        QTextDocument *doc = nullptr;
        for (qsizetype n = 8; n <= full.size(); n += 7) {
            view->setText(full.left(n));
            view->flush();
            doc = view->segmentAt(0)->document();
            QVERIFY2(!blockHolding(doc, "HIDDENTEXT").isValid(), qPrintable(full.left(n)));
            if (n > full.indexOf("<summary>R") + 12)
                QVERIFY2(blockHolding(doc, "Reasoning").isValid(), qPrintable(full.left(n)));
        }
        view->setText(full);
        view->flush();
        QVERIFY(blockHolding(doc, "AFTERTEXT").isValid());
        QVERIFY(!blockHolding(doc, "SECONDTEXT").isValid());
        // expanded half way, it stays so while the rest streams in
        view->setText(full.left(full.indexOf("Step two")));
        view->flush();
        QList<QQuickItem *> toggles;
        QTRY_COMPARE((toggles = detailsToggles(view)).size(), 1);
        QTRY_VERIFY(toggles[0]->isVisible() && toggles[0]->height() > 10);
        click(toggles[0]);
        QTRY_VERIFY(blockHolding(doc, "HIDDENTEXT").isValid());
        for (qsizetype n = full.indexOf("Step two"); n <= full.size(); n += 5) {
            view->setText(full.left(n));
            view->flush();
            QVERIFY(blockHolding(doc, "HIDDENTEXT").isValid());
        }
        QVERIFY(blockHolding(doc, "SECONDTEXT").isValid());
        QVERIFY(blockHolding(doc, "AFTERTEXT").isValid());
        // and after a change of theme
        view->setDarkMode(true);
        view->flush();
        doc = view->segmentAt(0)->document();
        QVERIFY(blockHolding(doc, "SECONDTEXT").isValid());
        QVERIFY(blockHolding(doc, "Reasoning").text().contains(QChar(0x25BE)));
    }

    // The reference answers on screen, light and dark: pictures drawn, a frame for every code
    // block, no raw tags. With QUORLIN_SCREENSHOT_DIR set the frames are saved there.
    void referenceAnswers_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("dark");
        QDirIterator it(QStringLiteral(QUORLIN_TEST_DATA_DIR "/markdown/answers"), {"*.md"});
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString &f : files)
            for (bool dark : {false, true})
                QTest::newRow(qPrintable(QFileInfo(f).baseName() + (dark ? "_dark" : "_light"))) << f << dark;
    }
    void referenceAnswers()
    {
        QFETCH(QString, file);
        QFETCH(bool, dark);
        TestEnvironment env;
        MarkdownImageLoader::instance().reset();
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/images";
        QVERIFY(QDir().mkpath(dir));
        QFile pic(dir + "/diagram.png");
        QVERIFY(pic.open(QIODevice::WriteOnly) && pic.write(png(QColor(0x22, 0xAA, 0x44), QSize(160, 90))) > 0);
        pic.close();
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(f.readAll());
        text.replace("@IMAGES@", dir);
        MarkdownViewItem *view = createView(dark);
        view->setText(text);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const int blocks = fencedBlocks(text);
        QTRY_VERIFY(view->segmentCount() == 1 && !view->building()); // built over a few frames
        QTextDocument *doc = view->segmentAt(0)->document();
        for (const char *tag : {"<span", "<img", "<details", "<summary", "</details"})
            QVERIFY2(!doc->toPlainText().contains(tag), tag);
        const int pictures = int(text.count("diagram.png"));
        if (pictures > 0) // every local picture drawn in full
            QTRY_VERIFY(countPixels(m_window->grabWindow(), QColor(0x22, 0xAA, 0x44)) >= pictures * 160 * 90 * 9 / 10);
        QTRY_VERIFY(view->height() > 16);
        const QString shots = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        if (!shots.isEmpty()) { // as the answer first shows, disclosure blocks collapsed
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
            QVERIFY(m_window->grabWindow().copy(0, 0, 720, int(qMin<qreal>(view->height() + 16, 2400)))
                        .save(shots + "/" + QFileInfo(file).baseName() + (dark ? "_dark.png" : "_light.png")));
        }
        // Every disclosure block opened (inner ones show once their outer one is open): each has
        // its toggle, and then every code block its frame.
        const int details = int(text.count("<details"));
        for (int opened = 0; opened <= details; ++opened) {
            const auto toggles = detailsToggles(view);
            const auto closed = std::find_if(toggles.begin(), toggles.end(),
                                             [](QQuickItem *t) { return !t->property("expanded").toBool(); });
            if (closed == toggles.end())
                break;
            QQuickItem *t = *closed;
            QTRY_VERIFY(t->isVisible() && t->height() > 10);
            click(t);
            QTRY_VERIFY(t->property("expanded").toBool());
        }
        QCOMPARE(detailsToggles(view).size(), details);
        QTRY_COMPARE(codeWrappers(view).size(), blocks);
        for (QQuickItem *frame : codeWrappers(view))
            QTRY_VERIFY(frame->isVisible() && frame->height() > 80 && frame->width() > 100);
    }

    void screenshots_data()
    {
        addLightAndDarkRows();
    }
    // Renders the reference answer; with QUORLIN_SCREENSHOT_DIR set the frames are saved there.
    void screenshots()
    {
        QFETCH(bool, dark);
        MarkdownViewItem *view = createView(dark);
        view->setText(reference());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(view->height() > 800);
        QTRY_COMPARE(codeWrappers(view).size(), fencedBlocks(reference()));
        const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            const QImage shot = m_window->grabWindow();
            QVERIFY(shot.save(dir + (dark ? "/markdown_dark.png" : "/markdown_light.png")));
        }
    }
};

QTEST_MAIN(TestMarkdownView)
#include "tst_markdown_view.moc"
