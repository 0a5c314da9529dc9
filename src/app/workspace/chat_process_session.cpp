/*
 * Adapts ChatProcess to the ChatSession interface, so code holding a session need not know what
 * drives it. Every call is forwarded unchanged to the one process the session owns, and no state
 * is kept beside it. The class is local to this file; the factory at the end is how the rest of
 * the program obtains one.
 */
#include "chat/chat_process.h"
#include "chat_session.h"

namespace {
// The real chat of a note: a ChatProcess streaming from the model's provider.
class ChatProcessSession : public ChatSession {
public:
    // Both ids are QStrings, so the compiler would not notice a swap: the note comes first here,
    // unlike in the database calls, which take the notebook first.
    ChatProcessSession(const QString &noteId, const QString &notebookId, UpdateCallback onUpdate)
        : m_process(noteId, notebookId, std::move(onUpdate))
    {
    }
    QList<ChatMessage> messages() const override { return m_process.messages(); }
    bool isBusy() const override { return m_process.isBusy(); }
    std::optional<LocalTime> updatedAt() const override { return m_process.updatedAt(); }
    void sendMessage(const QString &text, const AIModel &model) override { m_process.sendMessage(text, model); }
    void sendWithAttachments(const QString &text, const AIModel &model, const AttachmentList &attachments) override
    {
        // Same process method as the plain send, in its overload with attachments.
        m_process.sendMessage(text, model, attachments);
    }
    void regenerate(int answerIndex, const AIModel &model) override { m_process.regenerate(answerIndex, model); }
    void editQuestion(int questionIndex, const QString &text, const AIModel &model) override
    {
        m_process.editQuestion(questionIndex, text, model);
    }
    bool showAlternative(int index, int alternative) override { return m_process.showAlternative(index, alternative); }
    void cancel() override { m_process.cancel(); }
    void deleteMessage(int index) override { m_process.deleteMessage(index); }
    void clearMessages() override { m_process.clearMessages(); }
    void storeUnfinished() override { m_process.storeUnfinished(); }
    bool refreshFromStore() override { return m_process.refreshFromStore(); }
    void setStoreFailureHandler(std::function<void(const QString &)> handler) override
    {
        m_process.setStoreFailureHandler(std::move(handler));
    }

private:
    // Held by value, so the process is destroyed together with its session.
    ChatProcess m_process;
};
} // namespace

ChatSessionFactory defaultChatSessionFactory()
{
    // Captures nothing, so the factory can be copied and called freely; each call builds a
    // separate session that the caller owns.
    return [](const QString &noteId, const QString &notebookId, ChatSession::UpdateCallback onUpdate) {
        return std::make_unique<ChatProcessSession>(noteId, notebookId, std::move(onUpdate));
    };
}
