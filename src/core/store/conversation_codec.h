#pragma once
// The stored form of a conversation: a compact JSON array of message objects, characters
// outside ASCII written as they are, keys in the order they were added.
#include "common/local_time.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>

using OrderedJson = nlohmann::ordered_json;

// Keys added to messages beyond role, content, timestamp, model, modelName and error; a
// reader that knows only those still reads the shown conversation correctly.
namespace MessageKeys {
inline constexpr const char *Reasoning = "reasoning";     // the model's thinking (text)
inline constexpr const char *ReasoningMs = "reasoningMs"; // how long it thought (ms)
inline constexpr const char *Usage = "usage";             // token counts and speed (object)
inline constexpr const char *Branches = "branches";       // the other alternatives (object)
inline constexpr const char *Attachments = "attachments"; // a question's files (array)
} // namespace MessageKeys

// A chat message: role ("user", "assistant", "system"), content, and the optional keys
// timestamp, model, modelName, error, kept in insertion order.
struct ChatMessage {
    OrderedJson fields = OrderedJson::object();

    static ChatMessage make(const QString &role, const QString &content);
    QString role() const;
    QString content() const;
    void setContent(const QString &text);
    void set(const char *key, const OrderedJson &value) { fields[key] = value; }
    bool has(const char *key) const { return fields.contains(key); }
    // The text of a key that holds a string; "" for a key that is missing or holds anything else.
    QString stringAt(const char *key) const;

    // Not stored: where this message stands in the list as its chat last read or wrote it
    // (-1: not stored by that chat yet), and the token of the unfinished turn it belongs to.
    int storedAt = -1;
    std::string turn;
};

namespace ConversationCodec {
QString encode(const QList<ChatMessage> &messages);
// Decodes a stored message list keeping role and content only (and the mark of an answer
// that was cut short, "unfinished", and the added MessageKeys). An element that is not an
// object reads as a message with empty role and content; a missing or null value reads "".
// Text that is not a JSON array fails with QuorlinError.
QList<ChatMessage> decode(const QString &json);
// The stored text as the search reads it: the encoded bytes of attached pictures (every
// "data" text of base64 characters) blanked, so that a search finds what was written, not
// letters that happen to occur in a picture's encoding.
std::string searchableText(std::string_view json);
// `updated_at` as ISO-8601 text or integer milliseconds since 1970 UTC.
std::optional<LocalTime> parseUpdatedAt(const QVariant &value);
} // namespace ConversationCodec
