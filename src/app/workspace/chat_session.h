#pragma once
// The workspace's view of one note's live chat. The real implementation wraps ChatProcess;
// tests can hand the workspace a factory of their own.
#include "catalogue/ai_model.h"
#include "chat/attachment.h"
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
    // A question with files; a session that keeps no files sends the text alone.
    virtual void sendWithAttachments(const QString &text, const AIModel &model, const AttachmentList &attachments)
    {
        Q_UNUSED(attachments);
        sendMessage(text, model);
    }
    // Asks the question of the answer at `answerIndex` again; the earlier answer stays as an
    // alternative.
    virtual void regenerate(int answerIndex, const AIModel &model) { Q_UNUSED(answerIndex); Q_UNUSED(model); }
    // Sends `text` as a new alternative of the question at `questionIndex`.
    virtual void editQuestion(int questionIndex, const QString &text, const AIModel &model)
    {
        Q_UNUSED(questionIndex); Q_UNUSED(text); Q_UNUSED(model);
    }
    // Shows alternative `alternative` of the fork at `index`; false when it cannot.
    virtual bool showAlternative(int index, int alternative) { Q_UNUSED(index); Q_UNUSED(alternative); return false; }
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
