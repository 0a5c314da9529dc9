#pragma once
// MessagesModel: the messages of the selected chat for the conversation view. Streaming
// updates change only the last row's text; a changed list updates rows in place and inserts
// or removes rows at its end, so the views keep what they built; another chat resets it.
#include "store/conversation_codec.h"

#include <QAbstractListModel>

class MessagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        RoleRole = Qt::UserRole + 1,
        ContentRole,
        IsUserRole,
        NameRole,     // "You", "System", the model's name or "AI"
        TypingRole,   // last answer while the chat is busy
        IsErrorRole,
        InterruptedRole, // an answer cut short (its writer stopped before it ended)
        ReasoningRole,   // the model's thinking ("" when none)
        ReasoningMsRole, // how long it thought, -1 while it still thinks or when unknown
        UsageRole,       // token counts and speed (map; empty when none)
        AlternativeRole, // which alternative is shown here (0-based)
        AlternativeCountRole, // how many there are (1: none)
        AttachmentsRole,      // a question's files: list of {name, isImage, source}
    };

    explicit MessagesModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // fallbackModelName: the selected model's product name, for answers without modelName.
    // `chat` names the chat the messages belong to: the rows of another one replace these
    // in one reset.
    void sync(const QList<ChatMessage> &messages, bool busy, const QString &fallbackModelName,
              const QString &chat = QString());
    // The streaming case: the last row's message grew; signals only that row and the roles
    // that changed.
    void updateLast(const ChatMessage &message);
    bool isBusy() const { return m_busy; }
    void clear();
    QString contentAt(int row) const;

    // The quiet line under an answer: token counts, time to the first token and speed, in the
    // current language ("" when the map holds nothing).
    Q_INVOKABLE static QString usageLine(const QVariantMap &usage);

private:
    QList<ChatMessage> m_messages;
    bool m_busy = false;
    QString m_fallback;
    QString m_chat;
};
