#pragma once
// Every settings key of the program with its default, in one place. Keys are case-sensitive.
// Three families are built at run time: lastNoteIdKey(notebook), a model id (its enabled
// flag) and any name delivered by the remote configuration.
#include <QString>
#include <QVariant>

namespace SettingsKeys {
inline const QString AppLanguage = QStringLiteral("app_language");
inline const QString ThemeScheme = QStringLiteral("theme_scheme");
inline const QString DarkMode = QStringLiteral("dark_mode");
inline const QString StartMaxWindow = QStringLiteral("start_max_window");
inline const QString LastNotebookId = QStringLiteral("last_notebook_id");
inline const QString LastNoteIdPrefix = QStringLiteral("last_note_id_");
inline const QString NotesOrderBy = QStringLiteral("notes_order_by");
inline const QString ModelId = QStringLiteral("modelId");
inline const QString DefaultModelId = QStringLiteral("defaultModelId");
inline const QString SelectedModelId = QStringLiteral("selected_model_id");
inline const QString AiSystemPrompts = QStringLiteral("ai_system_prompts");
inline const QString KeyDefaultModels = QStringLiteral("keyDefaultModels");
inline const QString KeyCustomModels = QStringLiteral("keyCustomModels");
inline const QString KeyCurrentModelsVersion = QStringLiteral("keyCurrentModelsVersion");
inline const QString ModelsVersion = QStringLiteral("modelsVersion");
inline const QString DefaultInitDisableModels = QStringLiteral("defaultInitDisableModels");
inline const QString DownCfgUrl = QStringLiteral("downCfgUrl");
inline const QString DownCfgUrlBackup = QStringLiteral("downCfgUrlbackup");
inline const QString DownModelsUrl = QStringLiteral("downModelsUrl");
inline const QString BackupModelsUrl = QStringLiteral("backupModelsUrl");
inline const QString ProxyUrls = QStringLiteral("proxy_urls");
inline const QString ProxyUrlIndex = QStringLiteral("proxyurl_index");
inline const QString CloudflarePathId = QStringLiteral("cloudflarePathID");
inline const QString AuthApiBaseUrl = QStringLiteral("authApiBaseUrl");
inline const QString AuthAnonKey = QStringLiteral("authAnonKey");
inline const QString EmailVerifyUrl = QStringLiteral("emailVerifyUrl");
inline const QString GetIpUrlSimple = QStringLiteral("getipurlsimple");
inline const QString GetIpUrlDefault = QStringLiteral("getipurldefault");
inline const QString SysCfgMeta2 = QStringLiteral("_sys_cfg_meta2");
inline const QString LastLoginEmail = QStringLiteral("last_login_email");
inline const QString UserLogin = QStringLiteral("kUserLogin");

inline QString lastNoteIdKey(const QString &notebookId) { return LastNoteIdPrefix + notebookId; }

// The default a reader of `key` gives when nothing is stored: a bool, an integer or a text.
// Service addresses and ids come from the installation defaults. Model ids (the enabled
// family) default to true; remote names and unknown keys give an invalid QVariant.
QVariant defaultValue(const QString &key);
} // namespace SettingsKeys
