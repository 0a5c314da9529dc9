/*
 * Settles the device id and answers a few questions about the platform. getDeviceId decrypts the
 * stored copy; when that yields nothing, it generates an id, stores it encrypted and returns it.
 * The stored form is the text XORed with a key from the installation defaults, then written as
 * Base64, and _decrypt undoes the two steps in reverse order.
 */
#include "common_util.h"

#include "common/device_info.h"
#include "common/install_defaults.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

namespace {
std::shared_ptr<DeviceInfoSource> &deviceInfoSlot()
{
    static std::shared_ptr<DeviceInfoSource> source = std::make_shared<SystemDeviceInfo>();
    return source;
}
} // namespace

QString CommonUtil::generateCompactUuid()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

std::shared_ptr<DeviceInfoSource> CommonUtil::deviceInfo()
{
    return deviceInfoSlot();
}

void CommonUtil::setDeviceInfo(std::shared_ptr<DeviceInfoSource> source)
{
    deviceInfoSlot() = source ? std::move(source) : std::make_shared<SystemDeviceInfo>();
}

QString CommonUtil::_generateDeviceId()
{
    QString id = deviceInfo()->hardwareId();
    if (id.isEmpty())
        return QString::number(QDateTime::currentMSecsSinceEpoch());
    // Strips an opening brace, a closing brace and line breaks, so "{ab-12}" becomes "ab-12".
    static const QRegularExpression noise(QStringLiteral("^\\{|\\}$|\\r|\\n"));
    return id.replace(noise, QString()).trimmed();
}

QString CommonUtil::_xorCipher(const QString &text)
{
    const QString key = InstallDefaults::value(InstallDefaults::DeviceIdObscureKey);
    if (text.isEmpty() || key.isEmpty())
        return text;
    QString out(text.size(), Qt::Uninitialized);
    // The key repeats along the text, and the same call both mixes and restores: 0x41 with key
    // character 0x6B gives 0x2A, and 0x2A with 0x6B gives 0x41 again.
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = QChar(char16_t(text[i].unicode() ^ key[i % key.size()].unicode()));
    return out;
}

QString CommonUtil::_encrypt(const QString &text)
{
    const QString mixed = _xorCipher(text);
    QByteArray bytes(mixed.size(), Qt::Uninitialized);
    // One byte is kept per character, so the round trip holds only while text and key stay within
    // Latin-1.
    for (qsizetype i = 0; i < mixed.size(); ++i)
        bytes[i] = char(mixed[i].unicode() & 0xff);
    return QString::fromLatin1(bytes.toBase64());
}

QString CommonUtil::_decrypt(const QString &text)
{
    // Strict decoding makes damaged text fail as a whole, and getDeviceId then chooses a new id.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    return _xorCipher(QString::fromLatin1(*decoded));
}

QString CommonUtil::getDeviceId()
{
    if (AppSetting::isConfigExist(SettingsKeys::SysCfgMeta2)) {
        const QString stored =
            _decrypt(AppSetting::getUserStringConfig(SettingsKeys::SysCfgMeta2, QString()));
        if (!stored.isEmpty())
            return stored;
    }
    // Generating comes before storing, so an exception from the device source leaves the setting
    // untouched.
    const QString generated = _generateDeviceId();
    AppSetting::setUserStringConfig(SettingsKeys::SysCfgMeta2, _encrypt(generated));
    return generated;
}

QString CommonUtil::getAppVersion()
{
    return deviceInfo()->appVersion();
}

QString CommonUtil::getPlatform()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    return QStringLiteral("Linux");
#endif
}

QString CommonUtil::getSupportFilePathDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
