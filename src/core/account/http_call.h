#pragma once
// One HTTP exchange as a future that always finishes with what happened (status, body,
// transport failure): the callers decide what counts as an error. Plus the small future
// helpers the account classes share.
#include <QByteArray>
#include <QFuture>
#include <QNetworkReply>
#include <QPromise>
#include <QString>
#include <QList>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

class QNetworkAccessManager;
class QNetworkRequest;

struct HttpReply {
    int status = 0; // 0 when no HTTP answer arrived
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;

    // The exchange broke down below HTTP: refused, dropped, timed out, unreadable answer.
    bool transportFailed() const;
};

// Largest answer an account call reads; the backend's answers are small JSON documents.
inline constexpr qint64 MaxHttpAnswerBytes = 1024 * 1024;

// Sends `verb` with `body` (nothing for GET). The reply is owned and deleted here. An
// answer longer than `maxAnswerBytes` is cut off: the transfer stops and the reply reads
// as a transport failure saying so.
QFuture<HttpReply> sendHttp(QNetworkAccessManager *nam, const QNetworkRequest &request,
                            const QByteArray &verb, const QByteArray &body = {},
                            qint64 maxAnswerBytes = MaxHttpAnswerBytes);

template <typename T>
QFuture<T> failedFuture(std::exception_ptr error)
{
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// One operation that several callers may wait for at once. A QFuture takes a single
// continuation, so each waiter gets a future of its own, settled when the operation ends.
template <typename T>
class FanOut {
public:
    bool active() const { return m_active; }
    void start() { m_active = true; }
    QFuture<T> join()
    {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        m_waiters.append(promise);
        return promise->future();
    }
    template <typename... V>
    void resolve(const V &...value)
    {
        m_active = false;
        const auto waiters = std::exchange(m_waiters, {});
        for (const auto &p : waiters) {
            if constexpr (!std::is_void_v<T>)
                p->addResult(value...);
            p->finish();
        }
    }
    void fail(std::exception_ptr error)
    {
        m_active = false;
        const auto waiters = std::exchange(m_waiters, {});
        for (const auto &p : waiters) {
            p->setException(error);
            p->finish();
        }
    }

private:
    bool m_active = false;
    QList<std::shared_ptr<QPromise<T>>> m_waiters;
};

// The message of a caught exception, for log lines.
QString exceptionText(std::exception_ptr error);
