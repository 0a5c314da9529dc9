/*
 * Gives tests private paths, local service addresses, captured log lines and a way to wait for
 * asynchronous work. The log capture is one process-wide list behind a mutex: the message handler
 * appends to it, and LogCapture objects install that handler, read the list and finally put the
 * previous handler back. Waiting runs the event loop, so timers and sockets of the calling thread
 * go on working.
 */
#include "test_support.h"

#include <QTest>

#include "common/install_defaults.h"
#include "settings/app_setting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <functional>

TestEnvironment::TestEnvironment()
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (m_dir.path() + QStringLiteral("/documents")).toUtf8());
    qputenv("HOME", m_dir.path().toUtf8());
    AppSetting::setStoreFile(settingsFile());
}

TestEnvironment::~TestEnvironment()
{
    // This runs before m_dir is destroyed, so the store lets go of the path while the folder still
    // exists.
    AppSetting::setStoreFile(QString());
}

QString TestEnvironment::settingsFile() const
{
    return m_dir.path() + QStringLiteral("/settings.json");
}

QString useLocalServices(const QString &dir, const QString &baseUrl)
{
    QFile installed(InstallDefaults::filePath());
    if (!installed.open(QIODevice::ReadOnly))
        return QString();
    // Starting from the installed object keeps the keys that are not replaced below.
    QJsonObject defaults = QJsonDocument::fromJson(installed.readAll()).object();
    for (const char *key : {InstallDefaults::ConfigServiceBaseUrl, InstallDefaults::AuthApiBaseUrl,
                            InstallDefaults::GetIpUrlSimple, InstallDefaults::GetIpUrlDefault,
                            InstallDefaults::EmailVerifyUrl})
        defaults[QLatin1String(key)] = baseUrl;
    QJsonArray proxies;
    for (int i = 0; i < 4; ++i)
        proxies.append(baseUrl);
    defaults[QLatin1String(InstallDefaults::ProxyUrls)] = proxies;
    const QString path = dir + QStringLiteral("/defaults.json");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(defaults).toJson()) < 0)
        return QString();
    // Closing writes out QFile's buffer, so the file is complete before reload gets its path.
    out.close();
    InstallDefaults::reload(path);
    return path;
}

namespace {
QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
int g_depth = 0;

void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        QMutexLocker lock(&g_mutex);
        g_lines << msg;
    }
    if (g_previous && (qEnvironmentVariableIsSet("QUORLIN_TEST_VERBOSE") || type >= QtCriticalMsg))
        g_previous(type, ctx, msg);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_mutex);
    // Only the outermost capture swaps handlers. With two alive g_depth is 2, and the inner one's
    // end leaves 1, so recording continues. The list is shared: starting an inner capture also
    // empties what the outer one had recorded.
    if (g_depth++ == 0)
        g_previous = qInstallMessageHandler(handler);
    g_lines.clear();
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_mutex);
    if (--g_depth == 0)
        qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

bool LogCapture::contains(const QString &text) const
{
    // count takes g_mutex itself; the mutex is not recursive, so it must not be locked here as
    // well.
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker lock(&g_mutex);
    int n = 0;
    for (const auto &l : g_lines)
        if (l.contains(text))
            ++n;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // The last check catches a condition that became true during the final round of events. It
        // also means that pred runs even with a timeout of 0.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns as soon as nothing is pending, so this pause keeps the loop from
        // using a full core.
        QThread::msleep(1);
    }
    return true;
}

quint16 closedLocalPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

void addLightAndDarkRows()
{
    // QTest accepts columns and rows only while a test's _data function runs, so call this from
    // there.
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}
