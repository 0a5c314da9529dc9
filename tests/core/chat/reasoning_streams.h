/*
 * Each builder sends all thoughts first and the answer pieces after them, so a test can check that
 * a client keeps the two apart. What marks a thought differs: a field of its own in the delta, a
 * content block of its own, or a flag on the part. The text is quoted by jsonText(), as in the
 * plain streams. Line endings cannot be chosen here: Gemini's are CRLF, the others plain newlines.
 */
#pragma once
// Recorded-style streams of answers with reasoning, in each provider's own format: OpenAI-
// compatible `reasoning_content` (DeepSeek, DashScope) and `reasoning` (OpenRouter), Anthropic
// thinking blocks, Gemini thought parts; each ends with the provider's usage report.
#include "fake_providers.h"

namespace FakeProviders {

// `key`: "reasoning_content" or "reasoning".
inline QByteArray openAiReasoningStream(const QStringList &thoughts, const QStringList &pieces,
                                        const QByteArray &key = "reasoning_content")
{
    const QByteArray head = R"({"id":"r1","object":"chat.completion.chunk","created":1718000000,"model":"deepseek-reasoner",)";
    QByteArray s;
    // Content is null and the reasoning field is empty, so the first chunk carries neither a
    // thought nor answer text.
    s += "data: " + head + R"("choices":[{"index":0,"delta":{"role":"assistant","content":null,")" + key + R"(":""},"finish_reason":null}]})" + "\n\n";
    for (const QString &t : thoughts)
        s += "data: " + head + R"("choices":[{"index":0,"delta":{"content":null,")" + key + R"(":)" + jsonText(t) + R"(},"finish_reason":null}]})" + "\n\n";
    // The reasoning field is still present in answer chunks, but null. Its presence alone
    // therefore does not mark a chunk as a thought.
    for (const QString &p : pieces)
        s += "data: " + head + R"("choices":[{"index":0,"delta":{"content":)" + jsonText(p) + R"(,")" + key + R"(":null},"finish_reason":null}]})" + "\n\n";
    s += "data: " + head + R"("choices":[{"index":0,"delta":{"content":""},"finish_reason":"stop"}],"usage":null})" + "\n\n";
    // The 31 reasoning tokens are part of the 40 completion tokens, not added to them: 13 + 40 =
    // 53.
    s += "data: " + head + R"("choices":[],"usage":{"prompt_tokens":13,"completion_tokens":40,"total_tokens":53,"completion_tokens_details":{"reasoning_tokens":31}}})" + "\n\n";
    s += "data: [DONE]\n\n";
    return s;
}

// Thoughts travel in content block 0 and the answer in block 1, each opened and closed by its own
// events, and the delta type tells them apart as well.
inline QByteArray anthropicThinkingStream(const QStringList &thoughts, const QStringList &pieces)
{
    QByteArray s;
    auto ev = [&](const QByteArray &name, const QByteArray &data) { s += "event: " + name + "\ndata: " + data + "\n\n"; };
    ev("message_start", R"({"type":"message_start","message":{"id":"msg_02","type":"message","role":"assistant","content":[],"model":"claude-sonnet-4","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":36,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":4}}})");
    ev("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})");
    for (const QString &t : thoughts)
        ev("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":)" + jsonText(t) + "}}");
    // The signature arrives as a delta of the thinking block, yet it is neither thought nor answer
    // text.
    ev("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCgIYAhIM1gbcDa9GJwZA2b3h"}})");
    ev("content_block_stop", R"({"type":"content_block_stop","index":0})");
    ev("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})");
    for (const QString &p : pieces)
        ev("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":)" + jsonText(p) + "}}");
    ev("content_block_stop", R"({"type":"content_block_stop","index":1})");
    ev("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":120}})");
    ev("message_stop", R"({"type":"message_stop"})");
    return s;
}

inline QByteArray geminiThoughtStream(const QStringList &thoughts, const QStringList &pieces)
{
    QByteArray s;
    // Only the "thought" flag sets these parts apart; the answer parts below have the same shape
    // without it.
    for (const QString &t : thoughts)
        s += "data: " + QByteArray(R"({"candidates": [{"content": {"parts": [{"text": )") + jsonText(t)
            + R"(,"thought": true}],"role": "model"},"index": 0}],"usageMetadata": {"promptTokenCount": 8,"totalTokenCount": 8}})" + "\r\n\r\n";
    for (const QString &p : pieces)
        s += "data: " + QByteArray(R"({"candidates": [{"content": {"parts": [{"text": )") + jsonText(p)
            + R"(}],"role": "model"},"index": 0}],"usageMetadata": {"promptTokenCount": 8,"totalTokenCount": 8}})" + "\r\n\r\n";
    // Thought tokens are counted apart from the answer's here: 8 + 20 + 50 = 78.
    s += "data: " + QByteArray(R"({"candidates": [{"content": {"parts": [{"text": ""}],"role": "model"},"finishReason": "STOP","index": 0}],"usageMetadata": {"promptTokenCount": 8,"candidatesTokenCount": 20,"totalTokenCount": 78,"thoughtsTokenCount": 50}})") + "\r\n\r\n";
    return s;
}

} // namespace FakeProviders
