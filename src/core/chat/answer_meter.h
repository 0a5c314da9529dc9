#pragma once
// AnswerMeter: what one answer cost and how fast it came — the token counts its provider
// reported, the time to its first token, how long the model thought and the tokens per
// second — written into the answer as the "usage" and "reasoningMs" keys.
#include "chat/token_usage.h"
#include "store/conversation_codec.h"

#include <QElapsedTimer>
#include <optional>

class AnswerMeter {
public:
    void start();
    void onReasoning();
    void onAnswer();
    void onUsage(const TokenUsage &usage);
    // Writes what is known so far into the answer's fields ("reasoningMs" once the model
    // thought, "usage" once anything is known). `finished`: the answer is complete.
    void writeTo(OrderedJson &fields, bool finished) const;

private:
    QElapsedTimer m_clock;
    qint64 m_firstTokenNs = -1;
    qint64 m_firstReasoningNs = -1;
    qint64 m_firstAnswerNs = -1;
    TokenUsage m_usage;
};
