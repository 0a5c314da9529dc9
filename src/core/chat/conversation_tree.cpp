#include "conversation_tree.h"

#include <algorithm>
#include <vector>

namespace {
using Rest = std::vector<OrderedJson>;

const OrderedJson *forkObject(const QList<ChatMessage> &list, int at)
{
    if (at < 0 || at >= list.size())
        return nullptr;
    const OrderedJson &fields = list.at(at).fields;
    const auto it = fields.find(MessageKeys::Branches);
    if (it == fields.end() || !it->is_object())
        return nullptr;
    const auto others = it->find("others");
    if (others == it->end() || !others->is_array() || others->empty())
        return nullptr;
    return &*it;
}

// Every alternative at `at`, in order, the shown one as the list holds it (without its fork
// key); `shown` receives its position. Hidden alternatives that are not lists of messages
// (a damaged row) are kept as they are, read as empty.
std::vector<Rest> alternatives(const QList<ChatMessage> &list, int at, int &shown)
{
    Rest current;
    for (int i = at; i < list.size(); ++i)
        current.push_back(list.at(i).fields);
    if (!current.empty() && current.front().is_object())
        current.front().erase(MessageKeys::Branches);
    std::vector<Rest> all;
    shown = 0;
    if (const OrderedJson *fork = forkObject(list, at)) {
        for (const auto &other : fork->at("others")) {
            Rest rest;
            if (other.is_array())
                for (const auto &m : other)
                    rest.push_back(m);
            all.push_back(std::move(rest));
        }
        const OrderedJson k = fork->value("shown", OrderedJson());
        shown = k.is_number_integer() ? int(std::clamp<long long>(k.get<long long>(), 0, (long long)all.size())) : int(all.size());
    }
    all.insert(all.begin() + shown, std::move(current));
    return all;
}

// The list up to `at`, then alternative `index` of `all` with the fork key on its first message.
void showAlternative(QList<ChatMessage> &list, int at, std::vector<Rest> all, int index)
{
    Rest rest = std::move(all[size_t(index)]);
    all.erase(all.begin() + index);
    if (rest.empty()) // an alternative always begins with a message; a damaged one reads as an empty question
        rest.push_back(ChatMessage::make(QStringLiteral("user"), QString()).fields);
    if (!rest.front().is_object())
        rest.front() = ChatMessage::make(QString(), QString()).fields;
    if (!all.empty()) {
        OrderedJson others = OrderedJson::array();
        for (Rest &r : all) {
            OrderedJson arr = OrderedJson::array();
            for (OrderedJson &m : r)
                arr.push_back(std::move(m));
            others.push_back(std::move(arr));
        }
        rest.front()[MessageKeys::Branches] = OrderedJson{{"shown", index}, {"others", std::move(others)}};
    }
    list.resize(at);
    for (OrderedJson &m : rest) {
        ChatMessage message;
        message.fields = std::move(m);
        list.append(std::move(message));
    }
}
} // namespace

namespace ConversationTree {

Fork forkAt(const QList<ChatMessage> &list, int at)
{
    // read from the fork key alone: the views ask for every row
    const OrderedJson *fork = forkObject(list, at);
    if (!fork)
        return {};
    const int others = int(fork->at("others").size());
    const OrderedJson k = fork->value("shown", OrderedJson());
    const int shown = k.is_number_integer() ? int(std::clamp<long long>(k.get<long long>(), 0, others)) : others;
    return {shown, others + 1};
}

void branch(QList<ChatMessage> &list, int at, const QList<ChatMessage> &replacement)
{
    at = std::clamp(at, 0, int(list.size()));
    int shown = 0;
    std::vector<Rest> all = at < list.size() ? alternatives(list, at, shown) : std::vector<Rest>{};
    list.resize(at);
    Rest fresh;
    for (const ChatMessage &m : replacement)
        fresh.push_back(m.fields);
    all.push_back(std::move(fresh));
    const int last = int(all.size()) - 1;
    showAlternative(list, at, std::move(all), last);
    // the new messages keep what the caller marked on them (turn tokens)
    for (int i = 0; i < replacement.size() && at + i < list.size(); ++i) {
        list[at + i].turn = replacement.at(i).turn;
        list[at + i].storedAt = replacement.at(i).storedAt;
    }
}

bool show(QList<ChatMessage> &list, int at, int index)
{
    if (!forkObject(list, at))
        return false;
    int shown = 0;
    std::vector<Rest> all = alternatives(list, at, shown);
    if (index < 0 || index >= int(all.size()) || index == shown)
        return false;
    showAlternative(list, at, std::move(all), index);
    return true;
}

bool dropShown(QList<ChatMessage> &list, int at)
{
    if (!forkObject(list, at))
        return false;
    int shown = 0;
    std::vector<Rest> all = alternatives(list, at, shown);
    all.erase(all.begin() + shown);
    showAlternative(list, at, std::move(all), std::max(0, shown - 1));
    return true;
}

} // namespace ConversationTree
