/*
 * Decides at start whether this process becomes the running instance or hands over to one that
 * already runs. claim() first acts as a client through askRunning(), and listens on the same name
 * only when nobody answers. In the listening process, onConnection() reads the request line and
 * emits activationRequested(). raiseWindows() is separate and has to be called by whoever handles
 * that signal.
 */
#include "single_instance.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWindow>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");
// Limits each of the three waits in askRunning() separately, so they can add up to about three
// seconds.
constexpr int kConnectMs = 1000;
} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent),
      m_name(name.isEmpty() ? serverNameFor(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)) : name)
{
    // only this user may connect
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::serverNameFor(const QString &dataFolder)
{
    QString user;
#ifdef Q_OS_UNIX
    user = QString::number(::getuid());
#else
    user = qEnvironmentVariable("USERNAME");
#endif
    // Sixteen hex digits keep the name short and free of path separators. User id 1000 gives
    // "quorlin-1000-" followed by those digits.
    const QByteArray folder = QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("quorlin-%1-%2").arg(user, QString::fromLatin1(folder));
}

bool SingleInstance::askRunning()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    // The answer is already settled as true: an accepted connection shows that another process
    // owns the name, even if the write does not finish.
    socket.write(kActivate);
    socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    // Disconnecting may complete at once, and waitForDisconnected() must not be called on an
    // unconnected socket.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMs);
    return true;
}

bool SingleInstance::claim()
{
    if (askRunning())
        return false;
    if (m_server.listen(m_name))
        return true;
    // Another instance may have started just now; otherwise the name is left over from a
    // process that ended without closing it.
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        if (askRunning())
            return false;
        // Reached only after a second unanswered request, since removing the name of a live
        // instance would cut it off from later starts.
        QLocalServer::removeServer(m_name);
        if (m_server.listen(m_name))
            return true;
    }
    // No socket at all (an unusual system): run without the single-instance guard.
    return true;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            // a short, fixed request; anything else is ignored
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            // The request may arrive in pieces; without a full line, the next readyRead tries
            // again.
            if (!socket->canReadLine())
                return;
            if (socket->readLine(64) == kActivate)
                Q_EMIT activationRequested();
            socket->disconnectFromServer();
        });
    }
}

void SingleInstance::raiseWindows()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows) {
        // Windows that are hidden but not minimised stay hidden.
        if (!w->isVisible() && w->windowState() != Qt::WindowMinimized)
            continue;
        if (w->windowState() & Qt::WindowMinimized)
            w->showNormal();
        w->raise();
        w->requestActivate();
    }
}
