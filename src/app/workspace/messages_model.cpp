/*
 * Serves the messages of one chat to a list view, one ChatMessage per row, and works out each role
 * on demand from the message's JSON fields. sync() is the full path: it takes a whole list,
 * compares it with the stored copy and signals the difference. updateLast() is the short path for
 * a growing answer: it replaces the final row and names the roles that changed. m_busy, m_fallback
 * and m_chat are written by sync() alone, and updateLast() reads the fallback name, so a sync()
 * has to come first.
 */
#include "messages_model.h"

#include "attachment_images.h"
#include "chat/attachment.h"

#include "chat/conversation_tree.h"
#include "export/chat_markdown.h"
#include "i18n/translation_service.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Writes the JSON value out as text and parses it again with Qt, which gives a QVariantMap that
// QML can read. A missing value, or one that is no object, gives an empty map.
QVariantMap usageOf(const ChatMessage &m)
{
    const auto it = m.fields.find(MessageKeys::Usage);
    if (it == m.fields.end() || !it->is_object())
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(it->dump())).object().toVariantMap();
}

// The number is read as a double and cut to an int, so 1520.7 becomes 1520. A missing or
// non-numeric value gives -1.
int reasoningMsOf(const ChatMessage &m)
{
    const auto it = m.fields.find(MessageKeys::ReasoningMs);
    return it != m.fields.end() && it->is_number() ? int(it->get<double>()) : -1;
}
} // namespace

MessagesModel::MessagesModel(QObject *parent) : QAbstractListModel(parent) {}

int MessagesModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant MessagesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const ChatMessage &m = m_messages.at(index.row());
    switch (role) {
    case RoleRole:
        return m.role();
    case Qt::DisplayRole:
    case ContentRole:
        return m.content();
    case IsUserRole:
        return m.role() == QLatin1String("user");
    case NameRole:
        return ChatMarkdown::author(m, m_fallback);
    case TypingRole:
        // Right after a question is sent the last row may still be that question, which must not
        // show as being typed.
        return m_busy && index.row() == m_messages.size() - 1 && m.role() != QLatin1String("user");
    case IsErrorRole:
        return m.has("error");
    case InterruptedRole:
        return m.has("unfinished") && m.role() != QLatin1String("user");
    case ReasoningRole:
        return m.stringAt(MessageKeys::Reasoning);
    case ReasoningMsRole:
        return reasoningMsOf(m);
    case UsageRole:
        return usageOf(m);
    case AlternativeRole:
        return ConversationTree::forkAt(m_messages, index.row()).shown;
    case AlternativeCountRole:
        return ConversationTree::forkAt(m_messages, index.row()).count;
    case AttachmentsRole: {
        QVariantList files;
        // A thumbnail is requested only for images; other files carry an empty source.
        for (const Attachment &a : Attachments::ofMessage(m.fields))
            files.append(QVariantMap{{QStringLiteral("name"), a.name},
                                     {QStringLiteral("isImage"), a.isImage()},
                                     {QStringLiteral("source"), a.isImage() ? AttachmentImages::instance()->thumbnail(a) : QString()}});
        return files;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> MessagesModel::roleNames() const
{
    return {{RoleRole, "role"},     {ContentRole, "content"}, {IsUserRole, "isUser"},
            {NameRole, "name"},     {TypingRole, "typing"},   {IsErrorRole, "isError"},
            {InterruptedRole, "interrupted"}, {ReasoningRole, "reasoning"}, {ReasoningMsRole, "reasoningMs"},
            {UsageRole, "usage"}, {AlternativeRole, "alternative"}, {AlternativeCountRole, "alternativeCount"},
            {AttachmentsRole, "attachments"}};
}

QString MessagesModel::contentAt(int row) const
{
    return row >= 0 && row < m_messages.size() ? m_messages.at(row).content() : QString();
}

void MessagesModel::clear()
{
    // Passing m_fallback back in keeps it from counting as a change. The chat name falls back to
    // its default, so rows of a named chat go through the reset branch.
    sync({}, false, m_fallback);
}

void MessagesModel::sync(const QList<ChatMessage> &messages, bool busy, const QString &fallbackModelName,
                         const QString &chat)
{
    const qsizetype oldSize = m_messages.size();
    const bool fallbackChanged = fallbackModelName != m_fallback;
    m_fallback = fallbackModelName;
    const bool busyChanged = busy != m_busy;
    m_busy = busy;

    // Busy state and fallback name are already stored, so the reset makes the view read both
    // afresh. An empty model has nothing to replace and falls through to the insertion below.
    if (chat != m_chat && oldSize > 0) {
        m_chat = chat;
        beginResetModel();
        m_messages = messages;
        endResetModel();
        return;
    }
    m_chat = chat;
    // Rows present before and after are updated in place: a message view keeps what it built
    // when only its text grew or a marker came or went (the end of a streamed turn changes the
    // question's row as well as the answer's). Rows beyond are inserted or removed at the end.
    const qsizetype kept = std::min(oldSize, messages.size());
    // One signal spans the first to the last changed row: if rows 1 and 4 differ, rows 2 and 3 are
    // announced too.
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < kept; ++i) {
        if (m_messages.at(i).fields == messages.at(i).fields)
            continue;
        m_messages[i] = messages.at(i);
        if (first < 0)
            first = i;
        last = i;
    }
    if (first >= 0)
        Q_EMIT dataChanged(index(int(first)), index(int(last)));
    if (messages.size() > oldSize) {
        beginInsertRows(QModelIndex(), int(oldSize), int(messages.size() - 1));
        for (qsizetype i = oldSize; i < messages.size(); ++i)
            m_messages.append(messages.at(i));
        endInsertRows();
    } else if (messages.size() < oldSize) {
        beginRemoveRows(QModelIndex(), int(kept), int(oldSize - 1));
        m_messages.resize(kept);
        endRemoveRows();
    }
    // A new fallback name can alter the author shown in any row, so all rows are signalled; a busy
    // change alone concerns the last one.
    if ((busyChanged || fallbackChanged) && !m_messages.isEmpty()) {
        if (fallbackChanged)
            Q_EMIT dataChanged(index(0), index(int(m_messages.size() - 1)), {NameRole, TypingRole});
        else
            Q_EMIT dataChanged(index(int(m_messages.size() - 1)), index(int(m_messages.size() - 1)), {TypingRole});
    }
}

void MessagesModel::updateLast(const ChatMessage &message)
{
    if (m_messages.isEmpty())
        return;
    const int row = int(m_messages.size() - 1);
    ChatMessage &last = m_messages.last();
    QList<int> roles;
    const auto contentOf = [](const ChatMessage &m) -> const OrderedJson * {
        const auto it = m.fields.find("content");
        return it == m.fields.end() ? nullptr : &*it;
    };
    // Both pointers lead into the messages' own JSON, so the comparisons must run before last is
    // overwritten below.
    const OrderedJson *before = contentOf(last), *after = contentOf(message);
    // With both contents present the values are compared. Otherwise the pointers are: two nulls
    // are equal, one null counts as a change.
    if (before && after ? *before != *after : before != after)
        roles << ContentRole << Qt::DisplayRole;
    if (ChatMarkdown::author(last, m_fallback) != ChatMarkdown::author(message, m_fallback))
        roles << NameRole;
    if (last.stringAt(MessageKeys::Reasoning) != message.stringAt(MessageKeys::Reasoning))
        roles << ReasoningRole;
    if (reasoningMsOf(last) != reasoningMsOf(message))
        roles << ReasoningMsRole;
    if (last.has(MessageKeys::Usage) != message.has(MessageKeys::Usage))
        roles << UsageRole;
    // data() reports only whether an error exists, so comparing its presence is enough for this
    // role.
    if (last.has("error") != message.has("error"))
        roles << IsErrorRole;
    // These four roles all depend on role(), so a changed role signals them together.
    if (last.has("unfinished") != message.has("unfinished") || last.role() != message.role())
        roles << InterruptedRole << RoleRole << IsUserRole << TypingRole;
    last = message;
    // Qt reads an empty role list as "everything changed", so an update without differences must
    // not be signalled at all.
    if (!roles.isEmpty())
        Q_EMIT dataChanged(index(row), index(row), roles);
}

// A key missing from the map leaves out its part, and the rest are joined in a fixed order.
// Milliseconds become seconds with two decimals: 1234 gives 1.234, shown as 1.23 in a locale with
// a decimal point.
QString MessagesModel::usageLine(const QVariantMap &usage)
{
    const TranslationService *tr = TranslationService::instance();
    QStringList parts;
    auto add = [&](const char *key, const QString &param, const QString &value) {
        parts.append(tr->translateParams(QLatin1String(key), {{param, value}}));
    };
    const QLocale locale;
    if (usage.contains(QStringLiteral("inputTokens")))
        add("aichatpage.usage.input", QStringLiteral("count"), locale.toString(usage.value(QStringLiteral("inputTokens")).toLongLong()));
    if (usage.contains(QStringLiteral("outputTokens")))
        add("aichatpage.usage.output", QStringLiteral("count"), locale.toString(usage.value(QStringLiteral("outputTokens")).toLongLong()));
    if (usage.contains(QStringLiteral("firstTokenMs")))
        add("aichatpage.usage.first_token", QStringLiteral("seconds"),
            locale.toString(usage.value(QStringLiteral("firstTokenMs")).toDouble() / 1000.0, 'f', 2));
    if (usage.contains(QStringLiteral("tokensPerSecond")))
        add("aichatpage.usage.speed", QStringLiteral("speed"),
            locale.toString(usage.value(QStringLiteral("tokensPerSecond")).toDouble(), 'f', 1));
    return parts.join(QStringLiteral(" · "));
}
