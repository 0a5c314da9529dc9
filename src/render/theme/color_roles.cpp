/*
 * Lists the colour roles through the header's X-macro and bases the map, the lookup by name and
 * the comparison on that one list, so a role added to the macro reaches all of them.
 */
#include "color_roles.h"

QList<QPair<QString, QColor>> ColorRoles::roles() const
{
    QList<QPair<QString, QColor>> out;
#define QUORLIN_ROLE_ENTRY(name) out.append({QStringLiteral(#name), name});
    QUORLIN_COLOR_ROLES(QUORLIN_ROLE_ENTRY)
#undef QUORLIN_ROLE_ENTRY
    return out;
}

QVariantMap ColorRoles::toVariantMap() const
{
    QVariantMap map;
    for (const auto &[name, color] : roles())
        map.insert(name, color);
    return map;
}

QColor ColorRoles::role(const QString &wanted) const
{
    for (const auto &[name, color] : roles())
        if (name == wanted)
            return color;
    return {};
}

bool ColorRoles::operator==(const ColorRoles &o) const
{
    return dark == o.dark && roles() == o.roles();
}
