#pragma once

// A few descriptors held back for the window itself. The display connection passes descriptors
// too (a new backing store for a box or a resize); had connections taken the last of them, a
// report box would wait forever for a reply the display cannot deliver.
namespace DescriptorReserve {

// One descriptor a connection: the usual soft limit of 1024 would cap a hub's clients.
void RaiseLimit();

// Takes the whole reserve; false, holding nothing, when the descriptors are not there.
bool Take();
// Lets the reserve go, for the window to use.
void Release();
bool Held();

} // namespace DescriptorReserve
