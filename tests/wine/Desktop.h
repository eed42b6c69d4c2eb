#pragma once

#include <QString>
#include <QStringList>

// The X display the Wine programs' windows are on, as a user's pointer, keyboard and taskbar
// meet them (xdotool and xprop, on $DISPLAY).
namespace Desktop {

// Runs xdotool to its end, bounded; false when it failed.
bool Xdotool(const QStringList &args, QByteArray *output = nullptr);
// The first visible window whose title matches, waiting for it to show; empty when none came.
QString FindWindow(const QString &titlePattern, int timeoutMs = 60000);
// The window manager was asked to mark the window (_NET_WM_STATE_DEMANDS_ATTENTION or the
// urgency hint), as a taskbar shows it.
bool DemandsAttention(const QString &window);

} // namespace Desktop
