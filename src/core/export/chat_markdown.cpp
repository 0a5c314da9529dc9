/*
 * Writes a chat as Markdown and rebuilds the messages from that text. In front of a message stands
 * a marker line whose attributes carry role and model; the heading under it is for people, and
 * read skips it. Reasoning and content go through escaped on the way out and unescaped on the way
 * in, so their lines cannot pass for markers. The blank lines that write puts out are counted on
 * by read, so a change to the layout has to be made in both.
 */
#include "chat_markdown.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
// read looks for these exact texts, so a change to one of them makes chats exported earlier
// unreadable.
const QString Marker = QStringLiteral("<!-- quorlin-message ");
const QString MarkerEnd = QStringLiteral(" -->");
const QString ReasoningOpen = QStringLiteral("<details><summary>Reasoning</summary>");
const QString ReasoningClose = QStringLiteral("</details>");

// A line that reads as a marker once its leading backslashes are gone.
bool looksLikeMarker(const QString &line, qsizetype *slashes)
{
    // Backslashes already there are counted as well, so a line that was escaped once can be
    // escaped again: "\</details>" becomes "\\</details>", and reading takes one off.
    qsizetype n = 0;
    while (n < line.size() && line.at(n) == QLatin1Char('\\'))
        ++n;
    *slashes = n;
    return QStringView(line).mid(n).startsWith(Marker) || QStringView(line).mid(n).startsWith(ReasoningOpen)
        || QStringView(line).mid(n).startsWith(ReasoningClose);
}

// Every line of `text` that could be taken for a marker gets one more backslash.
QString escaped(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        qsizetype n = 0;
        if (looksLikeMarker(line, &n))
            line.prepend(QLatin1Char('\\'));
    }
    return lines.join(QLatin1Char('\n'));
}

QString unescaped(const QString &line)
{
    qsizetype n = 0;
    // Other lines that begin with a backslash, such as "\alpha", were not changed by escaped and
    // stay as they are.
    return looksLikeMarker(line, &n) && n > 0 ? line.mid(1) : line;
}

// Attribute values: quotes and line breaks written as entities, so a value stays on its line.
QString attribute(const QString &value)
{
    QString v = value;
    // The ampersand goes first; later it would also hit the entities just written and turn
    // "&quot;" into "&amp;quot;".
    v.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('"'), QLatin1String("&quot;"));
    // A "-->" inside a value would close the HTML comment early.
    v.replace(QLatin1Char('\n'), QLatin1String("&#10;")).replace(QLatin1String("-->"), QLatin1String("--&gt;"));
    return v;
}

QString unattribute(QString v)
{
    // Undoes attribute in reverse, with "&amp;" last: a value that was literally "&quot;" is
    // stored as "&amp;quot;" and has to come back as "&quot;", not as a quote.
    v.replace(QLatin1String("--&gt;"), QLatin1String("-->")).replace(QLatin1String("&#10;"), QLatin1String("\n"));
    return v.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&amp;"), QLatin1String("&"));
}
} // namespace

namespace ChatMarkdown {

QString author(const ChatMessage &message, const QString &unnamedModel)
{
    const QString role = message.role();
    if (role == QLatin1String("user"))
        return QStringLiteral("You");
    if (role == QLatin1String("system"))
        return QStringLiteral("System");
    QString model = message.stringAt("modelName");
    if (model.isEmpty())
        model = unnamedModel;
    return model.isEmpty() ? QStringLiteral("AI") : model;
}

QString write(const QString &title, const QList<ChatMessage> &messages)
{
    // Line breaks become spaces because read takes the title from the first line alone.
    QString md = QStringLiteral("# ") + QString(title).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QStringLiteral("\n");
    for (const ChatMessage &m : messages) {
        const QString role = m.role();
        const QString modelName = m.stringAt("modelName");
        md += QLatin1Char('\n') + Marker + QStringLiteral("role=\"") + attribute(role) + QLatin1Char('"');
        // Left out when there is no name, so the "AI" of the heading does not come back as a model
        // name.
        if (!modelName.isEmpty())
            md += QStringLiteral(" model=\"") + attribute(modelName) + QLatin1Char('"');
        md += MarkerEnd + QLatin1Char('\n');
        md += QStringLiteral("## ") + author(m).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QStringLiteral("\n\n");
        const QString reasoning = m.stringAt(MessageKeys::Reasoning);
        if (!reasoning.isEmpty())
            md += ReasoningOpen + QStringLiteral("\n\n") + escaped(reasoning) + QStringLiteral("\n\n") + ReasoningClose + QStringLiteral("\n\n");
        // The next message starts with a line break of its own. Split into lines, the content is
        // then followed by one empty element, whether another message comes after it or the text
        // ends; read removes that one.
        md += escaped(m.content()) + QLatin1Char('\n');
    }
    return md;
}

QList<ChatMessage> read(const QString &markdown, QString *title)
{
    // A value ends at the next quote, which works because attribute has replaced the quotes inside
    // it.
    static const QRegularExpression attr(QStringLiteral("(\\w+)=\"([^\"]*)\""));
    QList<ChatMessage> out;
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    qsizetype i = 0;
    if (title && !lines.isEmpty() && lines.first().startsWith(QStringLiteral("# ")))
        *title = lines.first().mid(2);
    while (i < lines.size()) {
        if (!lines.at(i).startsWith(Marker)) {
            ++i;
            continue;
        }
        ChatMessage m = ChatMessage::make(QString(), QString());
        const QString head = lines.at(i).mid(Marker.size());
        for (auto it = attr.globalMatch(head); it.hasNext();) {
            const auto match = it.next();
            if (match.captured(1) == QLatin1String("role"))
                m.fields["role"] = unattribute(match.captured(2)).toStdString();
            else if (match.captured(1) == QLatin1String("model"))
                m.fields["modelName"] = unattribute(match.captured(2)).toStdString();
        }
        i += 2; // the marker and the heading
        // Skips just one empty line, so content that itself starts with an empty line keeps it.
        if (i < lines.size() && lines.at(i).isEmpty())
            ++i;
        QStringList body;
        QStringList reasoning;
        bool inReasoning = false;
        bool hadReasoning = false;
        for (; i < lines.size() && !lines.at(i).startsWith(Marker); ++i) {
            const QString &line = lines.at(i);
            // Counts only once, and only ahead of the content. Content that starts with this same
            // line was written with a backslash and does not match.
            if (!hadReasoning && body.isEmpty() && line == ReasoningOpen) {
                inReasoning = hadReasoning = true;
                continue;
            }
            if (inReasoning && line == ReasoningClose) {
                inReasoning = false;
                // Together with the loop's own step this passes both the closing line and the
                // blank one.
                ++i; // the empty line after it
                continue;
            }
            (inReasoning ? reasoning : body).append(unescaped(line));
        }
        // the line break after the content (a blank line before the next message)
        if (!body.isEmpty() && body.last().isEmpty())
            body.removeLast();
        m.setContent(body.join(QLatin1Char('\n')));
        if (hadReasoning) {
            // written with a blank line on both sides
            if (!reasoning.isEmpty() && reasoning.first().isEmpty())
                reasoning.removeFirst();
            if (!reasoning.isEmpty() && reasoning.last().isEmpty())
                reasoning.removeLast();
            m.fields[MessageKeys::Reasoning] = reasoning.join(QLatin1Char('\n')).toStdString();
        }
        out.append(std::move(m));
    }
    return out;
}

QString fileNameFor(const QString &title, const QString &extension)
{
    static const QRegularExpression refused(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    // "a/b: c" becomes "a_b_ c".
    QString name = QString(title).replace(refused, QStringLiteral("_")).trimmed();
    // A leading dot would hide the file on Unix systems; a title of dots alone ends up as "chat".
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("chat");
    // Shortened before the extension is added, so a long title cannot cut the extension off.
    return name.left(120) + QLatin1Char('.') + extension;
}

} // namespace ChatMarkdown
