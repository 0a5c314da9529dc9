#include "chat_session.h"

// Until the chat engine is linked in, chats hold their messages but never answer.
namespace {
class LocalOnlySession : public ChatSession {
public:
    QList<ChatMessage> messages() const override { return m_messages; }
    bool isBusy() const override { return false; }
    std::optional<LocalTime> updatedAt() const override { return std::nullopt; }
    void sendMessage(const QString &text, const AIModel &) override { m_messages.append(ChatMessage::make("user", text)); }
    void cancel() override {}
    void deleteMessage(int) override {}
    void clearMessages() override { m_messages.clear(); }

private:
    QList<ChatMessage> m_messages;
};
} // namespace

ChatSessionFactory defaultChatSessionFactory()
{
    return [](const QString &, const QString &, ChatSession::UpdateCallback) {
        return std::make_unique<LocalOnlySession>();
    };
}
