#include "WaylandAttention.h"

// No Wayland here: QApplication::alert flashes the taskbar button.
bool AskWaylandForAttention(QWindow *)
{
    return false;
}
