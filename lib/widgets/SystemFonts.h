#pragma once

#include <QStringList>

// Where the system's own font for boxes, menus and tips names no face that exists (under Wine),
// has every widget that is not given a font of its own use the first of the stand-ins there.
// One file per platform.
void UseStandInsForSystemFonts(const QStringList &standIns);
