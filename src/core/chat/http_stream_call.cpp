#include "http_stream_call.h"

#include "catalogue/custom_model_form.h"
#include "common/safe_redirects.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

HttpStreamCall::HttpStreamCall(QNetworkAccessManager *nam, const QNetworkRequest &request,
                               const QByteArray &body, Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_sendTimer.setSingleShot(true);
    m_receiveTimer.setSingleShot(true);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_sendTimer, &QTimer::timeout, this, [this]() {
        timeOut(QStringLiteral("Send timeout: the request was not sent within %1 s")
                    .arg(m_options.sendTimeoutMs / 1000.0));
    });
    connect(&m_receiveTimer, &QTimer::timeout, this, [this]() {
        timeOut(QStringLiteral("Receive timeout: no data received for %1 s")
                    .arg(m_options.receiveTimeoutMs / 1000.0));
    });
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this]() {
        timeOut(QStringLiteral("Deadline: the answer took longer than %1 s").arg(m_options.totalTimeoutMs / 1000.0));
    });

    QNetworkRequest req(request);
    // a streamed answer must not be cut by a cache or a redirect policy of the manager
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    SafeRedirects::prepare(req);
    m_reply = nam->post(req, body);
    SafeRedirects::watch(m_reply, [this](const QString &message) { timeOut(message); });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpStreamCall::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpStreamCall::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HttpStreamCall::onFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &HttpStreamCall::onUploadProgress);
    // the manager may go away first: its replies go with it
    connect(m_reply, &QObject::destroyed, this, [this]() {
        if (m_active) {
            m_active = false;
            m_sendTimer.stop();
            m_receiveTimer.stop();
            m_deadlineTimer.stop();
            Q_EMIT failed(QStringLiteral("The request was dropped"));
        }
    });
    if (m_options.totalTimeoutMs > 0)
        m_deadlineTimer.start(m_options.totalTimeoutMs);
    if (m_options.sendTimeoutMs > 0)
        m_sendTimer.start(m_options.sendTimeoutMs);
    else
        startReceiving();
}

HttpStreamCall::~HttpStreamCall()
{
    m_active = false;
    release();
}

void HttpStreamCall::abort()
{
    if (!m_active)
        return;
    m_active = false;
    release();
}

void HttpStreamCall::release()
{
    m_sendTimer.stop();
    m_receiveTimer.stop();
    m_deadlineTimer.stop();
    if (QNetworkReply *reply = m_reply.data()) {
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
}

void HttpStreamCall::onUploadProgress(qint64 sent, qint64 total)
{
    if (total > 0 && sent >= total)
        startReceiving();
}

void HttpStreamCall::startReceiving()
{
    if (!m_active || m_sent)
        return;
    m_sent = true;
    m_sendTimer.stop();
    if (m_options.receiveTimeoutMs > 0)
        m_receiveTimer.start(m_options.receiveTimeoutMs);
}

void HttpStreamCall::onMetaData()
{
    if (!m_active || m_headersSeen || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    // a redirect that is being followed: the answer comes with the next response
    if (isRedirectStatus(status.toInt()) && m_reply->hasRawHeader("Location") && m_reply->isRunning())
        return;
    m_headersSeen = true;
    m_status = status.toInt();
    m_accepted = !m_options.acceptStatus || m_options.acceptStatus(m_status);
    startReceiving();
    Q_EMIT headers(m_status);
}

void HttpStreamCall::onReadyRead()
{
    if (!m_active || !m_reply)
        return;
    if (!m_headersSeen)
        onMetaData();
    if (m_options.receiveTimeoutMs > 0)
        m_receiveTimer.start(m_options.receiveTimeoutMs);
    const QByteArray bytes = m_reply->readAll();
    if (bytes.isEmpty() || !m_active || !m_headersSeen)
        return; // nothing, or the body of a redirect being followed
    if (m_accepted) {
        Q_EMIT body(bytes);
        return;
    }
    // an error body only explains the status: its start is enough
    m_errorBody += bytes.left(MaxErrorBodyBytes - m_errorBody.size());
    if (m_errorBody.size() >= MaxErrorBodyBytes)
        finishRejected();
}

void HttpStreamCall::finishRejected()
{
    m_active = false;
    release();
    Q_EMIT rejected(m_status, m_errorBody);
}

void HttpStreamCall::onFinished()
{
    if (!m_active || !m_reply)
        return;
    if (!m_headersSeen)
        onMetaData();
    if (!m_active || !m_reply)
        return;
    if (!m_headersSeen) {
        // a redirect that was not followed (too many of them): its status is the answer
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_headersSeen = true;
            m_status = status.toInt();
            m_accepted = !m_options.acceptStatus || m_options.acceptStatus(m_status);
        }
    }
    // bytes that arrived together with the end
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();
    if (!m_active || !m_reply)
        return;
    const QNetworkReply::NetworkError error = m_reply->error();
    QString errorText = m_reply->errorString();
    // a refused connection to the user's own machine or network is a local server that is not
    // started: say so, the transport's "Connection refused" means little to most people
    if (error == QNetworkReply::ConnectionRefusedError && CustomModelForm::isLocalAddress(m_reply->url().toString()))
        errorText = QStringLiteral("The local server at %1 is not running (connection refused)")
                        .arg(m_reply->url().authority());
    if (m_headersSeen && !m_accepted) {
        finishRejected();
        return;
    }
    m_active = false;
    release();
    // an HTTP error status that the caller accepts is not a transport failure
    const int e = int(error);
    const bool statusError = (e >= 201 && e <= 299) || e == QNetworkReply::ProtocolInvalidOperationError
        || (e >= 401 && e <= 499);
    const bool transport = error != QNetworkReply::NoError && !(m_headersSeen && statusError);
    if (transport)
        Q_EMIT failed(errorText);
    else
        Q_EMIT complete();
}

void HttpStreamCall::timeOut(const QString &message)
{
    if (!m_active)
        return;
    m_active = false;
    release();
    Q_EMIT failed(message);
}
