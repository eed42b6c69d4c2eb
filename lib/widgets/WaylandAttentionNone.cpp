#include "WaylandAttention.h"

// Where there is no Wayland (Windows): QApplication::alert flashes the taskbar button.
bool AskWaylandForAttention(QWindow *)
{
    return false;
}
