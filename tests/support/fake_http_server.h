#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of remote services. Each request is
// handed to a handler that answers with a status, headers and a body sent in chunks
// (with optional delays between them), or drops the connection.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <functional>

struct FakeRequest {
    QByteArray method;
    QByteArray path;      // path with query, as sent
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QUrl url() const { return QUrl(QString::fromLatin1(path)); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

struct FakeChunk {
    QByteArray data;
    int delayMs = 0; // wait before sending this chunk
};

struct FakeResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QList<FakeChunk> chunks;   // body pieces; sent with chunked encoding when `chunked`
    bool chunked = false;
    bool dropAfterChunks = false; // close the socket after the chunks, without finishing
    bool dropImmediately = false; // close without any answer
    int delayBeforeHeadersMs = 0;

    static FakeResponse json(int status, const QByteArray &body);
    static FakeResponse text(int status, const QByteArray &body,
                             const QByteArray &contentType = "text/plain; charset=utf-8");
    // Server-sent events: each element is sent as its own chunk.
    static FakeResponse stream(const QList<QByteArray> &pieces, int delayMs = 0,
                               const QByteArray &contentType = "text/event-stream");
    // A 200 answer that starts with `prefix` and goes on with spaces up to `totalBytes`,
    // sent in 64 KB chunks a millisecond apart: as good as endless for a client with a cap.
    static FakeResponse flood(const QByteArray &prefix, qint64 totalBytes,
                              const QByteArray &contentType = "application/json");
};

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;
    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1 on a free port; false when it cannot.
    bool start();
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT"
    const QList<FakeRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived();

private:
    void onNewConnection();
    void serve(QTcpSocket *socket, const FakeRequest &request);

    QTcpServer m_server;
    Handler m_handler;
    QList<FakeRequest> m_requests;
};
