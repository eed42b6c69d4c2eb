#pragma once

#include <QStringList>

// The faces Windows gives its own boxes and dialogs ("MS Shell Dlg 2" is the name it maps to
// one of the others).
inline constexpr const char *kWindowsSystemFaces[] = {"Tahoma", "Segoe UI", "Microsoft Sans Serif",
                                                     "MS Shell Dlg 2"};

// Where the system's own font for boxes, menus and tips names no face that exists (under Wine),
// has every widget that is not given a font of its own use the first of the stand-ins there.
// One file per platform.
void UseStandInsForSystemFonts(const QStringList &standIns);
