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
    // microseconds since 1970-01-01 UTC
    explicit LocalTime(qint64 usecsSinceEpoch) : m_usecs(usecsSinceEpoch), m_valid(true) {}

    static LocalTime now();
    static LocalTime fromDateTime(const QDateTime &dt);
    static LocalTime fromMSecsSinceEpoch(qint64 ms) { return LocalTime(ms * 1000); }
    // Accepts the forms written by toIso() and plain ISO date-times (seconds, 1–6 fraction digits,
    // an optional zone). Returns nullopt on anything else.
    static std::optional<LocalTime> parseIso(const QString &text);

    bool isValid() const { return m_valid; }
    qint64 usecsSinceEpoch() const { return m_usecs; }
    qint64 msecsSinceEpoch() const;
    QDateTime toDateTime() const;
    QString toIso() const;

    bool operator==(const LocalTime &o) const = default;
    auto operator<=>(const LocalTime &o) const { return m_usecs <=> o.m_usecs; }

private:
    qint64 m_usecs = 0;
    bool m_valid = false;
};
