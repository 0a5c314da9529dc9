#pragma once
// The daily tokens the backend and the model proxy check: the MD5 of identifiers followed by
// today's UTC date (yyyyMMdd), so a token changes at midnight UTC whatever the local zone.
#include <QDateTime>
#include <QString>
#include <functional>

// The current time; the account classes take one so that tests can move the date.
using UtcClock = std::function<QDateTime()>;
UtcClock systemUtcClock();

// "20250314" for any moment of 14 March 2025 in UTC.
QString utcDateStamp(const QDateTime &moment);
// 32 lower-case hex digits: MD5 of the UTF-8 bytes of `text`.
QString md5Hex(const QString &text);
// md5Hex(prefix + utcDateStamp(moment)).
QString dailyToken(const QString &prefix, const QDateTime &moment);
