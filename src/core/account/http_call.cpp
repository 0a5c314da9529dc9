#include "http_call.h"

#include "common/capped_body.h"
#include "common/quorlin_error.h"
#include "common/safe_redirects.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <memory>

bool HttpReply::transportFailed() const
{
    if (status == 0)
        return error != QNetworkReply::NoError;
    // With a status line, only connection-level errors mean the answer is incomplete; the
    // other codes merely mirror the HTTP status.
    const int e = int(error);
    return (e > 0 && e < 200) || error == QNetworkReply::ProtocolFailure;
}

QFuture<HttpReply> sendHttp(QNetworkAccessManager *nam, const QNetworkRequest &request,
                            const QByteArray &verb, const QByteArray &body, qint64 maxAnswerBytes)
{
    auto promise = std::make_shared<QPromise<HttpReply>>();
    promise->start();
    // the backend's key and the session token never follow a redirect to another host
    QNetworkRequest req(request);
    SafeRedirects::prepare(req);
    QNetworkReply *reply = verb == "GET" && body.isEmpty()
        ? nam->get(req)
        : nam->sendCustomRequest(req, verb, body);
    const auto answer = CappedBody::attach(reply, maxAnswerBytes);
    auto refused = std::make_shared<QString>();
    SafeRedirects::watch(reply, [refused](const QString &message) { *refused = message; });
    QObject::connect(reply, &QNetworkReply::finished, reply, [promise, reply, refused, answer] {
        HttpReply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.error = reply->error();
        r.errorString = refused->isEmpty() ? reply->errorString() : *refused;
        if (!refused->isEmpty()) {
            r.status = 0; // no answer from the backend itself
            r.error = QNetworkReply::OperationCanceledError;
        }
        r.body = answer->take(reply);
        if (answer->tooLarge()) {
            r.status = 0; // what arrived is no answer
            r.error = QNetworkReply::OperationCanceledError;
            r.errorString = answer->message();
        }
        reply->deleteLater();
        promise->addResult(std::move(r));
        promise->finish();
    });
    return promise->future();
}

QString exceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuorlinError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
