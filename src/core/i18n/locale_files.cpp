/*
 * Finds a language's JSON file, reads it and turns it into a flat table. loadTable chains readFile
 * and parseTable, which hands the parsed object to flattenMap. A file that cannot be opened, a
 * parse error and a top level that is not an object all surface as QuorlinError. The folder set by
 * setLocalesDir is shared by the whole process and applies to later calls.
 */
#include "locale_files.h"

#include "common/install_defaults.h"
#include "common/quorlin_error.h"

#include <QFile>

namespace LocaleFiles {

namespace {
QString &overrideDir()
{
    // Created on first use, so it does not depend on the order in which other static objects are
    // set up.
    static QString dir;
    return dir;
}
} // namespace

QString localesDir()
{
    return overrideDir().isEmpty() ? assetsDir() + QStringLiteral("/locales") : overrideDir();
}

void setLocalesDir(const QString &dir)
{
    overrideDir() = dir;
}

QString pathFor(const QString &code)
{
    return localesDir() + QLatin1Char('/') + code + QStringLiteral(".json");
}

QByteArray readFile(const QString &code)
{
    const QString path = pathFor(code);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw QuorlinError(QStringLiteral("Unable to load asset: ") + path);
    return f.readAll();
}

void flattenMap(const QString &prefix, const nlohmann::ordered_json &map,
                TranslationService::Table &out)
{
    // {"a":{"b":"x"},"c":3} gives "a.b" = "x" and "c" = "3"; an empty object adds nothing.
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        const QString key = prefix.isEmpty() ? name : prefix + QLatin1Char('.') + name;
        const auto &value = it.value();
        if (value.is_object())
            flattenMap(key, value, out);
        else if (value.is_string())
            out.insert(key, QString::fromStdString(value.get<std::string>()));
        else if (value.is_null())
            continue;
        else
            out.insert(key, QString::fromStdString(value.dump()));
    }
}

TranslationService::Table parseTable(const QByteArray &bytes)
{
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception &e) {
        throw QuorlinError(QString::fromUtf8(e.what()));
    }
    if (!doc.is_object())
        throw QuorlinError(QStringLiteral("the translation file is not a JSON object"));
    TranslationService::Table table;
    flattenMap(QString(), doc, table);
    return table;
}

TranslationService::Table loadTable(const QString &code)
{
    return parseTable(readFile(code));
}

} // namespace LocaleFiles
