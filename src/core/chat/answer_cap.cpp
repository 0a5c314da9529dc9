/*
 * Puts a size limit on an answer stream. limit creates a second stream, forwards the source's
 * signals to it and counts the text on the way; at the first piece that does not fit it delivers
 * what still fits, adds the note, cancels the source and ends. Sizes are counted in QChar units,
 * not bytes.
 */
#include "answer_cap.h"

#include <memory>

namespace AnswerCap {

QString cutNote()
{
    return QStringLiteral("\n\n[The answer was cut off here: it exceeded the size limit of 8 MB.]");
}

TextStreamPtr limit(TextStreamPtr source, qsizetype maxChars)
{
    TextStreamPtr out = TextPieceStream::create();
    TextPieceStream *o = out.get();
    TextPieceStream *s = source.get();
    auto received = std::make_shared<qsizetype>(0);
    QObject::connect(s, &TextPieceStream::piece, o, [o, s, received, maxChars](const QString &text) {
        // Pieces still arriving after the cut or the end are dropped.
        if (!o->isOpen())
            return;
        // With maxChars 10 and 8 received, a piece of 5 leaves room for 2: those two go out, then
        // the note.
        const qsizetype room = maxChars - *received;
        if (text.size() <= room) {
            *received += text.size();
            o->deliverPiece(text);
            return;
        }
        QString head = text.left(room);
        // never split a surrogate pair
        if (!head.isEmpty() && head.back().isHighSurrogate())
            head.chop(1);
        *received = maxChars;
        o->deliverPiece(head);
        o->deliverPiece(cutNote());
        s->cancel();
        o->deliverEnd();
    });
    // the reasoning has a limit of its own: past it, more thinking is left out, the answer goes on
    auto thought = std::make_shared<qsizetype>(0);
    QObject::connect(s, &TextPieceStream::reasoning, o, [o, thought, maxChars](const QString &text) {
        if (*thought + text.size() > maxChars)
            return;
        *thought += text.size();
        o->deliverReasoning(text);
    });
    QObject::connect(s, &TextPieceStream::usage, o, &TextPieceStream::deliverUsage);
    QObject::connect(s, &TextPieceStream::ended, o, [o]() { o->deliverEnd(); });
    QObject::connect(s, &TextPieceStream::failed, o, [o](const QString &message) { o->deliverFailure(message); });
    // Comes last because it gives the source away; the connections above use the raw pointer taken
    // before.
    o->adopt(std::move(source));
    return out;
}

} // namespace AnswerCap
