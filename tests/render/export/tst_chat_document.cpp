// A chat taken out of the program as HTML reads as well-formed markup that refers to nothing
// outside itself (code coloured inline, formulas as inline SVG, pictures as data URLs, remote
// pictures never fetched); as PDF it keeps messages whole across pages where they fit and
// draws formulas as vectors.
#include "chat/attachment.h"
#include "export/chat_document.h"

#include "markdown/markdown_renderer.h"
#include "tex/tex_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QXmlStreamReader>
#include <QtTest>

namespace {
// Builds the smallest chat most tests need: one user message and one assistant message. Setting
// modelName gives the answer the name line "Model A"; an assistant message without it is headed
// "AI", as namesAndMessages expects.
QList<ChatMessage> chatOf(const QString &question, const QString &answer)
{
    ChatMessage a = ChatMessage::make(QStringLiteral("assistant"), answer);
    a.set("modelName", "Model A");
    return {ChatMessage::make(QStringLiteral("user"), question), a};
}

// What readMarkup gathers from one parse. An empty error means the markup parsed to its end;
// otherwise the other fields hold just what came before the failure, so tests check error first.
struct Markup {
    QString error;
    QStringList references; // every src, href and url() the markup holds
    int svgCount = 0;
    int imgCount = 0;
    QString text;           // the character data
};

// Reads the HTML with an XML parser, which is stricter than a browser: an unclosed tag, a bare
// ampersand or an undeclared entity such as &nbsp; ends in an error instead of being repaired.
Markup readMarkup(const QString &html)
{
    Markup m;
    QXmlStreamReader xml(html);
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    while (!xml.atEnd()) {
        xml.readNext();
        // Pieces are joined with nothing between them, so the text of neighbouring elements runs
        // together. The content of the title element is character data too and lands here as well.
        if (xml.isCharacters())
            m.text += xml.text();
        if (!xml.isStartElement())
            continue;
        // name() is the local name, so an svg element counts whether or not it carries a namespace
        // or prefix.
        if (xml.name() == QLatin1String("svg"))
            ++m.svgCount;
        if (xml.name() == QLatin1String("img"))
            ++m.imgCount;
        for (const QXmlStreamAttribute &a : xml.attributes()) {
            // The attribute's local name is compared, so xlink:href inside an SVG is collected
            // just like a plain href.
            if (a.name() == QLatin1String("src") || a.name() == QLatin1String("href"))
                m.references << a.value().toString();
            // One value, a style for instance, can hold several url() parts, hence the global
            // match. The captured text is what stands between the parentheses: url(#clip) is
            // recorded as #clip.
            for (auto it = url.globalMatch(a.value()); it.hasNext();)
                m.references << it.next().captured(1);
        }
    }
    // The loop above also ends when the parser meets an error, so reaching this point does not by
    // itself mean the whole text was read.
    if (xml.hasError())
        m.error = QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
    return m;
}

// Encodes a plain red picture in memory and returns it as a data URL, so tests can ask for any
// pixel size without a file. The buffer writes straight into png, which is complete once save
// returns.
QString pngDataUrl(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Every picture of the document (formulas aside) with the size it shows at.
QList<QTextImageFormat> pictures(QTextDocument *doc)
{
    QList<QTextImageFormat> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // Formulas sit in the document as image formats too, so they have to be told apart by
            // formulaOf. The width and height of the returned formats are the layout size, not the
            // pixel size of the stored picture.
            if (f.isImageFormat() && !MarkdownRenderer::formulaOf(f))
                out << f.toImageFormat();
        }
    return out;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first. A slot
// ending in _data fills the table for the slot of the same name, which then runs once for each row
// and reads its columns with QFETCH.
class TestChatDocument : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Points the standard locations at test folders before anything is rendered, so a run does
        // not mix with the user's own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir.isValid());
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // The _data slots run after this one, so the rows that name pic.png and broken.png find
        // both files already in place.
        QVERIFY(image.save(dir.filePath(QStringLiteral("pic.png"))));
        QFile broken(dir.filePath(QStringLiteral("broken.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The file has the right extension and starts with the first four bytes of a PNG, but
        // nothing after them can be decoded. It catches code that judges a picture by its name or
        // opening bytes.
        broken.write("\x89PNG not really");
    }

    // What a picture of an answer becomes in the HTML: embedded as a data URL, or its
    // alternative text when it cannot be embedded; the file it came from is named nowhere.
    void picturesEmbeddedOrTheirText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("embedded");
        QTest::addColumn<QString>("shown");
        // The next rows reach the same kind of picture in three ways: inline data, a bare path and
        // a file: URL. The last two name the temporary folder, which the test then looks for in
        // the output.
        const QString pic = dir.filePath(QStringLiteral("pic.png"));
        QTest::newRow("data URL") << "![dot](" + pngDataUrl(8, 8) + ")" << 1 << QString();
        QTest::newRow("local file") << "![pic](" + pic + ")" << 1 << QString();
        QTest::newRow("file URL") << "![pic](" + QUrl::fromLocalFile(pic).toString() + ")" << 1 << QString();
        QTest::newRow("on the network") << QStringLiteral("![a diagram](https://example.com/d.png)") << 0
                                        << QStringLiteral("a diagram");
        QTest::newRow("missing file") << "![gone](" + dir.filePath(QStringLiteral("none.png")) + ")" << 0
                                      << QStringLiteral("gone");
        QTest::newRow("not a picture") << "![broken](" + dir.filePath(QStringLiteral("broken.png")) + ")" << 0
                                       << QStringLiteral("broken");
        // The @ sign is not in the base64 alphabet, so the media type promises a PNG but there is
        // no picture to decode, and the alternative text has to appear.
        QTest::newRow("bad base64") << QStringLiteral("![bad](data:image/png;base64,@@@@)") << 0 << QStringLiteral("bad");
        // A chat has no folder of its own to resolve a relative path against, so such a path is
        // expected to end as its alternative text.
        QTest::newRow("relative path") << QStringLiteral("![rel](../../etc/x.png)") << 0 << QStringLiteral("rel");
    }
    void picturesEmbeddedOrTheirText()
    {
        QFETCH(QString, markdown);
        QFETCH(int, embedded);
        QFETCH(QString, shown);
        const QString html = ChatDocument::toHtml(QStringLiteral("T"), chatOf(QStringLiteral("Q"), markdown));
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.imgCount, embedded);
        // Together with imgCount this shows that each img element carries embedded data: if one
        // had another source, the two counts would differ. The search expects src to be the first
        // attribute in the tag.
        QCOMPARE(html.count(QLatin1String("<img src=\"data:image/")), embedded);
        QVERIFY(!html.contains(QLatin1String("example.com")));
        QVERIFY(!html.contains(QLatin1String("file:")));
        // Looks for the bare folder path, since a path could leak without the file: scheme, for
        // example in a title or alt attribute.
        QVERIFY(!html.contains(dir.path()));
        QVERIFY2(m.text.contains(shown), qPrintable(m.text));
    }

    // A picture is laid out no larger than the conversation view shows it, keeping its
    // proportions, and is not kept at more than twice that resolution.
    void widePicturesAreShownSmaller_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QSizeF>("shown");
        QTest::newRow("small") << "![s](" + pngDataUrl(40, 20) + ")" << QSizeF(40, 20);
        // The width is what limits this one: 3200 comes down to 640, a factor of 5, and 800 / 5
        // gives 160.
        QTest::newRow("wide") << "![w](" + pngDataUrl(3200, 800) + ")" << QSizeF(640, 160);
        // Here the height is the limit: 1920 comes down to 480, a factor of 4, and 400 / 4 gives
        // 100. A rule that looked at width alone would leave this picture far too tall.
        QTest::newRow("tall") << "![t](" + pngDataUrl(400, 1920) + ")" << QSizeF(100, 480);
    }
    void widePicturesAreShownSmaller()
    {
        QFETCH(QString, markdown);
        QFETCH(QSizeF, shown);
        const auto doc = ChatDocument::build(QStringLiteral("T"), chatOf(QStringLiteral("Q"), markdown));
        const QList<QTextImageFormat> pics = pictures(doc.get());
        QCOMPARE(pics.size(), 1);
        QCOMPARE(QSizeF(pics.first().width(), pics.first().height()), shown);
        // The format's name is the key under which the document keeps the image, so this fetches
        // the pixels really stored and not just the size they are shown at.
        const QImage kept = doc->resource(QTextDocument::ImageResource, QUrl(pics.first().name())).value<QImage>();
        // For the wide row the stored image may be at most 1280 by 320 pixels, although the source
        // has 3200 by 800. Without this bound the exported file would carry the full picture.
        QVERIFY(kept.width() <= 2 * shown.width() && kept.height() <= 2 * shown.height());
    }

    // On a page narrower than a picture, the picture fits the page's text, keeping its
    // proportions; one that fits already stays as it is.
    void picturesFitThePage_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<qreal>("pageWidth");
        QTest::addColumn<QSizeF>("shown");
        const QString wide = "![w](" + pngDataUrl(3200, 800) + ")";
        // The picture is first held to 640 by 160, as in the conversation view, and then fitted to
        // the page: 640 to 400 is a factor of 1.6, and 160 / 1.6 gives 100.
        QTest::newRow("wider than the page") << wide << qreal(400) << QSizeF(400, 100);
        QTest::newRow("page wide enough") << wide << qreal(700) << QSizeF(640, 160);
        // The list's indent takes 32 of the 400, leaving 368 for the picture. Its height follows
        // at the same ratio: 368 * 160 / 640 = 92. Fitting to the page width alone would push it
        // past the right edge.
        QTest::newRow("in a list") << "- item\n\n  " + wide << qreal(400) << QSizeF(400 - 32, 92);
        QTest::newRow("small") << "![s](" + pngDataUrl(40, 20) + ")" << qreal(300) << QSizeF(40, 20);
    }
    void picturesFitThePage()
    {
        QFETCH(QString, markdown);
        QFETCH(qreal, pageWidth);
        QFETCH(QSizeF, shown);
        const auto doc = ChatDocument::build(QStringLiteral("T"), chatOf(QStringLiteral("Q"), markdown));
        // With no margin the width given to paginate is the width of the text, so the expected
        // sizes can be read straight from the page width. It is set first because paginate fits
        // the pictures to the room there is.
        doc->setDocumentMargin(0);
        ChatDocument::paginate(doc.get(), QSizeF(pageWidth, 800));
        const QList<QTextImageFormat> pics = pictures(doc.get());
        QCOMPARE(pics.size(), 1);
        QCOMPARE(QSizeF(pics.first().width(), pics.first().height()), shown);
        // Something too wide to fit would stretch the laid-out document past the page, so this
        // also covers whatever surrounds the picture.
        QVERIFY(doc->documentLayout()->documentSize().width() <= pageWidth);
    }

    // Each message is its author's name line followed directly by what was written (its
    // reasoning first, quoted).
    void namesAndMessages()
    {
        // The four messages cover the four kinds of name line: "You", a named model, "System", and
        // "AI" for an assistant message with no model name.
        QList<ChatMessage> chat = chatOf(QStringLiteral("Question"), QStringLiteral("The answer"));
        chat.append(ChatMessage::make(QStringLiteral("system"), QStringLiteral("Error: boom")));
        ChatMessage unnamed = ChatMessage::make(QStringLiteral("assistant"), QStringLiteral("Plain"));
        unnamed.set(MessageKeys::Reasoning, "Thinking first");
        chat.append(unnamed);
        const auto doc = ChatDocument::build(QStringLiteral("My chat"), chat);
        QStringList blocks;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            blocks << b.text();
        // The whole list is compared, so a stray empty block between a name and its text, or
        // between two messages, fails here as well.
        QCOMPARE(blocks, (QStringList{"My chat", "You", "Question", "Model A", "The answer", "System", "Error: boom", "AI",
                                      "Thinking first", "Plain"}));
        // messageStarts gives the block number of each name line. Block 0 is the chat's title, and
        // the last message fills blocks 7 to 9 because its reasoning comes before its answer.
        QCOMPARE(ChatDocument::messageStarts(doc.get()), (QList<int>{1, 3, 5, 7}));
        // what was written in the text's own letters, not the name line's
        for (const int message : {2, 4, 6, 9}) {
            // These are the blocks where the written text of each message begins. The last is 9
            // and not 8, since block 8 holds the quoted reasoning, which may be styled
            // differently.
            const QTextBlock b = doc->findBlockByNumber(message);
            QCOMPARE(b.begin().fragment().charFormat().fontWeight(), int(QFont::Normal));
            QVERIFY(b.begin().fragment().charFormat().fontPointSize() != 13);
        }
    }

    // Text from the chat is text in the file, never markup, the title too.
    void htmlEscapesText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("closing the title") << QStringLiteral("</title><script>t()</script>");
        QTest::newRow("markup and quotes") << QStringLiteral("<b>bold</b> & \"q\" 'a'");
        QTest::newRow("plain") << QStringLiteral("A chat");
    }
    void htmlEscapesText()
    {
        QFETCH(QString, title);
        ChatMessage answer = ChatMessage::make(QStringLiteral("assistant"),
                                               QStringLiteral("<script>alert(1)</script> & <img src=x onerror=y>"));
        answer.set("modelName", "Model <b>X</b>");
        // The title also serves as the question, so each row tests escaping both in the title
        // element and in the body, while the answer and the model name bring in markup of their
        // own.
        const QString html = ChatDocument::toHtml(title, {ChatMessage::make(QStringLiteral("user"), title), answer});
        QVERIFY(!html.contains(QLatin1String("<script")));
        QVERIFY(!html.contains(QLatin1String("<img src=x")));
        // This binds the exporter's own markup too: it may not use a b element for bold text, or
        // the check could not tell its tags from those of the chat.
        QVERIFY(!html.contains(QLatin1String("<b>")));
        QVERIFY(html.contains(QLatin1String("&lt;script&gt;alert(1)")));
        QVERIFY(html.contains(QLatin1String("Model &lt;b&gt;X&lt;/b&gt;")));
        QVERIFY(html.contains(QStringLiteral("<title>") + title.toHtmlEscaped() + QStringLiteral("</title>")));
        QCOMPARE(html.count(QLatin1String("<title>")), 1);
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
    }

    // Whatever an answer holds, the HTML is well-formed and everything it shows is inside it.
    void htmlIsSelfContained_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown"); // text the reader sees
        const QString dots = QStringLiteral(QUORLIN_TEST_DATA_DIR "/attach/dots.png");
        QTest::newRow("code") << QStringLiteral("```cpp\nint main() { return 0; }\n```") << "return";
        QTest::newRow("formulas") << QStringLiteral("Inline $x^2$ and\n\n$$\\int_0^1 f(x)\\,dx = \\frac{a}{b}$$") << "Inline";
        QTest::newRow("local picture") << QStringLiteral("![dots](%1)").arg(dots) << "";
        QTest::newRow("remote picture") << QStringLiteral("![a cat](https://example.com/cat.png)") << "a cat";
        QTest::newRow("data picture") << QStringLiteral("![x](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==)") << "";
        QTest::newRow("markup in text") << QStringLiteral("<script>alert(1)</script> & <b>bold</b> \"q\" 'a'") << "alert(1)";
        // Of the two links, the javascript: one must lose its target but keep its word "click",
        // while the https: one may stay, because a link is followed only when the reader chooses
        // to.
        QTest::newRow("unsafe link") << QStringLiteral("[click](javascript:alert(1)) [home](https://example.com/)") << "click";
        // The literal is split because a hex escape takes in every hex digit that follows: "\x01b"
        // would be the single character 0x1b. XML 1.0 does not allow 0x01 or 0x1b, so letting
        // either through would make readMarkup report an error.
        QTest::newRow("control characters") << QStringLiteral("a\x01" "b\x1b[31mc\x7f") << "a";
        QTest::newRow("table and tasks") << QStringLiteral("| a | b |\n|---|---|\n| 1 | $y$ |\n\n- [x] done\n- [ ] open") << "done";
        // The brace is never closed, so this cannot be laid out as a formula. The export still has
        // to be well-formed.
        QTest::newRow("broken formula") << QStringLiteral("$$\\frac{$$") << "";
        QTest::newRow("missing file") << QStringLiteral("![gone](/no/such/file.png)") << "gone";
    }
    void htmlIsSelfContained()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        const QString html = ChatDocument::toHtml(QStringLiteral("Title <&>"), chatOf(QStringLiteral("Question?"), answer));
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        for (const QString &ref : m.references) {
            const bool embedded = ref.startsWith(QLatin1String("data:")) || ref.startsWith(QLatin1Char('#'));
            // Web addresses pass here whichever attribute holds them. The later search for
            // src="http narrows that, so that an address can be followed as a link but not loaded
            // as a picture.
            const bool link = ref.startsWith(QLatin1String("https://")) || ref.startsWith(QLatin1String("http://"))
                              || ref.startsWith(QLatin1String("mailto:"));
            QVERIFY2(embedded || link, qPrintable(ref));
        }
        // pictures and links: only links lead anywhere, and only to a page
        QVERIFY(!html.contains(QLatin1String("javascript:")));
        QVERIFY(!html.contains(QLatin1String("src=\"http")));
        // The loop above would already reject these three prefixes as references. Searching the
        // whole HTML also finds them where readMarkup does not collect, such as in an alt
        // attribute or plain text.
        QVERIFY(!html.contains(QLatin1String("mdimage:")));
        QVERIFY(!html.contains(QLatin1String("mdtex:")));
        QVERIFY(!html.contains(QLatin1String("mdcheck:")));
        QVERIFY(m.text.contains(QLatin1String("Question?")));
        QVERIFY(m.text.contains(QLatin1String("Model A")));
        QVERIFY(m.text.contains(shown));
    }

    // Puts code, two formulas, a picture and a ticked task into one answer and counts what each
    // becomes, so that one kind of content cannot hide the loss of another.
    void htmlShowsWhatTheScreenShows()
    {
        if (!TexRenderer::instance().available())
            QSKIP("the math font is not installed");
        const QString dots = QStringLiteral(QUORLIN_TEST_DATA_DIR "/attach/dots.png");
        const QString html = ChatDocument::toHtml(
            QStringLiteral("Chat"),
            chatOf(QStringLiteral("Q"), QStringLiteral("```python\ndef f():\n    return 1\n```\n\n$x^2$ and $$\\sum_{i=1}^n i$$\n\n![d](%1)\n\n- [x] done").arg(dots)));
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        // two formulas, each one inline SVG of outlines (no font to find elsewhere)
        QCOMPARE(m.svgCount, 2);
        // Outlines are path elements. A text element would depend on the reader having the math
        // font installed.
        QVERIFY(html.contains(QLatin1String("<path")));
        QVERIFY(!html.contains(QLatin1String("<text")));
        // the keyword coloured in place
        static const QRegularExpression keyword(QStringLiteral("<span style=\"[^\"]*color:#[0-9a-f]{6}[^\"]*\">def</span>"));
        // The colour has to be in the span's own style attribute, and the span has to hold the
        // keyword alone. Only the first 4000 characters are printed on failure, to keep the log
        // readable.
        QVERIFY2(keyword.match(html).hasMatch(), qPrintable(html.left(4000)));
        // the picture and the task box embedded
        QCOMPARE(m.imgCount, 2);
        QCOMPARE(html.count(QLatin1String("src=\"data:image/")), 2);
    }

    // A formula drawn again (print, SVG) takes the place its picture has on screen.
    void formulasRedrawInTheirPlace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("inline with limits") << QStringLiteral("sum $\\sum_{i=1}^n i$ here");
        QTest::newRow("display") << QStringLiteral("$$\\frac{a}{b}$$");
        QTest::newRow("in a table") << QStringLiteral("| a |\n|---|\n| $x_1$ |");
    }
    // Takes the source, pixel size and display flag kept with each formula, lays it out afresh and
    // compares the result with the size reserved in the document. A mismatch would make a redrawn
    // formula overlap its neighbours or leave a gap.
    void formulasRedrawInTheirPlace()
    {
        if (!TexRenderer::instance().available())
            QSKIP("the math font is not installed");
        QFETCH(QString, text);
        const auto doc = ChatDocument::build(QStringLiteral("t"), {ChatMessage::make(QStringLiteral("user"), text)});
        int formulas = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                const auto p = MarkdownRenderer::formulaOf(f);
                if (!p)
                    continue;
                ++formulas;
                const TexLayout l = TexRenderer::instance().layout(p->tex, p->pixelSize, p->display);
                // Half a unit of difference is allowed, which leaves room for rounding but not for
                // a different size or style.
                QVERIFY(qAbs(l.size.width() - f.toImageFormat().width()) < 0.5);
                QVERIFY(qAbs(l.size.height() - f.toImageFormat().height()) < 0.5);
            }
        // Each row holds one formula. Without this count the test would pass without comparing
        // anything if formulas were no longer recognised.
        QCOMPARE(formulas, 1);
    }

    // The files sent with a question go with it: its text files fenced after its text as the
    // model read them, then its pictures (embedded; one that cannot be decoded by its name).
    void attachmentsGoWithTheQuestion()
    {
        QFile dots(QStringLiteral(QUORLIN_TEST_DATA_DIR "/attach/dots.png"));
        QVERIFY(dots.open(QIODevice::ReadOnly));
        Attachment picture;
        picture.kind = Attachment::Kind::Image;
        picture.name = QStringLiteral("dots.png");
        picture.mime = QStringLiteral("image/png");
        picture.data = dots.readAll();
        Attachment broken = picture;
        broken.name = QStringLiteral("cut.png");
        // Twenty bytes end inside the PNG header, after the 8-byte signature, the chunk's length
        // and type, and the width. The type and name still say PNG, but decoding fails.
        broken.data = picture.data.left(20);
        const Attachment notes = Attachments::textFile(QStringLiteral("notes.md"), "# Colours\nblue\n");
        ChatMessage question = ChatMessage::make(QStringLiteral("user"), QStringLiteral("What is in these?"));
        // The text file is listed last on purpose: it must still come before the pictures in the
        // document, so the order cannot simply be that of the attachments.
        question.set(Attachments::Key, Attachments::toJson({picture, broken, notes}));
        const QString html = ChatDocument::toHtml(QStringLiteral("Files"), {question});
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.imgCount, 1);
        QCOMPARE(html.count(QLatin1String("src=\"data:image/png;base64,")), 1);
        QVERIFY(m.text.contains(QLatin1String("[cut.png]")));
        // A name in square brackets stands in for a picture that cannot be shown. A text file is
        // introduced by its name and a colon instead.
        QVERIFY(!m.text.contains(QLatin1String("[notes.md]")));
        QVERIFY(!html.contains(QLatin1String("mdattach:")));
        // in the order the model read them: the question, the file's text, the pictures
        const auto doc = ChatDocument::build(QStringLiteral("Files"), {question});
        // In plain text the blocks are separated by newlines and each picture is one object
        // replacement character, so positions in this string give the reading order.
        const QString text = doc->toPlainText();
        const qsizetype asked = text.indexOf(QLatin1String("What is in these?"));
        const qsizetype file = text.indexOf(QLatin1String("notes.md:"));
        const qsizetype content = text.indexOf(QLatin1String("# Colours\nblue"));
        const qsizetype cut = text.indexOf(QLatin1String("[cut.png]"));
        QVERIFY2(asked >= 0 && asked < file && file < content && content < cut, qPrintable(text));
        // the file's text is code, not Markdown: its heading stays a line as written
        bool asWritten = false;
        // Read as Markdown, the line would become a heading block with the text "Colours". Keeping
        // the # and having heading level 0 shows that it was taken literally.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            asWritten = asWritten || (b.text() == QLatin1String("# Colours") && b.blockFormat().headingLevel() == 0);
        QVERIFY(asWritten);
        QCOMPARE(pictures(doc.get()).size(), 1);
        // Searching from the file's text onward finds a picture placed after it. If there is none,
        // indexOf gives -1 and the comparison fails.
        QVERIFY(text.indexOf(QChar::ObjectReplacementCharacter, content) > content);
    }

    // The SVG is meant to be put inside other markup, so it must begin at its own tag, with no XML
    // declaration before it, and parse by itself.
    void formulaSvgIsAnElement()
    {
        if (!TexRenderer::instance().available())
            QSKIP("the math font is not installed");
        const QString svg = ChatDocument::formulaSvg(QStringLiteral("\\frac{a}{b} < c \\& \"d\""), false, 16);
        QVERIFY(svg.startsWith(QLatin1String("<svg")));
        QVERIFY(svg.trimmed().endsWith(QLatin1String("</svg>")));
        QXmlStreamReader xml(svg);
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The label carries the TeX source for screen readers. The formula holds <, & and a double
        // quote because each of them would break the attribute if it were not escaped.
        QVERIFY(svg.contains(QLatin1String("aria-label=\"\\frac{a}{b} &lt; c \\&amp; &quot;d&quot;\"")));
        // No attribute value may end in mm, so the size is not given in millimetres, which would
        // not follow the pixel size asked for.
        QVERIFY(!svg.contains(QLatin1String("mm\"")));
        // A formula that cannot be laid out gives an empty string, so a caller can test for that
        // and show something else in its place.
        QVERIFY(ChatDocument::formulaSvg(QStringLiteral("\\frac{"), false, 16).isEmpty());
    }

    // A message that fits on a page is never cut by a page break: it starts on the next page.
    void messagesStayWholeAcrossPages()
    {
        QList<ChatMessage> chat;
        const QString paragraph = QStringLiteral("Line of text that fills a line or so of the page.\n\n");
        // The messages have 8, 11, 14, 8, 11, 14, 8 and 11 paragraphs. Uneven lengths make the
        // page ends fall at different points, and each message is still short enough for one page.
        for (int i = 0; i < 8; ++i)
            chat.append(ChatMessage::make(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                          paragraph.repeated(8 + 3 * (i % 3))));
        const auto doc = ChatDocument::build(QStringLiteral("Pages"), chat);
        const QSizeF page(600, 800);
        ChatDocument::paginate(doc.get(), page);
        QAbstractTextDocumentLayout *layout = doc->documentLayout();
        const QList<int> starts = ChatDocument::messageStarts(doc.get());
        QCOMPARE(starts.size(), chat.size());
        int pagesBroken = 0;
        // Stops one short of the last message, because a message's final block is found from the
        // start of the one after it.
        for (qsizetype i = 0; i + 1 < starts.size(); ++i) {
            const qreal top = layout->blockBoundingRect(doc->findBlockByNumber(starts[i])).top();
            const qreal next = layout->blockBoundingRect(doc->findBlockByNumber(starts[i + 1])).top();
            // The layout uses one running vertical coordinate for all pages, so dividing by the
            // page height gives the page, counted from 0: a top of 1650 on pages of 800 is page 2.
            const int firstPage = int(top / page.height());
            // the message's last line ends before the next heading
            const QTextBlock lastBlock = doc->findBlockByNumber(starts[i + 1] - 1);
            const qreal end = layout->blockBoundingRect(lastBlock).bottom();
            // One unit is taken off so that a message ending exactly at the page's edge counts as
            // on that page: 800 would give page 1, while 799 gives page 0.
            QVERIFY2(int((end - 1) / page.height()) == firstPage,
                     qPrintable(QStringLiteral("message %1 runs from %2 to %3").arg(i).arg(top).arg(end)));
            if (int(next / page.height()) > firstPage)
                ++pagesBroken;
        }
        // Makes sure the chat really spans several pages. If everything fitted on one, the checks
        // above would hold without testing a page break.
        QVERIFY(pagesBroken >= 2);
    }

    void pdfDrawsFormulasAsVectors()
    {
        if (!TexRenderer::instance().available())
            QSKIP("the math font is not installed");
        // Hides the member of the same name for this test. It is declared before the file, so the
        // file is closed first and the folder can then be removed.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("chat.pdf"));
        QString error;
        QVERIFY(ChatDocument::writePdf(QStringLiteral("Formulas"),
                                       chatOf(QStringLiteral("Q"), QStringLiteral("$$\\int_0^1 x\\,dx$$ and $y^2$")), path,
                                       &error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pdf = file.readAll();
        QVERIFY(pdf.startsWith("%PDF"));
        // A formula drawn as a bitmap would leave an image object in the file. The chat has no
        // pictures, so there should be none at all.
        QVERIFY(!pdf.contains("/Subtype /Image"));
        // Matches the keys FontFile2 and FontFile3 as well, so it holds for whichever kind of
        // embedded font program is written.
        QVERIFY(pdf.contains("/FontFile"));
    }

    void pdfOfALongChatHasPages()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.pdf"));
        QList<ChatMessage> chat;
        for (int i = 0; i < 12; ++i)
            chat << chatOf(QStringLiteral("Question %1").arg(i), QStringLiteral("Answer paragraph.\n\n").repeated(20));
        QString error;
        QVERIFY(ChatDocument::writePdf(QStringLiteral("Long"), chat, path, &error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pdf = file.readAll();
        // The character after "Page" matters: it keeps the page tree's own "/Type /Pages" entry
        // out of the count. Three endings are tried because the key may be followed by a newline,
        // a space or the closing of the dictionary.
        QVERIFY(pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") + pdf.count("/Type /Page>") >= 6);
    }

    // A path that cannot be written has to be reported both ways: false as the result, and a
    // message in error for the user to see.
    void pdfToAFolderThatIsNotThereFails()
    {
        QString error;
        QVERIFY(!ChatDocument::writePdf(QStringLiteral("x"), chatOf(QStringLiteral("a"), QStringLiteral("b")),
                                        QStringLiteral("/no/such/folder/x.pdf"), &error));
        QVERIFY(!error.isEmpty());
    }

private:
    // Holds the picture files written by initTestCase for the picture rows. It lives as long as
    // the test object and removes the folder with it.
    QTemporaryDir dir;
};

// Supplies main with the application object that fonts and text layout need before the first test
// runs. The .moc file is included below because the Q_OBJECT class is defined in a source file,
// not a header.
QTEST_MAIN(TestChatDocument)
#include "tst_chat_document.moc"
