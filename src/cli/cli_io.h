#pragma once
// Standard streams of quorlin-cli: UTF-8 output written at once (answers stream piece by
// piece), one-line failures on standard error, Ctrl+C turned into an event-loop call, and
// the log kept off the terminal (QUORLIN_CLI_VERBOSE=1 lets it through).
#include <QString>
#include <functional>

namespace CliIo {

void out(const QString &text);
// Model text (a streamed piece of an answer, a stored conversation): when standard output
// is a terminal, control sequences are dropped; piped output is written as it is.
void outPiece(const QString &text);
bool stdoutIsTerminal();
// "quorlin-cli: " and the text on one line.
void err(const QString &text);
// Text as it is (the usage).
void errText(const QString &text);

bool stdinIsTerminal();
QString readAllStdin();

// Routes the log: dropped unless verbose; the chat engine's failure line is remembered.
void installLogHandler();
QString chatFailure();
void clearChatFailure();

// While it lives, what libraries print straight to standard error (image decoders report
// damaged files there) is dropped, so a failure stays one line of ours; verbose keeps it.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int m_saved = -1;
};

// While it lives, SIGINT (and SIGTERM) call `onInterrupt` from the event loop; a second
// Ctrl+C ends the program at once.
class Interrupts {
public:
    explicit Interrupts(std::function<void()> onInterrupt);
    ~Interrupts();
    void release();
    Interrupts(const Interrupts &) = delete;
    Interrupts &operator=(const Interrupts &) = delete;

private:
    struct Impl;
    Impl *m_impl = nullptr;
};

} // namespace CliIo
