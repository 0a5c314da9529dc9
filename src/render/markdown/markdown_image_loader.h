#pragma once
// MarkdownImageLoader: loads the images of Markdown messages once per process. "file://" names a
// file in the "images" folder of the documents directory (an absolute path stays as it is); any
// other source is fetched over the network. Failures are remembered.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

class QNetworkAccessManager;

class MarkdownImageLoader : public QObject {
    Q_OBJECT
public:
    static MarkdownImageLoader &instance();

    // Starts loading `src` unless it is loaded, failed or on its way.
    void request(const QString &src);
    bool isReady(const QString &src) const { return m_images.contains(src); }
    bool hasFailed(const QString &src) const { return m_failed.contains(src); }
    QImage image(const QString &src) const { return m_images.value(src); }

    // The file a "file://" source names.
    static QString localPath(const QString &src);
    // A broken-image icon followed by `alt`, for an image that cannot be shown.
    static QImage brokenImage(const QString &alt, qreal fontSize, const QColor &textColor);

Q_SIGNALS:
    void finished(const QString &src, bool ok);

private:
    void done(const QString &src, const QImage &image);
    QNetworkAccessManager *m_net = nullptr;
    QHash<QString, QImage> m_images;
    QSet<QString> m_failed;
    QSet<QString> m_pending;
};
