#pragma once
// Factory values of this installation: the addresses of the maker's services and the two
// cipher keys. They live in assets/config/defaults.json (or the file named by the
// environment variable QUORLIN_DEFAULTS) and are never written into logic.
#include <QString>
#include <QStringList>

namespace InstallDefaults {
// Keys of defaults.json
inline constexpr const char *ConfigServiceBaseUrl = "configServiceBaseUrl";
inline constexpr const char *ProxyUrls = "proxyUrls";            // list of four base URLs
inline constexpr const char *AuthApiBaseUrl = "authApiBaseUrl";
inline constexpr const char *AuthAnonKey = "authAnonKey";
inline constexpr const char *EmailVerifyUrl = "emailVerifyUrl";
inline constexpr const char *GetIpUrlSimple = "getIpUrlSimple";
inline constexpr const char *GetIpUrlDefault = "getIpUrlDefault";
inline constexpr const char *CloudflareAccountId = "cloudflareAccountId";
inline constexpr const char *HomePageUrl = "homePageUrl";
inline constexpr const char *ModelsCipherKey = "modelsCipherKey";     // 32 characters, AES-256
inline constexpr const char *DeviceIdObscureKey = "deviceIdObscureKey"; // 8 characters

// A text value; lists are joined with ";". Empty when the key is absent.
QString value(const char *key);
QStringList list(const char *key);
// Path of the file in use (environment variable first, then the assets folder).
QString filePath();
// Reloads from another file; tests point this at a fixture. An empty path restores the default.
void reload(const QString &path = QString());
} // namespace InstallDefaults

// Folder of the program's assets (locales, config, icons): QUORLIN_ASSETS_DIR in the
// environment, else next to the program (../share/quorlin, the installed layout), else the
// copy compiled into the program as Qt resources (":/quorlin/assets").
QString assetsDir();
// URL text of an asset's path for QML: "qrc:/..." for a resource, "file:///..." otherwise.
QString assetUrl(const QString &path);
