#pragma once
// Note: one row of the notes tree, a note (chat) or a folder. Root rows have the parent "0".
#include "common/local_time.h"

#include <QString>
#include <QVariantMap>
#include <optional>

class Note {
public:
    std::optional<QString> id;
    QString title;
    std::optional<QString> content;
    std::optional<QString> tags;
    QString parentId = QStringLiteral("0");
    int isFolder = 0;
    std::optional<QString> notebookId;
    LocalTime createdAt;
    LocalTime updatedAt;

    // Builds a Note from a row map; title, is_folder, created_at and updated_at are required
    // (QuorlinError when missing or unreadable).
    static Note fromMap(const QVariantMap &row);
    QVariantMap toMap() const;

    struct Changes {
        std::optional<QString> id = std::nullopt;
        std::optional<QString> parentId = std::nullopt;
        std::optional<QString> title = std::nullopt;
        std::optional<QString> content = std::nullopt;
        std::optional<LocalTime> updatedAt = std::nullopt;
    };
    Note copyWith(const Changes &changes) const;

    QString toString() const;
    bool isFolderRow() const { return isFolder == 1; }
    QString idOrEmpty() const { return id.value_or(QString()); }

    // Equal exactly when the ids are equal.
    bool operator==(const Note &other) const { return id == other.id; }
};

// A notebook: one database file; id == name == the file's base name.
struct Notebook {
    QString id;
    QString name;
    QString kind = QStringLiteral("local");
    bool operator==(const Notebook &) const = default;
};
