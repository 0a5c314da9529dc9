#include "chat_document.h"

#include "chat/attachment.h"
#include "export/chat_markdown.h"
#include "markdown/markdown_config.h"
#include "markdown/markdown_generator.h"
#include "markdown/markdown_image_loader.h"
#include "markdown/markdown_renderer.h"
#include "tex/tex_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSvgGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {
// the conversation view's own caps for one picture
const qint64 MaxImageBytes = MarkdownImageLoader::Limits{}.maxBytes;
// A picture is laid out at most this large (logical pixels), as the conversation view shows it;
// it is kept at twice that resolution for print and HTML.
const QSize ShownImageSize(640, 480);
// The heading block of each message.
constexpr int MessageHeading = QTextFormat::UserProperty + 40;
// The layout of the printed page, in the document's units: 96 per inch, as on screen.
constexpr qreal DocumentDpi = 96;

// A picture the export may embed: a data URL or a local file as the conversation view reads
// it (a regular file, size and pixel caps), never anything fetched.
QImage localImage(const QString &src)
{
    const MarkdownImageLoader::Limits limits;
    if (src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = src.indexOf(QLatin1Char(','));
        if (comma < 0 || comma > 200)
            return {};
        const QByteArray bytes = src.mid(comma + 1).toLatin1();
        if (bytes.size() > MaxImageBytes * 4 / 3)
            return {};
        const bool base64 = src.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
        return MarkdownImageLoader::decode(base64 ? QByteArray::fromBase64(bytes) : QByteArray::fromPercentEncoding(bytes),
                                           limits);
    }
    const QString path = MarkdownImageLoader::localPath(src);
    if (path.isEmpty())
        return {};
    const QByteArray bytes = MarkdownImageLoader::readRegularFile(path, MaxImageBytes);
    return bytes.isEmpty() ? QImage() : MarkdownImageLoader::decode(bytes, limits);
}

QString dataUrl(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // photographs stay small as JPEG; pictures with transparency need PNG
    const bool jpeg = !image.hasAlphaChannel() && qint64(image.width()) * image.height() > 256 * 256;
    image.save(&buffer, jpeg ? "JPEG" : "PNG", jpeg ? 90 : -1);
    return (jpeg ? QStringLiteral("data:image/jpeg;base64,") : QStringLiteral("data:image/png;base64,"))
           + QString::fromLatin1(bytes.toBase64());
}

bool isPictureOfAnswer(const QTextImageFormat &f)
{
    return !MarkdownResources::srcOf(QUrl(f.name())).isEmpty();
}

// Pictures that could not be read become their alternative text; the others get the size the
// conversation view gives them, and are kept at twice that resolution.
void settlePictures(QTextDocument *doc)
{
    struct Found {
        int position;
        QTextImageFormat format;
    };
    QList<Found> found;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            if (!f.isImageFormat() || !isPictureOfAnswer(f.toImageFormat()))
                continue;
            // one object character per picture; a fragment may hold several alike
            for (int i = 0; i < fragment.length(); ++i)
                found.append({fragment.position() + i, f.toImageFormat()});
        }
    QHash<QString, bool> settled;
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        QTextCursor c(doc);
        c.setPosition(it->position);
        c.setPosition(it->position + 1, QTextCursor::KeepAnchor);
        const QString name = it->format.name();
        const QImage image = doc->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
        if (image.isNull()) {
            QTextCharFormat alt;
            alt.setFontItalic(true);
            alt.setForeground(QColor(0x60, 0x60, 0x60));
            c.insertText(it->format.toolTip().isEmpty() ? QStringLiteral("[image]") : it->format.toolTip(), alt);
            continue;
        }
        QTextImageFormat f = it->format;
        QSizeF size(f.width() > 0 ? f.width() : image.width(), f.height() > 0 ? f.height() : image.height());
        if (f.width() > 0 && f.height() <= 0 && image.width() > 0)
            size.setHeight(f.width() * image.height() / image.width());
        else if (f.height() > 0 && f.width() <= 0 && image.height() > 0)
            size.setWidth(f.height() * image.width() / image.height());
        if (size.width() > ShownImageSize.width() || size.height() > ShownImageSize.height())
            size.scale(ShownImageSize, Qt::KeepAspectRatio);
        f.setWidth(size.width());
        f.setHeight(size.height());
        c.setCharFormat(f);
        if (!settled.value(name)) {
            settled.insert(name, true);
            const QSize kept = (size * 2).toSize();
            if (image.width() > kept.width() || image.height() > kept.height())
                doc->addResource(QTextDocument::ImageResource, QUrl(name),
                                 image.scaled(kept, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }
}

// Draws formulas as vectors from their TeX (sharp at any resolution); every other picture as
// the document's own image handler draws it.
class VectorFormulas : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit VectorFormulas(QTextObjectInterface *images) : m_images(images) {}

    QSizeF intrinsicSize(QTextDocument *doc, int position, const QTextFormat &format) override
    {
        if (MarkdownRenderer::formulaOf(format) || !m_images) {
            const QTextImageFormat f = format.toImageFormat();
            return QSizeF(f.width(), f.height());
        }
        return m_images->intrinsicSize(doc, position, format);
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int position,
                    const QTextFormat &format) override
    {
        const auto formula = MarkdownRenderer::formulaOf(format);
        if (!formula) {
            if (m_images)
                m_images->drawObject(painter, rect, doc, position, format);
            return;
        }
        const TexLayout whole = TexRenderer::instance().layout(formula->tex, formula->pixelSize, formula->display);
        if (!whole.ok || whole.size.height() <= 0)
            return;
        // the picture may have been drawn smaller than asked (a very large formula)
        const qreal scale = rect.height() / whole.size.height();
        painter->save();
        painter->setClipRect(rect, Qt::IntersectClip);
        painter->translate(rect.topLeft() - QPointF(formula->pieceLeft, 0));
        painter->scale(scale, scale);
        TexRenderer::instance().paint(painter, QPointF(0, 0), formula->tex, formula->pixelSize, formula->display,
                                      formula->color, formula->firstEquation);
        painter->restore();
    }

private:
    QTextObjectInterface *m_images;
};

// The pictures sent with a question, after its text (and its text files) as small pictures;
// one that cannot be decoded by its name.
void appendPictures(QTextDocument *doc, const AttachmentList &files, int &pictures)
{
    if (std::none_of(files.cbegin(), files.cend(), [](const Attachment &a) { return a.isImage(); }))
        return;
    static const QSize thumbnail(320, 240);
    const MarkdownImageLoader::Limits limits;
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat block;
    block.setTopMargin(6);
    block.setBottomMargin(6);
    cursor.insertBlock(block, QTextCharFormat());
    QTextCharFormat quiet;
    quiet.setFontItalic(true);
    quiet.setForeground(QColor(0x60, 0x60, 0x60));
    for (const Attachment &a : files) {
        if (!a.isImage())
            continue;
        const QImage image = MarkdownImageLoader::decode(a.data, limits);
        if (image.isNull()) {
            cursor.insertText(QStringLiteral("[") + a.name + QStringLiteral("] "), quiet);
            continue;
        }
        QSizeF size = image.size();
        if (size.width() > thumbnail.width() || size.height() > thumbnail.height())
            size.scale(thumbnail, Qt::KeepAspectRatio);
        const QString name = QStringLiteral("mdattach:%1").arg(pictures++);
        const QSize kept = (size * 2).toSize();
        doc->addResource(QTextDocument::ImageResource, QUrl(name),
                         image.width() > kept.width() || image.height() > kept.height()
                             ? image.scaled(kept, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : image);
        QTextImageFormat f;
        f.setName(name);
        f.setWidth(size.width());
        f.setHeight(size.height());
        f.setToolTip(a.name);
        cursor.insertImage(f);
        cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    }
}

// Where a block starts on the paginated layout.
qreal blockTop(QTextDocument *doc, const QTextBlock &b)
{
    return doc->documentLayout()->blockBoundingRect(b).top();
}

// Pictures wider than the text of the page has room for (a narrow page, wide margins, a
// list's indent) shrink to that width, keeping their proportions. Formulas are drawn from
// their TeX, and table cells and other frames widen to what they hold: all left as they are.
void fitPicturesToPage(QTextDocument *doc)
{
    doc->documentLayout()->documentSize(); // laid out at the page's width
    QTextFrame *root = doc->rootFrame();
    const qreal textRight = doc->pageSize().width() - doc->documentMargin();
    struct Found {
        int position;
        qreal room;
        QTextImageFormat format;
    };
    QList<Found> found;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (QTextCursor(b).currentFrame() != root || !b.layout())
            continue;
        const qreal right = textRight - b.blockFormat().rightMargin();
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            if (!f.isImageFormat() || MarkdownRenderer::formulaOf(f))
                continue;
            for (int i = 0; i < fragment.length(); ++i) {
                const int position = fragment.position() + i;
                // the line starts after the block's margins, indent and list mark; a picture
                // too wide for it widens the line itself, so its room is what the page leaves
                const QTextLine line = b.layout()->lineForTextPosition(position - b.position());
                if (!line.isValid())
                    continue;
                const qreal room = right - (b.layout()->position().x() + line.x());
                if (room > 0 && f.toImageFormat().width() > room)
                    found.append({position, room, f.toImageFormat()});
            }
        }
    }
    for (const Found &p : found) {
        QTextImageFormat f = p.format;
        f.setHeight(f.height() * p.room / f.width());
        f.setWidth(p.room);
        QTextCursor c(doc);
        c.setPosition(p.position);
        c.setPosition(p.position + 1, QTextCursor::KeepAnchor);
        c.setCharFormat(f);
    }
}

// A message that a page break would cut but that fits on one page starts on the next page.
void keepMessagesWhole(QTextDocument *doc)
{
    const qreal pageHeight = doc->pageSize().height();
    if (pageHeight <= 0)
        return;
    const QList<int> starts = ChatDocument::messageStarts(doc);
    for (qsizetype i = 0; i < starts.size(); ++i) {
        doc->documentLayout()->documentSize(); // the layout up to date
        const QTextBlock heading = doc->findBlockByNumber(starts[i]);
        const qreal top = blockTop(doc, heading) - heading.blockFormat().topMargin();
        const qreal end = i + 1 < starts.size()
                              ? blockTop(doc, doc->findBlockByNumber(starts[i + 1]))
                                    - doc->findBlockByNumber(starts[i + 1]).blockFormat().topMargin()
                              : doc->documentLayout()->documentSize().height() - doc->documentMargin();
        const qreal pageTop = std::floor(top / pageHeight) * pageHeight;
        const bool cut = end > pageTop + pageHeight;
        const bool fits = end - top <= pageHeight - 2 * doc->documentMargin();
        const bool atPageTop = top - pageTop <= doc->documentMargin() + 1;
        if (cut && fits && !atPageTop) {
            QTextCursor c(heading);
            QTextBlockFormat bf = heading.blockFormat();
            bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            c.setBlockFormat(bf);
        }
    }
}

QString xmlText(QString s)
{
    return s.toHtmlEscaped();
}

// Characters XML refuses (C0 controls but tab and line breaks, lone surrogates, U+FFFE/F).
QString xmlSafe(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out += c;
            out += s.at(++i);
        } else if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) {
            out += QChar(0xFFFD);
        } else {
            out += c;
        }
    }
    return out;
}

QString unescapeAttribute(QString v)
{
    v.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&lt;"), QLatin1String("<"));
    return v.replace(QLatin1String("&gt;"), QLatin1String(">")).replace(QLatin1String("&amp;"), QLatin1String("&"));
}

bool isSafeLink(const QString &href)
{
    const QString scheme = QUrl(href).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}
} // namespace

namespace ChatDocument {

std::unique_ptr<QTextDocument> build(const QString &title, const QList<ChatMessage> &messages)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setMetaInformation(QTextDocument::DocumentTitle, title);
    MarkdownRenderer renderer;
    renderer.prepareDocument(doc.get());
    doc->setDocumentMargin(24);
    renderer.onImage = [](const QString &src, const QString &) { return localImage(src); };
    const MarkdownGenerator generator;
    const MarkdownConfig config = MarkdownConfig::conversationConfig();

    QTextCursor cursor(doc.get());
    int attached = 0;
    QTextCharFormat titleFormat;
    titleFormat.setFontPointSize(20);
    titleFormat.setFontWeight(QFont::Bold);
    cursor.insertText(title, titleFormat);
    for (const ChatMessage &m : messages) {
        cursor.movePosition(QTextCursor::End);
        QTextBlockFormat heading;
        heading.setTopMargin(18);
        heading.setBottomMargin(6);
        heading.setProperty(MessageHeading, true);
        QTextCharFormat name;
        name.setFontWeight(QFont::Bold);
        name.setFontPointSize(13);
        cursor.insertBlock(heading, name);
        cursor.insertText(ChatMarkdown::author(m), name);
        const QString reasoning = m.stringAt(MessageKeys::Reasoning);
        if (!reasoning.isEmpty()) {
            QTextBlockFormat quote;
            quote.setLeftMargin(16);
            QTextCharFormat quiet;
            quiet.setFontItalic(true);
            quiet.setForeground(QColor(0x60, 0x60, 0x60));
            cursor.insertBlock(quote, quiet);
            cursor.insertText(QString(reasoning).replace(QLatin1Char('\n'), QChar::LineSeparator), quiet);
        }
        // the message's blocks follow the name line (or its reasoning) directly
        // a question's text files fenced after its text, as the model read them
        const AttachmentList files = Attachments::ofMessage(m.fields);
        for (const MarkdownRoot &root : generator.buildRoots(Attachments::withTextFiles(m.content(), files), config))
            renderer.appendRoot(doc.get(), *root.node);
        appendPictures(doc.get(), files, attached);
    }
    settlePictures(doc.get());
    return doc;
}

QList<int> messageStarts(QTextDocument *doc)
{
    QList<int> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (b.blockFormat().boolProperty(MessageHeading))
            out.append(b.blockNumber());
    return out;
}

void paginate(QTextDocument *doc, const QSizeF &pageSize)
{
    doc->setPageSize(pageSize);
    fitPicturesToPage(doc);
    keepMessagesWhole(doc);
}

QString formulaSvg(const QString &tex, bool display, qreal pixelSize, int firstEquation)
{
    const TexLayout layout = TexRenderer::instance().paint(nullptr, QPointF(), tex, pixelSize, display, Qt::black,
                                                           firstEquation);
    if (!layout.ok || layout.size.isEmpty())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    const QSize size(int(std::ceil(layout.size.width())), int(std::ceil(layout.size.height())));
    generator.setSize(size);
    generator.setViewBox(QRectF(QPointF(0, 0), size));
    generator.setResolution(int(DocumentDpi));
    {
        QPainter painter(&generator);
        TexRenderer::instance().paint(&painter, QPointF(0, 0), tex, pixelSize, display, Qt::black, firstEquation);
    }
    QString svg = QString::fromUtf8(bytes);
    // the element alone, sized in pixels, without the generator's own title and description
    const qsizetype open = svg.indexOf(QLatin1String("<svg"));
    if (open < 0)
        return {};
    svg.remove(0, open);
    static const QRegularExpression sizes(QStringLiteral("\\s(width|height)=\"[^\"]*\""));
    static const QRegularExpression about(QStringLiteral("<title>[^<]*</title>\\s*|<desc>[^<]*</desc>\\s*"));
    svg.replace(about, QString());
    // glyphs come as outlines; the generator adds an empty text element after each run, and
    // names a font no one needs
    static const QRegularExpression emptyText(QStringLiteral("<text[^>]*>\\s*</text>\\s*"));
    static const QRegularExpression fonts(QStringLiteral("\\s(font-family|font-size|font-weight|font-style)=\"[^\"]*\""));
    svg.replace(emptyText, QString());
    svg.replace(fonts, QString());
    const qsizetype tagEnd = svg.indexOf(QLatin1Char('>'));
    QString tag = svg.left(tagEnd);
    tag.replace(sizes, QString());
    const qreal descent = layout.size.height() - layout.baseline;
    tag += QStringLiteral(" width=\"%1\" height=\"%2\" role=\"img\" aria-label=\"%3\" style=\"vertical-align: %4px\"")
               .arg(size.width())
               .arg(size.height())
               .arg(xmlText(xmlSafe(tex)).replace(QLatin1Char('\n'), QLatin1String("&#10;")))
               .arg(-descent, 0, 'f', 1);
    return tag + svg.mid(tagEnd);
}

QString toHtml(const QString &title, const QList<ChatMessage> &messages)
{
    const std::unique_ptr<QTextDocument> doc = build(title, messages);
    // what each picture of the document becomes: a data URL, an inline SVG, or nothing (the
    // pieces of a display formula after its first, which shows the whole formula)
    struct Picture {
        QString dataUrl;
        QString svg;
    };
    QHash<QString, Picture> pictures;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat())
                continue;
            const QString name = f.toImageFormat().name();
            if (pictures.contains(name))
                continue;
            Picture p;
            if (const auto formula = MarkdownRenderer::formulaOf(f)) {
                if (!formula->piece || formula->pieceLeft <= 0)
                    p.svg = formulaSvg(formula->tex, formula->display, formula->pixelSize, formula->firstEquation);
            } else {
                const QImage image = doc->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
                if (!image.isNull())
                    p.dataUrl = dataUrl(image);
            }
            pictures.insert(name, p);
        }
    QString html = doc->toHtml();
    // the title as the document writes it is not escaped
    const QString rawTitle = QStringLiteral("<title>") + title + QStringLiteral("</title>");
    if (const qsizetype at = html.indexOf(rawTitle); at >= 0)
        html.replace(at, rawTitle.size(), QStringLiteral("<title>") + xmlText(title) + QStringLiteral("</title>"));
    QString out;
    out.reserve(html.size());
    static const QRegularExpression tags(QStringLiteral("<img src=\"([^\"]*)\"([^>]*?)\\s*/?>|<a href=\"([^\"]*)\""));
    qsizetype from = 0;
    for (auto it = tags.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(html).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        if (m.capturedStart(3) >= 0) {
            // links stay links when they lead to a page or a mail, and nothing else
            out += isSafeLink(unescapeAttribute(m.captured(3))) ? m.captured(0) : QStringLiteral("<a");
            continue;
        }
        const Picture p = pictures.value(unescapeAttribute(m.captured(1)));
        if (!p.svg.isEmpty())
            out += p.svg;
        else if (!p.dataUrl.isEmpty())
            out += QStringLiteral("<img src=\"") + p.dataUrl + QLatin1Char('"') + m.captured(2) + QStringLiteral(" />");
        // a picture that could not be embedded is left out: nothing is referred to outside
    }
    out += QStringView(html).mid(from);
    // no document type that names a file elsewhere
    static const QRegularExpression doctype(QStringLiteral("<!DOCTYPE[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    out.replace(doctype, QStringLiteral("<!DOCTYPE html>"));
    out.replace(QLatin1String("</style>"),
                QStringLiteral("body { background: #ffffff; color: #1f2328; max-width: 54em; margin: 2em auto; }\n"
                               "img { max-width: 100%; height: auto; }\n</style>"));
    // entities XML knows, so the file reads as well-formed markup
    out.replace(QLatin1String("&nbsp;"), QLatin1String("&#160;"));
    return xmlSafe(out);
}

bool print(const QString &title, const QList<ChatMessage> &messages, QPagedPaintDevice *device, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const std::unique_ptr<QTextDocument> doc = build(title, messages);
    const QRectF page = device->pageLayout().paintRect(QPageLayout::Inch);
    if (page.width() <= 0 || page.height() <= 0)
        return fail(QStringLiteral("The page has no room to print on"));
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    VectorFormulas formulas(layout->handlerForObject(QTextFormat::ImageObject));
    layout->registerHandler(QTextFormat::ImageObject, &formulas);
    const auto restore = qScopeGuard([&]() { layout->unregisterHandler(QTextFormat::ImageObject, &formulas); });
    // the page's own margins frame the text; quote bars stand where the conversation view has
    // them, at the text's left edge
    doc->setDocumentMargin(0);
    paginate(doc.get(), page.size() * DocumentDpi);
    // page by page, as the document would print itself, but a device that cannot be painted
    // on is a failure said, not an empty job
    QPainter painter(device);
    if (!painter.isActive())
        return fail(QStringLiteral("The printer cannot be started"));
    const QSizeF pageSize = doc->pageSize();
    const qreal scale = device->width() / pageSize.width();
    const int pages = doc->pageCount();
    // quote bars and rules, which the conversation view draws beside the text
    const QList<MarkdownRenderer::Decoration> decorations = MarkdownRenderer::decorations(doc.get());
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !device->newPage())
            return fail(QStringLiteral("The printer refused a new page"));
        painter.save();
        painter.scale(scale, scale);
        const QRectF clip(0, i * pageSize.height(), pageSize.width(), pageSize.height());
        painter.translate(0, -clip.top());
        painter.setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        context.palette.setColor(QPalette::Text, QColor(0x1f, 0x23, 0x28));
        layout->draw(&painter, context);
        for (const MarkdownRenderer::Decoration &d : decorations) {
            QRectF r = d.rect;
            r.setRight(std::min(r.right(), pageSize.width())); // within the page's margins
            if (r.intersects(clip))
                painter.fillRect(r, d.color);
        }
        painter.restore();
    }
    return painter.end() || fail(QStringLiteral("The printer could not finish"));
}

bool writePdf(const QString &title, const QList<ChatMessage> &messages, const QString &path, QString *error)
{
    // written beside the file and renamed over it: a failure leaves the old file as it was
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Quorlin"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        if (!print(title, messages, &writer, error)) {
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

} // namespace ChatDocument

#include "chat_document.moc"
