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
        // an internal failure, not the file's: no translated text of its own
        throw QuorlinError(QStringLiteral("The picture cannot be encoded: ") + writer.errorString());
    return out;
}

// Encoded in `format` within KeepBytes: a picture whose encoding is larger (noise, fine
// detail) is scaled down a quarter at a time until it fits.
QByteArray encodedWithin(QImage image, const char *format)
{
    QByteArray out = encoded(image, format);
    while (out.size() > AttachmentFiles::KeepBytes && std::min(image.width(), image.height()) > 64) {
        image = image.scaled(image.width() * 3 / 4, image.height() * 3 / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        out = encoded(image, format);
    }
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

AttachmentRefusal unreadable(const QString &name)
{
    return AttachmentRefusal(QStringLiteral("aichatpage.attach.bad_picture"), {{QStringLiteral("name"), name}},
                             name + QStringLiteral(" is damaged or not a picture this program can read"));
}

AttachmentRefusal tooLarge(const QString &name, const QSize &size)
{
    return AttachmentRefusal(QStringLiteral("aichatpage.attach.picture_too_large"),
                             {{QStringLiteral("name"), name},
                              {QStringLiteral("width"), QString::number(size.width())},
                              {QStringLiteral("height"), QString::number(size.height())}},
                             name + QStringLiteral(" is too large a picture (%1 × %2)").arg(size.width()).arg(size.height()));
}

// Picture formats that cameras and phones write but this build may not read, told by their
// first bytes, so such a file is named as a picture rather than refused as a text file.
QString unreadFormatOf(const QByteArray &bytes)
{
    const auto at = [&](qsizetype from, const char *what) { return bytes.mid(from, qsizetype(qstrlen(what))) == what; };
    if (at(0, "RIFF") && at(8, "WEBP"))
        return QStringLiteral("WebP");
    if (at(4, "ftyp")) {
        const QByteArray brand = bytes.mid(8, 4);
        if (brand == "avif" || brand == "avis")
            return QStringLiteral("AVIF");
        if (brand.startsWith("hei") || brand.startsWith("hev") || brand == "mif1" || brand == "msf1")
            return QStringLiteral("HEIC");
    }
    if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4)))
        return QStringLiteral("TIFF");
    if (bytes.startsWith("\xff\x0a") || bytes.startsWith(QByteArray("\0\0\0\x0cJXL ", 8)))
        return QStringLiteral("JPEG XL");
    return {};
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
    if (mime.isEmpty()) {
        const QString format = unreadFormatOf(bytes);
        if (!format.isEmpty())
            throw AttachmentRefusal(QStringLiteral("aichatpage.attach.picture_format"),
                                    {{QStringLiteral("name"), name}, {QStringLiteral("format"), format}},
                                    name + QStringLiteral(" is a %1 picture, which this program cannot read; attach "
                                                          "JPEG, PNG, GIF or BMP").arg(format));
        throw unreadable(name);
    }
    // The header's size decides what may be decoded: a picture that states none, or one that
    // would take more memory than any photo needs, is refused before a pixel is read.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw unreadable(name);
    const qint64 pixels = qint64(size.width()) * size.height();
    const bool fits = std::max(size.width(), size.height()) <= MaxSide;
    // JPEG alone decodes straight at a smaller size (other handlers that take a scaled size
    // decode the whole picture first and scale it afterwards)
    const bool decodesSmaller = !fits && mime == QLatin1String("image/jpeg");
    if (pixels > (decodesSmaller ? MaxPixels : MaxDecodedPixels))
        throw tooLarge(name, size);
    // a small upright picture in a format every provider reads goes as it is, once it has
    // been decoded whole: damaged data is refused here, not by the provider
    const bool asIs = fits && isSentAsIs(mime) && bytes.size() <= KeepBytes
        && reader.transformation() == QImageIOHandler::TransformationNone && !reader.supportsAnimation();
    if (decodesSmaller)
        reader.setScaledSize(size.scaled(MaxSide, MaxSide, Qt::KeepAspectRatio));
    // frames beyond the stated size (a lying header) stop at this much memory
    reader.setAllocationLimit(int(MaxDecodedPixels * 4 / (1024 * 1024)) + 1);
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull())
        throw unreadable(name);
    if (asIs)
        return make(name, mime, bytes);
    decoded = fitted(std::move(decoded));
    // pictures with transparency stay PNG; photos become JPEG
    if (decoded.hasAlphaChannel())
        return make(name, QStringLiteral("image/png"), encodedWithin(decoded, "png"));
    return make(name, QStringLiteral("image/jpeg"), encodedWithin(decoded, "jpeg"));
}

Attachment image(const QImage &pixels, const QString &name)
{
    if (pixels.isNull())
        throw AttachmentRefusal(QStringLiteral("aichatpage.attach.no_clipboard_picture"), {},
                                QStringLiteral("The clipboard holds no picture"));
    const QImage shown = fitted(pixels);
    // pasted pictures are mostly screenshots: PNG keeps their text sharp unless it gets big
    QByteArray png = encoded(shown, "png");
    if (png.size() <= KeepBytes)
        return make(name, QStringLiteral("image/png"), std::move(png));
    if (shown.hasAlphaChannel())
        return make(name, QStringLiteral("image/png"), encodedWithin(shown, "png"));
    return make(name, QStringLiteral("image/jpeg"), encodedWithin(shown, "jpeg"));
}

Attachment load(const QString &path)
{
    const QByteArray bytes = Attachments::readFile(path, Attachments::MaxImageFileBytes);
    const QString name = QFileInfo(path).fileName();
    if (isImage(bytes) || !unreadFormatOf(bytes).isEmpty())
        return image(bytes, name);
    return Attachments::textFile(name, bytes);
}

} // namespace AttachmentFiles
