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

QTEST_GUILESS_MAIN(TestAttachmentFiles)
#include "tst_attachment_files.moc"
