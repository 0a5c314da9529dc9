#pragma once
// ThemeContactSheet: one picture of every offered scheme, light and dark side by side, each
// role shown as a swatch with sample text in its "on" colour. Used by the quorlin-theme-sheet
// tool to look the schemes over; needs a QGuiApplication for text.
#include <QImage>

namespace ThemeContactSheet {
QImage render();
} // namespace ThemeContactSheet
