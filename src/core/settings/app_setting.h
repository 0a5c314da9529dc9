#pragma once
// AppSetting: the one way the program reads and writes persistent settings. Typed,
// forgiving getters that never throw (a missing or mistyped value gives the default,
// failures are logged) over a QSettings store kept as a JSON file, so every value keeps
// its type (bool, integer, real, text).
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QVariant>

class QSettings;

Q_DECLARE_LOGGING_CATEGORY(lcSettings)

class AppSetting {
public:
    static QString getUserStringConfig(const QString &key, const QString &defaultValue);
    static bool getUserBoolConfig(const QString &key, bool defaultValue);
    static qint64 getUserIntConfig(const QString &key, qint64 defaultValue);
    static bool setUserStringConfig(const QString &key, const QString &value);
    static bool setUserBoolConfig(const QString &key, bool value);
    static bool setUserIntConfig(const QString &key, qint64 value);
    // True when the store holds a value under the key, of any type. Store failures are
    // passed on (QuorlinError), not caught.
    static bool isConfigExist(const QString &key);
    // Removes a key (used when a record is deleted); true when the store accepted it.
    static bool removeConfig(const QString &key);

    // The store instance; throws QuorlinError when the store cannot be used.
    static QSettings *_getPrefs();

    // Where the store lives: by default settings.json in the application's config folder.
    // Tests point it at a temporary file; an empty path restores the default.
    static void setStoreFile(const QString &path);
    static QString storeFile();
    // The reader of the store's file format: false when `data` is not a settings file
    // (malformed, nested too deep, not an object); the file is then kept aside as damaged.
    static bool readStoreText(const QByteArray &data, QMap<QString, QVariant> &values);
};
