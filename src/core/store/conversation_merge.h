#pragma once
// Merging one writer's conversation into the stored one. Several processes write the same
// notebook (the app, the command line, a second app), so a writer never stores its whole
// list blindly: it says what it wants relative to the list it last read or wrote (its
// base) — the base elements it kept and its own new elements — and the merge runs inside
// the save's write transaction:
// - the stored list is still the base: the writer's list is stored as it is;
// - otherwise the stored list wins for everything this writer did not change: base elements
//   the writer removed leave it (only those it had seen), its own elements replace their
//   earlier copies in place (an answer still arriving is found by its turn token) or are
//   appended after the stored ones.
#include "conversation_codec.h"

#include <optional>
#include <string>
#include <vector>

struct ConversationDraft {
    struct Element {
        OrderedJson value;
        int baseIndex = -1; // >= 0: that element of the base, kept as it was
        std::string turn;   // the turn in progress (question and answer): the token its stored copies carry
    };
    // The stored text as this writer last read or wrote it; none: there was no row.
    std::optional<QString> base;
    std::vector<Element> elements;
    // The writer has seen the note: if it is gone now, another writer deleted it.
    bool noteKnown = false;
};

struct ConversationMergeResult {
    QString json;                    // the text stored
    bool merged = false;             // the stored list had changed since the base
    std::vector<OrderedJson> values; // the stored list, element by element (when merged)
    // For each draft element, in order: its position in the stored list.
    std::vector<int> positions;
};

namespace ConversationMerge {
// The key that marks the question and answer of a turn still arriving (its value is the
// turn's token); an answer that keeps it after its writer is gone was cut short.
inline constexpr const char *UnfinishedKey = "unfinished";
// How deep a stored element may nest before the row counts as unreadable: alternatives of
// a message keep their own turns inside it, four levels for each branch within a branch.
inline constexpr int MaxDepth = 512;

// `stored`: the row's text now, none when there is no row. Fails with QuorlinError when the
// stored text is not a readable message list (it is then left as it is).
ConversationMergeResult merge(const std::optional<QString> &stored, const ConversationDraft &draft);
// The draft's values as stored text.
QString encode(const ConversationDraft &draft);
} // namespace ConversationMerge
