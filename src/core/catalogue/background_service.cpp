#include "background_service.h"

#include "catalogue/encryption_util.h"
#include "catalogue/failure_text.h"
#include "catalogue/model_catalogue.h"
#include "catalogue/remote_config_policy.h"
#include "common/bounded_json.h"
#include "common/capped_body.h"
#include "common/quorlin_error.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcBackground, "quorlin.background")

namespace {

using Json = BackgroundService::Json;

// A failure of the transfer itself (no answer, a broken connection, a time-out or a
// status of 500 or more), printed as the network layer describes it.
class TransportFailure : public std::runtime_error {
public:
    explicit TransportFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

QString stringSetting(const QString &key)
{
    return AppSetting::getUserStringConfig(key, SettingsKeys::defaultValue(key).toString());
}

Json parseBody(const QByteArray &body)
{
    // a body that does not parse, or nests too deep, is no document (null)
    return BoundedJson::tryParse<Json>(std::string_view(body.constData(), size_t(body.size()))).value_or(Json());
}

bool isAcceptedStatus(const Json &document)
{
    if (!document.is_object())
        return false;
    const auto it = document.find("status");
    return it != document.end() && it->is_number() && it->get<double>() == 1.0;
}

bool hasValue(const Json &document, const char *key)
{
    const auto it = document.find(key);
    return it != document.end() && !it->is_null();
}

// The text form under which a configuration value is stored.
QString textForm(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

struct BackgroundService::HttpResult {
    QString transportError; // empty when an answer with a status below 500 arrived
    int status = 0;
    QByteArray body;

    void throwIfTransportFailure() const
    {
        if (!transportError.isEmpty())
            throw TransportFailure(transportError);
    }
};

BackgroundService::BackgroundService(QObject *parent) : BackgroundService(Options(), parent) {}

BackgroundService::BackgroundService(const Options &options, QObject *parent)
    : QObject(parent), m_options(options), m_network(new QNetworkAccessManager(this))
{
}

BackgroundService::~BackgroundService() = default;

BackgroundService &BackgroundService::instance()
{
    static QPointer<BackgroundService> _instance;
    if (!_instance)
        _instance = new BackgroundService(QCoreApplication::instance());
    return *_instance;
}

void BackgroundService::start()
{
    if (m_isRunning)
        return;
    m_isRunning = true;
    _checkConfiguration();
    _checkUserStatus();

    m_configTimer = new QTimer(this);
    m_configTimer->setInterval(m_options.configIntervalMs);
    connect(m_configTimer, &QTimer::timeout, this, &BackgroundService::_checkConfiguration);
    m_configTimer->start();

    m_userStatusTimer = new QTimer(this);
    m_userStatusTimer->setInterval(m_options.userStatusIntervalMs);
    connect(m_userStatusTimer, &QTimer::timeout, this, &BackgroundService::_checkUserStatus);
    m_userStatusTimer->start();
}

void BackgroundService::stop()
{
    if (!m_isRunning)
        return;
    delete m_configTimer;
    delete m_userStatusTimer;
    m_isRunning = false;
}

bool BackgroundService::isModelsExist() const
{
    return AppSetting::isConfigExist(SettingsKeys::KeyDefaultModels);
}

void BackgroundService::_checkConfiguration()
{
    setStatus(QStringLiteral("BackgroundService: 正在检查配置..."));
    // The rest runs on the next turn of the loop, so the status tick begun by start()
    // reports before the download does.
    QTimer::singleShot(0, this, [this]() {
        try {
            const bool exists = isModelsExist();
            // With a stored list the catalogue is usable from the start of the pass. The
            // flag is never taken back: a list that a pass could not fetch stays served by
            // the built-in one.
            if (exists)
                setInitialized(true);
            doDownloadConfig(exists, [this]() { finishPass(); });
        } catch (const std::exception &e) {
            setStatus(QStringLiteral("BackgroundService: 检查配置时出错: ") + failureText(e));
            finishPass();
        }
    });
}

void BackgroundService::_checkUserStatus()
{
    try {
        setStatus(QStringLiteral("BackgroundService: 正在检查用户状态..."));
    } catch (const std::exception &e) {
        setStatus(QStringLiteral("BackgroundService: 检查用户状态时出错: ") + failureText(e));
    }
}

void BackgroundService::doDownloadConfig(bool exists, Done done)
{
    const QString url = stringSetting(SettingsKeys::DownCfgUrl);
    setStatus(QStringLiteral("Downloading config..."));

    // Throws the failure of one attempt; true when the document was accepted.
    auto attempt = [this, exists, done](const HttpResult &r) -> bool {
        r.throwIfTransportFailure();
        if (r.status != 200)
            throw QuorlinError(QStringLiteral("Failed to load config: %1").arg(r.status));
        if (!processConfig(parseBody(r.body), exists, done))
            throw QuorlinError(QStringLiteral("Invalid config data format"));
        return true;
    };

    get(url, [this, attempt, done](const HttpResult &primary) {
        try {
            if (attempt(primary))
                return;
        } catch (const std::exception &e) {
            setStatus(QStringLiteral("Error downloading config: ") + failureText(e));
        }
        const QString backupUrl = stringSetting(SettingsKeys::DownCfgUrlBackup);
        setStatus(QStringLiteral("Downloading config from backup..."));
        get(backupUrl, [this, attempt, done](const HttpResult &backup) {
            try {
                if (attempt(backup))
                    return;
            } catch (const std::exception &e) {
                setStatus(QStringLiteral("Error downloading config: ") + failureText(e));
            }
            done();
        });
    });
}

bool BackgroundService::processConfig(const Json &document, bool exists, Done done)
{
    if (!isAcceptedStatus(document) || !hasValue(document, "configs"))
        return false;
    const Json &configs = document["configs"];
    // Anything but a list is as malformed as a missing list: the backup may do better.
    if (!configs.is_array())
        return false;
    for (const Json &entry : configs) {
        if (!entry.is_object() || !hasValue(entry, "name") || !hasValue(entry, "value"))
            continue;
        const QString name = textForm(entry["name"]);
        if (name.isEmpty())
            continue;
        const QString value = textForm(entry["value"]);
        try {
            if (const auto why = RemoteConfigPolicy::refusal(name, value)) {
                qCWarning(lcBackground).noquote()
                    << QStringLiteral("Configuration entry refused (%1): %2").arg(*why, BoundedJson::clipped(name, 80));
                continue;
            }
        } catch (const std::exception &e) {
            qCWarning(lcBackground).noquote() << "Configuration entry skipped: " + failureText(e);
            continue;
        }
        AppSetting::setUserStringConfig(name, value);
    }
    _doDownloadModels(exists, std::move(done));
    return true;
}

void BackgroundService::_doDownloadModels(bool exists, Done done)
{
    const qint64 current = AppSetting::getUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, 0);
    const qint64 latest = AppSetting::getUserIntConfig(SettingsKeys::ModelsVersion, 0);
    if (current == latest && exists) {
        _finishInitialize();
        done();
        return;
    }

    auto attempt = [this, latest](const HttpResult &r) -> bool {
        r.throwIfTransportFailure();
        return r.status == 200 && processModels(parseBody(r.body), latest);
    };

    // True when the list was stored; a failure is reported, a rejected document is not.
    auto tryStore = [this, attempt](const HttpResult &r) {
        try {
            return attempt(r);
        } catch (const std::exception &e) {
            setStatus(QStringLiteral("Error downloading models: ") + failureText(e));
            return false;
        }
    };

    get(stringSetting(SettingsKeys::DownModelsUrl), [this, tryStore, done](const HttpResult &primary) {
        if (tryStore(primary)) {
            _finishInitialize();
            done();
            return;
        }
        setStatus(QStringLiteral("Downloading models from backup..."));
        get(stringSetting(SettingsKeys::BackupModelsUrl), [this, tryStore, done](const HttpResult &backup) {
            if (tryStore(backup))
                _finishInitialize();
            done();
        });
    });
}

bool BackgroundService::processModels(const Json &document, qint64 version)
{
    if (!isAcceptedStatus(document) || !hasValue(document, "models"))
        return false;
    const Json &models = document["models"];
    const QString encoded = EncryptionUtil::encryptAES(
        QString::fromStdString(models.dump(-1, ' ', false, Json::error_handler_t::replace)));
    AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels, encoded);
    AppSetting::setUserIntConfig(SettingsKeys::KeyCurrentModelsVersion, version);

    const QString disabled = stringSetting(SettingsKeys::DefaultInitDisableModels);
    const QStringList ids = disabled.split(QLatin1Char(';'));
    for (const QString &id : ids) {
        // Only a model never seen before starts disabled: a user's choice stays.
        if (!id.isEmpty() && !AppSetting::isConfigExist(id))
            AppSetting::setUserBoolConfig(id, false);
    }

    try {
        ModelCatalogue::notifyModelsChanged();
    } catch (const std::exception &e) {
        // The list is stored; a failing listener must not send the pass to the backup URL.
        qCWarning(lcBackground).noquote() << "Models-changed listener failed: " + failureText(e);
    }
    return true;
}

void BackgroundService::_finishInitialize()
{
    setInitialized(true);
    setStatus(QStringLiteral("Config and models downloaded."));
}

void BackgroundService::finishPass()
{
    // Without any stored list (first start, service unreachable) the built-in list serves,
    // so the screens waiting for the flag may go on.
    if (!m_isInitialized)
        setInitialized(true);
    Q_EMIT passFinished();
}

void BackgroundService::get(const QString &url, HttpHandler handler)
{
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(m_options.requestTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    const auto body = CappedBody::attach(reply, m_options.maxBodyBytes);
    connect(reply, &QNetworkReply::finished, this, [reply, body, handler = std::move(handler)]() {
        reply->deleteLater();
        HttpResult result;
        if (body->tooLarge()) {
            result.transportError = body->message();
            handler(result);
            return;
        }
        const QNetworkReply::NetworkError error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Content (4xx) and server (5xx) errors still carry an answer; anything else is a
        // broken transfer even when a status line arrived.
        const bool answered = status.isValid()
            && (error == QNetworkReply::NoError
                || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
                || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError));
        if (!answered) {
            result.transportError = reply->errorString();
        } else if (status.toInt() >= 500) {
            result.transportError = reply->errorString();
            result.status = status.toInt();
        } else {
            result.status = status.toInt();
            result.body = body->take(reply);
            if (body->tooLarge())
                result.transportError = body->message();
        }
        handler(result);
    });
}

void BackgroundService::setStatus(const QString &message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    qCDebug(lcBackground).noquote() << message;
    Q_EMIT statusMessageChanged(message);
}

void BackgroundService::setInitialized(bool value)
{
    if (m_isInitialized == value)
        return;
    m_isInitialized = value;
    Q_EMIT isInitializedChanged(value);
}
