/*
 * Holds a conversation and sends it whole with each new question to the account's model URL.
 * loadMessages() sets the history; chatStream() appends the question, builds the JSON body and
 * returns a relayed stream that collects the answer as it passes through. When that stream ends,
 * the answer joins m_messages, so the next question carries it along.
 */
#include "text_chat_model.h"

#include "chat/chat_turn.h"
#include "common/quorlin_error.h"

#include <QPointer>
#include <memory>

namespace cloudflare {

QString roleName(Role role)
{
    return role == Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

QString roleDisplay(Role role)
{
    return QStringLiteral("Role.") + roleName(role);
}

OrderedJson ChatMessage::toJson() const
{
    OrderedJson j = OrderedJson::object();
    j["role"] = roleName(role).toStdString();
    j["content"] = content.toStdString();
    return j;
}

ChatMessage ChatMessage::fromJson(const QString &role, const QString &content)
{
    ChatMessage m;
    // Role has no system value, so a stored "system" message is sent back as "assistant".
    if (role == QLatin1String("system") || role == QLatin1String("assistant"))
        m.role = Role::assistant;
    else if (role == QLatin1String("user"))
        m.role = Role::user;
    else
        throw QuorlinError(QStringLiteral("Invalid role"));
    m.content = content;
    return m;
}

} // namespace cloudflare

TextChatModel::TextChatModel(const QString &accountId, const QString &apiKey, const QString &baseUrl,
                             qint64 maxTokens, const QString &model, double temperature,
                             QNetworkAccessManager *nam, QObject *parent)
    : QObject(parent),
      m_accountId(accountId),
      m_apiKey(apiKey),
      m_model(model),
      m_maxTokens(maxTokens),
      m_temperature(temperature),
      m_networkService(nam)
{
    // Trimming serves the check alone; both values are kept and used as given.
    if (accountId.trimmed().isEmpty())
        throw QuorlinError(QStringLiteral("Account ID cannot be empty"));
    if (apiKey.trimmed().isEmpty())
        throw QuorlinError(QStringLiteral("API Key cannot be empty"));
    m_baseUrl = baseUrl + QStringLiteral("/client/v4/accounts/") + accountId + QStringLiteral("/ai/run");
}

void TextChatModel::loadMessages(const QList<ChatTurn> &history)
{
    // Built apart from m_messages: fromJson() can throw halfway, and the old history then stays
    // untouched.
    QList<cloudflare::ChatMessage> list;
    list.reserve(history.size());
    for (const ChatTurn &t : history)
        list.append(cloudflare::ChatMessage::fromJson(t.role, t.content));
    m_messages = std::move(list);
}

TextStreamPtr TextChatModel::chatStream(const QString &text)
{
    m_messages.append({cloudflare::Role::user, text});

    OrderedJson messages = OrderedJson::array();
    // The prompt is added per request and not kept in m_messages, so a changed prompt applies from
    // the next question on.
    if (!m_systemPrompt.isEmpty())
        messages.push_back(OrderedJson{{"role", "system"}, {"content", m_systemPrompt.toStdString()}});
    for (const auto &m : m_messages)
        messages.push_back(m.toJson());
    OrderedJson body = OrderedJson::object();
    body["messages"] = std::move(messages);
    body["max_tokens"] = m_maxTokens;
    body["temperature"] = m_temperature;
    body["stream"] = true;

    // The model is named in the URL path, not in the body.
    const QUrl url(m_baseUrl + QLatin1Char('/') + m_model);
    // Shared by the two callbacks below, which run after this method has returned.
    auto answer = std::make_shared<QString>();
    // The answer may end after the model object is deleted; the pointer is then null and nothing
    // is appended.
    QPointer<TextChatModel> self(this);
    TextPieceStream::Relay relay;
    relay.onPiece = [answer](const QString &piece) { answer->append(piece); };
    relay.onEnd = [self, answer]() {
        if (self)
            self->m_messages.append({cloudflare::Role::assistant, *answer});
    };
    relay.mapFailure = [](const QString &failure) { return QStringLiteral("Error in chat stream: ") + failure; };
    return TextPieceStream::relay(m_networkService.postStream(url, m_apiKey, body), std::move(relay));
}
