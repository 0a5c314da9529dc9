#pragma once
// MarkdownTextPoint: one end of a text selection inside a message's view, as a place in the
// message's document or in one of the code frames laid over it.
#include <climits>
#include <tuple>

struct MarkdownTextPoint {
    // The end of the message's text, however much of it is built yet.
    static constexpr int kEnd = INT_MAX;
    // In the message's document; for a place inside a code frame, where the frame's slot starts.
    int position = 0;
    int code = -1;        // the code frame's number, or -1 for the text itself
    int codePosition = 0; // in the code frame's document

    bool inCode() const { return code >= 0; }
    // Document order: a place inside a frame comes after the start of its slot.
    friend bool operator<(const MarkdownTextPoint &a, const MarkdownTextPoint &b)
    {
        return std::tuple(a.position, a.inCode() ? a.codePosition : -1) < std::tuple(b.position, b.inCode() ? b.codePosition : -1);
    }
    friend bool operator==(const MarkdownTextPoint &a, const MarkdownTextPoint &b)
    {
        return a.position == b.position && a.code == b.code && (!a.inCode() || a.codePosition == b.codePosition);
    }
};
