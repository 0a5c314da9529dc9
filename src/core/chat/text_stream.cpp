/*
 * Takes a stream out of Open exactly once and emits signals only while it is open. Every way out
 * calls close before it emits or calls anything else, so a handler that re-enters the stream finds
 * it already closed. In a relay, pieces, end and failure flow from the source through the hooks
 * into the outer stream's deliver calls, while cancel flows the other way, from the outer stream
 * to the source it owns.
 */
#include "text_stream.h"

#include <QPointer>
#include <QTimer>

void TextStreamDeleter::operator()(TextPieceStream *stream) const
{
    if (!stream)
        return;
    // Closing first silences the stream at once, while the object itself stays valid until the
    // deferred delete runs.
    stream->cancel();
    stream->deleteLater();
}

TextStreamPtr TextPieceStream::create()
{
    return TextStreamPtr(new TextPieceStream());
}

TextStreamPtr TextPieceStream::failing(const QString &message)
{
    TextStreamPtr stream = create();
    QPointer<TextPieceStream> guard(stream.get());
    // If the consumer cancels before the timer fires, the object may still exist, but
    // deliverFailure then finds it closed and emits nothing.
    QTimer::singleShot(0, stream.get(), [guard, message]() {
        if (guard)
            guard->deliverFailure(message);
    });
    return stream;
}

TextStreamPtr TextPieceStream::relay(TextStreamPtr source, Relay relay)
{
    TextStreamPtr out = create();
    TextPieceStream *o = out.get();
    TextPieceStream *s = source.get();
    connect(s, &TextPieceStream::piece, o, [o, relay](const QString &text) {
        if (!o->isOpen())
            return;
        if (relay.onPiece)
            relay.onPiece(text);
        // The hook may have cancelled this stream; deliverPiece checks the state again and drops
        // the piece in that case.
        o->deliverPiece(text);
    });
    connect(s, &TextPieceStream::reasoning, o, &TextPieceStream::deliverReasoning);
    connect(s, &TextPieceStream::usage, o, &TextPieceStream::deliverUsage);
    connect(s, &TextPieceStream::ended, o, [o, relay]() {
        if (!o->isOpen())
            return;
        if (relay.onEnd)
            relay.onEnd();
        o->deliverEnd();
    });
    connect(s, &TextPieceStream::failed, o, [o, relay](const QString &message) {
        o->deliverFailure(relay.mapFailure ? relay.mapFailure(message) : message);
    });
    o->adopt(std::move(source));
    return out;
}

TextPieceStream::~TextPieceStream()
{
    // a producer whose stream goes away must stop too
    if (m_state == State::Open)
        cancel();
}

void TextPieceStream::cancel()
{
    if (m_state != State::Open)
        return;
    close(State::Cancelled);
    if (m_source)
        m_source->cancel();
    if (auto handler = std::move(m_onCancel)) {
        m_onCancel = nullptr;
        handler();
    }
}

void TextPieceStream::deliverPiece(const QString &piece)
{
    if (m_state != State::Open || piece.isEmpty())
        return;
    Q_EMIT this->piece(piece);
}

void TextPieceStream::deliverReasoning(const QString &piece)
{
    if (m_state != State::Open || piece.isEmpty())
        return;
    Q_EMIT reasoning(piece);
}

void TextPieceStream::deliverUsage(const TokenUsage &usage)
{
    if (m_state != State::Open || usage.isEmpty())
        return;
    Q_EMIT this->usage(usage);
}

void TextPieceStream::deliverEnd()
{
    if (m_state != State::Open)
        return;
    // The state changes before the signal, so a consumer that drops its pointer inside the ended
    // handler does not turn the end into a cancellation.
    close(State::Ended);
    Q_EMIT ended();
}

void TextPieceStream::deliverFailure(const QString &message)
{
    if (m_state != State::Open)
        return;
    close(State::Failed);
    Q_EMIT failed(message);
}

void TextPieceStream::adopt(TextStreamPtr source)
{
    m_source = std::move(source);
}

void TextPieceStream::close(State state)
{
    m_state = state;
    m_onCancel = nullptr;
}
