#pragma once
// AttachmentImages: the pictures attached to questions as the views show them. Each picture
// is known by a key made from its bytes; its thumbnail (decoded at a small size) and, when
// the user opens it, the whole picture are handed to the Markdown image loader under sources
// of their own, so the message views and the image viewer paint them like any other image.
#include "chat/attachment.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AttachmentImages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr int ThumbSide = 160;

    static AttachmentImages *instance();
    static AttachmentImages *create(class QQmlEngine *, class QJSEngine *);

    // The thumbnail's source for `picture` (decoded once).
    QString thumbnail(const Attachment &picture);
    // The whole picture's source for the image viewer; "" for an unknown key.
    Q_INVOKABLE QString full(const QString &thumbnailSource);

private:
    AttachmentImages() = default;
    QHash<QString, QByteArray> m_bytes; // key → encoded bytes
};
