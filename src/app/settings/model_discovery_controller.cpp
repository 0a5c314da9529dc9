/*
 * Drives two independent background requests for QML: a model query to one address, reported
 * through changed(), and a scan for local servers, reported through scanChanged(). Each handler
 * stores its state before signalling, because the properties are read from that state.
 */
#include "settings/model_discovery_controller.h"

#include "i18n/translation_service.h"
#include "settings/first_start_scan.h"

ModelDiscoveryController::ModelDiscoveryController(QObject *parent) : QObject(parent)
{
    connect(&m_discovery, &ModelDiscovery::finished, this, [this](const DiscoveryResult &r) {
        m_result = r;
        m_errorText = r.ok() ? QString()
                             : TranslationService::instance()->translateParams(
                                   r.messageKey(), {{QStringLiteral("url"), r.baseUrl},
                                                    {QStringLiteral("status"), QString::number(r.httpStatus)}});
        Q_EMIT changed();
    });
    connect(&m_scan, &LocalServerScan::finished, this, [this]() {
        // Stays true from the first finished scan on, which lets a view tell "nothing found" from
        // "not searched yet".
        m_scanned = true;
        Q_EMIT scanChanged();
    });
}

QVariantList ModelDiscoveryController::serversOf(const LocalServerScan &scan)
{
    QVariantList out;
    for (const LocalServerScan::Found &f : scan.found())
        out.append(QVariantMap{{QStringLiteral("name"), f.name},
                               {QStringLiteral("baseUrl"), f.result.chatBaseUrl},
                               {QStringLiteral("models"), f.result.models}});
    return out;
}

void ModelDiscoveryController::findModels(const QString &baseUrl, const QString &apiKey)
{
    // The old result goes first, so models of the previous address are not shown while the new
    // query runs.
    m_result = DiscoveryResult();
    m_errorText.clear();
    m_discovery.discover(baseUrl, apiKey);
    Q_EMIT changed();
}

void ModelDiscoveryController::clear()
{
    m_discovery.cancel();
    m_result = DiscoveryResult();
    m_errorText.clear();
    Q_EMIT changed();
}

void ModelDiscoveryController::scanLocalServers()
{
    // Targets are taken from the shared first-start scan at each call, so a change made there
    // applies to the next search here.
    m_scan.setTargets(FirstStartScan::instance()->scan().targets());
    m_scan.start();
    Q_EMIT scanChanged();
}
