#include "app_languages.h"

#include <QStringList>

namespace AppLanguages {

const QList<AppLanguage> &all()
{
    // zh_TW shares the flag of zh_CN on purpose: the list shows one flag per script family.
    static const QList<AppLanguage> list{
        {QStringLiteral("en_US"), QStringLiteral("\U0001F1FA\U0001F1F8")},
        {QStringLiteral("zh_CN"), QStringLiteral("\U0001F1E8\U0001F1F3")},
        {QStringLiteral("zh_TW"), QStringLiteral("\U0001F1E8\U0001F1F3")},
        {QStringLiteral("de_DE"), QStringLiteral("\U0001F1E9\U0001F1EA")},
        {QStringLiteral("ja_JP"), QStringLiteral("\U0001F1EF\U0001F1F5")},
        {QStringLiteral("es_ES"), QStringLiteral("\U0001F1EA\U0001F1F8")},
        {QStringLiteral("fr_FR"), QStringLiteral("\U0001F1EB\U0001F1F7")},
        {QStringLiteral("pt_BR"), QStringLiteral("\U0001F1E7\U0001F1F7")},
        {QStringLiteral("it_IT"), QStringLiteral("\U0001F1EE\U0001F1F9")},
        {QStringLiteral("ko_KR"), QStringLiteral("\U0001F1F0\U0001F1F7")},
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
    return QStringLiteral("settings.general.language.locales.") + code;
}

} // namespace AppLanguages
