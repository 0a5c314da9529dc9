#pragma once
// ChatMarkdown: a chat written out as Markdown (copy, export) and read back. Each message is
// a heading (who wrote it) with a comment line before it that names its role and model, so
// that the file reads well anywhere and parses back to the same messages: a line of a
// message that would read as that comment gets one more leading backslash, which reading
// takes off again. The reasoning of an answer goes in a quoted "details" block before it.
#include "store/conversation_codec.h"

#include <QList>
#include <QString>

namespace ChatMarkdown {
QString write(const QString &title, const QList<ChatMessage> &messages);
// The messages of a text written by `write` (role, content, modelName and reasoning); the
// title is set when `title` is given.
QList<ChatMessage> read(const QString &markdown, QString *title = nullptr);
// Who wrote a message, as its heading names it: "You", "System", else the answer's model;
// `unnamedModel` for an answer that names none, "AI" when that is empty too.
QString author(const ChatMessage &message, const QString &unnamedModel = QString());
// The name a file of the chat gets: the title without characters that file systems refuse.
QString fileNameFor(const QString &title, const QString &extension);
} // namespace ChatMarkdown
