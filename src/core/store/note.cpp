/*
 * Converts notes to and from string-keyed row maps and makes changed copies of them. fromMap reads
 * through two helpers: one throws when a time is missing or unreadable, the other turns absent or
 * null text into an empty optional. toMap writes the same keys back.
 */
#include "note.h"

#include "common/quorlin_error.h"

namespace {
// An integer is taken as milliseconds since the epoch, so 1000 is one second after it; any other
// value is parsed from its text form as an ISO date-time.
LocalTime timeFrom(const QVariantMap &row, const QString &key)
{
    const QVariant v = row.value(key);
    if (!v.isValid() || v.isNull())
        throw QuorlinError(QStringLiteral("Note: missing ") + key);
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return LocalTime::fromMSecsSinceEpoch(v.toLongLong());
    const auto t = LocalTime::parseIso(v.toString());
    if (!t)
        throw QuorlinError(QStringLiteral("Note: invalid date-time in ") + key + QStringLiteral(": ") + v.toString());
    return *t;
}

std::optional<QString> optionalText(const QVariantMap &row, const QString &key)
{
    const QVariant v = row.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}
} // namespace

Note Note::fromMap(const QVariantMap &row)
{
    if (!row.contains(QStringLiteral("title")) || row.value(QStringLiteral("title")).isNull())
        throw QuorlinError(QStringLiteral("Note: missing title"));
    if (!row.contains(QStringLiteral("is_folder")) || row.value(QStringLiteral("is_folder")).isNull())
        throw QuorlinError(QStringLiteral("Note: missing is_folder"));
    Note n;
    n.id = optionalText(row, QStringLiteral("id"));
    n.title = row.value(QStringLiteral("title")).toString();
    n.content = optionalText(row, QStringLiteral("content"));
    n.tags = optionalText(row, QStringLiteral("tags"));
    // A row without a parent becomes a root row instead of failing.
    n.parentId = optionalText(row, QStringLiteral("parent_id")).value_or(QStringLiteral("0"));
    n.isFolder = row.value(QStringLiteral("is_folder")).toInt();
    n.notebookId = optionalText(row, QStringLiteral("notebook_id"));
    n.createdAt = timeFrom(row, QStringLiteral("created_at"));
    n.updatedAt = timeFrom(row, QStringLiteral("updated_at"));
    return n;
}

QVariantMap Note::toMap() const
{
    // An empty optional becomes an invalid QVariant, which SqliteStatement::bind stores as NULL
    // and optionalText reads back as empty.
    auto opt = [](const std::optional<QString> &v) { return v ? QVariant(*v) : QVariant(); };
    return {
        {QStringLiteral("id"), opt(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("content"), opt(content)},
        {QStringLiteral("tags"), opt(tags)},
        {QStringLiteral("parent_id"), parentId},
        {QStringLiteral("is_folder"), isFolder},
        {QStringLiteral("notebook_id"), opt(notebookId)},
        {QStringLiteral("created_at"), createdAt.toIso()},
        {QStringLiteral("updated_at"), updatedAt.toIso()},
    };
}

// An empty field in the changes means "keep", so a copy can replace an id or content but not clear
// it.
Note Note::copyWith(const Changes &c) const
{
    Note n = *this;
    if (c.id)
        n.id = c.id;
    if (c.parentId)
        n.parentId = *c.parentId;
    if (c.title)
        n.title = *c.title;
    if (c.content)
        n.content = c.content;
    if (c.updatedAt)
        n.updatedAt = *c.updatedAt;
    return n;
}

QString Note::toString() const
{
    // The four-string arg() fills the markers in one pass, so a title that itself contains %4
    // stays as it is.
    return QStringLiteral("Note(id: %1, title: %2, isFolder: %3, parentId: %4)")
        .arg(id.value_or(QStringLiteral("null")), title, QString::number(isFolder), parentId);
}
