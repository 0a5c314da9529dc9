/*
 * Decides whether an entry from the configuration service may go into the settings; nothing is
 * written here. refusal tests the name in a fixed order: a local key is refused, a service-owned
 * key passes unless it holds an address that fails isSecureServiceUrl, and an unknown name passes
 * while nothing is stored under it. An empty optional means accepted, and otherwise the text gives
 * the reason.
 */
#include "remote_config_policy.h"

#include "account/backend_client.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace {
// The keys the configuration service owns: it may overwrite them.
bool isRemoteKey(const QString &name)
{
    using namespace SettingsKeys;
    static const QStringList keys = {NotesOrderBy, ModelId, DefaultModelId, AiSystemPrompts, ModelsVersion,
                                     DefaultInitDisableModels, DownCfgUrl, DownCfgUrlBackup, DownModelsUrl,
                                     BackupModelsUrl, ProxyUrls, CloudflarePathId, AuthApiBaseUrl,
                                     EmailVerifyUrl, GetIpUrlSimple, GetIpUrlDefault};
    return keys.contains(name);
}

// Remote keys that hold service addresses (proxy_urls: several, separated by ";").
bool isAddressKey(const QString &name)
{
    using namespace SettingsKeys;
    // Each key here must also stand in isRemoteKey's list: refusal looks here only after that one
    // matched, so a key added to this list alone would never have its address checked.
    static const QStringList keys = {DownCfgUrl, DownCfgUrlBackup, DownModelsUrl, BackupModelsUrl, ProxyUrls,
                                     AuthApiBaseUrl, EmailVerifyUrl, GetIpUrlSimple, GetIpUrlDefault};
    return keys.contains(name);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

namespace RemoteConfigPolicy {

bool isLocalKey(const QString &name)
{
    using namespace SettingsKeys;
    static const QStringList keys = {AppLanguage, ThemeScheme, DarkMode, StartMaxWindow, LastNotebookId,
                                     SelectedModelId, KeyDefaultModels, KeyCustomModels, KeyCurrentModelsVersion,
                                     ProxyUrlIndex, AuthAnonKey, SysCfgMeta2, LastLoginEmail, UserLogin,
                                     BackendClient::SessionKey};
    return keys.contains(name) || name.startsWith(LastNoteIdPrefix);
}

bool isSecureServiceUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // An address carrying a user name or password is refused even over https.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

std::optional<QString> refusal(const QString &name, const QString &value)
{
    if (isLocalKey(name))
        return QStringLiteral("a setting of this installation");
    if (isRemoteKey(name)) {
        if (!isAddressKey(name))
            return std::nullopt;
        // split keeps empty parts, so a list ending in ";" yields a last, empty address without a
        // host. One failing address refuses the whole value.
        const QStringList urls = name == SettingsKeys::ProxyUrls ? value.split(QLatin1Char(';')) : QStringList{value};
        for (const QString &url : urls)
            if (!isSecureServiceUrl(url))
                return QStringLiteral("not an https address");
        return std::nullopt;
    }
    // Any other name (a model's enabled flag, a setting of a later version) may be added,
    // not changed: what is stored may be the user's choice.
    if (AppSetting::isConfigExist(name))
        return QStringLiteral("already set on this installation");
    return std::nullopt;
}

} // namespace RemoteConfigPolicy
