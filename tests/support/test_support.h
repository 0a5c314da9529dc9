#pragma once
// Helpers shared by the tests: a private settings file and data folders per test, and a
// capture of log lines.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <functional>

// The rows of a test run once in the light and once in the dark theme: a bool column "dark".
void addLightAndDarkRows();

// Points the settings store and QStandardPaths at a fresh temporary folder for the life
// of the object; no test touches a real user's files.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    QString path() const { return m_dir.path(); }
    QString settingsFile() const;

private:
    QTemporaryDir m_dir;
};

// Loads installation defaults that keep the installed keys but put every remote service
// (configuration, the four proxies, accounts, IP lookups, e-mail verification) at
// `baseUrl`. The file is written into `dir`; returns its path, empty when it cannot be.
// InstallDefaults::reload() restores the installed file.
QString useLocalServices(const QString &dir, const QString &baseUrl);

// A port on 127.0.0.1 that nothing listens on (bound for a moment and let go): a connection
// to it is refused, as to a server that is not running.
quint16 closedLocalPort();

// Records every log line written while it lives (and still forwards them to the previous
// handler only when QUORLIN_TEST_VERBOSE is set).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;
    int count(const QString &text) const; // lines that contain text
    void clear();
};

// Runs the event loop until `pred` holds or `timeoutMs` passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);
