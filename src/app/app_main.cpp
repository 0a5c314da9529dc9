#include "app_main.h"

#include "common/quorlin_error.h"
#include "store/database_service.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int appMain(QGuiApplication &app)
{
    // Open the store so a first start creates the "Default" notebook.
    try {
        DatabaseService &db = DatabaseService::instance();
        db.initialize();
        if (db.getNotebooks().isEmpty())
            db.createLocalNotebook(QStringLiteral("Default"));
    } catch (const QuorlinError &e) {
        qWarning().noquote() << "Cannot open the notebooks:" << e.message();
    }
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     []() { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Quorlin/qml/Main.qml")));
    return app.exec();
}
