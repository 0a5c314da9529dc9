#pragma once
// Our own clients of the three platform chat APIs, each one streamed request per question
// over server-sent events:
//   OpenAiClient    — OpenAI-compatible chat completions (OpenAI, DeepSeek, OpenRouter, ...)
//   AnthropicClient — Anthropic messages
//   GeminiClient    — Gemini streamed content generation
// A status outside 200–299 fails with "HTTP error <status>: " and the server's message; an
// error event inside the stream fails with the server's message.
#include "chat/chat_turn.h"
#include "chat/http_stream_call.h"
#include "chat/text_stream.h"
#include "store/conversation_codec.h" // OrderedJson

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
struct SseEvent;

namespace PlatformHttp {
// The base URL's path with one trailing "/" removed, followed by `suffix`; the query stays.
QUrl joinPath(const QString &baseUrl, const QString &suffix);
// The message in an error body ({"error":{"message":...}} and its variants), else the body.
QString serverMessage(const QByteArray &body);
}

// The common part: one POST, its time-outs and an SSE reader over the answer.
class SseChatClient : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        int sendMs = 0;
        int receiveMs = 0;
        int totalMs = HttpStreamCall::TotalTimeoutMs;
    };
    void setTimeouts(Timeouts t) { m_timeouts = t; }
    const Timeouts &timeouts() const { return m_timeouts; }

protected:
    SseChatClient(QNetworkAccessManager *nam, QObject *parent);
    // What an event does: nothing (Continue), deliver pieces, end the answer or fail it.
    struct EventOutcome {
        enum class Kind { Continue, End, Fail } kind = Kind::Continue;
        QStringList pieces;
        QStringList reasoning; // the model's thinking, delivered apart from the answer
        std::optional<TokenUsage> usage;
        QString failure;
    };
    using EventHandler = std::function<EventOutcome(const SseEvent &)>;
    // An event that carries an error object fails the answer with its message.
    static bool failedWith(const OrderedJson &event, EventOutcome &out);
    TextStreamPtr post(const QNetworkRequest &request, const OrderedJson &body, EventHandler handler);

    QPointer<QNetworkAccessManager> m_nam;
    Timeouts m_timeouts;
};

class OpenAiClient : public SseChatClient {
    Q_OBJECT
public:
    struct Request {
        QString model;
        double temperature = 0.7;
        QString systemPrompt;
        AttachmentList attachments; // the question's files
    };
    // Headers sent with every request besides the key.
    OpenAiClient(const QString &apiKey, const QString &baseUrl, QList<QPair<QByteArray, QByteArray>> headers,
                 QNetworkAccessManager *nam = nullptr, QObject *parent = nullptr);
    TextStreamPtr chatStream(const QString &text, const ChatHistory &history, const Request &request);
    static OrderedJson buildBody(const QString &text, const ChatHistory &history, const Request &request);
    QUrl endpoint() const;
    const QString &baseUrl() const { return m_baseUrl; }
    const QString &apiKey() const { return m_apiKey; }

private:
    QString m_apiKey;
    QString m_baseUrl;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

class AnthropicClient : public SseChatClient {
    Q_OBJECT
public:
    static inline const QByteArray ApiVersion = "2023-06-01";
    // Room for the answer when a model's token limit does not exceed its thinking budget.
    static constexpr qint64 ThinkingAnswerTokens = 4096;
    struct Request {
        QString model;
        qint64 maxTokens = 0;
        double temperature = 0.7;
        QString systemPrompt;
        AttachmentList attachments; // the question's files
        // Extended thinking: tokens the model may think first (0: no thinking asked). With a
        // budget no temperature is sent (the API refuses one) and max_tokens exceeds the budget.
        qint64 thinkingBudget = 0;
    };
    AnthropicClient(const QString &apiKey, const QString &baseUrl, QNetworkAccessManager *nam = nullptr,
                    QObject *parent = nullptr);
    TextStreamPtr chatStream(const QString &text, const ChatHistory &history, const Request &request);
    static OrderedJson buildBody(const QString &text, const ChatHistory &history, const Request &request);
    QUrl endpoint() const;
    const QString &baseUrl() const { return m_baseUrl; }
    const QString &apiKey() const { return m_apiKey; }

private:
    QString m_apiKey;
    QString m_baseUrl;
};

class GeminiClient : public SseChatClient {
    Q_OBJECT
public:
    static inline const QString DefaultModel = QStringLiteral("models/gemini-1.5-flash");
    struct Request {
        double temperature = 0.7;
        qint64 maxOutputTokens = 0;
        QString systemPrompt;
        AttachmentList attachments; // the question's files
    };
    GeminiClient(const QString &apiKey, const QString &baseUrl, QNetworkAccessManager *nam = nullptr,
                 QObject *parent = nullptr);
    TextStreamPtr chatStream(const QString &text, const ChatHistory &history, const Request &request);
    static OrderedJson buildBody(const QString &text, const ChatHistory &history, const Request &request);
    QUrl endpoint() const;
    const QString &baseUrl() const { return m_baseUrl; }
    const QString &apiKey() const { return m_apiKey; }

    // The one client of the process: made by the first Gemini model configured, reused after.
    static GeminiClient *shared(const QString &apiKey, const QString &baseUrl);
    static GeminiClient *existingShared();
    static void resetShared(); // tests

private:
    QString m_apiKey;
    QString m_baseUrl;
};
