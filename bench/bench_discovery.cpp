// Looking for local model servers with nothing listening: the scan of the three usual ports
// beside one refused connection (the least any look at a port costs), and the scan of three
// servers that accept and never answer, which only the time-out ends. Both run on the event
// loop; the longest gap between two turns of the loop during a scan is reported beside the
// longest gap of the same loop left idle. Goals: under a second, and no gap a user could see.
#include "catalogue/model_discovery.h"
#include "ratio_reporter.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

namespace {

bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// The three usual ports when nothing listens there, else as many closed ones.
QList<LocalServerScan::Target> g_closed;
std::vector<std::unique_ptr<QTcpServer>> g_silent;
QList<LocalServerScan::Target> g_silentTargets;

// Turns of the event loop: the longest gap between two of them while `work` runs.
class LoopWatch {
public:
    LoopWatch()
    {
        m_tick.setInterval(0);
        QObject::connect(&m_tick, &QTimer::timeout, [this]() {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_tick.start();
    }
    double stop()
    {
        m_tick.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

double g_idleStallMs = 0;
double g_scanStallMs = 0;
double g_silentStallMs = 0;

void BM_RefusedConnection_Baseline(benchmark::State &state)
{
    const quint16 port = closedLocalPort();
    for (auto _ : state) {
        QTcpSocket socket;
        QEventLoop loop;
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        socket.connectToHost(QHostAddress::LocalHost, port);
        loop.exec();
        if (socket.state() == QAbstractSocket::ConnectedState)
            state.SkipWithError("something listens");
    }
}

void scanOnce(benchmark::State &state, const QList<LocalServerScan::Target> &targets, double *stall)
{
    LoopWatch watch;
    for (auto _ : state) {
        LocalServerScan scan;
        scan.setTargets(targets);
        QEventLoop loop;
        QObject::connect(&scan, &LocalServerScan::finished, &loop, &QEventLoop::quit);
        watch.start();
        scan.start();
        loop.exec();
        *stall = std::max(*stall, watch.stop());
        if (!scan.found().isEmpty())
            state.SkipWithError("a server answered");
    }
}

void BM_ScanUsualPorts_NothingListening(benchmark::State &state)
{
    scanOnce(state, g_closed, &g_scanStallMs);
}

void BM_ScanSilentServers(benchmark::State &state)
{
    scanOnce(state, g_silentTargets, &g_silentStallMs);
}

// The same loop with nothing to do, for as long as a scan of closed ports takes.
void BM_IdleLoop_Baseline(benchmark::State &state)
{
    LoopWatch watch;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        watch.start();
        loop.exec();
        g_idleStallMs = std::max(g_idleStallMs, watch.stop());
    }
}
} // namespace

BENCHMARK(BM_RefusedConnection_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanUsualPorts_NothingListening)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleLoop_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ScanSilentServers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const LocalServerScan::Target &t : LocalServerScan::usualTargets()) {
        const QUrl url(t.baseUrl);
        if (listening(quint16(url.port())))
            g_closed.append({t.name, QStringLiteral("http://127.0.0.1:%1/v1").arg(closedLocalPort())});
        else
            g_closed.append(t);
    }
    for (int i = 0; i < 3; ++i) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0))
            return 1;
        // accepted and kept open, never answered
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [s = server.get()]() {
            while (QTcpSocket *c = s->nextPendingConnection())
                c->setParent(s);
        });
        g_silentTargets.append({QStringLiteral("silent"), QStringLiteral("http://127.0.0.1:%1/v1").arg(server->serverPort())});
        g_silent.push_back(std::move(server));
    }
    for (const LocalServerScan::Target &t : std::as_const(g_closed))
        std::printf("target %s %s\n", qPrintable(t.name), qPrintable(t.baseUrl));
    RatioReporter reporter;
    reporter.addRatio("scan of the three usual ports / one refused connection",
                      "BM_ScanUsualPorts_NothingListening/real_time", "BM_RefusedConnection_Baseline/real_time", true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("scan of the three usual ports, nothing listening: %.1f ms (goal under 1000 ms)\n",
                reporter.seconds("BM_ScanUsualPorts_NothingListening/real_time", true) * 1000);
    std::printf("scan of three servers that never answer: %.0f ms (goal under 1000 ms)\n",
                reporter.seconds("BM_ScanSilentServers/iterations:3/real_time", true) * 1000);
    std::printf("longest turn of the event loop: %.1f ms scanning closed ports, %.1f ms scanning silent servers, "
                "%.1f ms idle\n",
                g_scanStallMs, g_silentStallMs, g_idleStallMs);
    if (g_idleStallMs > 0)
        std::printf("ratio longest loop turn while scanning / idle: %.2f\n", std::max(g_scanStallMs, g_silentStallMs) / g_idleStallMs);
    return 0;
}
