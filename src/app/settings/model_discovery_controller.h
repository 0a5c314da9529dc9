#pragma once
// ModelDiscoveryController: the "find models" action of the model dialog and the search
// for local model servers on the models page. Both ask in the background and only offer
// what they find; adding stays the user's pick in the model dialog.
#include "catalogue/model_discovery.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class ModelDiscoveryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QStringList models READ models NOTIFY changed)
    Q_PROPERTY(QString chatBaseUrl READ chatBaseUrl NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanChanged)
    Q_PROPERTY(bool scanned READ scanned NOTIFY scanChanged)
    Q_PROPERTY(QVariantList servers READ servers NOTIFY scanChanged)
public:
    explicit ModelDiscoveryController(QObject *parent = nullptr);

    bool busy() const { return m_discovery.isRunning(); }
    QStringList models() const { return m_result.models; }
    QString chatBaseUrl() const { return m_result.chatBaseUrl; }
    QString errorText() const { return m_errorText; }
    bool scanning() const { return m_scan.isRunning(); }
    bool scanned() const { return m_scanned; }
    // One entry per server that listed models: name, baseUrl, models.
    QVariantList servers() const { return serversOf(m_scan); }
    static QVariantList serversOf(const LocalServerScan &scan);

    // Asks the server at `baseUrl` for its models (no Authorization header without a key).
    Q_INVOKABLE void findModels(const QString &baseUrl, const QString &apiKey);
    Q_INVOKABLE void clear();
    // Looks for servers where the first start looks (this machine's usual ports).
    Q_INVOKABLE void scanLocalServers();

    LocalServerScan &scan() { return m_scan; }

Q_SIGNALS:
    void changed();
    void scanChanged();

private:
    ModelDiscovery m_discovery;
    LocalServerScan m_scan;
    DiscoveryResult m_result;
    QString m_errorText;
    bool m_scanned = false;
};
