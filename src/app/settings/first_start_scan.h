#pragma once
// FirstStartScan: on the first start (no custom model stored and no scan run before) the
// window looks for model servers on this machine's usual ports in the background and offers
// what it finds; choosing opens the models page, where the user picks. Nothing is added here.
// The scan runs once: the settings remember that it ran, whatever it found.
#include "catalogue/model_discovery.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class FirstStartScan : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QVariantList servers READ servers NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
public:
    // Settings key: true once the scan ran.
    static inline const QString DoneKey = QStringLiteral("local_server_scan_done");

    static FirstStartScan *instance();
    static FirstStartScan *create(class QQmlEngine *, class QJSEngine *);
    // No default argument: QML then makes the singleton through create(), so the window and
    // the C++ side share instance() (a default-constructible type gets a QML instance of its own).
    explicit FirstStartScan(QObject *parent);

    // Where the app looks for local servers, here and on the models page; tests point it at
    // their own ports.
    LocalServerScan &scan() { return m_scan; }

    // Whether this start is a first start as far as the scan is concerned.
    static bool isDue();
    // Starts the scan when it is due; returns at once (the scan never holds the window up).
    Q_INVOKABLE bool start();
    bool running() const { return m_scan.isRunning(); }
    // One entry per server that listed models: name, baseUrl, models.
    QVariantList servers() const;
    // "Ollama (3), LM Studio (1)".
    QString summary() const;
    // The user chose to pick a model: the models page looks again and offers the servers.
    Q_INVOKABLE void choose();
    // Asked by the models page when it opens: true once after choose().
    Q_INVOKABLE bool takeChoice();

Q_SIGNALS:
    void changed();
    // Servers with models were found.
    void offered();
    // The user chose to pick a model (the models page may exist already).
    void chosen();

private:
    LocalServerScan m_scan;
    bool m_chosen = false;
};
