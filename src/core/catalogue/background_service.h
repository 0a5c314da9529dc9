#pragma once
// BackgroundService: keeps the remote-controlled settings and the default model list
// current. A pass downloads the configuration document (primary, then backup URL), writes
// every name/value it carries into the settings, and downloads the model list when the
// announced version differs from the stored one or no list is stored. Passes run at start
// and then periodically; a second, shorter timer refreshes the status text. The ready flag
// `isInitialized` tells the start-up screens that the catalogue can be used.
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

class QNetworkAccessManager;


Q_DECLARE_LOGGING_CATEGORY(lcBackground)

class BackgroundService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
public:
    using Json = nlohmann::ordered_json;
    using Done = std::function<void()>;

    struct Options {
        int configIntervalMs = 1800 * 1000;    // configuration pass
        int userStatusIntervalMs = 600 * 1000; // status tick
        int requestTimeoutMs = 30 * 1000;      // per download, without progress
        // Largest configuration or model-list document; a bigger one is cut off and
        // counts as a failed download (the stored state stays).
        qint64 maxBodyBytes = 4 * 1024 * 1024;
    };

    explicit BackgroundService(QObject *parent = nullptr);
    explicit BackgroundService(const Options &options, QObject *parent = nullptr);
    ~BackgroundService() override;

    // The process-wide instance, created on first use (owned by the application object
    // when there is one).
    static BackgroundService &instance();

    // Runs a pass at once and starts both timers; does nothing when already running.
    void start();
    // Stops both timers; a pass under way runs to its end.
    void stop();

    bool isRunning() const { return m_isRunning; }
    bool isInitialized() const { return m_isInitialized; }
    QString statusMessage() const { return m_statusMessage; }
    const Options &options() const { return m_options; }
    // The live timers (null when stopped), for callers that show when the next pass runs.
    const QTimer *configTimer() const { return m_configTimer; }
    const QTimer *userStatusTimer() const { return m_userStatusTimer; }

    // True when the settings hold a stored default model list. Store failures are thrown.
    bool isModelsExist() const;

    // One configuration download: primary URL, then backup. Never fails; `done` runs when
    // the pass (including any model download it starts) is over.
    void doDownloadConfig(bool exists, Done done);
    // Accepts a configuration document with status 1 and a `configs` list: writes every
    // entry with a name and a value as text (entries that are not objects are skipped), then starts the model download (`done` runs
    // when it ends). False, with nothing written, for any other document.
    bool processConfig(const Json &document, bool exists, Done done);
    // Accepts a model-list document with status 1 and a `models` value: stores the list
    // enciphered with its version, disables the listed models seen for the first time and
    // notifies the catalogue's listeners. False for any other document.
    bool processModels(const Json &document, qint64 version);

Q_SIGNALS:
    void isInitializedChanged(bool isInitialized);
    void statusMessageChanged(const QString &statusMessage);
    // A configuration pass has ended, whatever its outcome.
    void passFinished();

private:
    struct HttpResult;
    using HttpHandler = std::function<void(const HttpResult &)>;

    void _checkConfiguration();
    void _checkUserStatus();
    void _doDownloadModels(bool exists, Done done);
    void _finishInitialize();
    void finishPass();

    void get(const QString &url, HttpHandler handler);
    void setStatus(const QString &message);
    void setInitialized(bool value);

    Options m_options;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QTimer> m_configTimer;
    QPointer<QTimer> m_userStatusTimer;
    bool m_isRunning = false;
    bool m_isInitialized = false;
    QString m_statusMessage;
};
