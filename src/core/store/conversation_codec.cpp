/*
 * Converts conversations between message objects and their stored JSON text, and prepares that
 * text for searching and its time stamps for use. encode() writes all fields of a message, while
 * decode() copies a fixed set of keys, so other keys do not survive a decode followed by an
 * encode. Decoding forgives odd elements inside the array, but text that is not an array throws.
 */
#include "conversation_codec.h"

#include "common/bounded_json.h"
#include "common/quorlin_error.h"
#include "store/conversation_merge.h"

#include <algorithm>

namespace {
// A value that is neither text nor null is given as its JSON text, so a content of 5 reads "5" and
// [1] reads "[1]".
QString textOf(const OrderedJson &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}
} // namespace

ChatMessage ChatMessage::make(const QString &role, const QString &content)
{
    ChatMessage m;
    m.fields["role"] = role.toStdString();
    m.fields["content"] = content.toStdString();
    return m;
}

QString ChatMessage::role() const
{
    return textOf(fields, "role");
}

QString ChatMessage::stringAt(const char *key) const
{
    // find() adds nothing when the key is missing, and the type test keeps get() from throwing on
    // a number or an object.
    const auto it = fields.find(key);
    return it != fields.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString ChatMessage::content() const
{
    return textOf(fields, "content");
}

void ChatMessage::setContent(const QString &text)
{
    fields["content"] = text.toStdString();
}

namespace ConversationCodec {

QString encode(const QList<ChatMessage> &messages)
{
    OrderedJson arr = OrderedJson::array();
    // storedAt and turn are not part of `fields`, so they return to their defaults after decoding.
    for (const auto &m : messages)
        arr.push_back(m.fields);
    // replace: a message cut inside a multi-byte character still stores
    return QString::fromStdString(arr.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

QList<ChatMessage> decode(const QString &json)
{
    const std::string text = json.toStdString();
    const std::optional<OrderedJson> doc = BoundedJson::tryParse<OrderedJson, ConversationMerge::MaxDepth>(text);
    if (!doc || !doc->is_array())
        throw QuorlinError(QStringLiteral("Stored conversation is not a JSON array"));
    QList<ChatMessage> list;
    // Each element yields one message, even one that is not an object, so list positions match the
    // stored array: in [{}, 7, {}] the last message keeps index 2.
    for (const auto &e : *doc) {
        if (e.is_object()) {
            list.append(ChatMessage::make(textOf(e, "role"), textOf(e, "content")));
            // an answer cut short stays marked as such; the reasoning, the token counts and
            // the alternatives and the attached files belong to the message as much as its text
            for (const char *key : {"unfinished", MessageKeys::Reasoning, MessageKeys::ReasoningMs,
                                    MessageKeys::Usage, MessageKeys::Branches, MessageKeys::Attachments})
                if (const auto it = e.find(key); it != e.end())
                    list.last().fields[key] = *it;
        } else
            list.append(ChatMessage::make(QString(), QString()));
    }
    return list;
}

std::string searchableText(std::string_view json)
{
    // Matches the compact form encode() writes, with no space after the colon.
    static constexpr std::string_view key = "\"data\":\"";
    const auto isBase64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
            || c == '=';
    };
    std::string out(json);
    // a key's quotes are never escaped, and a text that holds `"data":"` has its quotes
    // escaped, so each hit is the start of a "data" value
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at)) {
        const size_t from = at + key.size();
        size_t end = from;
        while (end < out.size() && isBase64(out[end]))
            ++end;
        // Blanked only when base64 characters run up to the closing quote: "aGk=" becomes four
        // spaces, while "see me" stops at its space and is kept. Overwriting instead of erasing
        // keeps the length, so positions still match the stored text.
        if (end < out.size() && out[end] == '"')
            std::fill(out.begin() + std::ptrdiff_t(from), out.begin() + std::ptrdiff_t(end), ' ');
        // `end` lies past the key just found, even for an empty value, so the search moves forward
        // on each round.
        at = end;
    }
    return out;
}

std::optional<LocalTime> parseUpdatedAt(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // For a text, isNumber is overwritten by the success of toLongLong(). "1700000000000" is thus
    // read as milliseconds and "2024-05-01T10:00:00" goes to parseIso(), while a bare "2024"
    // counts as 2024 milliseconds, not as a year.
    bool isNumber = value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
    const qint64 ms = isNumber ? value.toLongLong() : value.toString().toLongLong(&isNumber);
    if (!isNumber)
        return LocalTime::parseIso(value.toString());
    const LocalTime t = LocalTime::fromMSecsSinceEpoch(ms);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

} // namespace ConversationCodec
