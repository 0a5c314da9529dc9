/*
 * Asks a server which models it offers and reports the outcome through a signal. discover checks
 * the address and sends a first request for the OpenAI-style list; readyRead gathers the body
 * under a size limit, and onDone judges it. An answer without such a list leads to a second
 * request in Ollama's format, and finish emits the result. m_reply marks the request that counts,
 * so signals of older replies are ignored. LocalServerScan runs one such discovery per target side
 * by side and joins the answers in target order.
 */
#include "catalogue/model_discovery.h"

#include "common/bounded_json.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

using Json = nlohmann::json;

// Removes repeated slashes too, so a base ending in "/v1//" gives "/v1/models" once the path is
// appended.
QString withoutTrailingSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// scheme://host:port of a URL, the place of Ollama's own API
QString rootOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::StripTrailingSlash);
}

} // namespace

// Names the address as the user gave it, apart from trimmed spaces, even when the last request
// went to another path of that server.
QString DiscoveryResult::message() const
{
    switch (failure) {
    case Failure::None: return QString();
    case Failure::NotRunning: return QStringLiteral("No server answers at %1. Is it running?").arg(baseUrl);
    case Failure::TimedOut: return QStringLiteral("The server at %1 did not answer in time.").arg(baseUrl);
    case Failure::HttpStatus:
        return QStringLiteral("The server at %1 answered with status %2.").arg(baseUrl).arg(httpStatus);
    case Failure::Malformed: return QStringLiteral("The server at %1 sent no model list.").arg(baseUrl);
    case Failure::TooLarge: return QStringLiteral("The model list of %1 is too large.").arg(baseUrl);
    case Failure::NoModels: return QStringLiteral("The server at %1 lists no models.").arg(baseUrl);
    case Failure::BadUrl: return QStringLiteral("Not a server address: %1").arg(baseUrl);
    }
    return QString();
}

QString DiscoveryResult::messageKey() const
{
    switch (failure) {
    case Failure::None: return QString();
    case Failure::NotRunning: return QStringLiteral("settings.ai_models.discovery.not_running");
    case Failure::TimedOut: return QStringLiteral("settings.ai_models.discovery.timed_out");
    case Failure::HttpStatus: return QStringLiteral("settings.ai_models.discovery.http_status");
    case Failure::Malformed: return QStringLiteral("settings.ai_models.discovery.malformed");
    case Failure::TooLarge: return QStringLiteral("settings.ai_models.discovery.too_large");
    case Failure::NoModels: return QStringLiteral("settings.ai_models.discovery.no_models");
    case Failure::BadUrl: return QStringLiteral("settings.ai_models.model_info.base_url_error");
    }
    return QString();
}

ModelDiscovery::ModelDiscovery(QObject *parent) : ModelDiscovery(Options(), parent) {}

ModelDiscovery::ModelDiscovery(const Options &options, QObject *parent)
    : QObject(parent), m_options(options), m_network(new QNetworkAccessManager(this))
{
}

ModelDiscovery::~ModelDiscovery()
{
    cancel();
}

// Disconnects before aborting because abort emits finished at once, and onDone would otherwise run
// for a request nobody waits for. A cancelled discovery emits no result.
void ModelDiscovery::cancel()
{
    if (QNetworkReply *reply = m_reply.data()) {
        m_reply.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

// Returns nullopt when the text is no model list at all, and an empty list when it is one without
// a usable name; onDone turns the first into Malformed and the second into NoModels. Ollama puts
// its entries under "models" with a "name", the other format under "data" with an "id".
std::optional<QStringList> ModelDiscovery::parseList(const QByteArray &body, bool ollama, int maxModels)
{
    const std::optional<Json> doc = BoundedJson::tryParse<Json>(std::string_view(body.constData(), size_t(body.size())));
    if (!doc || !doc->is_object())
        return std::nullopt;
    const auto list = doc->find(ollama ? "models" : "data");
    if (list == doc->end() || !list->is_array())
        return std::nullopt;
    QStringList out;
    QSet<QString> seen;
    for (const Json &entry : *list) {
        // The limit counts accepted names, so skipped entries and duplicates use up none of it.
        if (out.size() >= maxModels)
            break;
        if (!entry.is_object())
            continue;
        const auto id = entry.find(ollama ? "name" : "id");
        if (id == entry.end() || !id->is_string())
            continue;
        // a name is one line of printable text
        QString name = QString::fromStdString(id->get<std::string>()).trimmed();
        // Tested after trimming, so a name of spaces counts as empty, and two names differing in
        // outer spaces are one. The first appearance fixes the order.
        if (name.isEmpty() || name.size() > 512 || name.contains(QLatin1Char('\n')) || seen.contains(name))
            continue;
        seen.insert(name);
        out.append(name);
    }
    return out;
}

// Starts afresh: a request under way is dropped and the failure remembered from an earlier first
// attempt is cleared, as onDone would otherwise report it for the new address.
void ModelDiscovery::discover(const QString &baseUrl, const QString &apiKey)
{
    cancel();
    m_result = DiscoveryResult();
    m_result.baseUrl = baseUrl.trimmed();
    m_apiKey = apiKey;
    m_firstFailure = DiscoveryResult::Failure::None;
    m_firstStatus = 0;
    const QUrl url(m_result.baseUrl, QUrl::StrictMode);
    // The host test catches text without a scheme: a bare server name parses as a relative path,
    // leaves the host empty and ends as BadUrl.
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        // reported from the event loop, as every other outcome
        QTimer::singleShot(0, this, [this]() { finish(DiscoveryResult::Failure::BadUrl); });
        return;
    }
    request(false);
}

void ModelDiscovery::request(bool ollama)
{
    const QUrl base(m_result.baseUrl);
    const QUrl url(ollama ? rootOf(base) + QStringLiteral("/api/tags")
                          : withoutTrailingSlash(m_result.baseUrl) + QStringLiteral("/models"));
    QNetworkRequest req(url);
    // Redirects are not followed, so the key in the Authorization header goes to no host but the
    // one asked. A 302 reaches onDone as a plain status and counts as HttpStatus.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setRawHeader("Accept", "application/json");
    if (!m_apiKey.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    // The second request uses the same members, so traces of the first must go before it starts.
    m_body.clear();
    m_tooLarge = false;
    m_timedOut = false;
    QNetworkReply *reply = m_network->get(req);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply]() {
        if (reply != m_reply)
            return;
        // Reads at most one byte beyond the limit, enough to prove an excess without storing it.
        // With a limit of 100 and 60 bytes held, up to 41 are read; 101 bytes mean too large.
        m_body += reply->read(m_options.maxBytes + 1 - m_body.size());
        if (m_body.size() > m_options.maxBytes) {
            // Set before abort, which emits finished at once and so runs onDone inside this call.
            m_tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, ollama]() { onDone(ollama); });
    // As a child of the reply the timer goes away with it. It limits the whole exchange from
    // sending to the last byte, and arriving data does not extend it.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, reply]() {
        if (reply != m_reply)
            return;
        m_timedOut = true;
        reply->abort();
    });
    timer->start(m_options.timeoutMs);
}

// Judges a finished reply and either ends the discovery or starts the second request. Clearing
// m_reply first makes late signals of this reply fail their comparison.
void ModelDiscovery::onDone(bool ollama)
{
    QNetworkReply *reply = m_reply.data();
    if (!reply)
        return;
    m_reply.clear();
    reply->deleteLater();
    // Fetches bytes that no readyRead announced; the size test after it applies to them as well.
    if (!m_tooLarge && reply->error() == QNetworkReply::NoError && reply->isReadable())
        m_body += reply->read(m_options.maxBytes + 1 - m_body.size());
    if (m_body.size() > m_options.maxBytes)
        m_tooLarge = true;

    using F = DiscoveryResult::Failure;
    F failure = F::None;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Our own two reasons for aborting come before the status. A reply cut off for its size may
    // already carry status 200, and its partial body would otherwise be parsed and reported as
    // malformed.
    if (m_tooLarge) {
        failure = F::TooLarge;
    } else if (m_timedOut) {
        // A status of 0 means no HTTP answer came at all, for instance because the connection was
        // refused.
        failure = F::TimedOut;
    } else if (status == 0) {
        failure = F::NotRunning;
    } else if (status < 200 || status >= 300) {
        failure = F::HttpStatus;
    } else if (const auto list = parseList(m_body, ollama, m_options.maxModels)) {
        m_result.serverKind = ollama ? QStringLiteral("ollama") : QStringLiteral("openai");
        // An Ollama found by its root gets "/v1" added here, so chatBaseUrl can differ from the
        // address that was entered.
        m_result.chatBaseUrl = ollama ? rootOf(QUrl(m_result.baseUrl)) + QStringLiteral("/v1")
                                      : withoutTrailingSlash(m_result.baseUrl);
        m_result.models = *list;
        finish(list->isEmpty() ? F::NoModels : F::None);
        return;
    } else {
        failure = F::Malformed;
    }
    // A server that answers but has no OpenAI-compatible list may be an Ollama addressed
    // by its root; nothing listening, too slow or too large is not tried again.
    if (!ollama && (failure == F::HttpStatus || failure == F::Malformed)) {
        // Kept for the case that the second request brings nothing better: status 404 for
        // "/models" followed by 404 or no answer for "/api/tags" is reported as the first 404.
        // Since this branch requires the first format, there is no third attempt.
        m_firstFailure = failure;
        m_firstStatus = status;
        request(true);
        return;
    }
    if (ollama && m_firstFailure != F::None && failure != F::TooLarge && failure != F::TimedOut) {
        // report what the address itself answered
        finish(m_firstFailure, m_firstStatus);
        return;
    }
    finish(failure, status);
}

// The single place where a result leaves the class, so each outcome emits the signal with failure
// and status filled in.
void ModelDiscovery::finish(DiscoveryResult::Failure failure, int status)
{
    m_result.failure = failure;
    m_result.httpStatus = status;
    if (failure != DiscoveryResult::Failure::None && failure != DiscoveryResult::Failure::NoModels)
        m_result.models.clear();
    Q_EMIT finished(m_result);
}

// ---- LocalServerScan ----

LocalServerScan::LocalServerScan(QObject *parent) : QObject(parent) {}

// Each base ends in "/v1", to which the first request appends "/models". The order matters, as
// start lists its findings in the order of the targets.
QList<LocalServerScan::Target> LocalServerScan::usualTargets()
{
    return {{QStringLiteral("Ollama"), QStringLiteral("http://127.0.0.1:11434/v1")},
            {QStringLiteral("LM Studio"), QStringLiteral("http://127.0.0.1:1234/v1")},
            {QStringLiteral("llama.cpp"), QStringLiteral("http://127.0.0.1:8080/v1")}};
}

void LocalServerScan::start()
{
    // a new scan replaces the one under way; its late answers are dropped by generation
    const int generation = ++m_generation;
    m_found.clear();
    m_pending = int(m_targets.size());
    // One slot per target, shared by the handlers of this scan and freed with the last of them. A
    // replaced scan keeps writing to no list but its own.
    auto results = std::make_shared<QList<std::optional<Found>>>(m_targets.size());
    if (m_targets.isEmpty()) {
        // Emitted from the event loop, so a caller that connects right after start still hears of
        // a scan without targets.
        QTimer::singleShot(0, this, [this, generation]() {
            if (generation == m_generation)
                Q_EMIT finished();
        });
        return;
    }
    for (qsizetype i = 0; i < m_targets.size(); ++i) {
        ModelDiscovery::Options options;
        options.timeoutMs = m_timeoutMs;
        auto *discovery = new ModelDiscovery(options, this);
        const Target target = m_targets.at(i);
        connect(discovery, &ModelDiscovery::finished, this,
                [this, discovery, generation, results, i, target](const DiscoveryResult &result) {
                    discovery->deleteLater();
                    // Stands before the countdown because m_pending already belongs to the newer
                    // scan; an old answer counted there would end that scan early.
                    if (generation != m_generation)
                        return;
                    if (result.ok())
                        (*results)[i] = Found{target.name, result};
                    // Failed targets count as well, so the scan ends when the last one has
                    // answered or timed out. With three targets the counter goes 2, 1, 0.
                    if (--m_pending > 0)
                        return;
                    // Slots are read by index, not by arrival: if the third target answers first
                    // and the first one fails, the list holds the second and then the third.
                    for (const auto &slot : std::as_const(*results))
                        if (slot)
                            m_found.append(*slot);
                    Q_EMIT finished();
                });
        discovery->discover(target.baseUrl);
    }
}
