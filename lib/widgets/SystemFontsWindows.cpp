#include "SystemFonts.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

void UseStandInsForSystemFonts(const QStringList &standIns)
{
    // Windows draws boxes in "MS Shell Dlg", a name it maps to one of these faces. Under Wine
    // none of them is there for Qt, which then draws the name in whatever family sorts first:
    // a serif face.
    const QStringList families = QFontDatabase::families();
    for (const char *face : kWindowsSystemFaces)
        if (families.contains(QLatin1String(face)))
            return;
    QFont font = QApplication::font();
    font.setFamilies(standIns);
    QApplication::setFont(font); // every class's font too: the boxes' is the one that matters
}
