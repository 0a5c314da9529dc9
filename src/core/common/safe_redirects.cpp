/*
 * Puts a decision in front of redirects. A request goes through prepare before it is sent, and its
 * reply through watch straight afterwards; under this policy Qt waits for redirectAllowed before
 * it follows. watch either emits that signal or reports the refusal and aborts.
 */
#include "safe_redirects.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace SafeRedirects {

void prepare(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &u) {
        const QString scheme = u.scheme().toLower();
        return u.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

QString refusalMessage(const QUrl &target)
{
    return QStringLiteral("Redirect to another origin refused: %1")
        .arg(target.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

void watch(QNetworkReply *reply, std::function<void(const QString &)> refused)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refused = std::move(refused)](const QUrl &url) {
        const QUrl target = reply->url().resolved(url);
        // Compared with the request as it was posted, not with the previous hop.
        if (sameOrigin(reply->request().url(), target)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        // Reported first, because abort() makes the reply emit finished().
        if (refused)
            refused(refusalMessage(target));
        reply->abort();
    });
}

} // namespace SafeRedirects
