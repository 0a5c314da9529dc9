#pragma once
// ThemeController: the user's colour scheme and dark-mode choice. It builds the light and
// dark themes of the chosen scheme (text styles carrying the CJK fallback fonts), stores
// both choices and hands the active theme to the running application; QML binds to
// `colors`, `fonts` and `isDarkMode`, so the whole interface redraws on a change.
#include "theme/app_theme.h"
#include "theme/theme_scheme.h"

#include <QLoggingCategory>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>

Q_DECLARE_LOGGING_CATEGORY(lcTheme)

class ThemeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY isDarkModeChanged)
    Q_PROPERTY(QString currentScheme READ currentSchemeName NOTIFY currentSchemeChanged)
    Q_PROPERTY(ThemeMode themeMode READ themeMode NOTIFY themeModeChanged)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY themeChanged)
    Q_PROPERTY(QVariantMap fonts READ fonts NOTIFY themeChanged)
    Q_PROPERTY(QStringList schemeNames READ schemeNames CONSTANT)
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)

public:
    enum class ThemeMode { Light, Dark };
    Q_ENUM(ThemeMode)

    // No default argument: QML must use create(), never build a second controller.
    explicit ThemeController(QObject *parent);

    // The one controller of the process (created on first use, never destroyed).
    static ThemeController *instance();
    // QML singleton factory: the process-wide controller, owned by C++.
    static ThemeController *create(QQmlEngine *, QJSEngine *);

    // Start hook, run when the controller is registered: reads the stored choices.
    void start() { _loadThemeSettings(); }

    bool isDarkMode() const { return m_isDarkMode; }
    ThemeScheme currentScheme() const { return m_currentScheme; }
    QString currentSchemeName() const { return ThemeSchemes::name(m_currentScheme); }
    ThemeMode themeMode() const { return m_themeMode; }

    // The patched themes of the current scheme, built afresh on each call.
    AppTheme lightTheme() const;
    AppTheme darkTheme() const;
    // The theme last handed to the application (light `material` until the settings load).
    const AppTheme &activeTheme() const { return m_active; }

    QVariantMap colors() const { return m_colors; }
    QVariantMap fonts() const { return m_fonts; }
    // The 67 schemes the user may choose, in order ("custom" is never offered).
    QStringList schemeNames() const { return ThemeSchemes::offeredNames(); }
    // The application's own family followed by the CJK fallback list.
    QStringList fontFamilies() const;

    void setScheme(ThemeScheme scheme);
    // By name, as the scheme choice offers it; an empty or unknown name does nothing.
    Q_INVOKABLE void setScheme(const QString &name);
    Q_INVOKABLE void toggleTheme();

    void _loadThemeSettings();
    void _updateTheme();

Q_SIGNALS:
    void isDarkModeChanged();
    void currentSchemeChanged();
    void themeModeChanged();
    void themeChanged();

private:
    void setActive(const AppTheme &theme);
    void applyApplicationFont();

    bool m_isDarkMode = false;
    ThemeScheme m_currentScheme = ThemeScheme::material;
    ThemeMode m_themeMode = ThemeMode::Light;
    AppTheme m_active;
    QVariantMap m_colors;
    QVariantMap m_fonts;
};
