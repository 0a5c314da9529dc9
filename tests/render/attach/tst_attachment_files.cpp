// Preparing what the user attaches: pictures scaled down to the longest side the models need
// and re-encoded only when needed, pasted pixels, text files told from pictures, and damaged
// or oversized input refused with a message.
#include "attach/attachment_files.h"
#include "common/quorlin_error.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter(&b, format).write(image);
    return out;
}

QImage gradient(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba(x * 255 / w, y * 255 / h, 128, format == QImage::Format_ARGB32 ? 100 : 255));
    return img;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 c = 0xffffffffu;
    for (const char ch : bytes) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

QByteArray bigEndian(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type) + data;
    return bigEndian(quint32(data.size())) + body + bigEndian(crc32(body));
}

// A PNG whose header states `w` × `h` (8-bit grey) and whose pixel data is `idat` as it is.
QByteArray statedPng(quint32 w, quint32 h, const QByteArray &idat)
{
    const QByteArray ihdr = bigEndian(w) + bigEndian(h) + QByteArray("\x08\x00\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat)
        + pngChunk("IEND", QByteArray());
}

// The zlib stream of `rows` rows of `width` black grey pixels: a few hundred bytes per
// megapixel, the shape of a decompression bomb.
QByteArray blackRows(int width, int rows)
{
    QByteArray raw;
    raw.reserve(qsizetype(width + 1) * rows);
    raw.fill('\0', qsizetype(width + 1) * rows);
    return qCompress(raw, 9).mid(4); // without Qt's length prefix
}

// A JPEG whose frame header states `w` × `h` over the pixels of a small one.
QByteArray statedJpeg(quint16 w, quint16 h)
{
    QByteArray bytes = encode(gradient(16, 16), "jpeg");
    const qsizetype sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    bytes[sof + 5] = char(h >> 8);
    bytes[sof + 6] = char(h);
    bytes[sof + 7] = char(w >> 8);
    bytes[sof + 8] = char(w);
    return bytes;
}

// What loading `bytes` from a file named `name` is refused with (nothing when accepted).
std::optional<AttachmentRefusal> refusalLoading(const QString &name, const QByteArray &bytes)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return AttachmentRefusal(QString(), {}, QStringLiteral("cannot write ") + f.fileName());
    f.close();
    try {
        AttachmentFiles::load(f.fileName());
        return std::nullopt;
    } catch (const AttachmentRefusal &e) {
        return e;
    }
}

QSize sizeOf(const QByteArray &bytes)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    return QImageReader(&b).size();
}
} // namespace

class TestAttachmentFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pictures_data();
    void pictures();
    void pastedPixels();
    void filesOnDisk();
    void damagedPicture();
    void encodedPicturesStayWithinTheLimit_data();
    void encodedPicturesStayWithinTheLimit();
    void hostilePictures_data();
    void hostilePictures();
    void unreadFormatsNamedAsPictures_data();
    void unreadFormatsNamedAsPictures();
};

void TestAttachmentFiles::pictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("asIs");
    const QByteArray smallPng = encode(gradient(300, 200), "png");
    QTest::newRow("small png kept") << smallPng << "image/png" << QSize(300, 200) << true;
    QTest::newRow("small jpeg kept") << encode(gradient(640, 480), "jpeg") << "image/jpeg" << QSize(640, 480) << true;
    QTest::newRow("large photo scaled") << encode(gradient(4000, 3000), "jpeg") << "image/jpeg" << QSize(2048, 1536) << false;
    QTest::newRow("tall png scaled") << encode(gradient(500, 3000), "png") << "image/jpeg" << QSize(341, 2048) << false;
    QTest::newRow("transparent stays png") << encode(gradient(3000, 100, QImage::Format_ARGB32), "png") << "image/png"
                                           << QSize(2048, 68) << false;
    QTest::newRow("bmp re-encoded") << encode(gradient(64, 64), "bmp") << "image/jpeg" << QSize(64, 64) << false;
}

void TestAttachmentFiles::pictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mime);
    QFETCH(QSize, size);
    QFETCH(bool, asIs);
    const Attachment a = AttachmentFiles::image(bytes, QStringLiteral("p"));
    QVERIFY(a.isImage());
    QCOMPARE(a.mime, mime);
    QCOMPARE(sizeOf(a.data), size);
    QCOMPARE(a.data == bytes, asIs);
}

void TestAttachmentFiles::pastedPixels()
{
    const Attachment shot = AttachmentFiles::image(gradient(5000, 1000), QStringLiteral("pasted.png"));
    QCOMPARE(shot.mime, QStringLiteral("image/png"));
    QCOMPARE(sizeOf(shot.data), QSize(2048, 409));
    try {
        AttachmentFiles::image(QImage(), QStringLiteral("pasted.png"));
        QFAIL("an empty clipboard gave a picture");
    } catch (const QuorlinError &e) {
        QCOMPARE(e.message(), QStringLiteral("The clipboard holds no picture"));
    }
}

// A file is a picture by its content, not its name; everything else is read as text.
void TestAttachmentFiles::filesOnDisk()
{
    QTemporaryDir dir;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    const Attachment pic = AttachmentFiles::load(write(QStringLiteral("photo.txt"), encode(gradient(10, 10), "png")));
    QVERIFY(pic.isImage());
    QCOMPARE(pic.name, QStringLiteral("photo.txt"));
    const Attachment text = AttachmentFiles::load(write(QStringLiteral("main.cpp"), "int main() {}\n"));
    QVERIFY(!text.isImage());
    QCOMPARE(text.text, QStringLiteral("int main() {}\n"));
    // binary bytes that are no picture are refused as text
    QVERIFY_THROWS_EXCEPTION(QuorlinError, AttachmentFiles::load(write(QStringLiteral("a.out"), QByteArray("\0\0\x02\0\0\0\0\0", 8))));
}

void TestAttachmentFiles::damagedPicture()
{
    QByteArray cut = encode(gradient(100, 100), "png");
    cut.truncate(40);
    QVERIFY_THROWS_EXCEPTION(QuorlinError, AttachmentFiles::image(cut, QStringLiteral("cut.png")));
    QVERIFY_THROWS_EXCEPTION(QuorlinError, AttachmentFiles::image(QByteArray("plain words"), QStringLiteral("w.png")));
}

// Noise and fine detail encode large: whatever comes in, what is stored and sent stays within
// KeepBytes (a provider refuses larger pictures after the question was sent).
void TestAttachmentFiles::encodedPicturesStayWithinTheLimit_data()
{
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("pasted");
    QTest::newRow("transparent file") << true << false;
    QTest::newRow("opaque file") << false << false;
    QTest::newRow("transparent paste") << true << true;
    QTest::newRow("opaque paste") << false << true;
}

void TestAttachmentFiles::encodedPicturesStayWithinTheLimit()
{
    QFETCH(bool, alpha);
    QFETCH(bool, pasted);
    QImage noise(2400, 2400, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = alpha ? seed : (seed | 0xff000000u);
        }
    }
    const Attachment a = pasted ? AttachmentFiles::image(noise, QStringLiteral("n.png"))
                                : AttachmentFiles::image(encode(noise, "png"), QStringLiteral("n.png"));
    QVERIFY2(a.data.size() <= AttachmentFiles::KeepBytes, qPrintable(QString::number(a.data.size())));
    QVERIFY(a.base64().size() <= 5 * 1024 * 1024);
    QCOMPARE(a.mime, alpha ? QStringLiteral("image/png") : QStringLiteral("image/jpeg"));
    const QSize size = sizeOf(a.data);
    QVERIFY(size.width() > 0 && size.width() <= AttachmentFiles::MaxSide);
    QCOMPARE(size.width(), size.height());
}

// Pictures made to hurt: the header's size decides before any pixel is decoded, so a
// stated size beyond any photo, or a small file that would inflate to gigabytes, is refused
// at once with the file's name; damaged data is refused, never half shown.
void TestAttachmentFiles::hostilePictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("key");
    const QString tooLarge = QStringLiteral("aichatpage.attach.picture_too_large");
    const QString damaged = QStringLiteral("aichatpage.attach.bad_picture");
    QTest::newRow("png stating 100000 x 100000") << statedPng(100000, 100000, blackRows(10, 1))
                                                 << "x is too large a picture (100000 × 100000)" << tooLarge;
    QTest::newRow("png stating 2^31 wide") << statedPng(0x7fffffffu, 1, blackRows(10, 1))
                                           << "x is damaged or not a picture this program can read" << damaged;
    QTest::newRow("png bomb 9000 x 9000") << statedPng(9000, 9000, blackRows(9000, 9000))
                                          << "x is too large a picture (9000 × 9000)" << tooLarge;
    QTest::newRow("png stating no size") << statedPng(0, 0, blackRows(10, 1))
                                         << "x is damaged or not a picture this program can read" << damaged;
    QTest::newRow("png pixels garbage") << statedPng(64, 64, QByteArray(300, '\x5a'))
                                        << "x is damaged or not a picture this program can read" << damaged;
    QTest::newRow("png pixels cut short") << statedPng(640, 640, blackRows(640, 640).left(30))
                                          << "x is damaged or not a picture this program can read" << damaged;
    QTest::newRow("jpeg stating 65000 x 65000") << statedJpeg(65000, 65000)
                                                << "x is too large a picture (65000 × 65000)" << tooLarge;
    QTest::newRow("gif screen 65535 x 65535")
        << QByteArray("GIF89a\xff\xff\xff\xff\x00\x00\x00" ",\0\0\0\0\xff\xff\xff\xff\x00" "\x02\x02\x4c\x01\x00;", 30)
        << "x is too large a picture (65535 × 65535)" << tooLarge;
    QTest::newRow("signature alone") << QByteArray("\x89PNG\r\n\x1a\n", 8)
                                     << "x is damaged or not a picture this program can read" << damaged;
}

void TestAttachmentFiles::hostilePictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);
    QFETCH(QString, key);
    try {
        const Attachment a = AttachmentFiles::image(bytes, QStringLiteral("x"));
        QFAIL(qPrintable(QStringLiteral("accepted as a %1 picture of %2 bytes").arg(a.mime).arg(a.data.size())));
    } catch (const AttachmentRefusal &e) {
        QCOMPARE(e.message(), failure);
        QCOMPARE(e.key(), key);
        QCOMPARE(e.params().first(), (QPair<QString, QString>(QStringLiteral("name"), QStringLiteral("x"))));
    }
    // the same from a file on disk
    const auto refusal = refusalLoading(QStringLiteral("x"), bytes);
    QVERIFY2(refusal, "accepted from disk");
    QCOMPARE(refusal->message(), failure);
}

// Phone and camera formats that this build cannot decode are named as pictures, not
// refused as text files that are not text.
void TestAttachmentFiles::unreadFormatsNamedAsPictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::newRow("webp") << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) + QByteArray(40, '\x01') << "WebP";
    QTest::newRow("heic") << QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + QByteArray(40, '\x01') << "HEIC";
    QTest::newRow("avif") << QByteArray("\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1", 24) + QByteArray(40, '\x01') << "AVIF";
    QTest::newRow("tiff") << QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(40, '\x01') << "TIFF";
}

void TestAttachmentFiles::unreadFormatsNamedAsPictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    if (AttachmentFiles::isImage(bytes))
        QSKIP("this Qt reads the format");
    const auto refusal = refusalLoading(QStringLiteral("IMG_1.") + format.toLower(), bytes);
    QVERIFY2(refusal, "accepted");
    QCOMPARE(refusal->message(), QStringLiteral("IMG_1.%1 is a %2 picture, which this program cannot read; attach JPEG, "
                                                "PNG, GIF or BMP").arg(format.toLower(), format));
    QCOMPARE(refusal->key(), QStringLiteral("aichatpage.attach.picture_format"));
}

QTEST_GUILESS_MAIN(TestAttachmentFiles)
#include "tst_attachment_files.moc"
