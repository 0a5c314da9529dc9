/*
 * Holds one fixed table of controls, with the role of their text and the role behind it, and
 * resolves it against a scheme's colours. The table stores role names, not colours, so one list
 * serves any scheme; addTo() looks each name up in the ColorRoles it is given and writes the
 * results to the caller's map. The control names become the first part of the map's keys, so
 * renaming one changes the keys that readers must use.
 */
#include "theme/control_colors.h"

const QList<ControlColorPair> &ControlColors::pairs()
{
    // Built on the first call and then kept, so the returned reference stays valid. Control names
    // must be unique, or a later entry replaces an earlier one's colours in addTo().
    static const QList<ControlColorPair> list{
        {QStringLiteral("filledButton"), QStringLiteral("onPrimary"), QStringLiteral("primary")},
        {QStringLiteral("tonalButton"), QStringLiteral("onSecondaryContainer"), QStringLiteral("secondaryContainer")},
        {QStringLiteral("dangerButton"), QStringLiteral("onError"), QStringLiteral("error")},
        // text and outlined buttons on a page, and in a dialog
        {QStringLiteral("textButton"), QStringLiteral("primary"), QStringLiteral("surface")},
        {QStringLiteral("dialogButton"), QStringLiteral("primary"), QStringLiteral("surfaceContainerHigh")},
        {QStringLiteral("dialogDangerText"), QStringLiteral("error"), QStringLiteral("surfaceContainerHigh")},
        {QStringLiteral("dialogText"), QStringLiteral("onSurface"), QStringLiteral("surfaceContainerHigh")},
        {QStringLiteral("dialogHint"), QStringLiteral("onSurfaceVariant"), QStringLiteral("surfaceContainerHigh")},
        {QStringLiteral("menu"), QStringLiteral("onSurface"), QStringLiteral("surfaceContainer")},
        {QStringLiteral("menuDanger"), QStringLiteral("error"), QStringLiteral("surfaceContainer")},
        {QStringLiteral("tooltip"), QStringLiteral("onInverseSurface"), QStringLiteral("inverseSurface")},
        {QStringLiteral("snack"), QStringLiteral("onInverseSurface"), QStringLiteral("inverseSurface")},
        {QStringLiteral("successNotice"), QStringLiteral("onPrimaryContainer"), QStringLiteral("primaryContainer")},
        {QStringLiteral("errorNotice"), QStringLiteral("onErrorContainer"), QStringLiteral("errorContainer")},
        {QStringLiteral("chip"), QStringLiteral("onSurfaceVariant"), QStringLiteral("surfaceContainerLow")},
        {QStringLiteral("switchLabel"), QStringLiteral("onSurface"), QStringLiteral("surface")},
        {QStringLiteral("selectedTab"), QStringLiteral("onPrimaryContainer"), QStringLiteral("primaryContainer")},
        {QStringLiteral("userAvatar"), QStringLiteral("onPrimaryContainer"), QStringLiteral("primaryContainer")},
        {QStringLiteral("modelAvatar"), QStringLiteral("onTertiaryContainer"), QStringLiteral("tertiaryContainer")},
        {QStringLiteral("card"), QStringLiteral("onSurface"), QStringLiteral("surfaceContainer")},
        {QStringLiteral("cardHint"), QStringLiteral("onSurfaceVariant"), QStringLiteral("surfaceContainer")},
    };
    return list;
}

void ControlColors::addTo(QVariantMap &map, const ColorRoles &roles)
{
    for (const ControlColorPair &p : pairs()) {
        // filledButton, for example, yields filledButtonInk from onPrimary and filledButtonFill
        // from primary. A role name that ColorRoles does not know gives an invalid colour here,
        // with no error.
        map.insert(p.control + QStringLiteral("Ink"), roles.role(p.ink));
        map.insert(p.control + QStringLiteral("Fill"), roles.role(p.fill));
    }
}
