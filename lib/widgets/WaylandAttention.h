#pragma once

class QWindow;

// Asks a Wayland compositor for attention to a window that is not the active one, through the
// xdg-activation protocol: a token asked for without an input event to back it cannot give the
// window focus, so the compositor marks it instead (a highlighted task, a "ready" notice). Qt's
// own plugin does this from 6.6 on; before that its alert does nothing on Wayland. Once asked, a
// window asks again only after it has been active. False where nothing was asked.
bool AskWaylandForAttention(QWindow *window);
