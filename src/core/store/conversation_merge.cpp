#include "conversation_merge.h"

#include "common/quorlin_error.h"

#include <unordered_map>

namespace {
std::string dumpOf(const OrderedJson &value)
{
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Bracket depth outside strings, so that a hostile row is refused before it is parsed.
bool nestsWithin(const std::string &text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::vector<OrderedJson> readList(const QString &text)
{
    const std::string utf8 = text.toStdString();
    if (!nestsWithin(utf8, ConversationMerge::MaxDepth))
        throw QuorlinError(QStringLiteral("The stored conversation cannot be read"));
    OrderedJson doc = OrderedJson::parse(utf8, nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        throw QuorlinError(QStringLiteral("The stored conversation cannot be read"));
    std::vector<OrderedJson> list;
    list.reserve(doc.size());
    for (auto &e : doc)
        list.push_back(std::move(e));
    return list;
}

// A stored copy of an element of the turn in progress: the same token and the same role
// (its other keys may have been dropped by a writer that loaded it meanwhile).
bool carriesTurn(const OrderedJson &element, const OrderedJson &own, const std::string &turn)
{
    if (!element.is_object() || !own.is_object())
        return false;
    const auto it = element.find(ConversationMerge::UnfinishedKey);
    return it != element.end() && it->is_string() && it->get_ref<const std::string &>() == turn
        && element.value("role", OrderedJson()) == own.value("role", OrderedJson());
}
} // namespace

namespace ConversationMerge {

QString encode(const ConversationDraft &draft)
{
    OrderedJson arr = OrderedJson::array();
    for (const auto &e : draft.elements)
        arr.push_back(e.value);
    return QString::fromStdString(dumpOf(arr));
}

ConversationMergeResult merge(const std::optional<QString> &stored, const ConversationDraft &draft)
{
    ConversationMergeResult result;
    if (stored == draft.base) {
        // Nobody else wrote since: the writer's list is the truth.
        result.json = encode(draft);
        result.positions.reserve(draft.elements.size());
        for (size_t i = 0; i < draft.elements.size(); ++i)
            result.positions.push_back(int(i));
        return result;
    }

    result.merged = true;
    const std::vector<OrderedJson> now = stored ? readList(*stored) : std::vector<OrderedJson>{};
    // A base that cannot be read gives nothing to match: the writer then only adds.
    std::vector<OrderedJson> base;
    if (draft.base) {
        try {
            base = readList(*draft.base);
        } catch (const QuorlinError &) {
        }
    }

    std::vector<std::string> nowText;
    nowText.reserve(now.size());
    std::unordered_map<std::string, std::vector<int>> where; // text -> positions, ascending
    for (size_t k = 0; k < now.size(); ++k) {
        nowText.push_back(dumpOf(now[k]));
        where[nowText.back()].push_back(int(k));
    }

    // Each base element to its stored copy, keeping the order (the first unused copy after
    // the previous match).
    std::vector<int> baseAt(base.size(), -1);
    std::vector<bool> claimed(now.size(), false);
    int from = 0;
    for (size_t i = 0; i < base.size(); ++i) {
        const auto it = where.find(dumpOf(base[i]));
        if (it == where.end())
            continue;
        for (int k : it->second)
            if (k >= from && !claimed[k]) {
                baseAt[i] = k;
                claimed[k] = true;
                from = k + 1;
                break;
            }
    }

    std::vector<bool> referenced(base.size(), false);
    for (const auto &e : draft.elements)
        if (e.baseIndex >= 0 && size_t(e.baseIndex) < base.size())
            referenced[e.baseIndex] = true;
    std::vector<bool> heldByBase(now.size(), false); // a base element the writer kept
    std::vector<bool> dropped(now.size(), false);    // a base element the writer removed
    for (size_t i = 0; i < base.size(); ++i)
        if (baseAt[i] >= 0)
            (referenced[i] ? heldByBase : dropped)[baseAt[i]] = true;

    // The writer's own elements: in place of their earlier copy (which its base may hold
    // too), else after the stored ones.
    std::vector<OrderedJson> values = now;
    std::vector<bool> own(now.size(), false);
    std::vector<int> ownAt(draft.elements.size(), -1); // position in `now`, or -1: appended
    for (size_t d = 0; d < draft.elements.size(); ++d) {
        const auto &e = draft.elements[d];
        if (e.baseIndex >= 0)
            continue;
        const std::string text = e.turn.empty() ? dumpOf(e.value) : std::string();
        for (size_t k = 0; k < now.size(); ++k) {
            if (heldByBase[k] || own[k])
                continue;
            if (e.turn.empty() ? nowText[k] == text : carriesTurn(now[k], e.value, e.turn)) {
                own[k] = true;
                values[k] = e.value;
                ownAt[d] = int(k);
                break;
            }
        }
    }
    // Base elements this writer removed leave the stored list.
    std::vector<bool> keep(now.size(), true);
    for (size_t k = 0; k < now.size(); ++k)
        if (dropped[k] && !own[k])
            keep[k] = false;

    std::vector<int> newIndex(now.size(), -1);
    for (size_t k = 0; k < now.size(); ++k)
        if (keep[k]) {
            newIndex[k] = int(result.values.size());
            result.values.push_back(std::move(values[k]));
        }
    result.positions.assign(draft.elements.size(), -1);
    for (size_t d = 0; d < draft.elements.size(); ++d) {
        const auto &e = draft.elements[d];
        if (e.baseIndex >= 0) {
            const int k = size_t(e.baseIndex) < base.size() ? baseAt[e.baseIndex] : -1;
            result.positions[d] = k >= 0 ? newIndex[k] : -1;
        } else if (ownAt[d] >= 0) {
            result.positions[d] = newIndex[ownAt[d]];
        } else {
            result.positions[d] = int(result.values.size());
            result.values.push_back(e.value);
        }
    }
    OrderedJson arr = OrderedJson::array();
    for (const auto &v : result.values)
        arr.push_back(v);
    result.json = QString::fromStdString(dumpOf(arr));
    return result;
}

} // namespace ConversationMerge
