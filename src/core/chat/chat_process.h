#pragma once
// ChatProcess: the live chat of one note. It loads the note's stored conversation, sends a
// question to the selected model through its own AllAIService, appends the streamed answer
// piece by piece, stores the whole list after every finished, failed, cancelled or edited
// turn, and reports each change through its callback (note id, finished flag, model id).
#include "catalogue/ai_model.h"
#include "chat/all_ai_service.h"
#include "chat/text_stream.h"
#include "common/local_time.h"
#include "store/conversation_codec.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class ChatProcess : public QObject {
    Q_OBJECT
public:
    using UpdateCallback = std::function<void(const QString &noteId, bool finished, const QString &modelId)>;

    static inline const QString FailedAnswerText =
        QStringLiteral("Error: Failed to get response from AI service. Please try again later.");

    // Loading starts on the next turn of the event loop (or at the first operation that
    // needs the messages, whichever comes first).
    ChatProcess(const QString &noteId, const QString &notebookId, UpdateCallback onUpdate,
                QObject *parent = nullptr);
    ~ChatProcess() override;

    void sendMessage(const QString &text, const AIModel &model);
    void cancel();
    void deleteMessage(int index);
    void clearMessages();
    // At shutdown: an answer still arriving is stopped and the turn is stored as far as it
    // came (the question and the answer so far), so that quitting loses nothing. Reports
    // nothing; does nothing while idle.
    void storeUnfinished();

    const QList<ChatMessage> &messages() const { return m_messages; }
    bool isBusy() const { return m_isBusy; }
    const std::optional<LocalTime> &updatedAt() const { return m_updatedAt; }
    const QString &noteId() const { return m_noteId; }
    const QString &notebookId() const { return m_notebookId; }
    const QString &modelId() const { return m_modelId; }
    AllAIService &aiService() { return m_aiService; }

    // The history handed to a provider: role and content of every message that has both.
    ChatHistory _getFilteredMessages() const;

private:
    void _initialize();
    void _loadMessages();
    void _saveConversation();
    void ensureInitialized();
    void update(bool finished, const QString &modelId);
    void onStreamEnd(const QString &modelId);
    void onStreamFailure(const QString &modelId, const QString &message);
    void forgetSubscription();

    QString m_noteId;
    QString m_notebookId;
    UpdateCallback m_onUpdate;
    QList<ChatMessage> m_messages;
    QString m_modelId;
    QString m_platform;
    QString m_appVersion;
    std::optional<LocalTime> m_updatedAt;
    bool m_isBusy = false;
    bool m_initialized = false;
    int m_answerIndex = -1; // the answer being streamed
    AllAIService m_aiService;
    TextStreamPtr m_subscription;
};
