#pragma once
// ChatDocument: a chat rendered as one rich-text document the way the conversation view
// renders its messages (Markdown, highlighted code, formulas, images), for taking it out of
// the program: self-contained HTML (every picture embedded, formulas as inline SVG, nothing
// referred to outside the file), PDF (through Qt's PDF writer) and any other paged device
// (a printer).
#include "store/conversation_codec.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <memory>

class QPagedPaintDevice;
class QTextDocument;

namespace ChatDocument {
// Images: data URLs and local files as the conversation view reads them are embedded;
// anything on the network is never fetched: its alternative text shows instead. Each message
// starts with a heading block naming who wrote it; the files sent with a question follow its
// text: its text files fenced as the model read them, then its pictures.
std::unique_ptr<QTextDocument> build(const QString &title, const QList<ChatMessage> &messages);
// The block numbers of the message headings of a document `build` made, in order.
QList<int> messageStarts(QTextDocument *doc);
// Well-formed markup (it reads as XML) that loads nothing from elsewhere; links stay links
// (http, https and mailto only).
QString toHtml(const QString &title, const QList<ChatMessage> &messages);
// The inline SVG element of a formula (pixel sizes, its baseline on the text's), or "" when
// the formula does not parse.
QString formulaSvg(const QString &tex, bool display, qreal pixelSize, int firstEquation = 1);
// Lays `doc` (made by `build`) out on pages of `pageSize` (96 units per inch): pictures wider
// than the page's text shrink to its width, and a message that a page break would cut but
// that fits on one page starts on the next page.
void paginate(QTextDocument *doc, const QSizeF &pageSize);
// Paints the chat onto a paged device (PDF writer, printer) in the page size and margins it
// has: formulas drawn as vectors, and a message that would be cut by a page break but fits
// on one page starts on the next page. False with `error` set when nothing could be painted.
bool print(const QString &title, const QList<ChatMessage> &messages, QPagedPaintDevice *device, QString *error);
// Writes an A4 PDF; false with `error` set when the file cannot be written.
bool writePdf(const QString &title, const QList<ChatMessage> &messages, const QString &path, QString *error);
} // namespace ChatDocument
