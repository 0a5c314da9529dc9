#pragma once
// ChatExport: writes chats out of a notebook as files, for the app and the command line
// alike: one chat to a file, or every chat below a folder into a directory, one file each,
// under names made safe from their titles (no path separators, never "..", unique, never a
// link), so that nothing is written outside the directory.
#include "store/conversation_codec.h"
#include "store/note.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ChatExport {

enum class Format { Markdown, Html, Pdf };

// "md", "html" or "pdf".
std::optional<Format> formatNamed(const QString &name);
QString extension(Format format);

// Writes the chat to `path` atomically (the file is whole or untouched); fails with
// QuorlinError naming the file.
void writeChat(const QString &path, Format format, const QString &title, const QList<ChatMessage> &messages);

// A file name in `dir` for a chat called `title`: made safe, not in `taken` and not a link or
// anything but a regular file there; added to `taken`.
QString fileNameIn(const QString &dir, const QString &title, Format format, QSet<QString> &taken);

// Every chat below the folder `folderId` (at any depth, folders first as the tree shows them).
QList<Note> chatsBelow(const QString &notebookId, const QString &folderId, const QString &orderBy);

// The stored messages of a chat (the branch last shown); fails with QuorlinError when they
// cannot be read.
QList<ChatMessage> storedMessages(const QString &notebookId, const QString &noteId);

// Writes `note` to `path`, or, for a folder, each chat below it into the directory `path`
// (made when missing). Answers the files written.
QStringList exportNote(const QString &notebookId, const Note &note, Format format, const QString &path,
                       const QString &orderBy);

} // namespace ChatExport
