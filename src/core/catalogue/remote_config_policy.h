#pragma once
// RemoteConfigPolicy: what the configuration service may write into the settings store.
// The service is outside input: it may set the keys it owns (the model-list version, the
// download and service addresses, the system prompt...) and add settings nobody has yet,
// but it never overwrites what this installation keeps for itself (custom models, the
// session, the device id, the user's choices, the last ids). A service address it sets
// must be https; plain http is accepted only for a loopback host (local test servers).
#include <QString>
#include <optional>

namespace RemoteConfigPolicy {
// Why the entry `name` = `value` is refused, or nothing when it may be written.
std::optional<QString> refusal(const QString &name, const QString &value);
// True for the keys that only this installation writes.
bool isLocalKey(const QString &name);
// True for an https URL with a host, or an http URL whose host is a loopback address.
bool isSecureServiceUrl(const QString &url);
} // namespace RemoteConfigPolicy
