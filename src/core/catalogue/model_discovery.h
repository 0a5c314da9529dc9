#pragma once
// ModelDiscovery: asks a model server which models it serves, so adding a model of a local
// server (llama.cpp, LM Studio, vLLM, LocalAI, Ollama) is a pick from a list. An
// OpenAI-compatible server lists them at GET <base>/models; when that brings no list, the
// server's root is asked in Ollama's own form, GET /api/tags (whose models are then used
// through Ollama's OpenAI-compatible /v1). The answer is capped in size and time and never
// followed to another address; without a key no Authorization header is sent.
//
// LocalServerScan: looks for such servers on this machine's usual ports (Ollama 11434,
// LM Studio 1234, llama.cpp 8080), all at once with a short time-out, and reports what
// answers. Both work on the event loop and never block it.
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

struct DiscoveryResult {
    enum class Failure { None, NotRunning, TimedOut, HttpStatus, Malformed, TooLarge, NoModels, BadUrl };

    QString baseUrl;      // the address as given
    QString chatBaseUrl;  // the base URL to store with a picked model
    QString serverKind;   // "openai" or "ollama"
    QStringList models;   // model ids, in the server's order, without repeats
    Failure failure = Failure::None;
    int httpStatus = 0;

    bool ok() const { return failure == Failure::None; }
    // The failure in English, for the command line and the log.
    QString message() const;
    // The translation key of the failure; its "@url" and "@status" parameters come from
    // baseUrl and httpStatus.
    QString messageKey() const;
};

class ModelDiscovery : public QObject {
    Q_OBJECT
public:
    struct Options {
        int timeoutMs = 5000;               // whole exchange, per request
        qint64 maxBytes = 4 * 1024 * 1024;  // answer body
        int maxModels = 5000;
    };

    explicit ModelDiscovery(QObject *parent = nullptr);
    ModelDiscovery(const Options &options, QObject *parent = nullptr);
    ~ModelDiscovery() override;

    // Starts asking `baseUrl`; `finished` reports the outcome once. A running request is
    // abandoned first.
    void discover(const QString &baseUrl, const QString &apiKey = QString());
    void cancel();
    bool isRunning() const { return !m_reply.isNull(); }

    // The list in an answer body: an OpenAI-compatible {"data":[{"id":...}]} or an Ollama
    // {"models":[{"name":...}]}. Nothing when the body is no such list.
    static std::optional<QStringList> parseList(const QByteArray &body, bool ollama, int maxModels = 5000);

Q_SIGNALS:
    void finished(const DiscoveryResult &result);

private:
    void request(bool ollama);
    void onDone(bool ollama);
    void finish(DiscoveryResult::Failure failure, int status = 0);

    Options m_options;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_tooLarge = false;
    bool m_timedOut = false;
    QString m_apiKey;
    DiscoveryResult m_result;
    DiscoveryResult::Failure m_firstFailure = DiscoveryResult::Failure::None;
    int m_firstStatus = 0;
};

class LocalServerScan : public QObject {
    Q_OBJECT
public:
    struct Target {
        QString name;   // "Ollama", "LM Studio", "llama.cpp"
        QString baseUrl;
    };
    struct Found {
        QString name;
        DiscoveryResult result;
    };

    explicit LocalServerScan(QObject *parent = nullptr);
    // The usual local servers on 127.0.0.1.
    static QList<Target> usualTargets();
    void setTargets(const QList<Target> &targets) { m_targets = targets; }
    const QList<Target> &targets() const { return m_targets; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Asks every target at once; `finished` reports the servers that listed models.
    void start();
    bool isRunning() const { return m_pending > 0; }
    const QList<Found> &found() const { return m_found; }

Q_SIGNALS:
    void finished();

private:
    QList<Target> m_targets = usualTargets();
    int m_timeoutMs = 800;
    int m_pending = 0;
    int m_generation = 0;
    QList<Found> m_found;
};
Q_DECLARE_METATYPE(DiscoveryResult)
