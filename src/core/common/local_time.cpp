#include "local_time.h"

#include <QRegularExpression>
#include <chrono>

LocalTime LocalTime::now()
{
    using namespace std::chrono;
    return LocalTime(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

LocalTime LocalTime::fromDateTime(const QDateTime &dt)
{
    return LocalTime(dt.toMSecsSinceEpoch() * 1000);
}

qint64 LocalTime::msecsSinceEpoch() const
{
    // floor division so times before 1970 stay ordered
    return m_usecs >= 0 ? m_usecs / 1000 : -((-m_usecs + 999) / 1000);
}

QDateTime LocalTime::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch(), Qt::LocalTime);
}

QString LocalTime::toIso() const
{
    const QDateTime dt = toDateTime();
    const int micros = int(m_usecs - msecsSinceEpoch() * 1000);
    QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

std::optional<LocalTime> LocalTime::parseIso(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(Z|[+-]\d{2}:?\d{2})?$)"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QString frac = m.captured(7);
    frac = frac.left(6).leftJustified(6, QLatin1Char('0'));
    const int usecFraction = frac.toInt();

    QDateTime dt;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        dt = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z")) {
        dt = QDateTime(date, time, Qt::UTC);
    } else {
        QString z = zone;
        z.remove(QLatin1Char(':'));
        const int sign = z.startsWith(QLatin1Char('-')) ? -1 : 1;
        const int offset = sign * (z.mid(1, 2).toInt() * 3600 + z.mid(3, 2).toInt() * 60);
        dt = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!dt.isValid())
        return std::nullopt;
    return LocalTime(dt.toMSecsSinceEpoch() * 1000 + usecFraction);
}
