#pragma once
// MarkdownImageLoader: loads the images of Markdown messages once per process. A message is
// outside input, so nothing is fetched because it says so:
// - "file://" names a file in the "images" folder of the documents directory (an absolute path
//   after the prefix stays as it is); a bare absolute path names that file. Only regular files
//   are read, up to a size cap, on a worker thread.
// - http and https images wait until the user asks for them (or their host is allowed always);
//   then they load asynchronously with a size cap, a no-data time-out and an overall deadline.
// Decoding happens off the UI thread with a pixel cap. Results and failures are remembered.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

class QNetworkAccessManager;
class QNetworkReply;

class MarkdownImageLoader : public QObject {
    Q_OBJECT
public:
    enum class State { None, Pending, Ready, Failed, Blocked };

    struct Limits {
        qint64 maxBytes = 16 * 1024 * 1024; // encoded size of one image
        qint64 maxPixels = 40'000'000;      // decoded size of one image
        int noDataMs = 15'000;              // a remote image that stops sending fails
        int deadlineMs = 60'000;            // a remote image that trickles fails
    };
    // Settings key: hosts (comma-separated) whose images load without asking.
    static constexpr const char *kAllowedHostsKey = "markdown_image_hosts";

    static MarkdownImageLoader &instance();
    ~MarkdownImageLoader() override;

    // An image the program holds itself (an attached picture) under a source of its own
    // (not a path nor a URL), ready at once for the views and the image viewer.
    void put(const QString &src, const QImage &image);
    // Starts loading `src` unless it is known already. Remote images of hosts not allowed
    // become Blocked until allow() is called.
    void request(const QString &src);
    // The user asked for a blocked image: fetch it now.
    Q_INVOKABLE void allow(const QString &src);
    // Images of `host` load without asking from now on (stored in the settings).
    void allowHost(const QString &host);
    static bool isHostAllowed(const QString &host);

    State state(const QString &src) const;
    bool isReady(const QString &src) const { return state(src) == State::Ready; }
    bool hasFailed(const QString &src) const { return state(src) == State::Failed; }
    bool isBlocked(const QString &src) const { return state(src) == State::Blocked; }
    QImage image(const QString &src) const { return m_images.value(src); }
    // The loaded image as shown inside a message (scaled down to fit), computed once.
    QImage shownImage(const QString &src);

    // The file a local source names ("file://..." or an absolute path); "" for other sources.
    static QString localPath(const QString &src);
    static bool isRemote(const QString &src);
    static QString hostOf(const QString &src);

    // A broken-image icon followed by `alt`, for an image that cannot be shown.
    static QImage brokenImage(const QString &alt, qreal fontSize, const QColor &textColor);
    // A picture icon followed by a note naming the host, for a remote image not loaded yet.
    static QImage blockedImage(const QString &host, qreal fontSize, const QColor &textColor);
    // The image as shown inside a message: scaled down to fit `maxSize`.
    static QImage displayImage(const QImage &image, const QSize &maxSize = QSize(640, 480));

    // Decodes `data` within the pixel cap; a null image when it cannot.
    static QImage decode(const QByteArray &data, const Limits &limits);
    // Reads a regular file of at most `maxBytes` without blocking on FIFOs or devices.
    static QByteArray readRegularFile(const QString &path, qint64 maxBytes, QString *error = nullptr);

    // Tests lower the caps.
    void setLimits(const Limits &limits) { m_limits = limits; }
    Limits limits() const { return m_limits; }
    // Forgets every image (tests).
    void reset();

Q_SIGNALS:
    // An image changed state (ready, failed, blocked).
    void finished(const QString &src, bool ok);

private:
    MarkdownImageLoader();
    void fetch(const QString &src);
    void decodeLater(const QString &src, const QString &path, const QByteArray &data);
    void done(const QString &src, const QImage &image);

    QNetworkAccessManager *m_net = nullptr;
    QThreadPool m_pool;
    Limits m_limits;
    QHash<QString, QImage> m_images;
    QHash<QString, QImage> m_shown;
    QHash<QString, State> m_states;
    quint64 m_generation = 0; // results of work started before reset() are dropped
};
