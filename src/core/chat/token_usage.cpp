/*
 * Turns a provider's JSON event into a TokenUsage, or into nothing when the event carries no
 * usable count. Each reader finds its usage object with objectAt, reads the fields with countOf
 * and passes the result through unlessEmpty. Reports that arrive in parts are then merged with
 * takeFrom, called on the earlier one.
 */
#include "token_usage.h"

namespace {
// A count as the provider wrote it; anything that is not a non-negative integer is unknown.
qint64 countOf(const OrderedJson &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        return -1;
    const auto v = it->get<long long>();
    return v >= 0 ? qint64(v) : -1;
}

const OrderedJson *objectAt(const OrderedJson &obj, const char *key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    // The pointer leads into the caller's JSON, so it is valid only while that event lives
    // unchanged.
    return it != obj.end() && it->is_object() ? &*it : nullptr;
}

std::optional<TokenUsage> unlessEmpty(const TokenUsage &u)
{
    return u.isEmpty() ? std::nullopt : std::optional<TokenUsage>(u);
}
} // namespace

void TokenUsage::takeFrom(const TokenUsage &later)
{
    // Zero is a real count and replaces an older one; only -1 is skipped. Input 25 with output
    // unknown, then a report of output 12 alone, gives 25 and 12.
    for (auto [mine, theirs] : {std::pair{&inputTokens, later.inputTokens}, {&outputTokens, later.outputTokens},
                                {&reasoningTokens, later.reasoningTokens}, {&totalTokens, later.totalTokens}})
        if (theirs >= 0)
            *mine = theirs;
}

std::optional<TokenUsage> TokenUsage::fromOpenAi(const OrderedJson &event)
{
    const OrderedJson *usage = objectAt(event, "usage");
    if (!usage)
        return std::nullopt;
    TokenUsage u;
    u.inputTokens = countOf(*usage, "prompt_tokens");
    u.outputTokens = countOf(*usage, "completion_tokens");
    u.totalTokens = countOf(*usage, "total_tokens");
    if (const OrderedJson *details = objectAt(*usage, "completion_tokens_details"))
        u.reasoningTokens = countOf(*details, "reasoning_tokens");
    return unlessEmpty(u);
}

std::optional<TokenUsage> TokenUsage::fromAnthropic(const OrderedJson &event)
{
    const OrderedJson *usage = objectAt(event, "usage");
    // A usage object at the top level wins; the one inside message is looked up only when that is
    // absent.
    if (!usage)
        if (const OrderedJson *message = objectAt(event, "message"))
            usage = objectAt(*message, "usage");
    if (!usage)
        return std::nullopt;
    TokenUsage u;
    u.inputTokens = countOf(*usage, "input_tokens");
    u.outputTokens = countOf(*usage, "output_tokens");
    return unlessEmpty(u);
}

std::optional<TokenUsage> TokenUsage::fromGemini(const OrderedJson &event)
{
    const OrderedJson *usage = objectAt(event, "usageMetadata");
    if (!usage)
        return std::nullopt;
    TokenUsage u;
    u.inputTokens = countOf(*usage, "promptTokenCount");
    u.outputTokens = countOf(*usage, "candidatesTokenCount");
    // With 100 candidate tokens and 40 thought tokens the output becomes 140. An unreported
    // thought count is -1, and the test for more than zero keeps it from lowering the sum.
    u.reasoningTokens = countOf(*usage, "thoughtsTokenCount");
    // Gemini counts the thoughts apart from the answer; the output is everything generated
    if (u.outputTokens >= 0 && u.reasoningTokens > 0)
        u.outputTokens += u.reasoningTokens;
    u.totalTokens = countOf(*usage, "totalTokenCount");
    return unlessEmpty(u);
}
