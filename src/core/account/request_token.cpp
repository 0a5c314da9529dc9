/*
 * Builds tokens that stay the same for one UTC day by hashing a prefix joined to the date.
 */
#include "request_token.h"

#include <QCryptographicHash>
#include <QTimeZone>

UtcClock systemUtcClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

QString utcDateStamp(const QDateTime &moment)
{
    // Converting comes before date(): 01:00 on 15 March at UTC+2 gives 20250314.
    return moment.toUTC().date().toString(QStringLiteral("yyyyMMdd"));
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString dailyToken(const QString &prefix, const QDateTime &moment)
{
    return md5Hex(prefix + utcDateStamp(moment));
}
