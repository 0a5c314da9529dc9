/*
 * Runs a background search for model servers once and passes on the result. The scan's finished
 * signal refreshes the properties and, if servers were found, raises the offer; choose() then
 * opens the settings and leaves a mark that takeChoice() collects.
 */
#include "settings/first_start_scan.h"

#include "catalogue/model_catalogue.h"
#include "settings/app_setting.h"
#include "settings/model_discovery_controller.h"
#include "shell/app_shell.h"

#include <QQmlEngine>

FirstStartScan *FirstStartScan::instance()
{
    static FirstStartScan *scan = new FirstStartScan(nullptr);
    return scan;
}

FirstStartScan *FirstStartScan::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine would own the singleton and could delete the object that C++
    // callers still reach through instance().
    QQmlEngine::setObjectOwnership(instance(), QQmlEngine::CppOwnership);
    return instance();
}

FirstStartScan::FirstStartScan(QObject *parent) : QObject(parent)
{
    connect(&m_scan, &LocalServerScan::finished, this, [this]() {
        Q_EMIT changed();
        if (!m_scan.found().isEmpty())
            Q_EMIT offered();
    });
}

bool FirstStartScan::isDue()
{
    return !AppSetting::getUserBoolConfig(DoneKey, false) && ModelCatalogue::getCustomModels().isEmpty();
}

bool FirstStartScan::start()
{
    if (m_scan.isRunning() || !isDue())
        return false;
    // Stored before the scan starts, so closing the app midway does not bring the scan back.
    AppSetting::setUserBoolConfig(DoneKey, true);
    m_scan.start();
    Q_EMIT changed();
    return true;
}

QVariantList FirstStartScan::servers() const
{
    return ModelDiscoveryController::serversOf(m_scan);
}

QString FirstStartScan::summary() const
{
    QStringList parts;
    for (const LocalServerScan::Found &f : m_scan.found())
        parts.append(f.name + QStringLiteral(" (") + QString::number(f.result.models.size()) + QLatin1Char(')'));
    return parts.join(QStringLiteral(", "));
}

void FirstStartScan::choose()
{
    // Set before the settings open, so a page created by that call can already take the choice.
    m_chosen = true;
    AppShell::instance()->openSettings(1); // the models page
    Q_EMIT chosen();
}

bool FirstStartScan::takeChoice()
{
    return std::exchange(m_chosen, false);
}
