#include "attachment_files.h"

#include "common/quorlin_error.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

namespace {
// Formats read as pictures; anything else (including formats whose sniffing is loose) is
// treated as a text file.
QString mimeOf(const QByteArray &format)
{
    if (format == "jpeg" || format == "jpg")
        return QStringLiteral("image/jpeg");
    if (format == "png")
        return QStringLiteral("image/png");
    if (format == "gif")
        return QStringLiteral("image/gif");
    if (format == "webp")
        return QStringLiteral("image/webp");
    if (format == "bmp")
        return QStringLiteral("image/bmp");
    if (format == "tiff" || format == "tif")
        return QStringLiteral("image/tiff");
    return {};
}

bool isSentAsIs(const QString &mime)
{
    return mime == QLatin1String("image/jpeg") || mime == QLatin1String("image/png")
        || mime == QLatin1String("image/gif") || mime == QLatin1String("image/webp");
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (qstrcmp(format, "jpeg") == 0) {
        writer.setQuality(AttachmentFiles::JpegQuality);
        writer.setOptimizedWrite(true);
    }
    if (!writer.write(image))
        throw QuorlinError(QStringLiteral("The picture cannot be encoded: ") + writer.errorString());
    return out;
}

Attachment make(const QString &name, const QString &mime, QByteArray bytes)
{
    Attachment a;
    a.kind = Attachment::Kind::Image;
    a.name = name;
    a.mime = mime;
    a.data = std::move(bytes);
    return a;
}

QImage fitted(QImage image)
{
    if (std::max(image.width(), image.height()) > AttachmentFiles::MaxSide)
        image = image.scaled(AttachmentFiles::MaxSide, AttachmentFiles::MaxSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    return image;
}
} // namespace


namespace AttachmentFiles {

bool isImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return !mimeOf(QImageReader::imageFormat(&buffer)).isEmpty();
}

Attachment image(const QByteArray &bytes, const QString &name)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QString mime = mimeOf(reader.format());
    if (mime.isEmpty())
        throw QuorlinError(name + QStringLiteral(" is not a picture this program can read"));
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > MaxPixels)
        throw QuorlinError(name + QStringLiteral(" is too large a picture (%1 × %2)").arg(size.width()).arg(size.height()));
    const bool fits = size.isValid() && std::max(size.width(), size.height()) <= MaxSide;
    // a small upright picture in a format every provider reads goes as it is
    if (fits && isSentAsIs(mime) && bytes.size() <= KeepBytes
        && reader.transformation() == QImageIOHandler::TransformationNone && !reader.supportsAnimation())
        return make(name, mime, bytes);
    if (!fits && size.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(size.scaled(MaxSide, MaxSide, Qt::KeepAspectRatio)); // decodes at the smaller size
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull())
        throw QuorlinError(name + QStringLiteral(" cannot be read: ") + reader.errorString());
    decoded = fitted(std::move(decoded));
    // pictures with transparency stay PNG; photos become JPEG
    if (decoded.hasAlphaChannel())
        return make(name, QStringLiteral("image/png"), encoded(decoded, "png"));
    return make(name, QStringLiteral("image/jpeg"), encoded(decoded, "jpeg"));
}

Attachment image(const QImage &pixels, const QString &name)
{
    if (pixels.isNull())
        throw QuorlinError(QStringLiteral("The clipboard holds no picture"));
    const QImage shown = fitted(pixels);
    // pasted pictures are mostly screenshots: PNG keeps their text sharp unless it gets big
    QByteArray png = encoded(shown, "png");
    if (png.size() <= KeepBytes || shown.hasAlphaChannel())
        return make(name, QStringLiteral("image/png"), std::move(png));
    return make(name, QStringLiteral("image/jpeg"), encoded(shown, "jpeg"));
}

Attachment load(const QString &path)
{
    const QByteArray bytes = Attachments::readFile(path, Attachments::MaxImageFileBytes);
    const QString name = QFileInfo(path).fileName();
    if (isImage(bytes))
        return image(bytes, name);
    return Attachments::textFile(name, bytes);
}

} // namespace AttachmentFiles
