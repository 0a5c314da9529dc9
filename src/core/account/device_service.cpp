/*
 * Finds the machine's public address by asking web services, then reports the device to the
 * backend through one remote procedure. recordDeviceAccess() gathers the facts first, waits for
 * getClientIp(), sends both and settles with the address or an empty text. The work runs as
 * chained futures: an empty text stands for "no result", and exceptions are logged and replaced by
 * a fallback before they reach the caller. getDeviceAndPlatformInfo() has no such handler, so its
 * callers must expect it to throw.
 */
#include "device_service.h"

#include "common/bounded_json.h"
#include "account/auth_service.h"
#include "account/backend_client.h"
#include "account/http_call.h"
#include "common/cancelled_as_failure.h"
#include "common/common_util.h"
#include "common/device_info.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcDevice, "quorlin.device")

using json = nlohmann::ordered_json;

namespace {

QString setting(const QString &key)
{
    return AppSetting::getUserStringConfig(key, SettingsKeys::defaultValue(key).toString());
}

// Call this only while an exception is being handled: in a catch block, or in an onFailed handler
// without a parameter, which Qt runs from its own catch block. Elsewhere current_exception() is
// null, and rethrowing that is undefined.
QString currentErrorText()
{
    return exceptionText(std::current_exception());
}

// What the procedure call gave: an answer, or a failure already reported.
struct RecordOutcome {
    // Tells a failed call from a call answered with JSON null, since `answer` is null in both
    // cases. Without it a failure already logged would be reported a second time as a missing
    // answer.
    bool called = false;
    json answer;
};

} // namespace

DeviceService::DeviceService(BackendClient *backend, std::shared_ptr<DeviceInfoSource> info,
                             QObject *parent)
    : QObject(parent),
      m_backend(backend),
      m_info(info ? std::move(info) : CommonUtil::deviceInfo()),
      m_nam(new QNetworkAccessManager(this))
{
}

DeviceService::~DeviceService() = default;

// recordDeviceAccess() reads this map by key, and QVariantMap yields an empty value for an unknown
// one, so a renamed key would silently send "" or false. Platform "linux" with release "6.8" gives
// the platformName "linux 6.8".
QVariantMap DeviceService::getDeviceAndPlatformInfo() const
{
    const QString platform = CommonUtil::getPlatform();
    const QString release = m_info->osRelease();
    return {
        {QStringLiteral("deviceId"), CommonUtil::getDeviceId()},
        {QStringLiteral("platformName"), platform + QLatin1Char(' ') + release},
        {QStringLiteral("platformLite"), platform},
        {QStringLiteral("isVirtual"), false},
        {QStringLiteral("isEmulator"), false},
        {QStringLiteral("appVersion"), m_info->appVersion()},
        {QStringLiteral("osVersion"), release},
    };
}

QString DeviceService::_generateToken(const QString &deviceId) const
{
    return dailyToken(deviceId, m_clock());
}

// The address from one lookup service: "" when it answers another status than 200, a
// failure when the exchange breaks or the answer has no `ip` text.
QFuture<QString> DeviceService::lookupIp(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept", "application/json");
    if (m_timeoutMs > 0)
        request.setTransferTimeout(m_timeoutMs);
    // an address lookup answers a few dozen bytes
    return sendHttp(m_nam, request, "GET", {}, 64 * 1024).then(this, [](const HttpReply &r) {
        // Tested before the status, because a connection that drops midway can leave status 200
        // with half a body. An answer over the size limit also ends here, as sendHttp() resets its
        // status to 0.
        if (r.transportFailed())
            throw QuorlinError(r.errorString);
        if (r.status != 200)
            return QString();
        json body;
        try {
            body = BoundedJson::parse<json>(std::string_view(r.body.constData(), size_t(r.body.size())));
        } catch (const QuorlinError &) {
            throw;
        } catch (const std::exception &e) {
            throw QuorlinError(QString::fromUtf8(e.what()));
        }
        // The order matters: contains() and at() need an object, and get() throws on anything but
        // a string. {"ip":7} and {"ip":""} both fail here.
        if (!body.is_object() || !body.contains("ip") || !body.at("ip").is_string()
            || body.at("ip").get<std::string>().empty())
            throw QuorlinError(QStringLiteral("The answer has no ip text"));
        return QString::fromStdString(body.at("ip").get<std::string>());
    });
}

// Each lookup ends in an address or "", so the next step need not know what went wrong. If the
// primary answers 503, lookupIp() gives "" and the backup is asked; if that times out, its failure
// becomes "" and the result is 127.0.0.1. onCanceled stands before onFailed so that a failure it
// raises is still handled.
QFuture<QString> DeviceService::getClientIp()
{
    return lookupIp(setting(SettingsKeys::GetIpUrlSimple))
        .onCanceled(CancelledAsFailure<QString>())
        .onFailed(this,
                  [] {
                      qCDebug(lcDevice).noquote()
                          << "Failed to get IP from primary source: " + currentErrorText();
                      return QString();
                  })
        .then(this,
              [this](const QString &ip) -> QFuture<QString> {
                  if (!ip.isEmpty())
                      return QtFuture::makeReadyFuture(ip);
                  return lookupIp(setting(SettingsKeys::GetIpUrlDefault))
                      .onCanceled(CancelledAsFailure<QString>())
                      .onFailed(this,
                                [] {
                                    qCDebug(lcDevice).noquote()
                                        << "Failed to get IP from backup source: "
                                            + currentErrorText();
                                    return QString();
                                })
                      .then([](const QString &backup) {
                          return backup.isEmpty() ? QStringLiteral("127.0.0.1") : backup;
                      });
              })
        .unwrap();
}

QFuture<QString> DeviceService::recordDeviceAccess()
{
    QVariantMap facts;
    QString deviceId;
    // This part runs before any future exists, so an exception would reach the caller directly.
    // Catching it here keeps the promise of an empty text, and a device that cannot be identified
    // causes no network traffic.
    try {
        if (!m_backend)
            throw QuorlinError(QStringLiteral("Account service is not initialized"));
        facts = getDeviceAndPlatformInfo();
        deviceId = CommonUtil::getDeviceId();
    } catch (...) {
        qCDebug(lcDevice).noquote() << "Error recording device access: " + currentErrorText();
        return QtFuture::makeReadyFuture(QString());
    }
    return getClientIp()
        .then(this,
              [this, facts, deviceId](const QString &ip) {
                  const std::string ipText = ip.toStdString();
                  // PostgREST matches these keys to the procedure's parameters by name, so they
                  // must change together with the procedure. The token is made only now, after the
                  // lookup, and so carries the date of sending.
                  json params = {
                      {"p_device_id", deviceId.toStdString()},
                      {"p_token", _generateToken(deviceId).toStdString()},
                      {"p_first_access_ip", ipText},
                      {"p_last_access_ip", ipText},
                      {"p_app_version", facts.value(QStringLiteral("appVersion")).toString().toStdString()},
                      {"p_platform", facts.value(QStringLiteral("platformName")).toString().toStdString()},
                      {"p_is_virtual", facts.value(QStringLiteral("isVirtual")).toBool()},
                      {"p_is_emulator", facts.value(QStringLiteral("isEmulator")).toBool()},
                      {"p_product_id", 4},
                  };
                  // These handlers cover only failures that arrive through the future of rpc(). An
                  // exception thrown by the call itself passes them by and ends in the outer
                  // onFailed.
                  return m_backend->rpc(QStringLiteral("record_device_access"), params)
                      .then([](const json &answer) { return RecordOutcome{true, answer}; })
                      .onCanceled(CancelledAsFailure<RecordOutcome>())
                      .onFailed(this,
                                [] {
                                    qCDebug(lcDevice).noquote() << "Error details:";
                                    qCDebug(lcDevice).noquote() << "Error: " + currentErrorText();
                                    qCDebug(lcDevice).noquote()
                                        << "Stack trace: DeviceService::recordDeviceAccess"
                                           " > BackendClient::rpc(record_device_access)";
                                    return RecordOutcome{};
                                })
                      .then([ip](const RecordOutcome &outcome) {
                          if (!outcome.called)
                              return QString();
                          const json &answer = outcome.answer;
                          // The throw is caught by the outer onFailed, which logs it and gives "".
                          if (answer.is_null())
                              throw QuorlinError(QStringLiteral("Failed to record device access"));
                          // The presence of the key decides, whatever its value. Any other answer
                          // that is not null, such as true or {}, counts as accepted.
                          if (answer.is_object() && answer.contains("error")) {
                              const json &error = answer.at("error");
                              qCDebug(lcDevice).noquote()
                                  << "Error from record_device_access: "
                                      + (error.is_string()
                                             ? BoundedJson::clipped(QString::fromStdString(error.get<std::string>()))
                                             : BoundedJson::excerpt(error));
                              return QString();
                          }
                          return ip;
                      });
              })
        .unwrap()
        .onCanceled(CancelledAsFailure<QString>())
        .onFailed(this, [] {
            qCDebug(lcDevice).noquote() << "Error recording device access: " + currentErrorText();
            return QString();
        });
}

// The parent `auth` owns the service should the call never finish. Cleanup relies on
// recordDeviceAccess() settling with a value, because a plain then() is skipped on failure.
// deleteLater() waits for the event loop, as the service's own futures are still unwinding here.
QFuture<QString> DeviceService::recordAccessOnce()
{
    auto *auth = AuthService::instance();
    auto *service = new DeviceService(auth->backend(), {}, auth);
    return service->recordDeviceAccess().then([service](const QString &ip) {
        service->deleteLater();
        return ip;
    });
}
