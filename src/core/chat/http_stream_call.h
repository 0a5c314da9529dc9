#pragma once
// HttpStreamCall: one POST whose response body is read as it arrives. It owns its reply,
// watches the send and receive time-outs, and reports the outcome once:
//   - headers(status) when the status line is in, then body(bytes) for each piece of an
//     accepted status, then complete();
//   - rejected(status, whole body) for a status the caller does not accept;
//   - failed(message) for a transport failure, a time-out or a refused redirect.
// abort() stops the request at once and reports nothing more.
// Redirects are followed only to the request's own origin, so the keys in its headers never
// reach another host; the status reported is the final one. An error body is kept to its
// first MaxErrorBodyBytes.
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

class HttpStreamCall : public QObject {
    Q_OBJECT
public:
    // The chat clients' time-outs: sending, waiting for the next bytes, and the whole answer
    // (keep-alive comments reset the second, never the third).
    static constexpr int SendTimeoutMs = 60 * 1000;
    static constexpr int ReceiveTimeoutMs = 600 * 1000;
    static constexpr int TotalTimeoutMs = 30 * 60 * 1000;

    struct Options {
        int sendTimeoutMs = 0;    // until the request has been sent; 0 = none
        int receiveTimeoutMs = 0; // longest wait for the next bytes of the answer; 0 = none
        int totalTimeoutMs = TotalTimeoutMs; // the whole exchange, however the bytes trickle; 0 = none
        std::function<bool(int)> acceptStatus = [](int s) { return s >= 200 && s < 300; };
    };

    static constexpr qsizetype MaxErrorBodyBytes = 4096;

    HttpStreamCall(QNetworkAccessManager *nam, const QNetworkRequest &request, const QByteArray &body,
                   Options options, QObject *parent = nullptr);
    ~HttpStreamCall() override;

    void abort();
    bool isActive() const { return m_active; }
    int status() const { return m_status; }

Q_SIGNALS:
    void headers(int status);
    void body(const QByteArray &bytes);
    void complete();
    void rejected(int status, const QByteArray &body);
    void failed(const QString &message);

private:
    void onMetaData();
    void finishRejected();
    void onReadyRead();
    void onFinished();
    void onUploadProgress(qint64 sent, qint64 total);
    void startReceiving();
    void timeOut(const QString &message);
    void release();

    QPointer<QNetworkReply> m_reply;
    Options m_options;
    QTimer m_sendTimer;
    QTimer m_receiveTimer;
    QTimer m_deadlineTimer;
    QByteArray m_errorBody;
    int m_status = 0;
    bool m_headersSeen = false;
    bool m_sent = false;
    bool m_accepted = false;
    bool m_active = true;
};
