#pragma once
// ConversationTree: the alternatives of a conversation kept inside its stored message list.
// The list itself is always the branch shown (so a reader that knows nothing of alternatives
// reads the shown conversation, and the history sent is the list as it stands). Where the
// conversation forks, the first shown message of the fork carries the key "branches":
//   {"shown": k, "others": [[message, ...], ...]}
// Each alternative is the whole rest of the conversation from that point on (a regenerated
// answer with the turns asked after it, an edited question with its answer and what
// followed); the shown one is the k-th of all alternatives, the others are listed in order
// around it. Alternatives nest: a hidden rest may carry forks of its own.
#include "store/conversation_codec.h"

#include <QList>

namespace ConversationTree {

struct Fork {
    int shown = 0; // 0-based
    int count = 1; // 1: no alternatives
};

// The alternatives at `at` in the shown list.
Fork forkAt(const QList<ChatMessage> &list, int at);
// Starts a new alternative at `at`: the shown rest from `at` on is kept as an alternative and
// `replacement` takes its place, shown, as the last alternative.
void branch(QList<ChatMessage> &list, int at, const QList<ChatMessage> &replacement);
// Shows alternative `index` at `at`; false when there is no such alternative.
bool show(QList<ChatMessage> &list, int at, int index);
// Drops the alternative shown at `at` (the rest of the list from there) and shows its
// neighbour; false when it has none (then nothing changes).
bool dropShown(QList<ChatMessage> &list, int at);

} // namespace ConversationTree
