/*
 * Picks a proxy base URL from a semicolon-separated user setting and joins URL parts.
 */
#include "proxy_route.h"

#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QRandomGenerator>
#include <QStringList>

namespace ProxyRoute {

QString getProxyUrl()
{
    const QStringList entries = AppSetting::getUserStringConfig(
        SettingsKeys::ProxyUrls, SettingsKeys::defaultValue(SettingsKeys::ProxyUrls).toString())
                                    .split(QLatin1Char(';'));
    qint64 index = AppSetting::getUserIntConfig(SettingsKeys::ProxyUrlIndex, -1);
    if (index < 0 || index >= entries.size()) {
        // split() keeps empty parts, so even an empty setting yields one entry and bounded() gets
        // at least 1. Storing the draw keeps later calls on the same entry.
        index = QRandomGenerator::global()->bounded(qint64(entries.size()));
        AppSetting::setUserIntConfig(SettingsKeys::ProxyUrlIndex, index);
    }
    return entries.at(index).trimmed();
}

QString madeUrlFromTwoPath(const QString &a, const QString &b)
{
    QString first = a;
    QString second = b;
    if (first.endsWith(QLatin1Char('/')))
        first.chop(1);
    if (second.startsWith(QLatin1Char('/')))
        second.remove(0, 1);
    // A `b` of "/" is empty by now too, so "x/" and "/" give "x".
    if (second.isEmpty())
        return first;
    return first + QLatin1Char('/') + second;
}

} // namespace ProxyRoute
