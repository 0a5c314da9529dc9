/*
 * Turns text into Base64 cipher text and back. Encryption takes the UTF-8 bytes through pkcs7Pad
 * and aes256Ctr and puts the IV in front; decryption splits the IV off and undoes the steps in
 * reverse order. encryptAES and decryptAES fetch the configured key and leave the rest to
 * encryptWith and decryptWith. Inner failures are caught once on the way out, where the prefix
 * naming the direction is added.
 */
#include "encryption_util.h"

#include "catalogue/failure_text.h"
#include "common/install_defaults.h"
#include "common/quorlin_error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr int KeySize = 32;
constexpr int BlockSize = 16;

// Lets the unique_ptr free the context on each way out of aes256Ctr, the throwing ones included.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-256-CTR is its own inverse: the same call enciphers and deciphers.
QByteArray aes256Ctr(const QByteArray &key, const QByteArray &iv, const QByteArray &input)
{
    // OpenSSL gets key and IV as bare pointers and reads 32 and 16 bytes from them, so a shorter
    // array has to be stopped here.
    if (key.size() != KeySize)
        throw QuorlinError(QStringLiteral("the key must be %1 bytes, not %2").arg(KeySize).arg(key.size()));
    if (iv.size() != BlockSize)
        throw QuorlinError(QStringLiteral("the IV must be %1 bytes, not %2").arg(BlockSize).arg(iv.size()));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw QuorlinError(QStringLiteral("cannot create a cipher context"));
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData()))
        != 1)
        throw QuorlinError(QStringLiteral("cannot initialise AES-256-CTR"));
    // One spare block covers the general output bound of EVP_EncryptUpdate; the buffer is cut to
    // the bytes really written below.
    QByteArray out(input.size() + BlockSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                          reinterpret_cast<const unsigned char *>(input.constData()), int(input.size()))
            != 1
        || EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written,
                               &finalWritten)
            != 1)
        throw QuorlinError(QStringLiteral("AES-256-CTR failed"));
    out.truncate(written + finalWritten);
    return out;
}

// Adds 1 to 16 bytes, each holding the number added: 5 bytes get 11 bytes of value 11, while 16
// bytes get a whole block of 16s. Because something is added even to full blocks and empty text,
// pkcs7Unpad can rely on the last byte.
QByteArray pkcs7Pad(const QByteArray &data)
{
    const int pad = BlockSize - int(data.size() % BlockSize);
    return data + QByteArray(pad, char(pad));
}

// Takes the count from the last byte and checks that the whole tail repeats it. A wrong key
// usually shows up here, as CTR itself deciphers with any key without an error.
QByteArray pkcs7Unpad(const QByteArray &data)
{
    if (data.isEmpty() || data.size() % BlockSize != 0)
        throw QuorlinError(QStringLiteral("Invalid padding"));
    const int pad = quint8(data.back());
    if (pad < 1 || pad > BlockSize)
        throw QuorlinError(QStringLiteral("Invalid padding"));
    for (qsizetype i = data.size() - pad; i < data.size(); ++i) {
        if (quint8(data.at(i)) != pad)
            throw QuorlinError(QStringLiteral("Invalid padding"));
    }
    return data.left(data.size() - pad);
}

} // namespace

QByteArray EncryptionUtil::configuredKey()
{
    // The length is counted in UTF-8 bytes, not characters: 32 characters of which one takes two
    // bytes make 33 and are refused.
    const QByteArray key = InstallDefaults::value(InstallDefaults::ModelsCipherKey).toUtf8();
    if (key.size() != KeySize)
        throw QuorlinError(QStringLiteral("the models cipher key of this installation must be %1 bytes, not %2")
                               .arg(KeySize)
                               .arg(key.size()));
    return key;
}

QString EncryptionUtil::encryptWith(const QString &plaintext, const QByteArray &key, const QByteArray &iv)
{
    try {
        const QByteArray cipher = aes256Ctr(key, iv, pkcs7Pad(plaintext.toUtf8()));
        // The IV travels in front so that decryptWith can find it: 5 bytes of text become 16 + 16
        // = 32 bytes, or 44 Base64 characters.
        return QString::fromLatin1((iv + cipher).toBase64());
    } catch (const std::exception &e) {
        throw QuorlinError(QStringLiteral("Encryption failed: ") + failureText(e));
    }
}

QString EncryptionUtil::encryptAES(const QString &plaintext)
{
    QByteArray key;
    QByteArray iv(BlockSize, Qt::Uninitialized);
    try {
        key = configuredKey();
        if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), BlockSize) != 1)
            throw QuorlinError(QStringLiteral("no random bytes for the IV"));
    } catch (const std::exception &e) {
        throw QuorlinError(QStringLiteral("Encryption failed: ") + failureText(e));
    }
    // Called outside the try block because encryptWith adds the "Encryption failed: " prefix
    // itself; inside, its failures would carry it twice.
    return encryptWith(plaintext, key, iv);
}

QString EncryptionUtil::decryptWith(const QString &encrypted, const QByteArray &key)
{
    try {
        // Without the abort flag Qt skips characters foreign to Base64, and damaged text would
        // decode to other bytes instead of failing.
        const auto decoded = QByteArray::fromBase64Encoding(
            encrypted.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw QuorlinError(QStringLiteral("Invalid Base64 text"));
        const QByteArray &bytes = *decoded;
        if (bytes.size() < BlockSize)
            throw QuorlinError(QStringLiteral("Invalid encrypted data"));
        const QByteArray cipher = bytes.mid(BlockSize);
        // Padded text fills whole blocks. A text holding just the IV passes this test with zero
        // bytes, which pkcs7Unpad then refuses.
        if (cipher.size() % BlockSize != 0)
            throw QuorlinError(QStringLiteral("Invalid encrypted data length"));
        const QByteArray plain = pkcs7Unpad(aes256Ctr(key, bytes.left(BlockSize), cipher));
        return QString::fromUtf8(plain);
    } catch (const std::exception &e) {
        throw QuorlinError(QStringLiteral("Decryption failed: ") + failureText(e));
    }
}

QString EncryptionUtil::decryptAES(const QString &encrypted)
{
    QByteArray key;
    try {
        key = configuredKey();
    } catch (const std::exception &e) {
        throw QuorlinError(QStringLiteral("Decryption failed: ") + failureText(e));
    }
    return decryptWith(encrypted, key);
}
