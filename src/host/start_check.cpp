/*
 * Checks that the started application really came up and ends the process with a result. arm()
 * starts a repeating timer; on each tick missingParts() sorts the parts it looks for into found
 * and missing. The first tick with nothing missing prints a pass, saves a screenshot if one was
 * asked for, and exits with 0. If parts are still missing after the deadline, both lists go to
 * stderr and the exit code is 1.
 */
#include "start_check.h"

#include "common/install_defaults.h"
#include "i18n/app_languages.h"
#include "store/database_service.h"
#include "theme/translation_controller.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

// One look each 100 ms until 60 seconds have passed, so roughly 600 looks at most.
constexpr int PollMs = 100;
constexpr qint64 DeadlineMs = 60000;

// `--screenshot FILE` after `--smoke-test`: where to save the window once it came up.
QString screenshotPath()
{
    const QStringList args = QCoreApplication::arguments();
    const qsizetype i = args.indexOf(QStringLiteral("--screenshot"));
    // With `--screenshot` as the last argument there is no file name after it, and the empty
    // result means no picture.
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

// Hidden windows and windows that are not Qt Quick are passed over; null until a visible one
// exists.
QQuickWindow *mainWindow()
{
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (auto *q = qobject_cast<QQuickWindow *>(w); q && q->isVisible())
            return q;
    return nullptr;
}

// The window as drawn on the next frame, saved as PNG; then `done`.
void saveScreenshot(const QString &path, std::function<void()> done)
{
    QQuickWindow *window = mainWindow();
    if (!window || path.isEmpty())
        return done();
    // The lambda needs the handle to disconnect itself, but connect() returns it only after the
    // lambda is built, so both share it through the heap.
    auto *connection = new QMetaObject::Connection;
    *connection = QObject::connect(window, &QQuickWindow::afterFrameEnd, window, [=] {
        QObject::disconnect(*connection);
        delete connection;
        // grabWindow() renders the scene itself, so it waits until the frame handler has returned
        // to the event loop.
        QTimer::singleShot(0, window, [=] {
            const QImage image = window->grabWindow();
            if (!image.save(path))
                std::fprintf(stderr, "Screenshot could not be saved: %s\n", qPrintable(path));
            // Runs after a failed save too, so a missing picture does not turn a passed check into
            // a failure.
            done();
        });
    });
    // Asks for a new frame; an idle window might otherwise draw none and the handler would not
    // run.
    window->update();
}

// Appends to `found` without clearing it, so the caller passes a fresh list for each look. An
// empty result means the check has passed.
QStringList missingParts(QStringList &found)
{
    QStringList missing;
    QQuickWindow *window = mainWindow();
    (window && window->isExposed() ? found : missing) << QStringLiteral("window");

    // The workspace has left its loading screen.
    QObject *workspace = nullptr;
    // The controller is found by its class name as a string, so renaming that class makes this
    // part count as missing.
    if (window)
        for (QObject *o : window->findChildren<QObject *>())
            if (o->inherits("WorkspaceController"))
                workspace = o;
    if (workspace && !workspace->property("isLoading").toBool())
        found << QStringLiteral("workspace");
    else
        missing << (workspace ? QStringLiteral("workspace (still loading)") : QStringLiteral("workspace"));

    // An exception leaves this false, so the notebook counts as missing now and is looked for
    // again on the next tick.
    bool hasDefault = false;
    try {
        for (const Notebook &nb : DatabaseService::instance().getNotebooks())
            hasDefault = hasDefault || nb.id == QLatin1String("Default");
    } catch (const std::exception &) {
        // not opened yet
    }
    if (hasDefault)
        found << QStringLiteral("notebook Default in ") + DatabaseService::instance().databaseFolder();
    else
        missing << QStringLiteral("notebook Default");

    const QString key = QStringLiteral("aichatpage.new_chat");
    const QString text = TranslationController::instance()->translate(key);
    // A text equal to its key means that no translation was applied, so it counts as missing like
    // an empty one.
    if (!text.isEmpty() && text != key)
        found << QStringLiteral("translations (%1: \"%2\")")
                     .arg(TranslationController::instance()->currentLocale(), text);
    else
        missing << QStringLiteral("translations");

    // The first language's flag stands for the assets as a whole; other files are not looked at.
    const auto &languages = AppLanguages::all();
    if (!languages.isEmpty() && QFileInfo::exists(AppLanguages::flagIconPath(languages.first())))
        found << QStringLiteral("assets in ") + assetsDir();
    else
        missing << QStringLiteral("assets");

    // An icon that did not come from a theme has no name and is reported as built in.
    if (!QGuiApplication::windowIcon().isNull())
        found << QStringLiteral("icon ")
                + (QGuiApplication::windowIcon().name().isEmpty() ? QStringLiteral("(built in)")
                                                                   : QGuiApplication::windowIcon().name());
    else
        missing << QStringLiteral("icon");
    return missing;
}

} // namespace

namespace StartCheck {

// Needs the application object to exist, since the timer is its child, and a running event loop to
// deliver the ticks.
void arm()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock] {
        QStringList found;
        const QStringList missing = missingParts(found);
        const bool late = clock->elapsed() > DeadlineMs;
        // Lateness matters only while something is missing: a tick after 60100 ms that finds
        // everything still passes.
        if (!missing.isEmpty() && !late)
            return;
        // Stopped before the clock is deleted: the screenshot waits in the event loop, where
        // another tick would use the deleted clock.
        timer->stop();
        delete clock;
        if (missing.isEmpty()) {
            std::printf("Smoke test passed: %s\n", qPrintable(found.join(QStringLiteral("; "))));
            std::fflush(stdout);
            saveScreenshot(screenshotPath(), [] { QCoreApplication::exit(0); });
        } else {
            std::fprintf(stderr, "Smoke test failed, missing: %s (found: %s)\n",
                         qPrintable(missing.join(QStringLiteral(", "))),
                         qPrintable(found.join(QStringLiteral("; "))));
            QCoreApplication::exit(1);
        }
    });
    timer->start(PollMs);
}

} // namespace StartCheck
