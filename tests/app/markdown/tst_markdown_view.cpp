// The message view: segments, streaming updates, links, code blocks, images, screenshots.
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
#include "tex/tex_renderer.h"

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

private Q_SLOTS:
    void initTestCase()
    {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }
    void cleanup() { m_window.reset(); }

    void segmentsSplitAtWrappedCodeBlocks()
    {
        MarkdownViewItem *view = createView();
        QVERIFY(view);
        view->setText("# T\n\ntext $x$\n\n```python\nprint(1)\n```\n\nafter\n\n- a\n- b");
        view->flush();
        QCOMPARE(view->segmentCount(), 3);
        QVERIFY(!view->segmentAt(0)->isCode());
        QVERIFY(view->segmentAt(1)->isCode());
        QCOMPARE(view->segmentAt(1)->language(), QString("python"));
        QCOMPARE(view->segmentAt(1)->code(), QString("print(1)\n"));
        QCOMPARE(view->segmentAt(1)->document()->toPlainText(), QString("print(1)"));
        // The list markers are not part of the text, so selecting and copying leaves them out.
        QCOMPARE(view->segmentAt(2)->document()->toPlainText().trimmed(), QString("after\na\nb"));
        QCOMPARE(view->segmentAt(0)->document()->toPlainText().trimmed(),
                 TexRenderer::instance().available() ? QString("T\ntext \uFFFC") : QString("T\ntext $x$"));
    }

    void copyButtonCopiesRawText()
    {
        MarkdownViewItem *view = createView();
        view->setText("```\n  indented\tline\n\n```\n");
        view->flush();
        QCOMPARE(view->segmentCount(), 1);
        view->segmentAt(0)->copyCode();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("  indented\tline\n\n"));
        QCOMPARE(view->segmentAt(0)->language(), QString("bash")); // no info word: bash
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
        QStringList streamed;
        for (int i = 0; i < view->segmentCount(); ++i)
            streamed << (view->segmentAt(i)->isCode() ? view->segmentAt(i)->code()
                                                      : view->segmentAt(i)->document()->toHtml());
        MarkdownViewItem *fresh = createView();
        fresh->setText(text);
        fresh->flush();
        QStringList full;
        for (int i = 0; i < fresh->segmentCount(); ++i)
            full << (fresh->segmentAt(i)->isCode() ? fresh->segmentAt(i)->code()
                                                   : fresh->segmentAt(i)->document()->toHtml());
        QCOMPARE(streamed.size(), full.size());
        for (int i = 0; i < full.size(); ++i)
            QCOMPARE(streamed[i], full[i]);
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

    void brokenImageShowsAlt()
    {
        TestEnvironment env;
        MarkdownViewItem *view = createView();
        view->setText("![the alt](file://missing.png)");
        view->flush();
        QVERIFY(waitUntil([] { return MarkdownImageLoader::instance().hasFailed("file://missing.png"); }));
        QTextDocument *doc = view->segmentAt(0)->document();
        QTRY_VERIFY(doc->resource(QTextDocument::ImageResource, MarkdownResources::imageUrl("file://missing.png"))
                        .value<QImage>()
                        .width()
                    > 20); // the broken-image icon followed by the alt text
        QCOMPARE(view->segmentAt(0)->imageAt(0), QString()); // no viewer for a broken image
    }

    void localImageOpensViewer()
    {
        TestEnvironment env;
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/images";
        QVERIFY(QDir().mkpath(dir));
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(dir + "/pic.png"));
        QCOMPARE(MarkdownImageLoader::localPath("file://pic.png"), dir + "/pic.png");
        QCOMPARE(MarkdownImageLoader::localPath("file:///abs/x.png"), QString("/abs/x.png"));
        MarkdownViewItem *view = createView();
        view->setText("![p](file://pic.png) and [![q](file://pic.png)](https://x.org)");
        view->flush();
        QVERIFY(waitUntil([] { return MarkdownImageLoader::instance().isReady("file://pic.png"); }));
        QCOMPARE(view->segmentAt(0)->imageAt(0), QString("file://pic.png"));
        const int linked = int(view->segmentAt(0)->document()->toPlainText().size()) - 1;
        QCOMPARE(view->segmentAt(0)->imageAt(linked), QString()); // inside a link: the link handles taps
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Renders the reference answer; with QUORLIN_SCREENSHOT_DIR set the frames are saved there.
    void screenshots()
    {
        QFETCH(bool, dark);
        MarkdownViewItem *view = createView(dark);
        view->setText(reference());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTest::qWait(300);
        QVERIFY(view->height() > 800);
        const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            const QImage shot = m_window->grabWindow();
            QVERIFY(shot.save(dir + (dark ? "/markdown_dark.png" : "/markdown_light.png")));
        }
    }
};

QTEST_MAIN(TestMarkdownView)
#include "tst_markdown_view.moc"
