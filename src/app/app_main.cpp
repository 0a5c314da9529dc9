#include "app_main.h"

#include "theme/theme_controller.h"
#include "theme/translation_controller.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>

int appMain(QGuiApplication &app)
{
    // Translations are loaded before the first view; the theme reads its settings.
    TranslationController *translations = TranslationController::instance();
    translations->initTranslations();
    ThemeController::instance()->start();

    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The installed theme icon (same id as the desktop entry), else the one compiled in.
    // Without a desktop's platform theme no icon theme is set: hicolor, in the XDG data
    // folders, is where ours is.
    if (QIcon::themeName().isEmpty()) {
        QIcon::setThemeName(QStringLiteral("hicolor"));
        QStringList paths = QIcon::themeSearchPaths();
        const QStringList dirs = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                           QStringLiteral("icons"), QStandardPaths::LocateDirectory);
        for (const QString &dir : dirs)
            if (!paths.contains(dir))
                paths << dir;
        QIcon::setThemeSearchPaths(paths);
    }
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QGuiApplication::desktopFileName(),
                                                    QIcon(QStringLiteral(":/icons/Icon-mac-128.png"))));
    QQmlApplicationEngine engine;
    translations->attachEngine(&engine);
    engine.addImportPath(QStringLiteral("qrc:/")); // the Quorlin module with its sub-folders
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     []() { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Quorlin/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
