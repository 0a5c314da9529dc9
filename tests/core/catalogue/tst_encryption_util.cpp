/*
 * Checks text encryption from three sides: text must survive a round trip, the bytes must match
 * CTR output worked out separately from OpenSSL or a published vector, and bad input or a bad key
 * must raise QuorlinError. The format under test is Base64 of a 16-byte IV followed by the
 * PKCS#7-padded ciphertext. encryptAES and decryptAES take their key from what InstallDefaults has
 * loaded, while encryptWith and decryptWith are handed one, so the exact-byte tests use the latter
 * pair.
 */
#include "catalogue/encryption_util.h"
#include "common/install_defaults.h"
#include "common/quorlin_error.h"

#include <QTemporaryDir>
#include <QtTest>
#include <openssl/evp.h>

namespace {

// Gives a null string when the call does not throw, so a check against an expected message or
// prefix also fails if no exception came. Exceptions of other types pass through to the test.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const QuorlinError &e) {
        return e.message();
    }
    return QString();
}

// One AES-256 block enciphered on its own (ECB), to build the CTR key stream by hand.
QByteArray aesBlock(const QByteArray &key, const QByteArray &block)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()), nullptr);
    // With padding off, 16 bytes in give 16 bytes out of the update, so no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // An update may write more than its input length when a partial block is pending, hence the
    // spare block; n, here 16, cuts the result to size.
    QByteArray out(32, '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(block.constData()), 16);
    EVP_CIPHER_CTX_free(ctx);
    out.truncate(n);
    return out;
}

QByteArray incrementBigEndian(QByteArray block)
{
    // Starts at the last byte and moves left only while a byte wraps from 0xff to 0: a block
    // ending in 00 ff then ends in 01 00. Sixteen 0xff bytes wrap to all zeros.
    for (int i = 15; i >= 0; --i) {
        block[i] = char(quint8(block[i]) + 1);
        if (block[i] != '\0')
            break;
    }
    return block;
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data only fills the table for its
// namesake, which then runs once per row.
class TestEncryptionUtil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QString("hello");
        QTest::newRow("one block") << QString("0123456789abcdef");
        QTest::newRow("non-ascii") << QString::fromUtf8("模型列表 — ünïcødé 🙂");
        // 26 characters times 200 is 5200 bytes, exactly 325 blocks, so this row also gets a whole
        // extra block of padding.
        QTest::newRow("long json") << QString(R"([{"id":"x","apiKey":"sk"}])").repeated(200);
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        const QString enc = EncryptionUtil::encryptAES(text);
        QCOMPARE(EncryptionUtil::decryptAES(enc), text);
        const QByteArray raw = QByteArray::fromBase64(enc.toLatin1());
        // PKCS#7 adds 1 to 16 bytes, never none: 0 bytes become 16, 5 become 16 and 16 become 32.
        // The length must be counted in UTF-8 bytes, which outnumber the characters in the
        // non-ascii row.
        const qsizetype padded = (text.toUtf8().size() / 16 + 1) * 16;
        QCOMPARE(raw.size(), 16 + padded);
        QVERIFY(EncryptionUtil::encryptAES(text) != enc); // fresh IV every time
    }

    void emptyTextIs44Characters()
    {
        // 16 bytes of IV and 16 of padding make 32, which Base64 writes as 11 groups of 4
        // characters.
        QCOMPARE(EncryptionUtil::encryptAES(QString()).size(), 44);
    }

    // NIST SP 800-38A F.5.5 (CTR-AES256) for the first four blocks; a fifth block of
    // padding follows.
    void publishedVector()
    {
        const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
        // This plaintext is not valid UTF-8 (0xc1 cannot occur there), so it cannot go through
        // encryptWith as a QString. A CTR key stream depends only on key and counter, so another
        // text under the same key and IV can be checked against it.
        const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                                     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        const QByteArray cipher = QByteArray::fromHex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                                      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
        // 57 ASCII bytes, padded to 64: just the four blocks for which the vector yields a key
        // stream.
        const QString ascii = QStringLiteral("The quick brown fox jumps over the lazy dog, 0123456789!?");
        const QByteArray bytes = QByteArray::fromBase64(EncryptionUtil::encryptWith(ascii, key, iv).toLatin1());
        QCOMPARE(bytes.left(16), iv);
        // Against the published key stream: cipher XOR plain of the vector.
        QByteArray keyStream(64, '\0');
        for (int i = 0; i < 64; ++i)
            keyStream[i] = char(plain[i] ^ cipher[i]);
        const QByteArray body = bytes.mid(16);
        const QByteArray input = ascii.toUtf8();
        for (int i = 0; i < 57; ++i)
            QCOMPARE(quint8(body[i] ^ keyStream[i]), quint8(input[i]));
        for (int i = 57; i < 64; ++i) // PKCS#7: seven bytes of 7
            QCOMPARE(quint8(body[i] ^ keyStream[i]), quint8(7));
    }

    // The whole 16-byte counter counts up big-endian, carrying across all bytes.
    void counterWrapsAcrossTheWholeBlock()
    {
        const QByteArray key = "0123456789abcdef0123456789ABCDEF";
        // Blocks 0 and 1 use counters ending in fe and ff; the next step carries through nine
        // bytes and gives block 2 the counter 00000000000001000000000000000000. A counter of 32 or
        // 64 bits would produce a different key stream there.
        const QByteArray iv = QByteArray::fromHex("00000000000000fffffffffffffffffe");
        const QString text = QString("x").repeated(40); // 3 blocks with padding
        const QByteArray bytes = QByteArray::fromBase64(EncryptionUtil::encryptWith(text, key, iv).toLatin1());
        QCOMPARE(bytes.size(), 16 + 48);
        // The padding is written by hand, eight bytes of 8 to take 40 up to 48, so the expected
        // bytes do not depend on EncryptionUtil.
        QByteArray padded = text.toUtf8() + QByteArray(8, char(8));
        QByteArray counter = iv;
        QByteArray expected;
        for (int b = 0; b < 3; ++b) {
            const QByteArray stream = aesBlock(key, counter);
            for (int i = 0; i < 16; ++i)
                expected.append(char(padded[b * 16 + i] ^ stream[i]));
            counter = incrementBigEndian(counter);
        }
        // Checks the helper itself: three increments from the starting value.
        QCOMPARE(counter, QByteArray::fromHex("00000000000001000000000000000001"));
        QCOMPARE(bytes.mid(16).toHex(), expected.toHex());
        QCOMPARE(EncryptionUtil::decryptWith(QString::fromLatin1(bytes.toBase64()), key), text);
    }

    void decryptionFailures_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // The size decides the message: 10 bytes cannot hold an IV, 20 leave 4 after it, which is
        // no whole block, and exactly 16 leave none, which passes as a multiple of 16 but has no
        // padding to read.
        QTest::newRow("10 bytes") << QString::fromLatin1(QByteArray(10, 'a').toBase64())
                                  << QString("Decryption failed: Exception: Invalid encrypted data");
        QTest::newRow("empty") << QString() << QString("Decryption failed: Exception: Invalid encrypted data");
        QTest::newRow("not base64") << QString("@@@###") << QString("Decryption failed: Exception: Invalid Base64 text");
        QTest::newRow("partial block") << QString::fromLatin1(QByteArray(20, 'a').toBase64())
                                       << QString("Decryption failed: Exception: Invalid encrypted data length");
        QTest::newRow("iv only") << QString::fromLatin1(QByteArray(16, 'a').toBase64())
                                 << QString("Decryption failed: Exception: Invalid padding");
    }
    void decryptionFailures()
    {
        QFETCH(QString, input);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { EncryptionUtil::decryptAES(input); }), message);
    }

    void wrongKeyIsRefusedOrGarbled()
    {
        const QString enc = EncryptionUtil::encryptWith("secret list", QByteArray(32, 'a'), QByteArray(16, 'b'));
        // A wrong key almost always breaks the padding; it never gives back the text.
        QString out;
        // Either outcome passes: an exception with the right prefix, or garbled text. After an
        // exception out is still empty, which satisfies the last check too.
        try {
            out = EncryptionUtil::decryptWith(enc, QByteArray(32, 'c'));
        } catch (const QuorlinError &e) {
            QVERIFY(e.message().startsWith("Decryption failed: "));
        }
        QVERIFY(out != "secret list");
    }

    void malformedUtf8IsReplaced()
    {
        const QByteArray key(32, 'k');
        const QByteArray iv(16, 'i');
        const QString enc = EncryptionUtil::encryptWith(QString::fromUtf8("ok"), key, iv);
        QCOMPARE(EncryptionUtil::decryptWith(enc, key), QString("ok"));
        // Byte 16 is the first ciphertext byte after the IV. XOR with 0x6f ^ 0xff = 0x90 turns
        // only the decrypted 'o' into 0xff, so the padding stays valid and just the UTF-8 decoding
        // is affected.
        QByteArray raw = QByteArray::fromBase64(enc.toLatin1());
        // Flip plaintext byte 0 to 0xff (a CTR bit flip): the text decodes with a replacement.
        raw[16] = char(quint8(raw[16]) ^ quint8('o') ^ 0xff);
        const QString out = EncryptionUtil::decryptWith(QString::fromLatin1(raw.toBase64()), key);
        QCOMPARE(out, QString(QChar(QChar::ReplacementCharacter)) + "k");
    }

    void keyComesFromTheInstallation()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.json");
        // Each call overwrites the file, and f closes when the lambda returns, so the text is
        // written out before reload reads it. The key goes into the JSON unescaped and must hold
        // no quote or backslash.
        auto writeKey = [&](const QByteArray &key) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"modelsCipherKey\":\"" + key + "\"}");
        };
        writeKey("abcdefghijklmnopqrstuvwxyz012345");
        InstallDefaults::reload(path);
        const QString enc = EncryptionUtil::encryptAES("list");
        QCOMPARE(EncryptionUtil::decryptWith(enc, "abcdefghijklmnopqrstuvwxyz012345"), QString("list"));

        // Five bytes cannot be an AES-256 key, which takes 32. enc decrypted correctly a moment
        // ago, so its failure now comes from the key and not from the ciphertext.
        writeKey("short");
        InstallDefaults::reload(path);
        QVERIFY(failureOf([] { EncryptionUtil::encryptAES("x"); }).startsWith("Encryption failed: Exception: "));
        QVERIFY(failureOf([&] { EncryptionUtil::decryptAES(enc); }).startsWith("Decryption failed: Exception: "));
        InstallDefaults::reload();
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEncryptionUtil)
#include "tst_encryption_util.moc"
