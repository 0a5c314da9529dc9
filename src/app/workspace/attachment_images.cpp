#include "attachment_images.h"

#include "attach/attachment_files.h"
#include "markdown/markdown_image_loader.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QQmlEngine>

namespace {
const QString ThumbPrefix = QStringLiteral("attachment-thumb:");
const QString FullPrefix = QStringLiteral("attachment:");

QImage decode(const QByteArray &bytes, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // A stored picture comes from a notebook file and is decoded on the window's thread: one
    // larger than any prepared here (AttachmentFiles scales to MaxSide) is not decoded at all,
    // which bounds the time to that of the largest picture this program stores.
    if (!size.isValid() || std::max(size.width(), size.height()) > AttachmentFiles::MaxSide)
        return {};
    if (maxSide > 0 && size.isValid() && std::max(size.width(), size.height()) > maxSide)
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    return reader.read();
}
} // namespace

AttachmentImages *AttachmentImages::instance()
{
    static AttachmentImages *images = new AttachmentImages();
    return images;
}

AttachmentImages *AttachmentImages::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(instance(), QQmlEngine::CppOwnership);
    return instance();
}

QString AttachmentImages::thumbnail(const Attachment &picture)
{
    const QString key = QString::fromLatin1(QCryptographicHash::hash(picture.data, QCryptographicHash::Md5).toHex());
    const QString src = ThumbPrefix + key;
    if (!m_bytes.contains(key) || MarkdownImageLoader::instance().state(src) != MarkdownImageLoader::State::Ready) {
        m_bytes.insert(key, picture.data);
        MarkdownImageLoader::instance().put(src, decode(picture.data, ThumbSide * 2));
    }
    return src;
}

QString AttachmentImages::full(const QString &thumbnailSource)
{
    if (!thumbnailSource.startsWith(ThumbPrefix))
        return {};
    const QString key = thumbnailSource.mid(ThumbPrefix.size());
    const auto it = m_bytes.constFind(key);
    if (it == m_bytes.constEnd())
        return {};
    const QString src = FullPrefix + key;
    if (MarkdownImageLoader::instance().state(src) != MarkdownImageLoader::State::Ready)
        MarkdownImageLoader::instance().put(src, decode(*it, 0));
    return src;
}
