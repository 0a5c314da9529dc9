#pragma once
// EncryptionUtil: the enciphered form of the stored model lists. Base64 of a fresh 16-byte
// IV followed by AES-256-CTR (the whole IV block counts up big-endian) over the
// PKCS#7-padded UTF-8 text. The key is the installation's 32-character models cipher key.
#include <QByteArray>
#include <QString>

class EncryptionUtil {
public:
    // Throws QuorlinError "Encryption failed: " + cause.
    static QString encryptAES(const QString &plaintext);
    // Throws QuorlinError "Decryption failed: " + cause. Malformed UTF-8 in the deciphered
    // bytes is replaced, not refused.
    static QString decryptAES(const QString &encrypted);

    // The same with an explicit key (32 bytes) and, for encryption, IV (16 bytes): the
    // building blocks of the two above, open for checks against fixed vectors.
    static QString encryptWith(const QString &plaintext, const QByteArray &key, const QByteArray &iv);
    static QString decryptWith(const QString &encrypted, const QByteArray &key);

    // The configured key as bytes; throws QuorlinError when it is not 32 bytes long.
    static QByteArray configuredKey();
};
