/*
 * Keeps the chosen scheme and dark mode, and derives from them the theme, colour map and font map
 * that QML reads. A change updates the fields and emits their signals, writes the setting and then
 * runs _updateTheme(). That step rebuilds the active theme, patches the application font and emits
 * themeChanged last, so bindings to the colours and fonts read the finished maps.
 */
#include "theme_controller.h"

#include "theme/control_colors.h"

#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QGuiApplication>

Q_LOGGING_CATEGORY(lcTheme, "quorlin.theme")

ThemeController::ThemeController(QObject *parent) : QObject(parent)
{
    // Until the stored choices are read the application shows the light `material` theme.
    setActive(AppThemes::patchTheme(AppThemes::buildTheme(m_currentScheme, false)));
}

ThemeController *ThemeController::instance()
{
    static ThemeController *controller = new ThemeController(nullptr);
    return controller;
}

ThemeController *ThemeController::create(QQmlEngine *, QJSEngine *)
{
    ThemeController *c = instance();
    QJSEngine::setObjectOwnership(c, QJSEngine::CppOwnership);
    return c;
}

AppTheme ThemeController::lightTheme() const
{
    return AppThemes::patchTheme(AppThemes::buildTheme(m_currentScheme, false));
}

AppTheme ThemeController::darkTheme() const
{
    return AppThemes::patchTheme(AppThemes::buildTheme(m_currentScheme, true));
}

QStringList ThemeController::fontFamilies() const
{
    return AppThemes::withFallback(QGuiApplication::font()).families();
}

void ThemeController::_loadThemeSettings()
{
    const bool dark = AppSetting::getUserBoolConfig(SettingsKeys::DarkMode, false);
    const QString name = AppSetting::getUserStringConfig(SettingsKeys::ThemeScheme,
                                                         ThemeSchemes::name(ThemeSchemes::Default));
    // A stored name that matches no scheme falls back to the default one.
    const ThemeScheme scheme = ThemeSchemes::fromName(name).value_or(ThemeSchemes::Default);
    const auto mode = dark ? ThemeMode::Dark : ThemeMode::Light;
    // The comparisons must come before the assignments below. All three fields are then set before
    // the first signal, so a handler of one signal never reads an old value of another.
    const bool darkChanged = dark != m_isDarkMode;
    const bool schemeChanged = scheme != m_currentScheme;
    const bool modeChanged = mode != m_themeMode;
    m_isDarkMode = dark;
    m_currentScheme = scheme;
    m_themeMode = mode;
    if (darkChanged)
        Q_EMIT isDarkModeChanged();
    if (schemeChanged)
        Q_EMIT currentSchemeChanged();
    if (modeChanged)
        Q_EMIT themeModeChanged();
    _updateTheme();
}

void ThemeController::_updateTheme()
{
    // The mode alone picks the theme, not m_isDarkMode, so code that changes one of the two must
    // change the other as well.
    setActive(m_themeMode == ThemeMode::Dark ? darkTheme() : lightTheme());
    applyApplicationFont();
    Q_EMIT themeChanged();
}

void ThemeController::setActive(const AppTheme &theme)
{
    m_active = theme;
    m_colors = theme.colors.toVariantMap();
    // Has to follow the assignment above, which replaces the whole map and would drop entries
    // added earlier.
    ControlColors::addTo(m_colors, theme.colors);
    m_fonts = theme.fontsMap();
}

void ThemeController::applyApplicationFont()
{
    // Plain texts and controls start from the application font: giving it the fallback list
    // patches every text of the interface, not only the styles of the theme.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const QFont current = QGuiApplication::font();
    const QFont patched = AppThemes::withFallback(current);
    // Setting the font notifies the whole application, so it is skipped when the family list is
    // already the patched one.
    if (patched.families() != current.families())
        QGuiApplication::setFont(patched);
}

void ThemeController::setScheme(ThemeScheme scheme)
{
    // Choosing the current scheme again emits no currentSchemeChanged, but the name is still
    // stored and the theme rebuilt.
    if (scheme != m_currentScheme) {
        m_currentScheme = scheme;
        Q_EMIT currentSchemeChanged();
    }
    AppSetting::setUserStringConfig(SettingsKeys::ThemeScheme, ThemeSchemes::name(scheme));
    _updateTheme();
}

void ThemeController::setScheme(const QString &name)
{
    const auto scheme = ThemeSchemes::fromName(name);
    if (!scheme)
        return;
    setScheme(*scheme);
}

void ThemeController::toggleTheme()
{
    m_isDarkMode = !m_isDarkMode;
    m_themeMode = m_isDarkMode ? ThemeMode::Dark : ThemeMode::Light;
    Q_EMIT isDarkModeChanged();
    Q_EMIT themeModeChanged();
    AppSetting::setUserBoolConfig(SettingsKeys::DarkMode, m_isDarkMode);
    _updateTheme();
}
