#pragma once
// The workspace's view of one note's live chat. The real implementation wraps ChatProcess;
// tests can hand the workspace a factory of their own.
#include "catalogue/ai_model.h"
#include "common/local_time.h"
#include "store/conversation_codec.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ChatSession {
public:
    // (note id, finished, model id): the chat's progress callback
    using UpdateCallback = std::function<void(const QString &, bool, const QString &)>;
    virtual ~ChatSession() = default;
    virtual QList<ChatMessage> messages() const = 0;
    virtual bool isBusy() const = 0;
    virtual std::optional<LocalTime> updatedAt() const = 0;
    virtual void sendMessage(const QString &text, const AIModel &model) = 0;
    virtual void cancel() = 0;
    virtual void deleteMessage(int index) = 0;
    virtual void clearMessages() = 0;
    // At shutdown: stores a turn still in progress as far as it came.
    virtual void storeUnfinished() {}
    // Another process changed the stored conversation: an idle chat takes it; true when its
    // messages changed.
    virtual bool refreshFromStore() { return false; }
    // Called with the failure's text when a save of the chat fails.
    virtual void setStoreFailureHandler(std::function<void(const QString &)>) {}
};

using ChatSessionFactory =
    std::function<std::unique_ptr<ChatSession>(const QString &noteId, const QString &notebookId,
                                               ChatSession::UpdateCallback onUpdate)>;

// The factory of real chats (ChatProcess over the providers).
ChatSessionFactory defaultChatSessionFactory();
