/*
 * Answers HTTP requests on a loopback socket with scripted replies that can be slow, streamed or
 * cut off. Each connection gathers bytes until a request is whole, records it, emits
 * requestReceived and passes it to serve, which asks the handler for a FakeResponse and writes its
 * chunks in order. Delays are timers, so nothing moves unless the thread's event loop runs. A
 * request that arrives before a handler is set gets a 404.
 */
#include "fake_http_server.h"

#include <QTcpSocket>
#include <QTimer>
#include <memory>

FakeResponse FakeResponse::json(int status, const QByteArray &body)
{
    return text(status, body, "application/json");
}

FakeResponse FakeResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    FakeResponse r;
    r.status = status;
    r.headers.append({"Content-Type", contentType});
    r.chunks.append({body, 0});
    return r;
}

FakeResponse FakeResponse::flood(const QByteArray &prefix, qint64 totalBytes, const QByteArray &contentType)
{
    const qsizetype piece = 64 * 1024;
    const QByteArray spaces(piece, ' '); // shared by every chunk
    QList<QByteArray> pieces{prefix};
    // Only whole pieces are added, so the body can pass totalBytes by less than one piece: with a
    // 10-byte prefix and totalBytes 100000, sent goes 10, 65546, 131082, and 131082 bytes are
    // sent.
    for (qint64 sent = prefix.size(); sent < totalBytes; sent += piece)
        pieces.append(spaces);
    return stream(pieces, 1, contentType);
}

FakeResponse FakeResponse::stream(const QList<QByteArray> &pieces, int delayMs, const QByteArray &contentType)
{
    FakeResponse r;
    r.status = 200;
    r.chunked = true;
    r.headers.append({"Content-Type", contentType});
    for (const auto &p : pieces)
        r.chunks.append({p, delayMs});
    return r;
}

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::start()
{
    // Port 0 lets the system choose a free port, so port() and baseUrl() are of use only after
    // this succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The lambda keeps this buffer for the connection's life, because a request may be spread
        // over several readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer]() {
            buffer->append(socket->readAll());
            // One read can bring more than one request, so parsing goes on until what is left is
            // incomplete.
            for (;;) {
                const int headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                FakeRequest req;
                const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                req.method = first.value(0);
                req.path = first.value(1);
                for (int i = 1; i < lines.size(); ++i) {
                    const QByteArray line = lines[i].trimmed();
                    const int colon = line.indexOf(':');
                    if (colon > 0)
                        req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
                }
                // A missing Content-Length counts as 0. With headerEnd 50 and length 10, the
                // request is whole at 64 bytes; until then the buffer stays as it is and the
                // headers are parsed again on the next read.
                const int length = req.headers.value("content-length").toInt();
                if (buffer->size() < headerEnd + 4 + length)
                    return;
                req.body = buffer->mid(headerEnd + 4, length);
                buffer->remove(0, headerEnd + 4 + length);
                m_requests.append(req);
                Q_EMIT requestReceived();
                serve(socket, req);
            }
        });
    }
}

void FakeHttpServer::serve(QTcpSocket *socket, const FakeRequest &request)
{
    const FakeResponse resp = m_handler ? m_handler(request) : FakeResponse::text(404, "no handler");
    // The socket deletes itself after disconnecting, so a delayed step checks this guard, which is
    // null by then.
    QPointer<QTcpSocket> guard(socket);
    if (resp.dropImmediately) {
        socket->abort();
        return;
    }

    auto sendAll = [guard, resp]() {
        if (!guard)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(resp.status) + " Status\r\n";
        for (const auto &h : resp.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (resp.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            qsizetype total = 0;
            for (const auto &c : resp.chunks)
                total += c.data.size();
            head += "Content-Length: " + QByteArray::number(total) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        guard->write(head);
        guard->flush();

        // send chunks one after another, each after its delay
        auto index = std::make_shared<int>(0);
        // The closure holds a pointer to itself so that it survives between timers, after sendAll
        // has returned.
        auto step = std::make_shared<std::function<void()>>();
        *step = [guard, resp, index, step]() {
            if (!guard)
                return;
            if (*index >= resp.chunks.size()) {
                if (resp.dropAfterChunks) {
                    guard->abort();
                } else {
                    // The zero-size chunk ends a chunked body; the abort branch omits it, so the
                    // client sees the body cut short.
                    if (resp.chunked)
                        guard->write("0\r\n\r\n");
                    guard->flush();
                    guard->disconnectFromHost();
                }
                *step = nullptr; // break the cycle
                return;
            }
            const FakeChunk chunk = resp.chunks.at(*index);
            auto send = [guard, resp, chunk, index, step]() {
                if (!guard || !*step)
                    return;
                // Chunk sizes are hexadecimal: 26 bytes are announced as "1a". An empty piece
                // would read as the end of the body, so it is not written, though its delay still
                // applies.
                if (resp.chunked) {
                    if (!chunk.data.isEmpty())
                        guard->write(QByteArray::number(chunk.data.size(), 16) + "\r\n" + chunk.data + "\r\n");
                } else {
                    guard->write(chunk.data);
                }
                guard->flush();
                ++*index;
                (*step)();
            };
            if (chunk.delayMs > 0)
                QTimer::singleShot(chunk.delayMs, guard, send);
            else
                send();
        };
        (*step)();
    };
    if (resp.delayBeforeHeadersMs > 0)
        QTimer::singleShot(resp.delayBeforeHeadersMs, socket, sendAll);
    else
        sendAll();
}
