#pragma once
// The route of service-keyed models through the maker's model proxy service: the chosen
// proxy base URL and the joining of URL parts.
#include <QString>

namespace ProxyRoute {
// The key that marks a model served through the proxy.
inline const QString ServiceKey = QStringLiteral("key");

// The proxy base URL in use: the entry of `proxy_urls` (split at ";") at the stored
// `proxyurl_index`; an index out of range is replaced by a random one, which is stored.
// Empty when the list is empty.
QString getProxyUrl();

// `a` without one trailing "/", then "/" and `b` without one leading "/"; just `a` when
// that leaves `b` empty.
QString madeUrlFromTwoPath(const QString &a, const QString &b);
} // namespace ProxyRoute
