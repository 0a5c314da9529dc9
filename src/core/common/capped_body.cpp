/*
 * Compares the gathered bytes plus the waiting ones with the cap before reading them, on each
 * readyRead and once more in take. The first overflow frees the body and aborts the reply; from
 * then on the flag makes gather read nothing. A body of exactly maxBytes still passes.
 */
#include "capped_body.h"

#include <QNetworkReply>

std::shared_ptr<CappedBody> CappedBody::attach(QNetworkReply *reply, qint64 maxBytes)
{
    std::shared_ptr<CappedBody> body(new CappedBody(maxBytes));
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] { body->gather(reply); });
    return body;
}

bool CappedBody::gather(QNetworkReply *reply)
{
    if (m_tooLarge)
        return false;
    if (m_body.size() + reply->bytesAvailable() > m_maxBytes) {
        // set before aborting: abort() may run the finished handlers at once
        m_tooLarge = true;
        m_body = QByteArray();
        reply->abort();
        return false;
    }
    m_body.append(reply->readAll());
    return true;
}

QByteArray CappedBody::take(QNetworkReply *reply)
{
    if (!gather(reply))
        return {};
    return std::exchange(m_body, QByteArray());
}

QString CappedBody::message() const
{
    return QStringLiteral("The answer is larger than %1; the transfer was stopped").arg(sizeText(m_maxBytes));
}

QString CappedBody::sizeText(qint64 bytes)
{
    // Only exact multiples get the larger unit: 2097152 prints as 2 MB, but 1536 as 1536 bytes.
    if (bytes >= MiB && bytes % MiB == 0)
        return QStringLiteral("%1 MB").arg(bytes / MiB);
    if (bytes >= KiB && bytes % KiB == 0)
        return QStringLiteral("%1 KB").arg(bytes / KiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}
