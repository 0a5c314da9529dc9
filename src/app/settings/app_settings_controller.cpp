/*
 * Mirrors one stored boolean for a QML switch: a write goes to the settings and is read back
 * through reload(), so the cached member holds what the settings return, not what was asked for.
 */
#include "settings/app_settings_controller.h"

#include "settings/app_setting.h"
#include "settings/settings_keys.h"

AppSettingsController::AppSettingsController(QObject *parent) : QObject(parent)
{
    reload();
}

void AppSettingsController::reload()
{
    const bool v = AppSetting::getUserBoolConfig(SettingsKeys::StartMaxWindow, false);
    if (v != m_startMaxWindow) {
        m_startMaxWindow = v;
        Q_EMIT startMaxWindowChanged();
    }
}

void AppSettingsController::setStartMaxWindow(bool value)
{
    AppSetting::setUserBoolConfig(SettingsKeys::StartMaxWindow, value);
    reload();
    Q_EMIT startMaxWindowChanged(); // the switch follows the stored value even when a write failed
}
