#pragma once
// ControlColors: which scheme roles each control of the interface draws its text with, and on
// what. The screens read these pairs (as "<control>Ink" and "<control>Fill" in the theme's
// colour map) instead of leaving the text colour to the style, whose own choice ignores the
// scheme; the scheme test holds every pair to a readable contrast.
#include "theme/color_roles.h"

#include <QList>
#include <QString>
#include <QVariantMap>

struct ControlColorPair {
    QString control; // "filledButton"
    QString ink;     // role of the text and icons, "onPrimary"
    QString fill;    // role of what they are drawn on, "primary"
};

namespace ControlColors {
const QList<ControlColorPair> &pairs();
// Adds "<control>Ink" and "<control>Fill" for every pair to a colour map.
void addTo(QVariantMap &map, const ColorRoles &roles);
} // namespace ControlColors
