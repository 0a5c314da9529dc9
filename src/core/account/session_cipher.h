#pragma once
// SessionCipher: how the signed-in session is kept in the settings store. A session holds
// bearer and refresh tokens, so it is never written in the clear: it is enciphered with the
// installation's cipher key in the same form as the stored model lists (Base64 of a random
// 16-byte IV followed by AES-256-CTR over the PKCS#7-padded text).
#include <QByteArray>
#include <QString>
#include <optional>

namespace SessionCipher {
// Throws QuorlinError when the cipher cannot be used (for example a key of the wrong size).
QString seal(const QByteArray &plain);
// nullopt when the text is not something seal() made with this installation's key.
std::optional<QByteArray> open(const QString &sealed);
} // namespace SessionCipher
