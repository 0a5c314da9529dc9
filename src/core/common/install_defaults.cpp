/*
 * Loads the defaults from a JSON file at the first lookup and keeps them for the rest of the
 * process. value, list and filePath share one mutex-guarded State, which reload fills again from
 * another file. The default location comes from assetsDir, and assetUrl turns such a path into URL
 * text.
 */
#include "install_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QUrl>

Q_LOGGING_CATEGORY(lcDefaults, "quorlin.defaults")

namespace {
struct State {
    QMutex mutex;
    bool loaded = false;
    QString path;
    QJsonObject values;
};
State &state()
{
    static State s;
    return s;
}

// The caller must hold the mutex, which is not recursive, so nothing called from here may go back
// through value or filePath.
void loadLocked(State &s, const QString &explicitPath)
{
    // Set before reading, so a missing or malformed file is warned about once and not tried again
    // at each lookup. The values are cleared as well: after a failed reload every key reads as
    // empty.
    s.loaded = true;
    s.values = {};
    s.path = explicitPath;
    if (s.path.isEmpty())
        s.path = qEnvironmentVariable("QUORLIN_DEFAULTS");
    if (s.path.isEmpty())
        s.path = assetsDir() + QStringLiteral("/config/defaults.json");
    QFile f(s.path);
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcDefaults).noquote() << "Cannot read installation defaults:" << s.path;
        return;
    }
    QJsonParseError err;
    const auto doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (!doc.isObject()) {
        qCWarning(lcDefaults).noquote() << "Installation defaults are not a JSON object:" << s.path
                                        << err.errorString();
        return;
    }
    s.values = doc.object();
}
} // namespace

QString assetsDir()
{
    const QString env = qEnvironmentVariable("QUORLIN_ASSETS_DIR");
    if (!env.isEmpty())
        return env;
    // Installed: bin/quorlin finds share/quorlin beside bin/, wherever the prefix is.
    if (QCoreApplication::instance()) {
        // applicationDirPath needs the application object. A first lookup made before it exists
        // skips this folder, and the path chosen then stays until reload.
        const QString installed =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quorlin");
        if (QFileInfo::exists(installed + QStringLiteral("/config/defaults.json")))
            return QDir(installed).canonicalPath();
    }
    // The build tree and a program moved on its own: the copy compiled into the program.
    return QStringLiteral(":/quorlin/assets");
}

QString assetUrl(const QString &path)
{
    if (path.startsWith(QLatin1String(":/")))
        return QStringLiteral("qrc") + path;
    return QUrl::fromLocalFile(path).toString();
}

namespace InstallDefaults {

QString value(const char *key)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.loaded)
        loadLocked(s, {});
    // The array ["a", "b"] reads as "a;b". A number or an object, alone or as an element, gives an
    // empty text, because toString converts strings only.
    const QJsonValue v = s.values.value(QLatin1String(key));
    if (v.isArray()) {
        QStringList parts;
        for (const auto &e : v.toArray())
            parts << e.toString();
        return parts.join(QLatin1Char(';'));
    }
    return v.toString();
}

QStringList list(const char *key)
{
    const QString v = value(key);
    // Splitting an empty text would give a list with one empty entry, so an absent key is answered
    // with an empty list.
    return v.isEmpty() ? QStringList{} : v.split(QLatin1Char(';'));
}

QString filePath()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.loaded)
        loadLocked(s, {});
    return s.path;
}

void reload(const QString &path)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    loadLocked(s, path);
}

} // namespace InstallDefaults
