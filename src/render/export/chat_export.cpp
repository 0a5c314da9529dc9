/*
 * Reads chats from the notebook database and writes them out as Markdown, HTML or PDF files.
 * exportNote drives the rest: a chat goes straight to the given path, while a folder is walked
 * recursively and flattened into one directory. Chats are handled one after another, each decoded,
 * named and written before the next. A failed write throws QuorlinError and ends the export,
 * leaving the files finished before it in place.
 */
#include "chat_export.h"

#include "chat_document.h"

#include "common/quorlin_error.h"
#include "export/chat_markdown.h"
#include "store/database_service.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// Folders nest at most this deep in an export (a damaged notebook may hold a loop).
constexpr int MaxFolderDepth = 64;

// One seen set serves the whole walk, so a loop such as A holding B holding A ends when A comes up
// again, and no folder is listed twice. Subfolders are descended before the chats beside them are
// added.
void collect(const QString &notebookId, const QString &folderId, const QString &orderBy, int depth,
             QSet<QString> &seen, QList<Note> &into)
{
    if (depth > MaxFolderDepth || seen.contains(folderId))
        return;
    seen.insert(folderId);
    const QList<Note> rows = DatabaseService::instance().getNotes(notebookId, folderId, orderBy);
    for (const Note &n : rows)
        if (n.isFolderRow())
            collect(notebookId, n.idOrEmpty(), orderBy, depth + 1, seen, into);
    for (const Note &n : rows)
        if (!n.isFolderRow())
            into.append(n);
}
} // namespace

namespace ChatExport {

std::optional<Format> formatNamed(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("md") || n == QLatin1String("markdown"))
        return Format::Markdown;
    if (n == QLatin1String("html"))
        return Format::Html;
    if (n == QLatin1String("pdf"))
        return Format::Pdf;
    return std::nullopt;
}

QString extension(Format format)
{
    switch (format) {
    case Format::Markdown:
        return QStringLiteral("md");
    case Format::Html:
        return QStringLiteral("html");
    case Format::Pdf:
        return QStringLiteral("pdf");
    }
    return QStringLiteral("md");
}

void writeChat(const QString &path, Format format, const QString &title, const QList<ChatMessage> &messages)
{
    if (format == Format::Pdf) {
        QString error;
        if (!ChatDocument::writePdf(title, messages, path, &error))
            throw QuorlinError(error);
        return;
    }
    const QString text = format == Format::Html ? ChatDocument::toHtml(title, messages) : ChatMarkdown::write(title, messages);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that commit() renames over the target. A failed open or
    // write skips the commit, so an older file at the path survives.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw QuorlinError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
}

QString fileNameIn(const QString &dir, const QString &title, Format format, QSet<QString> &taken)
{
    const QString ext = extension(format);
    const QString first = ChatMarkdown::fileNameFor(title, ext);
    // Drops the dot and extension again: "Plan.md" has 7 characters, and 7 - 2 - 1 = 4 leaves
    // "Plan" for the numbered names "Plan (2).md", "Plan (3).md".
    const QString stem = first.left(first.size() - ext.size() - 1);
    const QDir d(dir);
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? first : QStringLiteral("%1 (%2).%3").arg(stem).arg(n).arg(ext);
        // isSymLink is asked separately because exists() follows a link and is false for a
        // dangling one. A regular file already there is accepted, so exporting again replaces it.
        const QFileInfo info(d.filePath(name));
        // names differing only in case are one file on some file systems
        if (taken.contains(name.toLower()) || info.isSymLink() || (info.exists() && !info.isFile()))
            continue;
        taken.insert(name.toLower());
        return name;
    }
}

QList<Note> chatsBelow(const QString &notebookId, const QString &folderId, const QString &orderBy)
{
    QList<Note> out;
    QSet<QString> seen;
    collect(notebookId, folderId, orderBy, 0, seen, out);
    return out;
}

QList<ChatMessage> storedMessages(const QString &notebookId, const QString &noteId)
{
    const auto row = DatabaseService::instance().getConversation(notebookId, noteId);
    // A chat with no row or null messages counts as empty, not as an error.
    if (!row || row->value(QStringLiteral("messages")).isNull())
        return {};
    return ConversationCodec::decode(row->value(QStringLiteral("messages")).toString());
}

QStringList exportNote(const QString &notebookId, const Note &note, Format format, const QString &path,
                       const QString &orderBy)
{
    if (!note.isFolderRow()) {
        writeChat(path, format, note.title, storedMessages(notebookId, note.idOrEmpty()));
        return {path};
    }
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw QuorlinError(QStringLiteral("Cannot make the folder ") + path);
    QStringList written;
    // Equal titles from different subfolders meet in this set, since chats of all depths land in
    // the one directory.
    QSet<QString> taken;
    for (const Note &chat : chatsBelow(notebookId, note.idOrEmpty(), orderBy)) {
        const QString file = QDir(path).filePath(fileNameIn(path, chat.title, format, taken));
        writeChat(file, format, chat.title, storedMessages(notebookId, chat.idOrEmpty()));
        written << file;
    }
    return written;
}

} // namespace ChatExport
