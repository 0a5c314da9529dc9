#pragma once
// SseReader: a server-sent events parser as browsers read them, for the platform clients
// (OpenAI-compatible, Anthropic, Gemini). Lines end in "\n", "\r\n" or "\r" (also when the
// two bytes of "\r\n" arrive in different chunks); "data:" is taken with or without the
// space after the colon; comment lines (":") and unknown fields are ignored; several data
// lines of one event are joined with "\n"; a blank line dispatches the event.
// A line or an event longer than MaxChars stops the reader with error() set: a server
// cannot make it buffer without bound.
#include <QString>
#include <QStringView>
#include <functional>

struct SseEvent {
    QString event; // the `event:` field, empty when none was given
    QString data;
    QString id;
};

class SseReader {
public:
    // Returns false to stop: nothing more is read or dispatched.
    using Handler = std::function<bool(const SseEvent &)>;
    static constexpr qsizetype MaxChars = qsizetype(1) << 20;

    explicit SseReader(Handler handler) : m_handler(std::move(handler)) {}

    // Handles one piece of decoded text. False once the handler has asked to stop.
    bool feed(QStringView text);
    // The end of the stream: a last line without its line break is taken, and an event
    // whose blank line never came is still dispatched.
    bool finish();
    // Why the reader stopped by itself (an oversized line or event); empty otherwise.
    const QString &error() const { return m_error; }

private:
    bool line(QStringView line);
    bool dispatch();
    bool fail(const QString &message);

    Handler m_handler;
    QString m_partial;        // an unfinished line
    bool m_skipLf = false;    // the last chunk ended in "\r"
    bool m_started = false;   // the byte order mark is only looked for at the start
    bool m_stopped = false;
    bool m_hasData = false;
    SseEvent m_current;
    QString m_error;
};
