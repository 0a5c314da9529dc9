#pragma once
// ChatProcess: the live chat of one note. It loads the note's stored conversation, sends a
// question to the selected model through its own AllAIService, appends the streamed answer
// piece by piece, stores the whole list after every finished, failed, cancelled or edited
// turn, and reports each change through its callback (note id, finished flag, model id).
//
// It decides when to save: the question as soon as it is sent, the answer while it streams
// (a checkpoint at most once a second, marked unfinished until the answer ends) and every
// finished, failed, cancelled or edited turn. Each save is merged by the store with what
// other processes wrote since this chat last read or wrote the row (ConversationMerge).
#include "catalogue/ai_model.h"
#include "chat/all_ai_service.h"
#include "chat/answer_meter.h"
#include "chat/attachment.h"
#include "chat/text_stream.h"
#include "common/local_time.h"
#include "store/conversation_codec.h"
#include "store/conversation_merge.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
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

    // `attachments` are stored with the question and sent with it; pictures to a model that
    // does not take them fail the turn before anything is sent.
    void sendMessage(const QString &text, const AIModel &model, const AttachmentList &attachments = {});
    // Asks the question before the answer at `answerIndex` again; the earlier answer (with
    // the turns after it) stays as an alternative. Ignored while busy or for another role.
    void regenerate(int answerIndex, const AIModel &model);
    // Sends `text` as a new alternative of the question at `questionIndex`; the question as
    // it was (with the turns after it) stays as an alternative.
    void editQuestion(int questionIndex, const QString &text, const AIModel &model);
    // Shows alternative `alternative` (0-based) of the fork at `index`; false when it cannot.
    bool showAlternative(int index, int alternative);
    void cancel();
    void deleteMessage(int index);
    void clearMessages();
    // At shutdown: an answer still arriving is stopped and the turn is stored as far as it
    // came (the question and the answer so far, marked unfinished), so that quitting loses
    // nothing. Reports nothing; does nothing while idle.
    void storeUnfinished();
    // Another process changed the stored conversation: while idle, the chat takes the stored
    // list (merging in what it has not stored yet). True when its messages changed.
    bool refreshFromStore();

    // How long an answer may stream before its next checkpoint (one second).
    void setCheckpointInterval(int ms) { m_checkpoint.setInterval(ms); }
    // Called with the failure's text when a save fails (once while the same failure repeats).
    void setStoreFailureHandler(std::function<void(const QString &)> handler) { m_onStoreFailure = std::move(handler); }
    // Why the last save failed; empty after a successful one.
    const QString &lastSaveFailure() const { return m_lastSaveFailure; }
    // Set when the stored row could not be read: the chat then never writes over it.
    const QString &loadFailure() const { return m_loadFailure; }

    const QList<ChatMessage> &messages() const { return m_messages; }
    bool isBusy() const { return m_isBusy; }
    const std::optional<LocalTime> &updatedAt() const { return m_updatedAt; }
    const QString &noteId() const { return m_noteId; }
    const QString &notebookId() const { return m_notebookId; }
    const QString &modelId() const { return m_modelId; }
    // Where the answer of the last question sent stands in `messages` (-1: none); it moves
    // when a save takes in turns that other processes stored meanwhile.
    int lastAnswerIndex() const { return m_lastAnswerIndex; }
    AllAIService &aiService() { return m_aiService; }

    // The history handed to a provider: role and content of every message that has both.
    ChatHistory _getFilteredMessages() const;

private:
    enum class Ask { Append, Regenerate, Edit };
    void ask(const QString &text, const AttachmentList &attachments, const AIModel &model, Ask kind, int at);
    ChatHistory historyBefore(int end) const;
    void takeRow(const QVariantMap &row);
    void _initialize();
    void _loadMessages();
    void _saveConversation();
    bool store(bool checkpoint);
    ConversationDraft draft() const;
    void adoptSaved(const ConversationDraft &draft, const ConversationMergeResult &saved);
    void readStored(const QVariantMap &row);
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
    int m_lastAnswerIndex = -1;
    AllAIService m_aiService;
    TextStreamPtr m_subscription;
    // What the row held when this chat last read or wrote it; none: there was no row.
    std::optional<QString> m_storedBase;
    bool m_noteKnown = false;
    std::string m_turn;       // token of the turn in progress (its question and answer)
    bool m_answerOpen = false; // its answer is still arriving: stored copies carry the mark
    QTimer m_checkpoint;
    AnswerMeter m_meter;
    std::function<void(const QString &)> m_onStoreFailure;
    QString m_lastSaveFailure;
    QString m_loadFailure;
};
