#pragma once
// Local date-times as the store writes them: ISO-8601 without a zone, with milliseconds,
// and microseconds when they are not zero ("2025-03-14T09:26:53.589793", "...53.589").
#include <QDateTime>
#include <QString>
#include <compare>
#include <optional>

class LocalTime {
public:
    LocalTime() = default;
    // A local wall-clock time, in microseconds since 1970-01-01T00:00 of the same (zone-less)
    // clock. Texts are parsed and written without any time-zone work; only conversions to and
    // from instants (epoch milliseconds, QDateTime) consult the local zone.
    static LocalTime fromWallClockMicros(qint64 usecs) { LocalTime t; t.m_usecs = usecs; t.m_valid = true; return t; }

    static LocalTime now();
    static LocalTime fromDateTime(const QDateTime &dt);
    // An instant (milliseconds since 1970-01-01 UTC) seen on the local clock.
    static LocalTime fromMSecsSinceEpoch(qint64 ms);
    // Accepts the forms written by toIso() and plain ISO date-times (seconds, 1–6 fraction digits,
    // an optional zone). Returns nullopt on anything else.
    static std::optional<LocalTime> parseIso(const QString &text);

    bool isValid() const { return m_valid; }
    qint64 wallClockMicros() const { return m_usecs; }
    LocalTime addMicros(qint64 us) const { return fromWallClockMicros(m_usecs + us); }
    // The instant this local time names, in milliseconds since 1970-01-01 UTC.
    qint64 msecsSinceEpoch() const;
    QDateTime toDateTime() const;
    QString toIso() const;

    bool operator==(const LocalTime &o) const = default;
    auto operator<=>(const LocalTime &o) const { return m_usecs <=> o.m_usecs; }

private:
    qint64 m_usecs = 0;
    bool m_valid = false;
};
