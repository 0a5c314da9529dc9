#pragma once
// NetworkService: the streamed POST of the Workers AI client. Sends a JSON body with a
// bearer key, reads the answer as server-sent "data: " lines and turns each event into a
// text piece. Any status is read; a status other than 200 fails with the whole body.
#include "chat/http_stream_call.h"
#include "chat/text_stream.h"
#include "store/conversation_codec.h" // OrderedJson

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;

class NetworkService : public QObject {
    Q_OBJECT
public:
    static constexpr int SendTimeoutMs = HttpStreamCall::SendTimeoutMs;
    static constexpr int ReceiveTimeoutMs = HttpStreamCall::ReceiveTimeoutMs;

    // Uses `nam` for its requests (it must outlive the service's streams), or one of its own.
    explicit NetworkService(QNetworkAccessManager *nam = nullptr, QObject *parent = nullptr);

    TextStreamPtr postStream(const QUrl &url, const QString &apiKey, const OrderedJson &body);
    static std::optional<QString> _extractStreamContent(const OrderedJson &event);

    // Tests shorten the time-outs.
    void setTimeouts(int sendMs, int receiveMs, int totalMs = HttpStreamCall::TotalTimeoutMs)
    {
        m_sendTimeoutMs = sendMs;
        m_receiveTimeoutMs = receiveMs;
        m_totalTimeoutMs = totalMs;
    }

private:
    QPointer<QNetworkAccessManager> m_nam;
    int m_sendTimeoutMs = SendTimeoutMs;
    int m_receiveTimeoutMs = ReceiveTimeoutMs;
    int m_totalTimeoutMs = HttpStreamCall::TotalTimeoutMs;
};
