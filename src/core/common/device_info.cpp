/*
 * Asks Qt anew on every call and caches nothing, so an application version set later is seen by
 * the next call to appVersion.
 */
#include "device_info.h"

#include <QCoreApplication>
#include <QSysInfo>

QString SystemDeviceInfo::osRelease() const
{
#if defined(Q_OS_MACOS)
    return QSysInfo::productVersion();
#else
    return QSysInfo::prettyProductName();
#endif
}

QString SystemDeviceInfo::hardwareId() const
{
    return QString::fromLatin1(QSysInfo::machineUniqueId());
}

QString SystemDeviceInfo::appVersion() const
{
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral(QUORLIN_VERSION) : v;
}
