#include "chat_process.h"

#include "catalogue/model_catalogue.h"
#include "chat/chat_log.h"
#include "chat/conversation_tree.h"
#include "common/common_util.h"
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
    // At most one write a second while an answer streams, never one per piece.
    m_checkpoint.setSingleShot(true);
    m_checkpoint.setInterval(1000);
    connect(&m_checkpoint, &QTimer::timeout, this, [this]() {
        if (m_answerOpen)
            store(true);
    });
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
        DatabaseService &store = DatabaseService::instance();
        m_noteKnown = store.noteExists(m_notebookId, m_noteId);
        const auto row = store.getConversation(m_notebookId, m_noteId);
        if (row)
            m_storedBase = row->value(QStringLiteral("messages")).toString();
        if (row && row->contains(QStringLiteral("messages")) && !row->value(QStringLiteral("messages")).isNull())
            takeRow(*row);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("加载消息时出错: ") + failureOf(e));
    }
    update(false, m_modelId);
}

// A stored row: its model (when it names one), then its messages.
void ChatProcess::takeRow(const QVariantMap &row)
{
    const QVariant modelId = row.value(QStringLiteral("model_id"));
    if (modelId.isValid() && !modelId.isNull())
        m_modelId = modelId.toString();
    readStored(row);
}

// The row's messages as this chat shows them (role, content and the unfinished mark). A row
// that cannot be read is remembered, so that no save ever writes over it.
void ChatProcess::readStored(const QVariantMap &row)
{
    if (const auto updated = ConversationCodec::parseUpdatedAt(row.value(QStringLiteral("updated_at"))))
        m_updatedAt = updated;
    try {
        m_messages = ConversationCodec::decode(row.value(QStringLiteral("messages")).toString());
        m_loadFailure.clear();
    } catch (...) {
        m_loadFailure = QStringLiteral("The stored conversation cannot be read");
        throw;
    }
    for (int i = 0; i < m_messages.size(); ++i)
        m_messages[i].storedAt = i;
}

bool ChatProcess::refreshFromStore()
{
    if (!m_initialized || m_isBusy)
        return false;
    // Something of this chat's own is not stored yet (a failure report, a failed save):
    // saving merges it with the stored list and takes the result.
    bool unsaved = !m_lastSaveFailure.isEmpty();
    for (const ChatMessage &m : std::as_const(m_messages))
        unsaved = unsaved || m.storedAt < 0;
    if (unsaved && m_loadFailure.isEmpty()) {
        const QList<ChatMessage> before = m_messages;
        store(false);
        const bool changed = before.size() != m_messages.size()
            || !std::equal(before.begin(), before.end(), m_messages.begin(),
                           [](const ChatMessage &a, const ChatMessage &b) { return a.fields == b.fields; });
        return changed;
    }
    try {
        const auto row = DatabaseService::instance().getConversation(m_notebookId, m_noteId);
        std::optional<QString> now;
        if (row)
            now = row->value(QStringLiteral("messages")).toString();
        if (now == m_storedBase)
            return false;
        m_storedBase = now;
        m_messages.clear();
        m_lastAnswerIndex = -1;
        if (row)
            takeRow(*row);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("加载消息时出错: ") + failureOf(e));
    }
    return true;
}

ChatHistory ChatProcess::_getFilteredMessages() const
{
    return historyBefore(int(m_messages.size()));
}

// Role and content of the messages before `end` that have both; the reasoning, the token
// counts and the hidden alternatives are never sent.
ChatHistory ChatProcess::historyBefore(int end) const
{
    ChatHistory history;
    history.reserve(end);
    for (int i = 0; i < end && i < m_messages.size(); ++i) {
        const ChatMessage &m = m_messages.at(i);
        if (!m.has("role") || !m.has("content") || m.fields.at("role").is_null() || m.fields.at("content").is_null())
            continue;
        history.append({m.role(), m.content(), Attachments::ofMessage(m.fields)});
    }
    return history;
}

void ChatProcess::sendMessage(const QString &text, const AIModel &model, const AttachmentList &attachments)
{
    ask(text, attachments, model, Ask::Append, -1);
}

void ChatProcess::regenerate(int answerIndex, const AIModel &model)
{
    ensureInitialized();
    if (answerIndex < 1 || answerIndex >= m_messages.size()
        || m_messages.at(answerIndex).role() != QLatin1String("assistant")
        || m_messages.at(answerIndex - 1).role() != QLatin1String("user"))
        return;
    const ChatMessage &question = m_messages.at(answerIndex - 1);
    ask(question.content(), Attachments::ofMessage(question.fields), model, Ask::Regenerate, answerIndex);
}

void ChatProcess::editQuestion(int questionIndex, const QString &text, const AIModel &model)
{
    ensureInitialized();
    if (questionIndex < 0 || questionIndex >= m_messages.size()
        || m_messages.at(questionIndex).role() != QLatin1String("user"))
        return;
    // the edited question keeps the files of the one it replaces
    ask(text, Attachments::ofMessage(m_messages.at(questionIndex).fields), model, Ask::Edit, questionIndex);
}

bool ChatProcess::showAlternative(int index, int alternative)
{
    ensureInitialized();
    if (m_isBusy || !ConversationTree::show(m_messages, index, alternative))
        return false;
    if (m_lastAnswerIndex >= index)
        m_lastAnswerIndex = -1;
    m_updatedAt = LocalTime::now();
    update(false, m_modelId);
    // the branch shown is what the store holds as the conversation
    _saveConversation();
    return true;
}

void ChatProcess::ask(const QString &text, const AttachmentList &attachments, const AIModel &model, Ask kind, int at)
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
        Attachments::check(model, attachments);
        // the history ends before the question asked
        const int historyEnd = kind == Ask::Append ? int(m_messages.size()) : kind == Ask::Regenerate ? at - 1 : at;
        const ChatHistory history = historyBefore(historyEnd);

        m_turn = CommonUtil::generateCompactUuid().toStdString();
        ChatMessage question = ChatMessage::make(QStringLiteral("user"), text);
        question.set("timestamp", nowMs());
        if (!attachments.isEmpty())
            question.set(Attachments::Key, Attachments::toJson(attachments));
        question.turn = m_turn;

        ChatMessage answer = ChatMessage::make(QStringLiteral("assistant"), QString());
        answer.set("timestamp", nowMs());
        answer.set("model", model.id().toStdString());
        answer.turn = m_turn;
        switch (kind) {
        case Ask::Append:
            m_messages.append(question);
            m_messages.append(answer);
            m_answerIndex = int(m_messages.size()) - 1;
            break;
        case Ask::Regenerate:
            // the earlier answer and what followed it stay as an alternative
            ConversationTree::branch(m_messages, at, {answer});
            m_answerIndex = at;
            break;
        case Ask::Edit:
            ConversationTree::branch(m_messages, at, {question, answer});
            m_answerIndex = at + 1;
            break;
        }
        m_lastAnswerIndex = m_answerIndex;
        m_meter.start();

        const QString systemPrompt = AppSetting::getUserStringConfig(
            SettingsKeys::AiSystemPrompts, SettingsKeys::defaultValue(SettingsKeys::AiSystemPrompts).toString());
        m_aiService.setAIModel(model, systemPrompt, m_platform, m_appVersion);

        m_subscription = m_aiService.chatStream(text, history, attachments);
        TextPieceStream *stream = m_subscription.get();
        const std::string productName = model.productName().toStdString();
        auto appendTo = [this](const char *key, const QString &piece) {
            // append in place: the cost of a piece does not grow with the answer
            OrderedJson &value = m_messages[m_answerIndex].fields[key];
            if (!value.is_string())
                value = std::string();
            value.get_ref<std::string &>() += piece.toStdString();
        };
        connect(stream, &TextPieceStream::piece, this, [this, askedId, productName, appendTo](const QString &piece) {
            if (m_answerIndex >= 0 && m_answerIndex < m_messages.size()) {
                m_meter.onAnswer();
                appendTo("content", piece);
                OrderedJson &fields = m_messages[m_answerIndex].fields;
                fields["modelName"] = productName;
                m_meter.writeTo(fields, false);
            }
            if (!m_checkpoint.isActive())
                m_checkpoint.start();
            update(false, askedId);
        });
        // the model's thinking goes under its own key, never into the answer
        connect(stream, &TextPieceStream::reasoning, this, [this, askedId, appendTo](const QString &piece) {
            if (m_answerIndex >= 0 && m_answerIndex < m_messages.size()) {
                m_meter.onReasoning();
                appendTo(MessageKeys::Reasoning, piece);
            }
            if (!m_checkpoint.isActive())
                m_checkpoint.start();
            update(false, askedId);
        });
        connect(stream, &TextPieceStream::usage, this, [this](const TokenUsage &usage) { m_meter.onUsage(usage); });
        connect(stream, &TextPieceStream::ended, this, [this, askedId]() { onStreamEnd(askedId); });
        connect(stream, &TextPieceStream::failed, this, [this, askedId](const QString &message) {
            onStreamFailure(askedId, message);
            // a failed stream ends as well
            onStreamEnd(askedId);
        });
        // The question is stored the moment it is sent, with the answer marked unfinished.
        m_answerOpen = true;
        store(true);
    } catch (const std::exception &e) {
        const QString failure = failureOf(e);
        logLine(QStringLiteral("发送消息时出错: ") + failure);
        ChatMessage report = ChatMessage::make(QStringLiteral("system"), QStringLiteral("Error: ") + failure);
        report.set("timestamp", nowMs());
        report.set("error", true);
        m_messages.append(report);
        // nothing of this turn was stored: it is saved with the next save as it stands
        for (ChatMessage &m : m_messages)
            if (m.turn == m_turn)
                m.turn.clear();
        m_turn.clear();
        m_answerOpen = false;
        m_isBusy = false;
        m_answerIndex = -1;
        forgetSubscription();
        update(true, askedId);
    }
    update(false, askedId);
}

void ChatProcess::onStreamEnd(const QString &modelId)
{
    if (m_answerIndex >= 0 && m_answerIndex < m_messages.size())
        m_meter.writeTo(m_messages[m_answerIndex].fields, true);
    m_answerOpen = false;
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
    m_answerOpen = false;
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
    m_checkpoint.stop();
    // only a turn in progress is removed (from the store too); a finished chat keeps its
    // last answer
    if (running && m_answerIndex >= 0)
        deleteMessage(m_answerIndex);
    else if (running)
        deleteMessage(int(m_messages.size()) - 1);
    m_answerIndex = -1;
    m_answerOpen = false;
    m_turn.clear();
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
    // stored as far as it came, still marked unfinished
    store(false);
    m_answerOpen = false;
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
    // Where the conversation forks, only the alternative shown goes (with the turns after
    // it, which belong to it) and its neighbour is shown: an answer with alternatives loses
    // the one shown, an edited question the version shown.
    const int answerAt = role == QLatin1String("assistant") ? index : -1;
    int forkAt = -1;
    if (answerAt >= 0 && ConversationTree::forkAt(m_messages, answerAt).count > 1)
        forkAt = answerAt;
    else if (ConversationTree::forkAt(m_messages, first).count > 1)
        forkAt = first;
    if (forkAt >= 0) {
        for (int *at : {&m_answerIndex, &m_lastAnswerIndex})
            if (*at >= forkAt)
                *at = -1;
        ConversationTree::dropShown(m_messages, forkAt);
    } else {
        // keep the streamed answer's position right
        for (int *at : {&m_answerIndex, &m_lastAnswerIndex}) {
            if (*at >= first + count)
                *at -= count;
            else if (*at >= first)
                *at = -1;
        }
        m_messages.remove(first, count);
    }
    update(false, m_modelId);
    m_updatedAt = LocalTime::now();
    _saveConversation();
}

void ChatProcess::clearMessages()
{
    ensureInitialized();
    m_messages.clear();
    m_answerIndex = -1;
    m_lastAnswerIndex = -1;
    update(false, m_modelId);
    _saveConversation();
    m_updatedAt = LocalTime::now();
}

void ChatProcess::_saveConversation()
{
    store(false);
}

ConversationDraft ChatProcess::draft() const
{
    ConversationDraft d;
    d.base = m_storedBase;
    d.noteKnown = m_noteKnown;
    d.elements.reserve(m_messages.size());
    for (const ChatMessage &m : m_messages) {
        ConversationDraft::Element e;
        e.value = m.fields;
        e.baseIndex = m.storedAt;
        if (!m.turn.empty()) {
            e.turn = m.turn;
            if (m_answerOpen && m.turn == m_turn)
                e.value[ConversationMerge::UnfinishedKey] = m.turn;
        }
        d.elements.push_back(std::move(e));
    }
    return d;
}

// After a save: the chat now stands for what was stored. When the stored list had changed
// (another writer), the chat takes it, keeping its own turn in progress as it holds it.
void ChatProcess::adoptSaved(const ConversationDraft &d, const ConversationMergeResult &saved)
{
    m_storedBase = saved.json;
    if (saved.merged) {
        QList<ChatMessage> adopted;
        adopted.reserve(qsizetype(saved.values.size()));
        for (const OrderedJson &v : saved.values) {
            ChatMessage m;
            m.fields = v.is_object() ? v : ChatMessage::make(QString(), QString()).fields;
            adopted.append(std::move(m));
        }
        int answerAt = -1;
        int lastAt = -1;
        for (size_t i = 0; i < d.elements.size() && i < size_t(m_messages.size()); ++i) {
            const int pos = saved.positions[i];
            if (pos < 0 || pos >= adopted.size())
                continue;
            if (!m_messages.at(qsizetype(i)).turn.empty())
                adopted[pos] = m_messages.at(qsizetype(i));
            if (int(i) == m_answerIndex)
                answerAt = pos;
            if (int(i) == m_lastAnswerIndex)
                lastAt = pos;
        }
        m_messages = std::move(adopted);
        m_answerIndex = answerAt;
        m_lastAnswerIndex = lastAt;
    }
    const bool turnDone = !m_answerOpen;
    for (int i = 0; i < m_messages.size(); ++i) {
        ChatMessage &m = m_messages[i];
        if (turnDone)
            m.turn.clear();
        m.storedAt = m.turn.empty() ? i : -1;
    }
    if (turnDone)
        m_turn.clear();
}

bool ChatProcess::store(bool checkpoint)
{
    m_checkpoint.stop(); // this save covers a checkpoint that was due
    try {
        if (!m_loadFailure.isEmpty())
            throw QuorlinError(m_loadFailure + QStringLiteral("; it is left as it is"));
        const ConversationDraft d = draft();
        const ConversationMergeResult saved =
            DatabaseService::instance().saveConversationMerged(m_notebookId, m_noteId, m_modelId, d);
        const bool merged = saved.merged;
        adoptSaved(d, saved);
        if (!checkpoint)
            logLine(QStringLiteral("保存消息成功，聊天ID: ") + m_noteId);
        m_lastSaveFailure.clear();
        if (merged && checkpoint)
            update(false, m_modelId);
        return true;
    } catch (const std::exception &e) {
        const QString failure = failureOf(e);
        // said once while the same failure repeats
        const bool repeated = failure == m_lastSaveFailure;
        m_lastSaveFailure = failure;
        if (!repeated) {
            logLine(QStringLiteral("保存消息时出错: ") + failure);
            if (m_onStoreFailure)
                m_onStoreFailure(failure);
        }
        return false;
    }
}
