#pragma once
// TextPieceStream: one answer arriving as text pieces, the same type for every provider.
// A stream ends once: normally (ended), with a failure message (failed), or by its consumer
// (cancel). After that it delivers nothing more. A producer feeds it through the deliver*
// calls and registers what cancel must stop (an HTTP request, an upstream stream).
//
// Besides the answer's pieces a stream may carry the model's reasoning (never part of the
// answer) and the token counts the provider reports.
//
// Ownership: a stream is held through TextStreamPtr. Dropping the pointer cancels the
// stream and deletes it on the next turn of the event loop, so a consumer may drop it from
// inside one of its own signal handlers.
#include "chat/token_usage.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TextPieceStream;

struct TextStreamDeleter {
    void operator()(TextPieceStream *stream) const;
};
using TextStreamPtr = std::unique_ptr<TextPieceStream, TextStreamDeleter>;

class TextPieceStream : public QObject {
    Q_OBJECT
public:
    enum class State { Open, Ended, Failed, Cancelled };

    static TextStreamPtr create();
    // A stream that fails with `message` on the next turn of the event loop, so that the
    // consumer has connected by then.
    static TextStreamPtr failing(const QString &message);

    // How a relayed stream changes what passes through it.
    struct Relay {
        std::function<void(const QString &)> onPiece; // seen before the piece is passed on
        std::function<void()> onEnd;                   // seen before the end is passed on
        std::function<QString(const QString &)> mapFailure; // the failure text passed on
    };
    // A stream that owns `source` and passes on its pieces, its end and its failure.
    static TextStreamPtr relay(TextStreamPtr source, Relay relay);

    ~TextPieceStream() override;

    // Consumer side
    void cancel();
    State state() const { return m_state; }
    bool isOpen() const { return m_state == State::Open; }

    // Producer side; each is ignored once the stream is no longer open. Empty pieces are
    // not delivered.
    void deliverPiece(const QString &piece);
    void deliverReasoning(const QString &piece);
    void deliverUsage(const TokenUsage &usage);
    void deliverEnd();
    void deliverFailure(const QString &message);
    // Called once when the consumer cancels (not after an end or a failure).
    void setCancelHandler(std::function<void()> handler) { m_onCancel = std::move(handler); }
    // Keeps `source` alive as long as this stream and cancels it with this stream.
    void adopt(TextStreamPtr source);

Q_SIGNALS:
    void piece(const QString &text);
    void reasoning(const QString &text);
    void usage(const TokenUsage &usage);
    void ended();
    void failed(const QString &message);

private:
    TextPieceStream() = default;
    void close(State state);

    State m_state = State::Open;
    std::function<void()> m_onCancel;
    TextStreamPtr m_source;
};

Q_DECLARE_METATYPE(TokenUsage)
