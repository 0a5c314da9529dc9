/*
 * Keeps the fixed table of interface languages and derives codes, translation keys and picture
 * paths from it. The order of the table is the order codes() returns. A new entry also needs a
 * display name under its nameKey and, unless it shares a flag, an SVG file.
 */
#include "app_languages.h"

#include "common/install_defaults.h"

#include <QStringList>

namespace AppLanguages {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QList<AppLanguage> &all()
{
    // zh_TW shares the flag of zh_CN on purpose: the list shows one flag per script family.
    static const QList<AppLanguage> list{
        {QStringLiteral("en_US"), QStringLiteral("\U0001F1FA\U0001F1F8"), QStringLiteral("us")},
        {QStringLiteral("zh_CN"), QStringLiteral("\U0001F1E8\U0001F1F3"), QStringLiteral("cn")},
        {QStringLiteral("zh_TW"), QStringLiteral("\U0001F1E8\U0001F1F3"), QStringLiteral("cn")},
        {QStringLiteral("de_DE"), QStringLiteral("\U0001F1E9\U0001F1EA"), QStringLiteral("de")},
        {QStringLiteral("ja_JP"), QStringLiteral("\U0001F1EF\U0001F1F5"), QStringLiteral("jp")},
        {QStringLiteral("es_ES"), QStringLiteral("\U0001F1EA\U0001F1F8"), QStringLiteral("es")},
        {QStringLiteral("fr_FR"), QStringLiteral("\U0001F1EB\U0001F1F7"), QStringLiteral("fr")},
        {QStringLiteral("pt_BR"), QStringLiteral("\U0001F1E7\U0001F1F7"), QStringLiteral("br")},
        {QStringLiteral("it_IT"), QStringLiteral("\U0001F1EE\U0001F1F9"), QStringLiteral("it")},
        {QStringLiteral("ko_KR"), QStringLiteral("\U0001F1F0\U0001F1F7"), QStringLiteral("kr")},
    };
    return list;
}

QStringList codes()
{
    QStringList out;
    for (const auto &l : all())
        out << l.code;
    return out;
}

QString nameKey(const QString &code)
{
    // The code is not checked against the list.
    return QStringLiteral("settings.general.language.locales.") + code;
}

QString flagIconPath(const AppLanguage &language)
{
    // zh_TW leads to /icons/flags/cn.svg, the same file as zh_CN.
    return assetsDir() + QStringLiteral("/icons/flags/") + language.flagIcon + QStringLiteral(".svg");
}

} // namespace AppLanguages
