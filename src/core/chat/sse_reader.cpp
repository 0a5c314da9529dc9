/*
 * Cuts decoded text into lines and collects their fields into an event until a blank line hands it
 * to the handler. feed() takes chunks cut anywhere and finish() closes the input; both pass whole
 * lines to line(), which calls dispatch() on a blank one. Once the handler returns false or a size
 * limit is passed, m_stopped makes later calls return false.
 */
#include "sse_reader.h"

bool SseReader::feed(QStringView text)
{
    if (m_stopped)
        return false;
    if (!m_started && !text.isEmpty()) {
        // Set by the first non-empty chunk, so a U+FEFF at the start of a later chunk stays in the
        // text.
        m_started = true;
        if (text.front() == QChar(0xFEFF))
            text = text.mid(1);
    }
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Without this, "a\r" followed by "\nb" would read as a line break and a blank line, and
    // dispatch the event too early.
    if (m_skipLf && n > 0) {
        m_skipLf = false;
        if (text[0] == QLatin1Char('\n'))
            start = 1;
    }
    for (qsizetype i = start; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        bool ok;
        if (m_partial.isEmpty()) {
            ok = line(text.mid(start, i - start));
        } else {
            m_partial.append(text.mid(start, i - start));
            const QString whole = std::exchange(m_partial, QString());
            ok = line(whole);
        }
        if (!ok)
            return false;
        if (c == QLatin1Char('\r')) {
            if (i + 1 < n) {
                if (text[i + 1] == QLatin1Char('\n'))
                    ++i;
            } else {
                m_skipLf = true;
            }
        }
        start = i + 1;
    }
    if (start < n) {
        // Checked before appending, so text kept without a line break stays within MaxChars
        // however many chunks arrive.
        if (m_partial.size() + (n - start) > MaxChars)
            return fail(QStringLiteral("A server-sent line exceeds %1 characters").arg(MaxChars));
        m_partial.append(text.mid(start));
    }
    return true;
}

bool SseReader::fail(const QString &message)
{
    m_stopped = true;
    m_error = message;
    m_partial.clear();
    m_current = SseEvent{};
    return false;
}

bool SseReader::finish()
{
    if (m_stopped)
        return false;
    if (!m_partial.isEmpty()) {
        const QString rest = std::exchange(m_partial, QString());
        if (!line(rest))
            return false;
    }
    return dispatch();
}

bool SseReader::line(QStringView l)
{
    if (l.isEmpty())
        return dispatch();
    if (l.size() > MaxChars)
        return fail(QStringLiteral("A server-sent line exceeds %1 characters").arg(MaxChars));
    if (l.front() == QLatin1Char(':'))
        return true; // comment
    const qsizetype colon = l.indexOf(QLatin1Char(':'));
    QStringView field = colon < 0 ? l : l.left(colon);
    QStringView value = colon < 0 ? QStringView() : l.mid(colon + 1);
    if (!value.isEmpty() && value.front() == QLatin1Char(' '))
        value = value.mid(1);
    if (field == u"data") {
        // The 1 counts the joining line break, also for the first data line, where none is added.
        if (m_current.data.size() + value.size() + 1 > MaxChars)
            return fail(QStringLiteral("A server-sent event exceeds %1 characters").arg(MaxChars));
        if (m_hasData)
            m_current.data.append(QLatin1Char('\n'));
        m_current.data.append(value);
        m_hasData = true;
    } else if (field == u"event") {
        m_current.event = value.toString();
    } else if (field == u"id") {
        m_current.id = value.toString();
    }
    return true;
}

bool SseReader::dispatch()
{
    if (!m_hasData) {
        // The id stays: "id: 7", a blank line, "data: x" and another blank line give an event with
        // id 7.
        m_current.event.clear();
        return true;
    }
    // The collected state is reset before the handler runs, so the next event starts empty.
    SseEvent event = std::exchange(m_current, SseEvent{});
    m_hasData = false;
    if (!m_handler(event)) {
        m_stopped = true;
        return false;
    }
    return true;
}
