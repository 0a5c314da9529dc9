#pragma once
// TextChatModel: the Cloudflare Workers AI client of one configured model. It keeps the
// history to send, posts it with the new question through NetworkService and appends the
// finished answer to its history.
#include "chat/network_service.h"
#include "chat/text_stream.h"
#include "store/conversation_codec.h" // OrderedJson

#include <QList>
#include <QObject>
#include <QString>

struct ChatTurn; // chat/chat_turn.h

namespace cloudflare {

enum class Role { user, assistant };
QString roleName(Role role);    // "user"
QString roleDisplay(Role role); // "Role.user"

// One message of the Workers AI request.
struct ChatMessage {
    Role role = Role::user;
    QString content;

    OrderedJson toJson() const;
    // "system" and "assistant" read as assistant, "user" as user; any other role fails with
    // "Invalid role".
    static ChatMessage fromJson(const QString &role, const QString &content);
};

} // namespace cloudflare

class TextChatModel : public QObject {
    Q_OBJECT
public:
    // Fails with "Account ID cannot be empty" or "API Key cannot be empty" (after trimming,
    // in this order).
    TextChatModel(const QString &accountId, const QString &apiKey, const QString &baseUrl,
                  qint64 maxTokens, const QString &model, double temperature,
                  QNetworkAccessManager *nam = nullptr, QObject *parent = nullptr);

    // Replaces the history; fails with "Invalid role" on a role it does not know.
    void loadMessages(const QList<ChatTurn> &history);
    // Sent as a leading "system" message of every request when not empty.
    void setSystemPrompt(const QString &prompt) { m_systemPrompt = prompt; }
    TextStreamPtr chatStream(const QString &text);

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &model() const { return m_model; }
    const QList<cloudflare::ChatMessage> &messages() const { return m_messages; }
    NetworkService &networkService() { return m_networkService; }

private:
    QString m_accountId;
    QString m_apiKey;
    QString m_model;
    QString m_baseUrl;
    qint64 m_maxTokens;
    double m_temperature;
    QString m_systemPrompt;
    QList<cloudflare::ChatMessage> m_messages;
    NetworkService m_networkService;
};
