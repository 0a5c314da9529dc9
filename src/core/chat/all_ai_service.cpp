/*
 * Builds the provider client for a model and sends each question to it as a stream. setAIModel has
 * to come first: it keeps the system prompt and, for a changed model, lets _initAIModel work out
 * address and key and create the client. chatStream then prepares a copy of the history, picks the
 * stream method by the model's type, and wraps the result in the size limit and an error prefix. A
 * missing client or model comes back as a failing stream, not as an exception.
 */
#include "all_ai_service.h"

#include "chat/answer_cap.h"
#include "chat/platform_clients.h"
#include "chat/proxy_route.h"
#include "chat/qwen_service.h"
#include "chat/text_chat_model.h"
#include "common/install_defaults.h"
#include "common/quorlin_error.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QUrl>

namespace {
// Passes the source on with the prefix put before its failure text. The wrapping nests: a failure
// "timeout" of an OpenAI-type model with product name X reaches the reader as "Error in X chat:
// Error communicating: timeout".
TextStreamPtr wrapFailure(TextStreamPtr source, const QString &prefix)
{
    TextPieceStream::Relay relay;
    relay.mapFailure = [prefix](const QString &failure) { return prefix + failure; };
    return TextPieceStream::relay(std::move(source), std::move(relay));
}

TextStreamPtr notConfigured(const QString &prefix)
{
    return TextPieceStream::failing(prefix + QStringLiteral("the client is not configured"));
}
} // namespace

AllAIService::AllAIService(QObject *parent) : QObject(parent), m_env(ChatEnvironment::current())
{
}

// Defined here because the header only forward-declares the client types its unique_ptr members
// delete. Those members are declared after m_nam, so the clients are destroyed before the network
// manager they were given.
AllAIService::~AllAIService() = default;

QString AllAIService::madeUrlFromTwoPath(const QString &a, const QString &b)
{
    return ProxyRoute::madeUrlFromTwoPath(a, b);
}

void AllAIService::setAIModel(const AIModel &model, const QString &systemPrompt, const QString &platform,
                              const QString &appVersion)
{
    // the system prompt goes with every request, whether or not the model changed
    m_systemPrompt = systemPrompt;
    if (m_currentModel && *m_currentModel == model) {
        // These two clients keep the prompt themselves, so a held one must be told of the new
        // text. The OpenAI, Claude and Gemini methods read m_systemPrompt afresh for each request.
        if (m_qwenService)
            m_qwenService->setSystemPrompt(systemPrompt);
        if (m_cloudflarechat)
            m_cloudflarechat->setSystemPrompt(systemPrompt);
        return;
    }
    try {
        _initAIModel(model, platform, appVersion);
    } catch (...) {
        // _initAIModel stores the model before anything can fail. Without this reset the next call
        // would find the model equal and return early with no client built for it.
        m_currentModel.reset();
        throw;
    }
}

void AllAIService::_initAIModel(const AIModel &model, const QString &platform, const QString &appVersion)
{
    m_currentModel = model;
    QString key = model.apiKey();
    QString baseUrl = model.baseUrl();

    const QString userId = m_env.userId();
    const QString deviceId = m_env.deviceId();
    const QString proxyUrl = ProxyRoute::getProxyUrl();

    // A service-keyed model goes through the proxy. With proxy P, host H, user U, device D, token
    // T, platform win and version 1.2 the prefix is P/H/U/D/T/win/1.2, and the path of the model's
    // URL is joined to it. Scheme, port and query of that URL are not carried over. The device id
    // takes the place of the placeholder key.
    if (key == ProxyRoute::ServiceKey) {
        const QUrl url(baseUrl);
        const QString prefix = proxyUrl + QLatin1Char('/') + url.host() + QLatin1Char('/') + userId
            + QLatin1Char('/') + deviceId + QLatin1Char('/') + m_env.token() + QLatin1Char('/') + platform
            + QLatin1Char('/') + appVersion;
        baseUrl = madeUrlFromTwoPath(prefix, url.path());
        key = deviceId;
    }

    switch (model.type()) {
    case ModelType::claude:
        m_claudeclient = std::make_unique<AnthropicClient>(key, baseUrl, &m_nam);
        break;
    case ModelType::qwen: {
        // Compares the model's own address, not baseUrl, which may already be the proxy form by
        // now and would no longer match.
        const QString endpoint =
            model.baseUrl() == QwenService::DashScopeIntlBaseUrl ? QwenService::CompatibleEndpoint : QString();
        m_qwenService = std::make_unique<QwenService>(key, baseUrl, endpoint, model.modelId(), &m_nam);
        m_qwenService->setSystemPrompt(m_systemPrompt);
        break;
    }
    case ModelType::gemini:
        // The Gemini client is shared and not held in a member; geminichatStream fetches it again
        // through existingShared.
        GeminiClient::shared(key, baseUrl);
        break;
    case ModelType::cloudflare: {
        const QString accountId = AppSetting::getUserStringConfig(
            SettingsKeys::CloudflarePathId, SettingsKeys::defaultValue(SettingsKeys::CloudflarePathId).toString());
        m_cloudflarechat = std::make_unique<TextChatModel>(accountId, key, baseUrl, model.maxTokens(),
                                                           model.modelId(), model.temperature(), &m_nam);
        m_cloudflarechat->setSystemPrompt(m_systemPrompt);
        break;
    }
    case ModelType::openai:
    case ModelType::deepseek:
    case ModelType::openrouter:
        // One client class serves these three types; they differ in key and address, and the two
        // extra headers are given for each.
        m_client = std::make_unique<OpenAiClient>(
            key, baseUrl,
            QList<QPair<QByteArray, QByteArray>>{
                {"HTTP-Referer", InstallDefaults::value(InstallDefaults::HomePageUrl).toUtf8()},
                {"X-Title", "Quorlin"}},
            &m_nam);
        break;
    }
    // Set after the switch, so a build that throws leaves the effective address, the key and the
    // build count as they were.
    m_baseUrl = baseUrl;
    m_apiKey = key;
    ++m_builds;
}

TextStreamPtr AllAIService::chatStream(const QString &text, const ChatHistory &history,
                                       const AttachmentList &attachments)
{
    if (!m_currentModel)
        return TextPieceStream::failing(QStringLiteral("AI Model not set. Please call setAIModel first."));
    // a model without pictures still reads the text files of every turn
    ChatHistory sent = history;
    const bool pictures = Attachments::acceptsImages(*m_currentModel);
    for (ChatTurn &t : sent)
        if (!pictures)
            t.attachments = Attachments::withoutImages(t.attachments);
    // the text-only services take the files as text
    auto inlined = [&sent]() {
        // Works on the copy, so the caller's history keeps its files. Attachments are cleared
        // after their text has moved into the content, as the Qwen and Cloudflare methods take
        // text alone.
        for (ChatTurn &t : sent) {
            if (!t.attachments.isEmpty())
                t.content = Attachments::withTextFiles(t.content, t.attachments);
            t.attachments.clear();
        }
    };
    TextStreamPtr source;
    switch (m_currentModel->type()) {
    case ModelType::claude:
        source = claudechatStream(text, sent, attachments);
        break;
    case ModelType::qwen:
        inlined();
        // The question's own files are not part of the history, so inlined() does not reach them
        // and they are put into the text here.
        source = qwenchatStream(Attachments::withTextFiles(text, attachments), sent);
        break;
    case ModelType::gemini:
        source = geminichatStream(text, sent, attachments);
        break;
    case ModelType::cloudflare:
        inlined();
        source = cloudflarechatStream(Attachments::withTextFiles(text, attachments), sent);
        break;
    case ModelType::openai:
    case ModelType::deepseek:
    case ModelType::openrouter:
        source = openaichatStream(text, sent, attachments);
        break;
    }
    // The limit sits inside the wrapper, so a failure passes through it unchanged before the
    // product name is added.
    return wrapFailure(AnswerCap::limit(std::move(source)),
                       QStringLiteral("Error in ") + m_currentModel->productName() + QStringLiteral(" chat: "));
}

TextStreamPtr AllAIService::openaichatStream(const QString &text, const ChatHistory &history,
                                             const AttachmentList &attachments)
{
    const QString prefix = QStringLiteral("Error communicating: ");
    if (!m_client || !m_currentModel)
        return notConfigured(prefix);
    // Model settings travel with each request, since the client was built with only key, address
    // and headers.
    OpenAiClient::Request request;
    request.model = m_currentModel->modelId();
    request.temperature = m_currentModel->temperature();
    request.systemPrompt = m_systemPrompt;
    request.attachments = attachments;
    return wrapFailure(m_client->chatStream(text, history, request), prefix);
}

TextStreamPtr AllAIService::claudechatStream(const QString &text, const ChatHistory &history,
                                             const AttachmentList &attachments)
{
    const QString prefix = QStringLiteral("Error communicating with Claude: ");
    if (!m_claudeclient || !m_currentModel)
        return notConfigured(prefix);
    AnthropicClient::Request request;
    request.model = m_currentModel->modelId();
    request.maxTokens = m_currentModel->maxTokens();
    request.temperature = m_currentModel->temperature();
    request.systemPrompt = m_systemPrompt;
    request.attachments = attachments;
    request.thinkingBudget = m_currentModel->thinkingBudget();
    return wrapFailure(m_claudeclient->chatStream(text, history, request), prefix);
}

TextStreamPtr AllAIService::geminichatStream(const QString &text, const ChatHistory &history,
                                             const AttachmentList &attachments)
{
    const QString prefix = QStringLiteral("Error in Gemini-2.0-flash-thinking chat: ");
    GeminiClient *client = GeminiClient::existingShared();
    if (!client || !m_currentModel)
        return notConfigured(prefix);
    GeminiClient::Request request;
    request.temperature = m_currentModel->temperature();
    request.maxOutputTokens = m_currentModel->maxTokens();
    request.systemPrompt = m_systemPrompt;
    request.attachments = attachments;
    return wrapFailure(client->chatStream(text, history, request), prefix);
}

TextStreamPtr AllAIService::qwenchatStream(const QString &text, const ChatHistory &history)
{
    const QString prefix = QStringLiteral("Error communicating with Qwen: ");
    // Model id and prompt were given to the service when it was built, so only the question and
    // the history are passed.
    if (!m_qwenService)
        return notConfigured(prefix);
    const ChatHistory copy = history;
    return wrapFailure(m_qwenService->chatStream(text, copy), prefix);
}

TextStreamPtr AllAIService::cloudflarechatStream(const QString &text, const ChatHistory &history)
{
    const QString prefix = QStringLiteral("Error communicating with Cloudflare: ");
    if (!m_cloudflarechat)
        return notConfigured(prefix);
    try {
        // The history is loaded before the question is sent. A QuorlinError thrown while loading
        // becomes a failing stream, so the caller meets it the same way as a network failure;
        // other exceptions pass through.
        m_cloudflarechat->loadMessages(history);
    } catch (const QuorlinError &e) {
        return TextPieceStream::failing(prefix + e.message());
    }
    return wrapFailure(m_cloudflarechat->chatStream(text), prefix);
}
