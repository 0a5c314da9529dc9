/*
 * Keeps the settings in one process-wide QSettings object whose custom format is JSON. Reads and
 * writes go through _getPrefs(), which opens the store on first use: a damaged file is moved
 * aside, the file and its folder are made private, and only then does QSettings read it.
 * fromJson() and toJson() carry values between the file and QVariant so that their types survive.
 * Each write is synced and its status checked at once; an error closes the store and is thrown,
 * and the typed getters and setters turn it into the default value or false.
 */
#include "app_setting.h"

#include "common/bounded_json.h"
#include "common/file_privacy.h"
#include "common/quorlin_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcSettings, "quorlin.settings")

namespace {

using json = nlohmann::ordered_json;

// Produces the types the getters test for: both integer kinds become LongLong, so a reloaded
// number has one type. Objects are converted recursively into a QVariantMap, which sorts its keys,
// so nested members lose their order in the file.
QVariant fromJson(const json &j)
{
    switch (j.type()) {
    case json::value_t::boolean:
        return j.get<bool>();
    case json::value_t::number_integer:
        return QVariant::fromValue<qlonglong>(j.get<qint64>());
    // The parser reports integers without a minus sign as unsigned, so 5 arrives here and -5 in
    // the case above.
    case json::value_t::number_unsigned:
        return QVariant::fromValue<qlonglong>(qint64(j.get<quint64>()));
    case json::value_t::number_float:
        return j.get<double>();
    case json::value_t::string:
        return QString::fromStdString(j.get<std::string>());
    case json::value_t::array: {
        QStringList list;
        // A QStringList holds only texts, so other elements are kept as their JSON text: [1, "a"]
        // becomes "1" and "a", and is written back as two strings.
        for (const auto &e : j)
            list << (e.is_string() ? QString::fromStdString(e.get<std::string>())
                                   : QString::fromStdString(e.dump()));
        return list;
    }
    case json::value_t::object: {
        QVariantMap map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
        return map;
    }
    // JSON null becomes an invalid QVariant, which the getters treat like a missing value.
    default:
        return {};
    }
}

json toJson(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QStringList: {
        json arr = json::array();
        for (const auto &s : v.toStringList())
            arr.push_back(s.toStdString());
        return arr;
    }
    case QMetaType::QVariantMap: {
        json obj = json::object();
        const auto map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            obj[it.key().toStdString()] = toJson(it.value());
        return obj;
    }
    // Texts are written here too. An invalid value becomes null; a type without a case of its own
    // is stored as its text and therefore comes back as a string.
    default:
        if (!v.isValid())
            return nullptr;
        return v.toString().toStdString();
    }
}

// QSettings calls this with the opened file. A false result becomes its FormatError status, which
// checkStatus() turns into an exception.
bool readJsonFile(QIODevice &device, QSettings::SettingsMap &map)
{
    return AppSetting::readStoreText(device.readAll(), map);
}

bool readJsonText(const QByteArray &data, QSettings::SettingsMap &map)
{
    // An empty or blank file counts as a store without settings, so it is not set aside as
    // damaged.
    if (data.trimmed().isEmpty())
        return true;
    // a file nested too deep is damaged like one that does not parse
    const std::optional<json> parsed = BoundedJson::tryParse<json>(std::string_view(data.constData(), size_t(data.size())));
    if (!parsed || !parsed->is_object())
        return false;
    const json &doc = *parsed;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
    return true;
}

bool writeJsonFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    json doc = json::object();
    // Only the top level is written from the map's keys: a key such as "a/b" stays one member name
    // and is not split into nested objects.
    for (auto it = map.begin(); it != map.end(); ++it)
        doc[it.key().toStdString()] = toJson(it.value());
    const std::string text = doc.dump(2) + "\n";
    // A short write counts as a failure, so a partly written document is not reported as saved.
    return device.write(text.data(), qint64(text.size())) == qint64(text.size());
}

} // namespace

bool AppSetting::readStoreText(const QByteArray &data, QMap<QString, QVariant> &values)
{
    return readJsonText(data, values);
}

namespace {

QSettings::Format jsonFormat()
{
    // Each registration takes one of the limited custom format slots of QSettings, so the static
    // makes it happen once per process.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJsonFile, writeJsonFile);
    return format;
}

// An empty path stands for the default location, and null settings mean that the store is closed
// and will be opened by the next _getPrefs().
struct Store {
    QString path;
    std::unique_ptr<QSettings> settings;
};

Store &store()
{
    static Store s;
    return s;
}

QString defaultStoreFile()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // Without this fallback an empty location would give "/settings.json" in the root folder.
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config/quorlin");
    return dir + QStringLiteral("/settings.json");
}

// A file that exists but does not parse is renamed, never overwritten: it may hold the
// user's custom models and session.
void keepDamagedFileAside(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened is not judged damaged; it is left in place for QSettings to
    // report.
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return;
    // Uses the same reader as QSettings, so both agree on what is damaged. The values read here
    // are thrown away.
    QSettings::SettingsMap probe;
    const bool ok = readJsonFile(f, probe);
    f.close();
    if (ok)
        return;
    // Milliseconds keep the names of several damaged files apart. QFile::rename() fails rather
    // than overwrite a file that already has the name.
    const QString aside = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // When the move fails, the damaged file stays where it is and opening it gives a format error,
    // so setters return false instead of writing over it.
    if (QFile::rename(path, aside))
        qCWarning(lcSettings).noquote() << "Settings file could not be read; kept aside as" << aside;
    else
        qCWarning(lcSettings).noquote() << "Settings file could not be read and could not be moved:" << path;
}

// The settings hold the user's choices and, where no secret store runs, enciphered keys:
// the folder is the owner's only and the file 0600 from its first byte on (the atomic
// writes keep the mode of the file they replace). An explicit store file outside the
// default folder is tightened, its folder left as it is.
void makeStorePrivate(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    // The paths are compared as text without resolving links, so an explicit path that spells out
    // the default file still counts as the default, while a symbolic link to it does not.
    const bool ownFolder = QFileInfo(path).absoluteFilePath() == QFileInfo(defaultStoreFile()).absoluteFilePath();
    if (ownFolder)
        FilePrivacy::makePrivateDir(dir);
    else
        QDir().mkpath(dir);
    FilePrivacy::createPrivateFile(path);
    if (ownFolder)
        FilePrivacy::makeFilesPrivate(dir); // copies kept aside as damaged, older versions' files
}

QString typeName(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return QStringLiteral("double");
    case QMetaType::QStringList:
        return QStringLiteral("List<String>");
    case QMetaType::QVariantMap:
        return QStringLiteral("Map");
    default:
        return QString::fromLatin1(v.typeName() ? v.typeName() : "Null");
    }
}

bool isIntegerType(const QVariant &v)
{
    const int t = v.typeId();
    return t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::UInt
        || t == QMetaType::ULongLong;
}


// A failed store is dropped, so the next call opens the file afresh instead of
// inheriting a sticky error status.
void checkStatus(QSettings *s, const char *action)
{
    QString error;
    if (s->status() == QSettings::AccessError)
        error = QStringLiteral("cannot %1 the settings file %2").arg(QLatin1String(action), s->fileName());
    else if (s->status() == QSettings::FormatError)
        error = QStringLiteral("the settings file %1 is not valid JSON").arg(s->fileName());
    if (error.isEmpty())
        return;
    // Deletes the object `s` points to. The message needs its file name and is therefore built
    // first, and nothing may use `s` afterwards.
    store().settings.reset();
    throw QuorlinError(error);
}

// Returns true or throws, never false; the setters turn the exception into false. setValue() alone
// changes only memory, and sync() brings the change to disk and updates the status checked next.
template<typename T>
bool writeValue(const QString &key, const T &value)
{
    QSettings *s = AppSetting::_getPrefs();
    s->setValue(key, value);
    s->sync();
    checkStatus(s, "write");
    return true;
}

} // namespace

QSettings *AppSetting::_getPrefs()
{
    Store &s = store();
    if (!s.settings) {
        if (s.path.isEmpty())
            s.path = defaultStoreFile();
        // The order matters: the damage check must come before QSettings reads the file, and the
        // private file must exist before QSettings first writes, because a replacement takes over
        // its mode.
        keepDamagedFileAside(s.path);
        makeStorePrivate(s.path);
        s.settings = std::make_unique<QSettings>(s.path, jsonFormat());
    }
    // Checked on each call, not just after opening, so a pointer is returned only while the store
    // reports no error. The caller must not keep it, since a later failure or setStoreFile()
    // deletes the object.
    checkStatus(s.settings.get(), "read");
    return s.settings.get();
}

void AppSetting::setStoreFile(const QString &path)
{
    Store &s = store();
    // Pending changes go to the old file before it is closed. The new file is not touched until
    // the next _getPrefs().
    if (s.settings)
        s.settings->sync();
    s.settings.reset();
    s.path = path;
}

QString AppSetting::storeFile()
{
    Store &s = store();
    return s.path.isEmpty() ? defaultStoreFile() : s.path;
}

QString AppSetting::getUserStringConfig(const QString &key, const QString &defaultValue)
{
    try {
        const QVariant v = _getPrefs()->value(key);
        if (!v.isValid())
            return defaultValue;
        // Values stored with another type still read as text: true gives "true", the list "a", "b"
        // gives "a,b", and 5 gives "5".
        if (v.typeId() == QMetaType::Bool)
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        if (v.typeId() == QMetaType::QStringList)
            return v.toStringList().join(QLatin1Char(','));
        return v.toString();
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Error getting string config: " + QString::fromUtf8(e.what());
        return defaultValue;
    }
}

bool AppSetting::getUserBoolConfig(const QString &key, bool defaultValue)
{
    try {
        const QVariant v = _getPrefs()->value(key);
        if (!v.isValid())
            return defaultValue;
        if (v.typeId() == QMetaType::Bool)
            return v.toBool();
        // Only the word true counts, in any case: "TRUE" gives true, while "1" and "yes" give
        // false rather than the default.
        if (v.typeId() == QMetaType::QString)
            return v.toString().toLower() == QLatin1String("true");
        if (isIntegerType(v))
            return v.toLongLong() != 0;
        qCDebug(lcSettings).noquote() << "Invalid type for bool config: " + typeName(v);
        return defaultValue;
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Error getting bool config: " + QString::fromUtf8(e.what());
        return defaultValue;
    }
}

qint64 AppSetting::getUserIntConfig(const QString &key, qint64 defaultValue)
{
    try {
        const QVariant v = _getPrefs()->value(key);
        if (!v.isValid())
            return defaultValue;
        if (isIntegerType(v))
            return v.toLongLong();
        if (v.typeId() == QMetaType::QString) {
            bool ok = false;
            // The whole trimmed text must be a decimal integer: " 42 " gives 42, while "42px",
            // "4.2" and "0x10" fall through to the default.
            const qint64 parsed = v.toString().trimmed().toLongLong(&ok, 10);
            if (ok)
                return parsed;
        } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            const double d = v.toDouble();
            // The fraction is cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Infinity and NaN
            // fall through to the default.
            if (std::isfinite(d))
                return qint64(std::trunc(d));
        }
        qCDebug(lcSettings).noquote() << "Invalid type for int config: " + typeName(v);
        return defaultValue;
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Error getting int config: " + QString::fromUtf8(e.what());
        return defaultValue;
    }
}

bool AppSetting::setUserStringConfig(const QString &key, const QString &value)
{
    try {
        return writeValue(key, value);
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Error setting string config: " + QString::fromUtf8(e.what());
        return false;
    }
}

bool AppSetting::setUserBoolConfig(const QString &key, bool value)
{
    try {
        return writeValue(key, value);
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Error setting bool config: " + QString::fromUtf8(e.what());
        return false;
    }
}

bool AppSetting::setUserIntConfig(const QString &key, qint64 value)
{
    try {
        // qlonglong is also what fromJson() produces, so the getter meets the same type before and
        // after the file is reloaded.
        return writeValue(key, QVariant::fromValue<qlonglong>(value));
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Error setting int config: " + QString::fromUtf8(e.what());
        return false;
    }
}

bool AppSetting::isConfigExist(const QString &key)
{
    return _getPrefs()->contains(key);
}

bool AppSetting::removeConfig(const QString &key)
{
    try {
        QSettings *s = _getPrefs();
        // QSettings removes the keys below this one as well: removing "a" also takes "a/b", and an
        // empty key clears everything. Removing an absent key is no error and gives true.
        s->remove(key);
        s->sync();
        checkStatus(s, "write");
        return true;
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Error removing config: " + QString::fromUtf8(e.what());
        return false;
    }
}
