#pragma once
// ColorRoles: one Material 3 colour scheme (light or dark) as the screens use it.
#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#define QUORLIN_COLOR_ROLES(X)                                                                   \
    X(primary) X(onPrimary) X(primaryContainer) X(onPrimaryContainer)                           \
    X(secondary) X(onSecondary) X(secondaryContainer) X(onSecondaryContainer)                   \
    X(tertiary) X(onTertiary) X(tertiaryContainer) X(onTertiaryContainer)                       \
    X(error) X(onError) X(errorContainer) X(onErrorContainer)                                   \
    X(background) X(onBackground)                                                               \
    X(surface) X(onSurface) X(surfaceVariant) X(onSurfaceVariant)                               \
    X(surfaceDim) X(surfaceBright) X(surfaceContainerLowest) X(surfaceContainerLow)             \
    X(surfaceContainer) X(surfaceContainerHigh) X(surfaceContainerHighest)                      \
    X(outline) X(outlineVariant) X(shadow) X(scrim)                                             \
    X(inverseSurface) X(onInverseSurface) X(inversePrimary) X(surfaceTint)

struct ColorRoles {
#define QUORLIN_ROLE_FIELD(name) QColor name;
    QUORLIN_COLOR_ROLES(QUORLIN_ROLE_FIELD)
#undef QUORLIN_ROLE_FIELD
    bool dark = false;

    // Every role by name, in declaration order.
    QList<QPair<QString, QColor>> roles() const;
    // The same as a map for QML ("primary" -> color).
    QVariantMap toVariantMap() const;
    // The colour of a role by name; invalid for an unknown name.
    QColor role(const QString &name) const;
    bool operator==(const ColorRoles &o) const;
};
