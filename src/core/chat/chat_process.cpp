#include "chat_process.h"

#include "catalogue/model_catalogue.h"
#include "chat/chat_log.h"
#include "common/quorlin_error.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"

#include <QDateTime>
#include <QTimer>
#include <exception>

namespace {
QString failureOf(const std::exception &e)
{
    if (const auto *q = dynamic_cast<const QuorlinError *>(&e))
        return q->message();
    return QString::fromUtf8(e.what());
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void logLine(const QString &text)
{
    qCDebug(lcChat).noquote() << QStringLiteral("ChatProcess: ") + text;
}
} // namespace

ChatProcess::ChatProcess(const QString &noteId, const QString &notebookId, UpdateCallback onUpdate, QObject *parent)
    : QObject(parent), m_noteId(noteId), m_notebookId(notebookId), m_onUpdate(std::move(onUpdate))
{
    QTimer::singleShot(0, this, &ChatProcess::ensureInitialized);
}

ChatProcess::~ChatProcess()
{
    // an answer still running is dropped with its process
    forgetSubscription();
}

void ChatProcess::ensureInitialized()
{
    if (m_initialized)
        return;
    m_initialized = true;
    _initialize();
}

void ChatProcess::update(bool finished, const QString &modelId)
{
    if (m_onUpdate)
        m_onUpdate(m_noteId, finished, modelId);
}

void ChatProcess::_initialize()
{
    try {
        const ChatEnvironment env = ChatEnvironment::current();
        m_platform = env.platform();
        m_appVersion = env.appVersion();
        _loadMessages();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("初始化聊天时出错: ") + failureOf(e));
    }
}

void ChatProcess::_loadMessages()
{
    try {
        // a conversation that names no model keeps the one the workspace starts with
        m_modelId = ModelCatalogue::preferredModelId();
        const auto row = DatabaseService::instance().getConversation(m_notebookId, m_noteId);
        if (row && row->contains(QStringLiteral("messages")) && !row->value(QStringLiteral("messages")).isNull()) {
            const QVariant modelId = row->value(QStringLiteral("model_id"));
            if (modelId.isValid() && !modelId.isNull())
                m_modelId = modelId.toString();
            if (const auto updated = ConversationCodec::parseUpdatedAt(row->value(QStringLiteral("updated_at"))))
                m_updatedAt = updated;
            m_messages = ConversationCodec::decode(row->value(QStringLiteral("messages")).toString());
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("加载消息时出错: ") + failureOf(e));
    }
    update(false, m_modelId);
}

ChatHistory ChatProcess::_getFilteredMessages() const
{
    ChatHistory history;
    history.reserve(m_messages.size());
    for (const ChatMessage &m : m_messages) {
        if (!m.has("role") || !m.has("content") || m.fields.at("role").is_null() || m.fields.at("content").is_null())
            continue;
        history.append({m.role(), m.content()});
    }
    return history;
}

void ChatProcess::sendMessage(const QString &text, const AIModel &model)
{
    ensureInitialized();
    if (m_isBusy) {
        logLine(QStringLiteral("正在处理中，无法发送新消息"));
        return;
    }
    m_isBusy = true;
    m_modelId = model.id();
    const QString askedId = model.id();

    try {
        const ChatHistory history = _getFilteredMessages();

        ChatMessage question = ChatMessage::make(QStringLiteral("user"), text);
        question.set("timestamp", nowMs());
        m_messages.append(question);

        ChatMessage answer = ChatMessage::make(QStringLiteral("assistant"), QString());
        answer.set("timestamp", nowMs());
        answer.set("model", model.id().toStdString());
        m_messages.append(answer);
        m_answerIndex = int(m_messages.size()) - 1;

        const QString systemPrompt = AppSetting::getUserStringConfig(
            SettingsKeys::AiSystemPrompts, SettingsKeys::defaultValue(SettingsKeys::AiSystemPrompts).toString());
        m_aiService.setAIModel(model, systemPrompt, m_platform, m_appVersion);

        m_subscription = m_aiService.chatStream(text, history);
        TextPieceStream *stream = m_subscription.get();
        const std::string productName = model.productName().toStdString();
        connect(stream, &TextPieceStream::piece, this, [this, askedId, productName](const QString &piece) {
            if (m_answerIndex >= 0 && m_answerIndex < m_messages.size()) {
                // append in place: the cost of a piece does not grow with the answer
                OrderedJson &fields = m_messages[m_answerIndex].fields;
                OrderedJson &content = fields["content"];
                if (!content.is_string())
                    content = std::string();
                content.get_ref<std::string &>() += piece.toStdString();
                fields["modelName"] = productName;
            }
            update(false, askedId);
        });
        connect(stream, &TextPieceStream::ended, this, [this, askedId]() { onStreamEnd(askedId); });
        connect(stream, &TextPieceStream::failed, this, [this, askedId](const QString &message) {
            onStreamFailure(askedId, message);
            // a failed stream ends as well
            onStreamEnd(askedId);
        });
    } catch (const std::exception &e) {
        const QString failure = failureOf(e);
        logLine(QStringLiteral("发送消息时出错: ") + failure);
        ChatMessage report = ChatMessage::make(QStringLiteral("system"), QStringLiteral("Error: ") + failure);
        report.set("timestamp", nowMs());
        report.set("error", true);
        m_messages.append(report);
        m_isBusy = false;
        m_answerIndex = -1;
        forgetSubscription();
        update(true, askedId);
    }
    update(false, askedId);
}

void ChatProcess::onStreamEnd(const QString &modelId)
{
    m_isBusy = false;
    forgetSubscription();
    m_answerIndex = -1;
    logLine(QStringLiteral("流式响应完成"));
    m_updatedAt = LocalTime::now();
    update(true, modelId);
    _saveConversation();
}

void ChatProcess::onStreamFailure(const QString &modelId, const QString &message)
{
    logLine(QStringLiteral("发送消息时出错: ") + message);
    if (m_answerIndex >= 0 && m_answerIndex < m_messages.size()) {
        ChatMessage &answer = m_messages[m_answerIndex];
        answer.setContent(FailedAnswerText);
        answer.set("error", true);
    }
    m_isBusy = false;
    forgetSubscription();
    update(true, modelId);
    _saveConversation();
}

void ChatProcess::forgetSubscription()
{
    // dropping the pointer cancels a running stream and deletes it safely later
    m_subscription.reset();
}

void ChatProcess::cancel()
{
    ensureInitialized();
    const bool running = m_isBusy;
    forgetSubscription();
    m_answerIndex = -1;
    // only a turn in progress is removed; a finished chat keeps its last answer
    if (running)
        deleteMessage(int(m_messages.size()) - 1);
    m_isBusy = false;
    m_updatedAt = LocalTime::now();
    logLine(QStringLiteral("取消处理"));
    update(true, m_modelId);
}

void ChatProcess::storeUnfinished()
{
    if (!m_isBusy)
        return;
    forgetSubscription();
    m_answerIndex = -1;
    m_isBusy = false;
    m_updatedAt = LocalTime::now();
    _saveConversation();
}

void ChatProcess::deleteMessage(int index)
{
    ensureInitialized();
    if (index < 0 || index >= m_messages.size())
        return;
    int first = index;
    int count = 1;
    const QString role = m_messages.at(index).role();
    if (role == QLatin1String("user")) {
        if (index + 1 < m_messages.size() && m_messages.at(index + 1).role() == QLatin1String("assistant"))
            count = 2;
    } else if (role == QLatin1String("assistant")) {
        if (index > 0 && m_messages.at(index - 1).role() == QLatin1String("user")) {
            first = index - 1;
            count = 2;
        }
    }
    // keep the streamed answer's position right
    if (m_answerIndex >= first + count)
        m_answerIndex -= count;
    else if (m_answerIndex >= first)
        m_answerIndex = -1;
    m_messages.remove(first, count);
    update(false, m_modelId);
    m_updatedAt = LocalTime::now();
    _saveConversation();
}

void ChatProcess::clearMessages()
{
    ensureInitialized();
    m_messages.clear();
    m_answerIndex = -1;
    update(false, m_modelId);
    _saveConversation();
    m_updatedAt = LocalTime::now();
}

void ChatProcess::_saveConversation()
{
    try {
        const QString json = ConversationCodec::encode(m_messages);
        DatabaseService::instance().saveConversation(m_notebookId, m_noteId, m_modelId, json);
        logLine(QStringLiteral("保存消息成功，聊天ID: ") + m_noteId);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("保存消息时出错: ") + failureOf(e));
    }
}
