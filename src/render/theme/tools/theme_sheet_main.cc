// quorlin-theme-sheet: writes the contact sheet of all offered colour schemes to a PNG.
// Usage: quorlin-theme-sheet [output.png]   (default: theme-sheet.png)
#include "theme/contact_sheet.h"

#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("theme-sheet.png");
    if (!ThemeContactSheet::render().save(out)) {
        QTextStream(stderr) << "Cannot write " << out << "\n";
        return 1;
    }
    QTextStream(stdout) << out << "\n";
    return 0;
}
