/*
 * Draws a table with one row per offered scheme: its name, then a light and a dark panel of
 * swatches. render() sizes the image from the number of names and the panel width, then builds
 * both sets of roles for each row and hands them to paintPanel(). The swatch table holds member
 * pointers into ColorRoles, so one loop serves any set of roles, and the panel width follows the
 * table's length.
 */
#include "contact_sheet.h"

#include "theme/scheme_generator.h"

#include <QPainter>

namespace ThemeContactSheet {

namespace {
constexpr int kNameWidth = 150;
constexpr int kSwatch = 46;
constexpr int kRow = 34;
constexpr int kGap = 12;

struct Swatch {
    const char *label;
    QColor ColorRoles::*fill;
    QColor ColorRoles::*ink;
};
const Swatch kSwatches[] = {
    {"P", &ColorRoles::primary, &ColorRoles::onPrimary},
    {"PC", &ColorRoles::primaryContainer, &ColorRoles::onPrimaryContainer},
    {"S", &ColorRoles::secondary, &ColorRoles::onSecondary},
    {"SC", &ColorRoles::secondaryContainer, &ColorRoles::onSecondaryContainer},
    {"T", &ColorRoles::tertiary, &ColorRoles::onTertiary},
    {"TC", &ColorRoles::tertiaryContainer, &ColorRoles::onTertiaryContainer},
    {"E", &ColorRoles::error, &ColorRoles::onError},
    {"EC", &ColorRoles::errorContainer, &ColorRoles::onErrorContainer},
    {"Srf", &ColorRoles::surface, &ColorRoles::onSurface},
    {"Low", &ColorRoles::surfaceContainerLow, &ColorRoles::onSurfaceVariant},
    {"Hi", &ColorRoles::surfaceContainerHighest, &ColorRoles::onSurface},
    {"Out", &ColorRoles::outline, &ColorRoles::surface},
};
constexpr int kSwatchCount = int(std::size(kSwatches));
constexpr int kPanel = kSwatchCount * kSwatch;

void paintPanel(QPainter &p, int x, int y, const ColorRoles &roles)
{
    // The background reaches 4 pixels past the swatches on both sides, which the 12 pixel gaps
    // leave room for.
    p.fillRect(x - 4, y, kPanel + 8, kRow, roles.background);
    for (int i = 0; i < kSwatchCount; ++i) {
        const QRect r(x + i * kSwatch + 2, y + 4, kSwatch - 4, kRow - 8);
        p.fillRect(r, roles.*(kSwatches[i].fill));
        p.setPen(roles.*(kSwatches[i].ink));
        p.drawText(r, Qt::AlignCenter, QString::fromLatin1(kSwatches[i].label));
    }
}
} // namespace

QImage render()
{
    const QStringList names = ThemeSchemes::offeredNames();
    // Each panel has a gap on both sides: 12 swatches of 46 make 552, so the width is 150 + 2 *
    // (552 + 24) = 1302. The extra row in the height holds the headings.
    const int width = kNameWidth + 2 * (kPanel + 2 * kGap);
    const int height = kRow * (names.size() + 1);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(kNameWidth + kGap, 0, kPanel, kRow), Qt::AlignCenter, QStringLiteral("light"));
    p.drawText(QRect(kNameWidth + 3 * kGap + kPanel, 0, kPanel, kRow), Qt::AlignCenter,
               QStringLiteral("dark"));
    for (int i = 0; i < names.size(); ++i) {
        const int y = kRow * (i + 1);
        // The row number serves as the scheme, which holds only while the offered names run in
        // enumeration order from 0.
        const auto scheme = ThemeScheme(i);
        p.setPen(Qt::black);
        p.drawText(QRect(6, y, kNameWidth - 6, kRow), Qt::AlignVCenter | Qt::AlignLeft, names[i]);
        paintPanel(p, kNameWidth + kGap, y, SchemeGenerator::build(scheme, false));
        paintPanel(p, kNameWidth + 3 * kGap + kPanel, y, SchemeGenerator::build(scheme, true));
    }
    return image;
}

} // namespace ThemeContactSheet
