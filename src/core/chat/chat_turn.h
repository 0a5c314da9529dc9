#pragma once
// ChatTurn: one entry of the history handed to a provider: a role ("user", "assistant",
// "system") and its text. A null QString marks a value that the entry did not have.
#include <QList>
#include <QString>

struct ChatTurn {
    QString role;
    QString content;
};
using ChatHistory = QList<ChatTurn>;
