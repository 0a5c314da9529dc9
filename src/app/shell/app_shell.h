#pragma once
// AppShell: what the views ask of the desktop (home page, clipboard) and the requests that
// cross screens (open the settings dialog on a tab, open the prompt picker).
#include <QObject>
#include <QQmlEngine>

class AppShell : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static AppShell *instance();
    static AppShell *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE void openHomePage();
    Q_INVOKABLE void copyText(const QString &text);
    Q_INVOKABLE void openSettings(int index) { Q_EMIT settingsRequested(index); }
    Q_INVOKABLE void openPrompts() { Q_EMIT promptsRequested(); }
    // Back to the bare main screen: every open dialog closes and the main frame is built
    // afresh (after an account deletion).
    Q_INVOKABLE void returnToHome() { Q_EMIT homeRequested(); }
    // A notification shown by the window itself, so it outlives the dialog that raised it.
    Q_INVOKABLE void notify(const QString &title, const QString &body, bool isError)
    {
        Q_EMIT notificationRequested(title, body, isError);
    }
    // After the first frame: initialises the account service and, when nobody is signed in,
    // records this start with the backend. Failures are logged by the services.
    Q_INVOKABLE void initializeAccount();

Q_SIGNALS:
    void settingsRequested(int index);
    void promptsRequested();
    void homeRequested();
    void notificationRequested(const QString &title, const QString &body, bool isError);

private:
    explicit AppShell(QObject *parent = nullptr) : QObject(parent) {}
};
