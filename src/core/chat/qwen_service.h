#pragma once
// QwenService: the client of Alibaba's Qwen models through DashScope's OpenAI-compatible
// mode. One streamed chat request per question; failures are worded by _handleError.
#include "chat/chat_turn.h"
#include "chat/http_stream_call.h"
#include "chat/text_stream.h"
#include "store/conversation_codec.h" // OrderedJson

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;

class QwenService : public QObject {
    Q_OBJECT
public:
    // DashScope's international API base URL: a Qwen model with exactly this base URL is
    // given the compatible-mode endpoint.
    static inline const QString DashScopeIntlBaseUrl = QStringLiteral("https://dashscope-intl.aliyuncs.com");
    static inline const QString CompatibleEndpoint = QStringLiteral("/compatible-mode/v1/chat/completions");

    // A failure of the exchange, before it is worded for the user.
    struct Failure {
        enum class Kind { Http, Other } kind = Kind::Other;
        int status = 0;   // the HTTP status when the server answered, else 0
        QString message;
    };

    QwenService(const QString &apiKey, const QString &baseUrl, const QString &endpoint, const QString &model,
                QNetworkAccessManager *nam = nullptr, QObject *parent = nullptr);

    void setSystemPrompt(const QString &prompt) { m_systemPrompt = prompt; }
    // Sending, waiting for the next bytes and the whole answer, as the other clients.
    void setTimeouts(int sendMs, int receiveMs, int totalMs = HttpStreamCall::TotalTimeoutMs)
    {
        m_options.sendTimeoutMs = sendMs;
        m_options.receiveTimeoutMs = receiveMs;
        m_options.totalTimeoutMs = totalMs;
    }
    const HttpStreamCall::Options &timeouts() const { return m_options; }
    TextStreamPtr chatStream(const QString &text, const ChatHistory &history);
    OrderedJson _buildMessages(const QString &text, const ChatHistory &history) const;
    // The message of the failure that a stream reports.
    static QString _handleError(const Failure &failure);

    QString requestUrl() const;
    const QString &endpoint() const { return m_endpoint; }
    const QString &model() const { return m_model; }
    const QString &baseUrl() const { return m_baseUrl; }

private:
    QString m_apiKey;
    QString m_baseUrl;
    QString m_endpoint;
    QString m_model;
    QString m_systemPrompt;
    QPointer<QNetworkAccessManager> m_nam;
    HttpStreamCall::Options m_options = [] {
        HttpStreamCall::Options o;
        o.sendTimeoutMs = HttpStreamCall::SendTimeoutMs;
        o.receiveTimeoutMs = HttpStreamCall::ReceiveTimeoutMs;
        return o;
    }();
};
