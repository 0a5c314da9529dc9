#pragma once
// ChatTurn: one entry of the history handed to a provider: a role ("user", "assistant",
// "system"), its text and the files sent with it. A null QString marks a value that the entry
// did not have.
#include "chat/attachment.h"

#include <QList>
#include <QString>

struct ChatTurn {
    QString role;
    QString content;
    AttachmentList attachments;
};
using ChatHistory = QList<ChatTurn>;
