/*
 * Writes text to the standard streams as UTF-8, flushing after each write, and filters the Qt log,
 * keeping one kind of failure message for chatFailure(). A signal reaches the application in two
 * steps: the handler writes a byte to a socket pair and sets an alarm, then a socket notifier
 * reads the byte and runs the callback from the event loop. The callback therefore needs a running
 * loop; if the program has not ended when the alarm fires, the process exits.
 */
#include "cli_io.h"

#include "common/terminal_filter.h"

#include <QByteArray>
#include <QFile>
#include <QSocketNotifier>
#include <QtGlobal>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace CliIo {
namespace {

void writeAll(FILE *f, const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fflush(f);
}

QString g_chatFailure;
const QString failurePrefix = QStringLiteral("ChatProcess: 发送消息时出错: ");

void logHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // Checked whether or not the log is verbose. A newer failure replaces the older one, and the
    // prefix is cut off.
    if (msg.startsWith(failurePrefix))
        g_chatFailure = msg.mid(failurePrefix.size());
    static const bool verbose = qEnvironmentVariableIntValue("QUORLIN_CLI_VERBOSE") != 0;
    if (verbose)
        writeAll(stderr, msg.toUtf8() + '\n');
    if (type == QtFatalMsg)
        std::abort();
}

// -1 marks a pair not created yet. Once made, it stays open, and a later Interrupts uses it again.
int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signals = 0;
volatile std::sig_atomic_t g_lastSignal = 0;

// The event loop gets a few seconds to stop the answer and store what it must; after that,
// or at a second signal, the program ends whatever it is doing.
constexpr unsigned GraceSeconds = 3;

void onDeadline(int)
{
    ::_exit(128 + int(g_lastSignal));
}

void onSignal(int signal)
{
    // Stored before the alarm is set because onDeadline() builds the exit status from it: SIGINT
    // is 2, so 128 + 2 gives 130.
    g_lastSignal = signal;
    g_signals = g_signals + 1;
    if (g_signals > 1)
        ::_exit(128 + signal);
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
    ::alarm(GraceSeconds);
}

} // namespace

void out(const QString &text)
{
    writeAll(stdout, text.toUtf8());
}

void outPiece(const QString &text)
{
    static const bool terminal = stdoutIsTerminal();
    // One filter serves all calls, so any state it holds carries over from one piece to the next.
    static TerminalFilter filter;
    writeAll(stdout, terminal ? filter.filter(text).toUtf8() : text.toUtf8());
}

bool stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) != 0;
}

void err(const QString &text)
{
    QString line = text.simplified();
    writeAll(stderr, QStringLiteral("quorlin-cli: %1\n").arg(line).toUtf8());
}

void errText(const QString &text)
{
    writeAll(stderr, text.toUtf8());
}

bool stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) != 0;
}

QString readAllStdin()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(in.readAll());
}

void installLogHandler()
{
    qInstallMessageHandler(logHandler);
}

QuietStderr::QuietStderr()
{
    if (qEnvironmentVariableIntValue("QUORLIN_CLI_VERBOSE") != 0)
        return;
    // Text buffered so far still belongs on the real standard error, so it is flushed before the
    // descriptor changes.
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    m_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_saved >= 0)
        ::dup2(null, STDERR_FILENO);
    ::close(null);
}

QuietStderr::~QuietStderr()
{
    if (m_saved < 0)
        return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
}

QString chatFailure()
{
    return g_chatFailure;
}

void clearChatFailure()
{
    g_chatFailure.clear();
}

struct Interrupts::Impl {
    std::function<void()> onInterrupt;
    QSocketNotifier *notifier = nullptr;
    int interrupts = 0;
};

Interrupts::Interrupts(std::function<void()> onInterrupt) : m_impl(new Impl)
{
    m_impl->onInterrupt = std::move(onInterrupt);
    // Without a socket pair no handler is installed, and both signals keep the action they had.
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    m_impl->notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_impl->notifier, &QSocketNotifier::activated, m_impl->notifier, [impl = m_impl]() {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        if (++impl->interrupts > 1)
            return; // the signal handler itself ends the program
        if (impl->onInterrupt)
            impl->onInterrupt();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    struct sigaction deadline = {};
    deadline.sa_handler = onDeadline;
    sigemptyset(&deadline.sa_mask);
    ::sigaction(SIGALRM, &deadline, nullptr);
}

Interrupts::~Interrupts()
{
    release();
}

void Interrupts::release()
{
    if (!m_impl)
        return;
    // The default actions return first, so onSignal() is no longer called for a notifier that is
    // about to go.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    delete m_impl->notifier;
    delete m_impl;
    // Null makes a second call harmless: the destructor calls release() again after an explicit
    // one.
    m_impl = nullptr;
}

} // namespace CliIo
