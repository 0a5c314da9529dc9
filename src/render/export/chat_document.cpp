#include "chat_document.h"

#include "markdown/markdown_config.h"
#include "markdown/markdown_generator.h"
#include "markdown/markdown_renderer.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

namespace {
constexpr qint64 MaxImageBytes = 16 * 1024 * 1024;

QString textAt(const ChatMessage &m, const char *key)
{
    const auto it = m.fields.find(key);
    return it != m.fields.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A picture the export may embed: a data URL or a local file, never anything fetched.
QImage localImage(const QString &src)
{
    if (src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = src.indexOf(QLatin1Char(','));
        if (comma < 0 || comma > 200)
            return {};
        const QByteArray bytes = src.mid(comma + 1).toLatin1();
        if (bytes.size() > MaxImageBytes * 4 / 3)
            return {};
        const bool base64 = src.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
        return QImage::fromData(base64 ? QByteArray::fromBase64(bytes) : QByteArray::fromPercentEncoding(bytes));
    }
    const QUrl url(src);
    QString path;
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (src.startsWith(QLatin1Char('/')))
        path = src;
    if (path.isEmpty() || QFileInfo(path).size() > MaxImageBytes)
        return {};
    QImageReader reader(path);
    reader.setAllocationLimit(256);
    return reader.read();
}

QString who(const ChatMessage &m)
{
    const QString role = m.role();
    if (role == QLatin1String("user"))
        return QStringLiteral("You");
    if (role == QLatin1String("system"))
        return QStringLiteral("System");
    const QString model = textAt(m, "modelName");
    return model.isEmpty() ? QStringLiteral("AI") : model;
}

QString dataUrl(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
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
    QTextCharFormat titleFormat;
    titleFormat.setFontPointSize(20);
    titleFormat.setFontWeight(QFont::Bold);
    cursor.insertText(title, titleFormat);
    for (const ChatMessage &m : messages) {
        cursor.movePosition(QTextCursor::End);
        QTextBlockFormat heading;
        heading.setTopMargin(18);
        heading.setBottomMargin(6);
        // a message starts on a new page rather than losing its name line at the foot of one
        heading.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
        QTextCharFormat name;
        name.setFontWeight(QFont::Bold);
        name.setFontPointSize(13);
        cursor.insertBlock(heading, name);
        cursor.insertText(who(m), name);
        const QString reasoning = textAt(m, MessageKeys::Reasoning);
        if (!reasoning.isEmpty()) {
            QTextBlockFormat quote;
            quote.setLeftMargin(16);
            QTextCharFormat quiet;
            quiet.setFontItalic(true);
            quiet.setForeground(QColor(0x60, 0x60, 0x60));
            cursor.insertBlock(quote, quiet);
            cursor.insertText(reasoning, quiet);
        }
        QTextBlockFormat plain;
        cursor.insertBlock(plain, QTextCharFormat());
        for (const MarkdownRoot &root : generator.buildRoots(m.content(), config))
            renderer.appendRoot(doc.get(), *root.node);
    }
    return doc;
}

QString toHtml(const QString &title, const QList<ChatMessage> &messages)
{
    const std::unique_ptr<QTextDocument> doc = build(title, messages);
    // every picture of the document as a data URL, under the name the HTML refers to it by
    QHash<QString, QString> pictures;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat())
                continue;
            const QString name = f.toImageFormat().name();
            if (pictures.contains(name))
                continue;
            const QImage image = doc->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
            pictures.insert(name, image.isNull() ? QString() : dataUrl(image));
        }
    QString html = doc->toHtml();
    // no document type that names a file elsewhere
    static const QRegularExpression doctype(QStringLiteral("<!DOCTYPE[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    html.replace(doctype, QStringLiteral("<!DOCTYPE html>"));
    static const QRegularExpression img(QStringLiteral("<img src=\"([^\"]*)\"([^>]*)/?>"));
    QString out;
    qsizetype from = 0;
    for (auto it = img.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(html).mid(from, m.capturedStart() - from);
        QString name = m.captured(1);
        name.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&lt;"), QLatin1String("<"));
        name.replace(QLatin1String("&gt;"), QLatin1String(">")).replace(QLatin1String("&amp;"), QLatin1String("&"));
        const QString embedded = pictures.value(name);
        // a picture that could not be embedded is left out (nothing is referred to outside)
        if (!embedded.isEmpty())
            out += QStringLiteral("<img src=\"") + embedded + QLatin1Char('"') + m.captured(2).remove(QLatin1Char('/')) + QStringLiteral("/>");
        from = m.capturedEnd();
    }
    out += QStringView(html).mid(from);
    // entities XML knows, so the file reads as well-formed markup
    out.replace(QLatin1String("&nbsp;"), QLatin1String("&#160;"));
    return out;
}

bool writePdf(const QString &title, const QList<ChatMessage> &messages, const QString &path, QString *error)
{
    const std::unique_ptr<QTextDocument> doc = build(title, messages);
    QPdfWriter writer(path);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Quorlin"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(96);
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    doc->setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
    doc->print(&writer);
    if (!QFileInfo::exists(path) || QFileInfo(path).size() == 0) {
        if (error)
            *error = QStringLiteral("Cannot write ") + path;
        return false;
    }
    return true;
}

} // namespace ChatDocument
