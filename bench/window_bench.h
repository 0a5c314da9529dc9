#pragma once
// Pieces the window benchmarks share: the process's CPU time and resident memory, turning the
// event loop calmly until a condition holds or the next frame is on screen, a window loaded
// from QML, and the main window's "usable" state.
#include "workspace/workspace_controller.h"

#include <QEventLoop>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace WindowBench {

// CPU time of the whole process (all threads: the render thread and the GL rasteriser's).
inline double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Runs the event loop until `done` holds or `timeoutMs` pass, looking 20 times a second: unlike
// the tests' waitUntil it does not spin, so the CPU measured around it is the window's.
inline bool waitCalmly(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(50);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Runs the event loop until the window has shown its next frame.
inline bool waitForFrame(QQuickWindow *window)
{
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    window->requestUpdate();
    return loop.exec() == 0;
}

// A window from a QML file or text, loaded and drawn once.
struct Window {
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    bool load(const QUrl &url, const QByteArray &qml = {})
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        if (qml.isEmpty())
            engine->load(url);
        else
            engine->loadData(qml, url);
        window = engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        return window && waitForFrame(window);
    }
};

// The main window is usable: the loading screen gone, the message input shown and enabled.
inline bool workspaceUsable(QQuickWindow *window)
{
    const auto *ws = window->findChild<WorkspaceController *>();
    const auto *input = window->findChild<QQuickItem *>(QStringLiteral("messageInput"));
    return ws && !ws->isLoading() && input && input->isVisible() && input->isEnabled();
}

} // namespace WindowBench
