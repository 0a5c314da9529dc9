// The files waiting above the input: prepared off the window's thread, listed as chips, and a
// file that cannot be attached named in the window's language.
#include "common/quorlin_error.h"
#include "i18n/locale_files.h"
#include "i18n/translation_service.h"
#include "test_support.h"
#include "workspace/attachment_draft.h"
#include "workspace/attachment_images.h"
#include "markdown/markdown_image_loader.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Exercises the draft from adding files to the finished list, and the thumbnails of stored
// pictures. Content is examined in the background, so results are awaited with QTRY_ macros that
// run the event loop, while refusals that need no look into the file are checked right after the
// call.
class TestAttachmentDraft : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void refusalsInTheWindowsLanguage_data();
    void refusalsInTheWindowsLanguage();
    void chipsOfPreparedFiles();
    void atMostTenFiles();
    void pastedFilesAndPictures();
    void storedPicturesBeyondThePreparedSizeAreNotDecoded_data();
    void storedPicturesBeyondThePreparedSizeAreNotDecoded();

private:
    QString write(const QString &name, const QByteArray &bytes);
    // One folder serves all tests of the run. Names such as big.log are used again, and write()
    // truncates the file each time.
    QTemporaryDir m_dir;
};

void TestAttachmentDraft::cleanup()
{
    // The row "no locale yet" runs right after the Japanese one and expects English, so the locale
    // has to be cleared between rows.
    TranslationService::instance()->clearLocale();
    TranslationService::instance()->clearTables();
}

QString TestAttachmentDraft::write(const QString &name, const QByteArray &bytes)
{
    QFile f(m_dir.filePath(name));
    // A short write counts as a failure too, and the caller gets an empty path.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}

void TestAttachmentDraft::refusalsInTheWindowsLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // The literal is split after \x7f since the E that follows is a hex digit and would be read as
    // part of the escape.
    const QByteArray binary("\x7f" "ELF\0\0\x02\0", 8);
    // 614400 bytes of valid text against the limit of 512 KB (524288 bytes), so only the size can
    // be the reason for refusing it.
    const QByteArray bigText(600 * 1024, 'a');
    QTest::newRow("binary, English") << "en_US" << "a.out" << binary
                                     << "a.out is not a text file; attach text files (UTF-8) or pictures";
    QTest::newRow("binary, German") << "de_DE" << "a.out" << binary
                                    << "a.out ist keine Textdatei; hänge Textdateien (UTF-8) oder Bilder an";
    QTest::newRow("text over the limit, Japanese") << "ja_JP" << "big.log" << bigText
                                                   << "big.log は 512 KB を超えています。小さいテキストファイルを添付してください";
    QTest::newRow("no locale yet: English") << "" << "big.log" << bigText
                                            << "big.log is larger than 512 KB; attach a smaller text file";
    // 28 bytes: RIFF, a four-byte length, WEBP at offset 8, a VP8 chunk name and twelve bytes of
    // filler. The header is enough to name the format; no picture could be decoded from it.
    QTest::newRow("webp, French") << "fr_FR" << "photo.webp" << QByteArray("RIFF\x24\0\0\0WEBPVP8 xxxxxxxxxxxx", 28)
                                  << "photo.webp est une image WebP, que ce programme ne sait pas lire ; joignez du "
                                     "JPEG, PNG, GIF ou BMP";
}

void TestAttachmentDraft::refusalsInTheWindowsLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    if (!locale.isEmpty()) {
        // Splits the code around the underscore: de_DE gives "de" and "DE".
        TranslationService::instance()->apply({{locale, LocaleFiles::loadTable(locale)}}, locale.left(2), locale.mid(3));
        QVERIFY(TranslationService::instance()->hasLocale());
    }
    AttachmentDraft draft;
    // Checks the model's signals and indexes on every change and reports a violation as a test
    // failure.
    QAbstractItemModelTester tester(&draft, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy failed(&draft, &AttachmentDraft::failed);
    draft.addUrls({QUrl::fromLocalFile(write(file, bytes))});
    // Holds straight after the call, as the result is only delivered once the event loop runs in
    // the next line.
    QVERIFY(draft.preparing());
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), shown);
    QTRY_VERIFY(!draft.preparing());
    // A refused file leaves no chip behind, even after preparation has ended.
    QCOMPARE(draft.count(), 0);
}

void TestAttachmentDraft::chipsOfPreparedFiles()
{
    AttachmentDraft draft;
    QAbstractItemModelTester tester(&draft, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QVERIFY(photo.save(m_dir.filePath("photo.jpg"), "jpeg"));
    draft.addUrls({QUrl::fromLocalFile(m_dir.filePath("photo.jpg")), QUrl::fromLocalFile(write("notes.md", "# Notes\n"))});
    QSignalSpy failed(&draft, &AttachmentDraft::failed);
    draft.addUrls({QUrl(QStringLiteral("https://example.com/x.png"))});
    // No waiting here: a remote address is refused within addUrls(), and the two files added
    // before it carry on.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Only local files can be attached: https://example.com/x.png"));
    QTRY_COMPARE(draft.count(), 2);
    QTRY_VERIFY(!draft.preparing());
    // in the order the preparations finished; the picture is scaled down to the models' size
    const AttachmentList &files = draft.attachments();
    const Attachment &picture = files[0].isImage() ? files[0] : files[1];
    QImage sent;
    QVERIFY(sent.loadFromData(picture.data));
    // The longer side is brought to 2048 and the other follows: 2000 * 2048 / 3000 = 1365.3, so
    // 1365.
    QCOMPARE(sent.size(), QSize(2048, 1365));
    // Either file may have finished first, so the row is found by address; 1 - row is then the
    // text file.
    const int row = int(&picture == &files[0] ? 0 : 1);
    QCOMPARE(draft.data(draft.index(row), AttachmentDraft::IsImageRole).toBool(), true);
    QVERIFY(draft.data(draft.index(row), AttachmentDraft::SourceRole).toString().startsWith("attachment-thumb:"));
    QCOMPARE(draft.data(draft.index(1 - row), AttachmentDraft::NameRole).toString(), QStringLiteral("notes.md"));
    QCOMPARE(draft.data(draft.index(1 - row), AttachmentDraft::SourceRole).toString(), QString());
    draft.remove(0);
    QCOMPARE(draft.count(), 1);
    draft.clear();
    QCOMPARE(draft.count(), 0);
}

void TestAttachmentDraft::atMostTenFiles()
{
    AttachmentDraft draft;
    QSignalSpy failed(&draft, &AttachmentDraft::failed);
    QList<QUrl> urls;
    for (int i = 0; i < Attachments::MaxPerMessage + 2; ++i)
        urls << QUrl::fromLocalFile(write(QStringLiteral("f%1.txt").arg(i), "text"));
    draft.addUrls(urls);
    // Checked without waiting: of 12 files the last two are refused at once, so files still being
    // prepared already count towards the limit. Each refused file sends its own signal.
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("At most 10 files can be attached to a question"));
    QTRY_COMPARE(draft.count(), Attachments::MaxPerMessage);
}

// Pasting: a picture or files copied in a file manager are attached; text stays text.
void TestAttachmentDraft::pastedFilesAndPictures()
{
    AttachmentDraft draft;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("just words"));
    QVERIFY(!draft.pasteFromClipboard());
    // The clipboard takes ownership of the mime data in setMimeData(), so it is not deleted here.
    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(write("a.txt", "alpha")), QUrl::fromLocalFile(write("b.md", "# beta"))});
    // Files copied in a file manager usually come with their path as text; the URLs must win over
    // it.
    files->setText(m_dir.filePath("a.txt"));
    clipboard->setMimeData(files);
    QVERIFY(draft.pasteFromClipboard());
    QTRY_COMPARE(draft.count(), 2);
    auto *remote = new QMimeData;
    remote->setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
    clipboard->setMimeData(remote);
    QVERIFY(!draft.pasteFromClipboard()); // left to the input as text
    QImage pixels(30, 20, QImage::Format_RGB32);
    pixels.fill(Qt::red);
    clipboard->setImage(pixels);
    QVERIFY(draft.pasteFromClipboard());
    // Two files and the picture: the remote address in between added nothing.
    QTRY_COMPARE(draft.count(), 3);
    QTRY_VERIFY(!draft.preparing());
}

// Thumbnails of stored pictures are decoded on the window's thread: only pictures of the
// size this program stores are, so a notebook holding a huge one cannot stall the window.
void TestAttachmentDraft::storedPicturesBeyondThePreparedSizeAreNotDecoded_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("as prepared") << QSize(2048, 1536) << true;
    QTest::newRow("small") << QSize(40, 30) << true;
    QTest::newRow("6000 x 6000") << QSize(6000, 6000) << false;
    // Only 900000 pixels, fewer than the 3145728 of the 2048 x 1536 row that is decoded, so the
    // limit must look at the sides and not at the area.
    QTest::newRow("tall strip") << QSize(100, 9000) << false;
}

void TestAttachmentDraft::storedPicturesBeyondThePreparedSizeAreNotDecoded()
{
    QFETCH(QSize, size);
    QFETCH(bool, decoded);
    QImage pixels(size, QImage::Format_RGB32);
    pixels.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    QVERIFY(pixels.save(&b, "jpeg"));
    // Filled by hand, since a draft would scale the picture down first; this stands for one
    // already stored at its full size.
    Attachment stored;
    stored.kind = Attachment::Kind::Image;
    stored.name = QStringLiteral("p.jpg");
    stored.mime = QStringLiteral("image/jpeg");
    stored.data = bytes;
    // Returns an address, not a picture; the loader turns it into pixels, or into a null image
    // when the size is refused.
    const QString thumb = AttachmentImages::instance()->thumbnail(stored);
    QCOMPARE(!MarkdownImageLoader::instance().image(thumb).isNull(), decoded);
    const QString full = AttachmentImages::instance()->full(thumb);
    // The full view follows the same rule: the original size comes back only for a picture that
    // may be decoded.
    QCOMPARE(MarkdownImageLoader::instance().image(full).size() == size, decoded);
}

QTEST_MAIN(TestAttachmentDraft)
#include "tst_attachment_draft.moc"
