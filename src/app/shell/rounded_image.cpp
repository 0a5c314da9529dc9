/*
 * Loads a picture when its source is set and draws it, stretched to fill the item, through a
 * rounded clip path.
 */
#include "rounded_image.h"

#include <QPainter>
#include <QPainterPath>

RoundedImage::RoundedImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    // For example, "qrc:/icons/app.png" is opened as ":/icons/app.png". A URL with a scheme such
    // as https has no local path, so the image becomes null, and paint() then draws nothing
    // instead of the previous picture.
    m_source = source;
    // only pictures built into the program ("qrc:") or local files
    const QString path = source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path()
                                                                 : source.toLocalFile();
    m_image = path.isEmpty() ? QImage() : QImage(path);
    Q_EMIT sourceChanged();
    update();
}

void RoundedImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void RoundedImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF box(0, 0, width(), height());
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(clip);
    painter->drawImage(box, m_image);
}
