#pragma once
// CommonUtil: small shared helpers (identifiers, device facts).
#include <QString>
#include <memory>

class DeviceInfoSource;

class CommonUtil {
public:
    // A random version-4 UUID in lower-case hex without its four "-": 32 characters.
    static QString generateCompactUuid();

    // The stable identifier of this computer. Chosen once (the hardware id, or the time in
    // milliseconds when the computer reports none), kept obscured under `_sys_cfg_meta2`,
    // and returned from there ever after. Throws QuorlinError only when the device
    // information source fails while a new identifier has to be chosen.
    static QString getDeviceId();
    // The installed package's version text.
    static QString getAppVersion();
    // The platform the program runs on: "macOS" or "Linux".
    static QString getPlatform();
    // The per-user application support directory (QStandardPaths::AppDataLocation).
    static QString getSupportFilePathDir();

    // The device information source used for the life of the process; the host or a test
    // may replace it (nullptr restores the real one).
    static std::shared_ptr<DeviceInfoSource> deviceInfo();
    static void setDeviceInfo(std::shared_ptr<DeviceInfoSource> source);

    // The steps of the stored copy, public so that the format can be checked directly.
    static QString _generateDeviceId();
    static QString _xorCipher(const QString &text);
    static QString _encrypt(const QString &text);
    static QString _decrypt(const QString &text); // "" on any failure
};
