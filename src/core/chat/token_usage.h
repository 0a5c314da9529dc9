#pragma once
// TokenUsage: the token counts a provider reports for one answer, read from each provider's
// own shape (OpenAI-compatible and Workers AI `usage`, Anthropic `usage` of message_start and
// message_delta, Gemini `usageMetadata`). A count the provider did not report is -1; a later
// report replaces only the counts it carries (Anthropic reports input and output apart).
#include "store/conversation_codec.h" // OrderedJson

#include <optional>

struct TokenUsage {
    qint64 inputTokens = -1;
    qint64 outputTokens = -1;
    qint64 reasoningTokens = -1;
    qint64 totalTokens = -1;

    bool isEmpty() const { return inputTokens < 0 && outputTokens < 0 && reasoningTokens < 0 && totalTokens < 0; }
    void takeFrom(const TokenUsage &later);

    // `usage` of an OpenAI-compatible or Workers AI event (prompt/completion/total tokens,
    // completion_tokens_details.reasoning_tokens).
    static std::optional<TokenUsage> fromOpenAi(const OrderedJson &event);
    // `usage` of an Anthropic event, or of its `message` (message_start).
    static std::optional<TokenUsage> fromAnthropic(const OrderedJson &event);
    // `usageMetadata` of a Gemini response.
    static std::optional<TokenUsage> fromGemini(const OrderedJson &event);
};
