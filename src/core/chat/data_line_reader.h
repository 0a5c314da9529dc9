#pragma once
// The "data: " line protocol of the two streaming clients of our own (Workers AI through
// NetworkService, DashScope compatible mode through QwenService). Both split the decoded
// text at "\n", trim each line, keep only lines that start with "data: " (with the space)
// and read the trimmed rest as the payload; they differ in what "[DONE]" does, in how a
// payload becomes a piece and in what happens to text left at the end.
#include "chat/token_usage.h"
#include "store/conversation_codec.h" // OrderedJson

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace DataLines {
// The payload of a trimmed line, or nothing when the line is not a "data: " line.
std::optional<QStringView> payloadOf(QStringView line);
// Parses a payload as a JSON object; fails with the parser's message (or a note that the
// value is not an object).
OrderedJson parseObject(QStringView payload);
// The text of an OpenAI-style event: the first choice's delta content, if it is a text.
std::optional<QString> firstChoiceContent(const OrderedJson &event);

// The reasoning of an OpenAI-style delta object: `reasoning_content` (DeepSeek, DashScope)
// or `reasoning` (OpenRouter and most local servers), when it is a non-empty text.
std::optional<QString> reasoningOf(const OrderedJson &delta);

// What an event carries besides the answer: the reasoning of its first choice and the
// token counts (`usage`), collected until the reader's owner takes them.
struct Extras {
    QStringList reasoning;
    std::optional<TokenUsage> usage;
    void readFrom(const OrderedJson &event);
    // Hands the reasoning and the usage to `deliverReasoning` / `deliverUsage`, then forgets them.
    template<class Stream>
    void deliverTo(Stream *stream)
    {
        for (const QString &r : std::as_const(reasoning))
            stream->deliverReasoning(r);
        reasoning.clear();
        if (usage)
            stream->deliverUsage(*usage);
        usage.reset();
    }
};

// The longest line kept waiting for its line break; a longer one fails the answer.
inline constexpr qsizetype MaxLineChars = qsizetype(1) << 20;
QString lineTooLongMessage();

// Decoded text cut into complete lines as they arrive.
class LineBuffer {
public:
    // The text received and not yet dropped (the unfinished line after a dropRead).
    qsizetype pending() const { return m_text.size() - m_start; }
    void append(QStringView chunk) { m_text.append(chunk); }
    // The next complete line, trimmed; nothing when no line break follows the part read.
    // The view stays valid until the next append or dropRead.
    std::optional<QStringView> next();
    // Forgets the lines read. `rescan`: the rest was not searched for line breaks yet
    // (reading stopped early), so the next search starts from its beginning.
    void dropRead(bool rescan = false);
    // All the text not yet dropped; the buffer is empty afterwards.
    QString takeAll();

private:
    QString m_text;
    qsizetype m_start = 0;   // where the next line begins
    qsizetype m_scanned = 0; // the text holds no line break before this position
};
} // namespace DataLines

// NetworkService's rules: "[DONE]" stops the handling of the current chunk and marks the
// end; the next chunk is not read; the text left over is handled line by line at the end.
class WorkersLineReader {
public:
    // Handles one decoded chunk; pieces (non-empty) are appended to `out`.
    void feed(QStringView chunk, QStringList &out);
    // True once a "[DONE]" payload was read: reading should stop before the next chunk.
    bool doneSeen() const { return m_done; }
    // Set when a line grew past MaxLineChars without its line break: stop reading.
    const QString &error() const { return m_error; }
    // The end of the response: the remaining text, line by line, "[DONE]" skipped.
    void finish(QStringList &out);
    // The text piece of one event: the first choice's delta content, else `response`.
    static std::optional<QString> extractStreamContent(const OrderedJson &event);
    // Reasoning and token counts read so far and not yet taken.
    DataLines::Extras &extras() { return m_extras; }

private:
    void handlePayload(QStringView payload, QStringList &out, const char *errorPrefix);

    DataLines::LineBuffer m_lines;
    DataLines::Extras m_extras;
    bool m_done = false;
    QString m_error;
};

// QwenService's rules: "[DONE]" only ends the handling of the text received so far; reading
// goes on until the server closes; text without a final line break is dropped.
class QwenLineReader {
public:
    void feed(QStringView chunk, QStringList &out);
    static std::optional<QString> contentOf(const OrderedJson &event) { return DataLines::firstChoiceContent(event); }
    // Set when a line grew past MaxLineChars without its line break: stop reading.
    const QString &error() const { return m_error; }
    DataLines::Extras &extras() { return m_extras; }

private:
    DataLines::LineBuffer m_lines;
    DataLines::Extras m_extras;
    QString m_error;
};
