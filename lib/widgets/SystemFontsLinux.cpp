#include "SystemFonts.h"

// The desktop's font comes through fontconfig, which always finds a face for it.
void UseStandInsForSystemFonts(const QStringList &) {}
