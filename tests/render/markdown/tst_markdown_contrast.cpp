// Every text colour of a message, light and dark, reaches 4.5:1 against what it is drawn on:
// each class of the code highlight table on the code frames of every colour scheme, and the
// Markdown text styles (quotes, links, inline code, headings, tables, footnotes, disclosure
// blocks' triangles and summaries) on the conversation's surface.
#include "markdown/markdown_generator.h"
#include "markdown/markdown_palette.h"
#include "markdown/markdown_renderer.h"
#include "theme/scheme_generator.h"
#include "test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QtTest>

namespace {

using namespace MarkdownPalette;

// Builds the colour roles of the schemes for one brightness, in enum order. Callers loop over the
// result, so one run of a test covers them together.
QList<ColorRoles> allSchemes(bool dark)
{
    QList<ColorRoles> out;
    // The bound is one below Count, so the enum value Count - 1 is not built here.
    for (int i = 0; i < ThemeSchemes::Count - 1; ++i)
        out << SchemeGenerator::build(ThemeScheme(i), dark);
    return out;
}

// What the code wrapper paints behind code in each scheme (light: the highest surface
// container at half opacity over the surface).
QColor wrapperFrame(const ColorRoles &roles)
{
    // Dark code frames have one fixed grey whatever the scheme, so the scheme's surface colours
    // play no part in this branch.
    if (roles.dark)
        return QColor(0x1E, 0x1E, 0x1E);
    QColor c = roles.surfaceContainerHighest;
    // Contrast is measured between two plain colours, so the half-transparent layer is first mixed
    // with the surface under it. A channel of 200 over one of 240 comes out near 220.
    c.setAlphaF(0.5f);
    return blend(c, roles.surface);
}

// Holds each construct whose text style is checked, including mixed ones: a link and code within a
// quote, a code block within a list item, and a disclosure block within a quote. A style missing
// from this text is not measured by markdownStyles().
const char *const kSample = R"(# Heading one

## Heading two

Text with a [link](https://example.org), `inline code` and **bold**.

> A quoted line with a [link in a quote](https://example.org) and `code`.

| Name | Value |
|------|-------|
| a    | `1`   |

Footnote reference[^1].

[^1]: The footnote text with `code`.

```python
def f(x):  # comment
    return "text" + 42
```

- item
  ```sql
  SELECT 'a' FROM t -- note
  ```

<details>
<summary>A summary with <b>bold</b></summary>

Content of a disclosure block with `code`.

</details>

> <details><summary>A summary in a quote</summary>Quoted content.</details>
)";

} // namespace

// highlightClasses() checks the highlight table directly, while markdownStyles() checks the
// colours that end up in rendered documents. darkCounterparts() pins exact colours, and picture()
// draws the sample for the eye.
class TestMarkdownContrast : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void highlightClasses_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("light framed") << false << true;
        QTest::newRow("light inline frame") << false << false;
        QTest::newRow("dark framed") << true << true;
        QTest::newRow("dark inline frame") << true << false;
    }
    void highlightClasses()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wrapped);
        const HighlightTheme theme = codeTheme(defaultHighlightTheme(), dark, wrapped);
        // The theme's own code background is measured in all four rows. The wrapped rows add the
        // frame of each scheme, because there the wrapper paints behind the code.
        QList<QColor> backgrounds{codeBackground(dark, wrapped)};
        if (wrapped) {
            for (const ColorRoles &roles : allSchemes(dark))
                backgrounds << wrapperFrame(roles);
        }
        int checked = 0;
        for (auto it = theme.cbegin(); it != theme.cend(); ++it) {
            // Classes without a text colour have nothing to measure, and those with a background
            // of their own are not read against the frame.
            if (!it->color || it->background)
                continue;
            for (const QColor &bg : std::as_const(backgrounds)) {
                const double ratio = contrast(QColor::fromRgba(*it->color), bg);
                QVERIFY2(ratio >= kMinContrast, qPrintable(QStringLiteral("%1 on %2: %3")
                                                               .arg(it.key(), bg.name())
                                                               .arg(ratio, 0, 'f', 2)));
            }
            ++checked;
        }
        // Guards against a pass on an empty or shrunken table, where the loop above would compare
        // little or nothing.
        QVERIFY(checked >= 25);
        // the dark theme is the dark counterpart of the light one
        if (dark)
            QCOMPARE(theme.value("keyword").color, std::optional<quint32>(0xFFDCC6E0));
        else
            QCOMPARE(theme.value("keyword").color, std::optional<quint32>(0xFF7928A1));
    }

    // The whole sample rendered, every character checked on what lies behind it.
    void markdownStyles_data()
    {
        addLightAndDarkRows();
    }
    void markdownStyles()
    {
        QFETCH(bool, dark);
        // The tree does not depend on colours, so it is built once and rendered again for each
        // scheme.
        const auto roots = MarkdownGenerator().buildRoots(QString::fromUtf8(kSample), MarkdownConfig::conversationConfig());
        for (const ColorRoles &roles : allSchemes(dark)) {
            MarkdownTheme theme;
            theme.dark = dark;
            theme.textColor = roles.onSurface;
            MarkdownRenderer renderer(theme);
            QTextDocument doc;
            renderer.prepareDocument(&doc);
            QList<const CodeBlockNode *> codeBlocks;
            for (const auto &root : roots) {
                // Framed code blocks at the top level are set aside, since they get a document of
                // their own and lie on the frame's colour instead of the page's.
                if (const CodeBlockNode *b = MarkdownRenderer::codeBlockOf(*root.node); b && MarkdownRenderer::isWrappedCodeBlock(*root.node))
                    codeBlocks << b;
                else
                    renderer.appendRoot(&doc, *root.node);
            }
            QVERIFY(!codeBlocks.isEmpty());
            int fragments = 0;
            // Walks one document fragment by fragment, working out the colour behind each from the
            // page up: page, then table background, then the run's own background. A failed check
            // leaves only this lambda, after being recorded.
            auto check = [&](QTextDocument *d, const QColor &page) {
                for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) {
                    QColor behind = page;
                    // An unset brush still reports black as its colour, so the style has to be
                    // tested before the colour is used.
                    if (QTextTable *t = QTextCursor(b).currentTable(); t && t->format().background().style() != Qt::NoBrush)
                        behind = blend(t->format().background().color(), page);
                    for (auto it = b.begin(); !it.atEnd(); ++it) {
                        const QTextFragment f = it.fragment();
                        // Blank runs and pictures show no letters, so a text colour means nothing
                        // for them.
                        if (f.text().trimmed().isEmpty() || f.charFormat().isImageFormat())
                            continue;
                        const QTextCharFormat cf = f.charFormat();
                        // A run without its own foreground is drawn in the theme's text colour.
                        // Reading the unset brush would give black instead, which is wrong on a
                        // dark page.
                        const QColor fg = cf.hasProperty(QTextFormat::ForegroundBrush) ? cf.foreground().color()
                                                                                        : theme.textColor;
                        const QColor bg = cf.background().style() != Qt::NoBrush ? blend(cf.background().color(), behind)
                                                                                 : behind;
                        const double ratio = contrast(fg, bg);
                        QVERIFY2(ratio >= kMinContrast, qPrintable(QStringLiteral("\"%1\" %2 on %3: %4")
                                                                       .arg(f.text(), fg.name(), bg.name())
                                                                       .arg(ratio, 0, 'f', 2)));
                        ++fragments;
                    }
                }
            };
            check(&doc, roles.surface);
            for (const CodeBlockNode *b : std::as_const(codeBlocks)) {
                QTextDocument code;
                renderer.buildCodeDocument(&code, *b);
                check(&code, wrapperFrame(roles));
            }
            // The sample has to yield a fair number of runs, or the contrast checks would pass
            // without having looked at anything.
            QVERIFY(fragments > 20);
        }
    }

    // Quote text and links take their dark counterparts; light colours stay as configured.
    void darkCounterparts()
    {
        // This quote gives two visible runs in order, the plain text and then the link, so each
        // expected list holds the quote colour followed by the link colour.
        const auto roots = MarkdownGenerator().buildRoots("> quote [link](https://x.y)", MarkdownConfig());
        for (const bool dark : {false, true}) {
            MarkdownTheme theme;
            theme.dark = dark;
            MarkdownRenderer renderer(theme);
            QTextDocument doc;
            renderer.prepareDocument(&doc);
            for (const auto &root : roots)
                renderer.appendRoot(&doc, *root.node);
            QStringList colours;
            for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
                for (auto it = b.begin(); !it.atEnd(); ++it)
                    if (it.fragment().text().trimmed().size() > 0)
                        colours << it.fragment().charFormat().foreground().color().name();
            if (dark)
                QCOMPARE(colours, (QStringList{"#9198a1", "#4493f8"}));
            else
                QCOMPARE(colours, (QStringList{"#57606a", "#0969da"}));
        }
    }

    // The sample in both themes side by side (set QUORLIN_CONTRAST_PICTURE to a file name).
    void picture()
    {
        const QString file = qEnvironmentVariable("QUORLIN_CONTRAST_PICTURE");
        // Without a file name there is nowhere to write, so an ordinary test run skips the
        // drawing.
        if (file.isEmpty())
            QSKIP("set QUORLIN_CONTRAST_PICTURE=file.png to draw the sample");
        const auto roots = MarkdownGenerator().buildRoots(QString::fromUtf8(kSample), MarkdownConfig::conversationConfig());
        // A new QImage has undefined pixels. The two fills of 650 by 900 below cover its full
        // width of 1300, so none are left unset.
        QImage out(1300, 900, QImage::Format_RGB32);
        QPainter p(&out);
        for (const bool dark : {false, true}) {
            const ColorRoles roles = SchemeGenerator::build(ThemeScheme::gold, dark);
            MarkdownTheme theme;
            theme.dark = dark;
            theme.textColor = roles.onSurface;
            MarkdownRenderer renderer(theme);
            const int x0 = dark ? 650 : 0;
            p.fillRect(x0, 0, 650, 900, roles.surface);
            p.save();
            p.translate(x0 + 10, 10);
            qreal y = 0;
            for (const auto &root : roots) {
                QTextDocument doc;
                // Stays invalid for ordinary blocks. Its validity decides below whether a frame is
                // painted and how far the text is moved in.
                QColor frame;
                if (const CodeBlockNode *b = MarkdownRenderer::codeBlockOf(*root.node); b && MarkdownRenderer::isWrappedCodeBlock(*root.node)) {
                    renderer.buildCodeDocument(&doc, *b);
                    frame = wrapperFrame(roles);
                } else {
                    renderer.prepareDocument(&doc);
                    renderer.appendRoot(&doc, *root.node);
                }
                doc.setTextWidth(620);
                QAbstractTextDocumentLayout::PaintContext ctx;
                // Text without its own colour is drawn in the palette's text colour, which has to
                // be the scheme's for the dark half to be readable.
                ctx.palette.setColor(QPalette::Text, roles.onSurface);
                if (frame.isValid())
                    p.fillRect(QRectF(0, y, 620, doc.size().height() + 16), frame);
                p.save();
                p.translate(frame.isValid() ? 8 : 0, y + (frame.isValid() ? 8 : 0));
                doc.documentLayout()->draw(&p, ctx);
                p.restore();
                // A framed block takes 8 above, 8 below and a gap of 8, so 24 more than its text.
                // An unframed one adds just the gap.
                y += doc.size().height() + (frame.isValid() ? 24 : 8);
            }
            p.restore();
        }
        // The painter has to finish before the image it draws on is saved.
        p.end();
        QVERIFY(out.save(file));
    }
};

QTEST_MAIN(TestMarkdownContrast)
#include "tst_markdown_contrast.moc"
