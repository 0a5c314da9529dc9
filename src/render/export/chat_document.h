#pragma once
// ChatDocument: a chat rendered as one rich-text document the way the conversation view
// renders its messages (Markdown, highlighted code, formulas, images), for taking it out of
// the program: self-contained HTML (every picture embedded, nothing referred to outside the
// file) and PDF (through Qt's PDF writer).
#include "store/conversation_codec.h"

#include <QList>
#include <QString>
#include <memory>

class QTextDocument;

namespace ChatDocument {
// Images: data URLs and local files are embedded; anything on the network is left out (its
// alternative text shows), so that exporting never fetches anything.
std::unique_ptr<QTextDocument> build(const QString &title, const QList<ChatMessage> &messages);
QString toHtml(const QString &title, const QList<ChatMessage> &messages);
// Writes an A4 PDF; false with `error` set when the file cannot be written.
bool writePdf(const QString &title, const QList<ChatMessage> &messages, const QString &path, QString *error);
} // namespace ChatDocument
