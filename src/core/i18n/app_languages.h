#pragma once
// The interface languages offered to the user, in the order of the language choice.
#include <QList>
#include <QString>

struct AppLanguage {
    QString code; // locale code, "zh_CN"
    QString flag; // regional-indicator flag shown before the name
    QString flagIcon; // the same flag as a picture: assets/icons/flags/<flagIcon>.svg
};

namespace AppLanguages {
const QList<AppLanguage> &all();
QStringList codes();
// Key of a language's display name: settings.general.language.locales.<code>
QString nameKey(const QString &code);
// Full path of a language's flag picture (for platforms whose fonts lack flag emoji).
QString flagIconPath(const AppLanguage &language);
inline constexpr const char *FallbackLocale = "en_US";
} // namespace AppLanguages
