#pragma once
// SafeRedirects: requests that carry a key (Authorization, x-api-key, x-goog-api-key, the
// account backend's apikey) follow a redirect only to the same origin (scheme, host and
// port), so the key never travels to another host. A redirect elsewhere ends the request.
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkReply;
class QNetworkRequest;

namespace SafeRedirects {
inline constexpr int MaxRedirects = 5;

// Asks the manager to let `watch` decide on each redirect.
void prepare(QNetworkRequest &request);
// Follows same-origin redirects of `reply`; aborts it on any other, after calling
// `refused` with the message to report.
void watch(QNetworkReply *reply, std::function<void(const QString &message)> refused);
bool sameOrigin(const QUrl &a, const QUrl &b);
QString refusalMessage(const QUrl &target);
} // namespace SafeRedirects
