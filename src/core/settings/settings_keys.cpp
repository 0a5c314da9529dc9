/*
 * Looks up a key's default in a chain of comparisons where the first match returns. The type of
 * the result matters as much as its value, since it separates flags, numbers and texts. A key that
 * matches nothing gives an invalid QVariant.
 */
#include "settings_keys.h"

#include "common/install_defaults.h"

namespace SettingsKeys {

QVariant defaultValue(const QString &key)
{
    const QString cfgBase = InstallDefaults::value(InstallDefaults::ConfigServiceBaseUrl);
    // An empty text is still a valid QVariant, so isValid() tells these keys from unknown ones.
    if (key == AppLanguage || key == KeyDefaultModels || key == KeyCustomModels
        || key == SysCfgMeta2 || key == LastLoginEmail)
        return QString();
    if (key == ThemeScheme)
        return QStringLiteral("gold");
    if (key == DarkMode || key == StartMaxWindow)
        return false;
    if (key == LastNotebookId)
        return QStringLiteral("Default");
    // These keys end in a notebook id, so only their start can be compared: "last_note_id_Default"
    // gives "-1", as text and not as a number.
    if (key.startsWith(LastNoteIdPrefix))
        return QStringLiteral("-1");
    if (key == NotesOrderBy || key == KeyCurrentModelsVersion || key == ModelsVersion)
        return 0;
    if (key == DefaultModelId || key == ModelId)
        return QStringLiteral("Gemini-2.0-exp");
    if (key == AiSystemPrompts)
        return QStringLiteral("You are a helpful assistant.");
    // One text rather than a list; the names are separated by semicolons because they contain
    // spaces.
    if (key == DefaultInitDisableModels)
        return QStringLiteral("UNA Cybertron 7B;phi-2;MISTRAL 7B AWQ;SQLCoder 7B;OpenChat 3.5;GEMMA 7B IT;"
                              "QWen 1.5 7B;QWen Plus;Claude 3.5 Sonnet;LLAMA 3.3 70B;Gemini-2.0-flash-thinking");
    // The main and the backup key share one default, so they differ only once a stored value
    // replaces one of them.
    if (key == DownCfgUrl || key == DownCfgUrlBackup)
        return cfgBase + QStringLiteral("/velmora/cfgmac.json");
    if (key == DownModelsUrl || key == BackupModelsUrl)
        return cfgBase + QStringLiteral("/velmora/models.json");
    if (key == ProxyUrls)
        return InstallDefaults::value(InstallDefaults::ProxyUrls);
    if (key == ProxyUrlIndex)
        return -1;
    if (key == CloudflarePathId)
        return InstallDefaults::value(InstallDefaults::CloudflareAccountId);
    if (key == AuthApiBaseUrl)
        return InstallDefaults::value(InstallDefaults::AuthApiBaseUrl);
    if (key == AuthAnonKey)
        return InstallDefaults::value(InstallDefaults::AuthAnonKey);
    if (key == EmailVerifyUrl)
        return InstallDefaults::value(InstallDefaults::EmailVerifyUrl);
    if (key == GetIpUrlSimple)
        return InstallDefaults::value(InstallDefaults::GetIpUrlSimple);
    if (key == GetIpUrlDefault)
        return InstallDefaults::value(InstallDefaults::GetIpUrlDefault);
    return {};
}

} // namespace SettingsKeys
