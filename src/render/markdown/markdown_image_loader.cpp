/*
 * Loads the images that a Markdown text refers to, from disk or over HTTP, and reports the outcome
 * of a request through the finished signal. request() sends local paths to the worker pool and
 * remote ones to the network, or leaves them Blocked until allow() or allowHost() releases them.
 * Downloaded bytes join the path of local files at decodeLater, and done() records the result.
 * Workers only read and decode; the maps change in calls queued back to the loader's thread. Each
 * pending step carries the generation it began in, so reset() makes late results void.
 */
#include "markdown_image_loader.h"

#include "common/capped_body.h"
#include "settings/app_setting.h"

#include <QBuffer>
#include <QDir>
#include <QFontMetricsF>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MarkdownImageLoader &MarkdownImageLoader::instance()
{
    static MarkdownImageLoader loader;
    return loader;
}

MarkdownImageLoader::MarkdownImageLoader()
{
    // Bounds how many images are read and decoded at the same time.
    m_pool.setMaxThreadCount(2);
}

MarkdownImageLoader::~MarkdownImageLoader()
{
    // Running jobs use this object to queue their result, so they must end before its members are
    // destroyed.
    m_pool.waitForDone();
}

// Sets a result directly, without the finished signal. The scaled copy has to go as well, or
// shownImage() would keep returning the one made from the earlier image.
void MarkdownImageLoader::put(const QString &src, const QImage &image)
{
    m_images.insert(src, image);
    m_shown.remove(src);
    m_states.insert(src, image.isNull() ? State::Failed : State::Ready);
}

void MarkdownImageLoader::reset()
{
    // Downloads and decodes under way are not stopped; they find a different generation when they
    // end and drop their result. With the states cleared, the same source can be requested again.
    ++m_generation;
    m_images.clear();
    m_shown.clear();
    m_states.clear();
}

QString MarkdownImageLoader::localPath(const QString &src)
{
    if (src.startsWith(QLatin1String("file://"))) {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        return QDir::cleanPath(QDir(QDir(docs).filePath(QStringLiteral("images"))).filePath(src.mid(7)));
    }
    if (src.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(src);
    return {};
}

bool MarkdownImageLoader::isRemote(const QString &src)
{
    const QString scheme = QUrl(src).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString MarkdownImageLoader::hostOf(const QString &src)
{
    return QUrl(src).host().toLower();
}

// The setting is a comma-separated list and the whole host name must match: an entry "example.com"
// does not cover "img.example.com".
bool MarkdownImageLoader::isHostAllowed(const QString &host)
{
    if (host.isEmpty())
        return false;
    const QStringList hosts = AppSetting::getUserStringConfig(QLatin1String(kAllowedHostsKey), QString())
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &h : hosts)
        if (h.trimmed().compare(host, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void MarkdownImageLoader::allowHost(const QString &host)
{
    const QString h = host.trimmed().toLower();
    // A comma inside the name would read back as two hosts.
    if (h.isEmpty() || h.contains(QLatin1Char(',')) || isHostAllowed(h))
        return;
    QString hosts = AppSetting::getUserStringConfig(QLatin1String(kAllowedHostsKey), QString());
    hosts += (hosts.isEmpty() ? QString() : QStringLiteral(",")) + h;
    AppSetting::setUserStringConfig(QLatin1String(kAllowedHostsKey), hosts);
    // Waiting images of that host load now.
    const auto states = m_states;
    // Walks a copy, because allow() leads to fetch(), which writes to m_states.
    for (auto it = states.begin(); it != states.end(); ++it)
        if (it.value() == State::Blocked && hostOf(it.key()) == h)
            allow(it.key());
}

MarkdownImageLoader::State MarkdownImageLoader::state(const QString &src) const
{
    return m_states.value(src, State::None);
}

void MarkdownImageLoader::request(const QString &src)
{
    // Any known state ends the call, so repeated requests for one source start one load. This
    // includes Failed: a failed image is not tried again until reset().
    if (m_states.contains(src))
        return;
    if (isRemote(src)) {
        if (isHostAllowed(hostOf(src))) {
            fetch(src);
        } else {
            m_states.insert(src, State::Blocked);
            // Reported on the next turn, like every other outcome, so callers see one order.
            QTimer::singleShot(0, this, [this, src, gen = m_generation] {
                // The state is checked again because the image may have been allowed in the
                // meantime; its download then reports the outcome.
                if (gen == m_generation && isBlocked(src))
                    Q_EMIT finished(src, false);
            });
        }
        return;
    }
    m_states.insert(src, State::Pending);
    const QString path = localPath(src);
    if (path.isEmpty()) {
        // Waits for the next turn so that finished is not emitted while the caller is still inside
        // request().
        QTimer::singleShot(0, this, [this, src, gen = m_generation] {
            if (gen == m_generation)
                done(src, QImage());
        });
        return;
    }
    decodeLater(src, path, {});
}

void MarkdownImageLoader::allow(const QString &src)
{
    // fetch() moves the state to Pending, so a second call for the same image does nothing. The
    // host is not added to the allowed list here.
    if (state(src) != State::Blocked)
        return;
    fetch(src);
}

void MarkdownImageLoader::decodeLater(const QString &src, const QString &path, const QByteArray &data)
{
    // Limits and generation are copied before the job starts, so the worker does not read members
    // that may change meanwhile.
    const Limits limits = m_limits;
    const quint64 gen = m_generation;
    m_pool.start([this, src, path, data, limits, gen] {
        QByteArray bytes = data;
        // A path means the file is read here, off the caller's thread; an empty path means data
        // already holds the downloaded bytes.
        if (!path.isEmpty())
            bytes = readRegularFile(path, limits.maxBytes);
        const QImage img = bytes.isEmpty() ? QImage() : decode(bytes, limits);
        // Brings the result back to the loader's thread. The generation is compared there, not in
        // the worker, so a reset() that runs before this call is still noticed.
        QMetaObject::invokeMethod(
            this,
            [this, src, img, gen] {
                if (gen == m_generation)
                    done(src, img);
            },
            Qt::QueuedConnection);
    });
}

QByteArray MarkdownImageLoader::readRegularFile(const QString &path, qint64 maxBytes, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return QByteArray();
    };
    // O_NONBLOCK: opening a FIFO without a writer must not wait; fstat then refuses it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    struct stat st {};
    // Checks the open descriptor, not the path, so the file examined is the one read even if the
    // path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("not a regular file"));
    }
    // Comes before the buffer is allocated; a file of exactly maxBytes is still accepted.
    if (st.st_size > maxBytes) {
        ::close(fd);
        return fail(QStringLiteral("file too large"));
    }
    QByteArray out;
    out.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, size_t(out.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    // If the file shrank while being read, the loop ended early and the unfilled tail is cut off.
    out.resize(got);
    return out;
}

QImage MarkdownImageLoader::decode(const QByteArray &data, const Limits &limits)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the image header, so an oversized picture is refused before its pixels
    // are decoded. The product needs 64 bits: 50000 x 50000 is 2,500,000,000, more than an int
    // holds. An image whose size the reader cannot tell is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > limits.maxPixels)
        return {};
    QImage img;
    if (!reader.read(&img))
        return {};
    return img;
}

void MarkdownImageLoader::fetch(const QString &src)
{
    m_states.insert(src, State::Pending);
    if (!m_net)
        m_net = new QNetworkAccessManager(this);
    QNetworkRequest req{QUrl(src)};
    // A redirect stays with the origin the user agreed to.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    req.setMaximumRedirectsAllowed(3);
    // Limits the time without any data, while the deadline timer below limits the whole download,
    // so a server that keeps sending a few bytes is cut off as well.
    req.setTransferTimeout(m_limits.noDataMs);
    QNetworkReply *reply = m_net->get(req);
    // Belongs to the reply and is deleted with it, so it cannot fire for a reply that is gone.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(m_limits.deadlineMs);
    const auto body = CappedBody::attach(reply, m_limits.maxBytes);
    const quint64 gen = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, src, gen] {
        // Comes before the generation test so that outdated replies are freed too.
        reply->deleteLater();
        if (gen != m_generation)
            return;
        const QByteArray bytes = body->take(reply);
        if (reply->error() != QNetworkReply::NoError || body->tooLarge()) {
            done(src, QImage());
            return;
        }
        // The state stays Pending until the decode ends; done() is called from there.
        decodeLater(src, {}, bytes);
    });
}

void MarkdownImageLoader::done(const QString &src, const QImage &image)
{
    if (image.isNull()) {
        m_states.insert(src, State::Failed);
    } else {
        m_states.insert(src, State::Ready);
        m_images.insert(src, image);
    }
    // Emitted last, so a receiver that asks for the state or image gets the new values.
    Q_EMIT finished(src, !image.isNull());
}

QImage MarkdownImageLoader::shownImage(const QString &src)
{
    const auto it = m_shown.constFind(src);
    if (it != m_shown.constEnd())
        return *it;
    const QImage img = displayImage(image(src));
    // An empty result is not kept, so a call made before the image has arrived does not block
    // later ones.
    if (!img.isNull())
        m_shown.insert(src, img);
    return img;
}

QImage MarkdownImageLoader::displayImage(const QImage &image, const QSize &maxSize)
{
    // Images are only made smaller, with their proportions kept: under a limit of 1000 x 1000,
    // 2000 x 500 becomes 1000 x 250. A null image has size 0 and is returned here.
    if (image.width() <= maxSize.width() && image.height() <= maxSize.height())
        return image;
    return image.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

namespace {
// An icon of `iconSize` drawn by `drawIcon`, followed by `label`.
QImage iconWithLabel(const QString &label, qreal fontSize, const QColor &textColor,
                     const std::function<void(QPainter &, const QRectF &)> &drawIcon)
{
    const qreal icon = fontSize * 1.2;
    QFont font;
    font.setPixelSize(int(fontSize));
    const QFontMetricsF fm(font);
    const qreal textWidth = label.isEmpty() ? 0 : fm.horizontalAdvance(label) + 4;
    // The extra pixel makes up for the fractions lost in int().
    QImage img(QSize(int(icon + textWidth + 1), int(qMax(icon, fm.height()) + 1)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before drawing.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawIcon(p, QRectF(2, (img.height() - icon) / 2 + 2, icon - 4, icon - 4));
    if (!label.isEmpty()) {
        p.setFont(font);
        p.setPen(textColor);
        p.drawText(QRectF(icon + 4, 0, textWidth, img.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    }
    return img;
}
} // namespace

QImage MarkdownImageLoader::brokenImage(const QString &alt, qreal fontSize, const QColor &textColor)
{
    return iconWithLabel(alt, fontSize, textColor, [](QPainter &p, const QRectF &r) {
        p.setPen(QPen(QColor(0xE5, 0x39, 0x35), 1.5)); // red accent
        // Two open strokes, the upper ending 2 above the middle on the right and the lower
        // starting 2 below it, leave a gap like a tear. The two lines drawn afterwards form its
        // jagged upper edge.
        QPainterPath frame;
        frame.moveTo(r.left(), r.center().y());
        frame.lineTo(r.topLeft());
        frame.lineTo(r.topRight());
        frame.lineTo(r.right(), r.center().y() - 2);
        frame.moveTo(r.right(), r.center().y() + 2);
        frame.lineTo(r.bottomRight());
        frame.lineTo(r.bottomLeft());
        frame.lineTo(r.left(), r.center().y() + 3);
        p.drawPath(frame);
        p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.center().x(), r.center().y() + 3));
        p.drawLine(QPointF(r.center().x(), r.center().y() + 3), QPointF(r.right(), r.center().y() - 2));
    });
}

QImage MarkdownImageLoader::blockedImage(const QString &host, qreal fontSize, const QColor &textColor)
{
    const QString label = QStringLiteral("Image from %1 \u2014 click to load").arg(host);
    return iconWithLabel(label, fontSize, textColor, [textColor](QPainter &p, const QRectF &r) {
        p.setPen(QPen(textColor, 1.5));
        p.drawRoundedRect(r, 2, 2);
        QPainterPath hill;
        // The points are mostly fractions of r, so the picture grows with the font. For a 10 x 10
        // square at the origin the line runs (1, 9), (4, 4.5), (6.5, 7), (9, 5.5), with y growing
        // downwards.
        hill.moveTo(r.left() + 1, r.bottom() - 1);
        hill.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.45);
        hill.lineTo(r.left() + r.width() * 0.65, r.bottom() - r.height() * 0.3);
        hill.lineTo(r.right() - 1, r.top() + r.height() * 0.55);
        p.drawPath(hill);
        p.drawEllipse(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.25), 1.5, 1.5);
    });
}
