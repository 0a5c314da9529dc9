#include "markdown_image_loader.h"

#include <QDir>
#include <QFontMetricsF>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

MarkdownImageLoader &MarkdownImageLoader::instance()
{
    static MarkdownImageLoader loader;
    return loader;
}

QString MarkdownImageLoader::localPath(const QString &src)
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(QDir(docs).filePath(QStringLiteral("images"))).filePath(src.mid(7));
}

void MarkdownImageLoader::request(const QString &src)
{
    if (m_images.contains(src) || m_failed.contains(src) || m_pending.contains(src))
        return;
    m_pending.insert(src);
    if (src.startsWith(QLatin1String("file://"))) {
        // Read on the next turn of the event loop so the view is built first.
        QTimer::singleShot(0, this, [this, src] { done(src, QImage(localPath(src))); });
        return;
    }
    const QUrl url(src);
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        QTimer::singleShot(0, this, [this, src] { done(src, QImage()); });
        return;
    }
    if (!m_net)
        m_net = new QNetworkAccessManager(this);
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_net->get(req);
    connect(reply, &QNetworkReply::finished, this, [this, reply, src] {
        reply->deleteLater();
        QImage img;
        if (reply->error() == QNetworkReply::NoError)
            img.loadFromData(reply->readAll());
        done(src, img);
    });
}

void MarkdownImageLoader::done(const QString &src, const QImage &image)
{
    m_pending.remove(src);
    if (image.isNull())
        m_failed.insert(src);
    else
        m_images.insert(src, image);
    Q_EMIT finished(src, !image.isNull());
}

QImage MarkdownImageLoader::brokenImage(const QString &alt, qreal fontSize, const QColor &textColor)
{
    const qreal icon = fontSize * 1.2;
    QFont font;
    font.setPixelSize(int(fontSize));
    const QFontMetricsF fm(font);
    const qreal textWidth = alt.isEmpty() ? 0 : fm.horizontalAdvance(alt) + 4;
    QImage img(QSize(int(icon + textWidth + 1), int(qMax(icon, fm.height()) + 1)), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor red(0xE5, 0x39, 0x35);
    p.setPen(QPen(red, 1.5));
    const QRectF r(2, 2, icon - 4, icon - 4);
    QPainterPath frame;
    frame.moveTo(r.left(), r.center().y());
    frame.lineTo(r.topLeft());
    frame.lineTo(r.topRight());
    frame.lineTo(r.right(), r.center().y() - 2);
    frame.moveTo(r.right(), r.center().y() + 2);
    frame.lineTo(r.bottomRight());
    frame.lineTo(r.bottomLeft());
    frame.lineTo(r.left(), r.center().y() + 3);
    p.drawPath(frame);
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.center().x(), r.center().y() + 3));
    p.drawLine(QPointF(r.center().x(), r.center().y() + 3), QPointF(r.right(), r.center().y() - 2));
    if (!alt.isEmpty()) {
        p.setFont(font);
        p.setPen(textColor);
        p.drawText(QRectF(icon + 4, 0, textWidth, img.height()), Qt::AlignVCenter | Qt::AlignLeft, alt);
    }
    return img;
}
