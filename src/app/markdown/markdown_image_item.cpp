/*
 * Draws a picture from the shared image loader: setting the source sizes the item, and each paint
 * looks the picture up again.
 */
#include "markdown_image_item.h"

#include "markdown/markdown_image_loader.h"

#include <QPainter>

MarkdownImageItem::MarkdownImageItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void MarkdownImageItem::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    const QImage img = MarkdownImageLoader::instance().image(source);
    setImplicitSize(img.width(), img.height());
    update();
    Q_EMIT sourceChanged();
}

void MarkdownImageItem::paint(QPainter *painter)
{
    const QImage img = MarkdownImageLoader::instance().image(m_source);
    if (img.isNull())
        return;
    QSizeF s = img.size();
    // A 400x200 picture in a 300x300 item becomes 300x150, drawn 75 below the top.
    s.scale(size(), Qt::KeepAspectRatio);
    const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, img);
}
