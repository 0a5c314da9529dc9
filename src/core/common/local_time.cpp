/*
 * Converts between calendar fields, ISO text and one signed count of microseconds on a wall clock
 * without a zone. Day numbers come from integer calendar arithmetic; Qt's zone rules come in only
 * where an instant enters or leaves. A date and time read from a clock or a text pass through
 * fromParts, which turns an invalid or out-of-range date into an invalid LocalTime. The way back
 * splits the count with floorDiv, so that times before 1970 still get a non-negative time of day.
 */
#include "local_time.h"

#include <chrono>
#include <cstdio>
#include <limits>

namespace {
constexpr qint64 kUsPerDay = 86400LL * 1000000LL;
// Days (about 290,000 years either side of 1970) whose microseconds still fit in 64 bits with
// room for the time of day.
constexpr qint64 kMaxDays = std::numeric_limits<qint64>::max() / kUsPerDay - 1;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month lengths below regular.
    y -= m <= 2;
    // Rounds down for negative years too, so that yoe stays in 0..399: y = -1 gives era -1 and yoe
    // 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days before the month, counted from March: March gives 0, April (153 + 2) / 5 = 31, May 61.
    // The unsigned sum with -3 wraps back into range.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 checks the offset: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64 &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era: doe 146096 gives 145999 / 365 = 399, where 146000 would give year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// Division that rounds down, for a positive `b`: floorDiv(-1, 1000) is -1, where plain division
// gives 0 and would leave a negative remainder.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// `micros` is added to the milliseconds already in `time`: now() passes only the remainder below a
// millisecond, parseIso the whole fraction, because its QTime stops at seconds.
LocalTime fromParts(const QDate &date, const QTime &time, int micros)
{
    if (!date.isValid() || !time.isValid())
        return {};
    const qint64 days = daysFromCivil(date.year(), unsigned(date.month()), unsigned(date.day()));
    // Tested before the multiplication below, which could otherwise overflow.
    if (days > kMaxDays || days < -kMaxDays)
        return {}; // a date no clock reads (an epoch value from a damaged row): not a time
    return LocalTime::fromWallClockMicros(days * kUsPerDay + qint64(time.msecsSinceStartOfDay()) * 1000 + micros);
}

// Reads exactly `n` characters without knowing where the text ends, so the caller checks the
// length first. On failure `out` may hold part of the number.
bool digits(const QChar *p, int n, int &out)
{
    out = 0;
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}
} // namespace

LocalTime LocalTime::now()
{
    using namespace std::chrono;
    // The clock is read once, so the milliseconds and the microsecond remainder (0..999) belong to
    // the same instant.
    const qint64 us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(floorDiv(us, 1000), Qt::LocalTime);
    return fromParts(local.date(), local.time(), int(us - floorDiv(us, 1000) * 1000));
}

LocalTime LocalTime::fromDateTime(const QDateTime &dt)
{
    const QDateTime local = dt.toLocalTime();
    return fromParts(local.date(), local.time(), 0);
}

LocalTime LocalTime::fromMSecsSinceEpoch(qint64 ms)
{
    return fromDateTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

QDateTime LocalTime::toDateTime() const
{
    // One microsecond before 1970 is day -1 with a rest of 86399999999, hence 23:59:59.999 on
    // 1969-12-31; QTime drops what lies below a millisecond.
    const qint64 days = floorDiv(m_usecs, kUsPerDay);
    const qint64 rest = m_usecs - days * kUsPerDay;
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // When clocks go back, two instants share one wall time, so an instant turned into a LocalTime
    // may not come back as the same instant.
    return QDateTime(QDate(int(y), int(m), int(d)), QTime::fromMSecsSinceStartOfDay(int(rest / 1000)), Qt::LocalTime);
}

qint64 LocalTime::msecsSinceEpoch() const
{
    return toDateTime().toMSecsSinceEpoch();
}

QString LocalTime::toIso() const
{
    const qint64 days = floorDiv(m_usecs, kUsPerDay);
    qint64 rest = m_usecs - days * kUsPerDay;
    qint64 y;
    unsigned mo, d;
    civilFromDays(days, y, mo, d);
    const int micros = int(rest % 1000000);
    rest /= 1000000;
    const int sec = int(rest % 60), min = int((rest / 60) % 60), hour = int(rest / 3600);
    char buf[40];
    const int ms = micros / 1000, us = micros % 1000;
    // The last three digits appear only when they are not zero: 589793 gives ".589793", 589000
    // gives ".589".
    int n = us ? std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03d%03d", (long long)y, mo, d, hour,
                               min, sec, ms, us)
               : std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03d", (long long)y, mo, d, hour, min,
                               sec, ms);
    return QString::fromLatin1(buf, n);
}

std::optional<LocalTime> LocalTime::parseIso(const QString &input)
{
    const QString text = input.trimmed();
    const QChar *p = text.constData();
    const int len = int(text.size());
    int y, mo, d, h, mi, s = 0;
    // Sixteen characters reach through the minutes ("2025-03-14T09:26"), so the length test has to
    // come first to keep the fixed positions below in range.
    if (len < 16 || !digits(p, 4, y) || p[4] != u'-' || !digits(p + 5, 2, mo) || p[7] != u'-'
        || !digits(p + 8, 2, d) || (p[10] != u'T' && p[10] != u' ') || !digits(p + 11, 2, h) || p[13] != u':'
        || !digits(p + 14, 2, mi))
        return std::nullopt;
    int i = 16;
    int micros = 0;
    if (i < len && p[i] == u':') {
        if (i + 3 > len || !digits(p + i + 1, 2, s))
            return std::nullopt;
        i += 3;
        if (i < len && p[i] == u'.') {
            ++i;
            int count = 0;
            while (i < len && p[i].isDigit()) {
                if (count < 6)
                    micros = micros * 10 + (p[i].unicode() - '0');
                ++count;
                ++i;
            }
            if (count == 0)
                return std::nullopt;
            // Scales a short fraction to microseconds: ".5" gives 5, then five more places make
            // 500000.
            for (int k = count; k < 6; ++k)
                micros *= 10;
        }
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Without a zone the fields are already wall-clock time and are kept as written.
    if (i == len)
        return fromParts(date, time, micros);

    // An explicit zone: convert the instant to the local clock.
    const QString zone = text.mid(i);
    QDateTime dt;
    if (zone == QLatin1String("Z")) {
        dt = QDateTime(date, time, Qt::UTC);
    } else {
        QString z = zone;
        // With the colon gone, "+05:30" and "+0530" are the same five characters.
        z.remove(QLatin1Char(':'));
        int hh, mm;
        if (z.size() != 5 || (z[0] != u'+' && z[0] != u'-') || !digits(z.constData() + 1, 2, hh)
            || !digits(z.constData() + 3, 2, mm))
            return std::nullopt;
        const int sign = z[0] == u'-' ? -1 : 1;
        dt = QDateTime(date, time, Qt::OffsetFromUTC, sign * (hh * 3600 + mm * 60));
    }
    if (!dt.isValid())
        return std::nullopt;
    // The fraction is added after the conversion because `dt` holds whole seconds only.
    return fromDateTime(dt).addMicros(micros);
}
