/*
 * Turns the decoded text of a streamed answer into answer pieces, reasoning and token counts. A
 * reader's feed appends the chunk to its LineBuffer, takes out the complete lines and parses each
 * payload; the event goes to Extras first, then its text piece to `out`. A payload that cannot be
 * parsed is logged and skipped, while an overlong unfinished line sets an error that turns later
 * feeds into no-ops. Lines are views into the buffer, so dropRead comes only after their last use.
 */
#include "data_line_reader.h"

#include "chat/chat_log.h"
#include "common/bounded_json.h"
#include "common/quorlin_error.h"

#include <exception>

namespace {
const QString DataPrefix = QStringLiteral("data: ");
const QString Done = QStringLiteral("[DONE]");

// Throws unless the value is a string, so callers check is_string first.
QString textOf(const OrderedJson &value)
{
    const auto &s = value.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

namespace DataLines {

std::optional<QStringView> payloadOf(QStringView line)
{
    // The line arrives trimmed, so a bare "data: " has already lost its space and does not match.
    if (!line.startsWith(DataPrefix))
        return std::nullopt;
    return line.mid(DataPrefix.size()).trimmed();
}

QString lineTooLongMessage()
{
    return QStringLiteral("A line of the answer exceeds %1 characters").arg(MaxLineChars);
}

OrderedJson parseObject(QStringView payload)
{
    const QByteArray utf8 = payload.toUtf8();
    OrderedJson value;
    try {
        value = BoundedJson::parse<OrderedJson>(std::string_view(utf8.constData(), size_t(utf8.size())));
    } catch (const QuorlinError &) {
        throw;
    } catch (const std::exception &e) {
        // The readers catch only QuorlinError; a parser exception left as it is would escape from
        // feed.
        throw QuorlinError(QString::fromUtf8(e.what()));
    }
    if (!value.is_object())
        throw QuorlinError(QStringLiteral("the payload is not a JSON object"));
    return value;
}

std::optional<QString> firstChoiceContent(const OrderedJson &event)
{
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty())
        return std::nullopt;
    const OrderedJson &first = choices->front();
    if (!first.is_object())
        return std::nullopt;
    const auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object())
        return std::nullopt;
    const auto content = delta->find("content");
    if (content == delta->end() || !content->is_string())
        return std::nullopt;
    return textOf(*content);
}

std::optional<QString> reasoningOf(const OrderedJson &delta)
{
    if (!delta.is_object())
        return std::nullopt;
    // An empty `reasoning_content` does not end the search: {"reasoning_content": "", "reasoning":
    // "x"} gives "x".
    for (const char *key : {"reasoning_content", "reasoning"}) {
        const auto it = delta.find(key);
        if (it != delta.end() && it->is_string() && !it->get_ref<const std::string &>().empty())
            return textOf(*it);
    }
    return std::nullopt;
}

void Extras::readFrom(const OrderedJson &event)
{
    // Token counts are read before the checks on `choices`, so an event with usage and an empty
    // choices list still counts.
    if (auto u = TokenUsage::fromOpenAi(event)) {
        if (!usage)
            usage = TokenUsage();
        usage->takeFrom(*u);
    }
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return;
    const auto delta = choices->front().find("delta");
    if (delta != choices->front().end())
        if (auto r = reasoningOf(*delta))
            reasoning.append(*r);
}

std::optional<QStringView> LineBuffer::next()
{
    const qsizetype nl = m_text.indexOf(QLatin1Char('\n'), std::max(m_start, m_scanned));
    if (nl < 0)
        return std::nullopt;
    const QStringView line = QStringView(m_text).mid(m_start, nl - m_start).trimmed();
    m_start = nl + 1;
    return line;
}

// With "ab\ncd" buffered and "ab" read, m_start is 3; dropping leaves "cd" and m_scanned 2, so
// after "e\n" arrives the search skips "cd" and finds the break at 3. Without `rescan`, breaks in
// text not yet searched would be passed over.
void LineBuffer::dropRead(bool rescan)
{
    m_text.remove(0, m_start);
    m_start = 0;
    m_scanned = rescan ? 0 : m_text.size();
}

QString LineBuffer::takeAll()
{
    QString rest = m_text.mid(m_start);
    m_text.clear();
    m_start = 0;
    m_scanned = 0;
    return rest;
}

} // namespace DataLines

std::optional<QString> WorkersLineReader::extractStreamContent(const OrderedJson &event)
{
    // An empty delta content counts as found, so `response` is read only when the first choice has
    // no text at all.
    if (auto content = DataLines::firstChoiceContent(event))
        return content;
    const auto response = event.find("response");
    if (response != event.end() && response->is_string())
        return textOf(*response);
    return std::nullopt;
}

void WorkersLineReader::handlePayload(QStringView payload, QStringList &out, const char *errorPrefix)
{
    try {
        const OrderedJson event = DataLines::parseObject(payload);
        m_extras.readFrom(event);
        if (auto piece = extractStreamContent(event); piece && !piece->isEmpty())
            out.append(*piece);
    } catch (const QuorlinError &f) {
        qCDebug(lcChat).noquote() << QString::fromLatin1(errorPrefix) + f.message()
                + QStringLiteral(", data: ") + BoundedJson::clipped(payload.toString());
    }
}

void WorkersLineReader::feed(QStringView chunk, QStringList &out)
{
    if (m_done || !m_error.isEmpty())
        return;
    m_lines.append(chunk);
    while (const auto line = m_lines.next()) {
        const auto payload = DataLines::payloadOf(*line);
        if (!payload || payload->isEmpty())
            continue;
        if (*payload == Done) {
            m_done = true;
            break;
        }
        handlePayload(*payload, out, "Error parsing JSON: ");
    }
    m_lines.dropRead(m_done);
    // After "[DONE]" the rest may hold several complete lines, so its length says nothing about
    // one line. Otherwise it is a single unfinished line, and exactly 1048576 characters still
    // pass.
    if (!m_done && m_lines.pending() > DataLines::MaxLineChars)
        m_error = DataLines::lineTooLongMessage();
}

void WorkersLineReader::finish(QStringList &out)
{
    const QString rest = m_lines.takeAll().trimmed();
    if (rest.isEmpty())
        return;
    // `rest` owns the text these views point into, as the buffer is already empty. Unlike in feed,
    // "[DONE]" does not stop the loop, so lines after it are still read.
    for (const QStringView raw : QStringView(rest).split(QLatin1Char('\n'))) {
        const auto payload = DataLines::payloadOf(raw.trimmed());
        if (!payload || payload->isEmpty() || *payload == Done)
            continue;
        handlePayload(*payload, out, "Error parsing remaining JSON: ");
    }
}

void QwenLineReader::feed(QStringView chunk, QStringList &out)
{
    if (!m_error.isEmpty())
        return;
    m_lines.append(chunk);
    while (const auto line = m_lines.next()) {
        const auto payload = DataLines::payloadOf(*line);
        if (!payload)
            continue;
        // No flag is set here, so the next feed reads on.
        if (*payload == Done) {
            m_lines.dropRead(true); // lines after the mark are handled with the next chunk
            return;
        }
        try {
            const OrderedJson event = DataLines::parseObject(*payload);
            m_extras.readFrom(event);
            if (auto piece = contentOf(event); piece && !piece->isEmpty())
                out.append(*piece);
        } catch (const QuorlinError &f) {
            qCDebug(lcChat).noquote() << QStringLiteral("Error parsing JSON: ") + f.message();
        }
    }
    m_lines.dropRead();
    if (m_lines.pending() > DataLines::MaxLineChars)
        m_error = DataLines::lineTooLongMessage();
}
