#pragma once
// LocaleFiles: reading the translation files assets/locales/<code>.json and flattening
// their nested objects into one table of dotted keys.
#include "i18n/translation_service.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace LocaleFiles {

// The folder of the translation files: <assets>/locales unless a test points it elsewhere
// (an empty path restores the default).
QString localesDir();
void setLocalesDir(const QString &dir);
QString pathFor(const QString &code);

// The file's bytes; throws QuorlinError when it cannot be read.
QByteArray readFile(const QString &code);

// Reads and flattens the file of `code`. Throws QuorlinError when the file is missing,
// unreadable, not JSON or not a JSON object.
TranslationService::Table loadTable(const QString &code);

// Parses a whole file; throws QuorlinError as loadTable does.
TranslationService::Table parseTable(const QByteArray &bytes);

// Member names on the path joined by "."; texts as they are, null skipped, numbers,
// booleans and arrays in their JSON text form, in file order (a later member that gives
// the same key wins).
void flattenMap(const QString &prefix, const nlohmann::ordered_json &map,
                TranslationService::Table &out);

} // namespace LocaleFiles
