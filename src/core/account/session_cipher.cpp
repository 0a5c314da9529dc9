/*
 * Turns bytes into Base64 text and back with AES-256 in CTR mode; the text holds a random IV
 * followed by the padded data. seal() and open() share the key and this layout, so changing either
 * leaves text stored earlier unreadable. seal() throws when it fails, whereas open() answers
 * nullopt.
 */
#include "session_cipher.h"

#include "common/install_defaults.h"
#include "common/quorlin_error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <memory>

namespace {
constexpr int IvSize = 16;
constexpr int BlockSize = 16;

// The size is counted in UTF-8 bytes, not characters. OpenSSL takes the key as a bare pointer and
// reads 32 bytes, so a shorter one would be read past its end.
QByteArray cipherKey()
{
    const QByteArray key = InstallDefaults::value(InstallDefaults::ModelsCipherKey).toUtf8();
    if (key.size() != 32)
        throw QuorlinError(QStringLiteral("Session cipher key must be 32 bytes"));
    return key;
}

// AES-256-CTR is its own inverse.
QByteArray ctr(const QByteArray &key, const QByteArray &iv, const QByteArray &in)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    QByteArray out(in.size() + BlockSize, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(iv.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                             reinterpret_cast<const unsigned char *>(in.constData()),
                             int(in.size())) != 1)
        throw QuorlinError(QStringLiteral("Session cipher failed"));
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total,
                            &len) != 1)
        throw QuorlinError(QStringLiteral("Session cipher failed"));
    out.truncate(total + len);
    return out;
}
} // namespace

namespace SessionCipher {

QString seal(const QByteArray &plain)
{
    const QByteArray key = cipherKey();
    // Each call needs a new IV, since CTR repeats its key stream when key and IV are the same.
    QByteArray iv(IvSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), IvSize) != 1)
        throw QuorlinError(QStringLiteral("Session cipher failed"));
    // The padding is 1 to 16 bytes, each holding the count: 20 bytes get 12, and 32 bytes get a
    // full 16, so open() can always read the count from the last byte.
    const int pad = BlockSize - int(plain.size() % BlockSize);
    const QByteArray padded = plain + QByteArray(pad, char(pad));
    return QString::fromLatin1((iv + ctr(key, iv, padded)).toBase64());
}

std::optional<QByteArray> open(const QString &sealed)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        sealed.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Even empty input seals to IV plus one block, so anything shorter is rejected; this also
    // guarantees that back() below has a byte to read.
    if (!decoded || decoded.decoded.size() < IvSize + BlockSize
        || (decoded.decoded.size() - IvSize) % BlockSize != 0)
        return std::nullopt;
    try {
        const QByteArray plain =
            ctr(cipherKey(), decoded.decoded.left(IvSize), decoded.decoded.mid(IvSize));
        const int pad = static_cast<unsigned char>(plain.back());
        if (pad < 1 || pad > BlockSize)
            return std::nullopt;
        for (qsizetype i = plain.size() - pad; i < plain.size(); ++i)
            if (static_cast<unsigned char>(plain[i]) != pad)
                return std::nullopt;
        return plain.left(plain.size() - pad);
    } catch (const QuorlinError &) {
        // An unusable key ends here too, so callers cannot tell it from damaged text.
        return std::nullopt;
    }
}

} // namespace SessionCipher
