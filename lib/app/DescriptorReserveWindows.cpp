#include "DescriptorReserve.h"

// Sockets on Windows are not drawn from a per-process table the window shares: running out of
// them (WSAENOBUFS, WSAEMFILE at accept) leaves the window what it needs, and nothing is held.
namespace DescriptorReserve {

void RaiseLimit() {}

bool Take()
{
    return true;
}

void Release() {}

bool Held()
{
    return false;
}

} // namespace DescriptorReserve
