#pragma once
// AllAIService: turns a catalogue model into a configured client of its provider and
// streams one answer from it. Each chat process owns one. A new client is built only when
// the model differs from the one held; service-keyed models (key "key") are routed through
// the maker's model proxy with the user, device and daily token in the path.
#include "catalogue/ai_model.h"
#include "chat/chat_environment.h"
#include "chat/chat_turn.h"
#include "chat/text_stream.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class OpenAiClient;
class AnthropicClient;
class GeminiClient;
class QwenService;
class TextChatModel;

class AllAIService : public QObject {
    Q_OBJECT
public:
    explicit AllAIService(QObject *parent = nullptr);
    ~AllAIService() override;

    // Builds the client of `model` unless it is the model held already. Failures of the
    // build (a client refusing its settings, the device or token failing) reach the caller
    // as QuorlinError; the model is then not held, so the next call tries again.
    void setAIModel(const AIModel &model, const QString &systemPrompt, const QString &platform,
                    const QString &appVersion);
    // The answer of the current model to `text` (with its files) after `history`. Pictures
    // of earlier turns go only to a model that takes pictures; the question's own pictures
    // are checked before (Attachments::check).
    TextStreamPtr chatStream(const QString &text, const ChatHistory &history,
                             const AttachmentList &attachments = {});

    TextStreamPtr openaichatStream(const QString &text, const ChatHistory &history,
                                   const AttachmentList &attachments = {});
    TextStreamPtr claudechatStream(const QString &text, const ChatHistory &history,
                                   const AttachmentList &attachments = {});
    TextStreamPtr geminichatStream(const QString &text, const ChatHistory &history,
                                   const AttachmentList &attachments = {});
    TextStreamPtr qwenchatStream(const QString &text, const ChatHistory &history);
    TextStreamPtr cloudflarechatStream(const QString &text, const ChatHistory &history);

    static QString madeUrlFromTwoPath(const QString &a, const QString &b);

    const std::optional<AIModel> &currentModel() const { return m_currentModel; }
    // The base URL and key the current client was built with (after any proxy rewrite).
    const QString &effectiveBaseUrl() const { return m_baseUrl; }
    const QString &effectiveApiKey() const { return m_apiKey; }
    int clientBuilds() const { return m_builds; }
    QwenService *qwenService() const { return m_qwenService.get(); }
    TextChatModel *cloudflareChat() const { return m_cloudflarechat.get(); }
    OpenAiClient *openAiClient() const { return m_client.get(); }
    AnthropicClient *claudeClient() const { return m_claudeclient.get(); }

    // The source of the proxy values; ChatEnvironment::current() unless set.
    void setEnvironment(const ChatEnvironment &environment) { m_env = environment; }

private:
    void _initAIModel(const AIModel &model, const QString &platform, const QString &appVersion);

    ChatEnvironment m_env;
    std::optional<AIModel> m_currentModel;
    QString m_baseUrl;
    QString m_apiKey;
    QString m_systemPrompt;
    int m_builds = 0;
    QNetworkAccessManager m_nam;
    std::unique_ptr<OpenAiClient> m_client;
    std::unique_ptr<AnthropicClient> m_claudeclient;
    std::unique_ptr<TextChatModel> m_cloudflarechat;
    std::unique_ptr<QwenService> m_qwenService;
};
