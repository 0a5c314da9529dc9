#pragma once
// BoundedJson: reading JSON that comes from outside (servers, files on disk) without letting
// its shape hurt the program. Parsing itself is iterative, but copying, printing and walking
// a value recurse once per level, so a document nested 100,000 levels deep would overflow
// the stack later on. Documents deeper than MaxDepth are refused while parsing, and error
// paths print a bounded excerpt of a value instead of the whole value.
#include "common/quorlin_error.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace BoundedJson {

// Far deeper than any document the program reads (a stored conversation is three levels,
// a provider event about eight).
inline constexpr int MaxDepth = 64;

QString tooDeepMessage();

// Parses `text`; throws nlohmann's parse error for malformed text, and QuorlinError for a
// document nested deeper than MaxDepth.
template<class J, int Depth = MaxDepth>
J parse(std::string_view text)
{
    const typename J::parser_callback_t limit = [](int depth, nlohmann::detail::parse_event_t event, J &) {
        if (depth >= Depth
            && (event == nlohmann::detail::parse_event_t::object_start
                || event == nlohmann::detail::parse_event_t::array_start))
            throw QuorlinError(tooDeepMessage());
        return true;
    };
    return J::parse(text.begin(), text.end(), limit, true);
}

// The same without exceptions: nothing for malformed or too deep text.
template<class J, int Depth = MaxDepth>
std::optional<J> tryParse(std::string_view text)
{
    try {
        return parse<J, Depth>(text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A short printable form of a value for messages and logs: its JSON text cut at `maxChars`
// characters (with "…"), never deeper than the value itself.
template<class J>
QString excerpt(const J &value, qsizetype maxChars = 200)
{
    std::string text;
    try {
        text = value.dump(-1, ' ', false, J::error_handler_t::replace);
    } catch (const std::exception &) {
        return QStringLiteral("(unprintable value)");
    }
    QString out = QString::fromUtf8(text.data(), qsizetype(std::min<size_t>(text.size(), size_t(maxChars) * 4)));
    if (out.size() > maxChars || text.size() > size_t(maxChars) * 4) {
        out.truncate(maxChars);
        out += QChar(0x2026);
    }
    return out;
}

// A text cut at `maxChars` characters (with "…") for messages and logs.
QString clipped(const QString &text, qsizetype maxChars = 200);

} // namespace BoundedJson
