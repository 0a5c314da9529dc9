#pragma once
// DeviceService: gathers the device and platform facts, finds the client's public IP address
// (primary lookup, backup lookup, "127.0.0.1" as the last resort) and tells the backend that
// this device was used (`record_device_access`). Nothing here ever fails: problems end in a
// log line and a fallback.
#include "account/request_token.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>

class BackendClient;
class DeviceInfoSource;
class QNetworkAccessManager;

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

class DeviceService : public QObject {
    Q_OBJECT
public:
    // `backend` must outlive this service; `info` null means CommonUtil's source.
    DeviceService(BackendClient *backend, std::shared_ptr<DeviceInfoSource> info = {},
                  QObject *parent = nullptr);
    ~DeviceService() override;

    void setClock(UtcClock clock) { m_clock = std::move(clock); }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // deviceId, platformName, platformLite, isVirtual, isEmulator, appVersion, osVersion.
    // Throws QuorlinError when the device cannot be identified.
    QVariantMap getDeviceAndPlatformInfo() const;
    // The public IP address, or "127.0.0.1".
    QFuture<QString> getClientIp();
    // The IP address sent when the backend accepted the record, else "".
    QFuture<QString> recordDeviceAccess();
    // MD5 hex of the device id + today's UTC date (yyyyMMdd).
    QString _generateToken(const QString &deviceId) const;

    // Records this start with the running account service's backend (after
    // AuthService::initialize); the service deletes itself when done.
    static QFuture<QString> recordAccessOnce();

private:
    QFuture<QString> lookupIp(const QString &url);

    BackendClient *m_backend;
    std::shared_ptr<DeviceInfoSource> m_info;
    QNetworkAccessManager *m_nam;
    UtcClock m_clock = systemUtcClock();
    int m_timeoutMs = 15000;
};
