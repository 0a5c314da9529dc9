/*
 * Each stream builder wraps a list of text pieces in the events of one provider and returns them
 * as a single byte array, with jsonText() quoting the pieces for use inside the JSON. cutAt() and
 * cutEvery() then split such an array without regard to events or characters, as network reads do.
 * A client that reads the stream properly ends up with the pieces joined together, whatever the
 * cuts. Nothing here keeps state, so the functions can be combined freely.
 */
#pragma once
// Recorded-style answers of the providers' streaming APIs, for the fake servers of the
// chat tests, and helpers that cut a byte stream into network pieces.
#include "chat/chat_environment.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace FakeProviders {

// The user, device, token, platform and version a chat reports, fixed for the tests.
inline ChatEnvironment fixedEnvironment()
{
    // The members are callables rather than values. What they return appears in the expected proxy
    // paths as /0/dev1/tok/macOS/1.2.3.
    ChatEnvironment env;
    env.userId = [] { return QStringLiteral("0"); };
    env.deviceId = [] { return QStringLiteral("dev1"); };
    env.token = [] { return QStringLiteral("tok"); };
    env.platform = [] { return QStringLiteral("macOS"); };
    env.appVersion = [] { return QStringLiteral("1.2.3"); };
    return env;
}

// Returns the text as a JSON string with its quotes, in UTF-8. Control characters other than
// newline, tab and carriage return are not escaped, so pieces must not contain them.
inline QByteArray jsonText(const QString &s)
{
    QString escaped = s;
    // Backslashes have to be doubled first. Done later, this would also double the ones added
    // below, and a newline would be read back as a backslash and an n.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    escaped.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    escaped.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return "\"" + escaped.toUtf8() + "\"";
}

// OpenAI chat.completion.chunk events: the role-only first chunk, the content chunks, the
// finish_reason chunk, the usage chunk and [DONE].
inline QByteArray openAiStream(const QStringList &pieces, const QByteArray &eol = "\n")
{
    // The object is left open after its last comma; each event adds its choices and the closing
    // brace.
    const QByteArray head = R"({"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini","system_fingerprint":"fp_1",)";
    QByteArray s;
    // The second line ending makes the blank line that closes a server-sent event.
    s += "data: " + head + R"("choices":[{"index":0,"delta":{"role":"assistant","content":""},"logprobs":null,"finish_reason":null}]})" + eol + eol;
    for (const QString &p : pieces)
        s += "data: " + head + R"("choices":[{"index":0,"delta":{"content":)" + jsonText(p) + R"(},"logprobs":null,"finish_reason":null}]})" + eol + eol;
    s += "data: " + head + R"("choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}]})" + eol + eol;
    // The choices array is empty in this event, so a reader must not take its first element
    // unchecked.
    s += "data: " + head + R"("choices":[],"usage":{"prompt_tokens":9,"completion_tokens":12,"total_tokens":21}})" + eol + eol;
    s += "data: [DONE]" + eol + eol;
    return s;
}

// Anthropic's event sequence.
inline QByteArray anthropicStream(const QStringList &pieces, const QByteArray &eol = "\n")
{
    QByteArray s;
    // Appends one named event to s: the event line, the data line and the blank line.
    auto ev = [&](const QByteArray &name, const QByteArray &data) { s += "event: " + name + eol + "data: " + data + eol + eol; };
    ev("message_start", R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","content":[],"model":"claude-3-5-sonnet-20241022","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":25,"output_tokens":1}}})");
    ev("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    // A ping may arrive between content events and adds nothing to the text.
    ev("ping", R"({"type": "ping"})");
    for (const QString &p : pieces)
        ev("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + jsonText(p) + "}}");
    ev("content_block_stop", R"({"type":"content_block_stop","index":0})");
    ev("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":15}})");
    ev("message_stop", R"({"type":"message_stop"})");
    return s;
}

// The message goes into the JSON unescaped, so it must not contain quotes or backslashes. The
// error type stays overloaded_error whatever the message says, and the line ending is always a
// plain newline.
inline QByteArray anthropicErrorEvent(const QByteArray &message = "Overloaded")
{
    return "event: error\ndata: " + QByteArray(R"({"type":"error","error":{"type":"overloaded_error","message":")") + message + "\"}}\n\n";
}

// Gemini's server-sent GenerateContentResponse objects (CRLF, as the service sends them).
inline QByteArray geminiStream(const QStringList &pieces, const QByteArray &eol = "\r\n")
{
    QByteArray s;
    for (const QString &p : pieces)
        s += "data: " + QByteArray(R"({"candidates": [{"content": {"parts": [{"text": )") + jsonText(p)
            + R"(}],"role": "model"},"index": 0}],"usageMetadata": {"promptTokenCount": 4,"totalTokenCount": 4},"modelVersion": "gemini-1.5-flash"})" + eol + eol;
    // The finish reason comes with an empty text. There is no [DONE] event in this format, so the
    // stream simply ends after this one.
    s += "data: " + QByteArray(R"({"candidates": [{"content": {"parts": [{"text": ""}],"role": "model"},"finishReason": "STOP","index": 0}],"usageMetadata": {"promptTokenCount": 4,"candidatesTokenCount": 9,"totalTokenCount": 13}})") + eol + eol;
    return s;
}

// Workers AI `response` events with the final usage event and [DONE].
inline QByteArray workersStream(const QStringList &pieces, const QByteArray &eol = "\n")
{
    // Each content event also carries a "p" field, which is not part of the answer and must be
    // ignored.
    QByteArray s;
    for (const QString &p : pieces)
        s += "data: {\"response\":" + jsonText(p) + R"(,"p":"abcdefghij"})" + eol + eol;
    s += R"(data: {"response":"","usage":{"prompt_tokens":12,"completion_tokens":7,"total_tokens":19}})" + eol + eol;
    s += "data: [DONE]" + eol + eol;
    return s;
}

// DashScope compatible mode: the role chunk, content chunks, the finish chunk, the usage event.
inline QByteArray dashScopeStream(const QStringList &pieces, const QByteArray &eol = "\n")
{
    QByteArray s;
    // Starts with the bracket that closes choices, so each event supplies only the opening part.
    // Its usage is null, and only the last event has real counts.
    const QByteArray tail = R"(],"object":"chat.completion.chunk","usage":null,"created":1718000000,"system_fingerprint":null,"model":"qwen-plus","id":"chatcmpl-ds1"})";
    s += R"(data: {"choices":[{"delta":{"content":"","role":"assistant"},"index":0,"logprobs":null,"finish_reason":null})" + tail + eol + eol;
    for (const QString &p : pieces)
        s += R"(data: {"choices":[{"finish_reason":null,"delta":{"content":)" + jsonText(p) + R"(},"index":0,"logprobs":null})" + tail + eol + eol;
    s += R"(data: {"choices":[{"finish_reason":"stop","delta":{"content":""},"index":0,"logprobs":null})" + tail + eol + eol;
    s += R"(data: {"choices":[],"object":"chat.completion.chunk","usage":{"prompt_tokens":22,"completion_tokens":3,"total_tokens":25},"created":1718000000,"system_fingerprint":null,"model":"qwen-plus","id":"chatcmpl-ds1"})" + eol + eol;
    s += "data: [DONE]" + eol + eol;
    return s;
}

// The stream cut at the given byte positions.
inline QList<QByteArray> cutAt(const QByteArray &whole, QList<int> positions)
{
    // Positions are offsets into the whole stream in ascending order. One that is zero, repeated,
    // out of order or at or past the end is skipped: 10 bytes cut at 3, 3, 7 and 12 give pieces of
    // 3, 4 and 3 bytes.
    QList<QByteArray> out;
    int from = 0;
    for (int p : positions) {
        if (p <= from || p >= whole.size())
            continue;
        out.append(whole.mid(from, p - from));
        from = p;
    }
    // The rest is always added, so an empty stream gives one empty piece, whereas cutEvery() gives
    // none.
    out.append(whole.mid(from));
    return out;
}

// The stream cut into pieces of `size` bytes.
inline QList<QByteArray> cutEvery(const QByteArray &whole, int size)
{
    // The size must be above zero, or the loop would not advance. The last piece may be shorter:
    // 130 bytes cut every 50 give 50, 50 and 30. A cut can fall inside a multi-byte character.
    QList<QByteArray> out;
    for (int i = 0; i < whole.size(); i += size)
        out.append(whole.mid(i, size));
    return out;
}

} // namespace FakeProviders
