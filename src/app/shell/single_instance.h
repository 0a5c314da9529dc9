#pragma once
// SingleInstance: one running app per user and data folder. The first instance listens on a
// local socket whose name is made from the user and the data folder; a later start connects
// to it, asks it to bring its window to the front and ends, so that two main windows never
// work on the same files. `--new-instance` on the command line opts out.
#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` empty: the name for the current user and the application data folder.
    explicit SingleInstance(const QString &name = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket name for this user and `dataFolder`.
    static QString serverNameFor(const QString &dataFolder);
    // True when this process is now the running instance; false when another one runs and
    // has been asked to come to the front (this process should then end).
    bool claim();
    const QString &name() const { return m_name; }
    // Brings the application's top-level windows to the front (restoring a minimised one).
    static void raiseWindows();

Q_SIGNALS:
    // Another start asked this instance to show itself.
    void activationRequested();

private:
    bool askRunning();
    void onConnection();

    QString m_name;
    QLocalServer m_server;
};
