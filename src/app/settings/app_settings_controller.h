#pragma once
// AppSettingsController: the stored start-maximised choice for the app settings tab. The
// theme and language choices go through ThemeController and TranslationController.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class AppSettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool startMaxWindow READ startMaxWindow WRITE setStartMaxWindow NOTIFY startMaxWindowChanged)
public:
    explicit AppSettingsController(QObject *parent = nullptr);

    bool startMaxWindow() const { return m_startMaxWindow; }
    // Stores the choice and reads it back; the window applies it at the next start.
    void setStartMaxWindow(bool value);
    // Re-reads the stored choice (default false).
    Q_INVOKABLE void reload();

Q_SIGNALS:
    void startMaxWindowChanged();

private:
    bool m_startMaxWindow = false;
};
